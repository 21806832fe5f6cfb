// Node handles: finding, creating, moving and removing children; names; lifetimes of handles.
#include "TestSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

namespace {

class Node : public TempDir {
protected:
    // The document as Save writes it, without the declaration line.
    std::string Saved(CTarn& document) {
        EXPECT_TRUE(document.Save(Path("node.xml")));
        std::string text = ReadFile(dir / "node.xml");
        if (text.rfind("<?xml", 0) == 0) text.erase(0, text.find('\n') + 1);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    CTarn doc;
};

} // namespace

TEST_F(Node, NullNodesAreHarmlessAndChainToNull) {
    CTarnNode null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_TRUE(null.GetChild(u"a")->GetChild(u"b", 1)->GetChild(u"c")->IsNull());
    EXPECT_TRUE(null.NewChild(u"a")->IsNull());
    EXPECT_TRUE(null.SelectSingleNode(u"*")->IsNull());
    EXPECT_EQ(null.GetChildren()->GetCount(), -1);
    EXPECT_EQ(null.SelectNodes(u"*")->GetCount(), -1);
    EXPECT_EQ(null.GetName(), u"");
    EXPECT_FALSE(null.RemoveChildren());
    EXPECT_EQ(&null.Detach(), &null);
    CTarnNode other;
    null.AttachChild(other);
    EXPECT_TRUE(null.IsNull());
    CTarnNode fromNullHandle(CTarnNodePtr{});
    EXPECT_TRUE(fromNullHandle.IsNull());
}

TEST_F(Node, GetChildFindsByLocalNameAndCreatesAtMostOne) {
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:p='urn:p'><x/><p:a>first</p:a><a>second</a></r>"));
    auto root = doc.GetRoot();
    EXPECT_EQ(N(root->GetChild(u"a")->GetValue()), "first"); // a prefixed child counts by its local name
    EXPECT_EQ(N(root->GetChild(u"a")->GetName()), "p:a");
    EXPECT_TRUE(root->GetChild(u"b", 0)->IsNull());
    EXPECT_EQ(Saved(doc), "<r xmlns:p=\"urn:p\"><x/><p:a>first</p:a><a>second</a></r>");
    auto b1 = root->GetChild(u"b");
    auto b2 = root->GetChild(u"b");
    EXPECT_FALSE(b1->IsNull());
    EXPECT_EQ(Saved(doc), "<r xmlns:p=\"urn:p\"><x/><p:a>first</p:a><a>second</a><b/></r>");
    b1->SetValue(u"shared"); // two handles, one element
    EXPECT_EQ(N(b2->GetValue()), "shared");
}

TEST_F(Node, GetChildRefusesNamesThatCannotBeElementNames) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a/></r>"));
    const std::string before = Saved(doc);
    for (const char16_t* name : {u"it's", u"'", u"p:a", u"1a", u"a b", u""}) {
        SCOPED_TRACE(N(name));
        EXPECT_TRUE(doc.GetRoot()->GetChild(name)->IsNull());
        EXPECT_TRUE(doc.GetRoot()->GetChild(name, 1)->IsNull());
        EXPECT_TRUE(doc.GetRoot()->NewChild(name)->IsNull());
    }
    EXPECT_EQ(Saved(doc), before);
}

TEST_F(Node, NewChildAlwaysAppends) {
    ASSERT_TRUE(doc.LoadXml(u"<r><b>old</b><c/></r>"));
    doc.GetRoot()->NewChild(u"b")->SetValue(u"1");
    doc.GetRoot()->NewChild(u"b")->SetValue(u"2");
    EXPECT_EQ(Saved(doc), "<r><b>old</b><c/><b>1</b><b>2</b></r>");
}

TEST_F(Node, DetachAndAttachMoveWholeSubtrees) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a><c><d>deep</d></c><keep/></a><b/></r>"));
    auto root = doc.GetRoot();
    CTarnNode c(root->GetChild(u"a")->GetChild(u"c"));
    c.Detach();
    EXPECT_EQ(Saved(doc), "<r><a><keep/></a><b/></r>");
    EXPECT_EQ(N(c.GetValue()), "deep");
    root->GetChild(u"b")->AttachChild(c);
    EXPECT_EQ(Saved(doc), "<r><a><keep/></a><b><c><d>deep</d></c></b></r>");
    // Attaching a node that has a parent moves it; detaching a parentless node changes nothing.
    root->GetChild(u"a")->AttachChild(c);
    EXPECT_EQ(Saved(doc), "<r><a><keep/><c><d>deep</d></c></a><b/></r>");
    CTarnNode loose(doc.CreateNode(u"loose"));
    EXPECT_EQ(&loose.Detach(), &loose);
    EXPECT_EQ(Saved(doc), "<r><a><keep/><c><d>deep</d></c></a><b/></r>");
}

