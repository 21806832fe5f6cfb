// The engine's SAX layer: handler interfaces, a writer that turns events into indented text in a chosen
// encoding, and a reader that replays an engine document as events.
//
// Event text is UTF-8 as libxml2 holds it and is valid only during the call. An absent identifier (public
// or system id) is an empty optional; an empty one is a present, empty string.
#pragma once

#include "Object.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Nimbrel::Engine {

class Document;
class Stream;

// A DOCTYPE's, notation's or external entity's identifiers; each absent or present (maybe empty).
struct ExternalId {
    std::optional<std::string_view> publicId;
    std::optional<std::string_view> systemId;
};

struct Attribute {
    std::string_view uri;
    std::string_view prefix; // empty for none
    std::string_view localName;
    std::string_view value;
    // The value holds entity references, each as kReferenceMark, the entity's name and ";".
    bool references = false;
};

// Marks an entity reference inside an attribute value handed to a writer (U+FDD0, a noncharacter).
inline constexpr std::string_view kReferenceMark = "\xEF\xB7\x90";

// Every handler returns a status; a negative one stops the reader, which returns it.
class ContentHandler {
public:
    virtual Status StartDocument() = 0;
    virtual Status EndDocument() = 0;
    // Declares prefix (empty for the default namespace) for the next element's start tag.
    virtual Status StartPrefixMapping(std::string_view prefix, std::string_view uri) = 0;
    virtual Status EndPrefixMapping(std::string_view prefix) = 0;
    virtual Status StartElement(std::string_view uri, std::string_view prefix, std::string_view localName,
                                std::span<const Attribute> attributes) = 0;
    virtual Status EndElement(std::string_view uri, std::string_view prefix, std::string_view localName) = 0;
    virtual Status Characters(std::string_view text) = 0;
    virtual Status IgnorableWhitespace(std::string_view text) = 0;
    virtual Status ProcessingInstruction(std::string_view target, std::string_view data) = 0;

protected:
    virtual ~ContentHandler() = default;
};

class LexicalHandler {
public:
    virtual Status StartDTD(std::string_view name, ExternalId id) = 0;
    virtual Status EndDTD() = 0;
    virtual Status StartEntity(std::string_view name) = 0;
    virtual Status EndEntity(std::string_view name) = 0;
    virtual Status StartCDATA() = 0;
    virtual Status EndCDATA() = 0;
    virtual Status Comment(std::string_view text) = 0;

protected:
    virtual ~LexicalHandler() = default;
};

class DtdHandler {
public:
    virtual Status NotationDecl(std::string_view name, ExternalId id) = 0;
    virtual Status UnparsedEntityDecl(std::string_view name, ExternalId id, std::string_view notation) = 0;

protected:
    virtual ~DtdHandler() = default;
};

class DeclHandler {
public:
    // model is the element's content model as written: "EMPTY", "ANY", "(#PCDATA|a)*", "(a,b?)".
    virtual Status ElementDecl(std::string_view name, std::string_view model) = 0;
    // valueDefault is "#REQUIRED", "#IMPLIED", "#FIXED" or empty; value is absent with the first two.
    virtual Status AttributeDecl(std::string_view element, std::string_view attribute, std::string_view type,
                                 std::string_view valueDefault, std::optional<std::string_view> value) = 0;
    // A parameter entity's name begins with "%". value is the literal as written, references unexpanded.
    virtual Status InternalEntityDecl(std::string_view name, std::string_view value) = 0;
    virtual Status ExternalEntityDecl(std::string_view name, ExternalId id) = 0;

protected:
    virtual ~DeclHandler() = default;
};

class ErrorHandler {
public:
    // Each returns the status the reader stops with (a failure), or kOk to go on.
    virtual Status Error(std::string_view message, Status status) = 0;
    virtual Status FatalError(std::string_view message, Status status) = 0;
    virtual Status IgnorableWarning(std::string_view message, Status status) = 0;

protected:
    virtual ~ErrorHandler() = default;
};

