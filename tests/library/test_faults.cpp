// Whatever the library writes, it opens again with the same content; building stops at the engine's bounds
// so that this stays true. A save that fails (full file system, read-only folder or file, vanished folder,
// refused encoding) returns FALSE, leaves an old file byte for byte and leaves no temporary file behind.
#include "HostileSupport.h"

#include "engine/Dom.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace Nimbrel;
using namespace TestSupport;
using namespace HostileSupport;

namespace {

using Engine::kMaxAttributes;
using Engine::kMaxDepth;

// The ways a document reaches a file.
struct Writer {
    // The name goes into test traces and failure messages; write returns nonzero when the document
    // was written to the path.
    const char* name;
    std::function<BOOL(CTarn&, const std::u16string&)> write;
};

// Copies the whole document from its root node, so the output of the transform should hold the
// same content as its source.
constexpr char16_t kCopyStylesheet[] =
    u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    u"<xsl:template match=\"/\"><xsl:copy-of select=\".\"/></xsl:template></xsl:stylesheet>";

// Save, SaveWithFormatted in three encodings and a transform that copies the document; stylesheet is the
// path of a file holding kCopyStylesheet.
std::vector<Writer> Writers(const std::u16string& stylesheet, bool allEncodings) {
    // The order matters only for messages. The transform's lambda holds its own copy of the
    // stylesheet path, because the returned writers outlive the argument.
    std::vector<Writer> writers = {
        {"Save", [](CTarn& doc, const std::u16string& path) { return doc.Save(path); }},
        {"SaveWithFormatted UTF-8",
         [](CTarn& doc, const std::u16string& path) { return doc.SaveWithFormatted(path, u"UTF-8"); }},
        {"TransformToFile",
         [stylesheet](CTarn& doc, const std::u16string& path) {
             CXsl xsl;
             // A stylesheet that does not open counts as a failed write, so a broken set-up shows
             // up in the tests that expect success.
             return xsl.Open(stylesheet) && xsl.TransformToFile(doc, path) ? 1 : 0;
         }},
    };
    if (allEncodings) {
        writers.push_back({"SaveWithFormatted UTF-16", [](CTarn& doc, const std::u16string& path) {
                               return doc.SaveWithFormatted(path, u"UTF-16");
                           }});
        writers.push_back({"SaveWithFormatted ISO-8859-1", [](CTarn& doc, const std::u16string& path) {
                               return doc.SaveWithFormatted(path, u"ISO-8859-1");
                           }});
    }
    return writers;
}

// Failures collected where GoogleTest cannot record them (a child process); empty when all went well.
class Findings {
public:
    // Adds one line for each failed condition and goes on, so a single run reports the lot. An
    // empty text is the sign of success that the tests compare against at the end.
    void Expect(bool ok, const std::string& what) {
        if (!ok) m_text += what + "\n";
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// The write fails, an old file keeps its bytes (a new one does not appear) and the folder gains nothing.
void ExpectNothingLost(Findings& findings, const fs::path& target, const std::function<BOOL()>& write,
                       const std::string& what) {
    // Works by comparing the folder before and after: it records whether the target exists, its
    // bytes and the folder's listing, calls write once and checks each of the three again. The
    // target may or may not exist beforehand.
    const fs::path folder = target.parent_path();
    std::error_code ec;
    // The overload with an error code is used because the one without it throws when the path
    // cannot be examined, which would end the test or the child process early.
    const bool existed = fs::exists(target, ec);
    const std::string old = existed ? ReadFile(target) : std::string();
    const std::vector<std::string> listing = Listing(folder);
    findings.Expect(!write(), what + ": returned TRUE");
    if (existed)
        findings.Expect(ReadFile(target) == old, what + ": the old file changed");
    else
        findings.Expect(!fs::exists(target, ec), what + ": a file appeared");
    // Compared as a whole listing, so a leftover is found whatever its name is.
    findings.Expect(Listing(folder) == listing, what + ": a temporary file was left behind");
}

// Runs check as an ordinary user: permission bits bind root only in a child that gave up its privileges.
// Returns false when there is no way to run it so.
bool RunUnprivileged(const std::function<std::string()>& check, std::string& findings) {
    // A process that is not root is already bound by permission bits, so check runs here directly
    // and no child is needed.
    if (::geteuid() != 0) {
        findings = check();
        return true;
    }
    // The child's memory is separate, so the text that check returns has to travel back through a
    // pipe.
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // Output still waiting in the stdio buffers would be copied into the child and could be
    // printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(fds[0]);
        // Supplementary groups and the group are given up before the user id, since both steps
        // need the rights that setuid takes away. Exit code 77 says that this failed and check did
        // not run.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
        const std::string text = check();
        // The text is sent in one write, and a short write turns into exit code 1, so the parent
        // does not take a cut-off report for a complete one.
        const ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    // The pipe is read to its end before the child is waited for. A report larger than the pipe
    // can hold would otherwise block the child in write while the parent waits for it to exit. The
    // end is seen only because the parent has closed its own writing end first.
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) findings.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only this case returns false, which lets the callers skip the test instead of failing it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return false;
    // A crash or an exception in the child produces no findings of its own, so it is recorded
    // here; without this line an empty text would pass as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) findings += "the unprivileged check did not finish\n";
    return true;
}

// The permissions are set after writing and replace the old ones entirely, so the process's umask
// has no say and a read-only file can still be given its content.
void WriteDocument(const fs::path& path, const std::string& bytes, fs::perms perms) {
    WriteFile(path, bytes);
    fs::permissions(path, perms);
}

// ---- round trips ---------------------------------------------------------------------------------------------

class RoundTrip : public TempDir {
protected:
    // The base class has to go first, because the stylesheet is written into the folder dir that
    // it prepares.
    void SetUp() override {
        TempDir::SetUp();
        WriteFile(dir / "copy.xsl", N(kCopyStylesheet));
    }
    // Save and SaveWithFormatted in three encodings (in UTF-8 alone under valgrind, where each pass over
    // 20 MB takes most of a minute).
    std::vector<Writer> AllWriters() const {
        // Under valgrind this leaves two writers, Save and SaveWithFormatted in UTF-8; otherwise
        // four remain once the transform is taken out.
        std::vector<Writer> writers = Writers(Path("copy.xsl"), !UnderValgrind());
        writers.erase(std::remove_if(writers.begin(), writers.end(),
                                     [](const Writer& w) { return std::string(w.name) == "TransformToFile"; }),
                      writers.end());
        return writers;
    }
};

// Every character that needs care in a text or an attribute value, including line ends that a parser would
// otherwise normalise and characters outside the Basic Multilingual Plane.
const std::u16string kAwkward = u"<&>\"' \t\n\r\r\n]]> \u00e9\u20ac\u65e5\U0001F600 ";

// Checks a large value at each stage: bytes to Base64, text in the tree, text in the file, text
// read again and bytes decoded from it.
TEST_F(RoundTrip, ThirteenMegabyteText) {
    std::vector<std::uint8_t> bytes(10000000);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(9);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    const std::u16string text = doc.Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // This is a lower bound that leaves room for padding and line breaks: 10,000,000 / 3 * 4 is
    // 13,333,332 in integer arithmetic, while full Base64 with padding needs 13,333,336
    // characters.
    ASSERT_GE(text.size(), bytes.size() / 3 * 4);
    ASSERT_TRUE(doc.GetRoot()->GetChild(u"data")->SetValue(text));
    // A parser turns a carriage return into a line feed unless it was written as a character
    // reference, and the sequence ]]> may not stand unescaped in text. The repeated pattern
    // therefore tests the escaping of 420,000 UTF-16 units.
    const std::u16string mixed = Repeat(kAwkward, 20000);
    ASSERT_TRUE(doc.GetRoot()->GetChild(u"mixed")->SetValue(mixed));

    for (const Writer& writer : AllWriters()) {
        SCOPED_TRACE(writer.name);
        const std::u16string path = Path("text.xml");
        ASSERT_TRUE(writer.write(doc, path));
        // A second object reads the file, so nothing can be answered from the tree that was just
        // written.
        CTarn again;
        ASSERT_TRUE(again.Open(path));
        const std::u16string read = again.GetRoot()->GetChild(u"data", 0)->GetValue();
        // The comparison is made inside EXPECT_TRUE so that a failure prints this short message
        // and not two strings of 13 million characters.
        EXPECT_TRUE(read == text) << "the Base64 text changed";
        EXPECT_TRUE(again.GetRoot()->GetChild(u"mixed", 0)->GetValue() == mixed) << "the mixed text changed";
        // Decoding takes two calls: with a null buffer it only reports the size needed, and the
        // second call fills a buffer of that size.
        std::int32_t size = 0;
        ASSERT_TRUE(again.Base64Decode(read, nullptr, size));
        ASSERT_EQ(size, static_cast<std::int32_t>(bytes.size()));
        std::vector<std::uint8_t> decoded(bytes.size());
        ASSERT_TRUE(again.Base64Decode(read, decoded.data(), size));
        EXPECT_TRUE(decoded == bytes) << "the bytes changed";
    }
}

TEST_F(RoundTrip, TwentyMegabyteAttribute) {
    // In attribute values a parser turns tabs and line ends into spaces unless they were written
    // as character references, so these characters are at greater risk here than in element text.
    const std::u16string unit = kAwkward + u"0123456789abcdefghijklmnopqrstuvwxyz";
    // The division rounds down, so one more copy is added to reach the target: the unit has 57
    // UTF-16 units, 20,000,000 / 57 gives 350,877, and 350,878 copies make 20,000,046.
    const std::u16string value = Repeat(unit, 20000000 / unit.size() + 1);
    ASSERT_GE(value.size(), 20000000u);
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"big", value));
    // Leaves out the second attribute under valgrind, which halves the amount of text in a slow
    // run.
    const bool prefixed = !UnderValgrind();
    if (prefixed) { ASSERT_TRUE(doc.GetRoot()->GetChild(u"child")->SetAttribute(u"big", value, u"p", u"urn:p")); }

