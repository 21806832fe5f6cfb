// Stylesheet transforms: compiling, string parameters, output as xsl:output asks, the input left as it
// was, and what a stylesheet may not do.
#include "TestSupport.h"

#include "engine/Dom.h"
#include "engine/Object.h"
#include "engine/Stream.h"
#include "engine/Xslt.h"

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace Nimbrel;
using namespace TestSupport;
using Engine::ClassId;
using Engine::Registry;

namespace {

// Tests put extra top-level elements into a stylesheet by cutting this prefix off with substr and
// adding it again in front of them. That works as long as the stylesheet starts with exactly this
// text.
const std::string kXslHead = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";

// A stylesheet writing "name=value;" for each of its parameters p1 and p2, and the root's name.
const std::string kParams = kXslHead + "<xsl:output method=\"text\"/>"
                                       "<xsl:param name=\"p1\" select=\"'default'\"/><xsl:param name=\"p2\"/>"
                                       "<xsl:template match=\"/\">p1=<xsl:value-of select=\"$p1\"/>;"
                                       "p2=<xsl:value-of select=\"$p2\"/>;"
                                       "type=<xsl:value-of select=\"string-length($p1)\"/>;"
                                       "root=<xsl:value-of select=\"name(/*)\"/></xsl:template></xsl:stylesheet>";

// Copies its input.
const std::string kIdentity = kXslHead + "<xsl:template match=\"@*|node()\"><xsl:copy>"
                                         "<xsl:apply-templates select=\"@*|node()\"/></xsl:copy></xsl:template>"
                                         "</xsl:stylesheet>";

class Xsl : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(input.LoadXml(u"<root><item>one</item><item>two</item></root>"));
    }
    void TearDown() override {
        // This also runs after a test stopped at a failed ASSERT, so a class made unavailable by
        // one test does not stay so for the next.
        Registry::Restore();
        TempDir::TearDown();
    }
    // Writes the stylesheet and opens it.
    BOOL OpenStylesheet(CXsl& xsl, const std::string& text, const std::string& name = "s.xsl") {
        // Calls with the default name overwrite the same s.xsl, which is also the file that tests
        // open again by name.
        WriteFile(dir / name, text);
        return xsl.Open(Path(name));
    }
    std::string Transform(CXsl& xsl, CTarn& doc) {
        // The fixed text keeps a failed transform apart from one that succeeds with empty output.
        // Successive calls write to the same out.txt.
        if (!xsl.TransformToFile(doc, Path("out.txt"))) return "(failed)";
        return ReadFile(dir / "out.txt");
    }
    CTarn input;
};

} // namespace

TEST_F(Xsl, ParameterArrivesAsAString) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    // The stylesheet declares no param1. Adding it still succeeds, and the output shows no trace
    // of it.
    ASSERT_TRUE(xsl.AddParameter(u"param1", u"ignored"));
    ASSERT_TRUE(xsl.AddParameter(u"p1", u"999"));
    EXPECT_EQ(Transform(xsl, input), "p1=999;p2=;type=3;root=root");
}

TEST_F(Xsl, ParameterValuesAreNeverExpressions) {
    // Evaluated as an expression, \"1 + 2\" would print 3 with length 1; as a string it keeps its
    // five characters. The first value holds both kinds of quote, so no XPath 1.0 literal can
    // express it, and the empty one must not fall back to the default.
    const char16_t* values[] = {
        u"It's \"quoted\" both ways", u"1 + 2", u"/root/item", u"count(//*)", u"$p2", u"", u"1 +", u"\u00E9\u4E2D"};
    for (const char16_t* value : values) {
        SCOPED_TRACE(N(value));
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, kParams));
        ASSERT_TRUE(xsl.AddParameter(u"p1", value));
        // The stylesheet's string-length counts characters and size() counts UTF-16 units. They
        // agree because no value has a character outside the basic plane: the last one gives 2
        // both ways.
        EXPECT_EQ(Transform(xsl, input),
                  "p1=" + N(value) + ";p2=;type=" + std::to_string(std::u16string(value).size()) + ";root=root");
    }
}

TEST_F(Xsl, AddingANameAgainReplacesItsValue) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    ASSERT_TRUE(xsl.AddParameter(u"p1", u"first"));
    ASSERT_TRUE(xsl.AddParameter(u"p2", u"x"));
    // The new value takes the place of the old one and leaves p2 alone; the length of 6 belongs to
    // \"second\".
    ASSERT_TRUE(xsl.AddParameter(u"p1", u"second"));
    EXPECT_EQ(Transform(xsl, input), "p1=second;p2=x;type=6;root=root");
    // Parameters stay for the next transform with the same processor.
    EXPECT_EQ(Transform(xsl, input), "p1=second;p2=x;type=6;root=root");
    // Text with spaces and the empty string are no XML names, so both are refused when added and
    // not later in the transform.
    EXPECT_FALSE(xsl.AddParameter(u"not a name", u"v"));
    EXPECT_FALSE(xsl.AddParameter(u"", u"v"));
}

TEST_F(Xsl, ASecondOpenDiscardsTheParameters) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    ASSERT_TRUE(xsl.AddParameter(u"p1", u"999"));
    // Opening the same file again is enough to lose the value: p1 returns to its default, whose
    // length is 7.
    ASSERT_TRUE(xsl.Open(Path("s.xsl")));
    EXPECT_EQ(Transform(xsl, input), "p1=default;p2=;type=7;root=root");
}

TEST_F(Xsl, NothingWorksWithoutAnOpenStylesheet) {
    CXsl xsl;
    EXPECT_FALSE(xsl.AddParameter(u"p1", u"1"));
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    // A failed Open leaves the object as if it had not been opened, so the next two calls fail
    // just as the first two did.
    EXPECT_FALSE(xsl.Open(Path("missing.xsl")));
    EXPECT_FALSE(xsl.AddParameter(u"p1", u"1"));
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    xsl.Close();
    // A second Close must do no harm.
    xsl.Close();
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
}

