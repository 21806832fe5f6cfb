/// @file
/// Nimbrel: four small, forgiving classes in front of an XML engine.
/// No call throws and none prints: every failure is a FALSE, a null node, a
/// list-less list, an empty string or the caller's default.
/// Separate documents work on separate threads at once; one document shared between threads is not safe.
#pragma once

#include <nimbrel/Export.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Nimbrel {

using BOOL = std::int32_t;   ///< non-zero is TRUE
using DWORD = std::uint32_t; ///< 32-bit unsigned

class CTarn;
class CTarnNode;
class CTarnNodes;
class CXsl;
struct TarnDiagnostic;
/// A node as the calls return it: never an empty pointer (a call that finds nothing returns a null node).
using CTarnNodePtr = std::shared_ptr<CTarnNode>;
/// A list as the calls return it: never an empty pointer (a failed selection returns a list-less list).
using CTarnNodesPtr = std::shared_ptr<CTarnNodes>;

namespace Detail {
/// What the classes hold of the engine, only declared here: inside the library a pointer to one of these is
/// the engine object itself, and each class counts its references there.
struct NodeObject;
struct NodeListObject;
struct DocumentObject;
struct TemplateObject;
struct ProcessorObject;
/// The document object a CTarn holds (null for none); the library's own, not exported.
DocumentObject* DocumentOf(const CTarn& document) noexcept;
/// Makes document hold fresh (sharing it) as a new document: no stored path, no selection namespaces; the
/// library's own, not exported.
void PutDocument(CTarn& document, DocumentObject* fresh) noexcept;
} // namespace Detail

/// The kind of a node, numbered as the DOM numbers node types.
enum class TarnNodeType : std::int32_t {
    None = 0,                  ///< a null node
    Element = 1,               ///< an element
    Attribute = 2,             ///< an attribute
    Text = 3,                  ///< character data
    CData = 4,                 ///< a CDATA section
    EntityReference = 5,       ///< a reference to an entity that was kept as a reference
    ProcessingInstruction = 7, ///< a processing instruction
    Comment = 8,               ///< a comment
    Document = 9,              ///< the document node, parent of the root element
    DocumentType = 10,         ///< the DOCTYPE
};

/// A node of a document; null when it refers to nothing. Every call on a null node is harmless.
class NIMBREL_API CTarnNode {
public:
    /// A null node.
    CTarnNode() noexcept;
    /// Refers to the node held by the handle's object (null for a null handle or node).
    CTarnNode(const CTarnNodePtr& node) noexcept;
    /// Refers to the node other refers to.
    CTarnNode(const CTarnNode& other) noexcept;
    /// Lets go of the node; the node stays with its document (a detached one goes with its last reference).
    ~CTarnNode();
    /// Refers to the node held by the handle's object; returns that handle.
    CTarnNodePtr operator=(const CTarnNodePtr& node) noexcept;
    /// Refers to the node other refers to; returns this object.
    CTarnNode& operator=(const CTarnNode& other) noexcept;

    /// True when this object refers to no node.
    bool IsNull() const noexcept { return !m_pNode; }
    /// Qualified name of the node ("ns:a"); empty for a null node.
    std::u16string GetName();

    /// First child element whose local name is name; created (appended) when missing and create is TRUE.
    /// Returns a null node when nothing is found or made (a name with an apostrophe never matches).
    CTarnNodePtr GetChild(const std::u16string& name, BOOL create = 1);
    /// Appends a new child element name, also when one exists. Returns a null node on failure.
    /// The element is in no namespace: under a default namespace it is written with xmlns="" (the
    /// overload with a prefix and URI creates it in a namespace).
    CTarnNodePtr NewChild(const std::u16string& name);
    /// Moves node (of this document or another, which it then leaves) to the end of this node's children.
    /// Does nothing on failure.
    void AttachChild(CTarnNode& node);
    /// Takes this node out of its parent; returns this same object (unchanged on failure).
    CTarnNode& Detach();
    /// Removes every child (elements, text, comments, PIs; the document node keeps its DOCTYPE). Returns FALSE
    /// on failure or for a null node.
    BOOL RemoveChildren();