    for (const Writer& writer : AllWriters()) {
        SCOPED_TRACE(writer.name);
        const std::u16string path = Path("attribute.xml");
        ASSERT_TRUE(writer.write(doc, path));
        CTarn again;
        ASSERT_TRUE(again.Open(path));
        EXPECT_TRUE(again.GetRoot()->GetAttribute(u"big") == value) << "the value changed";
        if (prefixed) {
            // The attribute was set with its name and prefix apart but is read by its qualified
            // name, so the prefix must have survived the file as well.
            EXPECT_TRUE(again.GetRoot()->GetChild(u"child", 0)->GetAttribute(u"p:big") == value)
                << "the prefixed value changed";
        }
    }
}

TEST_F(RoundTrip, ThousandLevels) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    // A CTarnNode refers to an element in the tree. Assigning to it moves the variable to another
    // element and leaves the document as it is, which is how these loops walk downwards.
    CTarnNode node(doc.GetRoot());
    for (int level = 1; level <= 1000; ++level) {
        node = node.GetChild(u"level");
        ASSERT_FALSE(node.IsNull()) << "level " << level;
        // A number on each hundredth level shows when reading back that levels were not lost or
        // swapped, which equal names alone would not reveal.
        if (level % 100 == 0) { ASSERT_TRUE(node.SetAttribute(u"n", level)); }
    }
    ASSERT_TRUE(node.SetValue(u"bottom"));

    for (const Writer& writer : AllWriters()) {
        SCOPED_TRACE(writer.name);
        const std::u16string path = Path("deep.xml");
        ASSERT_TRUE(writer.write(doc, path));
        CTarn again;
        ASSERT_TRUE(again.Open(path));
        CTarnNode walk(again.GetRoot());
        for (int level = 1; level <= 1000; ++level) {
            // The index asks for the first existing child, so a missing level shows up as a null
            // node.
            walk = walk.GetChild(u"level", 0);
            ASSERT_FALSE(walk.IsNull()) << "level " << level << " is missing";
            if (level % 100 == 0) { EXPECT_EQ(walk.GetAttribute(u"n", 0), level); }
        }
        EXPECT_EQ(walk.GetValue(), u"bottom");
        EXPECT_TRUE(walk.GetChildren()->GetCount() == 0);
        // Counts across the whole tree to rule out extra levels beside the chain; the root has
        // another name and is not included.
        EXPECT_EQ(again.SelectNodes(u"//level")->GetCount(), 1000);
    }
}