TEST_F(Node, AttachRefusesWhatWouldNotBeATree) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a><b/></a></r>"));
    CTarnNode r(doc.GetRoot());
    CTarnNode a(r.GetChild(u"a"));
    CTarnNode b(a.GetChild(u"b"));
    b.AttachChild(a); // an ancestor
    a.AttachChild(a); // itself
    b.AttachChild(r); // the root
    EXPECT_EQ(Saved(doc), "<r><a><b/></a></r>");
}

TEST_F(Node, RemoveChildrenRemovesEveryKind) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a>text<x><y/></x><!--c--><?p d?></a><e/></r>"));
    EXPECT_TRUE(doc.GetRoot()->GetChild(u"a")->RemoveChildren());
    EXPECT_TRUE(doc.GetRoot()->GetChild(u"e")->RemoveChildren());
    EXPECT_EQ(Saved(doc), "<r><a/><e/></r>");
}

TEST_F(Node, NamesAreQualified) {
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:ns='urn:n'><ns:a/><b/></r>"));
    EXPECT_EQ(N(doc.GetRoot()->GetChild(u"a")->GetName()), "ns:a");
    EXPECT_EQ(N(doc.GetRoot()->GetChild(u"b")->GetName()), "b");
    EXPECT_EQ(N(doc.SelectSingleNode(u"//b/..")->GetName()), "r");
}

TEST_F(Node, SelectSingleNodeIsRelativeToTheNode) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a><b id='1'/></a><b id='2'/></r>"));
    auto a = doc.GetRoot()->GetChild(u"a");
    EXPECT_EQ(N(a->SelectSingleNode(u"b")->GetAttribute(u"id")), "1");
    EXPECT_EQ(N(a->SelectSingleNode(u"../b")->GetAttribute(u"id")), "2");
    EXPECT_EQ(N(a->SelectSingleNode(u"//b")->GetAttribute(u"id")), "1"); // first in document order
    EXPECT_TRUE(a->SelectSingleNode(u"b[")->IsNull());
    EXPECT_TRUE(a->SelectSingleNode(u"count(b)")->IsNull()); // not a node
    EXPECT_TRUE(a->SelectSingleNode(u"c")->IsNull());
}

TEST_F(Node, HandlesOutliveTheirDocumentObject) {
    CTarnNodePtr kept;
    CTarnNode detached;
    {
        CTarn local;
        ASSERT_TRUE(local.LoadXml(u"<r><a>1</a><b>2</b></r>"));
        kept = local.GetRoot()->GetChild(u"a");
        detached = local.GetRoot()->GetChild(u"b");
        detached.Detach();
        local.Close();
        EXPECT_EQ(N(kept->GetValue()), "1");
        EXPECT_TRUE(kept->SetValue(u"changed"));
    }
    EXPECT_EQ(N(kept->GetValue()), "changed");
    EXPECT_FALSE(kept->GetChild(u"new")->IsNull()); // still a tree that can grow
    kept->AttachChild(detached);
    EXPECT_EQ(N(kept->GetValue()), "changed2");
    EXPECT_EQ(N(kept->SelectSingleNode(u"/r/a/b")->GetValue()), "2");
}

TEST_F(Node, ChangesNeverFreeANodeAHandleHolds) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a>one</a><b><c>x</c></b></r>"));
    auto root = doc.GetRoot();
    CTarnNode text(doc.SelectSingleNode(u"/r/a/text()"));
    ASSERT_FALSE(text.IsNull());
    root->GetChild(u"a")->SetValue(u"two"); // replaces the text node
    EXPECT_EQ(N(text.GetValue()), "one");
    CTarnNode c(root->GetChild(u"b")->GetChild(u"c"));
    root->GetChild(u"b")->SetValue(u"flat"); // replaces the child element
    EXPECT_EQ(N(c.GetValue()), "x");
    root->GetChild(u"a")->AttachChild(text); // text next to text: both stay nodes of their own
    EXPECT_EQ(N(root->GetChild(u"a")->GetValue()), "twoone");
    EXPECT_EQ(N(text.GetValue()), "one");
    CTarnNode a(root->GetChild(u"a"));
    root->RemoveChildren();
    EXPECT_EQ(N(a.GetValue()), "twoone");
    root->AttachChild(a);
    EXPECT_EQ(Saved(doc), "<r><a>twoone</a></r>");
}

