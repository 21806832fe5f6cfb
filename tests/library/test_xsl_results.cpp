// Transform results in memory: the output as a string (the bytes TransformToFile writes, decoded) and
// the result tree as a document, with the failures each call has of its own.
#include "TestSupport.h"

#include <clocale>
#include <iconv.h>

#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

const std::string kXslHead = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";

// A stylesheet of the given xsl:output and one template for the root.
std::string Sheet(const std::string& output, const std::string& body) {
    return kXslHead + output + "<xsl:template match=\"/\">" + body + "</xsl:template></xsl:stylesheet>";
}

// A table of the input's items, with the parameter p and the root's text.
const std::string kTable = "<list p=\"{$p}\"><xsl:for-each select=\"/in/item\"><row n=\"{position()}\">"
                           "<xsl:value-of select=\".\"/></row></xsl:for-each><xsl:value-of select=\"/in/t\"/></list>";
const std::string kParam = "<xsl:param name=\"p\" select=\"'none'\"/>";

// Bytes in encoding as UTF-16, decoded independently of the library; a leading byte order mark dropped.
std::u16string Decode(const std::string& bytes, const char* encoding) {
    iconv_t cd = ::iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no " << encoding;
        return u"(no decoder)";
    }
    std::string in = bytes, out(bytes.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    const std::size_t converted = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) {
        ADD_FAILURE() << "the bytes do not decode from " << encoding;
        return u"(undecodable)";
    }
    out.resize(out.size() - outLeft);
    std::u16string text = U(out);
    if (!text.empty() && text.front() == u'\uFEFF') text.erase(0, 1);
    return text;
}

class XslResults : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(
            input.LoadXml(U("<in><item>caf\xC3\xA9</item><item>\xE2\x82\xAC 5</item><t>\xE3\x81\x82</t></in>")));
    }
    BOOL OpenStylesheet(CXsl& xsl, const std::string& text) {
        WriteFile(dir / "s.xsl", text);
        return xsl.Open(Path("s.xsl"));
    }
    // The file TransformToFile writes; "(failed)" when it fails.
    std::string FileOutput(CXsl& xsl, CTarn& doc) {
        if (!xsl.TransformToFile(doc, Path("out"))) return "(failed)";
        return ReadFile(dir / "out");
    }
    // A document's saved bytes.
    std::string Saved(CTarn& doc) {
        if (!doc.Save(Path("saved.xml"))) return "(not saved)";
        return ReadFile(dir / "saved.xml");
    }
    CTarn input;
};

struct Output {
    const char* name;
    std::string output;   // the xsl:output element
    const char* encoding; // of the bytes written
};

// Every output method, several encodings (those libxml2 encodes itself and one through iconv), the
// declaration's settings, indentation and unescaped text.
const std::vector<Output>& Outputs() {
    static const std::vector<Output> outputs = {
        {"xml by default", "", "UTF-8"},
        {"xml ISO-8859-1, referencing the euro", "<xsl:output method=\"xml\" encoding=\"ISO-8859-1\"/>", "ISO-8859-1"},
        {"xml UTF-16, with its byte order mark", "<xsl:output encoding=\"UTF-16\"/>", "UTF-16"},
        {"xml Shift_JIS", "<xsl:output encoding=\"Shift_JIS\"/>", "Shift_JIS"},
        {"xml indented, standalone", "<xsl:output indent=\"yes\" standalone=\"yes\"/>", "UTF-8"},
        {"xml without a declaration", "<xsl:output omit-xml-declaration=\"yes\"/>", "UTF-8"},
        {"html", "<xsl:output method=\"html\"/>", "UTF-8"},
        {"html windows-1252", "<xsl:output method=\"html\" encoding=\"windows-1252\"/>", "windows-1252"},
        {"text", "<xsl:output method=\"text\"/>", "UTF-8"},
        {"text UTF-16BE", "<xsl:output method=\"text\" encoding=\"UTF-16BE\"/>", "UTF-16BE"},
    };
    return outputs;
}

} // namespace

