// Markup as text: GetXml of every kind of node and of the document, the namespace declarations an element
// takes from the elements above it, escaping, and what LoadXml reads back.
#include "TestAccess.h"
#include "TestSupport.h"

#include <libxml/tree.h>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

class Markup : public TempDir {
protected:
    // What GetXml gives for the libxml2 node, empty when it fails.
    static std::string EngineXml(xmlNodePtr n) {
        std::u16string text;
        return Engine::Failed(Engine::GetXml(Engine::Wrap(n), text)) ? "<failed>" : N(text);
    }

    // The bytes Save writes.
    std::string Saved(CTarn& doc) {
        EXPECT_TRUE(doc.Save(Path("saved.xml")));
        return ReadFile(dir / "saved.xml");
    }
};

constexpr char kEveryKind[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE r [\n<!ENTITY e \"entity text\">\n]>\n"
    "<!--top-->\n"
    "<?top data?>\n"
    "<r><a x=\"1 &amp; 2\">t &amp; &lt; &gt; \" '<b/></a><![CDATA[c<d>&]]><!--c--><?pi data?></r>\n";

} // namespace

TEST_F(Markup, EveryKindOfNodeGivesItsMarkupAsSaveWritesIt) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(U(kEveryKind)));
    struct Case {
        const char16_t* expr;
        const char* xml;
    } cases[] = {
        {u"/r/a", "<a x=\"1 &amp; 2\">t &amp; &lt; &gt; \" '<b/></a>"},
        {u"/r/a/b", "<b/>"},
        {u"/r/a/@x", "x=\"1 &amp; 2\""},
        {u"/r/a/text()", "t &amp; &lt; &gt; \" '"},
        {u"/r/text()", "<![CDATA[c<d>&]]>"},
        {u"/r/comment()", "<!--c-->"},
        {u"/r/processing-instruction()", "<?pi data?>"},
        {u"/comment()", "<!--top-->"},
        {u"/processing-instruction('top')", "<?top data?>"},
        {u"/", kEveryKind}, // the document node: the whole document
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.expr));
        const CTarnNodePtr node = doc.SelectSingleNode(c.expr);
        ASSERT_FALSE(node->IsNull());
        EXPECT_EQ(N(node->GetXml()), c.xml);
    }
    EXPECT_EQ(N(doc.GetXml()), kEveryKind);
    EXPECT_EQ(N(doc.GetXml()), Saved(doc));

    // The DOCTYPE (with its internal subset) and a declaration made as a processing instruction, which
    // no selection reaches.
    xmlDocPtr raw = TestAccess::EngineDocument(doc)->Raw();
    EXPECT_EQ(EngineXml(reinterpret_cast<xmlNodePtr>(raw->intSubset)), "<!DOCTYPE r [<!ENTITY e \"entity text\">]>");
    CTarn created;
    ASSERT_TRUE(created.Create(u"x"));
    EXPECT_EQ(N(created.SelectSingleNode(u"/processing-instruction()")->GetXml()), "<?xml version=\"1.0\" ?>");

    CTarnNode null;
    EXPECT_EQ(null.GetXml(), u"");
    CTarn empty;
    EXPECT_EQ(empty.GetXml(), u"");
}

TEST_F(Markup, AnEntityReferenceStaysAReference) {
    // The entities of an external DTD that is not read stay references, in text and in attribute values.
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r SYSTEM \"absent.dtd\"><r a=\"1&f;2\">x&e;y</r>"));
    EXPECT_EQ(N(doc.GetRoot()->GetXml()), "<r a=\"1&f;2\">x&e;y</r>");
    EXPECT_EQ(N(doc.SelectSingleNode(u"/r/@a")->GetXml()), "a=\"1&f;2\"");
    xmlNodePtr reference = xmlDocGetRootElement(TestAccess::EngineDocument(doc)->Raw())->children->next;
    ASSERT_EQ(reference->type, XML_ENTITY_REF_NODE);
    EXPECT_EQ(EngineXml(reference), "&e;");
}

