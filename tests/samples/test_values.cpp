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

class ValueSampleTest : public SampleTest {};

// What sample 11 (children) and sample 13 (root attributes) report for an input; nullptr: the delivered file.
struct ReportCase {
    const char* what;
    void (*sample)();
    const char* name;
    const char* input;
    std::string report;
};

const ReportCase kReports[] = {
    {"11 delivered", Sample11, "11.xml", nullptr, kDelivered},
    {"11 no children: every default", Sample11, "11.xml", "<xmlRoot/>", kDefaults},
    {"11 only 1 and 0 are bool values", Sample11, "11.xml",
     "<r><bool>true</bool><double>-1.5e-7</double><string>a &amp; b</string></r>",
     "int=0\nlong=0\nfloat=0.000000\ndouble=-1.500000e-007\nDWORD=0\nbool=false\nint64=0\nstring=a & b\n"},
    {"11 long is read as the platform's long", Sample11, "11.xml", "<r><long>-5000000000</long><DWORD>-1</DWORD></r>",
     "int=0\nlong=-5000000000\nfloat=0.000000\ndouble=0.000000e+000\nDWORD=4294967295\nbool=false\nint64=0\n"
     "string=\n"},
    {"13 delivered", Sample13, "13.xml", nullptr, kDelivered},
    {"13 no attributes: every default", Sample13, "13.xml", "<xmlRoot/>", kDefaults},
    {"13 prefixed attributes are not the unprefixed entries", Sample13, "13.xml",
     "<r xmlns:p='urn:x' p:int='5' p:string='x' bool='0'/>", kDefaults},
};

TEST_F(ValueSampleTest, Samples11And13ReportTypedValues) {
    for (const ReportCase& c : kReports) {
        SCOPED_TRACE(c.what);
        RestoreDataFolder();
        if (c.input) WriteData(c.name, c.input);
        const std::string before = ReadBytes(DataFile(c.name));
        EXPECT_EQ(Run(c.sample), Events{BoxOf(Utf16(c.report))});
        EXPECT_EQ(ReadBytes(DataFile(c.name)), before) << "nothing is saved";
    }
}

// What samples 12 (children) and 14 (root attributes) write for an input; nullptr: the delivered file.
struct WriteCase {
    const char* what;
    void (*sample)();
    const char* name;
    const char* input;
    const char* output;
    std::string dump;
};

const std::string kEightChildren = "int(\"1\"),long(\"2321321\"),float(\"5.020000\"),double(\"2.585290e+001\"),"
                                   "DWORD(\"1834557\"),bool(\"1\"),int64(\"100000000000000\"),string(\"hello\")";

const WriteCase kWrites[] = {
    {"12 delivered", Sample12, "12.xml", nullptr, "12_2.xml",
     "xmlRoot(int(\"1\"),note(\"I am not one of the eight\"),string(\"hello\"),long(\"2321321\"),"
     "float(\"5.020000\"),double(\"2.585290e+001\"),DWORD(\"1834557\"),bool(\"1\"),int64(\"100000000000000\"))"},
    {"12 an empty root", Sample12, "12.xml", "<r/>", "12_2.xml", "r(" + kEightChildren + ")"},
    {"12 content is replaced, position kept", Sample12, "12.xml", "<r><bool><x>old</x>text</bool><z/></r>", "12_2.xml",
     "r(bool(\"1\"),z,int(\"1\"),long(\"2321321\"),float(\"5.020000\"),double(\"2.585290e+001\"),"
     "DWORD(\"1834557\"),int64(\"100000000000000\"),string(\"hello\"))"},
    {"14 delivered", Sample14, "14.xml", nullptr, "14_2.xml",
     "xmlRoot[@int=\"1\" @note=\"I am not one of the eight\" @string=\"hello\" @long=\"2321321\" "
     "@float=\"5.020000\" @double=\"2.585290e+001\" @DWORD=\"1834557\" @bool=\"1\" "
     "@int64=\"100000000000000\"]"},
    {"14 a root with a child", Sample14, "14.xml", "<r><child/></r>", "14_2.xml",
     "r[@int=\"1\" @long=\"2321321\" @float=\"5.020000\" @double=\"2.585290e+001\" @DWORD=\"1834557\" "
     "@bool=\"1\" @int64=\"100000000000000\" @string=\"hello\"](child)"},
};

TEST_F(ValueSampleTest, Samples12And14WriteTheEightTypedValues) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.what);
        RestoreDataFolder();
        if (c.input) WriteData(c.name, c.input);
        EXPECT_EQ(Run(c.sample), SavedAndShown(c.output));
        EXPECT_EQ(Dump(DataFile(c.output)), c.dump);
    }
}

} // namespace
} // namespace SampleTests