TEST_F(Node, ADetachedSubtreeStaysUsableThroughAnyOfItsNodes) {
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:p='urn:p'><p:a><p:b p:id='7'>in</p:b></p:a></r>"));
    CTarnNode b(doc.GetRoot()->GetChild(u"a")->GetChild(u"b"));
    doc.GetRoot()->GetChild(u"a")->Detach(); // its handle goes at once; b keeps the subtree
    doc.GetRoot()->RemoveChildren();
    EXPECT_EQ(N(b.GetName()), "p:b");
    EXPECT_EQ(N(b.GetAttribute(u"p:id")), "7");
    doc.GetRoot()->AttachChild(b);
    EXPECT_EQ(Saved(doc), "<r xmlns:p=\"urn:p\"><p:b p:id=\"7\">in</p:b></r>");
}

TEST_F(Node, DeepChainsWithinTheEngineBound) {
    ASSERT_TRUE(doc.Create());
    CTarnNode node(doc.GetRoot());
    for (int i = 0; i < 1000; ++i) node = node.GetChild(u"a");
    EXPECT_FALSE(node.IsNull());
    ASSERT_TRUE(doc.Save(Path("deep.xml")));
    CTarn back;
    ASSERT_TRUE(back.Open(Path("deep.xml")));
    // Beyond the bound the tree does not grow, so what is saved always opens again.
    for (int i = 0; i < 5000 && !node.IsNull(); ++i) node = node.GetChild(u"a");
    EXPECT_TRUE(node.IsNull());
    ASSERT_TRUE(doc.Save(Path("deep.xml")));
    EXPECT_TRUE(back.Open(Path("deep.xml")));
}

TEST_F(Node, AssigningAHandleItsOwnObjectKeepsTheNode) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a>in the tree</a></r>"));
    CTarnNodePtr a = doc.GetRoot()->GetChild(u"a", 0);
    *a = a;
    EXPECT_EQ(N(a->GetValue()), "in the tree");
    // A detached node only this handle holds would be freed if the old reference went first.
    CTarnNodePtr alone = doc.CreateNode(u"alone");
    ASSERT_TRUE(alone->SetValue(u"detached"));
    *alone = alone;
    EXPECT_EQ(N(alone->GetValue()), "detached");
    doc.GetRoot()->AttachChild(*alone);
    EXPECT_EQ(Saved(doc), "<r><a>in the tree</a><alone>detached</alone></r>");

    CTarnNodesPtr list = doc.GetRoot()->GetChildren();
    *list = list;
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(N(list->GetItem(1)->GetName()), "alone");
}

namespace {
constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";

// The name of the element id('value') selects and its attribute n, or "none".
std::string ById(CTarn& doc, const std::string& value) {
    CTarnNodePtr found = doc.SelectSingleNode(U("id('" + value + "')"));
    if (found->IsNull()) return "none";
    return N(found->GetName()) + N(found->GetAttribute(u"n"));
}
} // namespace

