// Keeping white space: the setting, what reads, saves and transforms see with it, and that it stays off
// unless asked for.
#include "TestSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

namespace {

const std::u16string kCity = u"<text><tspan>New</tspan> <tspan>York</tspan></text>";

class WhiteSpace : public TempDir {};

TEST_F(WhiteSpace, OffByDefaultAndKeptWhenAsked) {
    CTarn doc;
    EXPECT_FALSE(doc.GetPreserveWhiteSpace());
    ASSERT_TRUE(doc.LoadXml(kCity));
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"NewYork");
    EXPECT_EQ(doc.SelectNodes(u"/text/text()")->GetCount(), 0);

    doc.SetPreserveWhiteSpace(1);
    EXPECT_TRUE(doc.GetPreserveWhiteSpace());
    // The open document keeps the text it was parsed with; the next parse keeps every text node.
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"NewYork");
    ASSERT_TRUE(doc.LoadXml(kCity));
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"New York");
    EXPECT_EQ(doc.SelectNodes(u"/text/text()")->GetCount(), 1);
}

TEST_F(WhiteSpace, TheSettingOutlivesCloseCreateAndOpen) {
    WriteFile(dir / "city.xml", N(kCity));
    CTarn doc;
    doc.SetPreserveWhiteSpace(7);
    EXPECT_EQ(doc.GetPreserveWhiteSpace(), 1);
    doc.Close();
    ASSERT_TRUE(doc.Create());
    EXPECT_TRUE(doc.GetPreserveWhiteSpace());
    ASSERT_TRUE(doc.Open(Path("city.xml")));
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"New York");
    doc.SetPreserveWhiteSpace(0);
    ASSERT_TRUE(doc.Open(Path("city.xml")));
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"NewYork");
}

TEST_F(WhiteSpace, SaveKeepsEveryCharacterOfContent) {
    const std::string text = "<a>\n  <b> x </b>\n\t<c/>  <d>\n\n</d>\n  <!-- c -->\n  <e a=\" 1  2 \"/>\r\n</a>";
    CTarn doc;
    doc.SetPreserveWhiteSpace(1);
    WriteFile(dir / "in.xml", text);
    ASSERT_TRUE(doc.Open(Path("in.xml")));
    ASSERT_TRUE(doc.Save(Path("out.xml")));
    std::string expected = text;
    expected.erase(expected.find('\r'), 1); // a line end reads as one line feed
    EXPECT_EQ(ReadFile(dir / "out.xml"), expected + "\n");
}

TEST_F(WhiteSpace, FormattedSavesIndentOnlyElementsWithoutText) {
    CTarn doc;
    doc.SetPreserveWhiteSpace(1);
    ASSERT_TRUE(doc.LoadXml(u"<r><p>\n <b>x</b> <i>y</i>\n</p><q><s/><t/></q></r>"));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("out.xml")));
    const std::string out = ReadFile(dir / "out.xml");
    EXPECT_NE(out.find("<p>\n <b>x</b> <i>y</i>\n</p>"), std::string::npos) << out;
    EXPECT_NE(out.find("<q>\n\t\t<s/>\n\t\t<t/>\n\t</q>"), std::string::npos) << out;
    CTarn again;
    again.SetPreserveWhiteSpace(1);
    ASSERT_TRUE(again.Open(Path("out.xml")));
    EXPECT_EQ(again.SelectSingleNode(u"/r/p")->GetValue(), u"\n x y\n");
}

TEST_F(WhiteSpace, StripAndPreserveSpaceWorkInTransforms) {
    WriteFile(dir / "s.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                             "<xsl:output method='text'/><xsl:strip-space elements='a'/>"
                             "<xsl:template match='/'>[<xsl:value-of select='count(//a/text())'/>]"
                             "[<xsl:value-of select='count(//b/text())'/>][<xsl:value-of select='/'/>]"
                             "</xsl:template></xsl:stylesheet>");
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(Path("s.xsl")));
    CTarn doc;
    doc.SetPreserveWhiteSpace(1);
    ASSERT_TRUE(doc.LoadXml(u"<r><a> <x>1</x> </a><b> <x>2</x> </b></r>"));
    ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.txt")));
    EXPECT_EQ(ReadFile(dir / "out.txt"), "[0][2][1 2 ]");
    // The input keeps what the stylesheet stripped.
    EXPECT_EQ(doc.SelectNodes(u"//a/text()")->GetCount(), 2);
}

} // namespace
