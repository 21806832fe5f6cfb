// Replacing a file on disk: full file systems, file-size limits, the umask, ACLs, extended attributes,
// hard and symbolic links, files that can be written but not replaced, and saves killed part-way.
#include "TestSupport.h"

#include "engine/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <random>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Serves as both uid and gid when a file is given to the saver and when the child process drops
// its rights. The ACL entries further down spell the same number out as 65534.
constexpr uid_t kNobody = 65534;
// An exit status keeps only eight bits, so 255 is the highest one and lies above the errno values
// Linux uses. A Replace that returns -1 also ends a child with 255, so a failure without an errno
// stops a test at the same check.
constexpr int kSetupFailed = 255;

// 0, or the errno the failed replacement reports.
int Replace(const fs::path& path, const std::string& bytes) {
    // Starts at 0 so that a failed status which leaves it untouched can be told apart below and
    // reported as -1, not as success.
    int error = 0;
    const Engine::Status s = Engine::ReplaceFile(U(path.string()), bytes.data(), bytes.size(), &error);
    if (!Engine::Failed(s)) return 0;
    return error != 0 ? error : -1;
}

// The shell's command -v exits with a status other than 0 when it finds no such command, and only
// the exit status is used here.
bool HasTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0; }

// Collects standard output until the pipe closes. The command's exit status is dropped and its
// error output is caught only if the command itself adds 2>&1; a pipe that cannot be opened gives
// an empty string.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Lists the direct entries only, without going into subfolders. A set makes the comparison
// independent of directory order, and a temporary file left behind by a save shows up as an extra
// name.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The whole file in a few reads (a stream reads megabytes slowly); empty when it cannot be read.
std::string Content(const fs::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

// Compares without printing kilobytes of content.
::testing::AssertionResult Holds(const fs::path& path, const std::string& expected) {
    const std::string actual = Content(path);
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, not the " << expected.size()
                                         << " expected; the first difference is at byte "
                                         << (differs.first - actual.begin());
}

// Uses lstat, so a symbolic link is described itself and not its target. On failure the test is
// marked as failed but goes on with a zeroed structure.
struct stat Stat(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The defaults stand for a child that could not be started or waited for: exited is false and
// signal is 0. After a normal exit, code is the exit status; after a signal, code is -1 and signal
// holds its number.
struct ChildEnd {
    bool exited = false;
    int code = 0;
    int signal = 0;
};

class Files : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // Others may look into the folder, so a saver of another uid reaches what the test gives it.
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    void TearDown() override {
        for (const fs::path& at : m_mounts) ::umount2(at.c_str(), MNT_DETACH);
        // Folders a case locked or gave away must open again before they can be removed.
        Unlock(dir);
        TempDir::TearDown();
    }

    static bool Root() { return ::geteuid() == 0; }

    // A small file system of its own at dir/name (root only), unmounted with the fixture; 0 or the errno.
    int MountSmall(const std::string& name, const char* options, fs::path& at) {
        at = dir / name;
        fs::create_directory(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return errno;
        // Recorded only after the mount succeeded, so TearDown never unmounts a folder that is
        // merely a folder.
        m_mounts.push_back(at);
        return 0;
    }

    // The saver: uid 65534 when the tests run as root (so that permissions apply), the test's own otherwise.
    static void GiveToSaver(const fs::path& path) {
        // A failed assertion here leaves only this helper; the calling test is marked as failed
        // but carries on.
        if (Root()) { ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path; }
    }
    // A folder the saver may not add files to.
    static void LockForSaver(const fs::path& folder) { ASSERT_EQ(::chmod(folder.c_str(), Root() ? 0755 : 0555), 0); }

    // Runs f (which returns an exit code) in a child process as the saver, under a file-size limit.
    template <class F> static ChildEnd AsSaver(F f, rlim_t sizeLimit = RLIM_INFINITY) {
        // The child works on a copy of the parent's memory, so f may capture locals by reference,
        // but only its exit code comes back. Leaving through _exit skips exit handlers and does
        // not flush output buffers inherited from the parent a second time.
        const pid_t pid = ::fork();
        if (pid == 0) {
            struct rlimit limit {};
            if (sizeLimit != RLIM_INFINITY) {
                limit.rlim_cur = sizeLimit;
                limit.rlim_max = RLIM_INFINITY;
                if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);
                // Only the soft limit is lowered; the hard limit stays as getrlimit read it.
                limit.rlim_cur = sizeLimit;
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);
            }
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups or its gid.
            if (Root() && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(kSetupFailed);
            ::_exit(f());
        }
        ChildEnd end;
        int status = 0;
        // If fork or waitpid fails, the untouched defaults go back, and the caller's check of
        // exited fails.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return end;
        end.exited = WIFEXITED(status);
        end.code = end.exited ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return end;
    }

private:
    static void Unlock(const fs::path& folder) {
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) Unlock(entry.path());
    }

    std::vector<fs::path> m_mounts;
};

