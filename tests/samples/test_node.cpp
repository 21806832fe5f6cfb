// Samples 4 to 10 and 17: single nodes, and documents changed in shape.
#include "SampleTest.h"

namespace SampleTests {
namespace {

using namespace Samples;

// An input document for a sample; nullptr keeps the delivered file.
struct Case {
    // Names the case in the trace of a failed check.
    const char* what;
    const char* input;
    // An empty text and "nothing" differ for reading samples: the first expects a box without
    // text, the second no box.
    std::string expected; // a message text, or the dump of the written file
};

// Turns a table of cases into runs of one sample. Reading samples are judged by their box, writing
// samples by the dump of the file they save.
class NodeSampleTest : public SampleTest {
protected:
    // Has to follow RestoreDataFolder: with nullptr, the file in the folder is used as it stands.
    void UseInput(const std::string& name, const char* input) {
        if (input) WriteData(name, input);
    }

    // Runs a reading sample on each case; an expected text "nothing" means that no box is shown.
    void ExpectMessages(const std::function<void()>& sample, const std::string& name, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            RestoreDataFolder();
            UseInput(name, c.input);
            // "nothing" is a reserved word of the tables, so no case can expect a box with just
            // this text.
            const Events expected = c.expected == "nothing" ? Events{} : Events{BoxOf(Utf16(c.expected))};
            EXPECT_EQ(Run(sample), expected);
        }
    }

    // Runs a save-and-show sample on each case and compares the written document.
    void ExpectWritten(const std::function<void()>& sample, const std::string& name, const std::string& output,
                       const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            RestoreDataFolder();
            UseInput(name, c.input);
            // Read after UseInput, so that the comparison at the end is with the input of this
            // case and not with the delivered file.
            const std::string before = ReadBytes(DataFile(name));
            // The output has another name than the input, such as 07_2.xml for 07.xml, and the
            // events must name the output.
            EXPECT_EQ(Run(sample), SavedAndShown(output));
            EXPECT_EQ(Dump(DataFile(output)), c.expected);
            EXPECT_EQ(ReadBytes(DataFile(name)), before) << "the input is never written";
        }
    }
};

TEST_F(NodeSampleTest, Sample04ShowsTheRootsName) {
    ExpectMessages(
        Sample04, "04.xml",
        {{"delivered", nullptr, "The name of the root is:xmlRoot"},
         {"a prefixed root shows its qualified name", "<p:doc xmlns:p='urn:x'/>", "The name of the root is:p:doc"}});
}

// The match needs an a with id 1 below a b below an xmlRoot, at whatever depth that xmlRoot
// stands. With no match there is no box; a match without myAttribute gives an empty one. In the
// third case the a with id 1 is outside b and does not count.
TEST_F(NodeSampleTest, Sample05ShowsAnAttributeOfTheFirstMatch) {
    ExpectMessages(Sample05, "05.xml",
                   {{"delivered: the first a with id 1 below b", nullptr, "I am the a with id 1 below b"},
                    {"xmlRoot anywhere", "<top><xmlRoot><b><a id='1' myAttribute='deep'/></b></xmlRoot></top>", "deep"},
                    {"no a with id 1",
                     "<xmlRoot><b><a id='2' myAttribute='x'/></b><a id='1' myAttribute='y'/></xmlRoot>", "nothing"},
                    {"a match without myAttribute", "<xmlRoot><b><a id='1'/></b></xmlRoot>", ""},
                    {"elements in a namespace do not match",
                     "<xmlRoot xmlns='urn:x'><b><a id='1' myAttribute='x'/></b></xmlRoot>", "nothing"}});
}

// A missing step anywhere on the path a, b, c suppresses the box, but an existing c without text
// still shows one. The lookup ignores namespaces, unlike that of sample 5.
TEST_F(NodeSampleTest, Sample06ShowsTheTextOfAnExistingPath) {
    ExpectMessages(Sample06, "06.xml",
                   {{"delivered", nullptr, "I am c, below a and b"},
                    {"no a", "<r><b><c>x</c></b></r>", "nothing"},
                    {"a without b", "<r><a><c>x</c></a></r>", "nothing"},
                    {"b without c", "<r><a><b><d>x</d></b></a></r>", "nothing"},
                    {"an empty c", "<r><a><b><c/></b></a></r>", ""},
                    {"children match by local name in any namespace",
                     "<p:r xmlns:p='urn:x'><p:a><p:b><p:c>in a namespace</p:c></p:b></p:a></p:r>", "in a namespace"}});
}

