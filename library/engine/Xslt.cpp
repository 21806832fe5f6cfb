#include "Xslt.h"

#include "Dom.h"
#include "Failure.h"
#include "Files.h"
#include "Parse.h"
#include "Resolve.h"
#include "Stream.h"
#include "TreeWalk.h"
#include "Utf.h"

#include <libexslt/exslt.h>
#include <libxml/encoding.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace Nimbrel::Engine {

// A compiled stylesheet, shared by the template and every processor made from it.
class CompiledStylesheet final : public Object {
public:
    explicit CompiledStylesheet(xsltStylesheetPtr s) noexcept : style(s) {}
    ~CompiledStylesheet() override { xsltFreeStylesheet(style); }
    xsltStylesheetPtr style;
    bool stripsSpace = false; // frees blank text of its input
    bool marksSource = false; // may mark nodes of its input (keys, generate-id())
};

namespace {

// Set while the engine compiles or runs a stylesheet on this thread.
thread_local int t_active = 0;

xsltDocLoaderFunc g_previousLoader = nullptr;
xsltSecurityPrefsPtr g_previousPrefs = nullptr;
xsltSecurityPrefsPtr g_forbidding = nullptr;

// What libxslt reported during the engine's call on this thread (it reports in pieces, through printf-like
// handlers), kept for the message of a failure, and the stylesheet line of the instruction that failed.
thread_local std::string t_report;
thread_local int t_reportLine = 0;

// The last xsl:message, whole up to a bound, with the line of the instruction it ran in: when
// terminate="yes" stopped the transform, it is the failure's message, however many came before.
constexpr std::size_t kMessageBound = 64 * 1024;
thread_local std::string t_message;
thread_local int t_messageLine = 0;
thread_local bool t_messageLast = false; // the last thing reported was a message
thread_local bool t_errorOpen = false;   // an error's context line came, its text is next

// libxslt hands a transform's handler two kinds of report: an error, a context line followed by its text
// as "%s", and xsl:message, the message as "%s" with no context line, then a "\n" unless it ends in one.
void NoteMessage(void* transform, const char* format, std::va_list args) {
    const bool text = std::strcmp(format, "%s") == 0;
    if (!text && std::strcmp(format, "\n") == 0) return;
    if (!text || t_errorOpen) {
        t_errorOpen = !text;
        t_messageLast = false;
        return;
    }
    std::va_list copy;
    va_copy(copy, args);
    const char* message = va_arg(copy, const char*);
    va_end(copy);
    std::size_t length = message ? std::strlen(message) : 0;
    if (length > kMessageBound) {
        length = kMessageBound;
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
    }
    try {
        t_message.assign(message ? message : "", length);
    } catch (...) { t_message.clear(); }
    xmlNodePtr inst = static_cast<xsltTransformContextPtr>(transform)->inst;
    t_messageLine = inst ? static_cast<int>(xmlGetLineNo(inst)) : 0;
    t_messageLast = true;
}

void ReportV(void* transform, const char* format, std::va_list args) {
    if (transform) NoteMessage(transform, format, args);
    if (t_reportLine == 0 && transform) {
        if (xmlNodePtr inst = static_cast<xsltTransformContextPtr>(transform)->inst)
            t_reportLine = static_cast<int>(xmlGetLineNo(inst));
    }
    // Compile errors come without a transform: libxslt introduces them with their context,
    // "%s: file %s line %d element %s\n" (%ld in later versions), the line of the stylesheet's node.
    static constexpr char kContext[] = "%s: file %s line %";
    if (t_reportLine == 0 && std::strncmp(format, kContext, sizeof kContext - 1) == 0) {
        std::va_list context;
        va_copy(context, args);
        va_arg(context, const char*);
        va_arg(context, const char*);
        t_reportLine =
            format[sizeof kContext - 1] == 'l' ? static_cast<int>(va_arg(context, long)) : va_arg(context, int);
        va_end(context);
    }
    char piece[512];
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    if (n <= 0) return;
    // libxslt reports the failures of its own allocations nowhere else, and only as text.
    if (std::strstr(piece, "malloc failed") || std::strstr(piece, "out of memory") ||
        std::strstr(piece, "Out of memory") || std::strstr(piece, "copy failed"))
        QuietErrors::RecordAllocationFailure();
    if (t_report.size() >= 1024) return;
    try {
        if (!t_report.empty() && t_report.back() == '\n') t_report.back() = ' ';
        t_report.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
    } catch (...) {}
}

void Report(void* transform, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    ReportV(transform, format, args);
    va_end(args);
}

// Notes the failure with what libxslt reported.
Status FailWithReport(Status status, Cause error, const char* fallback) noexcept {
    return Fail(status, error, t_report.empty() ? std::string_view(fallback) : std::string_view(t_report),
                t_reportLine);
}

// libxslt reports compile errors only through its process-wide generic handler. The engine installs once
// a handler that drops what the engine's own calls on this thread report and passes everything else on to
// the handler that was set before (libxslt's default writes to stderr). A handler set later replaces it,
// and is left as it is.
using ErrorFunc = void (*)(void*, const char*, ...); // xmlGenericErrorFunc without its format attribute
std::atomic<ErrorFunc> g_hostError{nullptr};
std::atomic<void*> g_hostErrorContext{nullptr};

void ForwardError(void*, const char* format, ...) {
    if (!format) return;
    if (t_active > 0) {
        // The engine's own call: kept for the call's failure message, never shown.
        std::va_list args;
        va_start(args, format);
        ReportV(nullptr, format, args);
        va_end(args);
        return;
    }
    const ErrorFunc host = g_hostError.load();
    if (!host) return;
    // The handlers are variadic: the message is formatted here and passed on whole.
    char small[1024];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        host(g_hostErrorContext.load(), "%s", small);
        return;
    }
    std::unique_ptr<char[]> large(length > 0 ? new (std::nothrow) char[static_cast<std::size_t>(length) + 1] : nullptr);
    if (large) std::vsnprintf(large.get(), static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    host(g_hostErrorContext.load(), "%s", large ? large.get() : small);
}

class XsltScope {
public:
    XsltScope() noexcept {
        if (t_active++ == 0) {
            t_report.clear();
            t_reportLine = 0;
            t_message.clear();
            t_messageLine = 0;
            t_messageLast = t_errorOpen = false;
        }
    }
    ~XsltScope() { --t_active; }
    XsltScope(const XsltScope&) = delete;
    XsltScope& operator=(const XsltScope&) = delete;

