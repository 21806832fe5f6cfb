// Namespace names: every name a namespace-well-formed document may declare opens, and both saves write it
// so that it opens again as the same name.
#include "TestSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Gives the tests one way to compare namespace names. RootIn asks the loaded document itself
// through XPath, so a name is judged after parsing, whatever escaping the file used. Documents are
// parsed or built, written into the temporary directory and reopened in a separate CTarn, so a
// reopened result owes nothing to the object that was saved.
class NamespaceNames : public TempDir {
protected:
    // Whether the document's root element is in namespace uri (compared by XPath, which takes any name).
    static bool RootIn(CTarn& doc, const std::u16string& uri) {
        // An XPath literal holds no quote of its own: apostrophes are joined in with concat().
        std::u16string literal = u"concat('";
        // An apostrophe ends the current literal, adds itself as a double-quoted argument and
        // starts a new literal. The name urn:<"' becomes concat('urn:<"', "'", '', '').
        for (const char16_t c : uri) literal += c == u'\'' ? std::u16string(u"', \"'\", '") : std::u16string(1, c);
        // The empty last argument is needed because concat() takes at least two; a name without
        // apostrophes would otherwise give an invalid expression.
        literal += u"', '')";
        return !doc.SelectSingleNode(u"/*[namespace-uri() = " + literal + u"]")->IsNull();
    }
};

// One row feeds both the save test and the transform test. The uri is the name after the parser
// has resolved references, while written is its escaped form.
struct Declared {
    const char* name;
    const char16_t* xml;
    const char16_t* uri; // the root's namespace name
    // Values are written in double quotes, so a double quote becomes &quot; and an apostrophe
    // stays bare. Tab, line feed and carriage return must be references, since attribute value
    // normalization would turn the bare characters into spaces on reopening.
    const char* written; // how Save writes the declaration
};

const Declared kDeclared[] = {
    {"IRI", u"<a xmlns='http://example.org/ros\u00e9'/>", u"http://example.org/ros\u00e9",
     "xmlns=\"http://example.org/ros\u00e9\""},
    {"space", u"<p:a xmlns:p='urn:a b'><p:b/></p:a>", u"urn:a b", "xmlns:p=\"urn:a b\""},
    {"ampersand", u"<a xmlns='http://x/?a=1&amp;b=2'/>", u"http://x/?a=1&b=2", "xmlns=\"http://x/?a=1&amp;b=2\""},
    {"less-than and quotes", u"<p:a xmlns:p='urn:&lt;&quot;&apos;' p:x='1'/>", u"urn:<\"'",
     "xmlns:p=\"urn:&lt;&quot;'\""},
    {"white space references", u"<a xmlns='urn:&#9;&#10;&#13;'/>", u"urn:\t\n\r", "xmlns=\"urn:&#9;&#10;&#13;\""},
    {"relative", u"<a xmlns='relative'/>", u"relative", "xmlns=\"relative\""},
};

TEST_F(NamespaceNames, DeclaredNamesOpenAndSaveBothWays) {
    StderrCapture err;
    for (const Declared& c : kDeclared) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml)) << N(doc.GetLastError().message);
        EXPECT_TRUE(RootIn(doc, c.uri));

        ASSERT_TRUE(doc.Save(Path("plain.xml")));
        const std::string plain = ReadFile(dir / "plain.xml");
        EXPECT_NE(plain.find(c.written), std::string::npos) << plain;
        ASSERT_TRUE(doc.SaveWithFormatted(Path("formatted.xml")));
        // Saving leaves the stored name as it was.
        EXPECT_TRUE(RootIn(doc, c.uri));

        for (const char* file : {"plain.xml", "formatted.xml"}) {
            SCOPED_TRACE(file);
            CTarn again;
            ASSERT_TRUE(again.Open(Path(file))) << ReadFile(dir / file);
            EXPECT_TRUE(RootIn(again, c.uri));
        }
    }
    // One capture spans all rows, so even the relative name and the one with a space must pass
    // without a message on stderr.
    EXPECT_EQ(err.Stop(), "");
}

// These names arrive as raw strings, not through the parser, so u"urn:a&b" holds a bare ampersand
// that saving has to escape.
TEST_F(NamespaceNames, BuiltNamesSaveAndOpen) {
    for (const char16_t* uri : {u"urn:a&b", u"urn:a<b", u"urn:a\"b'c", u"http://example.org/ros\u00e9", u"urn:a b"}) {
        SCOPED_TRACE(N(uri));
        CTarn doc;
        ASSERT_TRUE(doc.Create(u"r", u"p", uri));
        // The same name is used with prefix p on the root, no prefix on the child and q on the
        // attribute, so escaping is needed beyond a single declaration.
        CTarnNode child(doc.CreateNode(u"c", u"", uri));
        ASSERT_FALSE(child.IsNull());
        doc.GetRoot()->AttachChild(child);
        ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"x", u"1", u"q", uri));
        for (const bool formatted : {false, true}) {
            ASSERT_TRUE(formatted ? doc.SaveWithFormatted(Path("built.xml")) : doc.Save(Path("built.xml")));
            CTarn again;
            ASSERT_TRUE(again.Open(Path("built.xml"))) << ReadFile(dir / "built.xml");
            EXPECT_TRUE(RootIn(again, uri)) << ReadFile(dir / "built.xml");
        }
    }
}

// The stylesheet copies the whole input, so the result root must carry the input's name, this time
// written by TransformToFile.
TEST_F(NamespaceNames, TransformsWriteThemEscapedToo) {
    WriteFile(dir / "copy.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                "<xsl:template match='/'><xsl:copy-of select='.'/></xsl:template></xsl:stylesheet>");
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(Path("copy.xsl")));
    for (const Declared& c : kDeclared) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.xml")));
        CTarn result;
        ASSERT_TRUE(result.Open(Path("out.xml"))) << ReadFile(dir / "out.xml");
        EXPECT_TRUE(RootIn(result, c.uri));
        EXPECT_TRUE(RootIn(doc, c.uri)); // the input keeps its stored names
    }
}

TEST_F(NamespaceNames, ReservedNamespaceNamesAreNotBuilt) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    EXPECT_TRUE(doc.CreateNode(u"e", u"p", u"http://www.w3.org/2000/xmlns/")->IsNull());
    EXPECT_TRUE(doc.CreateNode(u"e", u"", u"http://www.w3.org/2000/xmlns/")->IsNull());
    EXPECT_TRUE(doc.CreateNode(u"e", u"p", u"http://www.w3.org/XML/1998/namespace")->IsNull());
    // The same local name and prefix succeed with an ordinary name, which ties the refusals above
    // to the reserved names.
    EXPECT_FALSE(doc.CreateNode(u"e", u"p", u"urn:ok")->IsNull());
}

TEST_F(NamespaceNames, DocumentsThatAreNotNamespaceWellFormedStayRefused) {
    // In the last document p and q are bound to one name, so p:x and q:x are the same attribute
    // given twice.
    for (const char16_t* xml :
         {u"<a xmlns:p=''/>", u"<p:a/>", u"<a p:x='1'/>", u"<a xmlns:xml='urn:x'/>",
          u"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", u"<a xmlns:xmlns='urn:x'/>",
          u"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", u"<a xmlns:p='urn:p' xmlns:q='urn:p' p:x='1' q:x='2'/>"}) {
        SCOPED_TRACE(N(xml));
        CTarn doc;
        EXPECT_FALSE(doc.LoadXml(xml));
        EXPECT_EQ(doc.GetLastError().error, TarnError::NotWellFormed);
    }
}

} // namespace
