// A stream into a file: the output reaches the file as it is written, and the file is replaced only when
// the stream is committed.
#include "TestSupport.h"

#include "engine/Files.h"
#include "engine/Stream.h"

#include <string>
#include <sys/stat.h>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

class FileStream : public TempDir {
protected:
    // The sizes of the files in the folder other than the target, and of the unnamed files this process
    // has open there (a temporary gets its name only once it is complete).
    std::vector<std::uintmax_t> Others() const {
        std::vector<std::uintmax_t> sizes;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename() != "out.xml") sizes.push_back(entry.file_size());
        const std::string inside = dir.string() + "/";
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string file = std::filesystem::read_symlink(fd.path(), ec).string();
            struct stat st {};
            if (!ec && file.starts_with(inside) && ::stat(fd.path().c_str(), &st) == 0 && st.st_nlink == 0)
                sizes.push_back(static_cast<std::uintmax_t>(st.st_size));
        }
        return sizes;
    }
};

} // namespace

TEST_F(FileStream, LargeOutputGoesToTheFileAsItComes) {
    WriteFile(dir / "out.xml", "old");
    Engine::Ref<Engine::Stream> stream;
    ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
    ASSERT_EQ(stream->OpenFile((dir / "out.xml").string()), Engine::kOk);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 20; ++i) ASSERT_EQ(stream->Write(chunk.data(), chunk.size()), Engine::kOk);
    EXPECT_EQ(stream->Position(), 20u << 20);
    // Most of it is in the temporary file already; the target is untouched.
    const std::vector<std::uintmax_t> others = Others();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_GE(others[0], 12u << 20);
    EXPECT_EQ(ReadFile(dir / "out.xml"), "old");
    ASSERT_EQ(stream->Commit(), Engine::kOk);
    EXPECT_EQ(std::filesystem::file_size(dir / "out.xml"), 20u << 20);
    EXPECT_TRUE(Others().empty());
}

TEST_F(FileStream, SmallOutputIsWrittenWholeOnCommit) {
    Engine::Ref<Engine::Stream> stream;
    ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
    ASSERT_EQ(stream->OpenFile((dir / "out.xml").string()), Engine::kOk);
    ASSERT_EQ(stream->Write("<a/>", 4), Engine::kOk);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.xml"));
    ASSERT_EQ(stream->Commit(), Engine::kOk);
    EXPECT_EQ(ReadFile(dir / "out.xml"), "<a/>");
    EXPECT_EQ(stream->Commit(), Engine::kRejected); // once only
}

TEST_F(FileStream, AStreamDroppedUncommittedLeavesTheOldFile) {
    WriteFile(dir / "out.xml", "old");
    {
        Engine::Ref<Engine::Stream> stream;
        ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
        ASSERT_EQ(stream->OpenFile((dir / "out.xml").string()), Engine::kOk);
        const std::string chunk(9 << 20, 'y');
        ASSERT_EQ(stream->Write(chunk.data(), chunk.size()), Engine::kOk);
    }
    EXPECT_EQ(ReadFile(dir / "out.xml"), "old");
    EXPECT_TRUE(Others().empty());
    Engine::Ref<Engine::Stream> stream;
    ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
    EXPECT_NE(stream->OpenFile((dir / "missing" / "out.xml").string()), Engine::kOk);
}

// A formatted save of a document larger than what is held in memory reads back whole.
TEST_F(FileStream, FormattedSaveOfALargeDocumentReadsBack) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    CTarnNodePtr root = doc.GetRoot();
    const std::u16string text(200, u'\u00e9');
    for (int i = 0; i < 40000; ++i) root->NewChild(u"item")->SetValue(text);
    ASSERT_TRUE(doc.SaveWithFormatted(Path("out.xml"), u"UTF-8"));
    EXPECT_GT(std::filesystem::file_size(dir / "out.xml"), 8u << 20);
    CTarn back;
    ASSERT_TRUE(back.Open(Path("out.xml")));
    EXPECT_EQ(back.GetRoot()->GetChildren()->GetCount(), 40000);
    EXPECT_EQ(back.SelectSingleNode(u"/r/item[last()]")->GetValue(), text);
}
