// Round trip over many documents: each one Open accepts is saved by Save and SaveWithFormatted in UTF-8
// and in ISO-8859-1, and must either open again with the same content or fail with the old file as it
// was, failing only where the content cannot be written in that encoding. The content is compared twice:
// as Open reads the copy, and as libxml2 reads the original and the copy with their local entity files
// (entities substituted, no network), the copy read as if it stood where the original stands, so that
// entity and parameter-entity references the library does not read must be kept where they stood.
//
//   roundtrip_check --w3c FOLDER   every case of the W3C XML conformance suite (FOLDER holds cleaned/
//                                  and xmlconf/)
//   roundtrip_check FILE...        the files named, or read from standard input with "-"
//
// Prints the figures and exits non-zero when any document was lost or changed.
#include <nimbrel/Tarn.h>

#include "TestAccess.h"
#include "engine/Dom.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
xmlDocPtr RawDocument(const Nimbrel::CTarn& doc) {
    const Nimbrel::Engine::Document* engine = Nimbrel::TestAccess::EngineDocument(doc);
    return engine ? engine->Raw() : nullptr;
}
// What CTarn::Save does, with the engine's status that tells why it failed.
Nimbrel::Engine::Status SaveDocument(const Nimbrel::CTarn& doc, const std::u16string& path) {
    return Nimbrel::TestAccess::EngineDocument(doc)->Save(path);
}
} // namespace

using namespace Nimbrel;

