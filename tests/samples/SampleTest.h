// Runs the samples headless: a recording host, a fresh data folder per test and readers for what they wrote.
#pragma once

#include "Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace SampleTests {

namespace fs = std::filesystem;

// One thing the user saw: a message box or a file handed to the desktop.
struct Event {
    enum Kind { Box, Shell } kind;
    std::u16string text; // box text, or the path given to the desktop
    unsigned type = 0;   // box type
    std::u16string verb; // desktop verb

    bool operator==(const Event& other) const = default;
};
void PrintTo(const Event& event, std::ostream* os);

Event BoxOf(const std::u16string& text, unsigned type = Samples::MB_OK);
Event ShellOf(const std::u16string& path, const std::u16string& verb = u"");
using Events = std::vector<Event>;

class RecordingHost : public Samples::ISampleHost {
public:
    void MessageBox(const std::u16string& text, unsigned type) override;
    void ShellExecute(const std::u16string& verb, const std::u16string& path) override;
    Events events;
};

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);

// The folder of the test executable with a trailing "/", found independently of GetAppPath.
std::u16string ExpectedAppPath();
// Where the pristine data files are kept.
fs::path DataSource();

// Every test starts with a fresh copy of the data folder beside the executable and a recording host.
class SampleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The data folder as the samples see it, and the path of one of its files as a sample builds it.
    static fs::path DataDir();
    static std::u16string DataPath(const std::string& name);
    static fs::path DataFile(const std::string& name);

    // Runs a sample and returns what it showed (the host is emptied first).
    Events Run(const std::function<void()>& sample);
    // Runs a sample that returns a path; the path goes to returned.
    Events Run(const std::function<std::u16string()>& sample, std::u16string& returned);

    void WriteData(const std::string& name, const std::string& bytes);
    void RemoveData();

    // The save-and-show outcome for an output file.
    static Events SavedAndShown(const std::string& output);
    static Events NotSaved(const std::string& output);

    RecordingHost m_host;
};

void RestoreDataFolder();
void MakeRemovable(const fs::path& path);

std::string ReadBytes(const fs::path& path);
bool Exists(const fs::path& path);
// A compact form of a parsed document's root element: qname{uri}[@attr="v" ...](child,...), texts
// quoted and trimmed, blank texts dropped; "unparsable" or "missing" when the file is not a document.
std::string Dump(const fs::path& path);
// Same for a document given as text.
std::string DumpText(const std::string& xml);
// Texts of the HTML elements named tag, in document order.
std::vector<std::string> HtmlTexts(const fs::path& path, const std::string& tag);
// Text of the HTML element with that id; "missing" when there is none.
std::string HtmlTextById(const fs::path& path, const std::string& id);

// Runs body without root's rights in a child process (in this process when not root) and
// returns what it recorded; skipped is set with a reason when the rights cannot be dropped.
Events RunUnprivileged(const std::function<Events()>& body, std::string& skipped);

// Argument vector 0 of the running test executable, kept by main.
extern std::string g_strArgv0;

} // namespace SampleTests
