// The application folder and the samples that open, create, parse and save whole documents. What every
// sample does without its data folder or with an output it cannot write is test_data.cpp's table.
#include "SampleTest.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace SampleTests {
namespace {

using namespace Samples;

// Checks the folder GetAppPath reports, then runs samples 1, 2, 3 and 25 on files in a data
// folder. A test puts its input in place, calls Run with the sample and a string, and compares the
// recorded events, the returned path in that string and, for the samples that write, the file left
// on disk. Two helpers leave the test's own conditions: RunProbe starts a copy of this executable
// and collects its output, and RunUnprivileged takes lambdas that install a RecordingHost of their
// own and return its events.
TEST(AppPath, IsTheExecutablesFolderWithATrailingSlash) {
    const std::u16string path = GetAppPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), u'/');
    EXPECT_EQ(path, ExpectedAppPath());
    EXPECT_EQ(GetAppPath(), path) << "fetched anew, the folder is the same";
}

// Runs a copy of this executable with --probe and returns its output.
std::string RunProbe(const fs::path& exe) {
    // Element 0 is the read end, kept by the parent; element 1 is the write end, which becomes the
    // child's standard output.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The string lives until execv, so args may point into it. The casts only satisfy execv's
        // signature. If execv returns, it has failed, and _exit ends the child without running the
        // parent's exit handlers or flushing its copied buffers.
        const std::string program = exe.string();
        char* const args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--probe"), nullptr};
        ::execv(program.c_str(), args);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its write end by now. If it stayed open, the loop below would never
    // see the end of the output.
    std::string out;
    char buffer[4096];
    // One read may return only a part of the output, so the pieces are appended by length until 0
    // (end) or -1 (error).
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // The wait comes after the pipe is drained: a child with more output than the pipe holds would
    // block on writing while the parent blocked on waiting.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This adds the raw wait status, not the exit code. A failed execv exits with 127, which shows
    // on Linux as "exit status 32512" (127 * 256).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "exit status " + std::to_string(status);
    return out;
}