TEST_F(RoundTrip, TransformOfTheDocumentOpensAgain) {
    // The declaration a created document carries is not copied into the output as a second one.
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    ASSERT_TRUE(doc.GetRoot()->GetChild(u"a")->SetValue(u"text"));
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(Path("copy.xsl")));
    ASSERT_TRUE(xsl.TransformToFile(doc, Path("copied.xml")));
    CTarn again;
    EXPECT_TRUE(again.Open(Path("copied.xml"))) << ReadFile(dir / "copied.xml");
    EXPECT_TRUE(Summary(again) == Summary(doc));
}

// Checks that the limit for building is no higher than the limit for opening. Otherwise a program
// could build and save a document that the library then refuses to open.
TEST_F(RoundTrip, BuildingStopsAtTheNestingBound) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    // The root is level 1; the chain tries to go well beyond the bound.
    CTarnNode node(doc.GetRoot());
    int depth = 1;
    // Here depth is the level of the element that node stands on. The loop ends at the first
    // refused child, so depth is then the deepest level that was built, and the 16 extra tries
    // keep the loop finite if nothing is refused.
    for (; depth < kMaxDepth + 16; ++depth) {
        CTarnNode next(node.GetChild(u"d"));
        if (next.IsNull()) break;
        node = next;
    }
    std::printf("[ measured ] GetChild stopped at level %d (kMaxDepth %d)\n", depth, kMaxDepth);
    EXPECT_LE(depth, kMaxDepth) << "GetChild built deeper than the engine opens";
    ASSERT_LT(depth, kMaxDepth + 16) << "GetChild never stopped";
    EXPECT_TRUE(node.NewChild(u"n")->IsNull()) << "NewChild builds where GetChild stopped";
    // The deepest document that could be built must still make the trip through a file.
    ExpectSavesAndOpens(doc, dir, "nesting");

    // Two chains that are each allowed, joined into one that is not.
    CTarn joined;
    ASSERT_TRUE(joined.Create());
    CTarnNode bottom(joined.GetRoot());
    // With the root this chain has three quarters of the bound plus one level, and the second has
    // half the bound plus one. If kMaxDepth were 2048, that would be 1537 and 1025 levels: each
    // fits alone, but 2562 together do not.
    for (int i = 0; i < kMaxDepth * 3 / 4; ++i) bottom = bottom.NewChild(u"a");
    CTarnNode top(joined.CreateNode(u"b"));
    CTarnNode tail(top);
    for (int i = 0; i < kMaxDepth / 2; ++i) tail = tail.NewChild(u"b");
    ASSERT_FALSE(tail.IsNull());
    bottom.AttachChild(top);
    // AttachChild is judged by its effect on the tree: if it refused, no b element can be reached
    // from the document.
    EXPECT_EQ(joined.SelectNodes(u"//b")->GetCount(), 0) << "AttachChild built deeper than the engine opens";
    ExpectSavesAndOpens(joined, dir, "joined");
}

