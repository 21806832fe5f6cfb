// Selections across the document, registered namespaces, and node lists.
#include "TestSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Each test starts with this tree freshly loaded. In document order the a elements have ids 2, 1,
// 1 and 3, and the last one has no n; the expected strings below depend on both facts.
class Select : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(doc.LoadXml(u"<xmlRoot><b><a id='2' n='x'/><a id='1' n='first'/><a id='1' n='second'/></b>"
                                u"<a id='3'/><c>text<d/>more<e/><!--c--></c></xmlRoot>"));
    }
    // The "n" or "id" attributes of every item of the list, joined.
    static std::string Ids(const CTarnNodesPtr& list, const char16_t* attr = u"id") {
        // A list with a count of 0 and one with -1 both give an empty string here, so tests that
        // must tell them apart check GetCount themselves.
        std::string out;
        for (std::int32_t i = 0; i < list->GetCount(); ++i) out += N((*list)[i]->GetAttribute(attr)) + ";";
        return out;
    }
    CTarn doc;
};

} // namespace

TEST_F(Select, SingleNodeFromTheRootElement) {
    struct Case {
        const char16_t* expr;
        const char* n; // "" for no match
    } cases[] = {
        {u"//xmlRoot/b/a[@id=1]", "first"},
        {u"b/a", "x"},
        {u"xmlRoot", ""}, // relative to the root element, which is not its own child
        {u"/xmlRoot/b/a[last()]", "second"},
        {u"//a[@id=9]", ""},
        {u"//[", ""},
        {u"unknown(1)", ""},
        {u"//p:a", ""}, // an undefined prefix
        {u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.expr));
        auto node = doc.SelectSingleNode(c.expr);
        // An empty n in the table asks for a null node, and the next line then expects that node
        // to read its attribute as empty text. A row that finds an element without n, such as the
        // a with id 3, would therefore fail here.
        EXPECT_EQ(node->IsNull(), *c.n == 0);
        EXPECT_EQ(N(node->GetAttribute(u"n")), c.n);
    }
}

TEST_F(Select, NodesInDocumentOrderEmptyOrListless) {
    EXPECT_EQ(Ids(doc.SelectNodes(u"//a")), "2;1;1;3;");
    EXPECT_EQ(Ids(doc.SelectNodes(u"b/a[@id=1]"), u"n"), "first;second;");
    auto none = doc.SelectNodes(u"//zzz");
    EXPECT_EQ(none->GetCount(), 0);
    EXPECT_TRUE((*none)[0]->IsNull());
    // The count is -1 when there is no list at all, as opposed to 0 for a valid expression without
    // matches. That covers text that does not compile, and also count(//a), which is valid but
    // gives a number instead of nodes.
    for (const char16_t* bad : {u"//[", u"//p:a", u"nosuch()", u"1 +", u"count(//a)"}) {
        SCOPED_TRACE(N(bad));
        auto list = doc.SelectNodes(bad);
        EXPECT_EQ(list->GetCount(), -1);
        EXPECT_TRUE((*list)[0]->IsNull());
    }
    CTarn empty;
    EXPECT_EQ(empty.SelectNodes(u"//a")->GetCount(), -1);
    EXPECT_TRUE(empty.SelectSingleNode(u"//a")->IsNull());
}

TEST_F(Select, AttributesAndTextCanBeSelected) {
    EXPECT_EQ(N(doc.SelectSingleNode(u"//a[@id=3]/@id")->GetValue()), "3");
    EXPECT_EQ(N(doc.SelectSingleNode(u"//a[@id=3]/@id")->GetName()), "id");
    EXPECT_EQ(N(doc.SelectSingleNode(u"c/text()")->GetValue()), "text");
    EXPECT_EQ(N(doc.SelectSingleNode(u"c/text()")->GetName()), "#text");
    // The five are the text, d, the second text, e and the comment.
    EXPECT_EQ(doc.SelectNodes(u"c/node()")->GetCount(), 5);
}

TEST_F(Select, ChildrenAreTheChildElementsOnly) {
    auto children = doc.GetRoot()->GetChild(u"c")->GetChildren();
    ASSERT_EQ(children->GetCount(), 2);
    EXPECT_EQ(N((*children)[0]->GetName()), "d");
    EXPECT_EQ(N(children->GetItem(1)->GetName()), "e");
    EXPECT_TRUE((*children)[2]->IsNull());
    // An index outside the list, on either side, still gives a pointer that can be followed; the
    // node behind it is null.
    EXPECT_TRUE((*children)[-1]->IsNull());
    // Two accesses to one position: two handles, one element.
    (*children)[0]->SetValue(u"v");
    EXPECT_EQ(N((*children)[0]->GetValue()), "v");
    // The root has no child d, since d sits inside c, so this list reports -1 and not 0.
    EXPECT_EQ(doc.GetRoot()->GetChild(u"d", 0)->GetChildren()->GetCount(), -1);
    CTarnNodes kept(children);
    CTarnNodes copy;
    EXPECT_EQ(copy.GetCount(), -1);
    // Assigning a list pointer yields that same pointer, and the source list keeps its two items.
    EXPECT_EQ(copy = children, children);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(kept.GetCount(), 2);
}

