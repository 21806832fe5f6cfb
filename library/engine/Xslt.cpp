#include "Xslt.h"

#include "Dom.h"
#include "Failure.h"
#include "Stream.h"
#include "Utf.h"
#include "XsltChecks.h"
#include "XsltInPlace.h"
#include "XsltInput.h"
#include "XsltLoader.h"
#include "XsltReport.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxslt/imports.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <memory>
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
    if (scope.OutOfMemory()) return FailOutOfMemory();
    done = true;
    return kOk;
}

Status CreateTemplate(Ref<Template>& out) {
    Initialise();
    InitialiseXslt();
    return CreateRegistered(ClassId::XSLTemplate, out);
}

} // namespace Nimbrel::Engine
