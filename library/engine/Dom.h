// The engine's document object model over libxml2: documents, node operations and node lists.
//
// Lifetimes: a Ref<Node> counts in the libxml2 node's _private field and holds its document alive.
// Nodes taken out of the tree (or never put in) are kept until nothing refers into them, and freed at
// the latest with their document, so no node a reference can reach is ever freed.
#pragma once

#include "Object.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xmlNs;

namespace Nimbrel::Engine {

class DocumentState;

// Engine bounds that keep every parse fast; building beyond them fails too, so what is saved opens again.
inline constexpr int kMaxDepth = 2048;      // element nesting
inline constexpr int kMaxAttributes = 1024; // attributes and namespace declarations on one element
// Characters (not bytes) entity references may expand to: this, or four times the input's characters.
inline constexpr std::size_t kEntityBudget = 8u << 20;

// A node of an engine document. Never defined: a Node* is the libxml2 node it names.
inline _xmlNode* Raw(Node* node) noexcept { return reinterpret_cast<_xmlNode*>(node); }
inline Node* Wrap(_xmlNode* node) noexcept { return reinterpret_cast<Node*>(node); }
void IntrusiveAddRef(Node* node) noexcept;
void IntrusiveRelease(Node* node) noexcept;

// An engine document (also the free-threaded stylesheet document). Holds the libxml2 document, its
// settings, its XPath context and its list of detached nodes.
class Document final : public Object {
public:
    // Engine version times ten (60, 30, 50, 40, 26) or 0 for the version-independent classes.
    int Version() const noexcept { return m_version; }

    Status SetProperty(std::u16string_view name, std::u16string_view value);
    Status SetProperty(std::u16string_view name, bool value);
    // A literal must not pick the bool member.
    Status SetProperty(std::u16string_view name, const char16_t* value) {
        return SetProperty(name, std::u16string_view(value));
    }
    Status PutResolveExternals(bool value);
    Status PutPreserveWhiteSpace(bool value);
    Status PutValidateOnParse(bool value);

    // A stylesheet's own document: Load keeps its white space, reads its CDATA sections as text and reads
    // the local external entities it declares, relative to it. A document never reads any.
    void PutStylesheetEntities(bool value) noexcept { m_stylesheetEntities = value; }
    // Replaces the content by the file at path (a file name, never a URL). loaded is true on success.
    Status Load(std::u16string_view path, bool& loaded);
    // Replaces the content by the parsed text. loaded is true on success.
    Status LoadXml(std::u16string_view text, bool& loaded);
    // Writes the document to the file at path, replacing it safely.
    Status Save(std::u16string_view path);

    // The document node itself, for the node operations.
    Node* AsNode() noexcept;
    // The root element; kNoResult and an empty out when there is none.
    Status GetDocumentElement(Ref<Node>& out);
    Status CreateProcessingInstruction(std::u16string_view target, std::u16string_view data, Ref<Node>& out);
    Status CreateElement(std::u16string_view name, Ref<Node>& out);
    // type is "element" or "attribute"; name may be qualified ("p:n"); uri may be empty.
    Status CreateNode(std::u16string_view type, std::u16string_view name, std::u16string_view uri, Ref<Node>& out);

    // The libxml2 document, null before the first load, parse or creation of a node.
    _xmlDoc* Raw() const noexcept;
    // The libxml2 document, made empty when there is none yet; null only when memory ran out.
    _xmlDoc* EnsureRaw() noexcept;
    // Whether the document is empty of content a writer could emit (no root element).
    bool HasRoot() const noexcept;

    explicit Document(ClassId id);
    // Another Document object for the state of an existing one (a node's owner document).
    explicit Document(DocumentState* state);
    ~Document() override;

private:
    Status Replace(_xmlDoc* doc);
    Status CheckSetting(std::u16string_view name) const;

