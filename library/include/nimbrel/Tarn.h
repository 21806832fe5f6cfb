// Nimbrel: four small, forgiving classes in front of an XML engine.
// No call throws and none prints: every failure is a FALSE, a null node, a
// list-less list, an empty string or the caller's default.
// Separate documents work on separate threads at once; one document shared between threads is not safe.
#pragma once

#include <nimbrel/Export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Nimbrel {

using BOOL = std::int32_t;   // non-zero is TRUE
using DWORD = std::uint32_t; // 32-bit unsigned

class CTarn;
class CTarnNode;
class CTarnNodes;
class CXsl;
using CTarnNodePtr = std::shared_ptr<CTarnNode>;
using CTarnNodesPtr = std::shared_ptr<CTarnNodes>;

namespace Detail {
// What the classes hold of the engine, only declared here: inside the library a pointer to one of these is
// the engine object itself, and each class counts its references there.
struct NodeObject;
struct NodeListObject;
struct DocumentObject;
struct TemplateObject;
struct ProcessorObject;
// The document object a CTarn holds (null for none); the library's own, not exported.
DocumentObject* DocumentOf(const CTarn& document) noexcept;
/// Makes document hold fresh (sharing it) as a new document: no stored path, no selection namespaces; the
/// library's own, not exported.
void PutDocument(CTarn& document, DocumentObject* fresh) noexcept;
} // namespace Detail

// A node of a document; null when it refers to nothing. Every call on a null node is harmless.
class NIMBREL_API CTarnNode {
public:
    // A null node.
    CTarnNode() noexcept;
    // Refers to the node held by the handle's object (null for a null handle or node).
    CTarnNode(const CTarnNodePtr& node) noexcept;
    CTarnNode(const CTarnNode& other) noexcept;
    ~CTarnNode();
    // Refers to the node held by the handle's object; returns that handle.
    CTarnNodePtr operator=(const CTarnNodePtr& node) noexcept;
    CTarnNode& operator=(const CTarnNode& other) noexcept;

    // True when this object refers to no node.
    bool IsNull() const noexcept { return !m_pNode; }
    // Qualified name of the node ("ns:a"); empty for a null node.
    std::u16string GetName();

    // First child element whose local name is name; created (appended) when missing and create is TRUE.
    // Returns a null node when nothing is found or made (a name with an apostrophe never matches).
    CTarnNodePtr GetChild(const std::u16string& name, BOOL create = 1);
    // Appends a new child element name, also when one exists. Returns a null node on failure.
    CTarnNodePtr NewChild(const std::u16string& name);
    // Moves node to the end of this node's children. Does nothing on failure.
    void AttachChild(CTarnNode& node);
    // Takes this node out of its parent; returns this same object (unchanged on failure).
    CTarnNode& Detach();
    // Removes every child (elements, text, comments, PIs). Returns FALSE on failure or for a null node.
    BOOL RemoveChildren();

    // First node the XPath expression selects with this node as context. Null when none or invalid.
    CTarnNodePtr SelectSingleNode(const std::u16string& expr);
    // The child elements in document order. A list-less list for a null node.
    CTarnNodesPtr GetChildren();
    // Every node the XPath expression selects; empty list for no match, list-less when invalid.
    CTarnNodesPtr SelectNodes(const std::u16string& expr);

    // Text of the node and its descendants; empty for a null node.
    std::u16string GetValue();
    // Text, or def (written into the node) when the text is empty.
    std::u16string GetValue(const std::u16string& def);
    std::u16string GetValue(const char16_t* def);
    // "1" is true, "0" false; any other text is replaced by def's form and def returned.
    bool GetValue(bool def);
    // Numbers parse the text; an empty text gets def's text form written, and that form is parsed.
    int GetValue(int def);
    long GetValue(long def);
    long long GetValue(long long def);
    float GetValue(float def);
    double GetValue(double def);
    DWORD GetValue(DWORD def);

    // Replaces the node's content by the value's text form. Returns FALSE on failure or a null node.
    BOOL SetValue(const std::u16string& value);
    BOOL SetValue(const char16_t* value);
    BOOL SetValue(bool value);
    BOOL SetValue(int value);
    BOOL SetValue(long value);
    BOOL SetValue(long long value);
    BOOL SetValue(float value);
    BOOL SetValue(double value);
    BOOL SetValue(DWORD value);

