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
class Stream;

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
    // Binds the XPath variable $name (an NCName) to the string value for later selections and values of
    // the document. kInvalidArg for a name that is no NCName (nothing changes) or a value that is not text
    // (the name is then unbound, so that no earlier value stands in for it).
    Status SetSelectionVariable(std::u16string_view name, std::u16string_view value);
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
    // Replaces the content by the document in count bytes, parsed as Load parses a file's: the BOM or
    // the declaration names the encoding; relative references resolve as LoadXml's. loaded is true on
    // success.
    Status LoadBytes(const void* bytes, std::size_t count, bool& loaded);
    // What Save writes, as text: the same markup, declaration included, with every character as itself
    // (none needs a reference, whatever encoding the declaration names). Fails as Save fails.
    Status GetXml(std::u16string& out);

    // The document node itself, for the node operations.
    Node* AsNode() noexcept;
    // The root element; kNoResult and an empty out when there is none.
    Status GetDocumentElement(Ref<Node>& out);
    Status CreateProcessingInstruction(std::u16string_view target, std::u16string_view data, Ref<Node>& out);
    Status CreateElement(std::u16string_view name, Ref<Node>& out);
    // type is "element" or "attribute"; name may be qualified ("p:n"); uri may be empty.
    Status CreateNode(std::u16string_view type, std::u16string_view name, std::u16string_view uri, Ref<Node>& out);
    // A text, CDATA section or comment holding text literally, not yet in the tree. kInvalidArg for text that
    // would not read back as it is (a character XML forbids, "]]>" in a section, "--" or a final "-" in a comment).
    Status CreateTextNode(std::u16string_view text, Ref<Node>& out);
    Status CreateCDATASection(std::u16string_view text, Ref<Node>& out);
    Status CreateComment(std::u16string_view text, Ref<Node>& out);
    // A copy of node (of any document) owned by this one, outside its tree: deep, with its descendants; an
    // element always with its attributes. Namespaces it uses from outside the copy are declared on it.
    // kRejected for a node that is no element, attribute, text, CDATA, comment, processing instruction or
    // entity reference, or that holds a reference to an entity this document cannot read back.
    Status ImportNode(Node* node, bool deep, Ref<Node>& out);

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
    // What Save writes, into stream: in the encoding the declaration names, or in UTF-8.
    Status Write(Stream& stream, bool utf8);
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
    // No list at all, what a failed selection gives; note is what the caller keeps with it (why it failed).
    explicit NodeList(Ref<Object> note) noexcept;
    ~NodeList() override;

    // kFail and -1 for no list.
    Status GetLength(std::int32_t& out) const noexcept;
    // kNoResult and an empty out outside 0..length-1.
    Status GetItem(std::int32_t index, Ref<Node>& out) const;
    // The note of a list-less list; null for every other.
    const Object* Note() const noexcept { return m_note.Get(); }

    std::vector<_xmlNode*> items;

private:
    DocumentState* m_state = nullptr; // null for no list
    Ref<Object> m_note;
};

// Node operations. Each takes the nodes it works on; a null node gives kInvalidArg.
// AppendChild, InsertBefore and InsertAfter move child (node) from wherever it is, in this document or
// another, to the end of parent's children or right before or after reference, as its sibling. kRejected
// for what would not be a document (a cycle, a second root element, text beside the root element, a
// second declaration) and for a place beside the document node or an attribute; nothing changes on failure.
Status AppendChild(Node* parent, Node* child);
Status InsertBefore(Node* reference, Node* node);
Status InsertAfter(Node* reference, Node* node);
Status RemoveChild(Node* parent, Node* child);
Status GetParentNode(Node* node, Ref<Node>& out);
Status GetOwnerDocument(Node* node, Ref<Document>& out);
// The children Navigate steps through, in order (see Navigation.cpp); an empty list for any other node.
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
// The value of any XPath expression with node as context, converted as string(), number() and boolean()
// convert it; out is unchanged on failure, whose cause is noted (Failure.h).
Status EvaluateString(Node* node, std::u16string_view expr, std::u16string& out);
Status EvaluateNumber(Node* node, std::u16string_view expr, double& out);
Status EvaluateBoolean(Node* node, std::u16string_view expr, bool& out);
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
// The node's markup as Save writes it, as text (see Document::GetXml): an element with the namespace
// declarations its names need from the elements above it, an escaped text, an attribute as name="value",
// the DOCTYPE with its internal subset; the document node gives Document::GetXml. Fails as Save fails
// on what would not read back (kUnwritable and the writer's other refusals).
Status GetXml(Node* node, std::u16string& out);
// Typed values: only "bin.base64" is known; its typed value is the bytes whose Base64 form is the text.
Status PutDataType(Node* node, std::u16string_view type);
Status GetTypedValue(Node* node, std::vector<std::uint8_t>& out);
Status PutTypedValue(Node* node, const std::uint8_t* bytes, std::size_t count);

// Attributes by list, by namespace and their removal. Namespace declarations are no attributes here.
// The attributes of element in document order, those a DTD default gave included: what "@*" selects. An
// empty list for a node that is not an element.
Status GetAttributeNodes(Node* element, Ref<NodeList>& out);
// The attribute of element with local name localName in namespace uri (empty: in none), whatever its
// prefix; kNoResult and an empty out when there is none.
Status GetNamedItemNS(Node* element, std::u16string_view localName, std::u16string_view uri, Ref<Node>& out);
// Takes out element's attribute written name (kNoResult when there is none), or the one of that expanded
// name: id() no longer finds it, and a reference to it keeps it, detached.
Status RemoveNamedItem(Node* element, std::u16string_view name);
Status RemoveNamedItemNS(Node* element, std::u16string_view localName, std::u16string_view uri);
// The namespace a prefixed attribute name ("p:n") set on element without one stands for: the one its prefix
// is bound to there (the xml prefix: the xml namespace). kNoResult and an empty out for an unprefixed name,
// or a prefix bound nowhere.
Status InScopeAttributeNamespace(Node* element, std::u16string_view name, std::u16string& out);

// Navigation (Navigation.cpp) over the nodes a file holds: elements, text, CDATA, entity references,
// comments, processing instructions and, below the document node, the DOCTYPE. The "xml" processing
// instruction of a created document stands for its declaration, which a parsed document holds as no
// node: neither is shown. Only elements and the document node have children.

// Node kinds, numbered as the DOM numbers them.
enum class NodeKind : std::int32_t {
    None = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
};
// The node's kind; None for a null node and for what no file holds as a node.
NodeKind KindOf(Node* node) noexcept;
enum class NamePart { Local, Prefix, NamespaceUri };
// That part of an element's or attribute's name; empty for other nodes and for a name without it.
Status GetNamePart(Node* node, NamePart part, std::u16string& out);
enum class Step { Parent, FirstChild, LastChild, NextSibling, PreviousSibling };
// The node one step from node (an attribute's parent is its element, and it has no siblings); kNoResult
// and an empty out when there is none.
Status Navigate(Node* node, Step step, Ref<Node>& out);

} // namespace Nimbrel::Engine