    // libxslt carries on after most failed allocations, with part of a stylesheet or result missing.
    bool OutOfMemory() const noexcept { return m_quiet.OutOfMemory(); }

private:
    QuietErrors m_quiet;
};

// An address that is not a local file may be read when the system catalog maps it to one (the loader
// then reads that file); anything else on the network is refused.
int CatalogMapped(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    try {
        std::string path;
        return value && LocalFileFor(value, nullptr, path) ? 1 : 0;
    } catch (...) { return 0; }
}

// Default preferences are process-wide: they forbid only the engine's own stylesheets; other users of
// libxslt keep what was set before (or libxslt's default, which allows everything).

template <xsltSecurityOption Option> int Guard(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char* value) {
    if (t_active > 0) {
        if (Option == XSLT_SECPREF_READ_NETWORK) return CatalogMapped(nullptr, ctxt, value);
        return Option == XSLT_SECPREF_READ_FILE ? 1 : 0;
    }
    if (g_previousPrefs) {
        if (xsltSecurityCheck check = xsltGetSecurityPrefs(g_previousPrefs, Option))
            return check(g_previousPrefs, ctxt, value);
    }
    return 1;
}

bool IsSchemeCharacter(char c, bool first) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Every document a stylesheet reads (xsl:import, xsl:include, document()) is parsed here while the engine
// runs a stylesheet: local files only (named, or mapped by the system catalog), with the engine's parse
// rules. Of these, only the stylesheet modules read the local external entities they declare. The loader
// is process-wide in libxslt; outside the engine's calls the previous one serves.
xmlDocPtr Loader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) noexcept try {
    if (t_active == 0) return g_previousLoader ? g_previousLoader(uri, dict, options, context, type) : nullptr;
    std::string path;
    if (!uri || !LocalFileFor(reinterpret_cast<const char*>(uri), nullptr, path)) return nullptr;
    ParseOptions parse;
    parse.keepBlanks = (options & XML_PARSE_NOBLANKS) == 0;
    parse.dict = dict;
    parse.localEntities = type == XSLT_LOAD_STYLESHEET;
    parse.cdataAsText = true; // as xsltproc's loader parses them
    xmlDocPtr doc = nullptr;
    if (Failed(ParseFile(path, parse, doc)) || !doc) return nullptr;
    // Under the name it was asked for, so libxslt finds it again and resolves relative references from it.
    xmlChar* url = xmlStrdup(uri);
    if (!url) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    xmlFree(const_cast<xmlChar*>(doc->URL));
    doc->URL = url;
    return doc;
} catch (...) {
    // Inside libxslt nothing may throw: the document is missing, and the call that asked for it fails.
    QuietErrors::RecordAllocationFailure();
    return nullptr;
}

// An absolute file: URI for a document's URL, so that relative references resolve whatever the working
// folder. libxml2 keeps a path as the URL when it reads as a URI reference and escapes it otherwise.
std::string BaseUri(const char* url) {
    std::string_view u(url);
    std::size_t colon = 0;
    while (colon < u.size() && IsSchemeCharacter(u[colon], colon == 0)) ++colon;
    if (colon > 1 && colon < u.size() && u[colon] == ':') return std::string(u);
    if (!u.empty() && u[0] == '/') return "file://" + std::string(u);
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return std::string(u);
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    xmlChar* escaped = xmlURIEscapeStr(reinterpret_cast<const xmlChar*>(cwd.c_str()), BAD_CAST "/");
    if (!escaped) return std::string(u);
    std::string result = "file://" + std::string(reinterpret_cast<const char*>(escaped));
    xmlFree(escaped);
    if (result.back() != '/') result.push_back('/');
    return result + std::string(u);
}