// Optional, for a content handler that lays out what it writes: a reader that replays a tree says before
// each StartElement whether that element holds character data (text, CDATA, entity references) among its
// children, which an indenting writer could otherwise learn only after it had indented them.
class LayoutHandler {
public:
    virtual void NextElementHoldsCharacterData(bool holds) = 0;
    // Whether the handler uses what NextElementHoldsCharacterData tells, asked before a replay.
    virtual bool LaysOut() const noexcept = 0;

protected:
    virtual ~LayoutHandler() = default;
};

class OutputEncoder;
enum class EncodeMode;

// Writes the events it receives as XML text into its output stream. With indent, each element, comment
// and processing instruction begins a line indented by one tab per level, except inside an element that
// holds character data: text-only elements stay on one line and mixed content is written exactly as it
// is, descendants included (told by LayoutHandler, or from the first character data on without it);
// nor inside an element marked xml:space="preserve" (until one marked "default").
// Characters the encoding cannot represent, or writes with bytes that read back as others (iconv's
// Shift_JIS, CP932, EUC-JP), become character references in text, attribute values and
// entity values, and in CDATA a reference between two sections, as "]]>" ends one section and opens the
// next between "]]" and ">". In a name, comment or processing instruction they fail the event
// (kUnencodable), as markup that could not be read back does (kUnwritable: "--" in a comment, "?>" in
// PI data). In content, StartEntity writes the entity's reference and what the entity holds is skipped;
// in the internal subset, StartEntity("%name") writes the parameter-entity reference.
class Writer final : public Object,
                     public ContentHandler,
                     public LexicalHandler,
                     public DtdHandler,
                     public DeclHandler,
                     public ErrorHandler,
                     public LayoutHandler {
public:
    Writer();
    ~Writer() override;

    Status PutOmitXMLDeclaration(bool value) noexcept;
    Status PutStandalone(bool value) noexcept;
    Status PutIndent(bool value) noexcept;
    // Whether the writer's own declaration names version 1.1 rather than 1.0 (a replay sets it from the
    // document it replays).
    void PutVersion11(bool value) noexcept { m_version11 = value; }
    // Refuses (kUnknownEncoding) a name that is not an encoding name or that libxml2 cannot both write
    // and read.
    Status PutEncoding(std::u16string_view name);
    Status PutEncoding(std::string_view name);
    // The declaration's pseudo-attributes, written as they are in place of the writer's own declaration
    // (what omitXMLDeclaration and standalone would give); none for that.
    Status PutDeclaration(std::optional<std::string_view> pseudoAttributes);
    // Without indentation: a line end after the declaration, each top-level item and each declaration of
    // the internal subset, none inside elements (the layout of an unformatted save).
    Status PutLineEnds(bool value) noexcept;
    // The stream that receives the bytes; kInvalidArg for none.
    Status PutOutput(Stream* stream) noexcept;
    // Writes one node rather than a document: text, CDATA sections and entity references may stand
    // outside any element, and LoneAttribute may write an attribute. Set before StartDocument, with the
    // declaration omitted.
    void PutFragment(bool value) noexcept;
    // In a fragment, and as its whole content: the attribute as a start tag holds it (name="value").
    Status LoneAttribute(const Attribute& attribute);

    Status StartDocument() override;
    Status EndDocument() override;
    Status StartPrefixMapping(std::string_view prefix, std::string_view uri) override;
    Status EndPrefixMapping(std::string_view prefix) override;
    Status StartElement(std::string_view uri, std::string_view prefix, std::string_view localName,
                        std::span<const Attribute> attributes) override;
    Status EndElement(std::string_view uri, std::string_view prefix, std::string_view localName) override;
    Status Characters(std::string_view text) override;
    Status IgnorableWhitespace(std::string_view text) override;
    Status ProcessingInstruction(std::string_view target, std::string_view data) override;

    Status StartDTD(std::string_view name, ExternalId id) override;
    Status EndDTD() override;
    Status StartEntity(std::string_view name) override;
    Status EndEntity(std::string_view name) override;
    Status StartCDATA() override;
    Status EndCDATA() override;
    Status Comment(std::string_view text) override;

    Status NotationDecl(std::string_view name, ExternalId id) override;
    Status UnparsedEntityDecl(std::string_view name, ExternalId id, std::string_view notation) override;

    Status ElementDecl(std::string_view name, std::string_view model) override;
    Status AttributeDecl(std::string_view element, std::string_view attribute, std::string_view type,
                         std::string_view valueDefault, std::optional<std::string_view> value) override;
    Status InternalEntityDecl(std::string_view name, std::string_view value) override;
    Status ExternalEntityDecl(std::string_view name, ExternalId id) override;

    Status Error(std::string_view message, Status status) override;
    Status FatalError(std::string_view message, Status status) override;
    Status IgnorableWarning(std::string_view message, Status status) override;

    void NextElementHoldsCharacterData(bool holds) override;
    bool LaysOut() const noexcept override;

private:
    using Mode = EncodeMode;

    Status Fail(Status status) noexcept;
    Status Flush();
    bool Put(std::string_view utf8, Mode mode);
    void PutAscii(std::string_view ascii);
    // before and after are ASCII; markup is a name or markup text. False when markup is refused.
    bool PutWrapped(std::string_view before, std::string_view markup, std::string_view after);
    void CloseStartTag();
    void BeginItem(); // a new line and indentation before markup, where that changes no content
    void BeginDeclaration();
    template <class Markup> Status PutLeaf(bool writable, Markup&& markup);
    template <class Markup> Status PutMarkupDeclaration(std::string_view open, Markup&& markup);
    bool PutEntityName(std::string_view name);
    bool PutQuoted(std::string_view utf8, Mode mode);
    bool PutExternalId(ExternalId id);
    bool PutAttribute(const Attribute& a); // name="value", escaped, entity references written as such

    bool m_omitDeclaration = false;
    bool m_standalone = false;
    bool m_indent = false;
    bool m_lineEnds = false;
    bool m_version11 = false;
    bool m_fragment = false;
    std::optional<std::string> m_declaration;
    std::string m_encodingName = "UTF-8";
    std::unique_ptr<OutputEncoder> m_encoder;
    Ref<Stream> m_output;

    // State of the document being written.
    Status m_status = kOk;
    bool m_started = false;
    bool m_anyOutput = false;      // something was written before: the next top-level item starts a line
    bool m_startOpen = false;      // a start tag waits for ">" or "/>"
    bool m_hadChildMarkup = false; // the open element has child elements, comments or PIs
    bool m_inCData = false;
    bool m_inDtd = false;
    bool m_subsetOpen = false;
    int m_depth = 0;
    int m_mixedDepth = 0;         // depth of the element whose content holds character data, or 0
    int m_entityDepth = 0;        // open entities in content: their content is not written
    std::vector<char> m_preserve; // per open element, whether xml:space keeps its white space (not vector<bool>:
                                  // one byte each is cheaper to push and read)
    bool m_nextHoldsText = false;
    std::string m_cdataTail; // the last characters of the open CDATA section, to find "]]>" across calls
    std::vector<std::pair<std::string, std::string>> m_pendingPrefixes;
};