namespace {

// Decodes UTF-8 to UTF-16, taking the sequence length from the lead byte. The input must be
// well-formed: bytes are not validated, and a sequence cut short at the end just stops there.
std::u16string Wide(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: C3 A9 has n = 2, mask 0x1F, so c =
        // 3, then (3 << 6) | 0x29 = 0xE9. A single byte skips the mask, which would cut 'A' (0x41)
        // down to 1.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += n;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its top ten bits give D83D and its low ten bits
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a vanished target also counts as changed when Run compares it.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Null becomes an empty string, so an absent value and an empty one look the same in a Dump.
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Tests for the four characters XML counts as white space; a no-break space is content. An empty
// string is blank too.
bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Whether UTF-8 text holds a character beyond U+00FF.
bool BeyondLatin1(const std::string& s) {
    // In UTF-8, U+00FF is C3 BF and U+0100 is C4 80, so a lead byte of C4 or more marks the first
    // character past Latin-1. Continuation bytes end at BF and cannot match.
    for (unsigned char c : s)
        if (c >= 0xC4) return true;
    return false;
}

// A canonical text of a document's content: what the two saves must keep. Adjacent text and CDATA are
// one text (section boundaries carry nothing); white-space-only text is left out, as the parse drops
// it, except under xml:space="preserve", where the parse keeps it.
class Dump {
public:
    explicit Dump(xmlDocPtr doc) : m_doc(doc) {
        for (xmlNodePtr n = doc->children; n; n = n->next) Node(n);
    }
    std::string text;
    bool markupBeyondLatin1 = false; // a character in markup that only UTF encodings hold

private:
    // For names, comments, processing instructions and declarations, where a character reference
    // cannot stand in for a character the encoding lacks. Text, attribute values and namespace
    // URIs can use one (U+0100 as &#256;), so they are added to text directly and leave the flag
    // alone.
    void Markup(const std::string& s) {
        markupBeyondLatin1 = markupBeyondLatin1 || BeyondLatin1(s);
        text += s;
    }

    // Ends a run of gathered text: "a" followed by a CDATA section "b" comes out as one T[ab]. The
    // top of m_preserve decides whether a blank run stays, so this must run while the element
    // holding the text is still on that stack.
    void Flush() {
        if (!m_text.empty() && (!Blank(m_text) || (!m_preserve.empty() && m_preserve.back())))
            text += "T[" + m_text + "]\n";
        m_text.clear();
    }

    void Node(xmlNodePtr n) {
        if (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE) Flush();
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            m_text += S(n->content);
            break;
        case XML_ENTITY_REF_NODE:
            text += "&" + S(n->name) + ";\n";
            break;
        case XML_COMMENT_NODE:
            Markup("C[" + S(n->content) + "]\n");
            break;
        case XML_PI_NODE:
            if (S(n->name) != "xml") Markup("P[" + S(n->name) + " " + S(n->content) + "]\n");
            break;
        case XML_DTD_NODE:
            Dtd(reinterpret_cast<xmlDtdPtr>(n));
            break;
        case XML_ELEMENT_NODE: {
            Markup("E[" + (n->ns ? S(n->ns->prefix) + ":" : "") + S(n->name) + "]");
            text += "{" + (n->ns ? S(n->ns->href) : "") + "}";
            std::vector<std::string> items;
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
                markupBeyondLatin1 = markupBeyondLatin1 || BeyondLatin1(S(ns->prefix));
                items.push_back("xmlns:" + S(ns->prefix) + "=" + S(ns->href));
            }
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                xmlChar* value = xmlNodeListGetString(m_doc, a->children, 1);
                markupBeyondLatin1 =
                    markupBeyondLatin1 || BeyondLatin1(S(a->name)) || (a->ns && BeyondLatin1(S(a->ns->prefix)));
                items.push_back((a->ns ? "{" + S(a->ns->href) + "}" + S(a->ns->prefix) + ":" : "") + S(a->name) + "=" +
                                S(value));
                xmlFree(value);
            }
            std::sort(items.begin(), items.end());
            for (const std::string& item : items) text += " " + item;
            text += "\n";
            bool preserve = !m_preserve.empty() && m_preserve.back();
            if (xmlChar* space = xmlGetNsProp(n, BAD_CAST "space", XML_XML_NAMESPACE)) {
                preserve = S(space) == "preserve" ? true : S(space) == "default" ? false : preserve;
                xmlFree(space);
            }
            m_preserve.push_back(preserve);
            for (xmlNodePtr c = n->children; c; c = c->next) Node(c);
            Flush();
            m_preserve.pop_back();
            text += "/E\n";
            break;
        }
        default:
            break;
        }
    }

    // Writes the document type's identifiers, then its notations, then the other declarations in
    // document order.
    void Dtd(xmlDtdPtr dtd) {
        Markup("D[" + S(dtd->name) + " " + S(dtd->ExternalID) + " " + S(dtd->SystemID) + "]\n");
        std::vector<std::string> notations;
        // Notations sit in a hash table, whose scan order need not follow the document, so they
        // are sorted. The lambda must capture nothing to serve as a C callback; the vector reaches
        // it through the data pointer.
        if (dtd->notations)
            xmlHashScan(
                static_cast<xmlHashTablePtr>(dtd->notations),
                [](void* payload, void* data, const xmlChar*) {
                    auto* n = static_cast<xmlNotationPtr>(payload);
                    static_cast<std::vector<std::string>*>(data)->push_back("N[" + S(n->name) + " " + S(n->PublicID) +
                                                                            " " + S(n->SystemID) + "]\n");
                },
                &notations);
        std::sort(notations.begin(), notations.end());
        for (const std::string& n : notations) Markup(n);
        for (xmlNodePtr c = dtd->children; c; c = c->next) {
            switch (c->type) {
            case XML_ELEMENT_DECL: {
                auto* e = reinterpret_cast<xmlElementPtr>(c);
                // An undefined type means the element has no declaration of its own, for instance
                // when just an attribute list names it.
                if (e->etype == XML_ELEMENT_TYPE_UNDEFINED) break;
                // libxml2 appends to what the buffer already holds, so it must start as an empty
                // string. EMPTY and ANY have no content model and are told apart by etype.
                char model[5000] = "";
                if (e->content) xmlSnprintfElementContent(model, sizeof model, e->content, 1);
                Markup("!E[" + S(e->prefix) + ":" + S(e->name) + " " + std::to_string(e->etype) + " " + model + "]\n");
                break;
            }
            case XML_ATTRIBUTE_DECL: {
                auto* a = reinterpret_cast<xmlAttributePtr>(c);
                std::string values;
                for (xmlEnumerationPtr v = a->tree; v; v = v->next) values += S(v->name) + "|";
                // Enumerated values are names and count as markup: (a|b) is written "a|b|". The
                // default value below may use character references, so it bypasses Markup.
                Markup("!A[" + S(a->elem) + " " + S(a->prefix) + ":" + S(a->name) + " " + std::to_string(a->atype) +
                       " " + values + " " + std::to_string(a->def) + "]");
                text += "=" + S(a->defaultValue) + "\n";
                break;
            }
            case XML_ENTITY_DECL: {
                auto* e = reinterpret_cast<xmlEntityPtr>(c);
                Markup("!N[" + S(e->name) + " " + std::to_string(e->etype) + " " + S(e->ExternalID) + " " +
                       S(e->SystemID) + "]");
                // An entity's value can hold character references, so characters beyond Latin-1
                // here do not excuse a refusal.
                text += "=" + S(e->content) + "\n";
                break;
            }
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                Node(c);
                break;
            default:
                break;
            }
        }
    }

    xmlDocPtr m_doc;
    std::string m_text;
    std::vector<bool> m_preserve; // per open element, whether xml:space keeps its white space
};