struct FreeDoc {
    void operator()(xmlDocPtr d) const noexcept { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

struct FreeContext {
    void operator()(xsltTransformContextPtr c) const noexcept { xsltFreeTransformContext(c); }
};
using ContextPtr = std::unique_ptr<xsltTransformContext, FreeContext>;

bool IsDeclaration(const xmlNode* n) noexcept { return n->type == XML_PI_NODE && xmlStrEqual(n->name, BAD_CAST "xml"); }

// An attribute value of more than its text: entity references stand in it.
bool HasReferences(xmlAttrPtr a) noexcept {
    for (xmlNodePtr t = a->children; t; t = t->next)
        if (t->type != XML_TEXT_NODE) return true;
    return false;
}

// Whether the tree holds what xsltproc's parse never makes: entity references (it replaces them by their
// content) and CDATA sections (it reads them as text).
bool HoldsUnparsedForms(xmlDocPtr doc) noexcept {
    const auto top = reinterpret_cast<xmlNodePtr>(doc);
    for (xmlNodePtr n = doc->children; n; n = NextBelow(top, n, IsElement)) {
        if (n->type == XML_ENTITY_REF_NODE || n->type == XML_CDATA_SECTION_NODE) return true;
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (HasReferences(a)) return true;
    }
    return false;
}

// The attribute's value as one text node, its references replaced by what the source's entities hold.
// False when memory ran out.
bool ReplaceReferences(xmlAttrPtr a, xmlDocPtr source) noexcept {
    xmlChar* value = xmlNodeListGetString(source, a->children, 1);
    xmlNodePtr text = xmlNewDocText(a->doc, value ? value : BAD_CAST "");
    xmlFree(value);
    if (!text) return false;
    xmlFreeNodeList(a->children);
    text->parent = reinterpret_cast<xmlNodePtr>(a);
    a->children = a->last = text;
    return true;
}

// Makes the copy what xsltproc's parse would have made of the document: every entity reference replaced
// by a copy of its content (read from the source, whose entities hold it parsed), CDATA sections as text,
// and adjacent text joined. False when memory ran out.
bool AsXsltprocParses(xmlDocPtr copy, xmlDocPtr source) noexcept {
    const auto top = reinterpret_cast<xmlNodePtr>(copy);
    for (xmlNodePtr n = copy->children; n;) {
        if (n->type == XML_ENTITY_REF_NODE) {
            xmlEntityPtr ent = xmlGetDocEntity(source, n->name);
            xmlNodePtr content = nullptr;
            if (ent && ent->children)
                content = xmlDocCopyNodeList(copy, ent->children);
            else if (ent && ent->content && *ent->content)
                content = xmlNewDocText(copy, ent->content);
            if (!content && ent && (ent->children || (ent->content && *ent->content))) return false;
            // The content takes the reference's place, and is walked next: it may hold references too.
            for (xmlNodePtr c = content; c; c = c->next) {
                c->parent = n->parent;
                if (!c->next) {
                    c->next = n->next;
                    if (n->next) n->next->prev = c;
                    n->next = content;
                    content->prev = n;
                    break;
                }
            }
            xmlNodePtr next = NextAfter(top, n);
            xmlUnlinkNode(n);
            xmlFreeNode(n); // a reference's children are its entity's, and stay
            n = next;
            continue;
        }
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (HasReferences(a) && !ReplaceReferences(a, source)) return false;
        } else if (n->type == XML_CDATA_SECTION_NODE) {
            n->type = XML_TEXT_NODE;
            n->name = xmlStringText;
        }
        if (n->type == XML_TEXT_NODE && n->prev && n->prev->type == XML_TEXT_NODE && n->prev->name == n->name) {
            xmlNodePtr joined = n->prev;
            if (!xmlTextMerge(joined, n)) return false;
            n = NextAfter(top, joined);
            continue;
        }
        n = NextBelow(top, n, IsElement);
    }
    return true;
}

// libxslt changes the documents it works on (it strips stylesheets, and frees blank text of an input
// under xsl:strip-space): those get a copy, made as xsltproc's parse would have made the document.
DocPtr CopyForXslt(xmlDocPtr source) {
    DocPtr copy(xmlCopyDoc(source, 1));
    if (!copy || !AsXsltprocParses(copy.get(), source)) return nullptr;
    // libxslt shares a document's dictionary; libxml2 frees only the strings a dictionary does not own.
    if (!copy->dict) {
        copy->dict = xmlDictCreate();
        if (!copy->dict) return nullptr;
    }
    // The declaration, which the engine may hold as a processing instruction, is no node of the data
    // model: a stylesheet copying it would write a second declaration.
    for (xmlNodePtr n = copy->children; n;) {
        xmlNodePtr next = n->next;
        if (IsDeclaration(n)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        }
        n = next;
    }
    if (copy->URL) {
        const std::string base = BaseUri(reinterpret_cast<const char*>(copy->URL));
        xmlChar* url = xmlStrdup(reinterpret_cast<const xmlChar*>(base.c_str()));
        if (!url) return nullptr;
        xmlFree(const_cast<xmlChar*>(copy->URL));
        copy->URL = url;
    }
    return copy;
}

// Whether a transform would strip white space from its input: xsltApplyStripSpaces (and the built-in
// templates) unlink and free blank text nodes of the source tree, nodes a reference may hold.
bool StripsSpace(xsltStylesheetPtr style) noexcept {
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s)) {
        if (s->stripAll == 1) return true;
        if (!s->stripSpaces) continue;
        bool strips = false;
        xmlHashScan(
            s->stripSpaces,
            [](void* value, void* data, const xmlChar*) {
                if (xmlStrEqual(static_cast<const xmlChar*>(value), BAD_CAST "strip")) *static_cast<bool*>(data) = true;
            },
            &strips);
        if (strips) return true;
    }
    return false;
}