    /// First node the XPath expression selects with this node as context. Null when none or invalid.
    CTarnNodePtr SelectSingleNode(const std::u16string& expr);
    /// The child elements in document order. A list-less list for a null node.
    CTarnNodesPtr GetChildren();
    /// Every node the XPath expression selects; empty list for no match, list-less when invalid.
    CTarnNodesPtr SelectNodes(const std::u16string& expr);

    /// Text of the node and its descendants; empty for a null node.
    std::u16string GetValue();
    ///@{

    /// Text, or def (written into the node) when the text is empty.
    std::u16string GetValue(const std::u16string& def);
    std::u16string GetValue(const char16_t* def);
    ///@}
    /// "1" is true, "0" false; any other text is replaced by def's form and def returned.
    bool GetValue(bool def);
    ///@{

    /// Numbers parse the text; an empty text gets def's text form written, and that form is parsed.
    int GetValue(int def);
    long GetValue(long def);
    long long GetValue(long long def);
    float GetValue(float def);
    double GetValue(double def);
    DWORD GetValue(DWORD def);
    ///@}

    ///@{

    /// Replaces the node's content by the value's text form. Returns FALSE on failure or a null node.
    BOOL SetValue(const std::u16string& value);
    BOOL SetValue(const char16_t* value);
    BOOL SetValue(bool value);
    BOOL SetValue(int value);
    BOOL SetValue(long value);
    BOOL SetValue(long long value);
    BOOL SetValue(float value);
    BOOL SetValue(double value);
    BOOL SetValue(DWORD value);
    ///@}

    /// Value of the attribute written name (prefix included); empty when missing. Never writes.
    std::u16string GetAttribute(const std::u16string& name);
    ///@{

    /// Value, or def when the attribute is missing or empty. Never writes.
    std::u16string GetAttribute(const std::u16string& name, const std::u16string& def);
    std::u16string GetAttribute(const std::u16string& name, const char16_t* def);
    bool GetAttribute(const std::u16string& name, bool def);
    int GetAttribute(const std::u16string& name, int def);
    long GetAttribute(const std::u16string& name, long def);
    long long GetAttribute(const std::u16string& name, long long def);
    float GetAttribute(const std::u16string& name, float def);
    double GetAttribute(const std::u16string& name, double def);
    DWORD GetAttribute(const std::u16string& name, DWORD def);
    ///@}

    ///@{

