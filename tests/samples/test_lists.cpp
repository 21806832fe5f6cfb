// Samples 15, 16 and 18 to 23: lists, binary data and namespaces.
#include "Namespaces.h"
#include "SampleTest.h"

namespace SampleTests {
namespace {

using namespace Samples;

// Runs the list, binary and namespace samples on delivered or replaced input and compares the
// message boxes or a text dump of the saved document. In a dump, children stand in parentheses,
// attributes in square brackets and namespace URIs in braces. RunOn renews the data folder before
// it writes its input, so several inputs can follow each other in one test. The byte text and the
// two URIs here are shared by the tests that write such data and those that read it.
const std::u16string kNineBytes = u"0xF9 0x32 0xEE 0xC2 0xA0 0xFF 0xFF 0x01 0x08 ";
const std::string kUriA = Utf8(kNamespaceUriA);
const std::string kUriB = Utf8(kNamespaceUriB);

class ListSampleTest : public SampleTest {
protected:
    // Restores first and writes second, as the other order could lose the input. Files from an
    // earlier run must be read or copied before the next call.
    Events RunOn(const std::function<void()>& sample, const std::string& name, const std::string& input) {
        RestoreDataFolder();
        WriteData(name, input);
        return Run(sample);
    }
};

// Only direct child elements are listed, in document order and with repeats. A prefix is part of
// the shown name, while text, comments and attributes leave no line.
TEST_F(ListSampleTest, Sample15ListsTheRootsChildElements) {
    EXPECT_EQ(Run(Sample15), Events{BoxOf(u"first\nsecond\nfirst\n")});
    EXPECT_EQ(RunOn(Sample15, "15.xml", "<r><x/><y/><x/></r>"), Events{BoxOf(u"x\ny\nx\n")});
    EXPECT_EQ(RunOn(Sample15, "15.xml", "<r xmlns:p='urn:x'><p:x/></r>"), Events{BoxOf(u"p:x\n")});
    EXPECT_EQ(RunOn(Sample15, "15.xml", "<r a='1'>text<!--c--></r>"), Events{BoxOf(u"")}) << "an empty box";
}

TEST_F(ListSampleTest, Sample16ListsTheIdOfEveryA) {
    // Each match ends its own line, so the fourth one, with no id text to show, leaves an empty
    // line.
    EXPECT_EQ(Run(Sample16), Events{BoxOf(u"1\n2\n3\n\n5\n")});
    EXPECT_EQ(RunOn(Sample16, "16.xml", "<r><b/></r>"), Events{BoxOf(u"")});
    // The root counts as a match as well. The element p:a is passed over although its local name
    // is a.
    EXPECT_EQ(RunOn(Sample16, "16.xml", "<a id='root'><p:a xmlns:p='urn:x' id='ns'/><a id='x'/></a>"),
              Events{BoxOf(u"root\nx\n")})
        << "only elements in no namespace";
}

TEST_F(ListSampleTest, Sample18EmptiesTheFirstA) {
    EXPECT_EQ(Run(Sample18), SavedAndShown("18_2.xml"));
    // The first a stays in place without content, and the second keeps its child.
    EXPECT_EQ(Dump(DataFile("18_2.xml")), "xmlRoot(a,a(b(\"I stay\")))");
    RunOn(Sample18, "18.xml", "<r><z/></r>");
    EXPECT_EQ(Dump(DataFile("18_2.xml")), "r(z,a)") << "an empty a is added";
}

TEST_F(ListSampleTest, Sample19StoresTheNineBytesAsBase64) {
    EXPECT_EQ(Run(Sample19), SavedAndShown("19_2.xml"));
    // Three bytes become four characters: 0xF9 0x32 0xEE gives "+TLu". Nine bytes therefore give
    // twelve characters and need no "=" at the end.
    EXPECT_EQ(Dump(DataFile("19_2.xml")), "xmlRoot(a(\"+TLuwqD//wEI\"))");
    RunOn(Sample19, "19.xml", "<r><b/></r>");
    EXPECT_EQ(Dump(DataFile("19_2.xml")), "r(b,a(\"+TLuwqD//wEI\"))");
}

// A byte is shown as two uppercase hex digits and a blank, also after the last one. Missing, empty
// or undecodable content still brings up a box, with empty text. In the last row "AH8=" decodes to
// 0x00 and 0x7F, so a zero byte does not end the list.
TEST_F(ListSampleTest, Sample20ListsTheDecodedBytes) {
    EXPECT_EQ(Run(Sample20), Events{BoxOf(kNineBytes)});
    struct Row {
        const char* what;
        const char* input;
        std::u16string shown;
    } rows[] = {
        {"no a", "<r/>", u""},
        {"an empty a", "<r><a/></r>", u""},
        {"text that is not Base64", "<r><a>not base64!</a></r>", u""},
        {"two bytes", "<r><a>AH8=</a></r>", u"0x00 0x7F "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RunOn(Sample20, "20.xml", row.input), Events{BoxOf(row.shown)});
    }
}

TEST_F(ListSampleTest, Sample20ReadsWhatSample19Wrote) {
    Run(Sample19);
    // The data folder already holds a 20.xml, and copy_file would fail on it without this option.
    fs::copy_file(DataFile("19_2.xml"), DataFile("20.xml"), fs::copy_options::overwrite_existing);
    EXPECT_EQ(Run(Sample20), Events{BoxOf(kNineBytes)});
}

// The URIs stand both in 22.xml and in the constants. A change on one side only would make sample
// 22 miss its elements, and this test names the cause.
TEST_F(ListSampleTest, DeliveredDataUsesTheSamplesNamespaceTexts) {
    const std::string bytes = ReadBytes(DataFile("22.xml"));
    EXPECT_EQ(DumpText(bytes), "xmlRoot{" + kUriA + "}(a{" + kUriA + "}(b{" + kUriA + "}[@ns:id{" + kUriB +
                                   "}=\"1\"](\"one\"),b{" + kUriA + "}[@ns:id{" + kUriB + "}=\"2\"](\"two\")))");
    EXPECT_NE(kUriA, kUriB);
}

// The prefix ns is written on both elements, and each resolves to namespace A.
TEST_F(ListSampleTest, Sample21CreatesElementsInNamespaceA) {
    WriteData("21.xml", "stale");
    std::u16string returned;
    EXPECT_EQ(Run(Sample21, returned), Events{}) << "no message";
    EXPECT_EQ(returned, DataPath("21.xml"));
    EXPECT_EQ(Dump(DataFile("21.xml")), "ns:xmlRoot{" + kUriA + "}(ns:a{" + kUriA + "})");
}

// The search goes by namespace and not by prefix for elements, but by the written name ns:id for
// the attribute. So the second input is found and shows an empty text, while the third shows
// "2.0", which equals 2 as a number.
TEST_F(ListSampleTest, Sample22FindsBInTheDefaultNamespace) {
    EXPECT_EQ(Run(Sample22), Events{BoxOf(u"2")});
    const std::string b = "<b xmlns:ns='" + kUriB + "' ns:id='2'>two</b>";
    EXPECT_EQ(RunOn(Sample22, "22.xml", "<xmlRoot><a>" + b + "</a></xmlRoot>"), Events{})
        << "elements in no namespace are not found";
    EXPECT_EQ(RunOn(Sample22, "22.xml",
                    "<xmlRoot xmlns='" + kUriA + "' xmlns:p='" + kUriB + "'><a><b p:id='2'/></a></xmlRoot>"),
              Events{BoxOf(u"")})
        << "found through its namespace, but ns:id is looked up by its written name";
    EXPECT_EQ(
        RunOn(Sample22, "22.xml",
              "<d:xmlRoot xmlns:d='" + kUriA + "'><d:a><d:b xmlns:ns='" + kUriB + "' ns:id='2.0'/></d:a></d:xmlRoot>"),
        Events{BoxOf(u"2.0")})
        << "a prefix of its own for namespace A, and a number compared as a number";
}

TEST_F(ListSampleTest, Sample23SetsEightAttributesInNamespaceA) {
    WriteData("23.xml", "stale");
    std::u16string returned;
    EXPECT_EQ(Run(Sample23, returned), Events{}) << "no message";
    EXPECT_EQ(returned, DataPath("23.xml"));
    // The dump adds the URI to each prefixed attribute. The elements xmlRoot and a carry none, so
    // only the attributes are in the namespace.
    const std::string ns = "{" + kUriA + "}";
    EXPECT_EQ(Dump(DataFile("23.xml")), "xmlRoot(a[@ns:int" + ns + "=\"1\" @ns:long" + ns + "=\"2321321\" @ns:float" +
                                            ns + "=\"5.020000\" @ns:double" + ns + "=\"2.585290e+001\" @ns:DWORD" + ns +
                                            "=\"1834557\" @ns:bool" + ns + "=\"1\" @ns:int64" + ns +
                                            "=\"100000000000000\" @ns:string" + ns + "=\"hello\"])");
}

TEST_F(ListSampleTest, Samples21And23ReturnTheirPathWithoutADataFolder) {
    RemoveData();
    std::u16string returned;
    EXPECT_EQ(Run(Sample21, returned), Events{});
    EXPECT_EQ(returned, DataPath("21.xml"));
    // The string still holds the path of 21.xml here, so the check below passes only if this run
    // assigns it anew.
    EXPECT_EQ(Run(Sample23, returned), Events{});
    EXPECT_EQ(returned, DataPath("23.xml"));
    EXPECT_FALSE(Exists(DataDir()));
}

} // namespace
} // namespace SampleTests