// libxslt's marks on the nodes of a source document. generate-id() keeps its numbers in psvi (where the
// engine keeps data types; a node whose psvi is set makes it fail) and resets the line of a text node
// numbered 65535 or later; keys and ids set flag bits in the top bits of one field per node type (internal
// to libxslt as XSLT_SOURCE_NODE_MASK); and a transform that set any of them clears psvi on every node.
// Independently, xmlXPathOrderDocElems stamps document order into the content of elements, which XPath
// trusts ever after, also once nodes have moved.
constexpr int kSourceFlags = 15;
constexpr unsigned short kBigLine = 65535;

struct NodeMarks {
    xmlNodePtr node;
    void* psvi;
    void* content; // elements only
    int field;     // the whole field holding the flag bits
};

void** PsviOf(xmlNodePtr n) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return &reinterpret_cast<xmlDocPtr>(n)->psvi;
    case XML_ATTRIBUTE_NODE:
        return &reinterpret_cast<xmlAttrPtr>(n)->psvi;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return &n->psvi;
    default:
        return nullptr;
    }
}

int FlagField(const xmlNode* n) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return reinterpret_cast<const xmlDoc*>(n)->properties;
    case XML_ATTRIBUTE_NODE:
        return static_cast<int>(reinterpret_cast<const xmlAttr*>(n)->atype);
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return n->extra;
    default:
        return 0;
    }
}

void SetFlagField(xmlNodePtr n, int value) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        reinterpret_cast<xmlDocPtr>(n)->properties = value;
        break;
    case XML_ATTRIBUTE_NODE:
        reinterpret_cast<xmlAttrPtr>(n)->atype = static_cast<xmlAttributeType>(value);
        break;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        n->extra = static_cast<unsigned short>(value);
        break;
    default:
        break;
    }
}

// The bits of FlagField that are libxslt's.
int FlagBits(const xmlNode* n) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return kSourceFlags << 27;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return kSourceFlags << 12;
    default:
        return 0;
    }
}

bool Unmarked(xmlNodePtr n) noexcept {
    void** psvi = PsviOf(n);
    return (!psvi || !*psvi) && (n->type != XML_ELEMENT_NODE || !n->content) && (FlagField(n) & FlagBits(n)) == 0;
}

NodeMarks MarksOf(xmlNodePtr n) noexcept {
    void** psvi = PsviOf(n);
    return {n, psvi ? *psvi : nullptr, n->type == XML_ELEMENT_NODE ? n->content : nullptr, FlagField(n)};
}

// Clears psvi and the flag bits; the content of elements is cleared through the list of elements stamped.
void Unmark(xmlNodePtr n) noexcept {
    if (void** psvi = PsviOf(n)) *psvi = nullptr;
    SetFlagField(n, FlagField(n) & ~FlagBits(n));
}

void PutMarks(const NodeMarks& m) noexcept {
    if (void** psvi = PsviOf(m.node)) *psvi = m.psvi;
    if (m.node->type == XML_ELEMENT_NODE) m.node->content = static_cast<xmlChar*>(m.content);
    SetFlagField(m.node, m.field);
}

// Calls f on every node a transform can reach in the subtree of top: elements with their attributes, text,
// CDATA, comments and processing instructions; no DTD content, nothing below an entity reference.
template <class F> void ForEachBelow(xmlNodePtr top, F&& f) {
    if (top->type == XML_DTD_NODE) return;
    for (xmlNodePtr n = top; n; n = NextBelow(top, n, IsElement)) {
        f(n);
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next) f(reinterpret_cast<xmlNodePtr>(a));
    }
}

template <class F> void ForEachSourceNode(const std::vector<xmlNodePtr>& top, F&& f) {
    for (xmlNodePtr t : top) ForEachBelow(t, f);
}

// Namespaces of the extensions that evaluate text as XPath, which may call generate-id() on any node.
constexpr const char* kEvaluating[] = {"http://exslt.org/dynamic", "http://icl.com/saxon"};

bool CanMark(const xmlChar* text) noexcept { return text && xmlStrstr(text, BAD_CAST "generate-id"); }