    /// Sets (or replaces in place) the attribute prefix:name in namespace uri. FALSE on failure, also when
    /// declaring prefix here would move other nodes that use it into another namespace.
    BOOL SetAttribute(const std::u16string& name, const std::u16string& value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, const char16_t* value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, bool value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, int value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, long value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, long long value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, float value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, double value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    BOOL SetAttribute(const std::u16string& name, DWORD value, const std::u16string& prefix = u"",
                      const std::u16string& uri = u"");
    ///@}

    /// @name Attributes as nodes, by namespace, and their removal
    /// Namespace declarations (xmlns, xmlns:p) are not attributes here. SetAttribute of a name written
    /// "p:q", with no prefix and no URI, sets it in the namespace p is bound to at this element (FALSE
    /// where p is bound nowhere).
    ///@{

    /// The element's attributes in document order, DTD defaults included (what "@*" selects); an empty
    /// list for another kind of node, a list-less list for a null node.
    CTarnNodesPtr GetAttributes();
    /// TRUE when the element has the attribute written name (prefix included); FALSE otherwise or for a null node.
    BOOL HasAttribute(const std::u16string& name);
    /// Removes the attribute written name (prefix included), also one a DTD default gave; id() no longer
    /// finds it. FALSE when missing, on failure or for a null node.
    BOOL RemoveAttribute(const std::u16string& name);
    /// Value of the attribute localName in namespace uri (empty: in none), whatever its prefix; empty when
    /// missing or for a null node.
    std::u16string GetAttributeNS(const std::u16string& localName, const std::u16string& uri);
    /// TRUE when the element has the attribute localName in namespace uri (empty: in none); FALSE otherwise
    /// or for a null node.
    BOOL HasAttributeNS(const std::u16string& localName, const std::u16string& uri);
    /// Removes the attribute localName in namespace uri (empty: in none), as RemoveAttribute does. FALSE
    /// when missing, on failure or for a null node.
    BOOL RemoveAttributeNS(const std::u16string& localName, const std::u16string& uri);
    ///@}

    /// @name Node kinds and navigation
    /// Navigation shows the nodes a file holds: elements, text, CDATA, entity references, comments,
    /// processing instructions and, below the document node, the DOCTYPE. The XML declaration is no node
    /// (a created document's as little as a parsed one's), namespace declarations are none, and a
    /// DOCTYPE, an entity reference and an attribute have no children.
    ///@{

    /// The node's kind; None for a null node.
    TarnNodeType GetType();
    /// Local name of an element or attribute ("a" of "p:a"); empty for other nodes and a null node.
    std::u16string GetLocalName();
    /// Prefix of an element or attribute ("p" of "p:a"); empty without one and for a null node.
    std::u16string GetPrefix();
    /// Namespace URI of an element or attribute, as XPath's namespace-uri() gives it (an unprefixed
    /// attribute is in none); empty for no namespace, for other nodes and for a null node.
    std::u16string GetNamespaceURI();
    /// The parent: an element or the document node (an attribute's is its element, the root element's
    /// the document node). A null node for the document node, the top of a detached subtree and a null node.
    CTarnNodePtr GetParent();
    /// First child of any kind; a null node when there is none or for a null node.
    CTarnNodePtr GetFirstChild();
    /// Last child of any kind; a null node when there is none or for a null node.
    CTarnNodePtr GetLastChild();
    /// The node after this one under the same parent; a null node for the last, for the top of a detached
    /// subtree, an attribute, the document node and a null node.
    CTarnNodePtr GetNextSibling();
    /// The node before this one under the same parent; a null node for the first, for the top of a
    /// detached subtree, an attribute, the document node and a null node.
    CTarnNodePtr GetPreviousSibling();
    /// Every child of every kind, in document order (GetChildren gives the elements alone). An empty list
    /// for a node without children, a list-less list for a null node.
    CTarnNodesPtr GetChildNodes();
    ///@}

    /// @name Markup
    ///@{

    /// The node's markup as Save writes it, without a declaration: an element with the namespace declarations
    /// its names use from the elements above it (and no others), so that LoadXml reads it back unless it holds
    /// an entity reference; a text escaped; an attribute as name="value"; a comment, processing instruction,
    /// CDATA section or DOCTYPE as markup; the whole document, as CTarn::GetXml, for the document node.
    /// Attributes a DTD gives are left out, as Save leaves them. Empty for a null node and for content Save
    /// refuses to write (a "--" in a comment, a control character).
    std::u16string GetXml();
    ///@}

    /// @name XPath values
    ///@{

    /// Value of the XPath 1.0 expression expr with this node as context, converted as string() converts it
    /// (a node-set: its first node's text). FALSE, result unchanged, for an invalid expression or a null node.
    BOOL Evaluate(const std::u16string& expr, std::u16string& result);
    /// The same, converted as number() converts it: NaN for text that is no number. FALSE as above.
    BOOL Evaluate(const std::u16string& expr, double& result);
    /// The same, converted as boolean() converts it (a node-set: true unless empty). FALSE as above.
    BOOL Evaluate(const std::u16string& expr, bool& result);
    ///@}

    /// @name Tree edits
    ///@{

    /// Moves node (from wherever it is, this document or another) to stand right before this node, as its
    /// sibling. FALSE, with nothing changed, for a null node or an attribute on either side, when this node
    /// has no parent, and where the result would not save as a document: node an ancestor of this node,
    /// a second root element, text beside the root element, an entity the document does not declare.
    BOOL InsertBefore(CTarnNode& node);
    /// Moves node to stand right after this node, as its sibling; FALSE, nothing changed, as InsertBefore.
    /// Either call with this very node, or with one that stands there already, moves nothing and is TRUE.
    BOOL InsertAfter(CTarnNode& node);
    /// A copy of this node, not yet in the tree, of the same document: deep, with its descendants; shallow,
    /// an element with its attributes only. Namespaces it uses from its ancestors are declared on the
    /// copy. A null node for a null node, the document node or a DOCTYPE.
    CTarnNodePtr Clone(BOOL deep = 1);
    /// Appends a new child element prefix:name in namespace uri (no prefix: the default namespace; no uri:
    /// no namespace). A null node, nothing changed, for a null node, a name or prefix that is no name, a
    /// prefix without uri, and where NewChild(name) gives one.
    CTarnNodePtr NewChild(const std::u16string& name, const std::u16string& prefix, const std::u16string& uri);
    /// Appends a text node holding text literally. A null node, nothing changed, on a null node, for a
    /// character XML forbids, or under anything but an element (no text beside the root element).
    CTarnNodePtr NewText(const std::u16string& text);
    /// Appends a CDATA section. A null node, nothing changed, where NewText gives one or for "]]>" in text.
    CTarnNodePtr NewCData(const std::u16string& text);
    /// Appends a comment (also under the document node). A null node, nothing changed, on a null node, for
    /// "--" in text, a final "-", a character XML forbids, or under a node that is no element or document.
    CTarnNodePtr NewComment(const std::u16string& text);
    /// Appends a processing instruction (also under the document node). A null node, nothing changed, on a
    /// null node, for a target that is no name without a colon or is "xml" in any case, data that starts
    /// with white space or holds "?>" or a character XML forbids, or under a node that is no element or
    /// document.
    CTarnNodePtr NewProcessingInstruction(const std::u16string& target, const std::u16string& data);
    ///@}

private:
    friend class CTarn;
    friend class CTarnNodes;

    Detail::NodeObject* m_pNode = nullptr;
};

/// A list of nodes; list-less (count -1) when a selection failed.
class NIMBREL_API CTarnNodes {
public:
    /// A list-less list.
    CTarnNodes() noexcept;
    /// Refers to the list held by the handle's object.
    CTarnNodes(const CTarnNodesPtr& nodes) noexcept;
    /// Refers to the list other refers to.
    CTarnNodes(const CTarnNodes& other) noexcept;
    /// Lets go of the list.
    ~CTarnNodes();
    /// Refers to the list held by the handle's object; returns that handle.
    CTarnNodesPtr operator=(const CTarnNodesPtr& nodes) noexcept;
    /// Refers to the list other refers to; returns this object.
    CTarnNodes& operator=(const CTarnNodes& other) noexcept;

