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
    CTarn other;
    ASSERT_TRUE(other.LoadXml(u"<o><x/></o>"));
    CTarnNode foreign(other.GetRoot()->GetChild(u"x"));
    r.AttachChild(foreign); // another document's node is not linked
    EXPECT_EQ(Saved(doc), "<r><a><b/></a></r>");
    EXPECT_EQ(N(foreign.GetName()), "x");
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