// Whether a stylesheet document names generate-id() or an evaluating extension anywhere.
bool MentionsMarking(xmlDocPtr doc) noexcept {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) return false;
    bool found = false;
    ForEachBelow(root, [&found](xmlNodePtr n) {
        if (found) return;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlNsPtr ns = n->nsDef; ns && !found; ns = ns->next)
                for (const char* uri : kEvaluating) found = found || xmlStrEqual(ns->href, BAD_CAST uri);
        } else if (n->type == XML_ATTRIBUTE_NODE) {
            for (xmlNodePtr t = n->children; t && !found; t = t->next) found = CanMark(t->content);
        } else {
            found = CanMark(n->content);
        }
    });
    return found;
}

// Whether a transform with the stylesheet may mark nodes of its input (keys, generate-id()); only then
// does the input get the walk that reads every node's marks beforehand.
bool MayMarkSource(xsltStylesheetPtr style) noexcept {
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s)) {
        if (s->keys || (s->doc && MentionsMarking(s->doc))) return true;
        for (xsltDocumentPtr included = s->docList; included; included = included->next)
            if (included->doc && MentionsMarking(included->doc)) return true;
    }
    return false;
}

// libexslt answers a func:function that writes result nodes outside func:result by dumping those nodes
// to stderr itself, past every error handler. No handler can keep that from the terminal, so a stylesheet
// with that shape is refused when it compiles: a function whose body (through xsl:if, xsl:choose and
// xsl:for-each) holds text, a literal result element or an instruction that writes into the result.
constexpr const char* kWritingInstructions[] = {
    "apply-imports", "apply-templates", "attribute", "call-template",          "comment", "copy",    "copy-of",
    "document",      "element",         "number",    "processing-instruction", "text",    "value-of"};
constexpr const char* kContainingInstructions[] = {"choose", "for-each", "if", "otherwise", "when"};

bool IsNamed(const xmlNode* n, const char* const* names, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        if (xmlStrEqual(n->name, BAD_CAST names[i])) return true;
    return false;
}

// The first node in a function's body that writes a result node; null when none does.
xmlNodePtr WritesInFunction(xmlNodePtr body, int depth = 0) noexcept {
    if (depth > kMaxDepth) return body;
    for (xmlNodePtr c = body->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (!xmlIsBlankNode(c)) return c;
            continue;
        }
        if (c->type != XML_ELEMENT_NODE) continue;
        if (c->ns && xmlStrEqual(c->ns->href, BAD_CAST "http://exslt.org/functions")) continue; // func:result
        if (!c->ns || !xmlStrEqual(c->ns->href, XSLT_NAMESPACE)) return c;
        if (IsNamed(c, kContainingInstructions, std::size(kContainingInstructions))) {
            if (xmlNodePtr found = WritesInFunction(c, depth + 1)) return found;
        } else if (IsNamed(c, kWritingInstructions, std::size(kWritingInstructions))) {
            return c;
        }
    }
    return nullptr;
}

// The first node of a func:function body in any module of the stylesheet that writes a result node.
xmlNodePtr WritingFunction(xsltStylesheetPtr style) noexcept {
    auto scan = [](xmlDocPtr doc) -> xmlNodePtr {
        xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
        for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->name, BAD_CAST "function") &&
                xmlStrEqual(n->ns->href, BAD_CAST "http://exslt.org/functions")) {
                if (xmlNodePtr found = WritesInFunction(n)) return found;
            }
        }
        return nullptr;
    };
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s)) {
        if (xmlNodePtr found = scan(s->doc)) return found;
        for (xsltDocumentPtr included = s->docList; included; included = included->next)
            if (xmlNodePtr found = scan(included->doc)) return found;
    }
    return nullptr;
}

// Lets a transform work on the input document itself and puts back, on every path, all that libxslt
// changes in it: the DOCTYPE it unlinks from the document's children, the document order it stamps into
// elements and, for a stylesheet that may set them, its other marks on the nodes. For the time of the
// transform the declaration is out of the tree (it is no node of the data model, and a stylesheet copying
// it would write a second one) and the document has an absolute base URI.
//
// libxslt numbers the elements when it creates the transform context, and again before the transform
// unless the root element already has a number. The document is empty while the context is created and
// the engine numbers the elements itself, in the same order, keeping the list of what it numbered: clearing
// the numbers then costs no second walk over the tree. Were libxslt to number them again, it would number
// the same elements.
class InPlace {
public:
    explicit InPlace(xmlDocPtr doc) noexcept : m_doc(doc) {}
    ~InPlace() { Restore(); }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;

    // readMarks: the stylesheet may mark the nodes, so every node's marks are kept beforehand.
    Status Prepare(bool readMarks);
    // Creates the transform context while the document shows no nodes.
    xsltTransformContextPtr NewContext(xsltStylesheetPtr style) noexcept;
    // Numbers the elements as xmlXPathOrderDocElems does.
    void Number();
    // After the transform: whether libxslt marked nodes.
    void Ran(bool marked) noexcept { m_markedByRun = marked; }

private:
    void Restore() noexcept;
    xmlNodePtr DocNode() const noexcept { return reinterpret_cast<xmlNodePtr>(m_doc); }