TEST_F(Node, IdFollowsEveryChangeOfAnIdAttribute) {
    // id() answers from the table of ID attributes: an xml:id, or an attribute the internal subset
    // declares ID. Whatever changes such an attribute, the table names what the tree holds, and never
    // a node that left the tree (it may have been freed).
    struct Case {
        const char* name;
        const char16_t* xml;
        bool xmlId;
    } cases[] = {
        {"xml:id", u"<r><e xml:id='a' n='1'/><f n='2'/></r>", true},
        {"declared",
         u"<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED><!ATTLIST f id ID #IMPLIED>]><r><e id='a' n='1'/><f n='2'/></r>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto setId = [&](CTarnNodePtr element, const char16_t* value) {
            return c.xmlId ? element->SetAttribute(u"id", value, u"xml", kXmlNamespace)
                           : element->SetAttribute(u"id", value);
        };
        const std::u16string idName = c.xmlId ? u"xml:id" : u"id";

        // In place, through SetAttribute.
        ASSERT_TRUE(doc.LoadXml(c.xml));
        EXPECT_EQ(ById(doc, "a"), "e1");
        ASSERT_TRUE(setId(doc.GetRoot()->GetChild(u"e", 0), u"b"));
        EXPECT_EQ(ById(doc, "a"), "none");
        EXPECT_EQ(ById(doc, "b"), "e1");
        ASSERT_TRUE(doc.GetRoot()->RemoveChildren());
        EXPECT_EQ(ById(doc, "a"), "none");
        EXPECT_EQ(ById(doc, "b"), "none");
        EXPECT_FALSE(doc.SelectSingleNode(u"id('a')")->SetValue(u"x"));

        // In place, through the attribute node.
        ASSERT_TRUE(doc.LoadXml(c.xml));
        ASSERT_TRUE(doc.GetRoot()->SelectSingleNode(u"e/@" + idName)->SetValue(u"c"));
        EXPECT_EQ(ById(doc, "a"), "none");
        EXPECT_EQ(ById(doc, "c"), "e1");
        doc.GetRoot()->GetChild(u"e", 0)->Detach(); // freed at once: nothing holds it
        EXPECT_EQ(ById(doc, "c"), "none");

        // Replaced while a handle holds the old attribute; the old one keeps its value.
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNode held(doc.GetRoot()->SelectSingleNode(u"e/@" + idName));
        ASSERT_TRUE(setId(doc.GetRoot()->GetChild(u"e", 0), u"d"));
        EXPECT_EQ(ById(doc, "a"), "none");
        EXPECT_EQ(ById(doc, "d"), "e1");
        EXPECT_EQ(N(held.GetValue()), "a");
        ASSERT_TRUE(held.SetValue(u"f")); // detached: it names nothing in the tree
        EXPECT_EQ(ById(doc, "f"), "none");

        // Removed while a handle holds the element, then attached again.
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNode e(doc.GetRoot()->GetChild(u"e", 0));
        ASSERT_TRUE(doc.GetRoot()->RemoveChildren());
        EXPECT_EQ(ById(doc, "a"), "none");
        ASSERT_TRUE(e.SetAttribute(u"n", u"3"));
        doc.GetRoot()->AttachChild(e);
        EXPECT_EQ(ById(doc, "a"), "e3");
        e.Detach();
        EXPECT_EQ(ById(doc, "a"), "none");

        // A new ID attribute, and a second element given a value already taken.
        ASSERT_TRUE(doc.LoadXml(c.xml));
        ASSERT_TRUE(setId(doc.GetRoot()->GetChild(u"f", 0), u"g"));
        EXPECT_EQ(ById(doc, "g"), "f2");
        ASSERT_TRUE(setId(doc.GetRoot()->GetChild(u"f", 0), u"a"));
        EXPECT_EQ(ById(doc, "a"), "e1");
        EXPECT_EQ(ById(doc, "g"), "none");
        ASSERT_TRUE(doc.GetRoot()->GetChild(u"e", 0)->SetValue(u"text"));
        doc.GetRoot()->GetChild(u"e", 0)->Detach();
        EXPECT_EQ(ById(doc, "a"), "f2"); // the next holder in document order
        ASSERT_TRUE(doc.GetRoot()->RemoveChildren());
        EXPECT_EQ(ById(doc, "a"), "none");
    }
}

