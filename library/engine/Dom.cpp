#include "Dom.h"

#include "DocumentState.h"
#include "Files.h"
#include "Parse.h"
#include "Utf.h"
#include "XPath.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace Nimbrel::Engine {

namespace {

const xmlChar* X(const std::string& s) noexcept { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool IsDocumentNode(const xmlNode* n) noexcept {
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

std::uintptr_t Count(const xmlNode* n) noexcept { return reinterpret_cast<std::uintptr_t>(n->_private); }

// The node at the top of n's tree: the document node, or the root of a detached subtree.
xmlNodePtr TopOf(xmlNodePtr n) noexcept {
    while (n->parent) n = n->parent;
    return n;
}

// Depth-first walk of a subtree (attributes included, DTD content excluded) calling f on each node;
// stops and returns false as soon as f does.
template <class F> bool Walk(xmlNodePtr top, F&& f) {
    xmlNodePtr n = top;
    while (n) {
        if (!f(n)) return false;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (!f(reinterpret_cast<xmlNodePtr>(a))) return false;
                for (xmlNodePtr t = a->children; t; t = t->next)
                    if (!f(t)) return false;
            }
        }
        if (n->type == XML_ATTRIBUTE_NODE && n == top) {
            for (xmlNodePtr t = n->children; t; t = t->next)
                if (!f(t)) return false;
            return true;
        }
        if (n->children && n->type != XML_DTD_NODE && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            continue;
        }
        while (n != top && !n->next) n = n->parent;
        if (n == top) return true;
        n = n->next;
    }
    return true;
}

bool HasReferences(xmlNodePtr top) {
    return !Walk(top, [](xmlNodePtr n) { return Count(n) == 0; });
}

bool UsesNamespaces(xmlNodePtr top) {
    return !Walk(top, [](xmlNodePtr n) {
        return !((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) &&
               !(n->type == XML_ELEMENT_NODE && n->nsDef);
    });
}

int DepthOf(xmlNodePtr n) noexcept {
    int depth = 0;
    for (; n && !IsDocumentNode(n); n = n->parent)
        if (n->type == XML_ELEMENT_NODE) ++depth;
    return depth;
}

int HeightOf(xmlNodePtr top) {
    if (top->type != XML_ELEMENT_NODE) return 0;
    if (!top->children) return 1;
    int height = 0;
    Walk(top, [&](xmlNodePtr n) {
        if (n->type == XML_ELEMENT_NODE && !n->children) {
            int d = 0;
            for (xmlNodePtr p = n; p != top->parent; p = p->parent) ++d;
            if (d > height) height = d;
        }
        return height <= kMaxDepth;
    });
    return height;
}

// Links child as the last child of parent. Unlike xmlAddChild it never merges text nodes, which would
// free a node a reference may hold.
void LinkLast(xmlNodePtr parent, xmlNodePtr child) noexcept {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

bool IsDeclarationPi(const xmlNode* n) noexcept {
    return n->type == XML_PI_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), "xml") == 0;
}

// The namespace href in scope for prefix at n (null prefix: the default namespace), or null.
const xmlChar* InScopeHref(xmlNodePtr n, const xmlChar* prefix) noexcept {
    for (; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
            if (xmlStrEqual(ns->prefix, prefix)) return ns->href;
    return nullptr;
}

// Elements in no namespace under a default namespace need xmlns="", or they read back in it.
void UndeclareInheritedDefault(xmlNodePtr top) {
    Walk(top, [](xmlNodePtr n) {
        if (n->type == XML_ELEMENT_NODE && !n->ns) {
            const xmlChar* href = InScopeHref(n, nullptr);
            if (href && *href) xmlNewNs(n, BAD_CAST "", nullptr);
        }
        return true;
    });
}

bool ValidNcName(const std::string& name) noexcept { return !name.empty() && xmlValidateNCName(X(name), 0) == 0; }

// A namespace the parser accepts when it reads the declaration back. libxml2 writes declarations
// without escaping, so "&" could not be written at all.
bool ValidNamespaceUri(const std::string& uri) {
    if (uri.find('&') != std::string::npos) return false;
    xmlURIPtr parsed = xmlParseURI(uri.c_str());
    if (!parsed) return false;
    xmlFreeURI(parsed);
    return true;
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

void AppendContent(const xmlNode* n, std::string& out) {
    if (n->content) out += reinterpret_cast<const char*>(n->content);
}

// Text of a subtree: its text and CDATA joined. White space is taken as stored: documents are parsed
// without the white-space-only text between elements unless preserveWhiteSpace is set, and nothing
// else is trimmed.
void CollectText(xmlNodePtr top, std::string& out) {
    Walk(top, [&](xmlNodePtr n) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->parent &&
            n->parent->type != XML_ATTRIBUTE_NODE)
            AppendContent(n, out);
        return true;
    });
}

void RegisterNamespaces(xmlXPathContextPtr ctx, const std::vector<std::pair<std::string, std::string>>& pairs) {
    xmlXPathRegisteredNsCleanup(ctx);
    for (const auto& [prefix, uri] : pairs) xmlXPathRegisterNs(ctx, X(prefix), X(uri));
}

// Parses the "SelectionNamespaces" text: declarations xmlns:p='uri' or xmlns:p="uri" separated by white
// space. A URI cannot hold its own quote, and declaring no URI is not allowed.
bool ParseSelectionNamespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    std::size_t i = 0;
    const auto space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    };
    for (space(); i < text.size(); space()) {
        if (text.compare(i, 6, "xmlns:") != 0) return false;
        i += 6;
        const std::size_t eq = text.find('=', i);
        if (eq == std::string::npos) return false;
        std::string prefix = text.substr(i, eq - i);
        if (!ValidNcName(prefix) || prefix == "xml" || prefix == "xmlns") return false;
        i = eq + 1;
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return false;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos || close == i + 1) return false;
        std::string uri = text.substr(i + 1, close - i - 1);
        if (uri.find_first_of("<&") != std::string::npos) return false;
        i = close + 1;
        if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
        bool replaced = false;
        for (auto& pair : out)
            if (pair.first == prefix) pair.second = uri, replaced = true;
        if (!replaced) out.emplace_back(std::move(prefix), std::move(uri));
    }
    return true;
}