    /// Number of nodes; -1 when there is no list.
    std::int32_t GetCount();
    /// Node at the zero-based position; a null node outside 0..count-1 or without a list.
    CTarnNodePtr GetItem(std::int32_t index);
    /// GetItem(index).
    CTarnNodePtr operator[](std::int32_t index) { return GetItem(index); }

    /// @name Iteration
    /// `for (const CTarnNodePtr& node : *list)` visits GetItem(0) to GetItem(GetCount() - 1); a list-less
    /// list visits nothing. A handle a call has just returned is iterated as it is, without the `*`:
    /// `for (... : node->GetChildNodes())` keeps the list for the loop, where `*node->GetChildNodes()`
    /// would let it go before the loop starts.
    ///@{

    /// A position in a list; reading it gives GetItem of that position.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag; ///< read once, forward
        using value_type = CTarnNodePtr;                   ///< what reading gives
        using difference_type = std::ptrdiff_t;            ///< distance between positions
        using pointer = void;                              ///< items are made on reading: none to point to
        using reference = CTarnNodePtr;                    ///< items are returned by value

        /// A position in no list.
        Iterator() noexcept = default;
        /// Position index of list.
        Iterator(CTarnNodes* list, std::int32_t index) noexcept : m_pList(list), m_nIndex(index) {}
        /// The node at this position; a null node outside the list.
        CTarnNodePtr operator*() const { return m_pList ? m_pList->GetItem(m_nIndex) : CTarnNodes().GetItem(0); }
        /// Moves to the next position.
        Iterator& operator++() noexcept {
            ++m_nIndex;
            return *this;
        }
        /// Moves to the next position; returns the position before.
        Iterator operator++(int) noexcept {
            Iterator before = *this;
            ++m_nIndex;
            return before;
        }
        /// Whether both stand at the same position of the same list.
        bool operator==(const Iterator& other) const noexcept {
            return m_pList == other.m_pList && m_nIndex == other.m_nIndex;
        }