    // Value of the attribute written name (prefix included); empty when missing. Never writes.
    std::u16string GetAttribute(const std::u16string& name);
    // Value, or def when the attribute is missing or empty. Never writes.
    std::u16string GetAttribute(const std::u16string& name, const std::u16string& def);
    std::u16string GetAttribute(const std::u16string& name, const char16_t* def);
    bool GetAttribute(const std::u16string& name, bool def);
    int GetAttribute(const std::u16string& name, int def);
    long GetAttribute(const std::u16string& name, long def);
    long long GetAttribute(const std::u16string& name, long long def);
    float GetAttribute(const std::u16string& name, float def);
    double GetAttribute(const std::u16string& name, double def);
    DWORD GetAttribute(const std::u16string& name, DWORD def);

    // Sets (or replaces in place) the attribute prefix:name in namespace uri. FALSE on failure, also when
    // declaring prefix here would move other nodes that use it into another namespace.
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

private:
    friend class CTarn;
    friend class CTarnNodes;

    Detail::NodeObject* m_pNode = nullptr;
};

// A list of nodes; list-less (count -1) when a selection failed.
class NIMBREL_API CTarnNodes {
public:
    // A list-less list.
    CTarnNodes() noexcept;
    // Refers to the list held by the handle's object.
    CTarnNodes(const CTarnNodesPtr& nodes) noexcept;
    CTarnNodes(const CTarnNodes& other) noexcept;
    ~CTarnNodes();
    // Refers to the list held by the handle's object; returns that handle.
    CTarnNodesPtr operator=(const CTarnNodesPtr& nodes) noexcept;
    CTarnNodes& operator=(const CTarnNodes& other) noexcept;

    // Number of nodes; -1 when there is no list.
    std::int32_t GetCount();
    // Node at the zero-based position; a null node outside 0..count-1 or without a list.
    CTarnNodePtr GetItem(std::int32_t index);
    CTarnNodePtr operator[](std::int32_t index) { return GetItem(index); }

private:
    friend class CTarnNode;

    Detail::NodeListObject* m_pNodeList = nullptr;
};

// Why the last Open, LoadXml, Save or SaveWithFormatted of a CTarn, or Open or a transform of a CXsl, failed.
enum class TarnError : std::int32_t {
    None = 0,             // the last such call succeeded, or none was made
    FileMissing = 1,      // no regular file that can be read at the path (systemError says why, when known)
    NotWellFormed = 2,    // the text is not well-formed XML, or its namespaces are not
    EntityExpansion = 3,  // entity references expand to more text than the engine's budget
    NestingDepth = 4,     // elements nest deeper than the engine's bound
    AttributeCount = 5,   // an element holds more attributes than the engine's bound
    InputSize = 6,        // the text is larger than the engine reads at once
    ExternalEntity = 7,   // the document needs an external entity or DTD the system catalog maps to no local file
    Encoding = 8,         // an encoding the engine cannot read, or cannot write so that the file opens again
    NotRepresentable = 9, // content the encoding cannot hold where no reference may stand, or that would not read back
    Io = 10,              // a file call failed; systemError holds its errno
    OutOfMemory = 11,     // memory ran out
    NoDocument = 12,      // no document, or one without a root element
    InvalidPath = 13,     // an empty path, or one that is not text or holds a NUL
    NotStylesheet = 14,   // a document libxslt does not compile as a stylesheet
    NoStylesheet = 15,    // a transform without an open stylesheet
    TransformFailed = 16, // the stylesheet stopped with an error, or its result is no document
    Unavailable = 17,     // an engine class could not be created or configured
    Other = 18,           // a failure the engine gave no cause for
};

// The cause of a failed call, as the engine reported it where it stopped. Never printed.
struct TarnDiagnostic {
    // What went wrong; None after a call that succeeded.
    TarnError error = TarnError::None;
    // 1-based line where the engine stopped reading; 0 when it does not apply or is unknown.
    std::int32_t line = 0;
    // 1-based column on that line; 0 when it does not apply or is unknown.
    std::int32_t column = 0;
    // errno of the file call that failed; 0 for every other cause.
    std::int32_t systemError = 0;
    // The engine's own message; may be empty.
    std::u16string message;
};