TEST_F(Files, InPlaceWriteOnAFullDiskKeepsTheOldBytes) {
    if (!Root()) GTEST_SKIP() << "needs root to mount a small tmpfs and to save as another user";
    const std::string old(8192, 'o');
    std::string sparse(8192, '\0');
    sparse.replace(4096, 4096, std::string(4096, 's'));
    struct Case {
        const char* what;
        const std::string* before;
        std::size_t newSize;
        bool folderLocked; // the saver may not add files to the folder: the file is written in place
        bool secondName;   // in place too, but a copy of the old bytes must fit beside it first
        int error;
    } cases[] = {
        {"in place, larger than the free space", &old, 12288, true, false, ENOSPC},
        {"in place, the same size over a file with a hole", &sparse, 8192, true, false, ENOSPC},
        {"in place, shorter", &old, 3000, true, false, 0},
        {"in place, as long as before", &old, 8192, true, false, 0},
        {"in place with a second name, no room for a copy of the old bytes", &old, 3000, false, true, ENOSPC},
        {"replaced, larger than the free space", &old, 12288, false, false, ENOSPC},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root;
        const int error = MountSmall("fs" + std::to_string(index++), "size=64k,mode=0755", root);
        // A container without the right to mount has no way to fill a disk safely.
        if (error == EPERM) GTEST_SKIP() << "root here may not mount a tmpfs";
        ASSERT_EQ(error, 0) << std::strerror(error);
        const fs::path file = root / "f.xml";
        if (c.before == &sparse) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, sparse.data() + 4096, 4096, 4096), 4096);
            ::close(fd);
        } else {
            WriteFile(file, *c.before);
        }
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        if (!c.folderLocked) GiveToSaver(root);
        GiveToSaver(file);
        std::set<std::string> names{"f.xml", "fill"};
        if (c.secondName) {
            fs::create_hard_link(file, root / "g.xml");
            names.insert("g.xml");
        }
        // Fill the rest of the file system.
        const int fill = ::open((root / "fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fill, 0);
        const std::string block(4096, 'f');
        while (::write(fill, block.data(), block.size()) > 0) {}
        ::close(fill);

        const std::string next(c.newSize, 'n');
        const ChildEnd end = AsSaver([&] { return Replace(file, next); });
        ASSERT_TRUE(end.exited) << "signal " << end.signal;
        ASSERT_NE(end.code, kSetupFailed);
        EXPECT_EQ(end.code, c.error);
        EXPECT_TRUE(Holds(file, c.error == 0 ? next : *c.before));
        EXPECT_EQ(Names(root), names);
    }
}

// The limit is 16384 bytes: 20000 goes past it, while 12000 stays below it yet is longer than the
// old 4096, so the file has to grow. Each size is tried in a folder where the saver can add files
// and in one where it cannot.
TEST_F(Files, NoWriteGoesPastTheFileSizeLimit) {
    const fs::path open = dir / "open", locked = dir / "locked";
    fs::create_directory(open);
    fs::create_directory(locked);
    GiveToSaver(open);
    const std::string old(4096, 'o');
    struct Case {
        const char* what;
        fs::path folder;
        std::size_t newSize;
        int error;
    } cases[] = {
        {"replaced, past the limit", open, 20000, EFBIG},
        {"in place, past the limit", locked, 20000, EFBIG},
        {"replaced, under the limit", open, 12000, 0},
        {"in place, longer but under the limit", locked, 12000, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = c.folder / ("f" + std::to_string(index++) + ".xml");
        // An earlier case may have left the locked folder at 0555, in which a test not run as root
        // could not create the next file.
        ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
        WriteFile(file, old);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        GiveToSaver(file);
        // As root, the folder is shut to the saver by its ownership, since it was never given
        // away; otherwise mode 0555 does it. This has to follow WriteFile, which needs to add the
        // file.
        if (c.folder == locked) LockForSaver(locked);
        // Files of earlier cases stay in the two folders, so the names are compared with this
        // snapshot and not with a fixed list.
        const auto before = Names(c.folder);
        const std::string next(c.newSize, 'n');
        // Unhandled, SIGXFSZ ends the saving process.
        const ChildEnd end = AsSaver([&] { return Replace(file, next); }, 16384);
        ASSERT_TRUE(end.exited) << "signal " << end.signal;
        ASSERT_NE(end.code, kSetupFailed);
        EXPECT_EQ(end.code, c.error);
        EXPECT_TRUE(Holds(file, c.error == 0 ? next : old));
        EXPECT_EQ(Names(c.folder), before);
    }
}

TEST_F(Files, InPlaceWriteFailingPartWayPutsTheOldBytesBack) {
    // A second name makes the file written in place; a file-size limit lowered after Open (with SIGXFSZ
    // ignored) makes the write stop part-way, past the point where anything could be checked first. The
    // copy of the old bytes still fits under the limit, and is gone afterwards.
    const fs::path file = dir / "linked.xml";
    const std::string old(6000, 'o'), next(12000, 'n');
    WriteFile(file, old);
    fs::create_hard_link(file, dir / "other.xml");
    const pid_t pid = ::fork();
    if (pid == 0) {
        Engine::FileReplacer replacer;
        struct rlimit limit {};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);
        if (Engine::Failed(replacer.Open(file.string())) || Engine::Failed(replacer.Write(next.data(), next.size())))
            ::_exit(kSetupFailed);
        limit.rlim_cur = 8192;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);
        ::_exit(Engine::Failed(replacer.Commit()) ? replacer.Error() : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), kSetupFailed);
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_TRUE(Holds(file, old));
    EXPECT_TRUE(Holds(dir / "other.xml", old));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"linked.xml", "other.xml"}));
}