TEST_F(RoundTrip, AttachingCountsEveryLevelOfTheSubtree) {
    // A subtree of kMaxDepth levels does not fit below the root, whatever its deepest element holds.
    struct Case {
        const char* name;
        // When bottom adds a leaf element the chain is one shorter, so the subtree has kMaxDepth
        // levels in each case. Below the root, which is level 1, its deepest element would be on
        // level kMaxDepth + 1.
        int chain; // levels of the chain of c elements
        std::function<void(CTarnNode&)> bottom;
    } cases[] = {
        {"text", kMaxDepth, [](CTarnNode& n) { ASSERT_TRUE(n.SetValue(u"text")); }},
        {"an attribute", kMaxDepth, [](CTarnNode& n) { ASSERT_TRUE(n.SetAttribute(u"a", u"1")); }},
        {"nothing", kMaxDepth, [](CTarnNode&) {}},
        {"an element holding text", kMaxDepth - 1,
         [](CTarnNode& n) { ASSERT_TRUE(n.NewChild(u"leaf")->SetValue(u"text")); }},
        {"text and an element", kMaxDepth - 1,
         [](CTarnNode& n) {
             ASSERT_TRUE(n.SetValue(u"text"));
             ASSERT_FALSE(n.NewChild(u"leaf")->IsNull());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.Create());
        CTarnNode top(doc.CreateNode(u"c"));
        CTarnNode tail(top);
        // Starts at 1 because top is already the first level. The chain is built detached, where
        // kMaxDepth levels are still allowed.
        for (int level = 1; level < c.chain; ++level) tail = tail.NewChild(u"c");
        ASSERT_FALSE(tail.IsNull());
        // The deepest element gets its content before attaching. Text and attributes add no level
        // of elements, so the outcome must be the same with them as without.
        c.bottom(tail);
        CTarnNode root(doc.GetRoot());
        root.AttachChild(top);
        EXPECT_EQ(doc.SelectNodes(u"//c")->GetCount(), 0) << "the subtree was attached beyond the bound";
        ExpectSavesAndOpens(doc, dir, "chain");
    }

    // Chains attached one below another never reach beyond the bound either.
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    CTarnNode bottom(doc.GetRoot());
    int attached = 0;
    // Each chain has a quarter of the bound. With kMaxDepth a multiple of 4, the root and three
    // chains leave a quarter less one level, so the fourth misses by a single level and the
    // remaining rounds must fail in the same way.
    for (int round = 0; round < 8; ++round) {
        CTarnNode top(doc.CreateNode(u"c"));
        CTarnNode tail(top);
        for (int level = 1; level < kMaxDepth / 4; ++level) tail = tail.NewChild(u"c");
        ASSERT_TRUE(tail.SetValue(u"text"));
        bottom.AttachChild(top);
        const int count = doc.SelectNodes(u"//c")->GetCount();
        // The attaching point moves down only when the count has grown. After a refusal, tail
        // belongs to a detached chain, and building on from there would no longer test the
        // document's own depth.
        if (count > attached) bottom = tail;
        attached = count;
    }
    EXPECT_EQ(attached, 3 * (kMaxDepth / 4)) << "the chains were attached beyond the bound";
    ExpectSavesAndOpens(doc, dir, "chains");
}

// The counterpart of the nesting test for attributes on one element, first plain ones and then
// ones that need a namespace declaration each.
TEST_F(RoundTrip, BuildingStopsAtTheAttributeBound) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    CTarnNode root(doc.GetRoot());
    int set = 0;
    // Counts successes instead of stopping at the first refusal, so an attribute accepted later,
    // beyond the bound, would be noticed too.
    for (int i = 0; i < kMaxAttributes + 16; ++i) set += root.SetAttribute(u"a" + Number(i), i) ? 1 : 0;
    std::printf("[ measured ] SetAttribute stopped after %d attributes (kMaxAttributes %d)\n", set, kMaxAttributes);
    EXPECT_LE(set, kMaxAttributes) << "SetAttribute built more attributes than the engine opens";
    EXPECT_LT(set, kMaxAttributes + 16) << "SetAttribute never stopped";
    // An attribute that already exists is replaced and does not count as a new one, so this must
    // work even on a full element.
    EXPECT_TRUE(root.SetAttribute(u"a0", u"replaced")) << "replacing an attribute at the bound adds nothing";
    EXPECT_EQ(root.GetAttribute(u"a0"), u"replaced");
    ExpectSavesAndOpens(doc, dir, "attributes");

    // Each prefixed attribute also brings a namespace declaration.
    CTarn prefixed;
    ASSERT_TRUE(prefixed.Create());
    CTarnNode element(prefixed.GetRoot());
    int declared = 0;
    for (int i = 0; i < kMaxAttributes + 16; ++i)
        declared += element.SetAttribute(u"a", i, u"p" + Number(i), u"urn:" + Number(i)) ? 1 : 0;
    // The exact number is left open, because declarations may use up room as well. What counts is
    // that building stops and that the result opens again.
    EXPECT_LT(declared, kMaxAttributes + 16) << "SetAttribute never stopped";
    ExpectSavesAndOpens(prefixed, dir, "declarations");
}

