// Engine documents: their settings, load and save, node creation, and node lists.
#include "Dom.h"

#include "DocumentState.h"
#include "Failure.h"
#include "Files.h"
#include "Parse.h"
#include "Sax.h"
#include "Stream.h"
#include "Utf.h"
#include "XPath.h"

#include "Namespaces.h"
#include "Syntax.h"
#include "Tree.h"
#include <limits>

namespace Nimbrel::Engine {

namespace {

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
    QuietErrors quiet;
    std::string utf8;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!ToUtf8(value, utf8) || !ParseSelectionNamespaces(utf8, pairs)) return kRejected;
    m_state->namespaces = std::move(pairs);
    if (m_state->xpath && (!RegisterNamespaces(m_state->xpath, m_state->namespaces) || quiet.OutOfMemory())) {
        // Built again, with every prefix, by the next selection.
        xmlXPathFreeContext(m_state->xpath);
        m_state->xpath = nullptr;
    }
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
    // Accepted, but only external subsets and entities the system catalog maps to local files are read.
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
    if (Failed(state->AdoptIds())) {
        state->Release(); // which frees doc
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
    if (!PathToNative(path, native)) {
        Fail(kInvalidArg, Cause::InvalidPath, "the path is not a file name");
        return Replace(nullptr) == kOk ? kNoResult : kOutOfMemory;
    }
    ParseOptions options;
    // A stylesheet is parsed as xsltproc parses one: libxslt itself strips its white space, where XSLT
    // says so, and its CDATA sections are text before that.
    options.keepBlanks = m_preserveWhiteSpace || m_stylesheetEntities;
    options.localEntities = m_stylesheetEntities;
    options.cdataAsText = m_stylesheetEntities;
    xmlDocPtr doc = nullptr;
    const Status s = ParseFile(native, options, doc);
    const Status r = Replace(doc); // a failed load leaves the document empty
    if (Failed(r)) return r;
    loaded = !Failed(s);
    return loaded ? kOk : kNoResult;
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
    } else {
        Fail(s, Cause::NotWellFormed, "the text holds a NUL or an unpaired surrogate");
    }
    const Status r = Replace(doc);
    if (Failed(r)) return r;
    loaded = !Failed(s);
    return loaded ? kOk : kNoResult;
}

// The document goes through the engine's own writer, unindented, rather than libxml2's serializer: that
// one writes what its encoding lacks as references inside comments, CDATA and processing instructions
// and into names, switches to XHTML for an XHTML DOCTYPE, and writes declarations of the internal subset
// that do not read back. So both saves follow one set of rules: what is written opens again, or the save
// fails with the reason and the file stays as it was.
Status Document::Save(std::u16string_view path) {
    xmlDocPtr doc = m_state->doc;
    // A document without a root element is not XML; saving it would destroy the target's content.
    if (!doc || !xmlDocGetRootElement(doc))
        return Fail(kRejected, Cause::NoDocument, "the document has no root element");
    std::string native;
    if (path.empty() || !PathToNative(path, native))
        return Fail(kInvalidArg, Cause::InvalidPath, "the path is empty or not a file name");

    // The declaration is either the "xml" processing instruction, written as it stands, or the one the
    // document was parsed with (standalone is -1 when it had none); the bytes follow the encoding it names.
    std::optional<std::string> declaration;
    std::string encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
    xmlNodePtr pi = nullptr;
    for (xmlNodePtr n = doc->children; n && !pi; n = n->next)
        if (IsDeclarationPi(n)) pi = n;
    if (pi) {
        const std::string_view data = pi->content ? reinterpret_cast<const char*>(pi->content) : "";
        std::string_view named;
        if (!IsXmlDeclaration(data, named)) return FailRefusal(kBadDeclaration);
        encoding = named.empty() ? "UTF-8" : std::string(named);
        declaration.emplace(data);
    } else if (doc->standalone != -1) {
        declaration.emplace("version=\"");
        *declaration += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
        *declaration += '"';
        if (doc->encoding) *declaration += " encoding=\"" + encoding + '"';
        if (doc->standalone >= 0) *declaration += doc->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    }

    Ref<Writer> writer = MakeObject<Writer>();
    Ref<Reader> reader = MakeObject<Reader>();
    Ref<Stream> stream = MakeObject<Stream>();
    Status s = writer->PutEncoding(std::string_view(encoding));
    if (Failed(s)) return s;
    writer->PutLineEnds(true);
    writer->PutOmitXMLDeclaration(!declaration);
    writer->PutDeclaration(declaration);
    writer->PutOutput(stream.Get());
    reader->PutContentHandler(writer.Get());
    reader->PutDTDHandler(writer.Get());
    reader->PutErrorHandler(writer.Get());
    reader->PutProperty(kLexicalHandlerProperty, writer.Get());
    reader->PutProperty(kDeclarationHandlerProperty, writer.Get());
    QuietErrors quiet;
    s = reader->Parse(this);
    if (Failed(s)) return s;
    // libxml2's encoders leave out what they could not allocate.
    if (quiet.OutOfMemory()) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
    if (stream->Position() > std::numeric_limits<std::size_t>::max())
        return Fail(kOutOfMemory, Cause::OutOfMemory, "the output is larger than memory can hold");
    int error = 0;
    s = ReplaceFile(path, stream->Data(), static_cast<std::size_t>(stream->Position()), &error);
    return Failed(s) ? FailFile(s, Cause::Io, "the file cannot be written", error) : s;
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
    if (!root) return kNoResult;
    out = Share(root);
    return kOk;
}

