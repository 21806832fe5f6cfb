// Safe file replacement for the sides that write files themselves, so that their saves do the same
// work as Nimbrel's (temporary file, flushed to disk, renamed over the target).
#include "Sides.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bench {

int OpenTemporary(const std::string& path, std::string& temp) {
    temp = path + ".tmpXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd >= 0) ::fchmod(fd, 0644);
    return fd;
}

bool CommitTemporary(int fd, const std::string& temp, const std::string& path) {
    const bool ok = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : kFailed;
}

} // namespace Bench
