// What names, processing instructions and XML declarations of the tree must be to read back.
#include "Syntax.h"

#include "Tree.h"
#include "Utf.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstring>

namespace Nimbrel::Engine {

bool IsDeclarationPi(const xmlNode* n) noexcept {
    return n->type == XML_PI_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), "xml") == 0;
}

// Whether data, the text of an "xml" processing instruction, is an XML declaration's: version, then
// optionally encoding and standalone, as the grammar has them. encoding is the name it gives, or empty.
bool IsXmlDeclaration(std::string_view data, std::string_view& encoding) {
    encoding = {};
    std::size_t i = 0;
    const auto space = [&] {
        const std::size_t from = i;
        while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r')) ++i;
        return i > from;
    };
    // name Eq quoted value; the value's text in out.
    const auto pseudo = [&](std::string_view name, std::string_view& out) {
        if (data.compare(i, name.size(), name) != 0) return false;
        i += name.size();
        space();
        if (i >= data.size() || data[i] != '=') return false;
        ++i;
        space();
        if (i >= data.size() || (data[i] != '"' && data[i] != '\'')) return false;
        const std::size_t close = data.find(data[i], i + 1);
        if (close == std::string_view::npos) return false;
        out = data.substr(i + 1, close - i - 1);
        i = close + 1;
        return true;
    };
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    space();
    std::string_view version;
    if (!pseudo("version", version) || version.substr(0, 2) != "1." || !digits(version.substr(2))) return false;
    std::size_t mark = i;
    std::string_view value;
    if (space() && pseudo("encoding", value)) {
        if (!IsEncodingName(value)) return false;
        encoding = value;
        mark = i;
    }
    i = mark;
    if (space() && pseudo("standalone", value)) {
        if (value != "yes" && value != "no") return false;
        mark = i;
    }
    i = mark;
    space();
    return i == data.size();
}

bool ValidNcName(const std::string& name) noexcept { return !name.empty() && xmlValidateNCName(X(name), 0) == 0; }

// A namespace name the parser accepts when it reads the declaration back: any text (Save escapes what
// needs it), but the xmlns namespace is never declared, and the xml namespace only for its own prefix.
bool ValidNamespaceUri(const std::string& uri, const std::string& prefix) {
    if (uri == reinterpret_cast<const char*>(XML_XML_NAMESPACE)) return prefix == "xml";
    return uri != "http://www.w3.org/2000/xmlns/";
}

// Splits "p:n" into prefix and local name; false unless both parts (or the name alone) are NCNames.
bool SplitQName(const std::string& qname, std::string& prefix, std::string& local) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string::npos) {
        prefix.clear();
        local = qname;
        return ValidNcName(local);
    }
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    return ValidNcName(prefix) && ValidNcName(local);
}

// Whether a node's name as written ("p:n") equals name.
bool QNameEquals(const xmlChar* prefix, const xmlChar* local, std::u16string_view name) noexcept {
    if (!prefix) return EqualsUtf16(local, name);
    const std::size_t colon = name.find(u':');
    if (colon == std::u16string_view::npos) return false;
    return EqualsUtf16(prefix, name.substr(0, colon)) && EqualsUtf16(local, name.substr(colon + 1));
}

// Whether a processing instruction's data reads back as it is: "?>" would end the instruction, and white
// space after the target only separates it from the data.
bool PiDataReadsBack(std::string_view data) noexcept {
    if (!data.empty() && (data[0] == ' ' || data[0] == '\t' || data[0] == '\n' || data[0] == '\r')) return false;
    return data.find("?>") == std::string_view::npos;
}

// Whether target may name a processing instruction other than the declaration: the parser takes "xml" in
// any case for a misplaced declaration, and a colon breaks the namespace rules.
bool PiTargetReadsBack(const std::string& target) noexcept {
    return ValidNcName(target) && xmlStrcasecmp(X(target), BAD_CAST "xml") != 0;
}

// Whether a comment's text reads back as it is: "--" is not allowed in it, and a final "-" would make "--".
bool CommentReadsBack(std::string_view text) noexcept {
    return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-');
}

// Whether a CDATA section's text reads back as one section: "]]>" would end it.
bool CDataReadsBack(std::string_view text) noexcept { return text.find("]]>") == std::string_view::npos; }

bool EntityReadsBack(const xmlDoc* doc, const xmlChar* name) noexcept {
    if (!doc || xmlGetDocEntity(doc, name)) return true;
    const xmlDtd* dtd = doc->intSubset;
    if (doc->extSubset || (dtd && (dtd->ExternalID || dtd->SystemID))) return true;
    for (const xmlNode* n = dtd ? dtd->children : nullptr; n; n = n->next)
        if (n->type == XML_ENTITY_REF_NODE) return true;
    return false;
}

} // namespace Nimbrel::Engine
