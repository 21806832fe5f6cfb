// Attribute defaults of the DTD: applied for reading, XPath and transforms, never written by a save unless
// set; declarations after a parameter-entity reference that was not read are not processed.
#include "TestSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

namespace {

class AttributeDefaults : public TempDir {};

constexpr const char16_t* kUnread = u"<!DOCTYPE doc [<!ENTITY % e SYSTEM \"e.ent\"> <!ATTLIST doc a1 CDATA \"v1\"> %e; "
                                    u"<!ATTLIST doc a2 CDATA \"v2\"> <!ENTITY x \"X\">]><doc>&x;</doc>";

} // namespace

TEST_F(AttributeDefaults, AreReadAndSelectedButNotSaved) {
    struct Case {
        const char16_t* xml;
        const char* name;
        const char* value; // as read; empty when no default applies
        const char* saved; // the element as Save writes it
    } cases[] = {
        {u"<!DOCTYPE d [<!ATTLIST d a CDATA \"yes\">]><d/>", "a", "yes", "<d/>"},
        {u"<!DOCTYPE d [<!ATTLIST d a CDATA \"&lt;&amp;\">]><d/>", "a", "<&", "<d/>"},
        {u"<!DOCTYPE d [<!ATTLIST d a CDATA #FIXED \"f\">]><d b=\"1\"/>", "a", "f", "<d b=\"1\"/>"},
        {u"<!DOCTYPE d [<!ATTLIST d a CDATA \"yes\">]><d a=\"no\"/>", "a", "no", "<d a=\"no\"/>"},
        {u"<!DOCTYPE d [<!ATTLIST d p:a CDATA \"yes\">]><d xmlns:p=\"urn:p\"/>", "p:a", "yes",
         "<d xmlns:p=\"urn:p\"/>"},
        // Not processed: after the unread %e;, a2 is not declared (nor x).
        {kUnread, "a1", "v1", "<doc>&x;</doc>"},
        {kUnread, "a2", "", "<doc>&x;</doc>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.xml) + " " + c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        EXPECT_EQ(N(doc.GetRoot()->GetAttribute(U(c.name))), c.value);
        doc.AddSelectionNamespace(u"p", u"urn:p");
        EXPECT_EQ(doc.SelectNodes(u"/*[@" + U(c.name) + u"]")->GetCount(), *c.value ? 1 : 0);
        for (const bool formatted : {false, true}) {
            ASSERT_TRUE(formatted ? doc.SaveWithFormatted(Path("d.xml")) : doc.Save(Path("d.xml")));
            const std::string saved = ReadFile(dir / "d.xml");
            EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
            CTarn again;
            ASSERT_TRUE(again.Open(Path("d.xml")));
            EXPECT_EQ(N(again.GetRoot()->GetAttribute(U(c.name))), c.value);
        }
    }
}

TEST_F(AttributeDefaults, AnAttributeTheCallerSetsIsSaved) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE d [<!ATTLIST d a CDATA \"yes\" b CDATA \"no\">]><d/>"));
    ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"a", u"yes")); // the same value, now written by the caller
    ASSERT_TRUE(doc.Save(Path("d.xml")));
    EXPECT_NE(ReadFile(dir / "d.xml").find("<d a=\"yes\"/>"), std::string::npos) << ReadFile(dir / "d.xml");
}

// A parse lists specified attributes before defaulted ones; what the caller sets keeps that order, so a
// saved copy lists the attributes as the document did.
TEST_F(AttributeDefaults, SetAttributesStandBeforeDefaultedOnes) {
    const auto names = [](CTarn& doc) {
        std::string all;
        CTarnNodesPtr list = doc.GetRoot()->SelectNodes(u"@*");
        for (std::int32_t i = 0; i < list->GetCount(); ++i) all += N((*list)[i]->GetName()) + " ";
        return all;
    };
    struct Case {
        const char* set;
        const char* order;
    } cases[] = {
        {"c", "s c a b "},     // a new attribute
        {"b", "s b a "},       // a defaulted one, set
        {"p:q", "s p:q a b "}, // a new one in a namespace
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE d [<!ATTLIST d a CDATA \"1\" b CDATA \"2\">]><d s=\"0\"/>"));
        const bool prefixed = std::string(c.set) == "p:q";
        ASSERT_TRUE(prefixed ? doc.GetRoot()->SetAttribute(u"q", 5, u"p", u"urn:p")
                             : doc.GetRoot()->SetAttribute(U(c.set), 5));
        EXPECT_EQ(names(doc), c.order);
        ASSERT_TRUE(doc.Save(Path("d.xml")));
        CTarn again;
        ASSERT_TRUE(again.Open(Path("d.xml")));
        EXPECT_EQ(names(again), c.order) << ReadFile(dir / "d.xml");
    }
}

TEST_F(AttributeDefaults, DeclarationsAfterAnUnreadReferenceAreProcessedWhenStandalone) {
    CTarn unread;
    ASSERT_TRUE(unread.LoadXml(kUnread));
    EXPECT_EQ(N(unread.GetRoot()->GetValue()), "");
    CTarn standalone;
    ASSERT_TRUE(standalone.LoadXml(u"<?xml version=\"1.0\" standalone=\"yes\"?>" + std::u16string(kUnread)));
    EXPECT_EQ(N(standalone.GetRoot()->GetAttribute(u"a2")), "v2");
    EXPECT_EQ(N(standalone.GetRoot()->GetValue()), "X");
}

TEST_F(AttributeDefaults, TransformsSeeThem) {
    // libxslt's general/bug-53.
    WriteFile(dir / "t.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                             "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:if test=\"/d/@a='yes'\">"
                             "SUCCESS</xsl:if>]</xsl:template></xsl:stylesheet>");
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE d [<!ATTLIST d a CDATA \"yes\">]><d/>"));
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(Path("t.xsl")));
    ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.txt")));
    EXPECT_EQ(ReadFile(dir / "out.txt"), "[SUCCESS]");
}