TEST_F(Node, SetAttributeNeverMovesOtherNodesToAnotherNamespace) {
    // The prefix is bound above to another namespace: a declaration on the element would take the
    // nodes below that use it into the new namespace, so the call is refused and nothing changes.
    for (const char16_t* xml :
         {u"<r xmlns:p=\"urn:p\"><a p:w=\"3\"><p:c/></a></r>", u"<r xmlns:p=\"urn:p\"><a p:w=\"3\"/></r>",
          u"<r xmlns:p=\"urn:p\"><p:a/></r>", u"<r xmlns:p=\"urn:p\"><a><b><p:c/></b></a></r>"}) {
        SCOPED_TRACE(N(xml));
        ASSERT_TRUE(doc.LoadXml(xml));
        EXPECT_FALSE(doc.GetRoot()->GetChild(u"a", 0)->SetAttribute(u"q", u"9", u"p", u"urn:OTHER"));
        EXPECT_EQ(Saved(doc), N(xml));
    }
    // Where nothing below uses the prefix as bound above, declaring it again changes no other node.
    struct Case {
        const char16_t* xml;
        const char* saved;
    } cases[] = {
        {u"<r xmlns:p='urn:p'><a><b/></a><p:c/></r>",
         "<r xmlns:p=\"urn:p\"><a xmlns:p=\"urn:OTHER\" p:q=\"9\"><b/></a><p:c/></r>"},
        {u"<r xmlns:p='urn:p'><a><p:b xmlns:p='urn:p'/></a></r>",
         "<r xmlns:p=\"urn:p\"><a xmlns:p=\"urn:OTHER\" p:q=\"9\"><p:b xmlns:p=\"urn:p\"/></a></r>"},
        {u"<r xmlns:p='urn:p'><a><p:b xmlns:p='urn:OTHER'/></a></r>",
         "<r xmlns:p=\"urn:p\"><a xmlns:p=\"urn:OTHER\" p:q=\"9\"><p:b xmlns:p=\"urn:OTHER\"/></a></r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.xml));
        ASSERT_TRUE(doc.LoadXml(c.xml));
        EXPECT_TRUE(doc.GetRoot()->GetChild(u"a", 0)->SetAttribute(u"q", u"9", u"p", u"urn:OTHER"));
        EXPECT_EQ(Saved(doc), c.saved);
        CTarn again;
        ASSERT_TRUE(again.Open(Path("node.xml")));
        EXPECT_EQ(N(again.GetRoot()->GetChild(u"a", 0)->GetAttribute(u"p:q")), "9");
    }
}

TEST_F(Node, AttributesInTheXmlNamespace) {
    // The xml prefix is bound everywhere without a declaration.
    ASSERT_TRUE(doc.LoadXml(u"<r><e/></r>"));
    CTarnNodePtr e = doc.GetRoot()->GetChild(u"e", 0);
    EXPECT_TRUE(e->SetAttribute(u"lang", u"en", u"xml", kXmlNamespace));
    EXPECT_TRUE(e->SetAttribute(u"space", u"preserve", u"xml", kXmlNamespace));
    EXPECT_TRUE(e->SetAttribute(u"id", u"e1", u"xml", kXmlNamespace));
    EXPECT_TRUE(e->SetAttribute(u"lang", u"fr", u"xml", kXmlNamespace)); // in place
    EXPECT_EQ(N(e->GetAttribute(u"xml:lang")), "fr");
    EXPECT_EQ(N(doc.SelectSingleNode(u"id('e1')")->GetName()), "e");
    const std::string saved = "<r><e xml:lang=\"fr\" xml:space=\"preserve\" xml:id=\"e1\"/></r>";
    EXPECT_EQ(Saved(doc), saved);
    CTarn again;
    ASSERT_TRUE(again.Open(Path("node.xml")));
    EXPECT_EQ(N(again.SelectSingleNode(u"/r/e/@xml:lang")->GetValue()), "fr");
    EXPECT_EQ(N(again.SelectSingleNode(u"id('e1')")->GetName()), "e");
    ASSERT_TRUE(doc.SaveWithFormatted(Path("formatted.xml")));
    ASSERT_TRUE(again.Open(Path("formatted.xml")));
    EXPECT_EQ(N(again.SelectSingleNode(u"/r/e/@xml:lang")->GetValue()), "fr");

    // The xml prefix has no other namespace, and the xml namespace no other prefix.
    EXPECT_FALSE(e->SetAttribute(u"lang", u"de", u"xml", u"urn:not-xml"));
    EXPECT_FALSE(e->SetAttribute(u"lang", u"de", u"x", kXmlNamespace));
    EXPECT_TRUE(doc.CreateNode(u"n", u"x", kXmlNamespace)->IsNull());
    EXPECT_TRUE(doc.CreateNode(u"n", u"", kXmlNamespace)->IsNull());
    EXPECT_TRUE(doc.CreateNode(u"n", u"xml", u"urn:not-xml")->IsNull());
    EXPECT_EQ(Saved(doc), saved);
}