    xmlDocPtr m_doc;
    std::vector<xmlNodePtr> m_top;      // the document's children, in order
    std::vector<NodeMarks> m_marked;    // nodes that held something in a field libxslt writes
    std::vector<xmlNodePtr> m_numbered; // the elements given a number
    std::vector<xmlNodePtr> m_bigLines; // text nodes whose line generate-id() may reset
    const xmlChar* m_url = nullptr;     // the document's own URL while it has the absolute one
    bool m_changed = false;
    bool m_markedByRun = false;
};

Status InPlace::Prepare(bool readMarks) {
    // Everything that can fail comes first, while the document is still untouched.
    for (xmlNodePtr n = m_doc->children; n; n = n->next) m_top.push_back(n);
    if (readMarks) {
        if (!Unmarked(DocNode())) m_marked.push_back(MarksOf(DocNode()));
        ForEachSourceNode(m_top, [this](xmlNodePtr n) {
            if (!Unmarked(n)) m_marked.push_back(MarksOf(n));
            if (n->type == XML_TEXT_NODE && n->line == kBigLine) m_bigLines.push_back(n);
        });
    }
    xmlChar* url = nullptr;
    if (m_doc->URL) {
        const std::string base = BaseUri(reinterpret_cast<const char*>(m_doc->URL));
        url = xmlStrdup(reinterpret_cast<const xmlChar*>(base.c_str()));
        if (!url) return kOutOfMemory;
    }
    m_changed = true;
    // A number libxslt did not give would fail generate-id().
    for (const NodeMarks& m : m_marked) {
        Unmark(m.node);
        if (m.node->type == XML_ELEMENT_NODE) m.node->content = nullptr;
    }
    if (url) {
        m_url = m_doc->URL;
        m_doc->URL = url;
    }
    for (xmlNodePtr n : m_top)
        if (IsDeclaration(n)) xmlUnlinkNode(n);
    return kOk;
}

xsltTransformContextPtr InPlace::NewContext(xsltStylesheetPtr style) noexcept {
    xmlNodePtr first = m_doc->children;
    xmlNodePtr last = m_doc->last;
    m_doc->children = m_doc->last = nullptr;
    xsltTransformContextPtr context = xsltNewTransformContext(style, m_doc);
    m_doc->children = first;
    m_doc->last = last;
    return context;
}

void InPlace::Number() {
    std::ptrdiff_t count = 0;
    for (xmlNodePtr t = m_doc->children; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;
        for (xmlNodePtr n = t; n; n = NextBelow(t, n, IsElement)) {
            if (n->type != XML_ELEMENT_NODE) continue;
            // Listed before it is numbered, so that a failure leaves no number unlisted.
            if (n->content) m_marked.push_back(MarksOf(n));
            m_numbered.push_back(n);
            n->content = reinterpret_cast<xmlChar*>(-(++count));
        }
    }
}

void InPlace::Restore() noexcept {
    if (!m_changed) return;
    for (xmlNodePtr n : m_numbered) n->content = nullptr;
    // libxslt clears what it marked itself; this covers any way out of a transform that would not.
    if (m_markedByRun) {
        Unmark(DocNode());
        ForEachSourceNode(m_top, Unmark);
    }
    for (const NodeMarks& m : m_marked) PutMarks(m);
    for (xmlNodePtr n : m_bigLines) n->line = kBigLine;
    xmlNodePtr prev = nullptr;
    for (xmlNodePtr n : m_top) {
        n->parent = DocNode();
        n->prev = prev;
        n->next = nullptr;
        if (prev) prev->next = n;
        prev = n;
    }
    m_doc->children = m_top.empty() ? nullptr : m_top.front();
    m_doc->last = prev;
    if (m_url) {
        xmlFree(const_cast<xmlChar*>(m_doc->URL));
        m_doc->URL = m_url;
    }
}

int WriteToStream(void* context, const char* buffer, int length) {
    if (length < 0) return -1;
    return Failed(static_cast<Stream*>(context)->Write(buffer, static_cast<std::size_t>(length))) ? -1 : length;
}

int CloseNothing(void*) { return 0; }

// The result as xsl:output asks for it (method, encoding, indentation), into the stream.
Status SaveResult(xmlDocPtr result, xsltStylesheetPtr style, Stream& stream) {
    const xmlChar* encoding = nullptr;
    XSLT_GET_IMPORT_PTR(encoding, style, encoding)
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (encoding) {
        encoder = xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
        // libxslt would write UTF-8 under the unknown name: a file no reader could decode.
        if (!encoder) return Fail(kRejected, Cause::Encoding, "xsl:output names an unknown encoding");
        if (xmlStrcasecmp(reinterpret_cast<const xmlChar*>(encoder->name), BAD_CAST "UTF-8") == 0) {
            xmlCharEncCloseFunc(encoder);
            encoder = nullptr;
        }
    }
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteToStream, CloseNothing, &stream, encoder);
    if (!buffer) {
        if (encoder) xmlCharEncCloseFunc(encoder);
        return kOutOfMemory;
    }
    const EscapedNamespaceNames escaped(result);
    const int written = escaped.Done() ? xsltSaveResultTo(buffer, result, style) : -1;
    const bool failed = buffer->error != 0;
    const int closed = xmlOutputBufferClose(buffer);
    if (written < 0 || failed || closed < 0) return Fail(kIo, Cause::TransformFailed, "the result cannot be written");
    return kOk;
}

