#include <nimbrel/Tarn.h>

#include "SaveStream.h"
#include "engine/Dom.h"
#include "engine/Stream.h"
#include "engine/Xslt.h"

namespace Nimbrel {

using namespace Engine;

CXsl::CXsl() noexcept = default;

CXsl::~CXsl() { Close(); }

BOOL CXsl::Open(const std::u16string& path) {
    try {
        Close();
        if (Failed(CreateTemplate(m_pTemplate)) || !m_pTemplate) return 0;
        if (Failed(CreateDocument(ClassId::FreeThreadedDOMDocument, m_pStyleSheet)) || !m_pStyleSheet) return 0;
        m_pStyleSheet->PutStylesheetEntities(true);
        bool loaded = false;
        if (Failed(m_pStyleSheet->Load(path, loaded)) || !loaded) return 0;
        if (Failed(m_pTemplate->PutStylesheet(m_pStyleSheet.Get()))) return 0;
        if (Failed(m_pTemplate->CreateProcessor(m_pProcessor))) return 0;
        return m_pProcessor ? 1 : 0;
    } catch (...) { return 0; }
}

BOOL CXsl::AddParameter(const std::u16string& name, const std::u16string& value) {
    try {
        if (!m_pProcessor) return 0;
        return Failed(m_pProcessor->AddParameter(name, value, u"")) ? 0 : 1;
    } catch (...) { return 0; }
}

BOOL CXsl::TransformToFile(CTarn& document, const std::u16string& path) {
    try {
        Ref<Stream> stream;
        if (Failed(CreateStream(stream)) || !stream) return 0;
        if (!m_pProcessor) return 0;
        Processor& processor = *m_pProcessor;
        // The processor keeps neither the document nor the stream once the call is over.
        struct Cleared {
            Processor& p;
            ~Cleared() { p.Clear(); }
        } cleared{processor};
        if (Failed(processor.PutOutput(stream.Get()))) return 0;
        if (Failed(processor.PutInput(document.m_pDocument.Get()))) return 0;
        bool done = false;
        if (Failed(processor.Transform(done)) || !done) return 0;
        return SaveStreamToFile(*stream, path);
    } catch (...) { return 0; }
}

void CXsl::Close() {
    m_pTemplate.Reset();
    m_pStyleSheet.Reset();
    m_pProcessor.Reset();
}

} // namespace Nimbrel