    ClassId m_class;
    int m_version;
    DocumentState* m_state = nullptr;
    std::u16string m_rejected;
    bool m_preserveWhiteSpace = false;
    bool m_stylesheetEntities = false;
};

// Whether a namespace name must be escaped to be written in a declaration ("&", "<", a quote, white space).
bool NamespaceNameNeedsEscape(const unsigned char* href) noexcept;

// libxml2 writes the name in a namespace declaration as it is stored, unescaped. While this object lives,
// the names of doc's declarations that need it hold their escaped form; it puts the stored names back.
class EscapedNamespaceNames {
public:
    explicit EscapedNamespaceNames(_xmlDoc* doc) noexcept;
    ~EscapedNamespaceNames();
    EscapedNamespaceNames(const EscapedNamespaceNames&) = delete;
    EscapedNamespaceNames& operator=(const EscapedNamespaceNames&) = delete;
    // False when memory ran out; the names escaped so far are still put back.
    bool Done() const noexcept { return m_done; }

private:
    bool Escape(_xmlNs* ns) noexcept;

    std::vector<std::pair<_xmlNs*, const unsigned char*>> m_stored;
    bool m_done = true;
};

// A creation through the registry: out holds the document unless the status is negative.
Status CreateDocument(ClassId id, Ref<Document>& out);

// A fixed list of nodes, each held by its own reference.
// The list counts once on its document, not on each node: while any list of a document lives, nothing
// taken out of that document's tree is freed (see DocumentState::Free), so every node it names stays.
class NodeList final : public Object {
public:
    explicit NodeList(_xmlDoc* doc) noexcept;
    ~NodeList() override;

    Status GetLength(std::int32_t& out) const noexcept;
    // kNoResult and an empty out outside 0..length-1.
    Status GetItem(std::int32_t index, Ref<Node>& out) const;

    std::vector<_xmlNode*> items;

private:
    DocumentState* m_state;
};

// Node operations. Each takes the nodes it works on; a null node gives kInvalidArg.
Status AppendChild(Node* parent, Node* child);
Status RemoveChild(Node* parent, Node* child);
Status GetParentNode(Node* node, Ref<Node>& out);
Status GetOwnerDocument(Node* node, Ref<Document>& out);
Status GetChildNodes(Node* node, Ref<NodeList>& out);
Status GetNodeName(Node* node, std::u16string& out);
// Text of the node and its descendants (text and CDATA joined); an attribute's value.
Status GetText(Node* node, std::u16string& out);
// Replaces the content by one text node holding text literally (elements, attributes) or sets the
// node's own text (text, CDATA, comments, processing instructions).
Status PutText(Node* node, std::u16string_view text);
// The same two on UTF-8 that is known to be valid document text, for the engine's own callers.
Status GetTextUtf8(Node* node, std::string& out);
Status PutTextUtf8(Node* node, std::string_view utf8);
// Takes out every child of node, last first, as RemoveChild of each would.
Status RemoveChildNodes(Node* node);
// The first child element whose local name is name: what "*[local-name(.) = 'name']" selects. A name
// holding an apostrophe gives kSyntax, as that expression (apostrophes doubled) would not parse.
Status SelectChildByLocalName(Node* node, std::u16string_view name, Ref<Node>& out);
// XPath with node as context and the document's selection settings; kNoResult when nothing matches.
Status SelectSingleNode(Node* node, std::u16string_view expr, Ref<Node>& out);
Status SelectNodes(Node* node, std::u16string_view expr, Ref<NodeList>& out);
// The attribute of element whose name as written ("p:n") is name; kNoResult and empty out when none.
Status GetNamedItem(Node* element, std::u16string_view name, Ref<Node>& out);
// The value of element's attribute written name, as GetNamedItem and GetNodeValue give it; kNoResult
// and an empty out when there is none.
Status GetAttributeText(Node* element, std::u16string_view name, std::u16string& out);
// The node's value: an attribute's value, a text's content.
Status GetNodeValue(Node* node, std::u16string& out);
// Hands attr to element, in place of an attribute of the same qualified name.
Status SetAttributeNode(Node* element, Node* attr);
// The value of element's attribute written name (qualified), in place, when one is there in namespace
// uri and nothing refers to it: what a new attribute handed to SetAttributeNode would give, without
// making one. kNoResult when there is no such attribute.
Status ReplaceAttributeValue(Node* element, std::u16string_view name, std::u16string_view uri,
                             std::u16string_view value);
// Typed values: only "bin.base64" is known; its typed value is the bytes whose Base64 form is the text.
Status PutDataType(Node* node, std::u16string_view type);
Status GetTypedValue(Node* node, std::vector<std::uint8_t>& out);
Status PutTypedValue(Node* node, const std::uint8_t* bytes, std::size_t count);

} // namespace Nimbrel::Engine
