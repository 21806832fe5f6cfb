#include "SaveStream.h"

#include "CallFailure.h"

#include "engine/Failure.h"
#include "engine/Files.h"
#include "engine/Stream.h"

#include <cstdint>
#include <limits>

namespace Nimbrel {

BOOL SaveStreamToFile(Engine::Stream& stream, const std::u16string& path) {
    try {
        // The whole position counts: a stream of 4 GiB or more must not be cut to its low 32 bits.
        const std::uint64_t count = stream.Position();
        if (count > std::numeric_limits<std::size_t>::max())
            return Detail::FailCall(TarnError::OutOfMemory, "the output is larger than memory can hold");
        if (path.empty()) return Detail::FailCall(TarnError::InvalidPath, "no path to save to");
        int error = 0;
        const Engine::Status s = Engine::ReplaceFile(path, stream.Data(), static_cast<std::size_t>(count), &error);
        if (s == Engine::kInvalidArg) return Detail::FailCall(TarnError::InvalidPath, "the path is not a file name");
        if (Engine::Failed(s)) return Detail::FailCall(TarnError::Io, "the file cannot be written", error);
        return 1;
    } catch (...) { return 0; }
}

} // namespace Nimbrel