int VersionOf(ClassId id) noexcept {
    switch (id) {
    case ClassId::DOMDocument60:
        return 60;
    case ClassId::DOMDocument30:
        return 30;
    case ClassId::DOMDocument50:
        return 50;
    case ClassId::DOMDocument40:
        return 40;
    case ClassId::DOMDocument26:
        return 26;
    default:
        return 0;
    }
}

// Whether a file written in the encoding opens again: the parser reads the declaration before it knows
// the encoding, so the markup must come out as ASCII writes it (UTF-16 it detects by itself).
bool ReadsBack(const char* encoding) {
    std::string name(encoding);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "UTF-8" || name == "UTF8" || name == "UTF-16" || name == "UTF-16LE" || name == "UTF-16BE") return true;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
    if (!handler) return false;
    static constexpr char markup[] = "<?xml version=\"1.0\" encoding='x-_.:09AZaz'?>\n\t\r !#%&()*+,/;=>[]|";
    unsigned char out[2 * sizeof markup];
    int outLength = sizeof out;
    int inLength = sizeof markup - 1;
    const bool same =
        handler->output &&
        handler->output(out, &outLength, reinterpret_cast<const unsigned char*>(markup), &inLength) >= 0 &&
        inLength == static_cast<int>(sizeof markup - 1) && outLength == inLength &&
        std::memcmp(out, markup, sizeof markup - 1) == 0;
    xmlCharEncCloseFunc(handler);
    return same;
}

int WriteToFile(void* context, const char* bytes, int count) {
    auto* file = static_cast<FileReplacer*>(context);
    return Failed(file->Write(bytes, static_cast<std::size_t>(count))) ? -1 : count;
}
int CloseNothing(void*) { return 0; }

} // namespace

// ---------------------------------------------------------------------------------------------------
// DocumentState

DocumentState::DocumentState(xmlDocPtr d, ClassId id) noexcept : doc(d), classId(id) {
    if (doc) doc->_private = this;
}

DocumentState::~DocumentState() {
    for (auto& [expr, comp] : compiled) xmlXPathFreeCompExpr(comp);
    if (xpath) xmlXPathFreeContext(xpath);
    // Detached nodes first: they still use the document's dictionary.
    for (xmlNodePtr n : lingering) xmlFreeNode(n);
    std::sort(deferred.begin(), deferred.end());
    deferred.erase(std::unique(deferred.begin(), deferred.end()), deferred.end());
    deferred.erase(std::remove_if(deferred.begin(), deferred.end(), [](xmlNodePtr n) { return n->parent; }),
                   deferred.end());
    for (xmlNodePtr n : deferred) xmlFreeNode(n);
    for (xmlNsPtr ns : looseNamespaces) xmlFreeNs(ns);
    if (doc) {
        doc->_private = nullptr;
        xmlFreeDoc(doc);
    }
}

DocumentState* DocumentState::Of(const xmlDoc* doc) noexcept {
    return doc ? static_cast<DocumentState*>(doc->_private) : nullptr;
}

void DocumentState::Release() noexcept {
    if (--refs == 0) delete this;
}

void DocumentState::FreeIfUnreferenced(xmlNodePtr top) {
    if (top->parent || IsDocumentNode(top)) return;
    if (HasReferences(top)) {
        // Kept only for references below its root: remembered, so their release can free it.
        if (Count(top) == 0) lingering.insert(top);
        return;
    }
    lingering.erase(top);
    Free(top);
}

void DocumentState::Free(xmlNodePtr top) {
    if (liveLists > 0)
        deferred.push_back(top);
    else
        xmlFreeNode(top);
}