// A document as libxml2 reads it with its entity files, bytes as if they stood at path; empty when it
// does not parse. Blank text is dropped as Open drops it (libxml2's rules, which consult the DTD), or the
// white space Open leaves out would count as changed content.
std::string WithEntities(const std::string& bytes, const std::string& path) {
    xmlDocPtr doc =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                      XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return {};
    std::string text = Dump(doc).text;
    xmlFreeDoc(doc);
    return text;
}

struct Figures {
    int saved = 0, equal = 0, notReopened = 0, changed = 0, oldFileChanged = 0;
    int entitiesChanged = 0;            // read with the entity files, the copy differs from the original
    std::map<std::string, int> refused; // by reason
};

// Indexed by the mode number in Run, which relies on this order: modes below 2 use Save, and odd
// modes write ISO-8859-1.
const char* const kModes[] = {"Save UTF-8", "Save ISO-8859-1", "SaveWithFormatted UTF-8",
                              "SaveWithFormatted ISO-8859-1"};

class Check {
public:
    explicit Check(std::filesystem::path work) : m_work(std::move(work)) {}

    void Run(const std::string& path) {
        ++m_listed;
        CTarn doc;
        if (!doc.Open(Wide(path))) return;
        ++m_accepted;
        xmlDocPtr raw = RawDocument(doc);
        const Dump before(raw);
        const std::string original = WithEntities(Read(path), path);
        const std::filesystem::path target = m_work / "saved.xml";
        const std::string old = "<old/>\n";
        for (int mode = 0; mode < 4; ++mode) {
            const bool latin1 = mode % 2 == 1;
            const char* encoding = latin1 ? "ISO-8859-1" : "UTF-8";
            std::ofstream(target, std::ios::binary | std::ios::trunc) << old;
            BOOL ok = 0;
            Engine::Status status = Engine::kOk;
            if (mode < 2) {
                // Save writes in the encoding the document declares: declare this one, as a document
                // parsed with that declaration would.
                if (raw->encoding) xmlFree(const_cast<xmlChar*>(raw->encoding));
                raw->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(encoding));
                if (raw->standalone == -1) raw->standalone = -2;
                status = SaveDocument(doc, Wide(target.string()));
                ok = !Engine::Failed(status);
            } else {
                ok = doc.SaveWithFormatted(Wide(target.string()), Wide(encoding));
            }
            Figures& f = m_figures[mode];
            if (!ok) {
                if (Read(target) != old) {
                    ++f.oldFileChanged;
                    Report(mode, path, "refused, but the old file changed");
                }
                // The reason the content gives, and for Save the one the engine gave, must agree.
                std::string reason = "unexplained";
                Engine::Status expected = Engine::kOk;
                if (latin1 && before.markupBeyondLatin1) {
                    reason = "a character beyond Latin-1 in markup";
                    expected = Engine::kUnencodable;
                }
                if (mode < 2 && status != expected) reason = "unexplained";
                if (reason == "unexplained") Report(mode, path, "refused without a reason");
                ++f.refused[reason];
                continue;
            }
            ++f.saved;
            CTarn again;
            if (!again.Open(Wide(target.string()))) {
                ++f.notReopened;
                Report(mode, path, "saved, but does not open again");
                continue;
            }
            const Dump after(RawDocument(again));
            if (after.text != before.text) {
                ++f.changed;
                Report(mode, path, "saved, but the content changed");
                continue;
            }
            if (WithEntities(Read(target), path) != original) {
                if (std::getenv("ROUNDTRIP_SHOW"))
                    std::printf("--- original\n%s--- copy\n%s--- saved\n%s\n", original.c_str(),
                                WithEntities(Read(target), path).c_str(), Read(target).c_str());
                ++f.entitiesChanged;
                Report(mode, path, "saved, but read with its entity files the content changed");
                continue;
            }
            ++f.equal;
        }
    }

    // Prints the figures; true when nothing was lost, changed or refused without a reason.
    bool Print() const {
        std::printf("documents: %d listed, %d accepted by Open\n", m_listed, m_accepted);
        bool good = true;
        for (int mode = 0; mode < 4; ++mode) {
            const Figures& f = m_figures[mode];
            std::printf("%-30s saved %d, reopened equal %d, not reopened %d, changed %d, changed with entity files "
                        "%d, old file changed %d\n",
                        kModes[mode], f.saved, f.equal, f.notReopened, f.changed, f.entitiesChanged, f.oldFileChanged);
            for (const auto& [reason, count] : f.refused)
                std::printf("%-30s   refused %d: %s\n", "", count, reason.c_str());
            good = good && f.notReopened == 0 && f.changed == 0 && f.entitiesChanged == 0 && f.oldFileChanged == 0 &&
                   !f.refused.count("unexplained");
        }
        return good;
    }

