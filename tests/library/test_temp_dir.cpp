// The tests' temporary folder goes away in every outcome, also when a test took the rights of the
// folders inside it.
#include "TestSupport.h"

#include <sys/stat.h>

namespace {
namespace fs = std::filesystem;

// The fixture driven by hand, so that its teardown can be watched from outside.
class Probe : public TestSupport::TempDir {
public:
    void TestBody() override {}
    void Begin() { SetUp(); }
    void End() { TearDown(); }
    const fs::path& Dir() const { return dir; }
};
} // namespace

TEST(TempDirTeardown, RemovesFoldersATestLockedAtAnyDepth) {
    Probe probe;
    probe.Begin();
    const fs::path top = probe.Dir();
    ASSERT_FALSE(top.empty());
    fs::create_directories(top / "open" / "locked" / "deeper");
    TestSupport::WriteFile(top / "open" / "locked" / "deeper" / "f.xml", "<a/>");
    TestSupport::WriteFile(top / "open" / "locked" / "g.xml", "<b/>");
    // A link out of the tree is removed, never followed.
    fs::create_directory_symlink("/", top / "open" / "root-link");
    // From the inside out: a folder without write or search rights, a parent without read rights.
    ASSERT_EQ(::chmod((top / "open" / "locked" / "deeper").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((top / "open" / "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((top / "open").c_str(), 0300), 0);
    ASSERT_EQ(::chmod(top.c_str(), 0500), 0);
    probe.End();
    std::error_code ec;
    EXPECT_FALSE(fs::exists(top, ec)) << top;
    EXPECT_TRUE(fs::exists("/", ec));
}