TEST_F(Select, AListKeepsItsNodesAlive) {
    auto list = doc.SelectNodes(u"//a");
    // The elements are first taken out of the tree and then the document is closed, so the list
    // alone must keep them readable.
    doc.GetRoot()->RemoveChildren();
    doc.Close();
    EXPECT_EQ(Ids(list), "2;1;1;3;");
}

TEST_F(Select, RegisteredPrefixesSelectNamespacedNodes) {
    const std::u16string a = u"urn:example:a", b = u"urn:example:b";
    ASSERT_TRUE(doc.LoadXml(u"<xmlRoot xmlns='" + a + u"' xmlns:ns='" + b +
                            u"'><a><b ns:id='1'/><b ns:id='2' id='x'/></a></xmlRoot>"));
    EXPECT_TRUE(doc.SelectSingleNode(u"//xmlRoot/a/b")->IsNull()); // unprefixed names are in no namespace
    doc.AddSelectionNamespace(u"ns", b);
    doc.AddSelectionNamespace(u"def", a);
    // The prefix def does not occur in the document; what matches is the URI registered for it.
    // The test on @ns:id ignores the plain id='x' of the second b.
    auto found = doc.SelectSingleNode(u"//def:xmlRoot/def:a/def:b[@ns:id=2]");
    ASSERT_FALSE(found->IsNull());
    EXPECT_EQ(N(found->GetAttribute(u"ns:id")), "2");
    // A prefix registered on the document also holds for selections that start from one of its
    // nodes.
    EXPECT_EQ(doc.GetRoot()->SelectNodes(u"def:a/def:b")->GetCount(), 2);
    doc.AddSelectionNamespace(u"def", b); // the same prefix again: the second URI holds
    EXPECT_TRUE(doc.SelectSingleNode(u"//def:xmlRoot")->IsNull());
}

TEST_F(Select, ANamespaceThatCannotBeRegisteredSpoilsNoOtherOne) {
    // URIs holding the quote around them in the engine's text, or markup characters, select their
    // namespace; the prefixes registered before and after them work too.
    struct Case {
        const char16_t* uri;
        const char16_t* written; // in a double-quoted attribute
    } cases[] = {{u"urn:it's", u"urn:it's"},
                 {u"urn:a&b", u"urn:a&amp;b"},
                 {u"urn:a<b>", u"urn:a&lt;b>"},
                 {u"urn:&amp;&#38;", u"urn:&amp;amp;&amp;#38;"},
                 {u"urn:\"'", u"urn:&quot;'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.uri));
        ASSERT_TRUE(doc.LoadXml(u"<r xmlns='urn:c' xmlns:n=\"" + std::u16string(c.written) + u"\"><n:x/><y/></r>"));
        doc.AddSelectionNamespace(u"a", u"urn:c");
        doc.AddSelectionNamespace(u"b", c.uri);
        doc.AddSelectionNamespace(u"c", u"urn:c");
        EXPECT_EQ(doc.SelectNodes(u"a:y")->GetCount(), 1);
        EXPECT_EQ(doc.SelectNodes(u"b:x")->GetCount(), 1);
        EXPECT_EQ(doc.SelectNodes(u"c:y")->GetCount(), 1);
    }
    // An empty URI declares no namespace and a prefix must be a name: only that registration is refused,
    // and a prefix registered before keeps its URI.
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns='urn:c'><y/></r>"));
    doc.AddSelectionNamespace(u"b", u"urn:c");
    doc.AddSelectionNamespace(u"b", u"");
    doc.AddSelectionNamespace(u"a", u"");
    doc.AddSelectionNamespace(u"1p", u"urn:c");
    doc.AddSelectionNamespace(u"c", u"urn:c");
    EXPECT_EQ(doc.SelectNodes(u"b:y")->GetCount(), 1);
    EXPECT_EQ(doc.SelectNodes(u"c:y")->GetCount(), 1);
    EXPECT_EQ(doc.SelectNodes(u"a:y")->GetCount(), -1);
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns='urn:c'><y/></r>")); // a new document forgets them
    EXPECT_EQ(doc.SelectNodes(u"c:y")->GetCount(), -1);

    CTarn empty;
    empty.AddSelectionNamespace(u"a", u"urn:a"); // no document: nothing to tell, nothing lasts
    ASSERT_TRUE(empty.LoadXml(u"<r xmlns='urn:a'><x/></r>"));
    EXPECT_TRUE(empty.SelectSingleNode(u"a:x")->IsNull());
}

TEST_F(Select, RepeatedExpressionsStayCorrectAcrossChanges) {
    for (int i = 0; i < 200; ++i) {
        doc.GetRoot()->NewChild(u"n")->SetAttribute(u"i", i);
        EXPECT_EQ(doc.SelectNodes(u"//n")->GetCount(), i + 1);
        // The pass number is never -1, so a missing attribute cannot be mistaken for the expected
        // value, not even on pass 0.
        EXPECT_EQ(doc.SelectSingleNode(u"//n[last()]")->GetAttribute(u"i", -1), i);
        // The number makes this expression different on each pass, while the two above repeat the
        // same text against a tree that has grown by one n.
        EXPECT_EQ(doc.GetRoot()->SelectSingleNode(u"n[@i=" + TextForm::FromInt(i) + u"]")->GetAttribute(u"i", -1), i);
    }
}