// An XML document. Node handles taken from it stay usable after Close or destruction.
class NIMBREL_API CTarn {
public:
    CTarn() noexcept;
    ~CTarn();
    CTarn(const CTarn&) = delete;
    CTarn& operator=(const CTarn&) = delete;

    // Opens the file path. FALSE when it is missing (nothing changes) or does not parse (the path is kept).
    BOOL Open(const std::u16string& path);
    // New document with a declaration and the root prefix:name in namespace uri. FALSE on failure.
    BOOL Create(const std::u16string& name = u"xmlRoot", const std::u16string& prefix = u"",
                const std::u16string& uri = u"");
    // Parses the XML text. FALSE when it does not parse.
    BOOL LoadXml(const std::u16string& xml);
    // Saves to path (remembered on success) or to the stored path. FALSE on failure; the old file stays.
    BOOL Save(const std::optional<std::u16string>& path = std::nullopt);
    // Saves indented, with a declaration, in the named encoding. FALSE on failure; the old file stays.
    BOOL SaveWithFormatted(const std::optional<std::u16string>& path = std::nullopt,
                           const std::u16string& encoding = u"UTF-8");
    // Drops the document, its path and its selection namespaces (the white-space setting stays). Harmless when empty.
    void Close();
    // Whether later Open and LoadXml calls keep every text node, white space only included (off by default).
    void SetPreserveWhiteSpace(BOOL keep);
    // TRUE when later Open and LoadXml calls keep white-space-only text; never fails.
    BOOL GetPreserveWhiteSpace() const noexcept { return m_bPreserveWhiteSpace; }
    // Whether the document refers to an external DTD or entity that was not read; FALSE without a document.
    BOOL HasUnresolvedEntities();

    // The root element; a null node without a document or root.
    CTarnNodePtr GetRoot();
    // New element prefix:name in namespace uri, not yet in the tree. Null without a document or on a bad name.
    CTarnNodePtr CreateNode(const std::u16string& name, const std::u16string& prefix = u"",
                            const std::u16string& uri = u"");

    // First node the XPath expression selects from the root element. Null when none or invalid.
    CTarnNodePtr SelectSingleNode(const std::u16string& expr);
    // Every node the expression selects from the root element; list-less without a root or when invalid.
    CTarnNodesPtr SelectNodes(const std::u16string& expr);
    // Registers prefix for namespace uri in later selections on this document; ignored for an empty uri or
    // a prefix that is no name (the prefix keeps what it had).
    void AddSelectionNamespace(const std::u16string& prefix, const std::u16string& uri);

    // Base64 text of count bytes; empty without a document or on bad arguments.
    std::u16string Base64Encode(const std::uint8_t* bytes, std::int32_t count);
    // Decodes text. Without a buffer, stores the decoded length in size. With one, size is its capacity on
    // entry: the bytes are written and size set to their number, or FALSE with size set to the length needed.
    // FALSE with size unchanged for text that is not Base64 or without a document.
    BOOL Base64Decode(const std::u16string& text, std::uint8_t* buffer, std::int32_t& size);

    // Why the last Open, LoadXml, Save or SaveWithFormatted failed; error is None when it succeeded.
    const TarnDiagnostic& GetLastError() const noexcept { return m_lastError; }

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

// An XSLT stylesheet, applied to a document into a file, a string or a document.
class NIMBREL_API CXsl {
public:
    CXsl() noexcept;
    ~CXsl();
    CXsl(const CXsl&) = delete;
    CXsl& operator=(const CXsl&) = delete;

    // Loads and compiles the stylesheet file. FALSE when missing, not well-formed or not XSLT.
    BOOL Open(const std::u16string& path);
    // Passes a string parameter (replacing one of the same name). FALSE without an open stylesheet.
    BOOL AddParameter(const std::u16string& name, const std::u16string& value);
    // Transforms document into the file path, replaced whole. FALSE on failure; the old file stays.
    BOOL TransformToFile(CTarn& document, const std::u16string& path);
    // Drops the stylesheet and its parameters. Harmless when empty.
    void Close();

    // Why the last Open, TransformToFile, TransformToString or TransformToDocument failed; error is None
    // when it succeeded.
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