TEST_F(Xsl, StylesheetsThatAreNotXsltFailToOpen) {
    const std::string cases[] = {
        "<xsl:stylesheet",                                          // not well-formed
        "<root><item/></root>",                                     // well-formed, not XSLT
        "<xsl:transform version=\"1.0\" xmlns:xsl=\"urn:other\"/>", // the wrong namespace
        kXslHead + "<xsl:template match=\"/\"><xsl:value-of select=\"1 +\"/></xsl:template></xsl:stylesheet>",
        kXslHead + "<xsl:no-such-instruction/></xsl:stylesheet>",
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // libxml2 and libxslt report errors on stderr unless told otherwise. Each case has its own
        // capture, which must stay empty although opening fails.
        StderrCapture err;
        CXsl xsl;
        EXPECT_FALSE(OpenStylesheet(xsl, text));
        EXPECT_FALSE(xsl.AddParameter(u"p1", u"1"));
        EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
        EXPECT_EQ(err.Stop(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
}

TEST_F(Xsl, ADocumentObjectWithoutADocumentWritesNoFile) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    // Three ways to have no document follow: nothing loaded yet, a file that did not parse, and a
    // document closed again. None of them may leave an output file behind.
    CTarn empty;
    EXPECT_FALSE(xsl.TransformToFile(empty, Path("out.txt")));
    CTarn broken;
    WriteFile(dir / "broken.xml", "<r>");
    EXPECT_FALSE(broken.Open(Path("broken.xml")));
    EXPECT_FALSE(xsl.TransformToFile(broken, Path("out.txt")));
    CTarn closed;
    ASSERT_TRUE(closed.LoadXml(u"<r/>"));
    closed.Close();
    EXPECT_FALSE(xsl.TransformToFile(closed, Path("out.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
    // The processor still works afterwards.
    EXPECT_EQ(Transform(xsl, input), "p1=default;p2=;type=7;root=root");
}

TEST_F(Xsl, AnExistingOutputIsReplacedWhole) {
    // The old content is far longer than the new output, so writing over it without cutting the
    // file would leave a tail of x characters in the comparison.
    WriteFile(dir / "out.txt", std::string(50000, 'x'));
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    EXPECT_EQ(Transform(xsl, input), "p1=default;p2=;type=7;root=root");
    // Missing folders on the output path are not created; the transform fails instead.
    EXPECT_FALSE(xsl.TransformToFile(input, Path("no/folder/out.txt")));
}

TEST_F(Xsl, AFileThatCannotBeWrittenWholeFailsWithItsErrnoAndKeepsTheOldFile) {
    const std::string old = "<old>kept</old>";
    WriteFile(dir / "out.txt", old);
    CXsl xsl;
    // 17 MB of output, which goes to the file while the result is written.
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\" "
                                               "xmlns:str=\"http://exslt.org/strings\">"
                                               "<xsl:for-each select=\"str:tokenize(str:padding(170, 'a'), '')\">"
                                               "<xsl:value-of select=\"str:padding(100000, 'x')\"/></xsl:for-each>"
                                               "</xsl:template></xsl:stylesheet>"));
    const std::u16string target = Path("out.txt");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writes beyond 9 MB fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{9u << 20, 9u << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = xsl.TransformToFile(input, target);
        const TarnDiagnostic& why = xsl.GetLastError();
        ::_exit(written ? 1 : why.error == TarnError::Io && why.systemError == EFBIG ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ReadFile(dir / "out.txt") == old);
    // Without the limit it is written whole.
    ASSERT_TRUE(xsl.TransformToFile(input, target));
    EXPECT_EQ(std::filesystem::file_size(dir / "out.txt"), 17000000u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

TEST_F(Xsl, OutputIsWhatXslOutputAsksFor) {
    // The input holds an e with an acute accent and a euro sign, chosen because the encodings
    // treat them differently. ISO-8859-1 has no euro sign, so it becomes the reference &#8364;,
    // while windows-1252 writes it as the byte 80 hex.
    struct Case {
        std::string output;
        // The UTF-16 case gives its length explicitly because the bytes contain zeros. Ten bytes
        // are the two-byte order mark and the four characters \"<?xm\"; the l after them is not
        // compared.
        std::string expected; // a part of the file
    } cases[] = {
        {"<xsl:output method=\"xml\" encoding=\"ISO-8859-1\"/>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<out>caf\xE9 &#8364;</out>"},
        {"<xsl:output method=\"xml\" encoding=\"UTF-16\"/>", std::string("\xFF\xFE<\0?\0x\0m\0l\0", 10)},
        {"<xsl:output method=\"text\" encoding=\"UTF-8\"/>", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"<xsl:output method=\"html\" encoding=\"windows-1252\"/>", "<out>caf\xE9 \x80</out>"},
    };
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(U("<in>caf\xC3\xA9 \xE2\x82\xAC</in>")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + c.output +
                                            "<xsl:template match=\"/\"><out><xsl:value-of select=\"in\"/></out>"
                                            "</xsl:template></xsl:stylesheet>"));
        const std::string bytes = Transform(xsl, doc);
        EXPECT_NE(bytes.find(c.expected), std::string::npos) << bytes;
    }
    // An encoding no one can write is not written under its name.
    CXsl unknown;
    ASSERT_TRUE(OpenStylesheet(unknown, kXslHead + "<xsl:output encoding=\"NO-SUCH\"/>"
                                                   "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>"));
    // The transform has to fail here; output in another encoding under the requested name would be
    // wrong without anyone noticing.
    EXPECT_FALSE(unknown.TransformToFile(doc, Path("unknown.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir / "unknown.xml"));
}

TEST_F(Xsl, TheInputStaysExactlyAsItWas) {
    // The first input has an entity reference, an ID attribute and blank text; the second has a
    // default namespace and text mixed with elements. Each of these can be lost if the transform
    // works on the tree itself.
    const char16_t* inputs[] = {
        u"<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY e \"v\"><!ATTLIST item id ID #IMPLIED>]>"
        u"<root>  <item id=\"a\">&e;</item>  <item>two</item>\n</root>",
        u"<root xmlns=\"urn:x\">text<item>a</item> <item>b</item> <sp> </sp></root>",
    };
    // libxslt strips white space by removing the blank text nodes from the tree it is given, so
    // this stylesheet would damage the caller's document if it were handed over directly.
    const std::string stripping = kXslHead + "<xsl:strip-space elements=\"*\"/>" + kIdentity.substr(kXslHead.size());
    for (const char16_t* text : inputs) {
        SCOPED_TRACE(N(text));
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(text));
        // Blank text that the parser keeps (next to non-blank text or comments) must stay too.
        ASSERT_TRUE(doc.Save(Path("before.xml")));
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, stripping));
        ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.xml")));
        ASSERT_TRUE(doc.Save(Path("after.xml")));
        // Both files come from the same document object, saved before and after the transform, so
        // any difference in bytes was caused by the transform.
        EXPECT_EQ(ReadFile(dir / "after.xml"), ReadFile(dir / "before.xml"));
        CTarn reopened;
        EXPECT_TRUE(reopened.Open(Path("after.xml")));
    }
}

TEST_F(Xsl, DocumentOrderIsRightAfterATransformAndAMove) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r><a/><b/></r>"));
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kIdentity));
    ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.xml")));
    // Moving a after b: the first of the two in document order is now b.
    CTarnNodePtr a = doc.SelectSingleNode(u"a");
    // libxml2 can store each element's place in document order in the element itself and compare
    // nodes by it. If the transform left such numbers behind, a would still sort before b after
    // this move.
    doc.GetRoot()->AttachChild(*a);
    EXPECT_EQ(doc.SelectSingleNode(u"(//a | //b)[1]")->GetName(), u"b");
    EXPECT_EQ(doc.SelectNodes(u"/r/*")->GetItem(0)->GetName(), u"b");
}

TEST_F(Xsl, StylesheetsWriteNoFilesAndCreateNoFolders) {
    const std::string target = (dir / "written.txt").string();
    // The folder \"made\" does not exist, so this case also shows whether the attempt alone
    // creates it.
    const std::string folder = (dir / "made" / "inside.txt").string();
    const std::string cases[] = {
        // EXSLT's document element
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
        "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
        "<xsl:template match=\"/\"><exsl:document href=\"" +
            target +
            "\">x</exsl:document><done/></xsl:template>"
            "</xsl:stylesheet>",
        // XSLT 1.1's xsl:document
        "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><xsl:document href=\"" +
            target +
            "\">x</xsl:document><done/></xsl:template>"
            "</xsl:stylesheet>",
        // a folder to be made on the way
        "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><xsl:document href=\"" +
            folder +
            "\">x</xsl:document><done/></xsl:template>"
            "</xsl:stylesheet>",
        // libxslt's own extension for the same
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
        "xmlns:saxon=\"http://icl.com/saxon\" extension-element-prefixes=\"saxon\">"
        "<xsl:template match=\"/\"><saxon:output href=\"" +
            target +
            "\">x</saxon:output><done/></xsl:template>"
            "</xsl:stylesheet>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        StderrCapture err;
        CXsl xsl;
        // These stylesheets compile; the refusal comes when the writing instruction runs.
        ASSERT_TRUE(OpenStylesheet(xsl, text));
        // A refused write fails the whole transform and not just that instruction, so the main
        // output is missing too, although the template goes on to produce an element.
        EXPECT_FALSE(xsl.TransformToFile(input, Path("out.xml")));
        EXPECT_EQ(err.Stop(), "");
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(dir / "made"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.xml"));
    }
}

TEST_F(Xsl, StylesheetsReadLocalFilesAlsoUnderAwkwardFolderNames) {
    // The name holds a real space and a literal \"%20\". Escaping it too little or unescaping it
    // twice on the way to a URI and back would lead to a folder that does not exist.
    std::filesystem::create_directories(dir / "a b%20c");
    WriteFile(dir / "a b%20c" / "other.xml", "<other>from file</other>");
    WriteFile(dir / "a b%20c" / "lib.xsl",
              kXslHead + "<xsl:template name=\"lib\">lib:<xsl:value-of select=\"document('other.xml')\"/>"
                         "</xsl:template></xsl:stylesheet>");
    // document('') is the stylesheet that contains the call, so the count sees the one template of
    // main.xsl and not the imported one. In lib.xsl, other.xml is looked up beside lib.xsl.
    const std::string text = kXslHead + "<xsl:import href=\"lib.xsl\"/><xsl:output method=\"text\"/>"
                                        "<xsl:template match=\"/\"><xsl:call-template name=\"lib\"/>;"
                                        "own:<xsl:value-of select=\"count(document('')//xsl:template)\"/>"
                                        "</xsl:template></xsl:stylesheet>";
    WriteFile(dir / "a b%20c" / "main.xsl", text);
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(U((dir / "a b%20c" / "main.xsl").string())));
    EXPECT_EQ(Transform(xsl, input), "lib:from file;own:1");
    // Relative to the working folder as well.
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the results are
    // checked.
    std::filesystem::current_path(dir);
    CXsl relative;
    const BOOL opened = relative.Open(u"a b%20c/main.xsl");
    const BOOL transformed = opened && relative.TransformToFile(input, u"rel.txt");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(transformed);
    EXPECT_EQ(ReadFile(dir / "rel.txt"), "lib:from file;own:1");
}

TEST_F(Xsl, DocumentsAStylesheetReadsFetchNothingExternal) {
    WriteFile(dir / "secret.txt", "SECRET");
    // The brackets around the reference tell two outcomes apart: \"[]\" means the document was
    // read and the entity gave nothing, whereas no brackets would mean the document itself was not
    // read.
    WriteFile(dir / "entity.xml",
              "<!DOCTYPE x [<!ENTITY e SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]><x>[&e;]</x>");
    // A listener that would see any attempt to reach the network.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one, and getsockname reads it back
    // for the URL.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The system completes connections to a listening socket and queues them without any accept,
    // so an attempt stays visible until the select at the end.
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.xml";

    StderrCapture err;
    CXsl entity;
    ASSERT_TRUE(OpenStylesheet(entity, kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                                  "entity=<xsl:value-of select=\"document('entity.xml')\"/>"
                                                  "</xsl:template></xsl:stylesheet>"));
    EXPECT_EQ(Transform(entity, input), "entity=[]");
    // A document on the network is not loaded: the transform fails or sees no document.
    CXsl network;
    ASSERT_TRUE(OpenStylesheet(network, kXslHead +
                                            "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                            "net=<xsl:value-of select=\"count(document('" +
                                            url +
                                            "')/*)\"/>"
                                            "</xsl:template></xsl:stylesheet>"));
    const std::string result = Transform(network, input);
    EXPECT_TRUE(result == "(failed)" || result == "net=0") << result;
    CXsl importing;
    // An import is resolved while the stylesheet is compiled, so this already fails in Open,
    // unlike document(), which runs with the transform.
    EXPECT_FALSE(OpenStylesheet(importing, kXslHead + "<xsl:import href=\"" + url + "\"/></xsl:stylesheet>", "i.xsl"));
    EXPECT_EQ(err.Stop(), "");
    // No connection came.
    timeval none{0, 0};
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    EXPECT_EQ(::select(listener + 1, &ready, nullptr, nullptr, &none), 0);
    ::close(listener);
}

TEST_F(Xsl, ATerminatingMessageFailsTheTransformSilently) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:template match=\"/\"><xsl:message>note</xsl:message>"
                                               "<xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>"
                                               "</xsl:stylesheet>"));
    // The capture starts after opening, so it covers the transform alone. libxslt would print both
    // messages to stderr by default, the harmless \"note\" as well as the one that ends the run.
    StderrCapture err;
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    EXPECT_EQ(err.Stop(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
}

TEST_F(Xsl, TheMessageThatStoppedTheTransformIsTheFailuresMessage) {
    // 2,000 messages before it, and the terminating one far longer than what is kept of other reports.
    const std::string last = "final " + std::string(5000, 'x') + " \xC3\xA9nd";
    const std::string str = " xmlns:str=\"http://exslt.org/strings\"";
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:template match=\"/\"" + str +
                                        ">"
                                        "<xsl:for-each select=\"str:tokenize(str:padding(2000, 'a'), '')\">"
                                        "<xsl:message>note <xsl:value-of select=\"position()\"/>"
                                        "</xsl:message></xsl:for-each>\n<xsl:message terminate=\"yes\">" +
                                        last + "</xsl:message></xsl:template></xsl:stylesheet>"));
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    EXPECT_EQ(xsl.GetLastError().error, TarnError::TransformFailed);
    const std::string message = N(xsl.GetLastError().message);
    EXPECT_TRUE(message == last) << message.substr(0, 300);
    EXPECT_EQ(xsl.GetLastError().line, 2); // the terminating message's own
    // Bounded: a message of megabytes is cut, at a character.
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead +
                                        "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">"
                                        "<xsl:value-of select=\"str:padding(300000, '\xC3\xA9')\"" +
                                        str + "/></xsl:message></xsl:template></xsl:stylesheet>"));
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    EXPECT_TRUE(xsl.GetLastError().message == std::u16string(32 * 1024, u'\u00E9'))
        << xsl.GetLastError().message.size();
    // A stylesheet error after messages is still reported as the error.
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:template match=\"/\"><xsl:message>note</xsl:message>"
                                               "<xsl:value-of select=\"$undefined\"/></xsl:template>"
                                               "</xsl:stylesheet>"));
    EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    EXPECT_NE(N(xsl.GetLastError().message).find("undefined"), std::string::npos) << N(xsl.GetLastError().message);
}