TEST_F(XslResults, TheStringIsTheFileDecoded) {
    const std::string bodies[] = {
        kTable,
        "<html><body><p>a<br/>b</p><xsl:value-of select=\"/in/item\"/></body></html>",
        "<r><xsl:text disable-output-escaping=\"yes\">&lt;raw a=\"1\"/&gt;</xsl:text></r>",
    };
    for (const Output& o : Outputs()) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(o.name) + " / " + body.substr(0, 20));
            CXsl xsl;
            ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + o.output + kParam + "<xsl:template match=\"/\">" + body +
                                                "</xsl:template></xsl:stylesheet>"));
            ASSERT_TRUE(xsl.AddParameter(u"p", u"it's <p>"));
            const std::string bytes = FileOutput(xsl, input);
            std::u16string text = u"(unchanged)";
            ASSERT_TRUE(xsl.TransformToString(input, text)) << N(xsl.GetLastError().message);
            EXPECT_EQ(xsl.GetLastError().error, TarnError::None);
            EXPECT_EQ(N(text), N(Decode(bytes, o.encoding)));
        }
    }
}

TEST_F(XslResults, TheStringHoldsWhatEachOutputAsksFor) {
    struct Case {
        std::string output;
        std::string expected; // UTF-8
    } cases[] = {
        {"<xsl:output encoding=\"ISO-8859-1\"/>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<o>caf\xC3\xA9 &#8364; 5</o>\n"},
        {"<xsl:output encoding=\"UTF-16\" omit-xml-declaration=\"yes\"/>", "<o>caf\xC3\xA9 \xE2\x82\xAC 5</o>\n"},
        // As in the file: libxml2 writes what the encoding lacks as references, even in text.
        {"<xsl:output method=\"text\" encoding=\"US-ASCII\"/>", "caf&#233; &#8364; 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, Sheet(c.output, "<o><xsl:value-of select=\"concat(/in/item[1], ' ', "
                                                        "/in/item[2])\"/></o>")));
        std::u16string text;
        ASSERT_TRUE(xsl.TransformToString(input, text));
        EXPECT_EQ(N(text), c.expected);
    }
}

TEST_F(XslResults, TheResultDocumentIsWhatLoadXmlReadsOfTheOutput) {
    for (const Output& o : Outputs()) {
        if (o.output.find("text") != std::string::npos || o.output.find("html") != std::string::npos) continue;
        SCOPED_TRACE(o.name);
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, kXslHead + o.output + kParam + "<xsl:template match=\"/\">" + kTable +
                                            "</xsl:template></xsl:stylesheet>"));
        ASSERT_TRUE(xsl.AddParameter(u"p", u"v"));
        CTarn result;
        ASSERT_TRUE(xsl.TransformToDocument(input, result)) << N(xsl.GetLastError().message);
        EXPECT_EQ(xsl.GetLastError().error, TarnError::None);
        EXPECT_EQ(result.GetRoot()->GetName(), u"list");
        EXPECT_EQ(result.GetRoot()->GetAttribute(u"p"), u"v");
        EXPECT_EQ(result.SelectNodes(u"row")->GetCount(), 2);
        EXPECT_EQ(result.SelectSingleNode(u"row[@n='2']")->GetValue(), U("\xE2\x82\xAC 5"));
        // Saved, it is the document the string reads as: declaration and encoding included.
        std::u16string text;
        ASSERT_TRUE(xsl.TransformToString(input, text));
        CTarn read;
        ASSERT_TRUE(read.LoadXml(text));
        EXPECT_EQ(Saved(result), Saved(read));
    }
}

