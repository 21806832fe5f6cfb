// Short text is kept inside its node by the parser; every way of changing, moving, copying or freeing text
// works on that form as on any other (the sanitizer and valgrind runs check the memory side).
#include "TestSupport.h"

#include "engine/Dom.h"

#include <libxml/tree.h>

#include <functional>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Short texts (inside the node) and long ones (a block of their own), in elements and attributes.
constexpr char16_t kDocument[] = u"<r><a k='x'>12</a><b k='a value of some length'>a text longer than sixteen</b>"
                                 u"<c>7</c><d>x<!--c-->y</d><e/></r>";

// libxml2 stores short text in the node's own memory, starting at the properties field, which a
// text node does not use for attributes. Such content is no heap block, so it must not be freed or
// reallocated by itself; comparing the two addresses is how to recognise it.
bool Inside(const xmlNode* text) { return text->content == reinterpret_cast<const xmlChar*>(&text->properties); }

// Loads kDocument for tests that need one tree throughout. The table of changes builds a tree for
// each case instead and uses the fixture only for Saved.
class CompactText : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(doc.LoadXml(kDocument));
    }
    // The document as saved, read back.
    std::string Saved(CTarn& tarn) {
        // Each call overwrites the same file, so a result describes the tree at the time of that
        // call only.
        const std::u16string path = Path("saved.xml");
        // A failed save gives text without markup, so a search for an expected element fails and
        // the message shows why.
        if (!tarn.Save(path)) return "save failed";
        std::string text = ReadFile(dir / "saved.xml");
        // Drops the XML declaration, up to and including "?>", and then the line breaks at both
        // ends, so what remains starts at the root element.
        if (text.compare(0, 5, "<?xml") == 0) text.erase(0, text.find("?>") + 2);
        while (!text.empty() && text.front() == '\n') text.erase(0, 1);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    CTarn doc;
};

} // namespace

// Checks that the parser really produces the in-node form; without this the other tests could pass
// while never touching it.
TEST(CompactTextEngine, ShortTextIsKeptInsideItsNode) {
    Engine::Ref<Engine::Document> engine;
    ASSERT_EQ(Engine::CreateDocument(Engine::ClassId::DOMDocument60, engine), Engine::kOk);
    bool loaded = false;
    ASSERT_EQ(engine->LoadXml(kDocument, loaded), Engine::kOk);
    ASSERT_TRUE(loaded);
    Engine::Ref<Engine::Node> root;
    ASSERT_EQ(engine->GetDocumentElement(root), Engine::kOk);
    // kDocument has no white space between elements, so the first child of the root is the a
    // element itself and its next sibling is b.
    const xmlNode* a = Engine::Raw(root.Get())->children;
    const xmlNode* b = a->next;
    EXPECT_TRUE(Inside(a->children));
    // An attribute's value is a text node below the attribute, so it can be kept inside its node
    // in the same way.
    EXPECT_TRUE(Inside(a->properties->children));
    EXPECT_FALSE(Inside(b->children));
    EXPECT_FALSE(Inside(b->properties->children));
}