void DocumentState::ListCreated() noexcept {
    ++liveLists;
    ++refs;
}

void DocumentState::ListDestroyed() {
    if (--liveLists == 0 && !deferred.empty()) {
        // A list may have handed a deferred node out since: what went back into a tree, or is referred
        // to again, is not freed here.
        std::vector<xmlNodePtr> pending;
        pending.swap(deferred);
        std::sort(pending.begin(), pending.end());
        pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
        // Roots first, before anything is freed: a node below another may stand in the list too.
        pending.erase(std::remove_if(pending.begin(), pending.end(), [](xmlNodePtr n) { return n->parent; }),
                      pending.end());
        for (xmlNodePtr n : pending) FreeIfUnreferenced(n);
    }
    Release();
}

void DocumentState::Released(xmlNodePtr n) {
    if (!n->parent)
        FreeIfUnreferenced(n);
    else if (!lingering.empty()) {
        xmlNodePtr top = TopOf(n);
        if (lingering.count(top)) FreeIfUnreferenced(top);
    }
}

void DocumentState::TakeOut(xmlNodePtr n) {
    xmlUnlinkNode(n);
    const bool referenced = HasReferences(n);
    if (!referenced && liveLists == 0) {
        xmlFreeNode(n);
        return;
    }
    // What stays alive must not point at namespace declarations of the tree it left, which may go.
    if (n->type == XML_ATTRIBUTE_NODE) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        if (attr->ns) attr->ns = LooseNamespace(attr->ns->href, attr->ns->prefix);
    } else if (n->type == XML_ELEMENT_NODE && UsesNamespaces(n)) {
        xmlReconciliateNs(doc, n);
    }
    if (!referenced)
        deferred.push_back(n);
    else if (Count(n) == 0)
        lingering.insert(n);
}

xmlNsPtr DocumentState::LooseNamespace(const xmlChar* href, const xmlChar* prefix) {
    xmlNsPtr ns = xmlNewNs(nullptr, href, prefix);
    if (!ns) throw std::bad_alloc();
    looseNamespaces.push_back(ns);
    return ns;
}

xmlXPathContextPtr DocumentState::XPath() {
    if (!xpath) {
        xpath = xmlXPathNewContext(doc);
        if (!xpath) return nullptr;
        xpath->error = [](void*, xmlErrorPtr) {};
        RegisterNamespaces(xpath, namespaces);
    }
    return xpath;
}

xmlXPathCompExprPtr DocumentState::Compile(std::u16string_view expr, Status& status) {
    if (auto it = compiled.find(expr); it != compiled.end()) return it->second;
    std::string utf8;
    if (!ToUtf8(expr, utf8)) {
        status = kInvalidArg;
        return nullptr;
    }
    xmlXPathContextPtr ctx = XPath();
    if (!ctx) {
        status = kOutOfMemory;
        return nullptr;
    }
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, X(utf8));
    if (!comp) {
        status = kSyntax;
        return nullptr;
    }
    ShortenDescendantSteps(comp);
    // A small cache: callers repeat a handful of expressions in loops.
    if (compiled.size() >= 64) {
        for (auto& [text, old] : compiled) xmlXPathFreeCompExpr(old);
        compiled.clear();
    }
    compiled.emplace(std::u16string(expr), comp);
    return comp;
}

// ---------------------------------------------------------------------------------------------------
// Node references

void IntrusiveAddRef(Node* node) noexcept {
    xmlNodePtr n = Raw(node);
    if (!IsDocumentNode(n)) n->_private = reinterpret_cast<void*>(Count(n) + 1);
    ++DocumentState::Of(n->doc)->refs;
}

void IntrusiveRelease(Node* node) noexcept {
    xmlNodePtr n = Raw(node);
    DocumentState* state = DocumentState::Of(n->doc);
    if (!IsDocumentNode(n)) {
        const std::uintptr_t count = Count(n) - 1;
        n->_private = reinterpret_cast<void*>(count);
        if (count == 0) state->Released(n);
    }
    state->Release();
}

namespace {
Ref<Node> Share(xmlNodePtr n) { return Ref<Node>::Share(Wrap(n)); }
} // namespace

// ---------------------------------------------------------------------------------------------------
// Document

Document::Document(ClassId id) : m_class(id), m_version(VersionOf(id)), m_state(new DocumentState(nullptr, id)) {
    m_state->owner = this;
    m_rejected = Registry::Of(id).rejectedSetting;
}

Document::Document(DocumentState* state)
    : m_class(state->classId), m_version(VersionOf(state->classId)), m_state(state) {
    ++m_state->refs;
    m_state->owner = this;
    m_preserveWhiteSpace = state->preserveWhiteSpace;
}

Document::~Document() {
    if (m_state->owner == this) m_state->owner = nullptr;
    m_state->Release();
}

Status CreateDocument(ClassId id, Ref<Document>& out) {
    out.Reset();
    Initialise();
    if (id > ClassId::FreeThreadedDOMDocument) return kInvalidArg;
    const Status s = Registry::Of(id).createStatus;
    if (Failed(s)) return s;
    out = MakeObject<Document>(id);
    return s;
}