TEST_F(XslResults, AnHtmlResultBecomesAnXmlDocument) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("<xsl:output method=\"html\" encoding=\"windows-1252\"/>",
                                          "<html><head><title>t</title></head><body><p>a<br/>b</p><hr/>"
                                          "<td><xsl:value-of select=\"/in/item\"/></td></body></html>")));
    // The file is HTML, which no XML parser reads: empty elements are left open.
    EXPECT_NE(FileOutput(xsl, input).find("<br>b"), std::string::npos);
    CTarn result;
    ASSERT_TRUE(xsl.TransformToDocument(input, result)) << N(xsl.GetLastError().message);
    EXPECT_EQ(result.GetRoot()->GetName(), u"html");
    EXPECT_EQ(result.SelectNodes(u"//p/node()")->GetCount(), 3);
    EXPECT_EQ(result.SelectSingleNode(u"body/td")->GetValue(), U("caf\xC3\xA9"));
    // It is the tree the stylesheet made: the meta element a file gets is written only into files.
    EXPECT_EQ(result.SelectNodes(u"//meta")->GetCount(), 0);
    // No declaration, as the file has none: a save writes UTF-8.
    EXPECT_EQ(Saved(result).substr(0, 6), "<html>");
}

TEST_F(XslResults, UnescapedTextIsReadAsTheMarkupItIs) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("", "<r><xsl:text disable-output-escaping=\"yes\">&lt;raw a=\"1\"/&gt;"
                                              "</xsl:text></r>")));
    CTarn result;
    ASSERT_TRUE(xsl.TransformToDocument(input, result));
    EXPECT_EQ(result.SelectSingleNode(u"raw")->GetAttribute(u"a"), u"1");
    // Markup that does not read back fails the call with the parse's reason.
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("", "<r><xsl:text disable-output-escaping=\"yes\">&lt;open</xsl:text></r>")));
    EXPECT_FALSE(xsl.TransformToDocument(input, result));
    EXPECT_EQ(xsl.GetLastError().error, TarnError::NotWellFormed);
    EXPECT_EQ(result.GetRoot()->GetName(), u"r");
}

TEST_F(XslResults, AResultThatIsNoDocumentIsRefusedAndTheTargetKeepsItsDocument) {
    struct Case {
        const char* name;
        std::string sheet;
        const char* message; // a part of it
    } cases[] = {
        {"the text method", Sheet("<xsl:output method=\"text\"/>", "<r/>"), "text"},
        {"no root element", Sheet("", "<xsl:comment>c</xsl:comment>"), "no root element"},
        {"an empty result", Sheet("", ""), "no root element"},
        {"two root elements", Sheet("", "<a/><b/>"), "more than one root element"},
        {"text beside the root", Sheet("", "<a/>tail"), "text outside its root element"},
        {"a terminating message", Sheet("", "<a/><xsl:message terminate=\"yes\">stopped here</xsl:message>"),
         "stopped here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXsl xsl;
        ASSERT_TRUE(OpenStylesheet(xsl, c.sheet));
        CTarn result;
        ASSERT_TRUE(result.LoadXml(u"<kept><x/></kept>"));
        result.AddSelectionNamespace(u"k", u"urn:kept");
        CTarnNodePtr held = result.GetRoot();
        StderrCapture err;
        EXPECT_FALSE(xsl.TransformToDocument(input, result));
        EXPECT_EQ(err.Stop(), "");
        EXPECT_EQ(xsl.GetLastError().error, TarnError::TransformFailed);
        EXPECT_NE(N(xsl.GetLastError().message).find(c.message), std::string::npos) << N(xsl.GetLastError().message);
        EXPECT_EQ(result.GetRoot()->GetName(), u"kept");
        EXPECT_EQ(result.SelectNodes(u"x")->GetCount(), 1);
        EXPECT_EQ(held->GetName(), u"kept");
    }
    // White space beside the root is no text: a result like that reads.
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("", "<xsl:text> </xsl:text><a/><xsl:text>\n</xsl:text><xsl:comment/>")));
    CTarn result;
    EXPECT_TRUE(xsl.TransformToDocument(input, result));
    EXPECT_EQ(result.GetRoot()->GetName(), u"a");
}

