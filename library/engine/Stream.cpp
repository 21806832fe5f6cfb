#include "Stream.h"

#include "Base64.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace Nimbrel::Engine {

Status Stream::Write(const void* bytes, std::size_t count) {
    if (count == 0) return kOk;
    if (!bytes) return kInvalidArg;
    try {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        const std::size_t needed = m_bytes.size() + count;
        if (needed < count) return kOutOfMemory;
        if (needed > m_bytes.capacity()) {
            // Grown by hand, so that the new block is advised before the old content is copied into it:
            // a large document's output otherwise costs more in page faults than in writing.
            std::vector<std::uint8_t> bigger;
            bigger.reserve(std::max({needed, 2 * m_bytes.capacity(), std::size_t{64} << 10}));
            AdviseHugePages(bigger.data(), bigger.capacity());
            bigger.insert(bigger.end(), m_bytes.begin(), m_bytes.end());
            m_bytes.swap(bigger);
        }
        m_bytes.insert(m_bytes.end(), p, p + count);
    } catch (const std::bad_alloc&) { return kOutOfMemory; } catch (const std::length_error&) {
        return kOutOfMemory;
    }
    m_position = m_bytes.size();
    return kOk;
}

Status CreateStream(Ref<Stream>& out) {
    try {
        out = MakeObject<Stream>();
    } catch (const std::bad_alloc&) {
        out.Reset();
        return kOutOfMemory;
    }
    return kOk;
}

} // namespace Nimbrel::Engine
