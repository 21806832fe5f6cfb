// The library's transforms against xsltproc's: the same stylesheet on the same tree gives the same bytes.
// xsltproc reads the document as the library saved it, so both see one tree (the library drops
// white-space-only text when it parses). Dates come from SOURCE_DATE_EPOCH in both processes, which
// libexslt honours, so the DocBook timestamp is the same fixed date on both sides.
#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Nimbrel::CTarn;
using Nimbrel::CXsl;

std::u16string U(const std::string& utf8) {
    std::u16string out;
    Nimbrel::TextForm::FromUtf8(utf8, out);
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kDocBook = "/usr/share/xml/docbook/stylesheet/docbook-xsl/";

// Runs xsltproc --nonet; its messages (FO's page size note) are dropped. The exit status.
int RunXsltproc(const std::string& stylesheet, const std::filesystem::path& input, const std::filesystem::path& out) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::execl(NIMBREL_XSLTPROC, "xsltproc", "--nonet", "-o", out.c_str(), stylesheet.c_str(), input.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where two outputs first differ, with some context, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const std::size_t from = i < 80 ? 0 : i - 80;
    return "at byte " + std::to_string(i) + "\nlibrary:  " + a.substr(from, 200) + "\nxsltproc: " + b.substr(from, 200);
}

struct Case {
    const char* name;
    std::string stylesheet;
    const char* expected; // a piece of the output only the full stylesheet produces
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameAsXsltproc : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (std::string(NIMBREL_XSLTPROC).empty() || !std::filesystem::exists(NIMBREL_XSLTPROC))
            GTEST_SKIP() << "xsltproc is not installed";
        if (!std::filesystem::exists(GetParam().stylesheet) || !std::filesystem::exists(kDocBook))
            GTEST_SKIP() << GetParam().stylesheet << " is not installed";
        char pattern[] = "/tmp/nimbrel-xsltproc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ::setenv("SOURCE_DATE_EPOCH", "86400", 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

TEST_P(SameAsXsltproc, ByteForByte) {
    const Case& c = GetParam();
    CTarn doc;
    ASSERT_TRUE(doc.Open(U(NIMBREL_ARTICLE)));
    ASSERT_TRUE(doc.Save(U((dir / "article.xml").string())));
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(U(c.stylesheet)));
    ASSERT_TRUE(xsl.TransformToFile(doc, U((dir / "library.out").string())));
    ASSERT_EQ(RunXsltproc(c.stylesheet, dir / "article.xml", dir / "xsltproc.out"), 0);
    const std::string ours = ReadFile(dir / "library.out");
    const std::string theirs = ReadFile(dir / "xsltproc.out");
    EXPECT_NE(ours.find(c.expected), std::string::npos) << ours.substr(0, 2000);
    // The timestamp went through EXSLT's dates.
    EXPECT_NE(ours.find("1970-01-02"), std::string::npos);
    EXPECT_TRUE(ours == theirs) << FirstDifference(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(
    DocBook, SameAsXsltproc,
    ::testing::Values(Case{"Html", kDocBook + "html/docbook.xsl", "<a class=\"xref\" href=\"#table-section\""},
                      Case{"Xhtml", kDocBook + "xhtml/docbook.xsl", "<a class=\"xref\" href=\"#table-section\""},
                      Case{"Fo", kDocBook + "fo/docbook.xsl", "<fo:table-body"},
                      Case{"ImportedThroughTheCatalog", NIMBREL_CUSTOM_XSL, "2.1.\xA0Nested"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
