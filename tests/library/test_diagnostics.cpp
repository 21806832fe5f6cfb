// Why a call failed: GetLastError of documents and stylesheets, for every cause a caller can provoke.
#include "TestSupport.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Depth counts the root, so Nested(2049) is one level beyond the 2048 that the engine's message
// names. A depth of 0 gives empty text.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

// The names are numbered because a repeated attribute is itself a well-formedness error and would
// hide the error about the count.
std::string ManyAttributes(int count) {
    std::string text = "<a";
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='1'";
    return text + "/>";
}

// Each entity from l1 to l9 refers ten times to the one before, so l9 stands for 10^9 copies of
// "lol", about 3 GB, from less than a kilobyte of text. The parser has to stop during expansion; a
// limit on input size would not notice it.
std::string Laughs() {
    std::string text = "<!DOCTYPE l [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        text += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) text += "&l" + std::to_string(i - 1) + ";";
        text += "'>";
    }
    return text + "]><l>&l9;</l>";
}

// Declares default values for one element, each in its own declaration, while the tag itself has
// no attributes. This reaches the attribute limit through the DTD instead of the tag.
std::string DeclaredAttributes(int count) {
    std::string text = "<!DOCTYPE a [";
    for (int i = 0; i < count; ++i) text += "<!ATTLIST a d" + std::to_string(i) + " CDATA '1'>";
    return text + "]><a/>";
}

struct ParseCase {
    const char* name;
    std::string text;
    TarnError error;
    std::int32_t line; // 0: not checked
    // False where no column can be expected, as for empty text.
    bool hasColumn;
};

std::vector<ParseCase> ParseCases() {
    return {
        {"mismatched tag", "<a>\n<b>\n</a>", TarnError::NotWellFormed, 3, true},
        {"unclosed root", "<a>", TarnError::NotWellFormed, 1, true},
        {"empty text", "", TarnError::NotWellFormed, 1, false},
        {"undefined prefix", "<a>\n  <p:b/>\n</a>", TarnError::NotWellFormed, 2, true},
        {"empty prefixed namespace", "<a xmlns:p=''/>", TarnError::NotWellFormed, 1, true},
        {"rebound xml prefix", "<a xmlns:xml='urn:x'/>", TarnError::NotWellFormed, 1, true},
        {"nesting", "\n" + Nested(2049), TarnError::NestingDepth, 2, true},
        {"attributes in a tag", "<r>\n" + ManyAttributes(1025) + "</r>", TarnError::AttributeCount, 2, true},
        {"declared attributes", DeclaredAttributes(1025), TarnError::AttributeCount, 1, true},
        {"entity expansion", Laughs(), TarnError::EntityExpansion, 1, true},
        {"external entity in an attribute", "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.txt'>]><a b='&e;'/>",
         TarnError::ExternalEntity, 1, true},
    };
}

// Gives the tests the two states a diagnostic can be in: a failure with its cause and a message,
// or entirely clear. Both checks take the diagnostic itself, so they serve documents and
// stylesheets alike.
class Diagnostics : public TempDir {
protected:
    // What GetLastError holds after a call that failed, and that it never printed.
    static void ExpectFailure(const TarnDiagnostic& d, TarnError error) {
        EXPECT_EQ(d.error, error);
        EXPECT_FALSE(d.message.empty());
        // Only file errors may carry a system error number. For the others it must be 0, so that
        // an errno left by some unrelated call is not reported as the cause.
        if (error != TarnError::Io && error != TarnError::FileMissing) { EXPECT_EQ(d.systemError, 0); }
    }
    // Every field is checked, because a success that reset only the error would leave an old line
    // or message behind.
    static void ExpectClear(const TarnDiagnostic& d) {
        EXPECT_EQ(d.error, TarnError::None);
        EXPECT_EQ(d.line, 0);
        EXPECT_EQ(d.column, 0);
        EXPECT_EQ(d.systemError, 0);
        EXPECT_TRUE(d.message.empty());
    }
};

TEST_F(Diagnostics, NothingFailedYet) {
    CTarn doc;
    ExpectClear(doc.GetLastError());
    CXsl xsl;
    ExpectClear(xsl.GetLastError());
}

