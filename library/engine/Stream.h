// A growable memory stream, the output of the SAX writer and of stylesheet transforms; or a stream into
// a file, replaced safely when the stream is committed.
#pragma once

#include "Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nimbrel::Engine {

class FileReplacer;

// Output a file stream holds by default before it writes to the file: small outputs reach it in one piece.
inline constexpr std::size_t kHeldBeforeFile = 8u << 20;

class Stream final : public Object {
public:
    Stream() noexcept;
    ~Stream() override;

    // Makes this (still empty) stream write into the file at nativePath, in pieces of up to held bytes
    // gathered in memory, instead of a copy of the whole output (held 0: each write goes to the file as
    // it comes, for a writer that gathers its pieces itself). The file is replaced when Commit succeeds;
    // until then the old one stays as it was.
    Status OpenFile(const std::string& nativePath, std::size_t held = kHeldBeforeFile);
    // Writes what is held and replaces the file. For a stream opened with OpenFile only.
    Status Commit();
    // The errno of the file call that made OpenFile, Write or Commit fail; 0 for none.
    int FileError() const noexcept { return m_fileError; }

    // Appends at the current position; kOutOfMemory when the memory cannot grow, kIo when the file
    // cannot be written.
    Status Write(const void* bytes, std::size_t count);
    // The current position: the number of bytes written so far.
    std::uint64_t Position() const noexcept { return m_position; }
    // The stream's memory block, valid until the next Write. Of a memory stream only.
    const std::uint8_t* Data() const noexcept { return m_bytes.data(); }

private:
    Status Hold(const std::uint8_t* bytes, std::size_t count);

    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
    std::unique_ptr<FileReplacer> m_file;
    std::size_t m_held = kHeldBeforeFile;
    int m_fileError = 0;
};

Status CreateStream(Ref<Stream>& out);

} // namespace Nimbrel::Engine