TEST_F(Xsl, UnavailableEngineClassesFailOpen) {
    WriteFile(dir / "s.xsl", kParams);
    // Opening needs both of these classes. Each pass first restores the registry, so exactly one
    // of them is unavailable at a time.
    for (ClassId id : {ClassId::XSLTemplate, ClassId::FreeThreadedDOMDocument}) {
        Registry::Restore();
        Registry::Of(id).createStatus = Engine::kUnavailable;
        CXsl xsl;
        EXPECT_FALSE(xsl.Open(Path("s.xsl")));
        EXPECT_FALSE(xsl.TransformToFile(input, Path("out.txt")));
    }
    Registry::Restore();
    CXsl xsl;
    // The same file opens once the registry is restored, which shows that the failures came from
    // the classes and not from the stylesheet.
    EXPECT_TRUE(xsl.Open(Path("s.xsl")));
}

TEST_F(Xsl, TheDocumentMayCloseWhileTheStylesheetLives) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kParams));
    {
        // This document is destroyed at the end of the block while the stylesheet stays open. The
        // transform after the block must not touch anything of it.
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<gone/>"));
        EXPECT_EQ(Transform(xsl, doc), "p1=default;p2=;type=7;root=gone");
    }
    EXPECT_EQ(Transform(xsl, input), "p1=default;p2=;type=7;root=root");
}

