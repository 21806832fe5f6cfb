#include "Xslt.h"

#include "Dom.h"
#include "Failure.h"
#include "Parse.h"
#include "Stream.h"
#include "Utf.h"
#include "XPath.h"
#include "XsltChecks.h"
#include "XsltInPlace.h"
#include "XsltInput.h"
#include "XsltLoader.h"
#include "XsltReport.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <libxslt/imports.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

struct FreeContext {
    void operator()(xsltTransformContextPtr c) const noexcept { xsltFreeTransformContext(c); }
};
using ContextPtr = std::unique_ptr<xsltTransformContext, FreeContext>;

struct FreeBuffer {
    void operator()(xmlBufferPtr b) const noexcept { xmlBufferFree(b); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, FreeBuffer>;

struct CloseEncoder {
    void operator()(xmlCharEncodingHandlerPtr e) const noexcept { xmlCharEncCloseFunc(e); }
};
using EncoderPtr = std::unique_ptr<xmlCharEncodingHandler, CloseEncoder>;

int WriteToStream(void* context, const char* buffer, int length) {
    if (length < 0) return -1;
    return Failed(static_cast<Stream*>(context)->Write(buffer, static_cast<std::size_t>(length))) ? -1 : length;
}

int AppendToString(void* context, const char* buffer, int length) {
    if (length < 0) return -1;
    try {
        static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    } catch (...) { return -1; }
    return length;
}

int CloseNothing(void*) { return 0; }

// The encoder for the encoding xsl:output names; null for UTF-8, which needs none.
Status FindEncoder(xsltStylesheetPtr style, xmlCharEncodingHandlerPtr& encoder) {
    encoder = nullptr;
    const xmlChar* encoding = nullptr;
    XSLT_GET_IMPORT_PTR(encoding, style, encoding)
    if (!encoding) return kOk;
    encoder = xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
    // libxslt would write UTF-8 under the unknown name: a file no reader could decode.
    if (!encoder) return Fail(kRejected, Cause::Encoding, "xsl:output names an unknown encoding");
    if (xmlStrcasecmp(reinterpret_cast<const xmlChar*>(encoder->name), BAD_CAST "UTF-8") == 0) {
        xmlCharEncCloseFunc(encoder);
        encoder = nullptr;
    }
    return kOk;
}

// Whether xsl:output asks for the text method, whose result is no document.
bool WritesText(xsltStylesheetPtr style) noexcept {
    const xmlChar* method = nullptr;
    const xmlChar* uri = nullptr;
    XSLT_GET_IMPORT_PTR(method, style, method)
    XSLT_GET_IMPORT_PTR(uri, style, methodURI)
    return !uri && xmlStrEqual(method, BAD_CAST "text");
}

// The result as xsl:output asks for it (method, encoding, indentation), into the stream.
Status SaveResult(xmlDocPtr result, xsltStylesheetPtr style, Stream& stream) {
    xmlCharEncodingHandlerPtr encoder = nullptr;
    const Status found = FindEncoder(style, encoder);
    if (Failed(found)) return found;
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteToStream, CloseNothing, &stream, encoder);
    if (!buffer) {
        if (encoder) xmlCharEncCloseFunc(encoder);
        return kOutOfMemory;
    }
    const EscapedNamespaceNames escaped(result);
    const int written = escaped.Done() ? xsltSaveResultTo(buffer, result, style) : -1;
    const bool failed = buffer->error != 0;
    const int closed = xmlOutputBufferClose(buffer);
    if (written < 0 || failed || closed < 0) {
        if (stream.FileError() != 0) return FailFile(kIo, Cause::Io, "the file cannot be written", stream.FileError());
        return Fail(kIo, Cause::TransformFailed, "the result cannot be written");
    }
    return kOk;
}

// The declaration xsl:output asks for, naming the encoding a save of the document then writes; none for
// an HTML result, whose file has none either.
std::string Declaration(xmlDocPtr result, xsltStylesheetPtr style) {
    int omit = -1, standalone = -1;
    const xmlChar* encoding = nullptr;
    XSLT_GET_IMPORT_INT(omit, style, omitXmlDeclaration)
    XSLT_GET_IMPORT_INT(standalone, style, standalone)
    XSLT_GET_IMPORT_PTR(encoding, style, encoding)
    if (result->type == XML_HTML_DOCUMENT_NODE || omit == 1) return {};
    std::string text = "<?xml version=\"1.0\"";
    if (encoding) text += " encoding=\"" + std::string(reinterpret_cast<const char*>(encoding)) + '"';
    if (standalone >= 0) text += standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    return text + "?>\n";
}

// The result tree into the document, as its LoadXml reads the tree written as XML in UTF-8, whatever the
// output method: the same text, markup written with disable-output-escaping included, that a file of the
// xml method would hold.
Status LoadResult(xmlDocPtr result, xsltStylesheetPtr style, Document& target) {
    int roots = 0;
    bool outside = false; // text beside the root element
    for (xmlNodePtr n = result->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) ++roots;
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && !xmlIsBlankNode(n)) outside = true;
    }
    if (roots == 0) return Fail(kRejected, Cause::TransformFailed, "the result has no root element");
    if (roots > 1) return Fail(kRejected, Cause::TransformFailed, "the result has more than one root element");
    if (outside) return Fail(kRejected, Cause::TransformFailed, "the result holds text outside its root element");
    xmlCharEncodingHandlerPtr encoder = nullptr;
    const Status found = FindEncoder(style, encoder); // a document that could not be saved as it says is refused
    if (Failed(found)) return found;
    if (encoder) xmlCharEncCloseFunc(encoder);

    std::string xml = Declaration(result, style);
    xmlSaveCtxtPtr save = xmlSaveToIO(AppendToString, CloseNothing, &xml, "UTF-8",
                                      XML_SAVE_NO_DECL | XML_SAVE_AS_XML | XML_SAVE_NO_XHTML);
    if (!save) return kOutOfMemory;
    const EscapedNamespaceNames escaped(result);
    const long written = escaped.Done() ? xmlSaveDoc(save, result) : -1;
    const int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0) return FailOutOfMemory();
    // Read by LoadXml itself, so that the document is what that call makes of the text.
    std::u16string text;
    AppendUtf16(xml, text);
    xml = std::string();
    bool loaded = false;
    const Status s = target.LoadXml(text, loaded);
    if (Failed(s)) return s;
    return loaded ? kOk : kFail;
}

} // namespace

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
        if (scope.OutOfMemory()) return FailOutOfMemory();
        return FailWithReport(kRejected, Cause::NotStylesheet, "the document is not a stylesheet");
    }
    copy.release(); // now the stylesheet's
    // Short of memory libxslt may leave out part of the stylesheet without counting an error. Its XPath
    // compiler reports only into its context, which is the stylesheet's.
    const bool xpathFailed = style->xpathCtxt && style->xpathCtxt->lastError.code == XML_ERR_NO_MEMORY;
    if (scope.OutOfMemory() || xpathFailed || style->errors != 0) {
        xsltFreeStylesheet(style);
        if (scope.OutOfMemory() || xpathFailed) return FailOutOfMemory();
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
Processor::~Processor() { xmlFreeDoc(m_result); }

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
    m_target.Reset();
    return kOk;
}