// libxslt's document loader is process-wide: a host that replaced it (even with xsltSetLoaderFunc(NULL),
// libxslt's own loader, which substitutes external entities) would have the engine's stylesheets read
// through it. The engine's calls then fail rather than run with another loader.
bool OwnLoaderInstalled() noexcept { return xsltDocDefaultLoader == Loader; }

} // namespace

void InitialiseXslt() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xsltInit();
        // EXSLT (common, math, sets, strings, dates, dynamic, functions): exsl:document writes through the
        // same security checks as xsl:document, so it writes nothing for the engine's stylesheets.
        exsltRegisterAll();
        g_hostErrorContext = xsltGenericErrorContext;
        g_hostError = reinterpret_cast<ErrorFunc>(xsltGenericError);
        xsltSetGenericErrorFunc(nullptr, ForwardError);
        g_forbidding = xsltNewSecurityPrefs();
        xsltSecurityPrefsPtr guard = xsltNewSecurityPrefs();
        if (g_forbidding) {
            for (xsltSecurityOption option :
                 {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_WRITE_NETWORK})
                xsltSetSecurityPrefs(g_forbidding, option, xsltSecurityForbid);
            xsltSetSecurityPrefs(g_forbidding, XSLT_SECPREF_READ_NETWORK, CatalogMapped);
        }
        if (guard) {
            // Process-wide by libxslt's design (xsl:import is checked against the defaults at compile time,
            // where no context exists); see Guard for how other users are left as they were.
            g_previousPrefs = xsltGetDefaultSecurityPrefs();
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_READ_FILE, Guard<XSLT_SECPREF_READ_FILE>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_WRITE_FILE, Guard<XSLT_SECPREF_WRITE_FILE>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_CREATE_DIRECTORY, Guard<XSLT_SECPREF_CREATE_DIRECTORY>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_READ_NETWORK, Guard<XSLT_SECPREF_READ_NETWORK>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_WRITE_NETWORK, Guard<XSLT_SECPREF_WRITE_NETWORK>);
            xsltSetDefaultSecurityPrefs(guard);
        }
        g_previousLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(Loader);
    });
}

Template::Template() = default;
Template::~Template() = default;

Status Template::PutStylesheet(Document* document) {
    if (!document) return kInvalidArg;
    xmlDocPtr source = document->Raw();
    if (!source || !xmlDocGetRootElement(source)) return kRejected;
    if (!OwnLoaderInstalled())
        return Fail(kRejected, Cause::Unavailable, "the host program replaced the stylesheet document loader");
    XsltScope scope;
    DocPtr copy = CopyForXslt(source);
    if (!copy) return kOutOfMemory;
    xsltStylesheetPtr style = xsltParseStylesheetDoc(copy.get());
    if (!style) { // the copy is still ours and goes with DocPtr
        if (scope.OutOfMemory()) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
        return FailWithReport(kRejected, Cause::NotStylesheet, "the document is not a stylesheet");
    }
    copy.release(); // now the stylesheet's
    // Short of memory libxslt may leave out part of the stylesheet without counting an error. Its XPath
    // compiler reports only into its context, which is the stylesheet's.
    const bool xpathFailed = style->xpathCtxt && style->xpathCtxt->lastError.code == XML_ERR_NO_MEMORY;
    if (scope.OutOfMemory() || xpathFailed || style->errors != 0) {
        xsltFreeStylesheet(style);
        if (scope.OutOfMemory() || xpathFailed) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
        return FailWithReport(kRejected, Cause::NotStylesheet, "the stylesheet does not compile");
    }
    if (xmlNodePtr writing = WritingFunction(style)) {
        long line = xmlGetLineNo(writing);
        if (line <= 0 && writing->parent) line = xmlGetLineNo(writing->parent); // text may have none

        xsltFreeStylesheet(style);
        return Fail(kRejected, Cause::NotStylesheet, "a func:function writes result nodes outside func:result",
                    static_cast<int>(line));
    }
    Ref<CompiledStylesheet> compiled;
    try {
        compiled = MakeObject<CompiledStylesheet>(style);
    } catch (...) {
        xsltFreeStylesheet(style);
        throw;
    }
    compiled->stripsSpace = StripsSpace(style);
    compiled->marksSource = MayMarkSource(style);
    m_compiled = std::move(compiled);
    return kOk;
}