// The engine's switches are process-wide in libxslt; another user of libxslt keeps its freedom.
TEST_F(Xsl, OtherUsersOfLibxsltAreLeftAsTheyWere) {
    // Called directly so that the engine's settings are in place even if this test runs alone.
    Engine::InitialiseXslt();
    const std::string target = (dir / "theirs.txt").string();
    const std::string text = "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                             "<xsl:template match=\"/\"><xsl:document href=\"" +
                             target +
                             "\">x</xsl:document>"
                             "<xsl:value-of select=\"document('" +
                             (dir / "other.xml").string() +
                             "')\"/>"
                             "</xsl:template></xsl:stylesheet>";
    WriteFile(dir / "other.xml", "<o>other</o>");
    xmlDocPtr styleDoc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "theirs.xsl", nullptr, 0);
    ASSERT_NE(styleDoc, nullptr);
    // On success the stylesheet owns styleDoc, so the single xsltFreeStylesheet at the end frees
    // both, and styleDoc must not be freed separately.
    xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
    ASSERT_NE(style, nullptr);
    xmlDocPtr doc = xmlReadMemory("<a/>", 4, nullptr, nullptr, 0);
    xmlDocPtr result = xsltApplyStylesheet(style, doc, nullptr);
    ASSERT_NE(result, nullptr);
    // The same instruction that fails through CXsl works here, and so does reading other.xml
    // through document(), because this transform was not started by the engine.
    EXPECT_TRUE(std::filesystem::exists(target));
    xmlChar* out = nullptr;
    int size = 0;
    xsltSaveResultToString(&out, &size, result, style);
    EXPECT_NE(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(size)).find("other"),
              std::string::npos);
    xmlFree(out);
    xmlFreeDoc(result);
    xmlFreeDoc(doc);
    xsltFreeStylesheet(style);
}

TEST_F(Xsl, AParameterMayBeInANamespace) {
    WriteFile(dir / "n.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                             "xmlns:n=\"urn:n\"><xsl:output method=\"text\"/><xsl:param name=\"n:p\"/>"
                             "<xsl:param name=\"p\"/><xsl:template match=\"/\">"
                             "<xsl:value-of select=\"concat($n:p, '|', $p)\"/></xsl:template></xsl:stylesheet>");
    // The test uses the engine objects directly because the processor's AddParameter takes a
    // namespace URI as its third argument.
    Engine::Ref<Engine::Template> compiled;
    ASSERT_EQ(Engine::CreateTemplate(compiled), Engine::kOk);
    Engine::Ref<Engine::Document> sheet;
    ASSERT_EQ(Engine::CreateDocument(ClassId::FreeThreadedDOMDocument, sheet), Engine::kOk);
    bool loaded = false;
    ASSERT_EQ(sheet->Load(Path("n.xsl"), loaded), Engine::kOk);
    ASSERT_EQ(compiled->PutStylesheet(sheet.Get()), Engine::kOk);
    Engine::Ref<Engine::Processor> processor;
    ASSERT_EQ(compiled->CreateProcessor(processor), Engine::kOk);
    // The local name p is given twice with different namespaces. These are two parameters, so the
    // second call does not replace the first value.
    EXPECT_EQ(processor->AddParameter(u"p", u"in n", u"urn:n"), Engine::kOk);
    EXPECT_EQ(processor->AddParameter(u"p", u"plain", u""), Engine::kOk);
    // libxslt accepts names in the form {uri}name, where a closing brace inside the URI would end
    // it too soon. The refusal leaves the two earlier values in place, as the output shows.
    EXPECT_EQ(processor->AddParameter(u"p", u"x", u"urn:}"), Engine::kInvalidArg);
    Engine::Ref<Engine::Stream> stream;
    ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
    ASSERT_EQ(processor->PutOutput(stream.Get()), Engine::kOk);
    Engine::Ref<Engine::Document> source;
    ASSERT_EQ(Engine::CreateDocument(ClassId::DOMDocument60, source), Engine::kOk);
    ASSERT_EQ(source->LoadXml(u"<r/>", loaded), Engine::kOk);
    ASSERT_EQ(processor->PutInput(source.Get()), Engine::kOk);
    bool done = false;
    // The call reports two things: its status, and in done whether the transform has completed.
    // Both are needed before the stream is read.
    ASSERT_EQ(processor->Transform(done), Engine::kOk);
    EXPECT_TRUE(done);
    // The stream's position stands at the end of what was written, so it serves as the length of
    // the data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->Data()), stream->Position()), "in n|plain");
}

// ---- transforms that work on the input itself ---------------------------------------------------------------

