// Samples 24 and 26: documents transformed into HTML files.
#include "SampleTest.h"

namespace SampleTests {
namespace {

using namespace Samples;

// Each test compares what a sample run reports with the expected events, then checks the HTML file
// it left in the data folder.
class XslSampleTest : public SampleTest {
protected:
    // Expected events of a successful run, in order: the message box naming the output file, then
    // the shell opening that same path.
    static Events Transformed(const std::string& output) {
        const std::u16string path = DataPath(output);
        return {BoxOf(u"The xml + xsl has been transformed to file\n" + path + u"\npress \"OK\" to view it"),
                ShellOf(path)};
    }
};

TEST_F(XslSampleTest, Sample24WritesAnHtmlTable) {
    EXPECT_EQ(Run(Sample24), Transformed("24_2.htm"));
    EXPECT_EQ(HtmlTexts(DataFile("24_2.htm"), "title"), std::vector<std::string>{"Books"});
    // The cells are compared as one flat list, so three rows of three columns also fix the row
    // order.
    EXPECT_EQ(HtmlTexts(DataFile("24_2.htm"), "td"),
              (std::vector<std::string>{"XML in Practice", "Ada Lind", "2003", "Stylesheets & You", "Bo Strand", "2005",
                                        "Trees and Paths", "Cy Moor", "2008"}));
}

TEST_F(XslSampleTest, Sample26ShowsTheParameter) {
    EXPECT_EQ(Run(Sample26), Transformed("26_2.htm"));
    EXPECT_EQ(HtmlTextById(DataFile("26_2.htm"), "param1"), "999");
    EXPECT_EQ(HtmlTexts(DataFile("26_2.htm"), "p").front(), "The stylesheet received a parameter.");
}

TEST_F(XslSampleTest, Sample26WithAStylesheetWithoutTheParameter) {
    // This stylesheet declares no parameter and prints only the number of line elements, so the
    // output shows 2 and 999 must not appear anywhere.
    WriteData("26.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                        "<xsl:output method='html'/><xsl:template match='/'><html><body><p id='out'>"
                        "<xsl:value-of select='count(//line)'/></p></body></html></xsl:template></xsl:stylesheet>");
    EXPECT_EQ(Run(Sample26), Transformed("26_2.htm"));
    EXPECT_EQ(HtmlTextById(DataFile("26_2.htm"), "out"), "2");
    EXPECT_EQ(ReadBytes(DataFile("26_2.htm")).find("999"), std::string::npos);
}

// Five bad inputs are tried on both samples, ten runs in all.
TEST_F(XslSampleTest, MissingOrBrokenInputsShowNothingAndKeepTheOldResult) {
    struct Case {
        const char* what;
        std::string file;
        const char* content; // nullptr removes the file
    } cases[] = {
        {"missing document", "NN.xml", nullptr},
        {"missing stylesheet", "NN.xsl", nullptr},
        {"broken document", "NN.xml", "<books><book></books>"},
        {"broken stylesheet", "NN.xsl", "<xsl:stylesheet"},
        {"a document that is no stylesheet", "NN.xsl", "<books/>"},
    };
    for (const char* number : {"24", "26"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(number) + ": " + c.what);
            // Undoes the previous case; otherwise a removed document would still be missing when
            // the stylesheet cases run.
            RestoreDataFolder();
            std::string file = c.file;
            // Swaps the two-character NN for the sample number, so NN.xsl becomes 24.xsl.
            file.replace(0, 2, number);
            if (c.content)
                WriteData(file, c.content);
            else
                fs::remove(DataFile(file));
            const std::string output = std::string(number) + "_2.htm";
            // Planted before the run, so that a truncated, deleted or rewritten output shows up as
            // a difference.
            WriteData(output, "<p>old result</p>");
            // The std::string makes this compare text, not pointers. Empty events mean neither box
            // nor shell call.
            EXPECT_EQ(Run(number == std::string("24") ? Sample24 : Sample26), Events{});
            EXPECT_EQ(ReadBytes(DataFile(output)), "<p>old result</p>");
        }
    }
}

} // namespace
} // namespace SampleTests