private:
    void Report(int mode, const std::string& path, const char* what) {
        // One limit of 50 lines is shared by all modes and documents; the figures go on counting
        // past it.
        if (++m_reports <= 50) std::printf("%s: %s: %s\n", kModes[mode], path.c_str(), what);
    }

    std::filesystem::path m_work;
    int m_listed = 0, m_accepted = 0, m_reports = 0;
    Figures m_figures[4];
};

// The cases of the suite's catalogue, as file paths.
std::vector<std::string> W3cCases(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    const std::string catalogue = (folder / "cleaned" / "xmlconf-flattened.xml").string();
    xmlDocPtr doc = xmlReadFile(catalogue.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return out;
    std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        for (xmlNodePtr c = n->last; c; c = c->prev)
            if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
        if (S(n->name) != "TEST") continue;
        xmlChar* uri = xmlGetProp(n, BAD_CAST "URI");
        xmlChar* base = xmlNodeGetBase(doc, n);
        if (uri) {
            // Bases are relative to the catalogue's folder, which stands for xmlconf/.
            std::string b = S(base);
            const std::string prefix = (folder / "cleaned").string() + "/";
            if (b.compare(0, prefix.size(), prefix) == 0) b.erase(0, prefix.size());
            out.push_back((folder / "xmlconf" / b / S(uri)).lexically_normal().string());
        }
        xmlFree(uri);
        xmlFree(base);
    }
    xmlFreeDoc(doc);
    return out;
}

} // namespace

void Silent(void*, const char*, ...) {}

int main(int argc, char** argv) {
    xmlSetGenericErrorFunc(nullptr, Silent); // libxml2's own reads report validity errors there
    std::vector<std::string> files;
    if (argc == 3 && std::string(argv[1]) == "--w3c") {
        files = W3cCases(argv[2]);
        if (files.empty()) {
            std::fprintf(stderr, "roundtrip_check: no cases found under %s\n", argv[2]);
            return 2;
        }
    } else {
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "-") {
                for (std::string line; std::getline(std::cin, line);)
                    if (!line.empty()) files.push_back(line);
            } else {
                files.push_back(argv[i]);
            }
        }
    }
    char pattern[] = "/tmp/nimbrel-roundtrip-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    Check check(pattern);
    for (const std::string& f : files) check.Run(f);
    const bool good = check.Print();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return good ? 0 : 1;
}