TEST_F(Markup, AnElementDeclaresTheNamespacesItsNamesTakeFromAbove) {
    struct Case {
        const char* name;
        const char* document;
        const char16_t* expr; // the element, selected with the prefix t bound to urn:t
        const char* xml;
        const char16_t* probe; // selects a node of the copy read back, with t bound to urn:t
    } cases[] = {
        {"prefix declared on an ancestor", "<r xmlns:t='urn:t'><a><b><t:c t:x='1'/></b></a></r>", u"/r/a/b",
         "<b xmlns:t=\"urn:t\"><t:c t:x=\"1\"/></b>", u"/b/t:c/@t:x"},
        {"default namespace", "<r xmlns='urn:t'><a><b/></a></r>", u"/t:r/t:a", "<a xmlns=\"urn:t\"><b/></a>",
         u"/t:a/t:b"},
        {"prefix re-declared below", "<r xmlns:p='urn:t'><p:a><p:b xmlns:p='urn:2'><p:c/></p:b><p:d/></p:a></r>",
         u"/r/t:a", "<p:a xmlns:p=\"urn:t\"><p:b xmlns:p=\"urn:2\"><p:c/></p:b><p:d/></p:a>", u"/t:a/t:d"},
        {"prefix re-declared on the element", "<r xmlns:p='urn:1'><p:a xmlns:p='urn:t'/></r>", u"/r/t:a",
         "<p:a xmlns:p=\"urn:t\"/>", u"/t:a"},
        {"only what is used", "<r xmlns:u='urn:unused' xmlns:t='urn:t' xmlns='urn:d'><t:a/></r>", u"//t:a",
         "<t:a xmlns:t=\"urn:t\"/>", u"/t:a"},
        {"an attribute's namespace", "<r xmlns:t='urn:t'><a t:x='1'/></r>", u"/r/a", "<a xmlns:t=\"urn:t\" t:x=\"1\"/>",
         u"/a/@t:x"},
        {"its own declarations first", "<r xmlns:t='urn:t'><a xmlns:q='urn:q'><t:b q:x='1'/></a></r>", u"/r/a",
         "<a xmlns:q=\"urn:q\" xmlns:t=\"urn:t\"><t:b q:x=\"1\"/></a>", u"/a/t:b"},
        {"each prefix once", "<r xmlns:t='urn:t'><a><t:b/><t:c t:x='1'/><t:d/></a></r>", u"/r/a",
         "<a xmlns:t=\"urn:t\"><t:b/><t:c t:x=\"1\"/><t:d/></a>", u"/a/t:d"},
        {"no namespace under a default one", "<r xmlns='urn:t'><a xmlns=''><b/></a></r>", u"/t:r/a",
         "<a xmlns=\"\"><b/></a>", u"/a/b"},
        {"the xml prefix is never declared", "<r><a xml:lang='en'/></r>", u"/r/a", "<a xml:lang=\"en\"/>",
         u"/a[lang('en')]"},
        {"deep in the tree", "<t:r xmlns:t='urn:t'><t:a><t:b><t:c><t:d>x</t:d></t:c></t:b></t:a></t:r>", u"//t:c",
         "<t:c xmlns:t=\"urn:t\"><t:d>x</t:d></t:c>", u"/t:c/t:d[. = 'x']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(U(c.document)));
        doc.AddSelectionNamespace(u"t", u"urn:t");
        const CTarnNodePtr element = doc.SelectSingleNode(c.expr);
        ASSERT_FALSE(element->IsNull());
        const std::u16string xml = element->GetXml();
        EXPECT_EQ(N(xml), c.xml);
        // Read back: the same names in the same namespaces, and the same markup.
        CTarn again;
        ASSERT_TRUE(again.LoadXml(xml));
        again.AddSelectionNamespace(u"t", u"urn:t");
        EXPECT_FALSE(again.SelectSingleNode(c.probe)->IsNull());
        EXPECT_EQ(N(again.GetRoot()->GetXml()), c.xml);
    }
}

TEST_F(Markup, NodesMadeOrMovedByCallsCarryTheirDeclarations) {
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r", u"p", u"urn:p"));
    const CTarnNodePtr detached = doc.CreateNode(u"y", u"q", u"urn:q");
    ASSERT_TRUE(detached->SetAttribute(u"z", u"1", u"s", u"urn:s"));
    EXPECT_EQ(N(detached->GetXml()), "<q:y xmlns:q=\"urn:q\" xmlns:s=\"urn:s\" s:z=\"1\"/>");
    doc.GetRoot()->AttachChild(*detached);
    const CTarnNodePtr child = detached->NewChild(u"c");
    EXPECT_EQ(N(detached->GetXml()), "<q:y xmlns:q=\"urn:q\" xmlns:s=\"urn:s\" s:z=\"1\"><c/></q:y>");
    EXPECT_EQ(N(child->GetXml()), "<c/>");
    // Taken out of the tree, the element keeps what its names need.
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:p='urn:p'><a><p:b/></a></r>"));
    const CTarnNodePtr a = doc.SelectSingleNode(u"a");
    a->Detach();
    EXPECT_EQ(N(a->GetXml()), "<a xmlns:p=\"urn:p\"><p:b/></a>");
}

TEST_F(Markup, TextAndAttributeValuesAreEscapedSoThatTheyReadBack) {
    const std::u16string value = u"a & b < c > d \" e ' f \r g \t h \n i";
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r><e/></r>"));
    const CTarnNodePtr e = doc.SelectSingleNode(u"e");
    ASSERT_TRUE(e->SetValue(value));
    ASSERT_TRUE(e->SetAttribute(u"v", value));
    EXPECT_EQ(N(e->GetXml()), "<e v=\"a &amp; b &lt; c &gt; d &quot; e ' f &#13; g &#9; h &#10; i\">"
                              "a &amp; b &lt; c &gt; d \" e ' f &#13; g \t h \n i</e>");
    EXPECT_EQ(N(doc.SelectSingleNode(u"e/text()")->GetXml()), "a &amp; b &lt; c &gt; d \" e ' f &#13; g \t h \n i");
    EXPECT_EQ(N(doc.SelectSingleNode(u"e/@v")->GetXml()),
              "v=\"a &amp; b &lt; c &gt; d &quot; e ' f &#13; g &#9; h &#10; i\"");
    CTarn again;
    ASSERT_TRUE(again.LoadXml(e->GetXml()));
    EXPECT_EQ(again.GetRoot()->GetValue(), value);
    EXPECT_EQ(again.GetRoot()->GetAttribute(u"v"), value);
}

TEST_F(Markup, TheDocumentReadsBackWithTheSameMarkup) {
    const char* documents[] = {
        "<r/>",
        kEveryKind,
        "<?xml version=\"1.0\" standalone=\"yes\"?><r/>",
        "<!DOCTYPE r PUBLIC \"-//X//DTD R//EN\" \"absent.dtd\"><r>&outside;</r>",
        "<!DOCTYPE r [<!ELEMENT r (#PCDATA|a)*><!ATTLIST a d CDATA 'x'><!ENTITY % p \"\"><!NOTATION n SYSTEM "
        "\"n\"><!ENTITY u SYSTEM \"u.bin\" NDATA n>]><r><a/></r>",
        "<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:x='&#x20AC;'>\xE2\x82\xAC<b xml:space='preserve'> </b></p:a></r>",
        // An encoding LoadXml does not decode the text by: kept for Save, and in the text as it was.
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9\xE2\x82\xAC</r>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xC3\xA9</r>",
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\xE6\x97\xA5</r>",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(U(text)));
        const std::u16string xml = doc.GetXml();
        ASSERT_FALSE(xml.empty());
        CTarn again;
        ASSERT_TRUE(again.LoadXml(xml));
        EXPECT_EQ(again.GetXml(), xml);
        // The encoding it names is still the one Save writes.
        EXPECT_EQ(Saved(again), Saved(doc));
    }
}

TEST_F(Markup, TheDocumentIsSavesMarkupWithEveryCharacterAsItself) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\u20AC\">\u00E9\u20AC</r>"));
    EXPECT_EQ(N(doc.GetXml()),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"\xE2\x82\xAC\">\xC3\xA9\xE2\x82\xAC</r>\n");
    EXPECT_EQ(Saved(doc), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"&#8364;\">\xE9&#8364;</r>\n");
    // A comment can hold what its encoding cannot: the save fails, the text does not.
    ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><!--\u20AC--></r>"));
    EXPECT_FALSE(doc.Save(Path("saved.xml")));
    EXPECT_EQ(N(doc.GetXml()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><!--\xE2\x82\xAC--></r>\n");
}

TEST_F(Markup, WhatSaveRefusesToWriteGivesNoMarkup) {
    struct Case {
        const char16_t* expr;
        int child;           // of the root: the text is a's
        const char* content; // set below the public calls, which refuse it
    } cases[] = {
        {u"/r/comment()", 1, "a--b"},
        {u"/r/comment()", 1, "a-"},
        {u"/r/processing-instruction()", 2, "a?>b"},
        {u"/r/a/text()", 0, "a\x01z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<r><a>t</a><!--c--><?pi x?></r>"));
        const CTarnNodePtr node = doc.SelectSingleNode(c.expr);
        xmlNodePtr raw = xmlDocGetRootElement(TestAccess::EngineDocument(doc)->Raw())->children;
        for (int i = 0; i < c.child; ++i) raw = raw->next;
        if (c.child == 0) raw = raw->children;
        xmlNodeSetContent(raw, reinterpret_cast<const xmlChar*>(c.content));
        EXPECT_EQ(node->GetXml(), u"");
        EXPECT_EQ(doc.GetRoot()->GetXml(), u"");
        EXPECT_EQ(doc.GetXml(), u"");
        EXPECT_FALSE(doc.Save(Path("saved.xml")));
        EXPECT_EQ(doc.GetLastError().error, TarnError::NotRepresentable);
        // What stands beside it is still written.
        EXPECT_EQ(N(doc.SelectSingleNode(u"/r/a")->GetXml()).empty(), c.expr == std::u16string(u"/r/a/text()"));
    }
}