Status Document::CheckSetting(std::u16string_view name) const {
    return !m_rejected.empty() && name == m_rejected ? kRejected : kOk;
}

Status Document::SetProperty(std::u16string_view name, std::u16string_view value) {
    if (Failed(CheckSetting(name))) return kRejected;
    if (name == u"SelectionLanguage") return value == u"XPath" ? kOk : kRejected;
    if (name != u"SelectionNamespaces") return kInvalidArg;
    std::string utf8;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!ToUtf8(value, utf8) || !ParseSelectionNamespaces(utf8, pairs)) return kRejected;
    m_state->namespaces = std::move(pairs);
    if (m_state->xpath) RegisterNamespaces(m_state->xpath, m_state->namespaces);
    return kOk;
}

Status Document::SetProperty(std::u16string_view name, bool) {
    if (Failed(CheckSetting(name))) return kRejected;
    if (name == u"NewParser") return m_version == 40 ? kOk : kInvalidArg;
    // Recorded for callers; this engine runs no stylesheet script and always offers document().
    if (name == u"AllowXsltScript" || name == u"AllowDocumentFunction") return kOk;
    return kInvalidArg;
}

Status Document::PutResolveExternals(bool) {
    // Accepted, but external subsets and entities are never fetched.
    return CheckSetting(u"resolveExternals");
}

Status Document::PutPreserveWhiteSpace(bool value) {
    if (Failed(CheckSetting(u"preserveWhiteSpace"))) return kRejected;
    m_preserveWhiteSpace = value;
    m_state->preserveWhiteSpace = value;
    return kOk;
}

Status Document::PutValidateOnParse(bool) {
    // The engine never validates; turning it off is what every caller asks.
    return CheckSetting(u"validateOnParse");
}

Status Document::Replace(xmlDocPtr doc) {
    auto* state = new (std::nothrow) DocumentState(doc, m_class);
    if (!state) {
        xmlFreeDoc(doc);
        return kOutOfMemory;
    }
    state->owner = this;
    state->preserveWhiteSpace = m_preserveWhiteSpace;
    state->namespaces = m_state->namespaces;
    if (m_state->owner == this) m_state->owner = nullptr;
    m_state->Release();
    m_state = state;
    return kOk;
}

Status Document::Load(std::u16string_view path, bool& loaded) {
    loaded = false;
    std::string native;
    if (!PathToNative(path, native)) return Replace(nullptr) == kOk ? kFalse : kOutOfMemory;
    ParseOptions options;
    options.keepBlanks = m_preserveWhiteSpace;
    xmlDocPtr doc = nullptr;
    const Status s = ParseFile(native, options, doc);
    const Status r = Replace(doc); // a failed load leaves the document empty
    if (Failed(r)) return r;
    loaded = !Failed(s);
    return loaded ? kOk : kFalse;
}

Status Document::LoadXml(std::u16string_view text, bool& loaded) {
    loaded = false;
    std::string utf8;
    xmlDocPtr doc = nullptr;
    Status s = kSyntax;
    if (ToUtf8(text, utf8)) {
        ParseOptions options;
        options.keepBlanks = m_preserveWhiteSpace;
        s = ParseText(utf8, options, doc);
    }
    const Status r = Replace(doc);
    if (Failed(r)) return r;
    loaded = !Failed(s);
    return loaded ? kOk : kFalse;
}

Status Document::Save(std::u16string_view path) {
    xmlDocPtr doc = m_state->doc;
    // A document without a root element is not XML; saving it would destroy the target's content.
    if (!doc || !xmlDocGetRootElement(doc)) return kRejected;
    std::string native;
    if (!PathToNative(path, native)) return kInvalidArg;

    bool declarationPi = false;
    for (xmlNodePtr n = doc->children; n; n = n->next) declarationPi = declarationPi || IsDeclarationPi(n);
    // The declaration is either the "xml" processing instruction, written as it stands, or the one the
    // document was parsed with (standalone is -1 when it had none).
    const bool declare = !declarationPi && doc->standalone != -1;
    int options = declare ? 0 : XML_SAVE_NO_DECL;
    const char* encoding = reinterpret_cast<const char*>(doc->encoding);
    if (!encoding && !declare) encoding = "UTF-8";
    if (encoding && !ReadsBack(encoding)) return kRejected;

    QuietErrors quiet;
    FileReplacer file;
    Status s = file.Open(native);
    if (Failed(s)) return s;
    xmlSaveCtxtPtr ctxt = xmlSaveToIO(WriteToFile, CloseNothing, &file, encoding, options);
    if (!ctxt) return kRejected; // an encoding the writer does not know
    const long written = xmlSaveDoc(ctxt, doc);
    const int closed = xmlSaveClose(ctxt);
    if (written < 0 || closed < 0) return kIo;
    return file.Commit();
}

