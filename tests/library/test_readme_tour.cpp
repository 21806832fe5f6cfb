// The README's tour of the API. The code between the markers is the README's example, byte for byte
// (the last two tests compare them), so the example always compiles and does what the README says.
#include "ReadmeBlocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// readme-tour: begin
#include <nimbrel/Tarn.h>

#include <string>
#include <vector>

namespace settings {
using namespace Nimbrel;

struct Values {
    int width = 640;
    double volume = 1.0;
    std::vector<std::u16string> recent;
    bool hasTheme = false;
};

// Writes the settings as a new document. FALSE when the file cannot be written.
BOOL Save(const std::u16string& path, const Values& values) {
    CTarn doc;
    doc.Create(u"settings"); // the declaration and the root element <settings/>
    CTarnNodePtr root = doc.GetRoot();
    CTarnNodePtr window = root->GetChild(u"window"); // the first <window>, appended when missing
    window->SetAttribute(u"width", values.width);
    root->GetChild(u"volume")->SetValue(values.volume);
    CTarnNodePtr recent = root->GetChild(u"recent");
    // NewChild always appends, also when a <file> is there already.
    for (const std::u16string& file : values.recent) recent->NewChild(u"file")->SetValue(file);
    // On failure an existing file stays as it was.
    return doc.Save(path);
}

// Reads the settings back; whatever is missing or unreadable keeps its default.
Values Load(const std::u16string& path) {
    Values values;
    CTarn doc;
    doc.Open(path); // FALSE when missing or not XML: the root below is then a null node
    CTarnNodePtr root = doc.GetRoot();
    values.width = root->GetChild(u"window", false)->GetAttribute(u"width", values.width);
    values.volume = root->GetChild(u"volume", false)->GetValue(values.volume);
    // XPath from this node; a null node or a bad expression gives a list whose GetCount() is -1.
    CTarnNodesPtr files = root->SelectNodes(u"recent/file");
    for (std::int32_t i = 0; i < files->GetCount(); ++i) values.recent.push_back((*files)[i]->GetValue());
    // With false, GetChild only looks and never creates.
    values.hasTheme = !root->GetChild(u"theme", false)->IsNull();
    return values;
}
} // namespace settings
// readme-tour: end

// readme-why: begin
#include <nimbrel/Tarn.h>

#include <string>

namespace why {
using namespace Nimbrel;

std::u16string Number(std::int32_t n) {
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

// Opens path; on failure, one line saying why ("line 3, column 5: Opening and ending tag mismatch: ...").
std::u16string OpenOrExplain(CTarn& doc, const std::u16string& path) {
    if (doc.Open(path)) return u""; // success leaves GetLastError() clear
    const TarnDiagnostic& last = doc.GetLastError();
    switch (last.error) {
    case TarnError::FileMissing:
        return u"no such file";
    case TarnError::NestingDepth:
    case TarnError::AttributeCount:
    case TarnError::EntityExpansion:
        return u"beyond the engine's bounds: " + last.message;
    default: // NotWellFormed, ExternalEntity, Encoding, Io (errno in last.systemError), ...
        return u"line " + Number(last.line) + u", column " + Number(last.column) + u": " + last.message;
    }
}
} // namespace why
// readme-why: end

namespace {

class ReadmeTour : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::temp_directory_path() /
                ("nimbrel-tour-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::u16string PathOf(const std::string& name) const { return (m_dir / name).u16string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ostringstream text;
        text << std::ifstream(m_dir / name, std::ios::binary).rdbuf();
        return text.str();
    }

    std::filesystem::path m_dir;
};

TEST_F(ReadmeTour, SavedSettingsLoadBack) {
    settings::Values values;
    values.width = 800;
    values.volume = 0.75;
    values.recent = {u"a.xml", u"b.xml"};
    ASSERT_TRUE(settings::Save(PathOf("settings.xml"), values));

    const std::string text = Read("settings.xml");
    EXPECT_NE(text.find("<window width=\"800\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<file>a.xml</file><file>b.xml</file>"), std::string::npos) << text;

    const settings::Values loaded = settings::Load(PathOf("settings.xml"));
    EXPECT_EQ(loaded.width, 800);
    EXPECT_DOUBLE_EQ(loaded.volume, 0.75);
    EXPECT_EQ(loaded.recent, values.recent);
    EXPECT_FALSE(loaded.hasTheme);
}

TEST_F(ReadmeTour, MissingOrBrokenFilesGiveTheDefaults) {
    Write("broken.xml", "<settings><window width=\"800\"></settings>");
    for (const std::u16string& path : {PathOf("missing.xml"), PathOf("broken.xml")}) {
        const settings::Values loaded = settings::Load(path);
        EXPECT_EQ(loaded.width, 640);
        EXPECT_DOUBLE_EQ(loaded.volume, 1.0);
        EXPECT_TRUE(loaded.recent.empty());
        EXPECT_FALSE(loaded.hasTheme);
    }
}

TEST_F(ReadmeTour, PartialFileKeepsTheDefaultsOfWhatIsMissing) {
    Write("partial.xml", "<settings><theme/><window width=\"1024\"/></settings>");
    const settings::Values loaded = settings::Load(PathOf("partial.xml"));
    EXPECT_EQ(loaded.width, 1024);
    EXPECT_DOUBLE_EQ(loaded.volume, 1.0);
    EXPECT_TRUE(loaded.recent.empty());
    EXPECT_TRUE(loaded.hasTheme);
}

TEST_F(ReadmeTour, SaveIntoAMissingFolderFails) {
    EXPECT_FALSE(settings::Save(PathOf("no-such-folder/settings.xml"), settings::Values{}));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "no-such-folder"));
}

TEST_F(ReadmeTour, FailedOpensSayWhy) {
    Write("broken.xml", "<settings>\n<window></settings>");
    Nimbrel::CTarn doc;
    const std::u16string broken = why::OpenOrExplain(doc, PathOf("broken.xml"));
    EXPECT_EQ(broken.rfind(u"line 2, column ", 0), 0u);
    EXPECT_NE(broken.find(u"mismatch"), std::u16string::npos);
    EXPECT_EQ(why::OpenOrExplain(doc, PathOf("missing.xml")), u"no such file");
    std::string deep;
    for (int i = 0; i < 3000; ++i) deep += "<a>";
    Write("deep.xml", deep);
    EXPECT_EQ(why::OpenOrExplain(doc, PathOf("deep.xml")).rfind(u"beyond the engine's bounds: ", 0), 0u);
    Write("good.xml", "<settings/>");
    EXPECT_EQ(why::OpenOrExplain(doc, PathOf("good.xml")), u"");
    EXPECT_EQ(doc.GetLastError().error, Nimbrel::TarnError::None);
}

TEST(ReadmeTourText, ReadmeShowsExactlyThisExample) { ReadmeBlocks::ExpectReadmeShows(__FILE__, "readme-tour"); }

TEST(ReadmeTourText, ReadmeShowsExactlyTheDiagnosticsExample) {
    ReadmeBlocks::ExpectReadmeShows(__FILE__, "readme-why");
}

} // namespace
