// External DTD subsets and entities that the system catalog maps to local files (Debian's docbook-xml and
// w3c-sgml-lib): values, XPath and transforms see their characters, saves keep the references; nothing
// else is read, also not through a rewrite entry that leads out of its folder.
#include "TestSupport.h"

#include <sys/stat.h>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

class CatalogEntities : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        struct stat info {};
        if (::stat("/usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd", &info) != 0 ||
            ::stat("/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-xhtml1-20020801/xhtml1-transitional.dtd", &info) != 0)
            GTEST_SKIP() << "docbook-xml or w3c-sgml-lib is not installed";
    }
};

struct Fixture {
    const char* name;
    const char* xml;
    const char* reference; // as Save writes the element
    const char* value;     // the root's value
};

const Fixture kFixtures[] = {
    {"DocBook 4.5",
     "<!DOCTYPE article PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" "
     "\"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\">\n"
     "<article><para>a &mdash; b &copy;</para></article>\n",
     "<para>a &mdash; b &copy;</para>", "a \u2014 b \u00A9"},
    {"XHTML 1.0",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
     "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
     "<body><p>a&nbsp;b &eacute;</p></body></html>\n",
     "<p>a&nbsp;b &eacute;</p>", "ta\u00A0b \u00E9"},
};

} // namespace

TEST_F(CatalogEntities, ValuesAndXPathSeeTheCharactersAndSavesKeepTheReferences) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        WriteFile(dir / "d.xml", f.xml);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("d.xml")));
        EXPECT_FALSE(doc.HasUnresolvedEntities());
        EXPECT_EQ(N(doc.GetRoot()->GetValue()), f.value);
        EXPECT_EQ(doc.SelectNodes(u"/*[. = '" + U(f.value) + u"']")->GetCount(), 1);
        ASSERT_TRUE(doc.Save(Path("s.xml")));
        EXPECT_EQ(ReadFile(dir / "s.xml"), f.xml);
        ASSERT_TRUE(doc.SaveWithFormatted(Path("f.xml")));
        EXPECT_NE(ReadFile(dir / "f.xml").find(f.reference), std::string::npos) << ReadFile(dir / "f.xml");
        CTarn again;
        ASSERT_TRUE(again.Open(Path("f.xml")));
        EXPECT_EQ(N(again.GetRoot()->GetValue()), f.value);
    }
}

TEST_F(CatalogEntities, TransformsSeeTheCharacters) {
    WriteFile(dir / "t.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                             "<xsl:output method=\"text\" encoding=\"UTF-8\"/><xsl:template match=\"/\">"
                             "[<xsl:value-of select=\"/*\"/>][<xsl:apply-templates/>]</xsl:template></xsl:stylesheet>");
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        WriteFile(dir / "d.xml", f.xml);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("d.xml")));
        CXsl xsl;
        ASSERT_TRUE(xsl.Open(Path("t.xsl")));
        ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.txt")));
        EXPECT_EQ(ReadFile(dir / "out.txt"), std::string("[") + f.value + "][" + f.value + "]");
    }
}

TEST_F(CatalogEntities, ARewriteOutOfItsFolderIsNotRead) {
    // The catalog's rewriteSystem for this prefix appends the rest unchecked; the result is /etc/passwd.
    const std::string escape = "http://docbook.sourceforge.net/release/xsl/current/../../../../etc/passwd";
    struct stat info {};
    ASSERT_EQ(::stat("/usr/share/xml/docbook/stylesheet/docbook-xsl", &info), 0) << "docbook-xsl is installed";
    const std::string cases[] = {
        "<!DOCTYPE r SYSTEM \"" + escape + "\"><r>&e;</r>",               // a DTD
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + escape + "\">]><r>&e;</r>", // a general entity
    };
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        WriteFile(dir / "d.xml", xml);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("d.xml")));
        EXPECT_TRUE(doc.HasUnresolvedEntities());
        EXPECT_EQ(N(doc.GetRoot()->GetValue()), "");
        ASSERT_TRUE(doc.Save(Path("s.xml")));
        const std::string saved = ReadFile(dir / "s.xml");
        EXPECT_NE(saved.find(escape), std::string::npos) << saved;
        EXPECT_NE(saved.find("<r>&e;</r>"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("root:"), std::string::npos) << saved;
    }
}

TEST_F(CatalogEntities, WhatNoCatalogMapsStaysUnresolved) {
    // A path the document names itself is never read, though the file is there.
    WriteFile(dir / "e.xml", "SECRET");
    WriteFile(dir / "e.dtd", "<!ENTITY e \"SECRET\">");
    const std::string cases[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + (dir / "e.xml").string() + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"e.dtd\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"e.dtd\"> %p;]><r>&e;</r>",
    };
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        WriteFile(dir / "d.xml", xml);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("d.xml")));
        EXPECT_TRUE(doc.HasUnresolvedEntities());
        EXPECT_EQ(N(doc.GetRoot()->GetValue()), "");
    }
    CTarn plain;
    ASSERT_TRUE(plain.LoadXml(u"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"));
    EXPECT_FALSE(plain.HasUnresolvedEntities());
}