TEST_F(Diagnostics, ParseFailuresSayWhyAndWhere) {
    // libxml2 prints errors to stderr unless told otherwise. The capture spans all cases, and the
    // check at the end demands that nothing was printed.
    StderrCapture err;
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        // The same text is also written to a file, since loading from memory and opening a file
        // must give the same error and line.
        WriteFile(dir / "case.xml", c.text);
        CTarn doc;
        EXPECT_FALSE(doc.LoadXml(U(c.text)));
        // Kept as a copy, because the Open below replaces the document's last error.
        const TarnDiagnostic fromText = doc.GetLastError();
        ExpectFailure(fromText, c.error);
        if (c.line != 0) { EXPECT_EQ(fromText.line, c.line) << N(fromText.message); }
        if (c.hasColumn) { EXPECT_GT(fromText.column, 0); }

        EXPECT_FALSE(doc.Open(Path("case.xml")));
        const TarnDiagnostic fromFile = doc.GetLastError();
        ExpectFailure(fromFile, c.error);
        if (c.line != 0) { EXPECT_EQ(fromFile.line, c.line) << N(fromFile.message); }
    }
    EXPECT_EQ(err.Stop(), "");
}

TEST_F(Diagnostics, AnUnreadExternalEntityIsNoFailure) {
    // Entities that may be declared in the unread parameter entity are no error: the document opens
    // without it, the references kept, and saves with both where they stood.
    CTarn doc;
    EXPECT_TRUE(doc.LoadXml(u"<!DOCTYPE a [<!ENTITY % p SYSTEM 'p.ent'> %p;]>\n<a>&e;</a>"));
    ExpectClear(doc.GetLastError());
    EXPECT_TRUE(doc.Save(Path("kept.xml")));
    ExpectClear(doc.GetLastError());
    EXPECT_EQ(ReadFile(dir / "kept.xml"), "<!DOCTYPE a [\n<!ENTITY % p SYSTEM \"p.ent\">\n%p;\n]>\n<a>&e;</a>\n");
}

// Looks for words of the engine's own message, so a parser that phrases its errors differently
// would fail here though the error codes are right. The 2048 is the nesting limit, passed here by
// 3000 levels.
TEST_F(Diagnostics, EngineMessagesAreKept) {
    CTarn doc;
    EXPECT_FALSE(doc.LoadXml(u"<a>\n<b></a>"));
    EXPECT_NE(N(doc.GetLastError().message).find("mismatch"), std::string::npos) << N(doc.GetLastError().message);
    EXPECT_FALSE(doc.LoadXml(u"<p:a/>"));
    EXPECT_NE(N(doc.GetLastError().message).find("prefix p"), std::string::npos) << N(doc.GetLastError().message);
    EXPECT_FALSE(doc.LoadXml(U(Nested(3000))));
    EXPECT_NE(N(doc.GetLastError().message).find("2048"), std::string::npos) << N(doc.GetLastError().message);
}

TEST_F(Diagnostics, TextThatIsNotCharacters) {
    CTarn doc;
    const std::u16string lone{u'<', u'a', u'>', static_cast<char16_t>(0xD800), u'<', u'/', u'a', u'>'};
    EXPECT_FALSE(doc.LoadXml(lone));
    ExpectFailure(doc.GetLastError(), TarnError::NotWellFormed);
    // The length of 8 is given explicitly, 3 + 1 + 4, because the literal would otherwise end at
    // the NUL.
    EXPECT_FALSE(doc.LoadXml(std::u16string(u"<a>\0</a>", 8)));
    ExpectFailure(doc.GetLastError(), TarnError::NotWellFormed);
}

TEST_F(Diagnostics, FilesThatCannotBeRead) {
    CTarn doc;
    EXPECT_FALSE(doc.Open(Path("missing.xml")));
    ExpectFailure(doc.GetLastError(), TarnError::FileMissing);
    EXPECT_EQ(doc.GetLastError().systemError, ENOENT);

    // Opening a folder as a document counts as a missing file. Stylesheets differ:
    // StylesheetFailures expects Io for the same mistake.
    std::filesystem::create_directory(dir / "folder.xml");
    EXPECT_FALSE(doc.Open(Path("folder.xml")));
    ExpectFailure(doc.GetLastError(), TarnError::FileMissing);

    EXPECT_FALSE(doc.Open(u""));
    ExpectFailure(doc.GetLastError(), TarnError::InvalidPath);

    WriteFile(dir / "nul.xml", std::string("<a>\n\n<b>\0</b></a>", 17));
    EXPECT_FALSE(doc.Open(Path("nul.xml")));
    ExpectFailure(doc.GetLastError(), TarnError::NotWellFormed);
    EXPECT_EQ(doc.GetLastError().line, 3);
    EXPECT_EQ(doc.GetLastError().column, 4);

    WriteFile(dir / "unknown.xml", "<?xml version='1.0' encoding='x-no-such-encoding'?>\n<a/>");
    EXPECT_FALSE(doc.Open(Path("unknown.xml")));
    ExpectFailure(doc.GetLastError(), TarnError::Encoding);
    EXPECT_EQ(doc.GetLastError().line, 1);

    WriteFile(dir / "ebcdic.xml", "\x4C\x6F\xA7\x94 version='1.0'?><a/>");
    EXPECT_FALSE(doc.Open(Path("ebcdic.xml")));
    ExpectFailure(doc.GetLastError(), TarnError::Encoding);
}