Status Processor::PutOutput(Document* document) {
    if (!document) return kInvalidArg;
    m_target = Ref<Document>::Share(document);
    m_output.Reset();
    return kOk;
}

void Processor::Clear() noexcept {
    m_input.Reset();
    m_output.Reset();
    m_target.Reset();
    xmlFreeDoc(std::exchange(m_result, nullptr));
}

Status Processor::Transform(bool& done) {
    done = false;
    if (!m_input || (!m_output && !m_target) || !m_compiled) return kRejected;
    xmlDocPtr source = m_input->Raw();
    if (!source || !xmlDocGetRootElement(source))
        return Fail(kRejected, Cause::NoDocument, "the document has no root element");
    xsltStylesheetPtr style = m_compiled->style;
    if (!OwnLoaderInstalled())
        return Fail(kRejected, Cause::Unavailable, "the host program replaced the stylesheet document loader");
    if (m_target && WritesText(style))
        return Fail(kRejected, Cause::TransformFailed, "the output method is text: the result is no document");

    XsltScope scope;
    xmlFreeDoc(std::exchange(m_result, nullptr));
    Status s = Apply(source, m_result);
    if (Failed(s)) return s;
    // The input is as it was again before the result goes anywhere: it may be the target's own document.
    s = m_target ? LoadResult(m_result, style, *m_target) : SaveResult(m_result, style, *m_output);
    if (Failed(s)) return s;
    if (scope.OutOfMemory()) return FailOutOfMemory();
    done = true;
    return kOk;
}