TEST_F(Markup, AttributesTheDtdGivesAreLeftOutAsSaveLeavesThem) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r [<!ATTLIST a d CDATA 'given'>]><r><a/><a d='set'/></r>"));
    EXPECT_EQ(doc.SelectSingleNode(u"a")->GetAttribute(u"d"), u"given");
    EXPECT_EQ(N(doc.SelectSingleNode(u"a")->GetXml()), "<a/>");
    EXPECT_EQ(N(doc.SelectSingleNode(u"a[2]")->GetXml()), "<a d=\"set\"/>");
    // The attribute node itself is what was asked for.
    EXPECT_EQ(N(doc.SelectSingleNode(u"a/@d")->GetXml()), "d=\"given\"");
}

// The markup comes back as UTF-16 sixteen ASCII bytes at a time where it can: characters of two, three and
// four bytes (a surrogate pair) at every offset around such a block read back whole.
TEST(MarkupText, CharactersOfEveryLengthAroundAsciiRunsReadBack) {
    for (std::size_t run : {0, 1, 15, 16, 17, 31, 32, 33}) {
        for (const char16_t* other : {u"\u00e9", u"\u4e2d", u"\U0001F600", u"\u00e9\u4e2d\U0001F600"}) {
            const std::u16string text = std::u16string(run, u'a') + other + std::u16string(run + 3, u'b') + other;
            SCOPED_TRACE(testing::Message() << "run " << run << ", " << N(other));
            CTarn doc;
            ASSERT_TRUE(doc.LoadXml(u"<t>" + text + u"</t>"));
            EXPECT_EQ(doc.GetRoot()->GetXml(), u"<t>" + text + u"</t>");
            EXPECT_EQ(doc.GetRoot()->GetValue(), text);
        }
    }
}
