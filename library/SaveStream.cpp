#include "SaveStream.h"

#include "engine/Files.h"
#include "engine/Stream.h"

#include <cstdint>
#include <limits>

namespace Nimbrel {

BOOL SaveStreamToFile(Engine::Stream& stream, const std::u16string& path) {
    try {
        // The whole position counts: a stream of 4 GiB or more must not be cut to its low 32 bits.
        const std::uint64_t count = stream.Position();
        if (count > std::numeric_limits<std::size_t>::max()) return 0;
        const Engine::Status s = Engine::ReplaceFile(path, stream.Data(), static_cast<std::size_t>(count));
        return Engine::Failed(s) ? 0 : 1;
    } catch (...) { return 0; }
}

} // namespace Nimbrel