Node* Document::AsNode() noexcept {
    xmlDocPtr doc = EnsureRaw();
    return doc ? Wrap(reinterpret_cast<xmlNodePtr>(doc)) : nullptr;
}

xmlDocPtr Document::Raw() const noexcept { return m_state->doc; }

xmlDocPtr Document::EnsureRaw() noexcept {
    if (!m_state->doc) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        if (!doc) return nullptr;
        doc->standalone = -1;
        doc->_private = m_state;
        m_state->doc = doc;
    }
    return m_state->doc;
}

bool Document::HasRoot() const noexcept { return m_state->doc && xmlDocGetRootElement(m_state->doc); }

Status Document::GetDocumentElement(Ref<Node>& out) {
    out.Reset();
    xmlNodePtr root = m_state->doc ? xmlDocGetRootElement(m_state->doc) : nullptr;
    if (!root) return kFalse;
    out = Share(root);
    return kOk;
}

Status Document::CreateProcessingInstruction(std::u16string_view target, std::u16string_view data, Ref<Node>& out) {
    out.Reset();
    std::string t, d;
    if (!ToUtf8(target, t) || !ToUtf8(data, d, TextRule::XmlChars)) return kInvalidArg;
    if (t != "xml" && (!ValidNcName(t) || xmlStrncasecmp(X(t), BAD_CAST "xml", 3) == 0)) return kInvalidArg;
    if (d.find("?>") != std::string::npos) return kInvalidArg;
    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    xmlNodePtr pi = xmlNewDocPI(doc, X(t), X(d));
    if (!pi) return kOutOfMemory;
    out = Share(pi);
    return kOk;
}

Status Document::CreateElement(std::u16string_view name, Ref<Node>& out) {
    return CreateNode(u"element", name, u"", out);
}

Status Document::CreateNode(std::u16string_view type, std::u16string_view name, std::u16string_view uri,
                            Ref<Node>& out) {
    out.Reset();
    const bool element = type == u"element";
    if (!element && type != u"attribute") return kInvalidArg;
    std::string qname, href, prefix, local;
    if (!ToUtf8(name, qname) || !ToUtf8(uri, href, TextRule::XmlChars) || !SplitQName(qname, prefix, local))
        return kInvalidArg;
    // A prefix needs a namespace to be bound to; xml and xmlns are reserved.
    if (!prefix.empty() && href.empty()) return kInvalidArg;
    if (prefix == "xmlns" || (!element && qname == "xmlns")) return kInvalidArg;
    if (prefix == "xml" && href != reinterpret_cast<const char*>(XML_XML_NAMESPACE)) return kInvalidArg;
    // An unprefixed attribute is in no namespace: it cannot be given one.
    if (!element && prefix.empty() && !href.empty()) return kInvalidArg;
    if (!href.empty() && !ValidNamespaceUri(href)) return kInvalidArg;

    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    xmlNodePtr node = nullptr;
    if (element) {
        node = xmlNewDocNode(doc, nullptr, X(local), nullptr);
        if (!node) return kOutOfMemory;
        if (!href.empty()) {
            xmlNsPtr ns = xmlNewNs(node, X(href), prefix.empty() ? nullptr : X(prefix));
            if (!ns) {
                xmlFreeNode(node);
                return kOutOfMemory;
            }
            xmlSetNs(node, ns);
        }
    } else {
        xmlAttrPtr attr = xmlNewDocProp(doc, X(local), nullptr);
        if (!attr) return kOutOfMemory;
        node = reinterpret_cast<xmlNodePtr>(attr);
        if (!href.empty()) {
            try {
                attr->ns = m_state->LooseNamespace(X(href), X(prefix));
            } catch (...) {
                xmlFreeProp(attr);
                return kOutOfMemory;
            }
        }
    }
    out = Share(node);
    return kOk;
}

// ---------------------------------------------------------------------------------------------------
// Node list

NodeList::NodeList(xmlDocPtr doc) noexcept : m_state(DocumentState::Of(doc)) { m_state->ListCreated(); }

NodeList::~NodeList() { m_state->ListDestroyed(); }

Status NodeList::GetLength(std::int32_t& out) const noexcept {
    out = static_cast<std::int32_t>(items.size());
    return kOk;
}

Status NodeList::GetItem(std::int32_t index, Ref<Node>& out) const {
    out.Reset();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return kFalse;
    out = Share(items[static_cast<std::size_t>(index)]);
    return kOk;
}

// ---------------------------------------------------------------------------------------------------
// Node operations

