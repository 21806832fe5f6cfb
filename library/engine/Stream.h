// A growable memory stream, the output of the SAX writer and of stylesheet transforms.
#pragma once

#include "Object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Nimbrel::Engine {

class Stream final : public Object {
public:
    // Appends at the current position; kOutOfMemory when the memory cannot grow.
    Status Write(const void* bytes, std::size_t count);
    // The current position: the number of bytes written so far.
    std::uint64_t Position() const noexcept { return m_position; }
    // The stream's memory block, valid until the next Write.
    const std::uint8_t* Data() const noexcept { return m_bytes.data(); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

Status CreateStream(Ref<Stream>& out);

} // namespace Nimbrel::Engine
