// Samples 11 to 14: the eight typed entries as element texts and as attributes.
#include "SampleTest.h"

namespace SampleTests {
namespace {

using namespace Samples;

// Checks how eight typed entries are read from and written to XML, once as child elements and once
// as attributes of the root. Samples 11 and 13 read and show a report, which ExpectReport compares
// while making sure that the input file is unchanged. Samples 12 and 14 write fixed values into a
// document saved under a second name, which is compared as a dump. The two reports here serve both
// reading samples, so the element and the attribute form must give the same text.
const std::string kDefaults =
    "int=0\nlong=0\nfloat=0.000000\ndouble=0.000000e+000\nDWORD=0\nbool=false\nint64=0\nstring=\n";
// DWORD=4000000000 is above 2147483647, the largest signed 32-bit number, so it shows that the
// value is read and printed as unsigned.
const std::string kDelivered = "int=-42\nlong=2321321\nfloat=5.020000\ndouble=2.585290e+001\nDWORD=4000000000\n"
                               "bool=true\nint64=-100000000000000\nstring=hello world\n";

class ValueSampleTest : public SampleTest {
protected:
    // With a null input, the file from the restored folder is used. The content is read after the
    // input is in place and compared again after the run.
    void ExpectReport(const std::function<void()>& sample, const std::string& name, const char* input,
                      const std::string& report) {
        RestoreDataFolder();
        if (input) WriteData(name, input);
        const std::string before = ReadBytes(DataFile(name));
        EXPECT_EQ(Run(sample), Events{BoxOf(Utf16(report))});
        EXPECT_EQ(ReadBytes(DataFile(name)), before) << "nothing is saved";
    }
};

// A missing or unusable entry falls back to its default and does not affect the others. The order
// of the report is fixed and does not follow the document.
TEST_F(ValueSampleTest, Sample11ReportsTheChildrenAsTypedValues) {
    {
        SCOPED_TRACE("delivered");
        ExpectReport(Sample11, "11.xml", nullptr, kDelivered);
    }
    {
        SCOPED_TRACE("no children: every default");
        ExpectReport(Sample11, "11.xml", "<xmlRoot/>", kDefaults);
    }
    {
        SCOPED_TRACE("only 1 and 0 are bool values");
        // The word "true" is not accepted, so bool stays false. The exponent is printed with three
        // digits, e-007 for the input e-7, and the entity comes out as a plain "&".
        ExpectReport(Sample11, "11.xml", "<r><bool>true</bool><double>-1.5e-7</double><string>a &amp; b</string></r>",
                     "int=0\nlong=0\nfloat=0.000000\ndouble=-1.500000e-007\nDWORD=0\nbool=false\nint64=0\n"
                     "string=a & b\n");
    }
    {
        SCOPED_TRACE("long is read as the platform's long");
        // The value -5000000000 does not fit into 32 bits, so this expects a 64-bit long. For
        // DWORD, -1 wraps to 4294967295, which is 2 to the power of 32 less 1.
        ExpectReport(Sample11, "11.xml", "<r><long>-5000000000</long><DWORD>-1</DWORD></r>",
                     "int=0\nlong=-5000000000\nfloat=0.000000\ndouble=0.000000e+000\nDWORD=4294967295\nbool=false\n"
                     "int64=0\nstring=\n");
    }
}

TEST_F(ValueSampleTest, Sample13ReportsTheRootsAttributesAsTypedValues) {
    {
        SCOPED_TRACE("delivered");
        ExpectReport(Sample13, "13.xml", nullptr, kDelivered);
    }
    {
        SCOPED_TRACE("no attributes: every default");
        ExpectReport(Sample13, "13.xml", "<xmlRoot/>", kDefaults);
    }
    {
        SCOPED_TRACE("prefixed attributes are not the unprefixed entries");
        // Only bool has no prefix, and its 0 gives false, the same as the default. The values 5
        // and x must not appear in the report.
        ExpectReport(Sample13, "13.xml", "<r xmlns:p='urn:x' p:int='5' p:string='x' bool='0'/>", kDefaults);
    }
}

TEST_F(ValueSampleTest, Sample12WritesTheEightChildren) {
    // The order in which missing entries are added, as seen when the root starts empty.
    const std::string eight = "int(\"1\"),long(\"2321321\"),float(\"5.020000\"),double(\"2.585290e+001\"),"
                              "DWORD(\"1834557\"),bool(\"1\"),int64(\"100000000000000\"),string(\"hello\")";
    // The delivered file already has int and string, which keep their places around note. The six
    // missing entries follow at the end in the usual order.
    EXPECT_EQ(Run(Sample12), SavedAndShown("12_2.xml"));
    EXPECT_EQ(
        Dump(DataFile("12_2.xml")),
        "xmlRoot(int(\"1\"),note(\"I am not one of the eight\"),string(\"hello\"),long(\"2321321\"),"
        "float(\"5.020000\"),double(\"2.585290e+001\"),DWORD(\"1834557\"),bool(\"1\"),int64(\"100000000000000\"))");

    WriteData("12.xml", "<r/>");
    Run(Sample12);
    EXPECT_EQ(Dump(DataFile("12_2.xml")), "r(" + eight + ")");

    // Content is replaced, position kept.
    WriteData("12.xml", "<r><bool><x>old</x>text</bool><z/></r>");
    Run(Sample12);
    // The old child and text of bool are gone, but it still comes before z. The other seven are
    // added after z, with int first.
    EXPECT_EQ(Dump(DataFile("12_2.xml")),
              "r(bool(\"1\"),z,int(\"1\"),long(\"2321321\"),float(\"5.020000\"),double(\"2.585290e+001\"),"
              "DWORD(\"1834557\"),int64(\"100000000000000\"),string(\"hello\"))");
}

TEST_F(ValueSampleTest, Sample14WritesTheEightAttributes) {
    EXPECT_EQ(Run(Sample14), SavedAndShown("14_2.xml"));
    // Existing attributes keep their places just as the elements do in sample 12, and the foreign
    // attribute note stays untouched.
    EXPECT_EQ(Dump(DataFile("14_2.xml")),
              "xmlRoot[@int=\"1\" @note=\"I am not one of the eight\" @string=\"hello\" @long=\"2321321\" "
              "@float=\"5.020000\" @double=\"2.585290e+001\" @DWORD=\"1834557\" @bool=\"1\" "
              "@int64=\"100000000000000\"]");

    WriteData("14.xml", "<r><child/></r>");
    Run(Sample14);
    // Without attributes to begin with, the eight appear in the order of writing, and the child
    // element is kept.
    EXPECT_EQ(Dump(DataFile("14_2.xml")),
              "r[@int=\"1\" @long=\"2321321\" @float=\"5.020000\" @double=\"2.585290e+001\" @DWORD=\"1834557\" "
              "@bool=\"1\" @int64=\"100000000000000\" @string=\"hello\"](child)");
}

} // namespace
} // namespace SampleTests