Status AppendChild(Node* parentNode, Node* childNode) {
    if (!parentNode || !childNode) return kInvalidArg;
    xmlNodePtr parent = Raw(parentNode);
    xmlNodePtr child = Raw(childNode);
    if (parent->doc != child->doc) return kRejected; // another document's node is not adopted
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        break;
    default:
        return kRejected;
    }
    const bool toDocument = IsDocumentNode(parent);
    if (!toDocument && parent->type != XML_ELEMENT_NODE) return kRejected;
    for (xmlNodePtr a = parent; a; a = a->parent)
        if (a == child) return kRejected; // the node itself or one of its ancestors
    xmlDocPtr doc = parent->doc;
    if (toDocument) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) return kRejected;
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (child->type == XML_ELEMENT_NODE && root && root != child) return kRejected;
        // The declaration comes first and only once.
        if (IsDeclarationPi(child) && (doc->children || doc->standalone != -1)) return kRejected;
    } else if (IsDeclarationPi(child)) {
        return kRejected;
    }
    if (child->type == XML_ELEMENT_NODE && DepthOf(parent) + HeightOf(child) > kMaxDepth) return kOutOfMemory;

    DocumentState* state = DocumentState::Of(doc);
    xmlNodePtr oldParent = child->parent;
    if (oldParent)
        xmlUnlinkNode(child);
    else
        state->lingering.erase(child);
    LinkLast(parent, child);
    if (child->type == XML_ELEMENT_NODE && (UsesNamespaces(child) || InScopeHref(parent, nullptr))) {
        xmlDOMWrapReconcileNamespaces(nullptr, child, 1 /* remove redundant declarations */);
        UndeclareInheritedDefault(child);
    }
    // The subtree it left may have been kept alive only for this node.
    if (oldParent) state->FreeIfUnreferenced(TopOf(oldParent));
    return kOk;
}

Status RemoveChildNodes(Node* node) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_ENTITY_REF_NODE) return kOk; // as GetChildNodes
    DocumentState* state = DocumentState::Of(n->doc);
    while (xmlNodePtr c = n->last) state->TakeOut(c);
    return kOk;
}

Status RemoveChild(Node* parentNode, Node* childNode) {
    if (!parentNode || !childNode) return kInvalidArg;
    xmlNodePtr parent = Raw(parentNode);
    xmlNodePtr child = Raw(childNode);
    if (child->parent != parent || child->type == XML_ATTRIBUTE_NODE) return kInvalidArg;
    DocumentState::Of(parent->doc)->TakeOut(child);
    return kOk;
}

Status GetParentNode(Node* node, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (!n->parent || n->type == XML_ATTRIBUTE_NODE) return kFalse;
    out = Share(n->parent);
    return kOk;
}

Status GetOwnerDocument(Node* node, Ref<Document>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    DocumentState* state = DocumentState::Of(Raw(node)->doc);
    out = state->owner ? Ref<Document>::Share(state->owner) : MakeObject<Document>(state);
    return kOk;
}

Status GetChildNodes(Node* node, Ref<NodeList>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    auto list = MakeObject<NodeList>(n->doc);
    if (n->type != XML_ATTRIBUTE_NODE && n->type != XML_ENTITY_REF_NODE)
        for (xmlNodePtr c = n->children; c; c = c->next) list->items.push_back(c);
    out = std::move(list);
    return kOk;
}

Status GetNodeName(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const char* fixed = nullptr;
    switch (n->type) {
    case XML_TEXT_NODE:
        fixed = "#text";
        break;
    case XML_CDATA_SECTION_NODE:
        fixed = "#cdata-section";
        break;
    case XML_COMMENT_NODE:
        fixed = "#comment";
        break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        fixed = "#document";
        break;
    default:
        break;
    }
    if (fixed) {
        AppendUtf16(fixed, out);
        return kOk;
    }
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix) {
        AppendUtf16(reinterpret_cast<const char*>(n->ns->prefix), out);
        out.push_back(u':');
    }
    if (n->name) AppendUtf16(reinterpret_cast<const char*>(n->name), out);
    return kOk;
}

Status GetTextUtf8(Node* node, std::string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        CollectText(n, out);
        break;
    case XML_ATTRIBUTE_NODE:
        for (xmlNodePtr t = n->children; t; t = t->next) AppendContent(t, out);
        break;
    default:
        AppendContent(n, out);
        break;
    }
    return kOk;
}

Status GetText(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    // The common case, an element holding one text, converts straight from the node.
    xmlNodePtr only = n->children;
    if (n->type == XML_ELEMENT_NODE && only && !only->next &&
        (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
        if (only->content) AppendUtf16(only->content, std::strlen(reinterpret_cast<const char*>(only->content)), out);
        return kOk;
    }
    std::string utf8;
    const Status s = GetTextUtf8(node, utf8);
    AppendUtf16(utf8, out);
    return s;
}

Status PutTextUtf8(Node* node, std::string_view utf8) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const int length = static_cast<int>(utf8.size());
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return kOutOfMemory;
    const auto* text = reinterpret_cast<const xmlChar*>(utf8.data());
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
        xmlNodePtr only = n->children;
        if (only && !only->next && only->type == XML_TEXT_NODE && Count(only) == 0 && !utf8.empty()) {
            xmlNodeSetContentLen(only, text, length); // stored literally for a text node
            return kOk;
        }
        DocumentState* state = DocumentState::Of(n->doc);
        while (xmlNodePtr c = n->last) state->TakeOut(c);
        if (utf8.empty()) return kOk;
        xmlNodePtr t = xmlNewDocTextLen(n->doc, text, length);
        if (!t) return kOutOfMemory;
        LinkLast(n, t);
        return kOk;
    }
    case XML_TEXT_NODE:
        break;
    case XML_CDATA_SECTION_NODE:
        if (utf8.find("]]>") != std::string_view::npos) return kRejected;
        break;
    case XML_COMMENT_NODE:
        if (utf8.find("--") != std::string_view::npos || (!utf8.empty() && utf8.back() == '-')) return kRejected;
        break;
    case XML_PI_NODE:
        if (utf8.find("?>") != std::string_view::npos) return kRejected;
        break;
    default:
        return kRejected;
    }
    xmlNodeSetContentLen(n, text, length);
    return kOk;
}