TEST_F(RoundTrip, EveryEncodingEitherRefusesOrOpensAgain) {
    const std::string old = "<old>unchanged</old>\n";
    // One document every encoding can hold, and one with names and text that most cannot.
    const std::u16string documents[] = {
        u"<r a='1'><b>plain</b><!-- c --><?pi d?></r>",
        u"<r xmlns:p='urn:p'><p:\u00e9 a='\u20ac'>text \u00e9\u20ac\u65e5\U0001F600 &lt;&amp;"
        u"<![CDATA[cdata \u20ac\u00e9]]><!-- comment \u20ac\u00e9 --><?pi data \u20ac?></p:\u00e9>"
        u"<\u65e5\u672c>\u65e5</\u65e5\u672c><b c='plain'>plain</b></r>"};
    for (const std::u16string& xml : documents) {
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(xml));
        const std::u16string before = Summary(doc);
        for (const char16_t* encoding :
             {u"UTF-8",    u"utf-8",       u"UTF-16",     u"UTF-16LE",  u"UTF-16BE",        u"UCS-2",
              u"UCS-4",    u"UTF-32",      u"ISO-8859-1", u"latin1",    u"ISO-8859-15",     u"windows-1252",
              u"US-ASCII", u"ASCII",       u"KOI8-R",     u"SHIFT_JIS", u"EUC-JP",          u"GB18030",
              u"BIG5",     u"ISO-2022-JP", u"HZ",         u"UTF-7",     u"IBM037",          u"EBCDIC-US",
              u"UTF16",    u"UTF16LE",     u"UTF16BE",    u"",          u"no-such-encoding"}) {
            SCOPED_TRACE(N(encoding) + " of " + N(xml).substr(0, 40));
            WriteFile(dir / "encoded.xml", old);
            const std::vector<std::string> listing = Listing(dir);
            if (doc.SaveWithFormatted(Path("encoded.xml"), encoding)) {
                CTarn again;
                EXPECT_TRUE(again.Open(Path("encoded.xml")))
                    << "written in this encoding, the document does not open again";
                EXPECT_TRUE(Summary(again) == before) << "written in this encoding, the content changed";
            } else {
                EXPECT_EQ(ReadFile(dir / "encoded.xml"), old);
            }
            EXPECT_EQ(Listing(dir), listing);
        }
    }
    // Save writes a parsed document in the encoding its declaration named.
    for (const char16_t* encoding : {u"UTF-16", u"ISO-8859-1", u"UCS-4", u"UTF-32", u"UTF-7", u"IBM037"}) {
        SCOPED_TRACE(N(encoding) + " declared");
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<?xml version='1.0' encoding='" + std::u16string(encoding) +
                                u"'?><r a='\u00e9'>\u00e9<b/></r>"));
        WriteFile(dir / "declared.xml", old);
        if (doc.Save(Path("declared.xml"))) {
            CTarn again;
            EXPECT_TRUE(again.Open(Path("declared.xml"))) << "saved in its declared encoding, it does not open again";
            EXPECT_TRUE(Summary(again) == Summary(doc));
        } else {
            EXPECT_EQ(ReadFile(dir / "declared.xml"), old);
        }
    }
}

// ---- faults --------------------------------------------------------------------------------------------------