TEST_F(XslResults, FailuresLeaveTheStringAsItWas) {
    struct Case {
        const char* name;
        std::string sheet;
        TarnError error;
    } cases[] = {
        {"a terminating message", Sheet("", "<a/><xsl:message terminate=\"yes\">stop</xsl:message>"),
         TarnError::TransformFailed},
        {"an undefined variable", Sheet("", "<a><xsl:value-of select=\"$none\"/></a>"), TarnError::TransformFailed},
        {"an unknown encoding", Sheet("<xsl:output encoding=\"NO-SUCH\"/>", "<a/>"), TarnError::Encoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXsl xsl;
        if (!OpenStylesheet(xsl, c.sheet)) {
            ADD_FAILURE() << N(xsl.GetLastError().message);
            continue;
        }
        std::u16string text = u"before";
        StderrCapture err;
        EXPECT_FALSE(xsl.TransformToString(input, text));
        EXPECT_EQ(err.Stop(), "");
        EXPECT_EQ(xsl.GetLastError().error, c.error);
        EXPECT_EQ(text, u"before");
        CTarn result;
        EXPECT_FALSE(xsl.TransformToDocument(input, result));
        EXPECT_EQ(xsl.GetLastError().error, c.error);
        EXPECT_TRUE(result.GetRoot()->IsNull());
    }
}

TEST_F(XslResults, WithoutADocumentOrAStylesheetNothingChanges) {
    CXsl none;
    std::u16string text = u"before";
    CTarn result;
    ASSERT_TRUE(result.LoadXml(u"<kept/>"));
    EXPECT_FALSE(none.TransformToString(input, text));
    EXPECT_EQ(none.GetLastError().error, TarnError::NoStylesheet);
    EXPECT_FALSE(none.TransformToDocument(input, result));
    EXPECT_EQ(none.GetLastError().error, TarnError::NoStylesheet);

    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("", "<a/>")));
    CTarn empty, closed;
    ASSERT_TRUE(closed.LoadXml(u"<r/>"));
    closed.Close();
    for (CTarn* doc : {&empty, &closed}) {
        EXPECT_FALSE(xsl.TransformToString(*doc, text));
        EXPECT_EQ(xsl.GetLastError().error, TarnError::NoDocument);
        EXPECT_FALSE(xsl.TransformToDocument(*doc, result));
        EXPECT_EQ(xsl.GetLastError().error, TarnError::NoDocument);
    }
    EXPECT_EQ(text, u"before");
    EXPECT_EQ(result.GetRoot()->GetName(), u"kept");
    // An empty document as the target is filled.
    CTarn target;
    EXPECT_TRUE(xsl.TransformToDocument(input, target));
    EXPECT_EQ(target.GetRoot()->GetName(), u"a");
}

TEST_F(XslResults, TheResultIsANewDocumentOfTheTarget) {
    CXsl xsl;
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("", "<a xmlns:k=\"urn:k\"><k:b/><xsl:text> </xsl:text><c/></a>")));
    WriteFile(dir / "target.xml", "<old/>");
    CTarn result;
    ASSERT_TRUE(result.Open(Path("target.xml")));
    result.AddSelectionNamespace(u"k", u"urn:k");
    ASSERT_EQ(result.SelectNodes(u"/k:none")->GetCount(), 0);
    CTarnNodePtr old = result.GetRoot();
    ASSERT_TRUE(xsl.TransformToDocument(input, result));
    // As after LoadXml: no stored path, no selection namespaces, blank text dropped.
    EXPECT_FALSE(result.Save());
    EXPECT_EQ(result.GetLastError().error, TarnError::InvalidPath);
    EXPECT_EQ(ReadFile(dir / "target.xml"), "<old/>");
    EXPECT_EQ(result.SelectNodes(u"k:b")->GetCount(), -1);
    EXPECT_EQ(result.SelectNodes(u"node()")->GetCount(), 2);
    // A handle of the old document still reads it.
    EXPECT_EQ(old->GetName(), u"old");
    // The target's white-space setting applies, as for its LoadXml.
    result.SetPreserveWhiteSpace(1);
    ASSERT_TRUE(xsl.TransformToDocument(input, result));
    EXPECT_EQ(result.SelectNodes(u"node()")->GetCount(), 3);
}