Status Document::CreateProcessingInstruction(std::u16string_view target, std::u16string_view data, Ref<Node>& out) {
    out.Reset();
    QuietErrors quiet;
    std::string t, d;
    if (!ToUtf8(target, t) || !ToUtf8(data, d, TextRule::XmlChars)) return kInvalidArg;
    if (t != "xml" && (!ValidNcName(t) || xmlStrncasecmp(X(t), BAD_CAST "xml", 3) == 0)) return kInvalidArg;
    if (!PiDataReadsBack(d)) return kInvalidArg;
    std::string_view encoding;
    if (t == "xml" && !IsXmlDeclaration(d, encoding)) return kBadDeclaration;
    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    xmlNodePtr pi = xmlNewDocPI(doc, X(t), X(d));
    if (!pi) return kOutOfMemory;
    // Made without its name or data: a name from the dictionary is missing without a report.
    if (!pi->name || quiet.OutOfMemory()) {
        xmlFreeNode(pi);
        return kOutOfMemory;
    }
    out = Share(pi);
    return kOk;
}

Status Document::CreateElement(std::u16string_view name, Ref<Node>& out) {
    return CreateNode(u"element", name, u"", out);
}

Status Document::CreateNode(std::u16string_view type, std::u16string_view name, std::u16string_view uri,
                            Ref<Node>& out) {
    out.Reset();
    QuietErrors quiet;
    const bool element = type == u"element";
    if (!element && type != u"attribute") return kInvalidArg;
    std::string qname, href, prefix, local;
    if (!ToUtf8(name, qname) || !ToUtf8(uri, href, TextRule::XmlChars) || !SplitQName(qname, prefix, local))
        return kInvalidArg;
    // A prefix needs a namespace to be bound to; xml and xmlns are reserved.
    if (!prefix.empty() && href.empty()) return kInvalidArg;
    if (prefix == "xmlns" || (!element && qname == "xmlns")) return kInvalidArg;
    // The xml prefix and its namespace belong to each other alone; the xmlns namespace to no prefix.
    const bool xmlNamespace = href == reinterpret_cast<const char*>(XML_XML_NAMESPACE);
    if ((prefix == "xml") != xmlNamespace || href == "http://www.w3.org/2000/xmlns/") return kInvalidArg;
    // An unprefixed attribute is in no namespace: it cannot be given one.
    if (!element && prefix.empty() && !href.empty()) return kInvalidArg;
    if (!href.empty() && !ValidNamespaceUri(href, prefix)) return kInvalidArg;

    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    xmlNodePtr node = nullptr;
    if (element) {
        node = xmlNewDocNode(doc, nullptr, X(local), nullptr);
        if (!node) return kOutOfMemory;
        if (!href.empty()) {
            // The document holds the xml namespace; libxml2 refuses to declare it.
            xmlNsPtr ns = xmlNamespace ? xmlSearchNs(doc, node, X(prefix))
                                       : NewNs(node, X(href), prefix.empty() ? nullptr : X(prefix));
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
    // Made without its name: a name from the dictionary is missing without a report.
    if (!node->name || quiet.OutOfMemory()) {
        xmlFreeNode(node);
        return kOutOfMemory;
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
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return kNoResult;
    out = Share(items[static_cast<std::size_t>(index)]);
    return kOk;
}

} // namespace Nimbrel::Engine