namespace {

// Stylesheets for each way a transform treats its input, with whether it succeeds.
struct Sheet {
    const char* name;
    std::string text;
    // Failing stylesheets belong in the set because the input must be left unchanged on that path
    // too.
    bool succeeds;
};

// The tests below run each of these against one kind of check: fields, saved bytes or held nodes.
// The texts differ in whether they call generate-id() or use keys, strip white space, or stop
// halfway, since each of these treats the input tree differently.
std::vector<Sheet> InputSheets() {
    const std::string marking = "<xsl:key name=\"k\" match=\"*\" use=\"name()\"/><xsl:output method=\"text\"/>";
    // The union is needed because //node() does not reach attributes. Printing an id for each node
    // makes the output itself a check: a second run must give the same ids.
    const std::string everyId = "<xsl:for-each select=\"//node() | //@*\"><xsl:value-of select=\"generate-id()\"/>,"
                                "</xsl:for-each>|<xsl:value-of select=\"count(key('k', 'item'))\"/>";
    return {
        {"identity", kIdentity, true},
        {"built-in rules", kXslHead + "</xsl:stylesheet>", true},
        {"generate-id and keys",
         kXslHead + marking + "<xsl:template match=\"/\">" + everyId + "</xsl:template></xsl:stylesheet>", true},
        {"keys only",
         kXslHead + marking +
             "<xsl:template match=\"/\"><xsl:value-of select=\"count(key('k', 'item'))\"/>"
             "</xsl:template></xsl:stylesheet>",
         true},
        // Marking stylesheets found through xsl:import and xsl:include (written by WriteLibraries).
        {"generate-id in an import",
         kXslHead + "<xsl:import href=\"ids.xsl\"/><xsl:template match=\"/\"><xsl:call-template name=\"ids\"/>"
                    "</xsl:template></xsl:stylesheet>",
         true},
        {"keys in an include",
         kXslHead + "<xsl:include href=\"keys.xsl\"/><xsl:output method=\"text\"/><xsl:template match=\"/\">"
                    "<xsl:value-of select=\"count(key('named', 'item'))\"/></xsl:template></xsl:stylesheet>",
         true},
        {"marks, then fails",
         kXslHead + marking + "<xsl:template match=\"/\">" + everyId +
             "<xsl:message terminate=\"yes\">stop</xsl:message></xsl:template></xsl:stylesheet>",
         false},
        {"fails",
         kXslHead + "<xsl:template match=\"/\"><xsl:apply-templates/><xsl:message terminate=\"yes\">stop"
                    "</xsl:message></xsl:template></xsl:stylesheet>",
         false},
        {"strips white space", kXslHead + "<xsl:strip-space elements=\"*\"/>" + kIdentity.substr(kXslHead.size()),
         true},
    };
}

// Every field of a node that a transform could write, to compare a tree before and after one.
struct Fields {
    // Pointers are compared by address, so a node replaced by an identical copy counts as a
    // change.
    const void* node = nullptr;
    int type = 0;
    const void *parent = nullptr, *children = nullptr, *last = nullptr, *next = nullptr, *prev = nullptr;
    const void *priv = nullptr, *psvi = nullptr, *content = nullptr, *properties = nullptr, *nsDef = nullptr;
    const void* ns = nullptr;
    unsigned line = 0, extra = 0;
    int flags = 0; // xmlAttr::atype, xmlDoc::properties
    // A copy of the characters, because text changed in place would leave the content pointer the
    // same.
    std::string text;
    bool operator==(const Fields&) const = default;
};

// Adds a node and everything below it, the node itself first and then its attributes and children.
// This fixed order lets two snapshots be compared position by position.
void CollectFields(xmlNodePtr n, std::vector<Fields>& out) {
    Fields f;
    f.node = n;
    f.type = n->type;
    f.parent = n->parent;
    f.children = n->children;
    f.last = n->last;
    f.next = n->next;
    f.prev = n->prev;
    f.priv = n->_private;
    // In libxml2, attributes and nodes share only their leading fields, up to the links. What
    // follows is laid out differently, so an attribute has to be read through its own type.
    if (n->type == XML_ATTRIBUTE_NODE) {
        auto* a = reinterpret_cast<xmlAttrPtr>(n);
        f.psvi = a->psvi;
        f.ns = a->ns;
        f.flags = a->atype;
    } else if (n->type != XML_DTD_NODE && n->type != XML_ENTITY_DECL && n->type != XML_ELEMENT_DECL &&
               n->type != XML_ATTRIBUTE_DECL) {
        // DTDs and declarations do not get here: they are separate structures as well, and for
        // them only the shared links read above are recorded.
        f.psvi = n->psvi;
        f.content = n->content;
        f.properties = n->properties;
        f.nsDef = n->nsDef;
        f.ns = n->ns;
        f.line = n->line;
        f.extra = n->extra;
        // An element's content is not read as text because libxml2 may keep a document order
        // number in that pointer. Following it would crash; comparing the pointer itself, as
        // above, is enough to catch such a number.
        if (n->type != XML_ELEMENT_NODE && n->content) f.text = reinterpret_cast<const char*>(n->content);
    }
    out.push_back(f);
    if (n->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = n->properties; a; a = a->next) CollectFields(reinterpret_cast<xmlNodePtr>(a), out);
    // The child of an entity reference is the entity's declaration, which belongs to the DTD and
    // is collected there. Following it from here would wander through the DTD's nodes again.
    if (n->type != XML_ENTITY_REF_NODE)
        for (xmlNodePtr c = n->children; c; c = c->next) CollectFields(c, out);
}

// Takes a snapshot of the whole document, with the document itself as entry 0. Its own fields have
// no slots in Fields, so they borrow unrelated ones: next holds the URL, prev the ID table,
// content the reference table and properties the dictionary.
std::vector<Fields> TreeFields(xmlDocPtr doc) {
    Fields d;
    d.node = doc;
    d.type = doc->type;
    // The internal subset is also one of the document's children, so its declarations are
    // collected by the loop below; here only the pointer to it is kept.
    d.parent = doc->intSubset;
    d.children = doc->children;
    d.last = doc->last;
    d.next = doc->URL;
    d.prev = doc->ids;
    d.priv = doc->_private;
    d.psvi = doc->psvi;
    d.content = doc->refs;
    d.properties = doc->dict;
    d.flags = doc->properties;
    d.text = doc->URL ? reinterpret_cast<const char*>(doc->URL) : "";
    std::vector<Fields> out{d};
    for (xmlNodePtr c = doc->children; c; c = c->next) CollectFields(c, out);
    return out;
}

// Gives an empty string when the snapshots agree, so that a failed comparison prints what changed.
// \"node 0 (type 9) changed\", for example, points at the document itself.
std::string FirstDifference(const std::vector<Fields>& a, const std::vector<Fields>& b) {
    // Checking the sizes first keeps b[i] within range in the loop.
    if (a.size() != b.size())
        return std::to_string(a.size()) + " fields before, " + std::to_string(b.size()) + " after";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return "node " + std::to_string(i) + " (type " + std::to_string(a[i].type) + ") changed";
    return "";
}

// The stylesheets the import and include cases of InputSheets name, written beside them.
void WriteLibraries(const std::filesystem::path& folder) {
    // The value in braces is evaluated by the stylesheet. generate-id() uses the first item in
    // document order and gives an empty string if there is none.
    WriteFile(folder / "ids.xsl", kXslHead + "<xsl:template name=\"ids\"><out id=\"{generate-id(//item)}\"/>"
                                             "</xsl:template></xsl:stylesheet>");
    WriteFile(folder / "keys.xsl", kXslHead + "<xsl:key name=\"named\" match=\"*\" use=\"name()\"/></xsl:stylesheet>");
}

// Transforms document through the engine with the stylesheet file at path; the output, or "(failed)".
std::string EngineTransform(Engine::Document& document, const std::u16string& path) {
    // The public classes write to a file; here the engine's own document is passed in, so the
    // caller can inspect its raw tree before and after.
    Engine::Ref<Engine::Document> sheet;
    Engine::Ref<Engine::Template> compiled;
    Engine::Ref<Engine::Processor> processor;
    Engine::Ref<Engine::Stream> stream;
    bool loaded = false;
    // The order matters: the template needs a loaded stylesheet, the processor needs the template,
    // and input and output must be set before the transform. The chain stops at the first step
    // that does not return kOk.
    if (Engine::CreateDocument(ClassId::FreeThreadedDOMDocument, sheet) != Engine::kOk ||
        sheet->Load(path, loaded) != Engine::kOk || Engine::CreateTemplate(compiled) != Engine::kOk ||
        compiled->PutStylesheet(sheet.Get()) != Engine::kOk || compiled->CreateProcessor(processor) != Engine::kOk ||
        Engine::CreateStream(stream) != Engine::kOk || processor->PutOutput(stream.Get()) != Engine::kOk ||
        processor->PutInput(&document) != Engine::kOk) {
        // A broken setup is recorded as a failure right away and has its own text, so it cannot
        // pass for a stylesheet that was expected to fail.
        ADD_FAILURE() << "no processor for " << N(path);
        return "(no processor)";
    }
    bool done = false;
    // A stylesheet that ends itself can show up as a failing status or as done staying false; both
    // count as failed.
    if (Engine::Failed(processor->Transform(done)) || !done) return "(failed)";
    return std::string(reinterpret_cast<const char*>(stream->Data()), stream->Position());
}

} // namespace