// The copied program must find its folder and its data from where it lies, so nothing in the
// expected output refers to the folder of the running test. The process id in the base name keeps
// parallel runs apart.
TEST(AppPath, HasNoLengthLimit) {
    // A folder path of over 400 characters, with a blank and a non-ASCII letter on the way.
    const fs::path base = fs::path(Utf8(GetAppPath())) / ("deep-" + std::to_string(::getpid()));
    fs::path folder = base;
    // Each level adds 87 bytes and a separator, so six levels add 528 bytes. A single name stays
    // below the usual limit of 255 bytes.
    for (int level = 0; level < 6; ++level)
        folder /= "level-" + std::to_string(level) + "-with a long name for the folder, gr\xC3\xBC\xC3\x9F" +
                  std::string(40, 'x');
    ASSERT_GT(folder.string().size(), 400u);
    // The destructor also runs when an assertion returns early or a file operation throws. The
    // error_code overload keeps remove_all from throwing on file system errors inside the
    // destructor.
    struct Cleanup {
        fs::path base;
        ~Cleanup() {
            std::error_code error;
            fs::remove_all(base, error);
        }
    } cleanup{base};
    fs::create_directories(folder);
    // The link is resolved first to get the real path of the running executable, whatever its file
    // name is.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), folder / "samples_tests");
    fs::permissions(folder / "samples_tests", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The data goes into "xml" beside the copied program, which is where the expected path below
    // points.
    fs::copy(DataSource(), folder / "xml", fs::copy_options::recursive);

    const std::string out = RunProbe(folder / "samples_tests");

    const std::string app = folder.string() + "/";
    const std::string file = app + "xml/01.xml";
    // The whole output is compared, so a failed start shows up too: RunProbe would have added an
    // exit status to the text.
    EXPECT_EQ(out, "app\t" + app + "\nreturned\t" + file + "\nbox\t0\tThe name of the root is:xmlRoot\n" +
                       "box\t0\tThe file has been opened successfully, nothing we do.\nFile: " + file + "\n");
}

class Sample01Test : public SampleTest {};

TEST_F(Sample01Test, OpensAnExistingFile) {
    std::u16string returned;
    EXPECT_EQ(Run(Sample01, returned),
              Events{BoxOf(u"The file has been opened successfully, nothing we do.\nFile: " + DataPath("01.xml"))});
    EXPECT_EQ(returned, DataPath("01.xml"));
}

// The closing xmlRoot tag meets an open "unclosed" element, so the text is not well-formed. The
// box has no error icon here, unlike the one for a missing file.
TEST_F(Sample01Test, ReportsABrokenFileAndStillReturnsThePath) {
    WriteData("01.xml", "<xmlRoot><unclosed></xmlRoot>");
    std::u16string returned;
    EXPECT_EQ(Run(Sample01, returned),
              Events{BoxOf(u"An error occurs when opening, please check.\nFile: " + DataPath("01.xml"))});
    EXPECT_EQ(returned, DataPath("01.xml"));
}

TEST_F(Sample01Test, ReportsAMissingFileWithTheErrorIcon) {
    fs::remove(DataFile("01.xml"));
    // The initial text tells an empty path returned by the sample from a string that was never
    // assigned.
    std::u16string returned = u"not called";
    EXPECT_EQ(Run(Sample01, returned),
              Events{BoxOf(u"The file does not exist!\nPath: " + DataPath("01.xml"), MB_ICONERROR)});
    EXPECT_EQ(returned, u"");
}

TEST_F(Sample01Test, CountsWhatIsNoRegularFileAsMissing) {
    struct Case {
        const char* what;
        // Puts the object of the case at the given path, which must be free: mkfifo and
        // create_symlink fail on an existing name.
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO (the probe must not block)", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a dangling symbolic link", [](const fs::path& p) { fs::create_symlink("nowhere.xml", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the delivered file in the first round. In later rounds the path is already free,
        // and fs::remove then just returns false.
        fs::remove(DataFile("01.xml"));
        c.make(DataFile("01.xml"));
        std::u16string returned = u"not called";
        EXPECT_EQ(Run(Sample01, returned),
                  Events{BoxOf(u"The file does not exist!\nPath: " + DataPath("01.xml"), MB_ICONERROR)});
        EXPECT_EQ(returned, u"");
        // remove_all also takes a folder, and it removes a symbolic link itself rather than its
        // target.
        fs::remove_all(DataFile("01.xml"));
    }
}

// The link target is relative, so it is resolved from the data folder. The message still shows the
// path of the link, not that of elsewhere.xml.
TEST_F(Sample01Test, FollowsASymbolicLinkToAFile) {
    fs::rename(DataFile("01.xml"), DataFile("elsewhere.xml"));
    fs::create_symlink("elsewhere.xml", DataFile("01.xml"));
    std::u16string returned;
    EXPECT_EQ(Run(Sample01, returned),
              Events{BoxOf(u"The file has been opened successfully, nothing we do.\nFile: " + DataPath("01.xml"))});
}

TEST_F(Sample01Test, CountsAFileThatCannotBeReadAsMissing) {
    // The unprivileged user must reach the folder and read a readable file, or the case shows nothing.
    std::string skipped;
    // This control run uses the delivered file. Only if it succeeds can the failure in the second
    // run be put down to the changed permissions.
    const Events readable = RunUnprivileged(
        [] {
            RecordingHost host;
            SetSampleHost(&host);
            Sample01();
            // The host is a local variable, so it is unregistered before the lambda returns and
            // destroys it.
            SetSampleHost(nullptr);
            return host.events;
        },
        skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped << ": the unreadable-file case needs a user without root rights";
    ASSERT_EQ(readable,
              Events{BoxOf(u"The file has been opened successfully, nothing we do.\nFile: " + DataPath("01.xml"))});

    // Permission bits do not stop root from reading, which is why the sample has to run as another
    // user here.
    fs::permissions(DataFile("01.xml"), fs::perms::none);
    const Events unreadable = RunUnprivileged(
        [] {
            RecordingHost host;
            SetSampleHost(&host);
            const std::u16string returned = Sample01();
            SetSampleHost(nullptr);
            // The lambda can hand back only events, so the returned path travels as an extra box.
            // An empty path gives just "returned:".
            host.events.push_back(BoxOf(u"returned:" + returned));
            return host.events;
        },
        skipped);
    EXPECT_EQ(unreadable, (Events{BoxOf(u"The file does not exist!\nPath: " + DataPath("01.xml"), MB_ICONERROR),
                                  BoxOf(u"returned:")}));
}

class Sample02Test : public SampleTest {};

TEST_F(Sample02Test, CreatesADocumentWithTheRootElementRoot) {
    std::u16string returned;
    EXPECT_EQ(Run(Sample02, returned), Events{BoxOf(u"Xml file created\n path:" + DataPath("02.xml"))});
    EXPECT_EQ(returned, DataPath("02.xml"));
    EXPECT_EQ(Dump(DataFile("02.xml")), "root");
    const std::string bytes = ReadBytes(DataFile("02.xml"));
    // A result of 0 from rfind with start position 0 means that the text begins with the
    // declaration.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"", 0), 0u) << bytes;
    // The search starts at 1 to pass over the declaration at position 0, so a hit would be a
    // second one.
    EXPECT_EQ(bytes.find("<?xml", 1), std::string::npos) << "one declaration: " << bytes;
}

// The old root is named differently and has a child, so a merge with the old content would show in
// the dump.
TEST_F(Sample02Test, ReplacesAnOldFile) {
    WriteData("02.xml", "<old><content/></old>");
    std::u16string returned;
    Run(Sample02, returned);
    EXPECT_EQ(Dump(DataFile("02.xml")), "root");
}

class Sample03Test : public SampleTest {};

TEST_F(Sample03Test, NeedsNoDataFile) {
    // The folder itself stays, since the sample has to write 03.xml into it.
    for (const auto& entry : fs::directory_iterator(DataDir())) fs::remove_all(entry.path());
    std::u16string returned;
    EXPECT_EQ(Run(Sample03, returned), Events{}) << "no message";
    EXPECT_EQ(returned, DataPath("03.xml"));
    EXPECT_EQ(Dump(DataFile("03.xml")), "xmlRoot");
    EXPECT_EQ(ReadBytes(DataFile("03.xml")).rfind("<?xml version=\"1.0\"", 0), 0u);
}

TEST_F(Sample03Test, SavesTheParsedTextAndReturnsItsPath) {
    // The old content is not XML at all, so the sample cannot depend on parsing an existing
    // 03.xml.
    WriteData("03.xml", "stale");
    std::u16string returned;
    EXPECT_EQ(Run(Sample03, returned), Events{});
    EXPECT_EQ(returned, DataPath("03.xml"));
    EXPECT_EQ(Dump(DataFile("03.xml")), "xmlRoot");
}

class Sample25Test : public SampleTest {};

TEST_F(Sample25Test, SavesSixteenNestedElementsIndentedInIso88591) {
    std::u16string returned;
    EXPECT_EQ(Run(Sample25, returned), (Events{BoxOf(u"The format xml has been save to file\n" + DataPath("25.xml") +
                                                     u"\npress \"OK\" to view it "),
                                               ShellOf(DataPath("25.xml"), u"edit")}));
    EXPECT_EQ(returned, DataPath("25.xml"));

    // Starts with the innermost element and wraps it 15 times, which gives 16 nested elements. For
    // three levels the text would be a(a(a)).
    std::string nested = "a";
    for (int level = 1; level < 16; ++level) nested = "a(" + nested + ")";
    EXPECT_EQ(Dump(DataFile("25.xml")), "xmlRoot(" + nested + ")");

    const std::string bytes = ReadBytes(DataFile("25.xml"));
    // The text up to the first line break. The encoding is looked for only here, not in the
    // elements.
    const std::string declaration = bytes.substr(0, bytes.find('\n'));
    EXPECT_EQ(declaration.rfind("<?xml", 0), 0u) << bytes;
    EXPECT_NE(declaration.find("encoding=\"ISO-8859-1\""), std::string::npos) << declaration;
    // Each element on its own line, each level indented further than its parent.
    std::istringstream lines(bytes.substr(declaration.size()));
    std::string line;
    std::size_t elements = 0, lastIndent = 0;
    bool first = true;
    while (std::getline(lines, line)) {
        // The position of the first character that is neither blank nor tab serves as the indent;
        // npos marks an empty line, such as the rest of the declaration's line.
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string::npos) continue;
        // Only lines with an opening tag count. A closing tag has "/" as its second character and
        // so does not match "<a".
        if (line.compare(indent, 2, "<a") != 0 && line.compare(indent, 8, "<xmlRoot") != 0) continue;
        // The root has no parent to compare with and may start at 0. The braces keep the macro's
        // own if and else apart from this if.
        if (!first) { EXPECT_GT(indent, lastIndent) << line; }
        first = false;
        lastIndent = indent;
        ++elements;
    }
    // The root and 16 nested elements. Two elements on one line would count once and make the
    // number too small.
    EXPECT_EQ(elements, 17u) << bytes;
}

TEST_F(Sample25Test, ReplacesTheFileWithoutDeletingItFirst) {
    // The formatted save writes through a symbolic link; a delete first would have removed the link.
    WriteData("elsewhere.xml", "<old/>");
    fs::create_symlink("elsewhere.xml", DataFile("25.xml"));
    std::u16string returned;
    Run(Sample25, returned);
    EXPECT_TRUE(fs::is_symlink(DataFile("25.xml")));
    // The new content has arrived in the link's target; the start of the dump is enough to tell it
    // from the old root.
    EXPECT_EQ(Dump(DataFile("elsewhere.xml")).rfind("xmlRoot(a(a(", 0), 0u);
}

} // namespace
} // namespace SampleTests