class Faults : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // An unprivileged child must reach the folders below.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        WriteFile(dir / "copy.xsl", N(kCopyStylesheet));
        // The transform also runs in a child that is neither the owner nor in the group, so the
        // stylesheet must be readable by others.
        fs::permissions(dir / "copy.xsl", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
    }
    // The fault tests use the three writers without the extra encodings, as the faults lie in the
    // file system and not in the conversion.
    std::vector<Writer> FaultWriters() const { return Writers(Path("copy.xsl"), false); }

    // A document that fills about size bytes when saved.
    static void Big(CTarn& doc, std::size_t size) {
        // A failed ASSERT in here returns only from this helper, and the test itself goes on.
        ASSERT_TRUE(doc.Create());
        ASSERT_TRUE(doc.GetRoot()->GetChild(u"data")->SetValue(std::u16string(size, u'x')));
    }

    // Mounts a tmpfs of the given size on a new folder below dir; false (with a reason) where that is impossible.
    bool MountTmpfs(const fs::path& at, const std::string& size, std::string& reason) {
        fs::create_directory(at);
        if (::geteuid() != 0) {
            reason = "needs root to mount a small tmpfs";
            return false;
        }
        const std::string options = "size=" + size + ",mode=0755";
        // The size option is what makes the file system small, so that it fills up with little
        // data. Mode 0755 lets ordinary users read it.
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return false;
        }
        // Recorded only after the mount succeeded, since TearDown unmounts whatever is in this
        // list.
        m_mounts.push_back(at);
        return true;
    }

    void TearDown() override {
        // Unmounts before the base class cleans up, because a folder that is still a mount point
        // cannot be removed. The reverse order takes later mounts first, and MNT_DETACH works even
        // while a file there is still open.
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        TempDir::TearDown();
    }

    // The folders this test mounted something on, in the order of mounting.
    std::vector<fs::path> m_mounts;
};