TEST_F(Xsl, EveryFieldOfTheInputIsAsItWasAfterATransform) {
    // A DOCTYPE, every kind of node, held nodes, typed values, and text past line 65535, where libxml2 stops
    // counting lines and generate-id() resets the count. An entity reference and a CDATA section, which
    // make the transform work on a copy, stand early, or last (met after a transform that works on the
    // input itself has numbered and unmarked everything before them), or nowhere.
    const std::string unparsed = "<u>&e;<![CDATA[cd]]></u>";
    for (const int at : {0, 1, 2}) {
        SCOPED_TRACE(at == 0 ? "early" : at == 1 ? "last" : "none");
        std::string text =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE root [<!ENTITY e \"v\"><!ATTLIST item id ID #IMPLIED>]>\n"
            "<!--top--><?pi data?><root xmlns:p=\"urn:p\" p:a=\"1\"><item id=\"a\">one</item>" +
            (at == 0 ? unparsed : "") + "<!--c--><?q w?><p:item>x</p:item><typed>AQ==</typed><b64 data=\"AgM=\"/>\n";
        text += "<pad>" + std::string(66000, '\n') + "</pad><late>after the lines</late>" + (at == 1 ? unparsed : "") +
                "</root>\n";
        Engine::Ref<Engine::Document> doc;
        ASSERT_EQ(Engine::CreateDocument(ClassId::DOMDocument60, doc), Engine::kOk);
        bool loaded = false;
        ASSERT_EQ(doc->LoadXml(U(text), loaded), Engine::kOk);
        Engine::Ref<Engine::Node> typed, b64, data, held, late;
        ASSERT_EQ(Engine::SelectSingleNode(doc->AsNode(), u"//typed", typed), Engine::kOk);
        ASSERT_EQ(Engine::SelectSingleNode(doc->AsNode(), u"//b64", b64), Engine::kOk);
        ASSERT_EQ(Engine::GetNamedItem(b64.Get(), u"data", data), Engine::kOk);
        ASSERT_EQ(Engine::SelectSingleNode(doc->AsNode(), u"//item/text()", held), Engine::kOk);
        ASSERT_EQ(Engine::SelectSingleNode(doc->AsNode(), u"//late/text()", late), Engine::kOk);
        ASSERT_EQ(Engine::Raw(late.Get())->line, 65535);
        ASSERT_EQ(Engine::PutDataType(typed.Get(), u"bin.base64"), Engine::kOk);
        ASSERT_EQ(Engine::PutDataType(data.Get(), u"bin.base64"), Engine::kOk);
        const std::vector<Fields> before = TreeFields(doc->Raw());

        WriteLibraries(dir);
        for (const Sheet& sheet : InputSheets()) {
            SCOPED_TRACE(sheet.name);
            WriteFile(dir / "s.xsl", sheet.text);
            StderrCapture err;
            const std::string output = EngineTransform(*doc, Path("s.xsl"));
            EXPECT_EQ(output != "(failed)", sheet.succeeds) << output;
            EXPECT_EQ(FirstDifference(before, TreeFields(doc->Raw())), "");
            // Nothing left over changes a second run.
            EXPECT_EQ(EngineTransform(*doc, Path("s.xsl")), output);
            EXPECT_EQ(err.Stop(), "");
        }
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(Engine::GetTypedValue(typed.Get(), bytes), Engine::kOk);
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1}));
        ASSERT_EQ(Engine::GetTypedValue(data.Get(), bytes), Engine::kOk);
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{2, 3}));
    }
}

TEST_F(Xsl, TheInputSavesToTheSameBytesAfterEveryKindOfTransform) {
    const char16_t* inputs[] = {
        u"<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r [<!ENTITY e \"v\">]><!--c--><r><a>&e;</a></r>",
        u"<!DOCTYPE r><r><a/> <b>x</b></r><?after x?>", u"<r xmlns=\"urn:r\"><a>text</a></r>",
        nullptr, // a created document, which holds its declaration as a node
    };
    for (const char16_t* text : inputs) {
        CTarn doc;
        if (text) {
            ASSERT_TRUE(doc.LoadXml(text));
        } else {
            ASSERT_TRUE(doc.Create(u"root"));
            ASSERT_TRUE(doc.GetRoot()->GetChild(u"item")->SetValue(u"one"));
        }
        // Saved once per input. The same document then passes through the whole set, so a change
        // made by any stylesheet would still show in the comparisons after it.
        ASSERT_TRUE(doc.Save(Path("before.xml")));
        WriteLibraries(dir);
        for (const Sheet& sheet : InputSheets()) {
            SCOPED_TRACE(N(text ? text : u"(created)") + " / " + sheet.name);
            CXsl xsl;
            ASSERT_TRUE(OpenStylesheet(xsl, sheet.text));
            // The cast turns any non-zero result into true before it is compared with the bool.
            EXPECT_EQ(static_cast<bool>(xsl.TransformToFile(doc, Path("out.xml"))), sheet.succeeds);
            ASSERT_TRUE(doc.Save(Path("after.xml")));
            EXPECT_EQ(ReadFile(dir / "after.xml"), ReadFile(dir / "before.xml"));
        }
    }
}

