// The engine's state of one parse, and the SAX2 handlers that keep it.
#pragma once

#include "AttributeScanner.h"
#include "Dom.h"
#include "Parse.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Nimbrel::Engine {

// Advances line and column (1-based, in characters) over UTF-8 or single-byte text.
inline void Advance(const char* text, std::size_t count, int& line, int& column) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
}

// An error libxml2 reported, as much of it as says why a parse failed.
struct Reported {
    int domain = 0;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;
    bool set = false;

    void Take(const xmlError& e) noexcept {
        if (set) return;
        set = true;
        domain = e.domain;
        code = e.code;
        line = e.line;
        column = e.int2;
        try {
            if (e.message) message = e.message;
        } catch (...) { message.clear(); }
    }
};

// Characters of UTF-8 text.
inline std::size_t Characters(const char* begin, const char* end) noexcept {
    std::size_t n = 0;
    for (const char* p = begin; p < end; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    return n;
}

// What entity references may expand to, in characters: kEntityBudget, or four times the characters of
// the input when that is more. Characters rather than bytes, so that text in any script and in any
// encoding is given the same room.
inline std::size_t EntityBudget(std::size_t inputCharacters) noexcept {
    return std::max(kEntityBudget, 4 * inputCharacters);
}

// Slots of libxml2's attribute table (five an attribute) reserved for every start tag: the table grows, and
// its size shows, only once a tag holds more attributes than the bound.
inline constexpr int kAttributeSlots = 5 * (kMaxAttributes + 1);

// The engine's state of one parse, reached from the parser context's _private.
struct ParseState {
    std::size_t budget = kEntityBudget; // what the input allows, or more until its characters are known
    std::size_t expanded = 0;
    int depth = 0;
    // The parser's count of namespace entries (two a declaration) where the start tag being read began,
    // or up to a closed element's declarations more: set at each start and end tag.
    int nsMark = 0;
    bool skipIds = false; // IDs are recorded after the parse (DocumentState::AdoptIds), not by libxml2
    bool aborted = false;
    bool namespaceError = false;     // an error that makes the document not namespace-well-formed
    bool refusedEntity = false;      // the loader refused an external entity or DTD
    Cause bound = Cause::None;       // the engine's bound that stopped the parse
    Cause entityBound = Cause::None; // what an entity's replacement text broke, counted as too large
    int boundLine = 0;
    int boundColumn = 0;
    Reported fatal; // the first fatal error
    Reported error; // the first error
    std::unordered_map<xmlEntityPtr, std::size_t> sizes;
    startDocumentSAXFunc startDocument = nullptr;
    startElementNsSAX2Func startElementNs = nullptr;
    endElementNsSAX2Func endElementNs = nullptr;
    getEntitySAXFunc getEntity = nullptr;
    getParameterEntitySAXFunc getParameterEntity = nullptr;
    attributeDeclSAXFunc attributeDecl = nullptr;
    entityDeclSAXFunc entityDecl = nullptr;
    elementDeclSAXFunc elementDecl = nullptr;
    notationDeclSAXFunc notationDecl = nullptr;
    commentSAXFunc comment = nullptr;
    processingInstructionSAXFunc processingInstruction = nullptr;
    const xmlChar* declared = nullptr; // the entity just declared, which libxml2 looks up once more
    std::unordered_map<std::string, int> declaredAttributes; // per element name
    bool localEntities = false;
    // Empty stand-ins for external entities that are not read, by the entity declared.
    struct StandIn {
        xmlEntity entity{};
        std::string name;
        std::string content;
    };
    std::unordered_map<xmlEntityPtr, StandIn> standIns;
    // Stand-ins for undeclared entities referred to in attribute values, by name: they expand to a mark
    // (kReferenceMark, the name, ";") that the start tag's handler turns back into a reference.
    std::unordered_map<std::string, StandIn> markers;
    bool marked = false; // a start tag's attribute holds a mark
    // A parameter-entity reference whose text was not read: the attribute-list and entity declarations
    // after it are not processed (XML 1.0 section 5.1), unless the document is standalone.
    bool unreadReference = false;
    std::unordered_set<std::string> appliedDefaults; // "element attribute", both as written
    std::unordered_set<std::string> skippedDefaults;
    std::unordered_set<xmlEntityPtr> skippedEntities;
    // Files read through the system catalog, by the name their text is parsed under: the folder each
    // lies in, below which the entities they declare may be read relative to them.
    std::unordered_map<std::string, std::string> trustedFiles;
    std::unordered_map<xmlEntityPtr, std::string> declaredIn; // entity, folder of the file declaring it
    // Entities from outside the document (declared in or read from such files): their references stay
    // references, reading as their text.
    std::unordered_set<xmlEntityPtr> outside;
    std::vector<xmlEntityPtr> keeping; // references being built as reference nodes, innermost last
    std::vector<std::pair<xmlEntityPtr, xmlEntityType>> converted; // external entities read as internal
    referenceSAXFunc reference = nullptr;
    externalSubsetSAXFunc externalSubset = nullptr;

    bool SkipsDeclarations(xmlParserCtxtPtr ctxt) const noexcept { return unreadReference && ctxt->standalone != 1; }

    void Abort(xmlParserCtxtPtr ctxt, Cause why) {
        Refuse(ctxt, why);
        xmlStopParser(ctxt);
    }
    // Notes the bound that fails the parse where the parser cannot be stopped (its read callback).
    void Refuse(xmlParserCtxtPtr ctxt, Cause why) noexcept {
        if (!aborted && ctxt->input) {
            bound = why;
            boundLine = ctxt->input->line;
            boundColumn = ctxt->input->col;
        }
        aborted = true;
    }

    // Whether the start tag being parsed holds more attributes or namespace declarations than the bound
    // already. The attribute table outgrows its reserved slots only then (StartDocument reserves them);
    // namespace declarations are counted from nsMark, which lags by at most one element's: such a tag is
    // seen before it holds three times the bound.
    bool TagOverBound(const xmlParserCtxt* ctxt) const noexcept {
        return ctxt->maxatts > kAttributeSlots || ctxt->nsNr - nsMark > 2 * kMaxAttributes;
    }

    // Characters the entity expands to, nested references included, capped just above the budget.
    std::size_t Size(xmlParserCtxtPtr ctxt, xmlEntityPtr ent, int level) {
        if (!ent || !ent->content) return 0;
        if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
        if (ent->etype != XML_INTERNAL_GENERAL_ENTITY && ent->etype != XML_INTERNAL_PARAMETER_ENTITY) return 0;
        if (auto it = sizes.find(ent); it != sizes.end()) return it->second;
        const std::size_t cap = budget + 1;
        if (level > 40) return cap;
        sizes[ent] = cap; // a reference to itself counts as too large
        // Markup in a replacement text is parsed where the entity is used: bound its attributes too.
        AttributeScanner scanner(Input::Characters);
        if (!scanner.Feed(ent->content, static_cast<std::size_t>(xmlStrlen(ent->content))) || !scanner.Finish()) {
            entityBound = Cause::AttributeCount;
            return cap;
        }
        std::size_t total = 0;
        const auto* s = reinterpret_cast<const char*>(ent->content);
        for (std::size_t i = 0; s[i] && total < cap; ++i) {
            const char c = s[i];
            if ((c != '&' && c != '%') || s[i + 1] == '#') {
                total += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                continue;
            }
            const char* end = std::strchr(s + i + 1, ';');
            if (!end) {
                ++total;
                continue;
            }
            const std::string name(s + i + 1, end);
            const auto* xname = reinterpret_cast<const xmlChar*>(name.c_str());
            xmlEntityPtr nested = c == '&' ? xmlGetPredefinedEntity(xname) : nullptr;
            if (!nested && ctxt->myDoc)
                nested = c == '&' ? xmlGetDocEntity(ctxt->myDoc, xname) : xmlGetParameterEntity(ctxt->myDoc, xname);
            total += nested ? Size(ctxt, nested, level + 1) : Characters(s + i, end + 1);
            i = static_cast<std::size_t>(end - s);
        }
        total = std::min(total, cap);
        sizes[ent] = total;
        return total;
    }

    xmlEntityPtr Count(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr ent) {
        // The lookup that follows a declaration (libxml2 keeps the text as written) is not a reference.
        const bool declaration = name && name == declared;
        declared = nullptr;
        if (!ent || aborted || declaration) return aborted ? nullptr : ent;
        expanded += Size(ctxt, ent, 0);
        if (expanded > budget) {
            Abort(ctxt, entityBound != Cause::None ? entityBound : Cause::EntityExpansion);
            return nullptr;
        }
        return ent;
    }
};

inline ParseState& StateOf(void* ctx) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// What a parameter entity's replacement text declares in the internal subset stands in the subset's
// list as the reference only: while one of these lives around a declaration handler, a node the handler
// adds from such a text leaves the list (the declaration itself stays in force, in libxml2's tables),
// and a comment or processing instruction from it goes.
class ReplacementText {
public:
    explicit ReplacementText(xmlParserCtxtPtr ctxt) noexcept
        : m_dtd(ctxt->inSubset == 1 && ctxt->inputNr > 1 && ctxt->myDoc ? ctxt->myDoc->intSubset : nullptr),
          m_last(m_dtd ? m_dtd->last : nullptr) {}
    ~ReplacementText() {
        if (!m_dtd || m_dtd->last == m_last || !m_dtd->last) return;
        xmlNodePtr added = m_dtd->last;
        // By hand: xmlUnlinkNode would also take an entity out of the table that declares it.
        if (added->prev)
            added->prev->next = nullptr;
        else
            m_dtd->children = nullptr;
        m_dtd->last = added->prev;
        added->prev = nullptr;
        if (added->type == XML_COMMENT_NODE || added->type == XML_PI_NODE) {
            added->parent = nullptr;
            xmlFreeNode(added);
        }
    }
    ReplacementText(const ReplacementText&) = delete;
    ReplacementText& operator=(const ReplacementText&) = delete;

private:
    xmlDtdPtr m_dtd;
    xmlNodePtr m_last;
};

// Notes on ctxt's parse, if it is one of the engine's, that the loader refused an entity.
void NoteRefusedEntity(xmlParserCtxtPtr ctxt) noexcept;

// The SAX2 handlers of a parse, over libxml2's own (kept in ParseState).
// Start tags, declarations, comments and processing instructions:
void ParseError(void* ctx, xmlErrorPtr e);
void StartDocument(void* ctx) noexcept;
void StartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) noexcept;
void EndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri);
void ElementDecl(void* ctx, const xmlChar* name, int type, xmlElementContentPtr content);
void NotationDecl(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);
void Comment(void* ctx, const xmlChar* value);
void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data);
void AttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                   const xmlChar* defaultValue, xmlEnumerationPtr tree) noexcept;
// A parameter-entity reference at the top of the internal subset, kept where it stood.
void RecordParameterReference(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* name) noexcept;
// Entities and the external subset:
void IgnorableWhitespace(void* ctx, const xmlChar* ch, int len);
void Reference(void* ctx, const xmlChar* name) noexcept;
xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) noexcept;
xmlEntityPtr GetParameterEntity(void* ctx, const xmlChar* name) noexcept;
void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                xmlChar* content) noexcept;
void ExternalSubset(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);
xmlParserInputPtr ResolveSubset(void* ctx, const xmlChar* publicId, const xmlChar* systemId) noexcept;

} // namespace Nimbrel::Engine
