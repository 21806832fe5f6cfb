#include "Files.h"

#include "Utf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace Nimbrel::Engine {

bool PathToNative(std::u16string_view path, std::string& out) { return ToUtf8(path, out, TextRule::Any); }

bool IsReadableFile(const std::string& path) noexcept {
    if (path.empty()) return false;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

namespace {
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links so the file they name is replaced, not the link.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return current;
        target.resize(static_cast<std::size_t>(n));
        current = (!target.empty() && target[0] == '/') ? target : Folder(current) + "/" + target;
    }
    return current;
}

bool WriteAll(int fd, const void* bytes, std::size_t count) noexcept {
    const auto* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

FileReplacer::~FileReplacer() { Discard(); }

void FileReplacer::Discard() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

Status FileReplacer::Open(const std::string& target) {
    Discard();
    m_failed = false;
    m_inPlace = false;
    if (target.empty()) return kIo;
    m_target = ResolveLinks(target);

    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return kIo;
    // A target that cannot be written fails as it would have without the temporary file.
    if (exists && ::access(m_target.c_str(), W_OK) != 0) return kIo;

    const std::string folder = Folder(m_target);
    if (::access(folder.c_str(), W_OK) != 0) {
        if (!exists) return kIo;
        // The folder takes no new file but the file itself is writable: write it in place.
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) return kIo;
        m_inPlace = true;
        return kOk;
    }

    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A short name of its own: the target's name may already be as long as a name can be.
        char name[32];
        std::snprintf(name, sizeof name, "/.~nimbrel-%08x.tmp", static_cast<unsigned>(random()));
        std::string temp = folder + name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return kIo;
        }
        m_fd = fd;
        m_temp = std::move(temp);
        if (::fchmod(m_fd, mode) != 0) {
            Discard();
            return kIo;
        }
        if (exists) {
            // Keep the owner where we may (root saving another user's file); failure is harmless.
            [[maybe_unused]] const int ignored = ::fchown(m_fd, st.st_uid, st.st_gid);
        }
        return kOk;
    }
    return kIo;
}

Status FileReplacer::Write(const void* bytes, std::size_t count) {
    if (m_fd < 0 || m_failed) return kIo;
    if (!WriteAll(m_fd, bytes, count)) {
        m_failed = true;
        return kIo;
    }
    return kOk;
}

Status FileReplacer::Commit() {
    if (m_fd < 0 || m_failed) {
        Discard();
        return kIo;
    }
    const bool flushed = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!flushed || !closed) {
        Discard();
        return kIo;
    }
    if (m_inPlace) return kOk;
    const std::string folder = Folder(m_target); // named first: once the file is replaced, nothing may fail
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Discard();
        return kIo;
    }
    m_temp.clear();
    // Make the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return kOk;
}

Status ReplaceFile(std::u16string_view path, const void* bytes, std::size_t count) {
    std::string native;
    if (!PathToNative(path, native)) return kInvalidArg;
    FileReplacer file;
    Status s = file.Open(native);
    if (Failed(s)) return s;
    s = file.Write(bytes, count);
    if (Failed(s)) return s;
    return file.Commit();
}

} // namespace Nimbrel::Engine
