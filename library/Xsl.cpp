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

// Transforms document into the output put, which put gives the processor; the processor keeps neither
// once the call is over. The one path of every transform call.
template <class Put> BOOL Transform(Detail::ProcessorObject* held, CTarn& document, Put&& put) {
    if (!held) return Detail::FailCall(TarnError::NoStylesheet, "no stylesheet is open");
    Processor& processor = *Detail::Get(held);
    struct Cleared {
        Processor& p;
        ~Cleared() { p.Clear(); }
    } cleared{processor};
    if (Failed(put(processor))) return 0;
    if (Failed(processor.PutInput(Detail::Get(Detail::DocumentOf(document))))) return 0;
    bool done = false;
    return !Failed(processor.Transform(done)) && done;
}

} // namespace

BOOL CXsl::TransformToFile(CTarn& document, const std::u16string& path) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        if (!m_pProcessor) return Detail::FailCall(TarnError::NoStylesheet, "no stylesheet is open");
        // The output goes to the file as it is made, not through a copy of it in memory.
        std::string native;
        if (path.empty() || !PathToNative(path, native))
            return Detail::FailCall(TarnError::InvalidPath, "the path is empty or not a file name");
        Ref<Stream> stream;
        if (Failed(CreateStream(stream)) || !stream) return 0;
        if (Failed(stream->OpenFile(native)))
            return Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError());
        if (!Transform(m_pProcessor, document, [&](Processor& p) { return p.PutOutput(stream.Get()); })) return 0;
        if (Failed(stream->Commit()))
            return Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError());
        return 1;
    });
}

BOOL CXsl::TransformToString(CTarn& document, std::u16string& result) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        Ref<Stream> stream;
        if (Failed(CreateStream(stream)) || !stream) return 0;
        if (!Transform(m_pProcessor, document, [&](Processor& p) { return p.PutOutput(stream.Get()); })) return 0;
        std::u16string text;
        if (Failed(Detail::Get(m_pProcessor)->DecodeOutput(*stream, text))) return 0;
        result.swap(text);
        return 1;
    });
}

BOOL CXsl::TransformToDocument(CTarn& document, CTarn& result) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        if (!m_pProcessor) return Detail::FailCall(TarnError::NoStylesheet, "no stylesheet is open");
        // A document of its own until the transform succeeds: result (which may be document itself) keeps
        // what it holds until then.
        const Ref<Document> fresh = Detail::NewDocument(result.GetPreserveWhiteSpace() != 0);
        if (!fresh) return 0;
        if (!Transform(m_pProcessor, document, [&](Processor& p) { return p.PutOutput(fresh.Get()); })) return 0;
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
