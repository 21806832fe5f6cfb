// File access of the engine and the library: paths are file names, never URLs.
#pragma once

#include "Object.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// The path as the file system's bytes; FALSE for text that is not UTF-16 or holds a NUL.
bool PathToNative(std::u16string_view path, std::string& out);

// True for a regular file that can be opened for reading now. Folders, FIFOs and devices count as
// missing, and the probe never blocks.
bool IsReadableFile(const std::string& path) noexcept;

// Replaces a file safely: the bytes go to a temporary file beside the target (unnamed until it is complete,
// where the file system and /proc allow), are flushed to disk and renamed over it. The temporary file takes
// the target's owner, group, permission bits, ACLs and extended attributes; a new file gets what the kernel
// gives a file created with 0666 (the umask or the folder's default ACL). A symbolic link is written
// through, except another user's link in a sticky, world-writable folder (EACCES); a loop fails. Where a
// new file cannot stand in for the target (the folder takes no new file, the file has other names, or its
// owner or attributes cannot be given to a new file) the file is written in place: the space is reserved
// and the old bytes kept until the new ones are on disk, so a failure puts the old content back, and where
// the folder takes one, a flushed copy of the old content stands beside the file meanwhile, so a crash
// leaves it to recover from. Until Commit succeeds the old file stays as it was, and a failure leaves no
// temporary behind. Each save removes the temporaries that killed saves of the same file left (and, once
// it succeeds, their copies of the old content), never one a running save still holds.
class FileReplacer {
public:
    FileReplacer() = default;
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    ~FileReplacer();

    Status Open(const std::string& target);
    // A failed or short write makes Write and every later Commit fail; one past the process's file-size
    // limit fails with EFBIG instead of raising SIGXFSZ.
    Status Write(const void* bytes, std::size_t count);
    // True when the file is written in place (no temporary): a failure then leaves it spoilt.
    bool InPlace() const noexcept { return m_inPlace; }
    Status Commit();
    // The errno of the call that made Open, Write or Commit fail; 0 while nothing failed.
    int Error() const noexcept { return m_error; }

private:
    Status OpenInPlace();
    int WriteInPlace();
    Status Fail(int error) noexcept;
    void Discard() noexcept;

    std::string m_target;  // the file finally written (links resolved)
    std::string m_folder;  // the folder that holds it
    std::string m_prefix;  // how its temporaries' names start; empty when the folder takes no new file
    std::string m_temp;    // the temporary's name; empty while it has none (unnamed, or in place)
    std::string m_pending; // in place: the new content, written by Commit
    std::uint64_t m_written = 0;
    std::uint64_t m_flushed = 0; // bytes whose writing to disk is started
    static constexpr std::uint64_t kFlushEvery = 8u << 20;
    std::uint64_t m_sizeLimit = 0; // the process's file-size limit (RLIMIT_FSIZE)
    int m_fd = -1;
    int m_error = 0;
    bool m_failed = false;
    bool m_inPlace = false;
    bool m_readable = false; // in place: the old content can be read back
};

// Writes count bytes as the whole new content of path, through a FileReplacer. A failure stores the
// errno of the failing call in *error when error is not null.
Status ReplaceFile(std::u16string_view path, const void* bytes, std::size_t count, int* error = nullptr);

} // namespace Nimbrel::Engine
