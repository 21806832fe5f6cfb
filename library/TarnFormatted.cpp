#include <nimbrel/Tarn.h>

#include "CallFailure.h"
#include "Diagnosis.h"
#include "Objects.h"
#include "engine/Dom.h"
#include "engine/Files.h"
#include "engine/Sax.h"
#include "engine/Stream.h"

namespace Nimbrel {

using namespace Engine;

BOOL CTarn::SaveWithFormatted(const std::optional<std::u16string>& path, const std::u16string& encoding) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        if (!m_pDocument) return Detail::FailCall(TarnError::NoDocument, "there is no document");
        Ref<Writer> writer;
        Ref<Reader> reader;
        if (Failed(CreateWriter(writer)) || !writer || Failed(CreateReader(reader)) || !reader)
            return Detail::FailCall(TarnError::Unavailable, "the writer or the reader cannot be created");

        if (Failed(writer->PutOmitXMLDeclaration(false)) || Failed(writer->PutStandalone(false)) ||
            Failed(writer->PutIndent(true)) || Failed(writer->PutEncoding(encoding)) ||
            Failed(reader->PutWriter(writer.Get())))
            return 0;

        // The output goes to the file as it is made, not through a copy of it in memory. Copied first:
        // once the file is written, remembering its path must not fail.
        std::u16string target = path ? *path : m_strFilePath;
        std::string native;
        if (target.empty() || !PathToNative(target, native))
            return Detail::FailCall(TarnError::InvalidPath, "the path is empty or not a file name");
        Ref<Stream> stream;
        if (Failed(CreateStream(stream)) || !stream) return Detail::FailCall(TarnError::OutOfMemory, "memory ran out");
        if (Failed(stream->OpenFile(native)))
            return Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError());
        if (Failed(writer->PutOutput(stream.Get()))) return 0;

        if (Failed(reader->Parse(Detail::Get(m_pDocument))))
            return stream->FileError()
                       ? Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError())
                       : 0;
        if (Failed(stream->Commit()))
            return Detail::FailCall(TarnError::Io, "the file cannot be written", stream->FileError());
        m_strFilePath.swap(target);
        return 1;
    });
}

} // namespace Nimbrel