// Existing steps are reused and only the missing ones are added, after the children already there:
// c follows d in the first case. When the path is complete, the text of f survives.
TEST_F(NodeSampleTest, Sample07CreatesTheMissingPartOfAPath) {
    ExpectWritten(
        Sample07, "07.xml", "07_2.xml",
        {{"delivered: a and b exist", nullptr, "xmlRoot(a(b(d(\"I stay as I am\"),c(e(f)))))"},
         {"an empty root", "<r/>", "r(a(b(c(e(f)))))"},
         {"the whole path exists", "<r><a><b><c><e><f>x</f></e></c></b></a></r>", "r(a(b(c(e(f(\"x\"))))))"}});
}

// A b is added even where one exists, as opposed to sample 7. A missing a is made at the end of
// the root, and of two a elements only the first gets the new b.
TEST_F(NodeSampleTest, Sample08AddsANewB) {
    ExpectWritten(Sample08, "08.xml", "08_2.xml",
                  {{"delivered: a second b", nullptr, "xmlRoot(a(b(\"I was here before\"),b(\"I am new\")))"},
                   {"no a", "<r><z/></r>", "r(z,a(b(\"I am new\")))"},
                   {"below the first a only", "<r><a/><a/></r>", "r(a(b(\"I am new\")),a)"}});
}

TEST_F(NodeSampleTest, Sample17AttachesANewBAsSample08AddsOne) {
    // Kept in a variable because the table is used twice, for the written result and for the
    // comparison with sample 8.
    const std::vector<Case> cases = {
        {"delivered", nullptr, "xmlRoot(a(b(\"I was here before\"),b(\"I am new\")))"},
        {"no a", "<r><z/></r>", "r(z,a(b(\"I am new\")))"},
        {"a with other children", "<r><a><x/>text</a></r>", "r(a(x,\"text\",b(\"I am new\")))"}};
    ExpectWritten(Sample17, "17.xml", "17_2.xml", cases);
    // Both ways write the same tree from the same input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestoreDataFolder();
        if (c.input) {
            WriteData("08.xml", c.input);
            WriteData("17.xml", c.input);
        } else {
            // The delivered inputs of the two samples need not be alike, so sample 8 gets a copy
            // of the file of sample 17.
            fs::copy_file(DataFile("17.xml"), DataFile("08.xml"), fs::copy_options::overwrite_existing);
        }
        // The samples read and write files of different names, so they can run in one folder
        // without disturbing each other.
        Run(Sample08);
        Run(Sample17);
        EXPECT_EQ(Dump(DataFile("08_2.xml")), Dump(DataFile("17_2.xml")));
    }
}

// The lookup makes a missing a, so the removal then takes away just that new element. In the
// second case the root ends up as it began.
TEST_F(NodeSampleTest, Sample09RemovesTheFirstA) {
    ExpectWritten(
        Sample09, "09.xml", "09_2.xml",
        {{"delivered: the first of two", nullptr, "xmlRoot(a(b(\"I stay with the second a\")),c(\"I stay too\"))"},
         {"no a: made and removed again", "<r><z>text</z></r>", "r(z(\"text\"))"}});
}

// The node is moved with its subtree and becomes the last child of b. A missing a, b or c is made
// on the way: in the last case a new c is created in the new a and then moved, which leaves a
// empty.
TEST_F(NodeSampleTest, Sample10MovesTheFirstCToTheEndOfB) {
    ExpectWritten(
        Sample10, "10.xml", "10_2.xml",
        {{"delivered", nullptr, "xmlRoot(a(c(\"I stay in a\")),b(d(\"I was in b before\"),c(\"I move to b\")))"},
         {"c with its subtree", "<r><a><c><x>1</x></c></a><b/></r>", "r(a,b(c(x(\"1\"))))"},
         {"no b: made after c left a", "<r><a><c>x</c></a><z/></r>", "r(a,z,b(c(\"x\")))"},
         // a is made before b is looked up, so b follows it.
         {"neither a nor b", "<r><z/></r>", "r(z,a,b(c))"}});
}

} // namespace
} // namespace SampleTests
