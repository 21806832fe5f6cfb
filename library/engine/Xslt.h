// The engine's stylesheet objects over libxslt: a template compiles a stylesheet document, a processor
// made from it holds the parameters, the input and the output of transforms.
//
// Stylesheets may read local files (document(), xsl:import, xsl:include) but never write files, create
// folders or reach the network, and the documents they read are parsed with the engine's rules.
#pragma once

#include "Object.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;

namespace Nimbrel::Engine {

class Document;
class Stream;
class CompiledStylesheet;

// Installs the engine's security preferences and document loader in libxslt. Called once from
// Initialise(); calling it again does nothing.
void InitialiseXslt() noexcept;

class Template final : public Object {
public:
    Template();
    ~Template() override;

    // Compiles a copy of document, which stays as it is. kRejected for a document that is not a stylesheet.
    Status PutStylesheet(Document* document);
    // kRejected before a stylesheet was compiled.
    Status CreateProcessor(Ref<Processor>& out);

private:
    Ref<CompiledStylesheet> m_compiled;
};

class Processor final : public Object {
public:
    explicit Processor(Ref<CompiledStylesheet> compiled);
    ~Processor() override;

    // A string parameter of the stylesheet, whatever the value holds (never read as an expression).
    // A second value for the same name replaces the first. kInvalidArg for a name that is not an NCName.
    Status AddParameter(std::u16string_view baseName, std::u16string_view value, std::u16string_view namespaceUri);
    // The document to transform. A transform leaves it exactly as it was: it works on the document and
    // puts back what libxslt changes there, or on a copy for a stylesheet that strips white space and for
    // a document holding entity references or CDATA sections, which the copy holds as xsltproc's parse
    // would (their content, text).
    Status PutInput(Document* document);
    // The stream that receives the result as a file would hold it: the bytes the stylesheet's xsl:output
    // asks for (method, encoding, declaration, indentation).
    Status PutOutput(Stream* stream);
    // Instead of a stream, the document whose content the result tree replaces: what its LoadXml makes of
    // the tree written as XML, declared as xsl:output asks (none for HTML). Transform fails (Cause::
    // TransformFailed) for the text output method and for a result with no root element, more than one,
    // or text beside it; with the parse's cause for a result that does not read back.
    Status PutOutput(Document* document);
    // Forgets the input and the output, and frees the last result tree. That tree stays until then: freed
    // before a call's own last large allocation (the folder listed when the file is committed, the string
    // decoded), it would have glibc consolidate every block of it inside that call.
    void Clear() noexcept;
    // Runs the transform; done is true when the whole result is in the output.
    Status Transform(bool& done);
    // The text of bytes a transform wrote into a stream, decoded from the encoding xsl:output names (a
    // byte order mark left out).
    Status DecodeOutput(const Stream& stream, std::u16string& out) const;

private:
    // Applies the stylesheet to source, which it leaves as it was; result (null on failure) is the caller's.
    Status Apply(_xmlDoc* source, _xmlDoc*& result);

    Ref<CompiledStylesheet> m_compiled;
    std::vector<std::pair<std::string, std::string>> m_parameters; // name ("{uri}name" in a namespace), value
    Ref<Document> m_input;
    Ref<Stream> m_output;
    Ref<Document> m_target;
    _xmlDoc* m_result = nullptr;
};

// Creation through the registry (ClassId::XSLTemplate).
Status CreateTemplate(Ref<Template>& out);

} // namespace Nimbrel::Engine