Status PutText(Node* node, std::u16string_view text) {
    if (!node) return kInvalidArg;
    std::string utf8;
    if (!ToUtf8(text, utf8, TextRule::XmlChars)) return kInvalidArg;
    return PutTextUtf8(node, utf8);
}

namespace {
// "*[local-name(.) = 'NAME']", the form of a child lookup by local name: answered by a scan of the
// children, which gives exactly what the evaluation would.
bool MatchLocalNameQuery(std::u16string_view expr, std::u16string_view& name) noexcept {
    static constexpr std::u16string_view head = u"*[local-name(.) = '";
    static constexpr std::u16string_view tail = u"']";
    if (expr.size() < head.size() + tail.size() || expr.substr(0, head.size()) != head ||
        expr.substr(expr.size() - tail.size()) != tail)
        return false;
    name = expr.substr(head.size(), expr.size() - head.size() - tail.size());
    return name.find(u'\'') == std::u16string_view::npos; // else the evaluation decides (it rejects it)
}

bool HasChildAxis(const xmlNode* n) noexcept { return n->type == XML_ELEMENT_NODE || IsDocumentNode(n); }

// Evaluates expr with n as context; result is null when it is not a node-set (kSyntax for rejected text).
Status Evaluate(xmlNodePtr n, std::u16string_view expr, xmlXPathObjectPtr& result) {
    result = nullptr;
    DocumentState* state = DocumentState::Of(n->doc);
    QuietErrors quiet;
    Status s = kOk;
    xmlXPathCompExprPtr comp = state->Compile(expr, s);
    if (!comp) return s;
    xmlXPathContextPtr ctx = state->XPath();
    ctx->node = n;
    ctx->doc = n->doc;
    result = xmlXPathCompiledEval(comp, ctx);
    ctx->node = nullptr;
    if (!result) return kSyntax;
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        result = nullptr;
        return kRejected;
    }
    return kOk;
}

// Namespace nodes of a selection are copies libxml2 frees with the result: they are left out.
bool Selectable(const xmlNode* n) noexcept { return n->type != XML_NAMESPACE_DECL; }
} // namespace

Status SelectChildByLocalName(Node* node, std::u16string_view name, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    if (name.find(u'\'') != std::u16string_view::npos) return kSyntax;
    xmlNodePtr n = Raw(node);
    if (!HasChildAxis(n) || name.empty()) return kFalse;
    // Most names start with an ASCII character: test that byte before comparing whole names.
    const unsigned first = name[0] < 0x80 ? name[0] : 0;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!first || c->name[0] == first) && EqualsUtf16(c->name, name)) {
            out = Share(c);
            return kOk;
        }
    return kFalse;
}

Status SelectSingleNode(Node* node, std::u16string_view expr, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    std::u16string_view name;
    if (MatchLocalNameQuery(expr, name)) return SelectChildByLocalName(node, name, out);
    xmlXPathObjectPtr result = nullptr;
    const Status s = Evaluate(n, expr, result);
    if (Failed(s)) return s;
    xmlNodeSetPtr set = result->nodesetval;
    for (int i = 0; set && i < set->nodeNr; ++i)
        if (Selectable(set->nodeTab[i])) {
            out = Share(set->nodeTab[i]);
            break;
        }
    xmlXPathFreeObject(result);
    return out ? kOk : kFalse;
}

Status SelectNodes(Node* node, std::u16string_view expr, Ref<NodeList>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    auto list = MakeObject<NodeList>(n->doc);
    if (expr == u"child::*") {
        list->items.reserve(8);
        if (HasChildAxis(n))
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) list->items.push_back(c);
        out = std::move(list);
        return kOk;
    }
    xmlXPathObjectPtr result = nullptr;
    const Status s = Evaluate(n, expr, result);
    if (Failed(s)) return s;
    try {
        xmlNodeSetPtr set = result->nodesetval;
        if (set) list->items.reserve(static_cast<std::size_t>(set->nodeNr));
        for (int i = 0; set && i < set->nodeNr; ++i)
            if (Selectable(set->nodeTab[i])) list->items.push_back(set->nodeTab[i]);
    } catch (...) {
        xmlXPathFreeObject(result);
        throw;
    }
    xmlXPathFreeObject(result);
    out = std::move(list);
    return kOk;
}