TEST_F(XslResults, TheInputMayBeTheTarget) {
    CXsl xsl;
    ASSERT_TRUE(
        OpenStylesheet(xsl, Sheet("", "<count n=\"{count(//item)}\"><xsl:copy-of select=\"/in/item\"/></count>")));
    CTarnNodePtr item = input.SelectSingleNode(u"item");
    ASSERT_TRUE(xsl.TransformToDocument(input, input));
    EXPECT_EQ(input.GetRoot()->GetName(), u"count");
    EXPECT_EQ(input.GetRoot()->GetAttribute(u"n"), u"2");
    EXPECT_EQ(input.SelectNodes(u"item")->GetCount(), 2);
    EXPECT_EQ(item->GetValue(), U("caf\xC3\xA9"));
    // And again, on the document it made.
    ASSERT_TRUE(OpenStylesheet(xsl, Sheet("", "<again n=\"{count(//item)}\"/>")));
    ASSERT_TRUE(xsl.TransformToDocument(input, input));
    EXPECT_EQ(input.GetRoot()->GetAttribute(u"n"), u"2");
}

TEST_F(XslResults, TheInputStaysAsItWasAfterEveryCall) {
    // Worked on in place, and (an entity reference) through a copy.
    const char16_t* inputs[] = {
        u"<?xml version=\"1.0\"?><!DOCTYPE r><!--c--><r><a>v</a> <b/></r>",
        u"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r><a>&e;</a><b/></r>",
    };
    const std::string sheets[] = {
        Sheet("", "<out><xsl:copy-of select=\"/\"/></out>"),
        kXslHead + "<xsl:strip-space elements=\"*\"/><xsl:template match=\"/\"><out><xsl:copy-of select=\"/\"/>"
                   "</out></xsl:template></xsl:stylesheet>",
    };
    for (const char16_t* in : inputs) {
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(in));
        const std::string before = Saved(doc);
        for (const std::string& sheet : sheets) {
            SCOPED_TRACE(N(in) + " / " + sheet.substr(kXslHead.size(), 20));
            CXsl xsl;
            ASSERT_TRUE(OpenStylesheet(xsl, sheet));
            std::u16string text;
            ASSERT_TRUE(xsl.TransformToString(doc, text));
            // A reference reaches the stylesheet as its content, as xsltproc's parse would give it.
            EXPECT_NE(text.find(u"<a>v</a>"), std::u16string::npos) << N(text);
            CTarn result;
            ASSERT_TRUE(xsl.TransformToDocument(doc, result));
            EXPECT_EQ(result.SelectSingleNode(u"r/a")->GetValue(), u"v");
            EXPECT_EQ(Saved(doc), before);
        }
    }
}

// libxml2 writes XPath numbers with snprintf, which follows a locale the program has set: a transform
// under a German one wrote "0,5".
TEST_F(XslResults, NumbersAreWrittenWithAPointWhateverTheLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated on this machine";
    CXsl xsl;
    const bool opened = OpenStylesheet(
        xsl, "<xsl:stylesheet version=\"1.0\" "
             "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
             "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
             "<xsl:value-of select=\"1 div 2\"/><xsl:text> </xsl:text><xsl:value-of select=\"count(//item) * 1.25\"/>"
             "</xsl:template></xsl:stylesheet>");
    std::u16string text;
    const bool transformed = opened && xsl.TransformToString(input, text);
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(transformed) << N(xsl.GetLastError().message);
    EXPECT_EQ(N(text), "0.5 2.5");
}