TEST_F(Xsl, TheTransformSeesNeitherTheDeclarationNorTheDoctype) {
    // Prints the name of each child of the document followed by a semicolon. A declaration or
    // DOCTYPE that the transform could see would add an entry of its own, even one without a name.
    const std::string counting = kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                            "<xsl:for-each select=\"node()\"><xsl:value-of select=\"name()\"/>;"
                                            "</xsl:for-each></xsl:template></xsl:stylesheet>";
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, counting));
    CTarn created;
    ASSERT_TRUE(created.Create(u"root"));
    EXPECT_EQ(Transform(xsl, created), "root;");
    CTarn parsed;
    ASSERT_TRUE(parsed.LoadXml(u"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><?p x?><r/>"));
    // The two entries are the processing instruction p and the root r.
    EXPECT_EQ(Transform(xsl, parsed), "p;r;");
    // The same for the copy that a stylesheet stripping white space works on.
    CXsl stripping;
    ASSERT_TRUE(
        OpenStylesheet(stripping, kXslHead + "<xsl:strip-space elements=\"*\"/>" + counting.substr(kXslHead.size())));
    EXPECT_EQ(Transform(stripping, created), "root;");
    EXPECT_EQ(Transform(stripping, parsed), "p;r;");
}

TEST_F(Xsl, HeldNodesReadAndWorkTheSameAfterATransform) {
    WriteLibraries(dir);
    // Each stylesheet gets a new document, because the steps after the transform change the text
    // of b and move a.
    for (const Sheet& sheet : InputSheets()) {
        SCOPED_TRACE(sheet.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<r><a k=\"v\">text</a><b>two</b></r>"));
        CTarnNodePtr a = doc.SelectSingleNode(u"a");
        CTarnNodePtr b = doc.SelectSingleNode(u"b");
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, sheet.text));
        // The result is left unchecked on purpose: some of these stylesheets fail, and the held
        // nodes must work in either case.
        xsl.TransformToFile(doc, Path("out.xml"));
        EXPECT_EQ(a->GetName(), u"a");
        EXPECT_EQ(a->GetValue(), u"text");
        EXPECT_EQ(a->GetAttribute(u"k"), u"v");
        ASSERT_TRUE(b->SetValue(u"changed"));
        // The change was made through the handle taken before the transform, and a new selection
        // finds it, so both still refer to the same element of the tree.
        EXPECT_EQ(doc.SelectSingleNode(u"/r/b")->GetValue(), u"changed");
        // Moved after the transform: document order follows the move.
        doc.GetRoot()->AttachChild(*a);
        EXPECT_EQ(doc.SelectSingleNode(u"(//a | //b)[1]")->GetName(), u"b");
        // After the move the elements in order are r, b and a, which puts a at index 2.
        EXPECT_EQ(doc.SelectNodes(u"//*")->GetItem(2)->GetName(), u"a");
    }
}

TEST_F(Xsl, AHeldBlankTextSurvivesAStylesheetThatStripsIt) {
    Engine::Ref<Engine::Document> doc;
    ASSERT_EQ(Engine::CreateDocument(ClassId::DOMDocument60, doc), Engine::kOk);
    bool loaded = false;
    ASSERT_EQ(doc->LoadXml(u"<r><sp> </sp><t>x</t></r>", loaded), Engine::kOk);
    Engine::Ref<Engine::Node> blank;
    // The node held here is the very one that the stylesheet strips.
    ASSERT_EQ(Engine::SelectSingleNode(doc->AsNode(), u"/r/sp/text()", blank), Engine::kOk);
    const std::vector<Fields> before = TreeFields(doc->Raw());
    WriteFile(dir / "s.xsl", kXslHead + "<xsl:strip-space elements=\"*\"/>" + kIdentity.substr(kXslHead.size()));
    // The output shows sp as empty, so stripping did take place for the transform, while the
    // checks below find the blank still in the caller's tree.
    EXPECT_EQ(EngineTransform(*doc, Path("s.xsl")), "<?xml version=\"1.0\"?>\n<r><sp/><t>x</t></r>\n");
    std::u16string value;
    ASSERT_EQ(Engine::GetText(blank.Get(), value), Engine::kOk);
    EXPECT_EQ(value, u" ");
    EXPECT_EQ(FirstDifference(before, TreeFields(doc->Raw())), "");
}

TEST_F(Xsl, DocumentsReadRelativeToTheInputsFolder) {
    std::filesystem::create_directories(dir / "in");
    WriteFile(dir / "in" / "doc.xml", "<r/>");
    WriteFile(dir / "in" / "other.xml", "<o>beside the input</o>");
    CXsl xsl;
    // The second argument of document() makes the input's location the base. With the first
    // argument alone the name would be resolved beside the stylesheet, in a folder that has no
    // other.xml.
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                               "<xsl:value-of select=\"document('other.xml', /)\"/>"
                                               "</xsl:template></xsl:stylesheet>"));
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    CTarn doc;
    // The path is relative to a working folder that is changed back before the transform. The
    // input's location therefore has to stay usable without it.
    const BOOL opened = doc.Open(u"in/doc.xml");
    std::filesystem::current_path(cwd);
    // Checked after the working folder is restored, because a failed ASSERT leaves the test at
    // once and would pass the wrong folder on to later tests.
    ASSERT_TRUE(opened);
    EXPECT_EQ(Transform(xsl, doc), "beside the input");
    // The second run shows that the first one left the document's location as it was.
    EXPECT_EQ(Transform(xsl, doc), "beside the input");
}

// Stylesheets and their modules are parsed as xsltproc parses them: CDATA is text before libxslt strips
// the stylesheet's white space, so the line break before it stays.
TEST_F(Xsl, StylesheetsAndTheirModulesReadCdataAsText) {
    const std::string body = "<xsl:template match=\"/\"><out>\n<![CDATA[x]]></out></xsl:template>";
    WriteFile(dir / "m.xsl", kXslHead + "<xsl:output omit-xml-declaration=\"yes\"/>" + body + "</xsl:stylesheet>");
    for (const std::string& sheet :
         {kXslHead + "<xsl:output omit-xml-declaration=\"yes\"/>" + body + "</xsl:stylesheet>",
          kXslHead + "<xsl:import href=\"m.xsl\"/></xsl:stylesheet>"}) {
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, sheet));
        EXPECT_EQ(Transform(xsl, input), "<out>\nx</out>\n");
    }
}