// Walks an engine document and sends its content to its writer: the internal subset's declarations, then
// comments, processing instructions and elements in document order.
// The processing instruction with target "xml" (the document's own declaration) is not replayed. An
// entity reference comes as StartEntity, its text and EndEntity; one to an entity the document does not
// declare and neither an external subset nor a parameter entity could is a fatal error (kUndeclaredEntity).
// A parameter-entity reference of the internal subset comes where it stood, as StartEntity("%name") and
// EndEntity; what its replacement text declared is not replayed beside it.
class Reader final : public Object {
public:
    // The writer that receives every event, as each of the handlers; kept alive while it is set.
    Status PutWriter(Writer* writer);

    // Replays document; a document without a root element is a fatal error (kRejected).
    Status Parse(Document* document);
    // Replays one node of a tree as a document of its own, for a writer in fragment mode: an element's
    // subtree, preceded by the declarations of the namespaces its names use that are declared outside it
    // (as StartPrefixMapping for its start tag); the DOCTYPE with its subset; an attribute, through the
    // writer's LoneAttribute; a text, CDATA section, comment, processing instruction or entity reference
    // alone. The document node replays as Parse replays its document.
    Status ParseNode(Node* node);

private:
    Ref<Writer> m_writer;
};

// Creations through the registry (ClassId::MXXMLWriter, ClassId::SAXXMLReader).
Status CreateWriter(Ref<Writer>& out);
Status CreateReader(Ref<Reader>& out);

} // namespace Nimbrel::Engine