Status Processor::Apply(xmlDocPtr source, xmlDocPtr& made) {
    made = nullptr;
    xsltStylesheetPtr style = m_compiled->style;
    XsltScope scope;
    // Copying the input costs as much as most transforms: only a stylesheet that strips white space, and
    // so would free nodes of the input, or an input that holds entity references or CDATA sections, which
    // the copy replaces as xsltproc's parse would, gets a copy. Any other works on the input, which
    // InPlace restores.
    InPlace inPlace(source);
    bool copying = m_compiled->stripsSpace;
    if (!copying) {
        const Status prepared = inPlace.Prepare(m_compiled->marksSource, copying);
        if (Failed(prepared)) return prepared;
    }
    DocPtr copy;
    if (copying) {
        copy = CopyForXslt(source);
        if (!copy) return kOutOfMemory;
    }
    xmlDocPtr input = copying ? copy.get() : source;
    const ContextPtr context(copying ? xsltNewTransformContext(style, input) : inPlace.NewContext(style));
    if (!context) return kOutOfMemory;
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
    DocPtr result;
    {
        const ClassicNumbers numbers; // xsl:value-of of a number: "0.5", never "0,5"
        result.reset(xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, context.get()));
    }
    inPlace.Ran(context->sourceDocDirty != 0);
    if (scope.OutOfMemory()) return Fail(kFail, Cause::OutOfMemory, "memory ran out");
    // A message that stopped the transform says why in the stylesheet's own words.
    if (context->state == XSLT_STATE_STOPPED && t_messageLast)
        return Fail(kFail, Cause::TransformFailed, t_message, t_messageLine);
    if (!result || context->state != XSLT_STATE_OK)
        return FailWithReport(kFail, Cause::TransformFailed, "the stylesheet stopped with an error");
    made = result.release();
    return kOk;
}

Status Processor::DecodeOutput(const Stream& stream, std::u16string& out) const {
    out.clear();
    if (!m_compiled) return kRejected;
    const std::uint8_t* bytes = stream.Data();
    const std::uint64_t size = stream.Position();
    xmlCharEncodingHandlerPtr decoder = nullptr;
    const Status found = FindEncoder(m_compiled->style, decoder);
    if (Failed(found)) return found;
    if (!decoder) {
        AppendUtf16(bytes, static_cast<std::size_t>(size), out);
    } else {
        const EncoderPtr closer(decoder);
        QuietErrors quiet;
        const BufferPtr utf8(xmlBufferCreate());
        if (!utf8) return kOutOfMemory;
        // In pieces, as libxml2 counts in int; a character cut at the end of a piece starts the next one.
        constexpr std::uint64_t kPiece = 1u << 20;
        for (std::uint64_t at = 0; at < size;) {
            const int length = static_cast<int>(std::min(kPiece, size - at));
            const BufferPtr in(xmlBufferCreateStatic(const_cast<std::uint8_t*>(bytes + at), length));
            if (!in) return kOutOfMemory;
            xmlBufferEmpty(utf8.get());
            const int converted = xmlCharEncInFunc(decoder, utf8.get(), in.get());
            const int used = length - xmlBufferLength(in.get());
            if (quiet.OutOfMemory()) return FailOutOfMemory();
            if (converted < 0 || used <= 0)
                return Fail(kFail, Cause::Encoding, "the output does not decode from its encoding");
            AppendUtf16(xmlBufferContent(utf8.get()), static_cast<std::size_t>(xmlBufferLength(utf8.get())), out);
            at += static_cast<std::uint64_t>(used);
        }
    }
    if (!out.empty() && out.front() == u'\uFEFF') out.erase(0, 1);
    return kOk;
}

Status CreateTemplate(Ref<Template>& out) {
    Initialise();
    InitialiseXslt();
    return CreateRegistered(ClassId::XSLTemplate, out);
}

} // namespace Nimbrel::Engine