Status GetNamedItem(Node* element, std::u16string_view name, Ref<Node>& out) {
    out.Reset();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name)) {
            out = Share(reinterpret_cast<xmlNodePtr>(a));
            return kOk;
        }
    return kFalse;
}

Status GetAttributeText(Node* element, std::u16string_view name, std::u16string& out) {
    out.clear();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name))
            return GetNodeValue(Wrap(reinterpret_cast<xmlNodePtr>(a)), out);
    return kFalse;
}

Status GetNodeValue(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (n->type == XML_ELEMENT_NODE || IsDocumentNode(n)) return kFalse; // elements have no value of their own
    if (n->type == XML_ATTRIBUTE_NODE && n->children && !n->children->next && n->children->content) {
        const xmlChar* c = n->children->content;
        AppendUtf16(c, std::strlen(reinterpret_cast<const char*>(c)), out);
        return kOk;
    }
    std::string utf8;
    const Status s = GetTextUtf8(node, utf8);
    AppendUtf16(utf8, out);
    return s;
}

Status ReplaceAttributeValue(Node* element, std::u16string_view name, std::u16string_view uri,
                             std::u16string_view value) {
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kFalse;
    xmlAttrPtr same = nullptr;
    for (xmlAttrPtr a = e->properties; a && !same; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name)) same = a;
    // Only where a new attribute would bind the same namespace; anything else takes the long way.
    if (!same || (same->ns ? uri.empty() || !EqualsUtf16(same->ns->href, uri) : !uri.empty()) ||
        HasReferences(reinterpret_cast<xmlNodePtr>(same)))
        return kFalse;
    std::string utf8;
    if (!ToUtf8(value, utf8, TextRule::XmlChars)) return kInvalidArg;
    return PutTextUtf8(Wrap(reinterpret_cast<xmlNodePtr>(same)), utf8);
}

Status SetAttributeNode(Node* elementNode, Node* attrNode) {
    if (!elementNode || !attrNode) return kInvalidArg;
    xmlNodePtr e = Raw(elementNode);
    auto* attr = reinterpret_cast<xmlAttrPtr>(Raw(attrNode));
    if (e->type != XML_ELEMENT_NODE || attr->type != XML_ATTRIBUTE_NODE || attr->parent) return kRejected;
    if (e->doc != attr->doc) return kRejected;

    const xmlChar* prefix = attr->ns ? attr->ns->prefix : nullptr;
    const xmlChar* href = attr->ns ? attr->ns->href : nullptr;
    xmlAttrPtr same = nullptr;
    int count = 0;
    for (xmlAttrPtr a = e->properties; a; a = a->next, ++count) {
        const xmlChar* p = a->ns ? a->ns->prefix : nullptr;
        if (xmlStrEqual(a->name, attr->name) && xmlStrEqual(p, prefix)) same = a;
        // Two attributes with one expanded name would make the element ill-formed.
        else if (href && a->ns && xmlStrEqual(a->name, attr->name) && xmlStrEqual(a->ns->href, href))
            return kRejected;
    }
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next) ++count;
    if (!same && count >= kMaxAttributes) return kOutOfMemory;

    // Bind the prefix in scope, declaring it on the element where it is not bound to this namespace yet.
    xmlNsPtr bound = nullptr;
    if (attr->ns) {
        const xmlChar* inScope = InScopeHref(e, prefix);
        if (inScope && xmlStrEqual(inScope, href)) {
            bound = xmlSearchNs(e->doc, e, prefix);
        } else {
            for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
                if (xmlStrEqual(ns->prefix, prefix)) return kRejected; // bound to another namespace here
            if (e->ns && xmlStrEqual(e->ns->prefix, prefix)) return kRejected;
            bound = xmlNewNs(e, href, prefix);
        }
        if (!bound) return kOutOfMemory;
    }

    DocumentState* state = DocumentState::Of(e->doc);
    state->lingering.erase(reinterpret_cast<xmlNodePtr>(attr));
    attr->ns = bound;
    attr->parent = e;
    if (same) {
        // In the replaced attribute's place.
        attr->prev = same->prev;
        attr->next = same->next;
        if (same->prev)
            same->prev->next = attr;
        else
            e->properties = attr;
        if (same->next) same->next->prev = attr;
        same->prev = same->next = nullptr;
        same->parent = nullptr;
        state->TakeOut(reinterpret_cast<xmlNodePtr>(same)); // already unlinked: only kept or freed
    } else {
        attr->next = nullptr;
        attr->prev = nullptr;
        if (!e->properties) {
            e->properties = attr;
        } else {
            xmlAttrPtr last = e->properties;
            while (last->next) last = last->next;
            last->next = attr;
            attr->prev = last;
        }
    }
    return kOk;
}

} // namespace Nimbrel::Engine