Status Template::CreateProcessor(Ref<Processor>& out) {
    out.Reset();
    if (!m_compiled) return kRejected;
    out = MakeObject<Processor>(m_compiled);
    return kOk;
}

Processor::Processor(Ref<CompiledStylesheet> compiled) : m_compiled(std::move(compiled)) {}
Processor::~Processor() = default;

Status Processor::AddParameter(std::u16string_view baseName, std::u16string_view value,
                               std::u16string_view namespaceUri) {
    std::string name, text, uri;
    if (!ToUtf8(baseName, name) || xmlValidateNCName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) != 0)
        return kInvalidArg;
    if (!ToUtf8(value, text) || !ToUtf8(namespaceUri, uri) || uri.find('}') != std::string::npos) return kInvalidArg;
    // libxslt names a parameter in a namespace as "{uri}name".
    if (!uri.empty()) name = "{" + uri + "}" + name;
    for (auto& [n, v] : m_parameters) {
        if (n == name) {
            v = std::move(text);
            return kOk;
        }
    }
    m_parameters.emplace_back(std::move(name), std::move(text));
    return kOk;
}

Status Processor::PutInput(Document* document) {
    if (!document) return Fail(kInvalidArg, Cause::NoDocument, "there is no document to transform");
    m_input = Ref<Document>::Share(document);
    return kOk;
}

Status Processor::PutOutput(Stream* stream) {
    if (!stream) return kInvalidArg;
    m_output = Ref<Stream>::Share(stream);
    return kOk;
}

void Processor::Clear() noexcept {
    m_input.Reset();
    m_output.Reset();
}

Status Processor::Transform(bool& done) {
    done = false;
    if (!m_input || !m_output || !m_compiled) return kRejected;
    xmlDocPtr source = m_input->Raw();
    if (!source || !xmlDocGetRootElement(source))
        return Fail(kRejected, Cause::NoDocument, "the document has no root element");
    xsltStylesheetPtr style = m_compiled->style;
    if (!OwnLoaderInstalled())
        return Fail(kRejected, Cause::Unavailable, "the host program replaced the stylesheet document loader");

    XsltScope scope;
    // Copying the input costs as much as most transforms: only a stylesheet that strips white space, and
    // so would free nodes of the input, or an input that holds entity references or CDATA sections, which
    // the copy replaces as xsltproc's parse would, gets a copy. Any other works on the input, which
    // InPlace restores.
    const bool copying = m_compiled->stripsSpace || HoldsUnparsedForms(source);
    DocPtr copy;
    InPlace inPlace(source);
    if (copying) {
        copy = CopyForXslt(source);
        if (!copy) return kOutOfMemory;
    } else {
        const Status prepared = inPlace.Prepare(m_compiled->marksSource);
        if (Failed(prepared)) return prepared;
    }
    xmlDocPtr input = copying ? copy.get() : source;
    const ContextPtr context(copying ? xsltNewTransformContext(style, input) : inPlace.NewContext(style));
    if (!context) return kOutOfMemory;
    if (!copying) inPlace.Number();
    if (g_forbidding) xsltSetCtxtSecurityPrefs(g_forbidding, context.get());
    // Should another loader serve document() (one installed while this transform runs), it is asked for no
    // entity substitution, no DTD and no network.
    context->parserOptions =
        (context->parserOptions & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID)) |
        XML_PARSE_NONET;
    xsltSetTransformErrorFunc(context.get(), context.get(), Report);
    // Its XPath context reports failed allocations only to its own handler.
    if (context->xpathCtxt) context->xpathCtxt->error = [](void*, xmlErrorPtr error) { QuietErrors::Record(error); };
    // Quoted, a value reaches the stylesheet as the string it is, never as an XPath expression.
    for (const auto& [name, value] : m_parameters) {
        if (xsltQuoteOneUserParam(context.get(), reinterpret_cast<const xmlChar*>(name.c_str()),
                                  reinterpret_cast<const xmlChar*>(value.c_str())) != 0)
            return kFail;
    }
    const DocPtr result(xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, context.get()));
    inPlace.Ran(context->sourceDocDirty != 0);
    if (scope.OutOfMemory()) return Fail(kFail, Cause::OutOfMemory, "memory ran out");
    // A message that stopped the transform says why in the stylesheet's own words.
    if (context->state == XSLT_STATE_STOPPED && t_messageLast)
        return Fail(kFail, Cause::TransformFailed, t_message, t_messageLine);
    if (!result || context->state != XSLT_STATE_OK)
        return FailWithReport(kFail, Cause::TransformFailed, "the stylesheet stopped with an error");
    const Status s = SaveResult(result.get(), style, *m_output);
    if (Failed(s)) return s;
    if (scope.OutOfMemory()) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
    done = true;
    return kOk;
}

Status CreateTemplate(Ref<Template>& out) {
    out.Reset();
    Initialise();
    InitialiseXslt();
    const Status s = Registry::Of(ClassId::XSLTemplate).createStatus;
    if (Failed(s)) return s;
    out = MakeObject<Template>();
    return s;
}

} // namespace Nimbrel::Engine