    private:
        CTarnNodes* m_pList = nullptr;
        std::int32_t m_nIndex = 0;
    };
    /// The first position; equal to end() for an empty or list-less list.
    Iterator begin() noexcept { return Iterator(this, 0); }
    /// The position after the last node; position 0 for a list-less list.
    Iterator end() {
        const std::int32_t count = GetCount();
        return Iterator(this, count > 0 ? count : 0);
    }
    ///@}

    /// @name Why a selection failed
    ///@{

    /// For the list-less list of a failed SelectNodes: why (InvalidPath with the engine's message and, for
    /// an expression that does not parse, the line and column in it; NoDocument without a root element).
    /// error is None for a real list, a default-constructed one and the list of a null node.
    const TarnDiagnostic& GetLastError() const noexcept;
    ///@}

private:
    friend class CTarnNode;
    friend class CTarn;

    Detail::NodeListObject* m_pNodeList = nullptr;
};

/// @name Iterating a list handle
/// `for (const CTarnNodePtr& node : node->GetChildNodes())`: the loop holds the handle, so the list lives
/// until it ends. An empty handle visits nothing.
///@{

/// The first position of the handle's list.
inline CTarnNodes::Iterator begin(const CTarnNodesPtr& list) { return list ? list->begin() : CTarnNodes::Iterator(); }
/// The position after the last node of the handle's list.
inline CTarnNodes::Iterator end(const CTarnNodesPtr& list) { return list ? list->end() : CTarnNodes::Iterator(); }
///@}

/// Why the last Open, LoadXml, LoadBytes, Save, SaveWithFormatted, SelectNodes, SelectSingleNode or Evaluate
/// of a CTarn, or Open or a transform of a CXsl, failed; also why a CTarnNodes holds no list.
enum class TarnError : std::int32_t {
    None = 0,            ///< the last such call succeeded, or none was made
    FileMissing = 1,     ///< no regular file that can be read at the path (systemError says why, when known)
    NotWellFormed = 2,   ///< the text is not well-formed XML, or its namespaces are not
    EntityExpansion = 3, ///< entity references expand to more text than the engine's budget
    NestingDepth = 4,    ///< elements nest deeper than the engine's bound
    AttributeCount = 5,  ///< an element holds more attributes than the engine's bound
    InputSize = 6,       ///< the text is larger than the engine reads at once
    ExternalEntity = 7,  ///< the document needs an external entity or DTD the system catalog maps to no local file
    Encoding = 8,        ///< an encoding the engine cannot read, or cannot write so that the file opens again
    NotRepresentable =
        9,              ///< content the encoding cannot hold where no reference may stand, or that would not read back
    Io = 10,            ///< a file call failed; systemError holds its errno
    OutOfMemory = 11,   ///< memory ran out
    NoDocument = 12,    ///< no document, or one without a root element
    InvalidPath = 13,   ///< an empty path, or one that is not text or holds a NUL; an invalid XPath expression
    NotStylesheet = 14, ///< a document libxslt does not compile as a stylesheet
    NoStylesheet = 15,  ///< a transform without an open stylesheet
    TransformFailed = 16, ///< the stylesheet stopped with an error, or its result is no document
    Unavailable = 17,     ///< an engine class could not be created or configured
    Other = 18,           ///< a failure the engine gave no cause for
};

/// The cause of a failed call, as the engine reported it where it stopped. Never printed.
struct TarnDiagnostic {
    /// What went wrong; None after a call that succeeded.
    TarnError error = TarnError::None;
    /// 1-based line where the engine stopped reading; 0 when it does not apply or is unknown.
    std::int32_t line = 0;
    /// 1-based column on that line; 0 when it does not apply or is unknown.
    std::int32_t column = 0;
    /// errno of the file call that failed; 0 for every other cause.
    std::int32_t systemError = 0;
    /// The engine's own message; may be empty.
    std::u16string message;
};

/// An XML document. Node handles taken from it stay usable after Close or destruction.
class NIMBREL_API CTarn {
public:
    /// An object without a document.
    CTarn() noexcept;
    /// Drops the document; handles taken from it stay usable.
    ~CTarn();
    CTarn(const CTarn&) = delete;            ///< a document has one owner
    CTarn& operator=(const CTarn&) = delete; ///< a document has one owner