// The umask as the kernel reports it, without changing it; empty if it cannot be read.
std::string ReadUmask() {
    // The umask system call returns the old value only while setting a new one, which is the very
    // change the readers are looking for. The status file gives the value without touching it.
    char status[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, status, sizeof status);
    ::close(fd);
    // A failed read gives an empty view, in which the search finds nothing, so the result is an
    // empty string.
    const std::string_view text(status, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t at = text.find("\nUmask:\t");
    if (at == std::string_view::npos) return {};
    // The matched text, line break and tab included, is 8 characters long, so the value starts at
    // at + 8. The search for its end starts at at + 1 to pass over the line break that begins the
    // match. For a umask of 027 the result is "0027".
    return std::string(text.substr(at + 8, text.find('\n', at + 1) - at - 8));
}

// The umask belongs to the whole process, so a save that changed it even briefly could be seen by
// the reader threads and would affect files created by other threads.
TEST_F(Files, SavingNeverChangesTheUmask) {
    ASSERT_FALSE(ReadUmask().empty()) << "/proc/self/status has no Umask line";
    // Where it can, the loop saves into memory: flushes to a disk would only make it slower.
    fs::path folder = dir;
    if (fs::path memory; Root() && MountSmall("memory", "size=1m", memory) == 0) folder = memory;
    const mode_t saved = ::umask(027);
    // A change lasts only between two system calls: several readers look while many saves run.
    std::atomic<bool> stop{false};
    std::atomic<int> samples{0};
    // One set for each reader, so no lock is needed; the main thread looks at them only after
    // joining. The vector must not grow while the threads hold references into it.
    std::vector<std::set<std::string>> seen(3);
    std::vector<std::thread> readers;
    for (std::set<std::string>& values : seen) {
        readers.emplace_back([&] {
            while (!stop) {
                values.insert(ReadUmask());
                ++samples;
            }
        });
    }
    int saves = 0;
    // Goes on until there are at least 3000 saves and also at least 3000 samples, so slow readers
    // prolong the loop.
    for (; saves < 3000 || samples < 3000; ++saves) {
        const fs::path file = folder / ("n" + std::to_string(saves % 8) + ".xml");
        // Removing the file first makes every save create a new one, which is where the umask
        // comes into play.
        fs::remove(file);
        const int error = Replace(file, "<n/>");
        if (error != 0) {
            // Records the failure and breaks instead of asserting: an assertion would return with
            // the readers still running, and destroying a joinable thread ends the program.
            ADD_FAILURE() << "save " << saves << ": errno " << error;
            break;
        }
        // A new file asks for 0666, and the umask 027 leaves 0640.
        if (saves % 100 == 0) { EXPECT_EQ(Stat(file).st_mode & 0777, 0640u); }
    }
    // The readers must have ended before the umask is restored, or they could sample the restored
    // value and fail the test.
    stop = true;
    for (std::thread& reader : readers) reader.join();
    ::umask(saved);
    std::set<std::string> all;
    for (const auto& values : seen) all.insert(values.begin(), values.end());
    // Exactly one value may have been seen. An unreadable status would show up as an empty string
    // beside it.
    EXPECT_EQ(all, (std::set<std::string>{"0027"})) << saves << " saves, " << samples << " samples";
}

TEST_F(Files, ReplacementKeepsAclsAndExtendedAttributes) {
    for (const char* tool : {"setfacl", "getfacl", "setfattr", "getfattr"})
        if (!HasTool(tool)) GTEST_SKIP() << tool << " is missing (Debian packages acl and attr)";
    const fs::path probe = dir / "probe";
    WriteFile(probe, "");
    // Both features depend on the file system, so they are tried on a throwaway file, and the test
    // is skipped if either is refused.
    if (std::system(("setfattr -n user.probe -v 1 " + probe.string() + " 2>/dev/null").c_str()) != 0 ||
        std::system(("setfacl -m u:65534:r " + probe.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system under " << dir << " takes no user attributes or ACLs";
    fs::remove(probe);

    // The pattern - makes getfattr list attributes of every namespace, not just user ones, and hex
    // keeps binary values comparable. Both tools print the path, so the outputs compare equal only
    // for the same file name.
    const auto metadata = [](const fs::path& path) {
        return Output("getfacl -p " + path.string() + " 2>&1") +
               Output("getfattr -d -m - -e hex " + path.string() + " 2>&1");
    };
    const fs::path plain = dir / "plain", inherits = dir / "inherits";
    fs::create_directory(plain);
    fs::create_directory(inherits);
    // In the first case chmod runs after setfacl. On a file with named entries its group digit
    // sets the ACL mask, here to r--, which narrows the named user's rw- without removing it. A
    // save that copied only the mode bits would lose this.
    struct Case {
        const char* what;
        fs::path folder;
        const char* setup; // run with the file's name appended
    } cases[] = {
        {"named entries, a narrow group and attributes", plain,
         "setfacl -m u:65534:rw-,g::r--,o::--- F && setfattr -n user.origin -v editor F && "
         "setfattr -n user.empty F && chmod 0640 F"},
        {"no ACL in a folder with a default ACL", inherits, "true"},
        {"its own ACL in a folder with a default ACL", inherits, "setfacl -m u:65534:r-- F"},
    };
    // Set before any file is made in this folder, since a default ACL is applied only to entries
    // created afterwards.
    ASSERT_EQ(std::system(("setfacl -d -m u:65534:rwx,g::r-x " + inherits.string()).c_str()), 0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = c.folder / ("f" + std::to_string(index++) + ".xml");
        WriteFile(file, "<old/>");
        std::string setup = c.setup;
        // Each capital F in the setup becomes the file's path, so a setup can use that letter for
        // nothing else. Moving on by the length of the path keeps an F inside the path from being
        // replaced again.
        for (std::size_t at = 0; (at = setup.find('F', at)) != std::string::npos; at += file.string().size())
            setup.replace(at, 1, file.string());
        ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
        const std::string before = metadata(file);
        const auto names = Names(c.folder);
        ASSERT_EQ(Replace(file, "<new/>"), 0);
        EXPECT_EQ(ReadFile(file), "<new/>");
        EXPECT_EQ(metadata(file), before);
        EXPECT_EQ(Names(c.folder), names);
    }

    // A new file gets what the kernel gives any new file there.
    const fs::path made = inherits / "made.xml", saved = inherits / "saved.xml";
    // Created directly with 0666 as the yardstick: the kernel applies the folder's default ACL to
    // it, and the saved file must end up with the same entries.
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(Replace(saved, "<new/>"), 0);
    std::string expected = Output("getfacl -p " + made.string() + " 2>&1");
    // getfacl prints the file's path, so the name is swapped before the two outputs are compared.
    expected.replace(expected.find("made.xml"), 8, "saved.xml");
    EXPECT_EQ(Output("getfacl -p " + saved.string() + " 2>&1"), expected);
}

TEST_F(Files, ReplacementKeepsTheOwnerAndSetIdBits) {
    if (!Root()) GTEST_SKIP() << "needs root to give the file to another user";
    const fs::path file = dir / "owned.xml";
    WriteFile(file, "<old/>");
    ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0);
    // Must follow chown, which can clear the set-user-ID and set-group-ID bits.
    ASSERT_EQ(::chmod(file.c_str(), 06750), 0);
    ASSERT_EQ(Replace(file, "<new/>"), 0);
    const struct stat st = Stat(file);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
    // The mask 07777 takes in the set-ID bits, which 0777 would leave out.
    EXPECT_EQ(st.st_mode & 07777, 06750u);
    EXPECT_EQ(ReadFile(file), "<new/>");
}

// In the sticky folder the saver may add files but not rename one over a file owned by someone
// else. In its own folder it could, but the new file would belong to the saver, who has no right
// to give it back to uid 1234.
TEST_F(Files, AFileThatCanBeWrittenButNotReplacedIsWrittenInPlace) {
    if (!Root()) GTEST_SKIP() << "needs root to set up files of two other users";
    const fs::path sticky = dir / "sticky", own = dir / "own";
    fs::create_directory(sticky);
    fs::create_directory(own);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    GiveToSaver(own);
    struct Case {
        const char* what;
        fs::path folder;
    } cases[] = {
        {"another user's file in a sticky folder", sticky},
        {"another user's file in the saver's own folder", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = c.folder / "theirs.xml";
        WriteFile(file, "<old/>");
        ASSERT_EQ(::chown(file.c_str(), 1234, 1234), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        // An unchanged inode number after the save shows that the file was written in place and
        // not swapped for a new one.
        const ino_t inode = Stat(file).st_ino;
        const ChildEnd end = AsSaver([&] { return Replace(file, "<new/>"); });
        ASSERT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(ReadFile(file), "<new/>");
        const struct stat st = Stat(file);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(Names(c.folder), (std::set<std::string>{"theirs.xml"}));
    }
}

TEST_F(Files, EveryNameOfAHardLinkedFileSeesTheNewContent) {
    const fs::path file = dir / "a.xml", other = dir / "sub" / "b.xml";
    fs::create_directory(dir / "sub");
    // The old text has 31 bytes and each new one 16, so a save that does not shorten the file
    // would leave a tail of old content.
    WriteFile(file, "<old>a longer old content</old>");
    fs::create_hard_link(file, other);
    const ino_t inode = Stat(file).st_ino;
    // Saves once through each name, and both must show the new text each time. The link count of 2
    // shows that neither name was detached.
    for (const fs::path& name : {file, other}) {
        SCOPED_TRACE(name);
        const std::string next = "<new>" + name.filename().string() + "</new>";
        ASSERT_EQ(Replace(name, next), 0);
        EXPECT_EQ(ReadFile(file), next);
        EXPECT_EQ(ReadFile(other), next);
        EXPECT_EQ(Stat(file).st_ino, inode);
        EXPECT_EQ(Stat(file).st_nlink, 2u);
    }
    EXPECT_EQ(Names(dir), (std::set<std::string>{"a.xml", "sub"}));
}

TEST_F(Files, SymbolicLinkLoopFailsAndKeepsTheLinks) {
    fs::create_symlink("self.xml", dir / "self.xml");
    fs::create_symlink("pong.xml", dir / "ping.xml");
    fs::create_symlink("ping.xml", dir / "pong.xml");
    fs::create_directory(dir / "sub");
    // This link leads back to itself and is used below as a folder in the path, so the loop is met
    // before the last part of the name.
    fs::create_symlink("../sub/loop", dir / "sub" / "loop");
    const auto names = Names(dir);
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<new/>"));
    for (const char* name : {"self.xml", "ping.xml", "sub/loop/x.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(doc.Save(Path(name)));
        EXPECT_EQ(Replace(dir / name, "<new/>"), ELOOP);
    }
    EXPECT_EQ(Names(dir), names);
    for (const char* name : {"self.xml", "ping.xml", "pong.xml"}) ASSERT_TRUE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(fs::read_symlink(dir / "self.xml"), "self.xml");
    EXPECT_EQ(fs::read_symlink(dir / "ping.xml"), "pong.xml");
    EXPECT_EQ(fs::read_symlink(dir / "pong.xml"), "ping.xml");

    // A link to a file not there yet is still written through.
    fs::create_symlink("later.xml", dir / "ahead.xml");
    // The target does not exist, so the save has to create later.xml and leave the link itself in
    // place.
    ASSERT_TRUE(doc.Save(Path("ahead.xml")));
    EXPECT_TRUE(fs::is_symlink(dir / "ahead.xml"));
    EXPECT_EQ(ReadFile(dir / "later.xml"), "<new/>\n");
}

TEST_F(Files, ALinkInAStickyWorldWritableFolderIsFollowedOnlyForTheCallerOrTheFoldersOwner) {
    if (!Root()) GTEST_SKIP() << "needs root to plant links of other users";
    // Only root may read or write the file the links point at.
    const fs::path secret = dir / "secret.xml";
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in root's sticky, world-writable folder", 01777, 0, 1234, false},
        {"another user's link in a third user's sticky, world-writable folder", 01777, 4321, 1234, false},
        {"the caller's own link", 01777, 4321, 0, true},
        {"the folder owner's link", 01777, 1234, 1234, true},
        {"a sticky folder only its group may write to", 01770, 0, 1234, true},
        {"a world-writable folder that is not sticky", 0777, 0, 1234, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(secret, "<secret/>");
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        const fs::path folder = dir / ("f" + std::to_string(index++)), link = folder / "t.xml";
        fs::create_directory(folder);
        fs::create_symlink(secret, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const auto names = Names(dir);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<new/>"));
        EXPECT_EQ(doc.Save(U(link.string())) != 0, c.followed);
        EXPECT_EQ(ReadFile(secret), c.followed ? "<new/>\n" : "<secret/>");
        if (!c.followed) {
            EXPECT_EQ(doc.GetLastError().error, TarnError::Io);
            EXPECT_EQ(doc.GetLastError().systemError, EACCES);
            EXPECT_EQ(Names(dir), names);
            EXPECT_EQ(Names(folder), (std::set<std::string>{"t.xml"}));
            EXPECT_EQ(fs::read_symlink(link), secret);
            EXPECT_EQ(Stat(link).st_uid, c.linkOwner);
        }
    }
    // The rule holds for every link on the way, not only the first.
    const fs::path planted = dir / "f0" / "t.xml", mine = dir / "mine.xml";
    fs::create_symlink(planted, mine);
    WriteFile(secret, "<secret/>");
    EXPECT_EQ(Replace(mine, "<new/>"), EACCES);
    EXPECT_EQ(ReadFile(secret), "<secret/>");
}

TEST_F(Files, ASaveRemovesOnlyTheUnlockedLeftoversOfItsOwnFile) {
    const fs::path file = dir / "t.xml";
    WriteFile(file, "<old/>");
    // What killed saves of t.xml leave: a temporary and a copy of the old content.
    const char* removed[] = {".t.xml.~nimbrel-0badcafe.tmp", ".t.xml.~nimbrel-12345678.old"};
    const char* kept[] = {
        ".t.xml.~nimbrel-feedf00d.tmp",  // locked: a save still writes it
        ".u.xml.~nimbrel-0badcafe.tmp",  // another file's
        ".t.xml.~nimbrel-0badcafe.tmp~", // named otherwise
        ".t.xml.~nimbrel-0BADCAFE.tmp",  // named otherwise
        ".t.xml.~nimbrel-0badcaf.tmp",   // named otherwise
        "t.xml.~nimbrel-0badcafe.tmp",   // named otherwise
        ".t.xml.~nimbrel-abcdef01.tmp",  // a folder
        ".t.xml.~nimbrel-abcdef02.tmp",  // a link: the file it names stays too
    };
    for (const char* name : removed) WriteFile(dir / name, "<left/>");
    for (int i = 0; i < 6; ++i) WriteFile(dir / kept[i], "<left/>");
    fs::create_directory(dir / kept[6]);
    fs::create_symlink(kept[1], dir / kept[7]);
    const int held = ::open((dir / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(Replace(file, "<new/>"), 0);
    ::close(held);
    std::set<std::string> expected{"t.xml"};
    for (const char* name : kept) expected.insert(name);
    EXPECT_EQ(Names(dir), expected);
    EXPECT_EQ(ReadFile(file), "<new/>");
}

// Makes this process the saver of a kill case: root or 65534, with or without /proc (without it a
// temporary file cannot get its name through /proc/self/fd, so temporaries are named from the start).
bool BecomeSaver(bool asRoot, bool hideProc) {
    if (hideProc && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     ::mount("none", "/proc", "tmpfs", 0, "size=4k") != 0))
        return false;
    return asRoot || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// Runs body (which returns an exit code) in a child process that became the saver.
template <class F> pid_t StartSaver(bool asRoot, bool hideProc, F body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (!BecomeSaver(asRoot, hideProc)) ::_exit(kSetupFailed);
    ::_exit(body());
}

// The exit code of a child, or -1 when a signal ended it.
int ExitCode(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Files, ASaveAbandonedWithNamedTemporariesIsCleanedUpByTheNextSave) {
    if (!Root()) GTEST_SKIP() << "needs root to hide /proc, which makes temporaries named from the start";
    // A name too long to be repeated in its temporaries' names, and a short one.
    for (const std::string& name : {std::string("t.xml"), std::string(240, 'l')}) {
        SCOPED_TRACE(name.size());
        const fs::path file = dir / name;
        WriteFile(file, "<old/>");
        const int code = ExitCode(StartSaver(true, true, [&] {
            // A save that is still writing keeps its temporary while another save of the file completes.
            Engine::FileReplacer slow;
            if (Engine::Failed(slow.Open(file.string())) || Engine::Failed(slow.Write("<slow/>", 7))) return 1;
            if (Names(dir).size() != 2) return 2;
            if (Replace(file, "<quick/>") != 0 || Names(dir).size() != 2) return 3;
            if (Engine::Failed(slow.Commit()) || ReadFile(file) != "<slow/>" || Names(dir).size() != 1) return 4;
            // One whose process ends before Commit and without its destructor, as a kill would, leaves its
            // temporary behind.
            Engine::FileReplacer abandoned;
            if (Engine::Failed(abandoned.Open(file.string())) || Engine::Failed(abandoned.Write("<lost/>", 7)))
                return 5;
            ::_exit(0);
        }));
        if (code == kSetupFailed) GTEST_SKIP() << "root here may not hide /proc in a mount namespace of its own";
        ASSERT_EQ(code, 0);
        EXPECT_EQ(Names(dir).size(), 2u);
        EXPECT_EQ(ReadFile(file), "<slow/>");
        ASSERT_EQ(Replace(file, "<next/>"), 0);
        EXPECT_EQ(Names(dir), (std::set<std::string>{name}));
        fs::remove(file);
    }
}

// A saver process, killed and reaped at the latest when the test leaves its scope.
struct Saver {
    explicit Saver(pid_t id) : pid(id) {}
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;
    ~Saver() { Kill(); }
    // Its exit code, or -1 when the kill (or another signal) ended it.
    int Kill() {
        if (pid <= 0) return -1;
        ::kill(pid, SIGKILL);
        const int code = ExitCode(pid);
        pid = 0;
        return code;
    }
    pid_t pid;
};

// Where a stopped saver reports (see StopAtTheLimit).
int g_stopReport = -1;

// Reports, then waits to be killed: installed for SIGXFSZ, it stops a save at its first write past the
// file-size limit.
void StopAtTheLimit(int) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = ::write(g_stopReport, &byte, 1);
    for (;;) ::pause();
}

TEST_F(Files, AWholeCopyOfTheOldContentStandsBesideAFileWrittenInPlace) {
    if (!Root()) GTEST_SKIP() << "needs root to save another user's file";
    // The copy of the old bytes fits under the limit, lowered after Open; the new content does not, so the
    // save stops just before it changes the file: the moment a crash would leave only the copy to trust.
    const std::string old(6000, 'o'), next(12000, 'n');
    struct Case {
        const char* what;
        mode_t folderMode;
        mode_t fileMode; // the file belongs to 1234:1234
        bool secondName;
        bool asRoot;     // the saver is root, not 65534
        uid_t copyOwner; // also its group
        mode_t copyMode;
    } cases[] = {
        // Readable by the file's readers only, and without its set-ID bits.
        {"a second name, saved by root", 0755, 06640, true, true, 1234, 0640},
        // The owner cannot be given: readable by the saver alone, who could read the file.
        {"another user's file in a sticky folder", 01777, 0666, false, false, kNobody, 0600},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / ("c" + std::to_string(index++)), file = folder / "f.xml";
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        WriteFile(file, old);
        ASSERT_EQ(::chown(file.c_str(), 1234, 1234), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        std::set<std::string> names{"f.xml"};
        if (c.secondName) {
            fs::create_hard_link(file, folder / "g.xml");
            names.insert("g.xml");
        }
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        Saver saver{StartSaver(c.asRoot, false, [&] {
            g_stopReport = report[1];
            Engine::FileReplacer replacer;
            struct rlimit limit {};
            if (Engine::Failed(replacer.Open(file.string())) ||
                Engine::Failed(replacer.Write(next.data(), next.size())) || ::getrlimit(RLIMIT_FSIZE, &limit) != 0)
                return kSetupFailed;
            limit.rlim_cur = 8192;
            if (std::signal(SIGXFSZ, StopAtTheLimit) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return kSetupFailed;
            replacer.Commit();
            return 1;
        })};
        ::close(report[1]);
        char byte = 0;
        const bool stopped = ::read(report[0], &byte, 1) == 1;
        ::close(report[0]);
        ASSERT_TRUE(stopped) << "the save ended (" << saver.Kill() << ") before the file-size limit";
        saver.Kill();
        EXPECT_TRUE(Holds(file, old));
        std::vector<std::string> copies;
        for (const std::string& name : Names(folder))
            if (!names.count(name)) copies.push_back(name);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(copies[0].starts_with(".f.xml.~nimbrel-") && copies[0].ends_with(".old")) << copies[0];
        EXPECT_TRUE(Holds(folder / copies[0], old));
        const struct stat st = Stat(folder / copies[0]);
        EXPECT_EQ(st.st_uid, c.copyOwner);
        EXPECT_EQ(st.st_gid, c.copyOwner);
        EXPECT_EQ(st.st_mode & 07777, c.copyMode);

        // The next save that completes removes it.
        ASSERT_EQ(ExitCode(StartSaver(c.asRoot, false, [&] { return Replace(file, next); })), 0);
        EXPECT_TRUE(Holds(file, next));
        EXPECT_EQ(Names(folder), names);
    }
}

// A document of at least size bytes, every line of it filled with fill.
std::string Document(char fill, std::size_t size) {
    std::string text = "<?xml version=\"1.0\"?>\n<doc>\n";
    const std::string line = "  <item>" + std::string(100, fill) + "</item>\n";
    while (text.size() < size) text += line;
    return text + "</doc>\n";
}

TEST_F(Files, AKilledSaveLeavesAWholeFileAndTheNextSaveLeavesNothingElse) {
    if (!Root())
        GTEST_SKIP()
            << "needs root for the kill cases: they save as another user, in a sticky folder and without /proc";
    // A file system in memory keeps the flushes cheap, so that many kills fit in a short run.
    fs::path base = dir;
    if (fs::path memory; MountSmall("memory", "size=64m,mode=0755", memory) == 0) base = memory;
    // Of different lengths, so that a kill between writing and cutting the file to length counts too.
    const std::string a = Document('a', 3 << 19), b = Document('b', 2 << 19);
    constexpr int kKills = 40;
    struct Mode {
        const char* what;
        const char* folderName;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner; // also its group
        mode_t fileMode;
        bool secondName; // a hard link g.xml beside f.xml
        bool asRoot;     // the saver is root, not 65534
        bool hideProc;
    } modes[] = {
        {"replaced", "plain", 0755, kNobody, kNobody, 0644, false, false, false},
        {"replaced, named temporaries (no /proc)", "named", 0755, kNobody, kNobody, 0644, false, false, true},
        {"in place: a second name", "linked", 0755, 0, 1234, 06640, true, true, false},
        {"in place: another user's file, sticky folder", "sticky", 01777, 0, 1234, 0666, false, false, false},
    };
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        const fs::path folder = base / m.folderName, file = folder / "f.xml";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), m.folderOwner, m.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), m.folderMode), 0);
        WriteFile(file, b);
        ASSERT_EQ(::chown(file.c_str(), m.fileOwner, m.fileOwner), 0);
        ASSERT_EQ(::chmod(file.c_str(), m.fileMode), 0);
        std::set<std::string> names{"f.xml"};
        if (m.secondName) {
            fs::create_hard_link(file, folder / "g.xml");
            names.insert("g.xml");
        }
        const auto saves = [&](int count) {
            return [&, count] {
                for (int i = 0; i != count; ++i)
                    if (Replace(file, i % 2 ? b : a) != 0) return 1;
                return 0;
            };
        };

        // How long a save takes here: the kills fall at random moments over two saves.
        const auto start = std::chrono::steady_clock::now();
        const int code = ExitCode(StartSaver(m.asRoot, m.hideProc, saves(4)));
        if (code == kSetupFailed && m.hideProc) {
            std::printf("[ kills    ] %s: skipped, root here may not hide /proc\n", m.what);
            continue;
        }
        ASSERT_EQ(code, 0);
        const auto period =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 4;
        std::uniform_int_distribution<long> moment(0, 2 * period.count());

        int holdsA = 0, holdsB = 0, torn = 0, left = 0;
        // Each saver first completes a save, which must leave nothing but the file (after the kill before it),
        // then waits for the word and saves until it is killed.
        for (int kill = 0; kill <= kKills; ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill));
            int ready[2], go[2];
            ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
            Saver saver{StartSaver(m.asRoot, m.hideProc, [&] {
                char byte = 0;
                if (Replace(file, b) != 0 || ::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) return 1;
                for (int i = 0;; ++i)
                    if (Replace(file, i % 2 ? b : a) != 0) return 1;
            })};
            ::close(ready[1]);
            ::close(go[0]);
            char byte = 0;
            const bool saved = ::read(ready[0], &byte, 1) == 1;
            ::close(ready[0]);
            ASSERT_TRUE(saved) << "the completing save failed";
            ASSERT_TRUE(Holds(file, b));
            ASSERT_EQ(Names(folder), names);
            const struct stat st = Stat(file);
            EXPECT_EQ(st.st_uid, m.fileOwner);
            EXPECT_EQ(st.st_mode & 07777, m.fileMode);
            if (m.secondName) {
                EXPECT_EQ(st.st_nlink, 2u);
                EXPECT_TRUE(Holds(folder / "g.xml", b));
            }
            if (kill == kKills) break;

            const bool told = ::write(go[1], "g", 1) == 1;
            if (told) std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            ASSERT_EQ(saver.Kill(), -1) << "the saver stopped by itself";
            ASSERT_TRUE(told);
            const std::string now = Content(file);
            bool whole = false;
            for (const std::string& name : Names(folder)) {
                if (names.count(name)) continue;
                ++left;
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".old") != 0) continue;
                const std::string copy = Content(folder / name);
                whole = whole || copy == a || copy == b;
            }
            if (now == a) {
                ++holdsA;
            } else if (now == b) {
                ++holdsB;
            } else if (whole) {
                ++torn;
            } else {
                ADD_FAILURE() << "the kill left " << now.size() << " bytes that are neither content, and no whole copy";
            }
        }
        std::printf("[ kills    ] %s: %d kills (a save takes %lld us): the file whole %d times (%d a, %d b), torn %d "
                    "times beside a whole copy of the old content; %d names left, gone after each next save\n",
                    m.what, kKills, static_cast<long long>(period.count()), holdsA + holdsB, holdsA, holdsB, torn,
                    left);
    }
}

} // namespace