TEST_F(CompactText, EveryChangeOfShortTextKeepsTheDocumentWhole) {
    // The change returns whether the call succeeded. The expected markup is searched for in the
    // saved text, where attributes stand in double quotes although kDocument uses single ones.
    struct Case {
        const char* what;
        std::function<bool(CTarn&)> change;
        const char* expected;
    } cases[] = {
        {"short to short", [](CTarn& t) { return t.GetRoot()->GetChild(u"a")->SetValue(34) != 0; },
         "<a k=\"x\">34</a>"},
        {"short to long",
         [](CTarn& t) { return t.GetRoot()->GetChild(u"a")->SetValue(u"now well beyond sixteen bytes") != 0; },
         "<a k=\"x\">now well beyond sixteen bytes</a>"},
        {"long to short", [](CTarn& t) { return t.GetRoot()->GetChild(u"b")->SetValue(u"s") != 0; },
         "<b k=\"a value of some length\">s</b>"},
        {"short to empty", [](CTarn& t) { return t.GetRoot()->GetChild(u"c")->SetValue(u"") != 0; }, "<c/>"},
        {"short attribute to long",
         [](CTarn& t) { return t.GetRoot()->GetChild(u"a")->SetAttribute(u"k", u"longer than sixteen bytes") != 0; },
         "<a k=\"longer than sixteen bytes\">12</a>"},
        {"short attribute to short", [](CTarn& t) { return t.GetRoot()->GetChild(u"a")->SetAttribute(u"k", 5) != 0; },
         "<a k=\"5\">12</a>"},
        {"mixed content replaced", [](CTarn& t) { return t.GetRoot()->GetChild(u"d")->SetValue(u"z") != 0; },
         "<d>z</d>"},
        {"children removed", [](CTarn& t) { return t.GetRoot()->GetChild(u"d")->RemoveChildren() != 0; }, "<d/>"},
        {"Base64 over short text",
         [](CTarn& t) {
             // Three bytes encode to "AQID", four characters that replace the single "7".
             const std::uint8_t bytes[] = {1, 2, 3};
             CTarnNodePtr c = t.GetRoot()->GetChild(u"c");
             return c->SetValue(t.Base64Encode(bytes, 3)) != 0;
         },
         "<c>AQID</c>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so one change cannot hide or cause a failure in the next.
        CTarn tarn;
        ASSERT_TRUE(tarn.LoadXml(kDocument));
        ASSERT_TRUE(c.change(tarn));
        const std::string saved = Saved(tarn);
        EXPECT_NE(saved.find(c.expected), std::string::npos) << saved;
        CTarn again;
        EXPECT_TRUE(again.LoadXml(U(saved))); // what is saved opens again
    }
}

// Nodes are held through handles while their surroundings change: c moves below e, a leaves the
// tree, and then the document closes. Both handles must still read their text, and the text of a
// must still be writable, so the memory of the nodes cannot depend on the document being open.
TEST_F(CompactText, MovedAndDetachedShortTextOutlivesItsDocument) {
    CTarnNodePtr a = doc.GetRoot()->GetChild(u"a");
    CTarnNodePtr c = doc.GetRoot()->GetChild(u"c");
    doc.GetRoot()->GetChild(u"e")->AttachChild(*c);
    EXPECT_TRUE(c->SetValue(u"8"));
    // Detached while its text is still the parser's own "12", which has to be readable after
    // Close.
    a->Detach();
    EXPECT_NE(Saved(doc).find("<e><c>8</c></e>"), std::string::npos);
    EXPECT_EQ(Saved(doc).find("<a"), std::string::npos);
    doc.Close();
    EXPECT_EQ(N(a->GetValue()), "12");
    // Replaces the in-node text once the document is closed, when the old content must still be
    // recognised as part of the node.
    EXPECT_TRUE(a->SetValue(u"99"));
    EXPECT_EQ(N(a->GetValue()), "99");
    EXPECT_EQ(N(c->GetValue()), "8");
}

// Copying a node whose content points into itself must give the copy its own content, not a
// pointer into the source. The stylesheet copies the whole tree and then also adds the value of a
// as text.
TEST_F(CompactText, TransformCopiesShortText) {
    const std::u16string stylesheet = Path("copy.xsl");
    WriteFile(dir / "copy.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                "<xsl:strip-space elements=\"*\"/>"
                                "<xsl:template match=\"/\"><xsl:copy-of select=\".\"/><xsl:value-of select=\"//a\"/>"
                                "</xsl:template></xsl:stylesheet>");
    CXsl xsl;
    ASSERT_TRUE(xsl.Open(stylesheet));
    ASSERT_TRUE(xsl.TransformToFile(doc, Path("out.xml")));
    const std::string out = ReadFile(dir / "out.xml");
    EXPECT_NE(out.find("<a k=\"x\">12</a>"), std::string::npos) << out;
    // The source is still whole and changeable after the transform.
    EXPECT_TRUE(doc.GetRoot()->GetChild(u"c")->SetValue(u"long enough to need a block"));
    // The text of c grows from one character to a separate block after the transform, which shows
    // that the source nodes were left in a state that can be changed.
    EXPECT_NE(Saved(doc).find("<c>long enough to need a block</c>"), std::string::npos);
}