    /// Opens the file path. FALSE when it is missing (nothing changes) or does not parse (the path is kept).
    BOOL Open(const std::u16string& path);
    /// New document with a declaration and the root prefix:name in namespace uri. FALSE on failure.
    BOOL Create(const std::u16string& name = u"xmlRoot", const std::u16string& prefix = u"",
                const std::u16string& uri = u"");
    /// Parses the XML text. FALSE when it does not parse.
    BOOL LoadXml(const std::u16string& xml);
    /// Saves to path (remembered on success) or to the stored path. FALSE on failure; the old file stays.
    BOOL Save(const std::optional<std::u16string>& path = std::nullopt);
    /// Saves indented, with a declaration, in the named encoding. FALSE on failure; the old file stays.
    BOOL SaveWithFormatted(const std::optional<std::u16string>& path = std::nullopt,
                           const std::u16string& encoding = u"UTF-8");
    /// Drops the document, its path, its selection namespaces and variables (the white-space setting stays).
    /// Harmless when empty.
    void Close();
    /// Whether later Open and LoadXml calls keep every text node, white space only included (off by default).
    void SetPreserveWhiteSpace(BOOL keep);
    /// TRUE when later Open and LoadXml calls keep white-space-only text; never fails.
    BOOL GetPreserveWhiteSpace() const noexcept { return m_bPreserveWhiteSpace; }
    /// Whether the document refers to an external DTD or entity that was not read; FALSE without a document.
    BOOL HasUnresolvedEntities();

    /// The root element; a null node without a document or root.
    CTarnNodePtr GetRoot();
    /// New element prefix:name in namespace uri, not yet in the tree. Null without a document or on a bad name.
    CTarnNodePtr CreateNode(const std::u16string& name, const std::u16string& prefix = u"",
                            const std::u16string& uri = u"");

    /// First node the XPath expression selects from the root element. Null when none or invalid (GetLastError).
    CTarnNodePtr SelectSingleNode(const std::u16string& expr);
    /// Every node the expression selects from the root element; list-less without a root or when invalid
    /// (GetLastError, also the list's, says why).
    CTarnNodesPtr SelectNodes(const std::u16string& expr);
    /// Registers prefix for namespace uri in later selections on this document; ignored for an empty uri or
    /// a prefix that is no name (the prefix keeps what it had).
    void AddSelectionNamespace(const std::u16string& prefix, const std::u16string& uri);

    /// Base64 text of count bytes; empty without a document or on bad arguments.
    std::u16string Base64Encode(const std::uint8_t* bytes, std::int32_t count);
    /// Decodes text. Without a buffer, stores the decoded length in size. With one, size is its capacity on
    /// entry: the bytes are written and size set to their number, or FALSE with size set to the length needed.
    /// FALSE with size unchanged for text that is not Base64 or without a document.
    BOOL Base64Decode(const std::u16string& text, std::uint8_t* buffer, std::int32_t& size);

    /// Why the last Open, LoadXml, LoadBytes, Save, SaveWithFormatted, SelectNodes, SelectSingleNode or Evaluate
    /// failed; error is None when it succeeded (a selection that matches nothing succeeds).
    const TarnDiagnostic& GetLastError() const noexcept { return m_lastError; }

    /// @name XPath values and variables
    ///@{

    /// Value of the XPath 1.0 expression expr from the root element, converted as string() converts it.
    /// FALSE, result unchanged, without a root element or for an invalid expression (GetLastError says why).
    BOOL Evaluate(const std::u16string& expr, std::u16string& result);
    /// The same, converted as number() converts it: NaN for text that is no number. FALSE as above.
    BOOL Evaluate(const std::u16string& expr, double& result);
    /// The same, converted as boolean() converts it. FALSE as above.
    BOOL Evaluate(const std::u16string& expr, bool& result);
    /// Binds $name to the string value in later selections and evaluations of this document and its nodes,
    /// until Close or the next Open, Create, LoadXml or LoadBytes. Ignored without a document or for a name that is no
    /// NCName; a value that is not text (a NUL, a lone surrogate) unbinds the name.
    void SetSelectionVariable(const std::u16string& name, const std::u16string& value);
    ///@}

