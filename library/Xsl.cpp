#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include "CallFailure.h"
#include "Diagnosis.h"
#include "NewDocument.h"
#include "Objects.h"
#include "engine/Dom.h"
#include "engine/Files.h"
#include "engine/Resolve.h"
#include "engine/Stream.h"
#include "engine/Xslt.h"

namespace Nimbrel {

using namespace Engine;

CXsl::CXsl() noexcept = default;

CXsl::~CXsl() { Close(); }

BOOL CXsl::Open(const std::u16string& path) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        Close();
        Ref<Template> compiler;
        const Status made = CreateTemplate(compiler);
        Detail::Put(m_pTemplate, compiler);
        if (Failed(made) || !compiler)
            return Detail::FailCall(TarnError::Unavailable, "the stylesheet class cannot be created");
        Ref<Document> sheet;
        const Status created = CreateDocument(ClassId::FreeThreadedDOMDocument, sheet);
        Detail::Put(m_pStyleSheet, sheet);
        if (Failed(created) || !sheet)
            return Detail::FailCall(TarnError::Unavailable, "the document class cannot be created");
        sheet->PutStylesheetEntities(true);
        std::string native;
        if (path.empty() || !PathToNative(path, native))
            return Detail::FailCall(TarnError::InvalidPath, "the path is empty or not a file name");
        // An address that names no local file leads where the system catalog maps it, as the addresses of
        // a stylesheet's own imports do.
        std::u16string source = path, converted;
        std::string mapped;
        if (!IsReadableFile(native) && LocalFileFor(native.c_str(), nullptr, mapped) && mapped != native &&
            TextForm::FromUtf8(mapped, converted))
            source.swap(converted);
        bool loaded = false;
        if (Failed(sheet->Load(source, loaded)) || !loaded) return 0;
        if (Failed(compiler->PutStylesheet(sheet.Get()))) return 0;
        Ref<Processor> processor;
        const Status compiled = compiler->CreateProcessor(processor);
        Detail::Put(m_pProcessor, processor);
        if (Failed(compiled)) return 0;
        return processor ? 1 : 0;
    });
}

BOOL CXsl::AddParameter(const std::u16string& name, const std::u16string& value) {
    try {
        if (!m_pProcessor) return 0;
        return Failed(Detail::Get(m_pProcessor)->AddParameter(name, value, u"")) ? 0 : 1;
    } catch (...) { return 0; }
}

namespace {

// One transform call of a processor, which is cleared when the object goes: it keeps neither the document,
// the output nor the result tree once the call is over. Made before the objects that receive the output,
// it goes after them, so that the result tree is freed last: a large block freed or asked for after the
// tree's blocks would have glibc consolidate every one of them inside the call.
class TransformCall {
public:
    explicit TransformCall(Detail::ProcessorObject* held) noexcept : m_processor(Detail::Get(held)) {}
    ~TransformCall() {
        if (m_processor) m_processor->Clear();
    }
    TransformCall(const TransformCall&) = delete;
    TransformCall& operator=(const TransformCall&) = delete;

    // Transforms document into the output that put gives the processor. FALSE without a stylesheet.
    template <class Put> BOOL Run(CTarn& document, Put&& put) {
        if (!m_processor) return Detail::FailCall(TarnError::NoStylesheet, "no stylesheet is open");
        if (Failed(put(*m_processor))) return 0;
        if (Failed(m_processor->PutInput(Detail::Get(Detail::DocumentOf(document))))) return 0;
        bool done = false;
        return !Failed(m_processor->Transform(done)) && done;
    }
    Processor* operator->() const noexcept { return m_processor; }
    explicit operator bool() const noexcept { return m_processor != nullptr; }

private:
    Processor* m_processor;
};

} // namespace

BOOL CXsl::TransformToFile(CTarn& document, const std::u16string& path) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        TransformCall call(m_pProcessor);
        if (!call) return Detail::FailCall(TarnError::NoStylesheet, "no stylesheet is open");
        // The output goes to the file as it is made, in the pieces libxml2's output buffer gathers, not
        // through a copy of it in memory.
        std::string native;
        if (path.empty() || !PathToNative(path, native))
            return Detail::FailCall(TarnError::InvalidPath, "the path is empty or not a file name");
        Ref<Stream> stream;
        if (Failed(CreateStream(stream)) || !stream) return 0;
        if (Failed(stream->OpenFile(native, 0)))
            return Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError());
        if (!call.Run(document, [&](Processor& p) { return p.PutOutput(stream.Get()); })) return 0;
        if (Failed(stream->Commit()))
            return Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError());
        return 1;
    });
}

BOOL CXsl::TransformToString(CTarn& document, std::u16string& result) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        TransformCall call(m_pProcessor);
        Ref<Stream> stream;
        if (Failed(CreateStream(stream)) || !stream) return 0;
        if (!call.Run(document, [&](Processor& p) { return p.PutOutput(stream.Get()); })) return 0;
        std::u16string text;
        if (Failed(call->DecodeOutput(*stream, text))) return 0;
        result.swap(text);
        return 1;
    });
}

BOOL CXsl::TransformToDocument(CTarn& document, CTarn& result) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        TransformCall call(m_pProcessor);
        if (!call) return Detail::FailCall(TarnError::NoStylesheet, "no stylesheet is open");
        // A document of its own until the transform succeeds: result (which may be document itself) keeps
        // what it holds until then.
        const Ref<Document> fresh = Detail::NewDocument(result.GetPreserveWhiteSpace() != 0);
        if (!fresh) return 0;
        if (!call.Run(document, [&](Processor& p) { return p.PutOutput(fresh.Get()); })) return 0;
        Detail::PutDocument(result, reinterpret_cast<Detail::DocumentObject*>(fresh.Get()));
        return 1;
    });
}

void CXsl::Close() {
    Detail::Drop(m_pTemplate);
    Detail::Drop(m_pStyleSheet);
    Detail::Drop(m_pProcessor);
}

} // namespace Nimbrel