// Without root's rights, a file whose permission bits forbid reading is missing, and says so.
TEST_F(Diagnostics, FileWithoutReadPermission) {
    WriteFile(dir / "secret.xml", "<a/>");
    std::filesystem::permissions(dir / "secret.xml", std::filesystem::perms::none);
    const std::u16string path = Path("secret.xml");
    // Rights are dropped in a child process, because the test process could not get them back and
    // the tests after this one would run without them.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root may read a file whatever its permission bits say, so the check would prove nothing.
        // The group goes first, as after setuid the process may no longer change it. Exit code 99
        // tells the parent that the rights could not be dropped.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        CTarn doc;
        // The result travels as an exit code, since a failed expectation in the child would not
        // reach the parent's test result. _exit ends the child without running destructors or exit
        // handlers, so the fixture's cleanup stays with the parent.
        const bool said = !doc.Open(path) && doc.GetLastError().error == TarnError::FileMissing &&
                          doc.GetLastError().systemError == EACCES;
        ::_exit(said ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so this has to be settled before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot drop root's rights here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each failure is confirmed first, so that the success after it has something to clear. The order
// matters: a.xml, written by the successful Save, is the file that the later Open reads.
TEST_F(Diagnostics, SuccessClearsTheLastError) {
    CTarn doc;
    EXPECT_FALSE(doc.LoadXml(u"<a>"));
    ASSERT_EQ(doc.GetLastError().error, TarnError::NotWellFormed);
    EXPECT_TRUE(doc.LoadXml(u"<a/>"));
    ExpectClear(doc.GetLastError());

    EXPECT_FALSE(doc.Save(Path("no-folder/a.xml")));
    ASSERT_EQ(doc.GetLastError().error, TarnError::Io);
    EXPECT_TRUE(doc.Save(Path("a.xml")));
    ExpectClear(doc.GetLastError());

    EXPECT_FALSE(doc.Open(Path("missing.xml")));
    ASSERT_EQ(doc.GetLastError().error, TarnError::FileMissing);
    EXPECT_TRUE(doc.Open(Path("a.xml")));
    ExpectClear(doc.GetLastError());

    // An encoding nobody knows fails the save without harming the document: the same call without
    // an encoding then succeeds.
    EXPECT_FALSE(doc.SaveWithFormatted(Path("b.xml"), u"x-no-such-encoding"));
    ASSERT_EQ(doc.GetLastError().error, TarnError::Encoding);
    EXPECT_TRUE(doc.SaveWithFormatted(Path("b.xml")));
    ExpectClear(doc.GetLastError());
}

TEST_F(Diagnostics, OtherCallsLeaveTheLastErrorAlone) {
    CTarn doc;
    EXPECT_FALSE(doc.LoadXml(u"<a>"));
    doc.GetRoot();
    doc.AddSelectionNamespace(u"p", u"urn:p");
    doc.SetSelectionVariable(u"v", u"x");
    EXPECT_EQ(doc.GetLastError().error, TarnError::NotWellFormed);
    // A second failure replaces the first.
    EXPECT_FALSE(doc.Open(Path("missing.xml")));
    EXPECT_EQ(doc.GetLastError().error, TarnError::FileMissing);
}

// Goes through the causes in turn: no document, no path, no folder, an unknown encoding, and
// characters the encoding cannot hold. Save and SaveWithFormatted are expected to agree wherever
// both are tried.
TEST_F(Diagnostics, SaveFailures) {
    CTarn empty;
    EXPECT_FALSE(empty.Save(Path("a.xml")));
    ExpectFailure(empty.GetLastError(), TarnError::NoDocument);
    EXPECT_FALSE(empty.SaveWithFormatted(Path("a.xml")));
    ExpectFailure(empty.GetLastError(), TarnError::NoDocument);

    // A failed load leaves no document, so saving gives the same error as on an object that was
    // never loaded, and the earlier NotWellFormed is replaced.
    CTarn rootless;
    EXPECT_FALSE(rootless.LoadXml(u"<a>"));
    EXPECT_FALSE(rootless.Save(Path("a.xml")));
    ExpectFailure(rootless.GetLastError(), TarnError::NoDocument);
    EXPECT_FALSE(rootless.SaveWithFormatted(Path("a.xml")));
    ExpectFailure(rootless.GetLastError(), TarnError::NoDocument);

    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<a/>"));
    // The document came from text and no path is given, so there is nowhere to save to.
    EXPECT_FALSE(doc.Save());
    ExpectFailure(doc.GetLastError(), TarnError::InvalidPath);
    EXPECT_FALSE(doc.SaveWithFormatted());
    ExpectFailure(doc.GetLastError(), TarnError::InvalidPath);

    for (const bool formatted : {false, true}) {
        SCOPED_TRACE(formatted ? "formatted" : "plain");
        const std::u16string path = Path("no-folder/a.xml");
        EXPECT_FALSE(formatted ? doc.SaveWithFormatted(path) : doc.Save(path));
        ExpectFailure(doc.GetLastError(), TarnError::Io);
        EXPECT_EQ(doc.GetLastError().systemError, ENOENT);
        // The message must include the system's own wording, taken from strerror so that the check
        // holds in any locale.
        EXPECT_NE(N(doc.GetLastError().message).find(std::strerror(ENOENT)), std::string::npos);
    }

    CTarn utf7;
    // Loading succeeds although the declaration names UTF-7, as the text is already UTF-16 in
    // memory. The declared encoding only matters when the document is written.
    ASSERT_TRUE(utf7.LoadXml(u"<?xml version='1.0' encoding='UTF-7'?><a/>"));
    EXPECT_FALSE(utf7.Save(Path("a.xml")));
    ExpectFailure(utf7.GetLastError(), TarnError::Encoding);

    CTarn accented;
    // The accent is in the element name on purpose. In text, US-ASCII output could use a character
    // reference, but XML allows none in names, so this document cannot be written at all. UTF-7
    // fails earlier, as an encoding that is not supported.
    ASSERT_TRUE(accented.LoadXml(u"<caf\u00e9>caf\u00e9</caf\u00e9>"));
    EXPECT_FALSE(accented.SaveWithFormatted(Path("a.xml"), u"US-ASCII"));
    ExpectFailure(accented.GetLastError(), TarnError::NotRepresentable);
    EXPECT_FALSE(accented.SaveWithFormatted(Path("a.xml"), u"UTF-7"));
    ExpectFailure(accented.GetLastError(), TarnError::Encoding);
}

// Writes a single out element whatever the source holds; it does not copy its input. It serves as
// a stylesheet that opens and runs without error.
constexpr char kIdentity[] = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                             "<xsl:template match='/'><out/></xsl:template></xsl:stylesheet>";

// One CXsl is used for nearly all steps, so every failure must replace the one before and every
// success must clear it. Faults in the stylesheet itself appear at Open; those that depend on
// running it appear only at TransformToFile.
TEST_F(Diagnostics, StylesheetFailures) {
    StderrCapture err;
    CXsl xsl;
    EXPECT_FALSE(xsl.Open(Path("missing.xsl")));
    ExpectFailure(xsl.GetLastError(), TarnError::FileMissing);
    EXPECT_EQ(xsl.GetLastError().systemError, ENOENT);

    EXPECT_FALSE(xsl.Open(u""));
    ExpectFailure(xsl.GetLastError(), TarnError::InvalidPath);

    std::filesystem::create_directory(dir / "folder.xsl");
    EXPECT_FALSE(xsl.Open(Path("folder.xsl")));
    ExpectFailure(xsl.GetLastError(), TarnError::Io);
    // The stylesheet path reports the folder as a read error with EISDIR, where a document reports
    // FileMissing.
    EXPECT_EQ(xsl.GetLastError().systemError, EISDIR);

    WriteFile(dir / "broken.xsl", "<xsl:stylesheet>\n</xsl:other>");
    EXPECT_FALSE(xsl.Open(Path("broken.xsl")));
    ExpectFailure(xsl.GetLastError(), TarnError::NotWellFormed);
    EXPECT_EQ(xsl.GetLastError().line, 2);

    // Well-formed XML, but neither a stylesheet element nor a literal result element with an
    // xsl:version attribute, so the cause is NotStylesheet.
    WriteFile(dir / "plain.xsl", "<a/>");
    EXPECT_FALSE(xsl.Open(Path("plain.xsl")));
    ExpectFailure(xsl.GetLastError(), TarnError::NotStylesheet);

    // The XPath expression lacks its right operand. It is compiled when the stylesheet is opened,
    // so Open fails, with the line of the instruction, 3.
    WriteFile(dir / "unknown.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                   "\n<xsl:template match='/'>\n<xsl:value-of select='1 +'/></xsl:template>"
                                   "</xsl:stylesheet>");
    EXPECT_FALSE(xsl.Open(Path("unknown.xsl")));
    ExpectFailure(xsl.GetLastError(), TarnError::NotStylesheet);
    EXPECT_EQ(xsl.GetLastError().line, 3) << N(xsl.GetLastError().message);

    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<a/>"));
    // A separate object that never opened anything, because xsl already carries earlier failures.
    CXsl closed;
    EXPECT_FALSE(closed.TransformToFile(doc, Path("out.xml")));
    ExpectFailure(closed.GetLastError(), TarnError::NoStylesheet);

    WriteFile(dir / "identity.xsl", kIdentity);
    ASSERT_TRUE(xsl.Open(Path("identity.xsl")));
    ExpectClear(xsl.GetLastError());
    // The diagnostic goes to the stylesheet that was asked to transform, even when the document is
    // what is missing.
    CTarn empty;
    EXPECT_FALSE(xsl.TransformToFile(empty, Path("out.xml")));
    ExpectFailure(xsl.GetLastError(), TarnError::NoDocument);
    EXPECT_FALSE(xsl.TransformToFile(doc, Path("no-folder/out.xml")));
    ExpectFailure(xsl.GetLastError(), TarnError::Io);
    EXPECT_EQ(xsl.GetLastError().systemError, ENOENT);
    EXPECT_TRUE(xsl.TransformToFile(doc, Path("out.xml")));
    ExpectClear(xsl.GetLastError());

    // A terminating message is a normal way for a stylesheet to give up. Its text must reach the
    // diagnostic, since nothing may be printed.
    WriteFile(dir / "stop.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n"
                                "<xsl:template match='/'>\n"
                                "<xsl:message terminate='yes'>no thanks</xsl:message>\n"
                                "</xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(xsl.Open(Path("stop.xsl")));
    EXPECT_FALSE(xsl.TransformToFile(doc, Path("out.xml")));
    ExpectFailure(xsl.GetLastError(), TarnError::TransformFailed);
    EXPECT_NE(N(xsl.GetLastError().message).find("no thanks"), std::string::npos) << N(xsl.GetLastError().message);

    // An undefined variable does not stop the stylesheet from opening; it is noticed only when the
    // instruction runs. The line reported is that of the instruction in the stylesheet, not a line
    // of the source.
    WriteFile(dir / "undefined.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n"
                                     "<xsl:template match='/'>\n"
                                     "<out><xsl:value-of select='$nowhere'/></out>\n"
                                     "</xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(xsl.Open(Path("undefined.xsl")));
    EXPECT_FALSE(xsl.TransformToFile(doc, Path("out.xml")));
    ExpectFailure(xsl.GetLastError(), TarnError::TransformFailed);
    EXPECT_EQ(xsl.GetLastError().line, 3) << N(xsl.GetLastError().message);

    // The output encoding is not checked at Open. It fails once the result is to be written, and
    // as Encoding, not TransformFailed.
    WriteFile(dir / "encoding.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                    "<xsl:output encoding='x-no-such-encoding'/>"
                                    "<xsl:template match='/'><out/></xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(xsl.Open(Path("encoding.xsl")));
    EXPECT_FALSE(xsl.TransformToFile(doc, Path("out.xml")));
    ExpectFailure(xsl.GetLastError(), TarnError::Encoding);

    // The document keeps its own diagnostic: a transform is no call of the document's.
    ExpectClear(doc.GetLastError());
    // Covers every step above, including the text of the terminating message.
    EXPECT_EQ(err.Stop(), "");
}

} // namespace
