#include "Files.h"

#include "Utf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <new>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

std::string Join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    return path.append(name);
}

// The kernel's rule for links in sticky, world-writable folders (protected_symlinks), which it cannot
// apply to a walk the engine does itself: such a link is followed only when it belongs to the caller or to
// the folder's owner, so that no other user can point a save at a file of their choosing.
bool MayFollow(const std::string& link, const struct stat& st) {
    struct stat folder {};
    if (::stat(Folder(link).c_str(), &folder) != 0) return false;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & kShared) != kShared || st.st_uid == ::geteuid() || st.st_uid == folder.st_uid) return true;
    errno = EACCES;
    return false;
}

// Follows symbolic links so the file they name is replaced, not the link. A missing last name ends the
// walk (the file is new); a loop, a link that may not be followed or a folder that cannot be looked into
// is an error (errno says which).
bool ResolveLinks(const std::string& path, std::string& out) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            out = std::move(current);
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = std::move(current);
            return true;
        }
        if (!MayFollow(current, st)) return false;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        current = (!target.empty() && target[0] == '/') ? target : Folder(current) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// 0 or the errno of the failing call.
int WriteAll(int fd, const char* p, std::size_t count, off_t offset = -1) noexcept {
    while (count > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, count) : ::pwrite(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        count -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

int ReadAll(int fd, char* p, std::size_t count) noexcept {
    off_t offset = 0;
    while (count > 0) {
        const ssize_t n = ::pread(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO; // the file shrank under us
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

// The NUL-separated names of the extended attributes of path (or of fd when path is null); an empty
// list where the file system has none.
bool ListAttributes(const char* path, int fd, std::string& names) {
    for (;;) {
        ssize_t n = path ? ::listxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
        if (n < 0 && (errno == ENOTSUP || errno == ENOSYS)) n = 0;
        if (n < 0) return false;
        names.resize(static_cast<std::size_t>(n));
        if (n == 0) return true;
        n = path ? ::listxattr(path, names.data(), names.size()) : ::flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false; // ERANGE: the list grew meanwhile
    }
}

// The value of an extended attribute of path (or of fd when path is null).
bool ReadAttribute(const char* path, int fd, const char* name, std::string& value) {
    for (;;) {
        ssize_t n = path ? ::getxattr(path, name, nullptr, 0) : ::fgetxattr(fd, name, nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<std::size_t>(n));
        n = path ? ::getxattr(path, name, value.data(), value.size())
                 : ::fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool Listed(const std::string& names, std::string_view name) {
    for (std::size_t at = 0; at < names.size();) {
        const std::string_view entry(names.data() + at);
        if (entry == name) return true;
        at += entry.size() + 1;
    }
    return false;
}

// Gives the new file fd what the target has besides its bytes: owner, group, ACLs (which the kernel
// keeps as system.posix_acl_* attributes), the other extended attributes and the permission bits. False
// when any of it cannot be given, or a new file would carry more (an ACL inherited from the folder).
// Without privileges, set-ID bits and file capabilities stay behind: a stray copy must not carry them.
bool TakeOver(int fd, const std::string& target, const struct stat& st, bool privileges = true) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return false;
    // Before the attributes: a change of owner drops file capabilities and set-id bits.
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    std::string names, extra, value, present;
    if (!ListAttributes(target.c_str(), -1, names) || !ListAttributes(nullptr, fd, extra)) return false;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!privileges && std::strcmp(name, "security.capability") == 0) continue;
        if (!ReadAttribute(target.c_str(), -1, name, value)) {
            if (errno == ENODATA) continue; // removed meanwhile
            return false;
        }
        // A value the new file already has (a security label) needs no right to set it.
        if (Listed(extra, name) && ReadAttribute(nullptr, fd, name, present) && present == value) continue;
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) return false;
    }
    for (std::size_t at = 0; at < extra.size();) {
        const char* name = extra.data() + at;
        at += std::strlen(name) + 1;
        if (!Listed(names, name) && ::fremovexattr(fd, name) != 0 && errno != ENODATA) return false;
    }
    // Last, as the access ACL sets the group bits; the kernel may drop a set-group-ID bit it will not grant.
    const mode_t mode = st.st_mode & (privileges ? 07777 : 0777);
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &own) != 0) return false;
    return (own.st_mode & 07777) == mode && own.st_uid == st.st_uid && own.st_gid == st.st_gid;
}

// Temporaries and copies of the old content are named for their file (see LeftoverPrefix), then 8 random
// hex digits and one of these endings, so that a later save of the file finds what a killed one left.
constexpr std::string_view kTemporary = ".tmp";
constexpr std::string_view kOldCopy = ".old";
constexpr std::size_t kRandomDigits = 8;

// ".NAME.~nimbrel-" for the file NAME; where that would make a name too long, a hash of NAME instead.
std::string LeftoverPrefix(const std::string& target) {
    constexpr std::string_view kMark = ".~nimbrel-";
    const std::size_t slash = target.rfind('/');
    const std::string_view name = std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
    if (1 + name.size() + kMark.size() + kRandomDigits + kTemporary.size() <= NAME_MAX)
        return std::string(".").append(name).append(kMark);
    std::uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211u;
    char text[40];
    std::snprintf(text, sizeof text, ".~nimbrel-%016llx-", static_cast<unsigned long long>(hash));
    return text;
}

std::string RandomName(const std::string& folder, const std::string& prefix, std::string_view suffix) {
    std::random_device random;
    char digits[kRandomDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
    return Join(folder, prefix + digits + std::string(suffix));
}

bool IsLeftover(std::string_view name, const std::string& prefix, std::string_view suffix) {
    if (name.size() != prefix.size() + kRandomDigits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view digits = name.substr(prefix.size(), kRandomDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in folder, locked, which gets its name through /proc/self/fd only once it is complete,
// so that a killed save leaves nothing behind; -1 where the file system or /proc cannot do that.
int CreateUnnamed(const std::string& folder, mode_t mode) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat own {};
    struct stat seen {};
    if (::fstat(fd, &own) == 0 && ::stat(ProcName(fd).c_str(), &seen) == 0 && SameFile(own, seen)) {
        // Nothing else can open it yet: the lock cannot fail, and covers the moment between name and rename.
        [[maybe_unused]] const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
    ::close(fd);
    return -1;
}

// Creates a named file beside the target, locked so that no other save takes it for a leftover; its
// descriptor (path set), or -1 with errno set.
int CreateLocked(const std::string& folder, const std::string& prefix, std::string_view suffix, mode_t mode,
                 std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = RandomName(folder, prefix, suffix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Another save may have taken it for a leftover before the lock: then it is locked or gone. Where
        // the file system has no locks, no save can take a file for a leftover either.
        struct stat st {};
        if ((::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            path = std::move(name);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Gives the unnamed file fd a name beside the target; 0 or the errno.
int GiveName(int fd, const std::string& folder, const std::string& prefix, std::string& path) {
    const std::string proc = ProcName(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = RandomName(folder, prefix, kTemporary);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            path = std::move(name);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Removes what killed saves of the target left beside it: regular files named as its temporaries (or its
// copies of old content) that no save holds locked. What cannot be opened, locked or removed stays.
void RemoveLeftovers(const std::string& folder, const std::string& prefix, std::string_view suffix) noexcept {
    DIR* list = ::opendir(folder.c_str());
    if (!list) return;
    const int dir = ::dirfd(list);
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    while (const dirent* entry = ::readdir(list)) {
        const char* name = entry->d_name;
        if (!IsLeftover(name, prefix, suffix)) continue;
        struct stat seen {};
        struct stat held {};
        if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
        int fd = ::openat(dir, name, O_RDONLY | kFlags);
        if (fd < 0 && errno == EACCES) fd = ::openat(dir, name, O_WRONLY | kFlags);
        if (fd < 0) continue;
        // Once it is locked, the name must still be that file: its save may have renamed it meanwhile.
        if (::fstat(fd, &held) == 0 && SameFile(held, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, seen))
            ::unlinkat(dir, name, 0);
        ::close(fd);
    }
    ::closedir(list);
}

void SyncFolder(const std::string& folder) noexcept {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// A copy of a file's old content beside it, on disk before the file is written in place: what a crash
// part-way leaves to recover from. Removed with the object unless it is kept.
class OldCopy {
public:
    OldCopy() = default;
    OldCopy(const OldCopy&) = delete;
    OldCopy& operator=(const OldCopy&) = delete;
    ~OldCopy() { Remove(); }

    // 0 or the errno; a copy that could not be made whole is removed.
    int Make(const std::string& target, const std::string& folder, const std::string& prefix, const struct stat& st,
             std::string_view old) {
        m_fd = CreateLocked(folder, prefix, kOldCopy, 0600, m_path);
        if (m_fd < 0) return errno;
        // Readable by no one who could not read the file: its owner, ACLs and permissions, else private to
        // the saver, who could read it. Given before the content, so that a whole copy has them.
        int error = TakeOver(m_fd, target, st, false) || ::fchmod(m_fd, 0600) == 0 ? 0 : errno;
        if (error == 0) error = WriteAll(m_fd, old.data(), old.size());
        if (error == 0 && ::fsync(m_fd) != 0) error = errno;
        if (error != 0) {
            Remove();
            return error;
        }
        SyncFolder(folder);
        return 0;
    }
    void Remove() noexcept {
        if (m_fd < 0) return;
        ::unlink(m_path.c_str());
        Keep();
    }
    // Leaves it on disk for the next successful save of the file to remove.
    void Keep() noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};
} // namespace

FileReplacer::~FileReplacer() { Discard(); }

Status FileReplacer::Fail(int error) noexcept {
    m_error = error != 0 ? error : EIO;
    return kIo;
}

void FileReplacer::Discard() noexcept {
    const int saved = errno;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_temp.clear();
    m_pending.clear();
    m_pending.shrink_to_fit();
    errno = saved;
}

Status FileReplacer::Open(const std::string& target) {
    Discard();
    m_failed = false;
    m_inPlace = false;
    m_readable = false;
    m_error = 0;
    m_written = 0;
    m_flushed = 0;
    m_prefix.clear();
    if (target.empty()) return Fail(ENOENT);
    if (!ResolveLinks(target, m_target)) return Fail(errno);
    struct rlimit limit {};
    m_sizeLimit = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                      ? static_cast<std::uint64_t>(limit.rlim_cur)
                      : std::numeric_limits<std::uint64_t>::max();

    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Fail(errno);
    if (exists && !S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A target that cannot be written fails as it would have without the temporary file.
    if (exists && ::access(m_target.c_str(), W_OK) != 0) return Fail(errno);

    m_folder = Folder(m_target);
    if (::access(m_folder.c_str(), W_OK) != 0) {
        if (!exists) return Fail(errno);
        // The folder takes no new file but the file itself is writable.
        return OpenInPlace();
    }
    m_prefix = LeftoverPrefix(m_target);
    RemoveLeftovers(m_folder, m_prefix, kTemporary);
    // A rename would leave the file's other names with the old content.
    if (exists && st.st_nlink > 1) return OpenInPlace();

    // A new file gets what the kernel gives any file created with 0666: the umask or the folder's default
    // ACL applies. A replacement stays private until it has the target's permissions.
    const mode_t mode = exists ? 0600 : 0666;
    m_fd = CreateUnnamed(m_folder, mode);
    if (m_fd < 0) m_fd = CreateLocked(m_folder, m_prefix, kTemporary, mode, m_temp);
    if (m_fd < 0) return Fail(errno);
    if (exists && !TakeOver(m_fd, m_target, st)) {
        // Another user's file in a sticky folder, a group we are not in, an attribute we may not set:
        // only the file itself keeps them.
        Discard();
        return OpenInPlace();
    }
    return kOk;
}

Status FileReplacer::OpenInPlace() {
    // Read access keeps a copy of the old content for a failure part-way; a write-only file has none.
    m_fd = ::open(m_target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    m_readable = m_fd >= 0;
    if (m_fd < 0 && errno == EACCES) m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) return Fail(errno);
    struct stat st {};
    const int error = ::fstat(m_fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        Discard();
        return Fail(error);
    }
    m_inPlace = true;
    return kOk;
}

// Writes the new content over the file, never leaving it cut short or mixed while the process runs: the
// blocks the new and the old content need are reserved first (the holes of a sparse file too), and the old
// content is kept in memory until the new one is on disk, so that a failure part-way writes it back into
// blocks that are already there. Against a crash, a copy of the old content stands beside the file
// meanwhile where the folder takes one. Returns 0 or the errno of the failing call.
int FileReplacer::WriteInPlace() {
    const std::string_view content = m_pending;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return errno;
    const auto oldSize = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t extent = std::max<std::uint64_t>(oldSize, content.size());
    // Writing past the file-size limit raises SIGXFSZ; the old bytes must fit under it to be put back.
    if (extent > m_sizeLimit || extent > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
    std::string old;
    if (m_readable) {
        try {
            old.resize(static_cast<std::size_t>(oldSize));
        } catch (const std::bad_alloc&) { return ENOMEM; }
        if (const int error = ReadAll(m_fd, old.data(), old.size()); error != 0) return error;
    }
    // Without read access there is no copy: only the length can be put back.
    OldCopy copy;
    if (m_readable && !m_prefix.empty()) {
        if (const int error = copy.Make(m_target, m_folder, m_prefix, st, old); error != 0) return error;
    }
    int error = 0;
    if (extent > 0) error = ::posix_fallocate(m_fd, 0, static_cast<off_t>(extent));
    if (error != 0) {
        // Whatever was reserved lies past the old end or in holes, which read as zeros either way.
        if (::ftruncate(m_fd, static_cast<off_t>(oldSize)) != 0) copy.Keep();
        return error;
    }
    error = WriteAll(m_fd, content.data(), content.size(), 0);
    if (error == 0 && ::ftruncate(m_fd, static_cast<off_t>(content.size())) != 0) error = errno;
    if (error == 0 && ::fsync(m_fd) != 0) error = errno;
    if (error != 0) {
        const bool restored = (!m_readable || WriteAll(m_fd, old.data(), old.size(), 0) == 0) &&
                              ::ftruncate(m_fd, static_cast<off_t>(oldSize)) == 0 && ::fsync(m_fd) == 0;
        // A file that could not be put back keeps its copy beside it.
        if (!restored) copy.Keep();
        return error;
    }
    return 0;
}

Status FileReplacer::Write(const void* bytes, std::size_t count) {
    if (m_fd < 0 || m_failed) return kIo;
    m_failed = true;
    // Writing past the file-size limit raises SIGXFSZ, which ends the process unless it is handled.
    if (count > m_sizeLimit - m_written) return Fail(EFBIG);
    if (m_inPlace) {
        try {
            m_pending.append(static_cast<const char*>(bytes), count);
        } catch (const std::bad_alloc&) {
            m_error = ENOMEM;
            return kOutOfMemory;
        }
    } else if (const int error = WriteAll(m_fd, static_cast<const char*>(bytes), count); error != 0) {
        return Fail(error);
    } else if (m_written + count - m_flushed >= kFlushEvery) {
        // Commit's fsync waits for every page still dirty: started now, the writing of what is already
        // out overlaps the making of the rest. Only a hint; errors show at the fsync.
        ::sync_file_range(m_fd, static_cast<off_t>(m_flushed), static_cast<off_t>(m_written + count - m_flushed),
                          SYNC_FILE_RANGE_WRITE);
        m_flushed = m_written + count;
    }
    m_written += count;
    m_failed = false;
    return kOk;
}

Status FileReplacer::Commit() {
    if (m_fd < 0 || m_failed) {
        Discard();
        if (m_error == 0) m_error = EIO;
        return kIo;
    }
    if (m_inPlace) {
        const int error = WriteInPlace();
        const bool closed = ::close(m_fd) == 0;
        const int closeError = errno;
        m_fd = -1;
        Discard();
        if (error != 0) return Fail(error);
        if (!closed) return Fail(closeError);
    } else {
        int error = ::fsync(m_fd) == 0 ? 0 : errno;
        if (error == 0 && m_temp.empty()) error = GiveName(m_fd, m_folder, m_prefix, m_temp);
        if (error == 0 && ::rename(m_temp.c_str(), m_target.c_str()) != 0) error = errno;
        if (error != 0) {
            Discard();
            return Fail(error);
        }
        m_temp.clear();
        // Closed only now, as its lock keeps other saves off the temporary until the rename; after a
        // successful fsync, closing has nothing left to report.
        ::close(m_fd);
        m_fd = -1;
        // Make the rename itself durable.
        SyncFolder(m_folder);
    }
    // The file is whole: copies of its old content that killed saves left are no longer needed.
    if (!m_prefix.empty()) RemoveLeftovers(m_folder, m_prefix, kOldCopy);
    return kOk;
}

Status ReplaceFile(std::u16string_view path, const void* bytes, std::size_t count, int* error) {
    if (error) *error = 0;
    std::string native;
    if (!PathToNative(path, native)) return kInvalidArg;
    FileReplacer file;
    Status s = file.Open(native);
    if (!Failed(s)) s = file.Write(bytes, count);
    if (!Failed(s)) s = file.Commit();
    if (Failed(s) && error) *error = file.Error();
    return s;
}

} // namespace Nimbrel::Engine