// Fills the file system in two degrees. First there is room to begin writing but not to finish,
// then there is none at all, so both a write cut short and one that cannot start are covered.
TEST_F(Faults, FullFileSystem) {
    const fs::path full = dir / "full";
    std::string reason;
    if (!MountTmpfs(full, "256k", reason)) GTEST_SKIP() << reason;
    CTarn small;
    ASSERT_TRUE(small.LoadXml(u"<old>kept</old>"));
    ASSERT_TRUE(small.Save(U((full / "old.xml").string())));

    Findings findings;
    CTarn big;
    // 1 << 20 is 1,048,576 characters of one byte each, four times the 262,144 bytes that the file
    // system holds.
    Big(big, 1 << 20);
    // Some room, but not enough: the write comes up short.
    for (const Writer& writer : FaultWriters()) {
        for (const char* name : {"old.xml", "new.xml"}) {
            const fs::path target = full / name;
            ExpectNothingLost(
                findings, target, [&] { return writer.write(big, U(target.string())); },
                std::string(writer.name) + " of 1 MB into 256 KB, " + name);
        }
    }
    // The stored path of a document opened from the full file system.
    CTarn opened;
    // A document opened from this path saves back to it without being given one, so the stored
    // path is tested on the same full file system.
    ASSERT_TRUE(opened.Open(U((full / "old.xml").string())));
    ASSERT_TRUE(opened.GetRoot()->SetValue(std::u16string(1 << 20, u'y')));
    ExpectNothingLost(
        findings, full / "old.xml", [&] { return opened.Save(); }, "Save to the stored path");
    ExpectNothingLost(
        findings, full / "old.xml", [&] { return opened.SaveWithFormatted(); }, "SaveWithFormatted to the stored path");

    // No room at all: even a small document fails.
    {
        const int fd = ::open((full / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Writes blocks until the kernel accepts no more; the loop is meant to end with an error
        // or a zero result, and the filler stays in place for the checks below.
        while (::write(fd, block.data(), block.size()) > 0) {}
        ::close(fd);
    }
    CTarn tiny;
    ASSERT_TRUE(tiny.LoadXml(u"<new>x</new>"));
    for (const Writer& writer : FaultWriters()) {
        for (const char* name : {"old.xml", "new.xml"}) {
            const fs::path target = full / name;
            ExpectNothingLost(
                findings, target, [&] { return writer.write(tiny, U(target.string())); },
                std::string(writer.name) + " into a file system without room, " + name);
        }
    }
    EXPECT_EQ(findings.Text(), "");
}

// Covers three files in a folder that takes no new entries: one that does not exist, one that is
// read-only and one that is writable. Only the last can be saved, in place.
TEST_F(Faults, ReadOnlyFolder) {
    const fs::path folder = dir / "readonly";
    fs::create_directory(folder);
    WriteDocument(folder / "readonly.xml", "<old>read-only</old>\n",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WriteDocument(folder / "writable.xml", "<old>writable</old>\n",
                  fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    // The folder is closed only after its files were created. The execute bits stay, as without
    // them the files inside could not be reached at all.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Built in the parent, before any fork, so the child only has to use them.
    const std::vector<Writer> writers = FaultWriters();

    std::string findings;
    const bool ran = RunUnprivileged(
        [&] {
            Findings found;
            CTarn doc;
            // GoogleTest cannot record a failure from the child, so even the set-up steps go
            // through Findings.
            found.Expect(doc.LoadXml(u"<new>content</new>") != 0, "LoadXml");
            for (const Writer& writer : writers) {
                for (const char* name : {"new.xml", "readonly.xml"}) {
                    const fs::path target = folder / name;
                    ExpectNothingLost(
                        found, target, [&] { return writer.write(doc, U(target.string())); },
                        std::string(writer.name) + " into a read-only folder, " + name);
                }
                // The folder takes no new file but the file itself is writable: it is written in place.
                const std::u16string writable = U((folder / "writable.xml").string());
                found.Expect(writer.write(doc, writable) != 0,
                             std::string(writer.name) + ": a writable file in a read-only folder was not written");
                // Writing in place goes over the old bytes, so the file is opened again to make
                // sure that it holds the whole document and no remains of the old one.
                CTarn again;
                found.Expect(again.Open(writable) && N(again.GetRoot()->GetValue()) == "content",
                             std::string(writer.name) + ": the file written in place does not hold the document");
                found.Expect(Listing(folder) == std::vector<std::string>{"readonly.xml", "writable.xml"},
                             std::string(writer.name) + ": the read-only folder gained a file");
            }
            return found.Text();
        },
        findings);
    // Makes the folder writable again before the skip below can return, so that the clean-up can
    // delete its files even when the tests do not run as root.
    fs::permissions(folder, fs::perms::owner_all);
    if (!ran) GTEST_SKIP() << "cannot give up root's privileges here, and root ignores permission bits";
    EXPECT_EQ(findings, "");
}

TEST_F(Faults, ReadOnlyFile) {
    const fs::path folder = dir / "open";
    fs::create_directory(folder);
    // Anyone may create and rename files here, so a save could replace the read-only file without
    // ever opening it for writing. The test requires that it does not.
    fs::permissions(folder, fs::perms::all);
    WriteDocument(folder / "readonly.xml", "<old>read-only</old>\n",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<Writer> writers = FaultWriters();

    std::string findings;
    const bool ran = RunUnprivileged(
        [&] {
            Findings found;
            CTarn doc;
            found.Expect(doc.LoadXml(u"<new>content</new>") != 0, "LoadXml");
            const fs::path target = folder / "readonly.xml";
            for (const Writer& writer : writers)
                ExpectNothingLost(
                    found, target, [&] { return writer.write(doc, U(target.string())); },
                    std::string(writer.name) + " over a read-only file in a writable folder");
            // Opened from the read-only file, saved back to its stored path.
            CTarn opened;
            // Reading is allowed, so Open succeeds and stores a path that cannot be written. The
            // saves without a path below depend on that.
            found.Expect(opened.Open(U(target.string())) != 0, "Open of a read-only file");
            ExpectNothingLost(
                found, target, [&] { return opened.Save(); }, "Save to the stored read-only path");
            ExpectNothingLost(
                found, target, [&] { return opened.SaveWithFormatted(); },
                "SaveWithFormatted to the stored read-only path");
            return found.Text();
        },
        findings);
    if (!ran) GTEST_SKIP() << "cannot give up root's privileges here, and root ignores permission bits";
    EXPECT_EQ(findings, "");
}

TEST_F(Faults, ReadOnlyFileSystem) {
    // Binds even root: a folder mounted read-only.
    const fs::path folder = dir / "mounted";
    fs::create_directory(folder);
    // The file has to exist before the mount, because nothing can be created in the folder
    // afterwards.
    WriteFile(folder / "old.xml", "<old>kept</old>\n");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a folder read-only";
    // Mounting the folder on itself makes it a mount of its own, so the read-only flag set next
    // applies to this folder and not to the file system around it.
    if (::mount(folder.c_str(), folder.c_str(), "none", MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    // Noted before the remount is tried, so the bind mount is taken down even if the test is
    // skipped there.
    m_mounts.push_back(folder);
    // A second call is needed because Linux ignores the read-only flag when a bind mount is first
    // made and applies it only on a remount.
    if (::mount("none", folder.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot remount read-only here: " << std::strerror(errno);

    Findings findings;
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<new>content</new>"));
    for (const Writer& writer : FaultWriters())
        for (const char* name : {"old.xml", "new.xml"}) {
            const fs::path target = folder / name;
            ExpectNothingLost(
                findings, target, [&] { return writer.write(doc, U(target.string())); },
                std::string(writer.name) + " into a read-only file system, " + name);
        }
    EXPECT_EQ(findings.Text(), "");
}

// Three ways for the stored path to stop working after a document was opened: its folder is
// deleted, is replaced by a file, or is reached through a link that now leads nowhere. The
// document stays in memory, but no save may create the folder again.
TEST_F(Faults, VanishingFolder) {
    Findings findings;
    // The folder a document was opened from is gone when it is saved back.
    fs::create_directory(dir / "gone");
    WriteFile(dir / "gone" / "a.xml", "<old>kept</old>\n");
    CTarn doc;
    ASSERT_TRUE(doc.Open(Path("gone/a.xml")));
    fs::remove_all(dir / "gone");
    // Taken after the folder was removed, so the listing must come out the same if nothing was
    // created again.
    const std::vector<std::string> listing = Listing(dir);
    findings.Expect(!doc.Save(), "Save to a folder that vanished");
    findings.Expect(!doc.SaveWithFormatted(), "SaveWithFormatted to a folder that vanished");
    for (const Writer& writer : FaultWriters())
        findings.Expect(!writer.write(doc, Path("gone/b.xml")), std::string(writer.name) + " into a vanished folder");
    findings.Expect(Listing(dir) == listing && !fs::exists(dir / "gone"), "the vanished folder came back");

    // The folder was replaced by a file of the same name.
    fs::create_directory(dir / "swapped");
    WriteFile(dir / "swapped" / "a.xml", "<old>kept</old>\n");
    CTarn swapped;
    ASSERT_TRUE(swapped.Open(Path("swapped/a.xml")));
    fs::remove_all(dir / "swapped");
    // With a plain file where the folder was, the stored path leads through something that is not
    // a folder. The save has to fail and leave that file as it is.
    WriteFile(dir / "swapped", "not a folder\n");
    const std::vector<std::string> before = Listing(dir);
    findings.Expect(!swapped.Save(), "Save into a folder replaced by a file");
    findings.Expect(!swapped.SaveWithFormatted(), "SaveWithFormatted into a folder replaced by a file");
    findings.Expect(ReadFile(dir / "swapped") == "not a folder\n", "the file in the folder's place changed");
    findings.Expect(Listing(dir) == before, "a file appeared beside the replaced folder");

    // A symbolic link whose folder vanished.
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    WriteFile(dir / "real" / "a.xml", "<old>kept</old>\n");
    CTarn linked;
    // The stored path goes through the link and not to the real folder, so the later save has to
    // cope with a link whose target is missing.
    ASSERT_TRUE(linked.Open(Path("link/a.xml")));
    fs::remove_all(dir / "real");
    findings.Expect(!linked.Save(), "Save through a link to a vanished folder");
    findings.Expect(!fs::exists(dir / "real"), "the link's folder came back");
    EXPECT_EQ(findings.Text(), "");
}

// Encoding names that must be refused before the target is touched, then names in a document that
// the encoding cannot express, then the same with the stored path.
TEST_F(Faults, RefusedEncoding) {
    const std::string old = "<old>kept</old>\n";
    WriteFile(dir / "old.xml", old);
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<new>content \u20ac</new>"));
    Findings findings;
    const fs::path target = dir / "old.xml";
    // The second name has an explicit length of 7, so the NUL and the x behind it are kept; read
    // as a C string it would pass for plain UTF-8. The third ends in an unpaired surrogate, and
    // the last is 1000 characters long.
    for (const std::u16string& encoding : {std::u16string(u"no-such-encoding"), std::u16string(u"UTF-8\0x", 7),
                                           std::u16string(u"UTF-8\xD800"), std::u16string(1000, u'U')}) {
        ExpectNothingLost(
            findings, target, [&] { return doc.SaveWithFormatted(U(target.string()), encoding); },
            "SaveWithFormatted in " + N(encoding.substr(0, 20)));
        // The same encoding is tried on a path without a file, since a refused save must not leave
        // a new, empty file there either.
        ExpectNothingLost(
            findings, dir / "new.xml", [&] { return doc.SaveWithFormatted(Path("new.xml"), encoding); },
            "SaveWithFormatted of a new file in " + N(encoding.substr(0, 20)));
    }
    // A name the encoding cannot hold has no escaped form: the save is refused.
    CTarn names;
    ASSERT_TRUE(names.LoadXml(u"<\u65e5\u672c>x</\u65e5\u672c>"));
    for (const char16_t* encoding : {u"US-ASCII", u"ISO-8859-1", u"windows-1252"})
        ExpectNothingLost(
            findings, target, [&] { return names.SaveWithFormatted(U(target.string()), encoding); },
            "a name outside " + N(encoding));
    // A refused save with the stored path leaves the stored file too.
    CTarn opened;
    // The old file can still be opened only because the refused saves above left it untouched.
    ASSERT_TRUE(opened.Open(U(target.string())));
    // The missing path selects the stored one, so here the refusal has to protect the file that
    // the document itself came from.
    ExpectNothingLost(
        findings, target, [&] { return opened.SaveWithFormatted(std::nullopt, u"no-such-encoding"); },
        "SaveWithFormatted to the stored path in an unknown encoding");
    EXPECT_EQ(findings.Text(), "");
}

} // namespace
