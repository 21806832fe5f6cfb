// File access of the engine and the library: paths are file names, never URLs.
#pragma once

#include "Object.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// The path as the file system's bytes; FALSE for text that is not UTF-16 or holds a NUL.
bool PathToNative(std::u16string_view path, std::string& out);

// True for a regular file that can be opened for reading now. Folders, FIFOs and devices count as
// missing, and the probe never blocks.
bool IsReadableFile(const std::string& path) noexcept;

// Replaces a file safely: the bytes go to a temporary file beside the target, are flushed to disk and
// renamed over it. A symbolic link is written through; the target keeps its permission bits; a new file
// gets 0666 less the umask. Where the folder is not writable but the file is, the file is written in
// place. Until Commit succeeds the old file stays as it was, and a failure leaves no temporary behind.
class FileReplacer {
public:
    FileReplacer() = default;
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    ~FileReplacer();

    Status Open(const std::string& target);
    // A failed or short write makes Write and every later Commit fail.
    Status Write(const void* bytes, std::size_t count);
    // True when the file is written in place (no temporary): a failure then leaves it spoilt.
    bool InPlace() const noexcept { return m_inPlace; }
    Status Commit();

private:
    void Discard() noexcept;

    std::string m_target; // the file finally written (links resolved)
    std::string m_temp;   // empty when writing in place
    int m_fd = -1;
    bool m_failed = false;
    bool m_inPlace = false;
};

// Writes count bytes as the whole new content of path, through a FileReplacer.
Status ReplaceFile(std::u16string_view path, const void* bytes, std::size_t count);

} // namespace Nimbrel::Engine
