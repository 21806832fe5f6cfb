#include "Stream.h"

#include "Files.h"
#include "Memory.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace Nimbrel::Engine {

Stream::Stream() noexcept = default;
Stream::~Stream() = default;

Status Stream::OpenFile(const std::string& nativePath, std::size_t held) {
    if (m_file || m_position != 0) return kRejected;
    m_held = held;
    try {
        auto file = std::make_unique<FileReplacer>();
        const Status s = file->Open(nativePath);
        if (Failed(s)) {
            m_fileError = file->Error();
            return s;
        }
        m_file = std::move(file);
    } catch (const std::bad_alloc&) { return kOutOfMemory; }
    return kOk;
}

Status Stream::Commit() {
    if (!m_file) return kRejected;
    Status s = m_bytes.empty() ? kOk : m_file->Write(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    if (!Failed(s)) s = m_file->Commit();
    if (Failed(s)) m_fileError = m_file->Error();
    m_file.reset();
    return s;
}

Status Stream::Write(const void* bytes, std::size_t count) {
    if (count == 0) return kOk;
    if (!bytes) return kInvalidArg;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // A file written in place (its folder is not writable) would be spoilt by a failure half-way:
    // everything is held until Commit then, as in a memory stream.
    if (m_file && !m_file->InPlace() && m_bytes.size() + count > m_held) {
        Status s = m_bytes.empty() ? kOk : m_file->Write(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
        if (!Failed(s)) s = m_file->Write(p, count);
        if (Failed(s)) {
            m_fileError = m_file->Error();
            return s;
        }
        m_position += count;
        return kOk;
    }
    const Status s = Hold(p, count);
    if (!Failed(s)) m_position += count;
    return s;
}

Status Stream::Hold(const std::uint8_t* p, std::size_t count) {
    try {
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