// The input is transformed as xsltproc would have parsed it, CDATA as text joined with the text around
// it and entity references replaced by their content; the caller's document keeps both.
TEST_F(Xsl, TheInputIsSeenAsXsltprocWouldHaveParsedIt) {
    const std::string sheet = kXslHead + "<xsl:output omit-xml-declaration=\"yes\"/><xsl:template match=\"/\">"
                                         "<xsl:value-of select=\"count(//text())\"/>|<xsl:copy-of select=\"/r\"/>"
                                         "</xsl:template></xsl:stylesheet>";
    WriteFile(dir / "s.xsl", sheet);
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r>a<![CDATA[<b>]]>c</r>"));
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(Path("s.xsl")));
    EXPECT_EQ(Transform(xsl, doc), "1|<r>a&lt;b&gt;c</r>\n");
    ASSERT_TRUE(doc.Save(Path("after.xml")));
    EXPECT_EQ(ReadFile(dir / "after.xml"), "<r>a<![CDATA[<b>]]>c</r>\n");

    // A tree that keeps entity references, nested ones too.
    Engine::Ref<Engine::Document> kept;
    ASSERT_EQ(Engine::CreateDocument(ClassId::DOMDocument60, kept), Engine::kOk);
    bool loaded = false;
    ASSERT_EQ(kept->LoadXml(u"<!DOCTYPE r [<!ENTITY in \"y\"><!ENTITY e \"x<b>&in;</b><![CDATA[z]]>\">]>"
                            u"<r>a&e;c</r>",
                            loaded),
              Engine::kOk);
    xmlDocPtr raw = kept->Raw();
    xmlNodePtr root = xmlDocGetRootElement(raw);
    while (root->children) {
        xmlNodePtr child = root->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    xmlAddChild(root, xmlNewDocText(raw, BAD_CAST "a"));
    xmlAddChild(root, xmlNewReference(raw, BAD_CAST "&e;"));
    xmlAddChild(root, xmlNewDocText(raw, BAD_CAST "c"));
    xmlAttrPtr attribute = xmlNewProp(root, BAD_CAST "a", BAD_CAST "1");
    xmlAddChild(reinterpret_cast<xmlNodePtr>(attribute), xmlNewReference(raw, BAD_CAST "&in;"));
    EXPECT_EQ(EngineTransform(*kept, Path("s.xsl")), "3|<r a=\"1y\">ax<b>y</b>zc</r>\n");
    ASSERT_NE(attribute->children->next, nullptr);
    EXPECT_EQ(attribute->children->next->type, XML_ENTITY_REF_NODE);
    ASSERT_NE(root->children->next, nullptr);
    EXPECT_EQ(root->children->next->type, XML_ENTITY_REF_NODE);
}

// unparsed-entity-uri() names the file relative to the path the document was opened by, as xsltproc does.
TEST_F(Xsl, UnparsedEntityUrisAreRelativeToThePathAsGiven) {
    std::filesystem::create_directory(dir / "docs");
    WriteFile(dir / "docs" / "d.xml", "<!DOCTYPE r [<!NOTATION gif SYSTEM 'image/gif'>"
                                      "<!ENTITY pic SYSTEM 'pic.gif' NDATA gif>"
                                      "<!ENTITY abs SYSTEM '/srv/a.gif' NDATA gif>]><r/>");
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                               "<xsl:value-of select=\"unparsed-entity-uri('pic')\"/>|"
                                               "<xsl:value-of select=\"unparsed-entity-uri('abs')\"/>"
                                               "</xsl:template></xsl:stylesheet>"));
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    CTarn relative, absolute;
    const bool opened = relative.Open(u"docs/d.xml") && absolute.Open(Path("docs/d.xml"));
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Transform(xsl, relative), "docs/pic.gif|/srv/a.gif");
    EXPECT_EQ(Transform(xsl, absolute), (dir / "docs" / "pic.gif").string() + "|/srv/a.gif");
}

// libexslt prints a function's stray result nodes on stderr itself: such a stylesheet is refused before
// it runs, silently; functions that write only into func:result or variables work.
TEST_F(Xsl, FunctionsThatWouldWriteResultNodesAreRefused) {
    const std::string head = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                             "xmlns:func=\"http://exslt.org/functions\" xmlns:f=\"urn:f\" "
                             "extension-element-prefixes=\"func\"><xsl:output method=\"text\"/>";
    const std::string use = "<xsl:template match=\"/\"><xsl:value-of select=\"f:f()\"/></xsl:template>";
    for (const std::string body : {"<xsl:element name=\"elem\"/>", "<out/>", "text",
                                   "<xsl:if test=\"true()\"><xsl:for-each select=\"/\"><xsl:call-template "
                                   "name=\"t\"/></xsl:for-each></xsl:if>"}) {
        CXsl xsl;
        StderrCapture err;
        EXPECT_FALSE(OpenStylesheet(xsl, head + "<func:function name=\"f:f\">" + body + "</func:function>" + use +
                                             "<xsl:template name=\"t\"><e/></xsl:template></xsl:stylesheet>"))
            << body;
        EXPECT_EQ(err.Stop(), "");
        EXPECT_EQ(xsl.GetLastError().error, TarnError::NotStylesheet);
        EXPECT_EQ(xsl.GetLastError().line, 1);
    }
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, head +
                                        "<func:function name=\"f:f\"><xsl:variable name=\"v\"><b>2</b>"
                                        "</xsl:variable><xsl:message>m</xsl:message><xsl:choose><xsl:when "
                                        "test=\"true()\"><func:result><xsl:value-of select=\"$v + 1\"/>"
                                        "</func:result></xsl:when></xsl:choose></func:function>" +
                                        use + "</xsl:stylesheet>"));
    EXPECT_EQ(Transform(xsl, input), "3");
}

// An address that names no local file opens the file the system catalog maps it to; a local file of
// that name comes first, and an address the catalog does not map is a missing file.
TEST_F(Xsl, OpenFollowsTheCatalogWhereNoLocalFileHasTheName) {
    const std::string installed = "/usr/share/xml/docbook/stylesheet/docbook-xsl/html/docbook.xsl";
    if (!std::filesystem::exists(installed)) GTEST_SKIP() << installed << " is not installed";
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(u"http://docbook.sourceforge.net/release/xsl/current/html/docbook.xsl"))
        << N(xsl.GetLastError().message);
    CTarn article;
    ASSERT_TRUE(article.LoadXml(u"<article><title>T</title><para>p</para></article>"));
    EXPECT_NE(Transform(xsl, article).find("<p>p</p>"), std::string::npos);
    EXPECT_FALSE(xsl.Open(u"http://docbook.sourceforge.net/release/xsl/current/html/nothing-here.xsl"));
    EXPECT_EQ(xsl.GetLastError().error, TarnError::FileMissing);

    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::create_directories("http:/docbook.sourceforge.net/release/xsl/current/html");
    WriteFile("http:/docbook.sourceforge.net/release/xsl/current/html/docbook.xsl",
              kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">local</xsl:template>"
                         "</xsl:stylesheet>");
    const BOOL opened = xsl.Open(u"http://docbook.sourceforge.net/release/xsl/current/html/docbook.xsl");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Transform(xsl, article), "local");
}

// Selections hold no namespace nodes; a stylesheet sees them.
TEST_F(Xsl, NamespaceNodesAreSeenByStylesheetsNotBySelections) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:p=\"urn:p\"><e/></r>"));
    EXPECT_EQ(doc.SelectNodes(u"namespace::*")->GetCount(), 0);
    EXPECT_EQ(doc.SelectNodes(u"/r/e/namespace::*")->GetCount(), 0);
    EXPECT_TRUE(doc.SelectSingleNode(u"namespace::p")->IsNull());
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                               "<xsl:value-of select=\"count(/r/e/namespace::*)\"/>"
                                               "</xsl:template></xsl:stylesheet>"));
    EXPECT_EQ(Transform(xsl, doc), "2"); // p and xml
}