    /// @name Markup and bytes
    ///@{

    /// Parses count bytes as Open parses a file's (the BOM or the declaration names the encoding), with no
    /// path, as LoadXml: the stored path and the selection namespaces go. FALSE when they do not parse
    /// (an empty input: NotWellFormed); FALSE, with error Other and nothing changed, for null bytes with a
    /// non-zero count.
    BOOL LoadBytes(const void* bytes, std::size_t count);
    /// The whole document as Save writes it (declaration, DOCTYPE and internal subset included), as text
    /// that LoadXml reads back with the same content; the declaration keeps the encoding it names, which
    /// LoadXml keeps for later saves. Empty without a document and for content Save refuses to write.
    std::u16string GetXml();
    ///@}

    /// @name Tree edits
    ///@{

    /// A copy of node (of any document, this one included) owned by this document, not yet in its tree:
    /// deep, with its descendants; shallow, an element with its attributes only. Namespaces the node uses
    /// from its ancestors are declared on the copy, so that it saves and reads back the same. A null node
    /// without a document, for a null node, a document node or a DOCTYPE, and for a node with a reference to
    /// an entity this document does not declare.
    CTarnNodePtr ImportNode(CTarnNode& node, BOOL deep = 1);
    ///@}

private:
    friend Detail::DocumentObject* Detail::DocumentOf(const CTarn& document) noexcept;
    friend void Detail::PutDocument(CTarn& document, Detail::DocumentObject* fresh) noexcept;
    BOOL CreateEngine();

    Detail::DocumentObject* m_pDocument = nullptr;
    std::u16string m_strFilePath;
    std::map<std::u16string, std::u16string> m_mapSelectionNamespaces;
    TarnDiagnostic m_lastError;
    BOOL m_bPreserveWhiteSpace = 0;
};

/// An XSLT stylesheet, applied to a document into a file, a string or a document.
class NIMBREL_API CXsl {
public:
    /// An object without a stylesheet.
    CXsl() noexcept;
    /// Drops the stylesheet and its parameters.
    ~CXsl();
    CXsl(const CXsl&) = delete;            ///< a stylesheet has one owner
    CXsl& operator=(const CXsl&) = delete; ///< a stylesheet has one owner

    /// Loads and compiles the stylesheet file. FALSE when missing, not well-formed or not XSLT.
    BOOL Open(const std::u16string& path);
    /// Passes a string parameter (replacing one of the same name). FALSE without an open stylesheet.
    BOOL AddParameter(const std::u16string& name, const std::u16string& value);
    /// Transforms document into the file path, replaced whole. FALSE on failure; the old file stays.
    BOOL TransformToFile(CTarn& document, const std::u16string& path);
    /// Drops the stylesheet and its parameters. Harmless when empty.
    void Close();

    /// Why the last Open, TransformToFile, TransformToString or TransformToDocument failed; error is None
    /// when it succeeded.
    const TarnDiagnostic& GetLastError() const noexcept { return m_lastError; }

    /// @name Results in memory
    ///@{
    /// The output as TransformToFile would write it (method, encoding, declaration, indentation as
    /// xsl:output asks), decoded to UTF-16, a byte order mark left out. FALSE on failure; result unchanged.
    BOOL TransformToString(CTarn& document, std::u16string& result);
    /// The result tree as result's new document: what result.LoadXml reads of the tree written as XML, with
    /// the declaration xsl:output asks for (none for HTML), no stored path, no selection namespaces.
    /// document and result may be the same object. FALSE (TransformFailed) for the text output method and
    /// for a result with no root element, several, or text beside it; on any failure result is unchanged.
    BOOL TransformToDocument(CTarn& document, CTarn& result);
    ///@}

private:
    Detail::TemplateObject* m_pTemplate = nullptr;
    Detail::DocumentObject* m_pStyleSheet = nullptr;
    Detail::ProcessorObject* m_pProcessor = nullptr;
    TarnDiagnostic m_lastError;
};

} // namespace Nimbrel
