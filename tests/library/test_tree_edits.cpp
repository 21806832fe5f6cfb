// Tree edits: nodes placed before and after others, moves between documents (names, namespaces, IDs,
// entity references, lifetimes), copies and imports, and new children of every kind.
#include "HostileSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

namespace {

constexpr char16_t kSvg[] = u"http://www.w3.org/2000/svg";

class TreeEdits : public TempDir {
protected:
    // The document as Save writes it, without the declaration line; "<not saved>" when Save refuses.
    std::string Saved(CTarn& document, const std::string& name = "saved.xml") {
        if (!document.Save(Path(name))) return "<not saved>";
        std::string text = ReadFile(dir / name);
        if (text.rfind("<?xml", 0) == 0) text.erase(0, text.find('\n') + 1);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Saved, opened again and saved once more: the text it reads back as (it must be the same).
    std::string Reopened(CTarn& document) {
        const std::string first = Saved(document, "first.xml");
        CTarn again;
        if (!again.Open(Path("first.xml"))) return "<does not open>";
        const std::string second = Saved(again, "second.xml");
        EXPECT_EQ(second, first);
        return second;
    }
    CTarn doc, other;
};

// The name of the element id('value') selects and its attribute n, or "none".
std::string ById(CTarn& document, const std::string& value) {
    CTarnNodePtr found = document.SelectSingleNode(U("id('" + value + "')"));
    if (found->IsNull()) return "none";
    return N(found->GetName()) + N(found->GetAttribute(u"n"));
}

} // namespace

// ---- InsertBefore and InsertAfter within a document -------------------------------------------------------

TEST_F(TreeEdits, InsertBeforeAndAfterMoveANodeBesideAnother) {
    struct Case {
        const char* name;
        const char16_t* xml;
        const char16_t* reference; // XPath from the root element
        const char16_t* node;
        bool before;
        const char* expected;
    } cases[] = {
        {"a later sibling before", u"<r><a/><b/><c/></r>", u"a", u"c", true, "<r><c/><a/><b/></r>"},
        {"an earlier sibling after", u"<r><a/><b/><c/></r>", u"c", u"a", false, "<r><b/><c/><a/></r>"},
        {"after the last", u"<r><a/><b/></r>", u"b", u"a", false, "<r><b/><a/></r>"},
        {"from deeper down", u"<r><a><x>1</x></a><b/></r>", u"b", u"a/x", true, "<r><a/><x>1</x><b/></r>"},
        {"into a deeper level", u"<r><a><x/></a><b/></r>", u"a/x", u"b", false, "<r><a><x/><b/></a></r>"},
        {"before itself", u"<r><a/><b/></r>", u"b", u"b", true, "<r><a/><b/></r>"},
        {"after itself", u"<r><a/><b/></r>", u"a", u"a", false, "<r><a/><b/></r>"},
        {"where it stands already", u"<r><a/><b/></r>", u"b", u"a", true, "<r><a/><b/></r>"},
        {"text between elements, never merged", u"<r>one<a/>two</r>", u"a", u"text()[2]", true, "<r>onetwo<a/></r>"},
        {"an element into mixed content", u"<r>one<a/>two<b/></r>", u"text()[2]", u"b", true, "<r>one<a/><b/>two</r>"},
        {"a comment before the root element", u"<r><!--c--></r>", u".", u"comment()", true, "<!--c-->\n<r/>"},
        {"a processing instruction after it", u"<r><?p d?></r>", u".", u"processing-instruction()", false,
         "<r/>\n<?p d?>"},
        {"a comment beside a comment of the document", u"<!--one--><r><!--two--></r>", u"/comment()", u"comment()",
         true, "<!--two-->\n<!--one-->\n<r/>"},
        {"the root element around the top-level comments", u"<!--one--><r/><!--two-->", u"/comment()[2]", u".", false,
         "<!--one-->\n<!--two-->\n<r/>"},
        {"the root element after the DOCTYPE", u"<!DOCTYPE r><!--c--><r/>", u"/comment()", u".", true,
         "<!DOCTYPE r>\n<r/>\n<!--c-->"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNodePtr reference = doc.GetRoot()->SelectSingleNode(c.reference);
        CTarnNodePtr node = doc.GetRoot()->SelectSingleNode(c.node);
        ASSERT_FALSE(reference->IsNull());
        ASSERT_FALSE(node->IsNull());
        const std::u16string name = node->GetName();
        EXPECT_TRUE(c.before ? reference->InsertBefore(*node) : reference->InsertAfter(*node));
        EXPECT_EQ(Saved(doc), c.expected);
        EXPECT_EQ(node->GetName(), name) << "the handle names the node it moved";
    }
}

TEST_F(TreeEdits, InsertRefusesWhatWouldNotBeADocument) {
    struct Case {
        const char* name;
        const char16_t* xml;
        const char16_t* reference; // XPath from the root element; empty: a node of its own, not in the tree
        const char16_t* node;      // likewise
        bool before;
    } cases[] = {
        {"the parent beside its child", u"<r><a><b/></a></r>", u"a/b", u"a", true},
        {"the root element into itself", u"<r><a/></r>", u"a", u".", false},
        {"an ancestor beside a text below it", u"<r><a><b>t</b></a></r>", u"a/b/text()", u"a", true},
        {"beside the document node", u"<r><!--c--></r>", u"/", u"comment()", true},
        {"after the document node", u"<r><a/></r>", u"/", u"a", false},
        {"beside an attribute", u"<r k='v'><a/></r>", u"@k", u"a", true},
        {"an attribute beside an element", u"<r k='v'><a/></r>", u"a", u"@k", false},
        {"the document node", u"<r><a/></r>", u"a", u"/", true},
        {"a second root element", u"<r><a/></r>", u".", u"a", false},
        {"a second root element before it", u"<!--c--><r><a/></r>", u"/comment()", u"a", false},
        {"text beside the root element", u"<r>t</r>", u".", u"text()", true},
        {"CDATA beside the root element", u"<r><![CDATA[t]]></r>", u".", u"text()", false},
        {"the root element before the DOCTYPE", u"<!--c--><!DOCTYPE r><r/>", u"/comment()", u".", true},
        {"beside a node outside the tree", u"<r><a/></r>", u"", u"a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.LoadXml(c.xml));
        const std::string before = Saved(doc);
        CTarnNodePtr reference = *c.reference ? doc.GetRoot()->SelectSingleNode(c.reference) : doc.CreateNode(u"loose");
        CTarnNodePtr node = doc.GetRoot()->SelectSingleNode(c.node);
        ASSERT_FALSE(reference->IsNull());
        ASSERT_FALSE(node->IsNull());
        EXPECT_FALSE(c.before ? reference->InsertBefore(*node) : reference->InsertAfter(*node));
        EXPECT_EQ(Saved(doc), before);
    }
    // Null nodes, on either side.
    ASSERT_TRUE(doc.LoadXml(u"<r><a/></r>"));
    CTarnNode null;
    CTarnNodePtr a = doc.GetRoot()->GetChild(u"a", 0);
    EXPECT_FALSE(a->InsertBefore(null));
    EXPECT_FALSE(a->InsertAfter(null));
    EXPECT_FALSE(null.InsertBefore(*a));
    EXPECT_FALSE(null.InsertAfter(*a));
    EXPECT_EQ(Saved(doc), "<r><a/></r>");
}

TEST_F(TreeEdits, TheDeclarationStaysFirst) {
    ASSERT_TRUE(doc.Create(u"r"));
    CTarnNodePtr declaration = doc.GetRoot()->SelectSingleNode(u"/processing-instruction('xml')");
    ASSERT_FALSE(declaration->IsNull());
    CTarnNodePtr comment = doc.GetRoot()->NewComment(u"c");
    ASSERT_FALSE(comment->IsNull());
    EXPECT_FALSE(declaration->InsertBefore(*comment));
    EXPECT_FALSE(doc.GetRoot()->InsertAfter(*declaration));
    EXPECT_FALSE(comment->InsertBefore(*declaration)) << "it would declare inside the root element";
    EXPECT_TRUE(doc.GetRoot()->InsertBefore(*declaration)) << "where it stands already";
    EXPECT_TRUE(declaration->InsertAfter(*comment));
    ASSERT_TRUE(doc.Save(Path("d.xml")));
    EXPECT_EQ(ReadFile(dir / "d.xml"), "<?xml version=\"1.0\" ?>\n<!--c-->\n<r/>\n");
}

// ---- Moves between documents ------------------------------------------------------------------------------

TEST_F(TreeEdits, AMoveToAnotherDocumentAdoptsTheNode) {
    struct Case {
        const char* name;
        const char16_t* from; // the node moved is the root element's first child element
        const char16_t* into; // it goes after the root element's first child
        const char* expected; // the document it went to
        const char* left;     // the one it left
    } cases[] = {
        {"no namespaces", u"<o><x a='1'>t<y/><!--c--><?p d?></x><z/></o>", u"<r><a/></r>",
         "<r><a/><x a=\"1\">t<y/><!--c--><?p d?></x></r>", "<o><z/></o>"},
        {"namespaces declared above it", u"<o xmlns:p='urn:p' xmlns='urn:d'><p:x p:k='v'><y/></p:x></o>",
         u"<r><a/></r>", "<r><a/><p:x xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:k=\"v\"><y/></p:x></r>",
         "<o xmlns:p=\"urn:p\" xmlns=\"urn:d\"/>"},
        {"into the same declarations", u"<o xmlns:p='urn:p'><p:x p:k='v'/></o>", u"<r xmlns:p='urn:p'><a/></r>",
         "<r xmlns:p=\"urn:p\"><a/><p:x p:k=\"v\"/></r>", "<o xmlns:p=\"urn:p\"/>"},
        {"its own declaration, made redundant there", u"<o><p:x xmlns:p='urn:p'/></o>", u"<r xmlns:p='urn:p'><a/></r>",
         "<r xmlns:p=\"urn:p\"><a/><p:x/></r>", "<o/>"},
        {"into a scope where its prefix means another", u"<o xmlns:p='urn:p'><p:x/></o>",
         u"<r xmlns:p='urn:other'><p:a/></r>", "<r xmlns:p=\"urn:other\"><p:a/><p:x xmlns:p=\"urn:p\"/></r>",
         "<o xmlns:p=\"urn:p\"/>"},
        {"no namespace under a default one", u"<o><x><y/></x></o>", u"<r xmlns='urn:d'><a/></r>",
         "<r xmlns=\"urn:d\"><a/><x xmlns=\"\"><y/></x></r>", "<o/>"},
        {"xml:lang", u"<o><x xml:lang='en'/></o>", u"<r><a/></r>", "<r><a/><x xml:lang=\"en\"/></r>", "<o/>"},
        {"a DTD default the new document lacks", u"<!DOCTYPE o [<!ATTLIST x d CDATA 'dv'>]><o><x/></o>", u"<r><a/></r>",
         "<r><a/><x d=\"dv\"/></r>", "<!DOCTYPE o [\n<!ATTLIST x d CDATA \"dv\">\n]>\n<o/>"},
        {"an unread entity the new document declares", u"<!DOCTYPE o [<!ENTITY e SYSTEM 'old.ent'>]><o><x>&e;</x></o>",
         u"<!DOCTYPE r [<!ENTITY e SYSTEM 'new.ent'>]><r><a/></r>",
         "<!DOCTYPE r [\n<!ENTITY e SYSTEM \"new.ent\">\n]>\n<r><a/><x>&e;</x></r>",
         "<!DOCTYPE o [\n<!ENTITY e SYSTEM \"old.ent\">\n]>\n<o/>"},
    };
    for (const bool preserve : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            other.SetPreserveWhiteSpace(preserve); // white space between tags comes from the dictionary
            ASSERT_TRUE(other.LoadXml(c.from));
            ASSERT_TRUE(doc.LoadXml(c.into));
            CTarnNodePtr x = other.GetRoot()->SelectSingleNode(u"*[1]");
            const std::u16string name = x->GetName();
            const std::u16string value = x->GetValue();
            EXPECT_TRUE(doc.GetRoot()->SelectSingleNode(u"*[1]")->InsertAfter(*x));
            other.Close(); // the old document may go first: nothing of the node stays with it
            EXPECT_EQ(x->GetName(), name);
            EXPECT_EQ(x->GetValue(), value);
            EXPECT_EQ(Reopened(doc), c.expected);
            ASSERT_TRUE(other.LoadXml(c.from));
            x = other.GetRoot()->SelectSingleNode(u"*[1]");
            ASSERT_TRUE(doc.GetRoot()->SelectSingleNode(u"*[1]")->InsertAfter(*x));
            EXPECT_EQ(Reopened(other), c.left);
        }
    }
}

TEST_F(TreeEdits, MovedNamespacesReadBackTheSame) {
    ASSERT_TRUE(other.LoadXml(u"<o xmlns:p='urn:p' xmlns='urn:d'><p:x p:k='v'><y/><p:z xmlns:p='urn:q'/></p:x></o>"));
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns='urn:other' xmlns:p='urn:other'/>"));
    doc.GetRoot()->AttachChild(*other.GetRoot()->GetChild(u"x", 0));
    ASSERT_TRUE(doc.Save(Path("ns.xml")));
    CTarn back;
    ASSERT_TRUE(back.Open(Path("ns.xml")));
    back.AddSelectionNamespace(u"P", u"urn:p");
    back.AddSelectionNamespace(u"D", u"urn:d");
    back.AddSelectionNamespace(u"Q", u"urn:q");
    EXPECT_FALSE(back.SelectSingleNode(u"/*/P:x[@P:k = 'v']/D:y")->IsNull());
    EXPECT_FALSE(back.SelectSingleNode(u"/*/P:x/Q:z")->IsNull());
}

// A detached subtree keeps its names: the namespaces it uses from above are declared on its top with
// their own prefixes (before, a default namespace came back as an invented "default:" prefix).
TEST_F(TreeEdits, ADetachedSubtreeKeepsItsNames) {
    const struct {
        const char16_t* xml;
        const char* detached; // GetXml of the subtree once out
        const char* back;     // the document once it is attached to the last child of the root
    } cases[] = {
        {u"<r xmlns='urn:d'><x><k/></x><t/></r>", "<x xmlns=\"urn:d\"><k/></x>",
         "<r xmlns=\"urn:d\"><t><x><k/></x></t></r>"},
        {u"<r xmlns:p='urn:p'><p:x p:a='1'><p:k/></p:x><t/></r>", "<p:x xmlns:p=\"urn:p\" p:a=\"1\"><p:k/></p:x>",
         "<r xmlns:p=\"urn:p\"><t><p:x p:a=\"1\"><p:k/></p:x></t></r>"},
        {u"<r xmlns='urn:d'><x/><t xmlns='urn:e'/></r>", "<x xmlns=\"urn:d\"/>",
         "<r xmlns=\"urn:d\"><t xmlns=\"urn:e\"><x xmlns=\"urn:d\"/></t></r>"},
        {u"<r xmlns='urn:d' xmlns:p='urn:p'><x p:a='1'><p:k xmlns='urn:e'><m/></p:k></x><t/></r>",
         "<x xmlns=\"urn:d\" xmlns:p=\"urn:p\" p:a=\"1\"><p:k xmlns=\"urn:e\"><m/></p:k></x>",
         "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><t><x p:a=\"1\"><p:k xmlns=\"urn:e\"><m/></p:k></x></t></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.xml));
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNodePtr x = doc.GetRoot()->GetFirstChild();
        const std::u16string name = x->GetName(), uri = x->GetNamespaceURI();
        x->Detach();
        EXPECT_EQ(x->GetName(), name);
        EXPECT_EQ(x->GetNamespaceURI(), uri);
        EXPECT_EQ(N(x->GetXml()), c.detached);
        doc.GetRoot()->GetLastChild()->AttachChild(*x);
        EXPECT_EQ(Reopened(doc), c.back);
    }
}

TEST_F(TreeEdits, AttachChildMovesANodeOfAnotherDocument) {
    ASSERT_TRUE(other.LoadXml(u"<o xmlns:p='urn:p'><p:x>t</p:x><y/></o>"));
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    CTarnNode x(other.GetRoot()->GetChild(u"x", 0));
    doc.GetRoot()->AttachChild(x);
    EXPECT_EQ(Saved(doc), "<r><p:x xmlns:p=\"urn:p\">t</p:x></r>");
    EXPECT_EQ(Saved(other), "<o xmlns:p=\"urn:p\"><y/></o>");
    // The old document stays whole and usable.
    EXPECT_EQ(other.SelectNodes(u"//*")->GetCount(), 2);
    EXPECT_FALSE(other.GetRoot()->NewChild(u"z")->IsNull());
    EXPECT_TRUE(doc.SelectSingleNode(u"x")->IsNull());
    EXPECT_EQ(N(doc.GetRoot()->SelectSingleNode(u"*")->GetValue()), "t");
    // And back, as AttachChild and InsertBefore.
    other.GetRoot()->AttachChild(x);
    EXPECT_EQ(Saved(other), "<o xmlns:p=\"urn:p\"><y/><z/><p:x>t</p:x></o>");
    EXPECT_TRUE(doc.GetRoot()->InsertBefore(x) == 0); // beside the root element: a second one
    EXPECT_TRUE(other.GetRoot()->GetChild(u"y", 0)->InsertBefore(x));
    EXPECT_EQ(Saved(other), "<o xmlns:p=\"urn:p\"><p:x>t</p:x><y/><z/></o>");
    EXPECT_EQ(Saved(doc), "<r/>");
}

TEST_F(TreeEdits, AMoveBetweenDocumentsIsRefusedWhereItWouldNotReadBack) {
    // An entity that was not read stays a reference, which means nothing where it is not declared.
    ASSERT_TRUE(other.LoadXml(u"<!DOCTYPE o [<!ENTITY e SYSTEM 'e.ent'>]><o><x>&e;</x><y/></o>"));
    ASSERT_TRUE(doc.LoadXml(u"<r><a/></r>"));
    CTarnNodePtr x = other.GetRoot()->GetChild(u"x", 0);
    EXPECT_FALSE(doc.GetRoot()->GetChild(u"a", 0)->InsertAfter(*x)) << "&e; is not declared there";
    doc.GetRoot()->AttachChild(*x);
    EXPECT_EQ(Saved(doc), "<r><a/></r>");
    EXPECT_EQ(Saved(other), "<!DOCTYPE o [\n<!ENTITY e SYSTEM \"e.ent\">\n]>\n<o><x>&e;</x><y/></o>");
    // A second root element, also when it comes from another document.
    EXPECT_FALSE(doc.GetRoot()->InsertAfter(*other.GetRoot()->GetChild(u"y", 0)));
    EXPECT_FALSE(doc.GetRoot()->InsertAfter(*other.GetRoot()));
    EXPECT_EQ(Saved(doc), "<r><a/></r>");
}

TEST_F(TreeEdits, IdsFollowAMoveBetweenDocuments) {
    struct Case {
        const char* name;
        const char16_t* from;
        const char16_t* into;
        const char* found; // id('i1') in the document it went to
    } cases[] = {
        {"xml:id", u"<o><x xml:id='i1' n='1'><y xml:id='i2' n='2'/></x><z xml:id='i3' n='3'/></o>", u"<r><a/></r>",
         "x1"},
        {"declared where it went", u"<!DOCTYPE o [<!ATTLIST x id ID #IMPLIED>]><o><x id='i1' n='1'/></o>",
         u"<!DOCTYPE r [<!ATTLIST x id ID #IMPLIED>]><r><a/></r>", "x1"},
        {"declared only where it came from", u"<!DOCTYPE o [<!ATTLIST x id ID #IMPLIED>]><o><x id='i1' n='1'/></o>",
         u"<r><a/></r>", "none"},
        {"after an earlier holder of the value", u"<o><x xml:id='i1' n='1'/></o>", u"<r><a xml:id='i1' n='0'/></r>",
         "a0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(other.LoadXml(c.from));
        ASSERT_TRUE(doc.LoadXml(c.into));
        EXPECT_EQ(ById(other, "i1"), "x1");
        CTarnNode x(other.GetRoot()->GetChild(u"x", 0));
        ASSERT_TRUE(doc.GetRoot()->GetChild(u"a", 0)->InsertAfter(x));
        EXPECT_EQ(ById(other, "i1"), "none");
        EXPECT_EQ(ById(doc, "i1"), c.found);
        if (std::string(c.name) == "xml:id") {
            EXPECT_EQ(ById(doc, "i2"), "y2");
            EXPECT_EQ(ById(other, "i3"), "z3");
            EXPECT_EQ(ById(doc, "i3"), "none");
        }
        // Where it stands first in document order, it is found first; out of the tree, not at all.
        ASSERT_TRUE(doc.GetRoot()->GetChild(u"a", 0)->InsertBefore(x));
        EXPECT_EQ(ById(doc, "i1"), std::string(c.found) == "a0" ? "x1" : c.found);
        x.Detach();
        EXPECT_EQ(ById(doc, "i1"), std::string(c.found) == "a0" ? "a0" : "none");
        // Back where it came from.
        other.GetRoot()->AttachChild(x);
        EXPECT_EQ(ById(other, "i1"), "x1");
        EXPECT_EQ(ById(doc, "i1"), std::string(c.found) == "a0" ? "a0" : "none");
    }
}

TEST_F(TreeEdits, EitherDocumentMayGoFirstAfterAMove) {
    for (const bool sourceFirst : {true, false}) {
        SCOPED_TRACE(sourceFirst ? "the old document goes first" : "the new document goes first");
        CTarnNodePtr x, y;
        {
            auto from = std::make_unique<CTarn>();
            auto into = std::make_unique<CTarn>();
            ASSERT_TRUE(from->LoadXml(u"<o xmlns:p='urn:p'><p:x xml:id='i'>text<y a='1'/></p:x><z/></o>"));
            ASSERT_TRUE(into->LoadXml(u"<r/>"));
            x = from->GetRoot()->GetChild(u"x", 0);
            y = x->GetChild(u"y", 0);
            into->GetRoot()->AttachChild(*x);
            CTarnNodePtr z = from->GetRoot()->GetChild(u"z", 0);
            if (sourceFirst) {
                from.reset();
                EXPECT_FALSE(into->GetRoot()->NewChild(u"n")->IsNull());
                EXPECT_EQ(ById(*into, "i"), "p:x");
                into.reset();
            } else {
                into.reset();
                EXPECT_EQ(N(z->GetName()), "z");
                EXPECT_EQ(from->SelectNodes(u"//*")->GetCount(), 2);
                from.reset();
            }
        }
        // The moved nodes outlive both documents, as handles do.
        EXPECT_EQ(N(x->GetName()), "p:x");
        EXPECT_EQ(N(y->GetAttribute(u"a")), "1");
        EXPECT_TRUE(y->SetValue(u"v"));
        EXPECT_EQ(N(x->GetValue()), "textv");
    }
}

TEST_F(TreeEdits, AListOfTheOldDocumentStaysUsable) {
    // A list holds its nodes through its document: after they moved, the document they went to must not
    // free them either while the list lives, whatever it does with them (ASan and valgrind see a failure).
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        ASSERT_TRUE(other.LoadXml(u"<o><item n='1'>a</item><item n='2'>b</item><item n='3'>c</item></o>"));
        ASSERT_TRUE(doc.LoadXml(u"<r/>"));
        CTarnNodesPtr items = other.SelectNodes(u"//item");
        ASSERT_EQ(items->GetCount(), 3);
        for (std::int32_t i = 0; i < items->GetCount(); ++i) doc.GetRoot()->AttachChild(*items->GetItem(i));
        EXPECT_EQ(Saved(doc), "<r><item n=\"1\">a</item><item n=\"2\">b</item><item n=\"3\">c</item></r>");
        switch (variant) {
        case 0:
            doc.GetRoot()->RemoveChildren();
            break;
        case 1:
            doc.Close();
            break;
        case 2: { // onwards to a third document and back again, while the list lives
            CTarn third;
            ASSERT_TRUE(third.LoadXml(u"<t/>"));
            third.GetRoot()->AttachChild(*items->GetItem(0));
            other.GetRoot()->AttachChild(*items->GetItem(1));
            third.GetRoot()->RemoveChildren();
            doc.GetRoot()->SetValue(u"text");
            break;
        }
        default:
            other.Close();
            doc.GetRoot()->RemoveChildren();
            break;
        }
        for (std::int32_t i = 0; i < items->GetCount(); ++i)
            EXPECT_EQ(N(items->GetItem(i)->GetAttribute(u"n")), std::to_string(i + 1));
        items.reset(); // now what nothing holds goes
        EXPECT_FALSE(other.LoadXml(u"<"));
    }
}

// ---- Copies and imports ----------------------------------------------------------------------------------

TEST_F(TreeEdits, CloneCopiesANodeInItsDocument) {
    struct Case {
        const char* name;
        const char16_t* xml;
        const char16_t* node; // XPath from the root element
        bool deep;
        const char* expected; // the document, the copy appended to the root element
    } cases[] = {
        {"deep", u"<r><a k='1'>t<b/><!--c--><?p d?><![CDATA[x]]></a></r>", u"a", true,
         "<r><a k=\"1\">t<b/><!--c--><?p d?><![CDATA[x]]></a><a k=\"1\">t<b/><!--c--><?p d?><![CDATA[x]]></a></r>"},
        {"shallow: the element and its attributes", u"<r><a k='1'>t<b/></a></r>", u"a", false,
         "<r><a k=\"1\">t<b/></a><a k=\"1\"/></r>"},
        {"a text", u"<r><a>t</a></r>", u"a/text()", true, "<r><a>t</a>t</r>"},
        {"a comment, shallow", u"<r><!--c--></r>", u"comment()", false, "<r><!--c--><!--c--></r>"},
        {"namespaces of its ancestors", u"<r xmlns:p='urn:p' xmlns='urn:d'><p:a p:k='1'><b/></p:a></r>", u"*", true,
         "<r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:a p:k=\"1\"><b/></p:a><p:a p:k=\"1\"><b/></p:a></r>"},
        {"an entity reference", u"<!DOCTYPE r [<!ENTITY e SYSTEM 'e.ent'>]><r><a>&e;</a></r>", u"a", true,
         "<!DOCTYPE r [\n<!ENTITY e SYSTEM \"e.ent\">\n]>\n<r><a>&e;</a><a>&e;</a></r>"},
        {"a DTD default stays one", u"<!DOCTYPE r [<!ATTLIST a d CDATA 'dv'>]><r><a/></r>", u"a", true,
         "<!DOCTYPE r [\n<!ATTLIST a d CDATA \"dv\">\n]>\n<r><a/><a/></r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.LoadXml(c.xml));
        const std::string before = Saved(doc);
        CTarnNodePtr copy = doc.GetRoot()->SelectSingleNode(c.node)->Clone(c.deep);
        ASSERT_FALSE(copy->IsNull());
        EXPECT_EQ(Saved(doc), before) << "the copy is not in the tree";
        doc.GetRoot()->AttachChild(*copy);
        EXPECT_EQ(Reopened(doc), c.expected);
    }
}

TEST_F(TreeEdits, CloneOfNodesThatCannotBeCopied) {
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r><r k='v'><a/></r>"));
    CTarnNode null;
    EXPECT_TRUE(null.Clone()->IsNull());
    EXPECT_TRUE(null.Clone(0)->IsNull());
    EXPECT_TRUE(doc.GetRoot()->SelectSingleNode(u"/")->Clone()->IsNull());
    // An attribute is copied as an attribute of no element.
    CTarnNodePtr attribute = doc.GetRoot()->SelectSingleNode(u"@k")->Clone();
    EXPECT_EQ(N(attribute->GetName()), "k");
    EXPECT_EQ(N(attribute->GetValue()), "v");
    EXPECT_TRUE(attribute->SelectSingleNode(u"..")->IsNull());
    EXPECT_EQ(Saved(doc), "<!DOCTYPE r>\n<r k=\"v\"><a/></r>");
}

TEST_F(TreeEdits, ACloneHoldsNoIdUntilItIsInTheTree) {
    ASSERT_TRUE(doc.LoadXml(u"<r><a xml:id='i' n='1'/></r>"));
    CTarnNodePtr copy = doc.GetRoot()->GetChild(u"a", 0)->Clone();
    ASSERT_TRUE(copy->SetAttribute(u"n", u"2"));
    EXPECT_EQ(ById(doc, "i"), "a1");
    doc.GetRoot()->GetChild(u"a", 0)->InsertBefore(*copy);
    EXPECT_EQ(ById(doc, "i"), "a2"); // the first holder in document order
    copy->Detach();
    EXPECT_EQ(ById(doc, "i"), "a1");
}

TEST_F(TreeEdits, ImportNodeCopiesFromAnyDocument) {
    ASSERT_TRUE(other.LoadXml(u"<o xmlns:p='urn:p' xmlns='urn:d'><p:x p:k='v' xml:id='i'><y>t</y></p:x></o>"));
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    CTarnNodePtr x = other.GetRoot()->GetChild(u"x", 0);
    CTarnNodePtr deep = doc.ImportNode(*x);
    CTarnNodePtr shallow = doc.ImportNode(*x, 0);
    ASSERT_FALSE(deep->IsNull());
    ASSERT_FALSE(shallow->IsNull());
    other.Close(); // nothing of the copies belongs to the old document
    EXPECT_EQ(Saved(doc), "<r/>");
    doc.GetRoot()->AttachChild(*deep);
    doc.GetRoot()->AttachChild(*shallow);
    EXPECT_EQ(Reopened(doc), "<r><p:x xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:k=\"v\" xml:id=\"i\"><y>t</y></p:x>"
                             "<p:x xmlns:p=\"urn:p\" p:k=\"v\" xml:id=\"i\"/></r>");
    EXPECT_EQ(ById(doc, "i"), "p:x");
    doc.AddSelectionNamespace(u"P", u"urn:p");
    doc.AddSelectionNamespace(u"D", u"urn:d");
    EXPECT_EQ(doc.SelectNodes(u"P:x")->GetCount(), 2);
    EXPECT_FALSE(doc.SelectSingleNode(u"P:x/D:y")->IsNull());
    // From the document itself, and into one without a root element.
    EXPECT_EQ(N(doc.ImportNode(*doc.GetRoot(), 0)->GetName()), "r");
    CTarn empty;
    ASSERT_TRUE(empty.LoadXml(u"<e/>"));
    empty.GetRoot()->Detach();
    CTarnNodePtr root = empty.ImportNode(*deep);
    ASSERT_FALSE(root->IsNull());
    empty.GetRoot()->AttachChild(*root); // no root: nothing to attach to
    EXPECT_TRUE(empty.GetRoot()->IsNull());
}

TEST_F(TreeEdits, ImportNodeRefusals) {
    ASSERT_TRUE(other.LoadXml(u"<!DOCTYPE o [<!ENTITY e SYSTEM 'e.ent'>]><o><x>&e;</x></o>"));
    CTarnNode null;
    CTarn none;
    EXPECT_TRUE(none.ImportNode(*other.GetRoot())->IsNull()) << "no document";
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    EXPECT_TRUE(doc.ImportNode(null)->IsNull());
    EXPECT_TRUE(doc.ImportNode(*other.GetRoot()->SelectSingleNode(u"/"))->IsNull());
    EXPECT_TRUE(doc.ImportNode(*other.GetRoot())->IsNull()) << "&e; is not declared here";
    EXPECT_FALSE(doc.ImportNode(*other.GetRoot(), 0)->IsNull()) << "shallow: no reference";
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r [<!ENTITY e SYSTEM 'mine.ent'>]><r/>"));
    CTarnNodePtr copy = doc.ImportNode(*other.GetRoot());
    ASSERT_FALSE(copy->IsNull());
    doc.GetRoot()->AttachChild(*copy);
    EXPECT_EQ(Reopened(doc), "<!DOCTYPE r [\n<!ENTITY e SYSTEM \"mine.ent\">\n]>\n<r><o><x>&e;</x></o></r>");
}

// ---- New children ------------------------------------------------------------------------------------------

TEST_F(TreeEdits, NewChildInANamespace) {
    ASSERT_TRUE(doc.LoadXml(U("<svg xmlns='" + N(kSvg) + "' xmlns:s='" + N(kSvg) + "'/>")));
    CTarnNodePtr root = doc.GetRoot();
    EXPECT_FALSE(root->NewChild(u"circle", u"", kSvg)->IsNull());
    EXPECT_FALSE(root->NewChild(u"circle")->IsNull()); // in no namespace
    EXPECT_FALSE(root->NewChild(u"rect", u"s", kSvg)->IsNull());
    EXPECT_FALSE(root->NewChild(u"g", u"q", u"urn:q")->NewChild(u"use", u"q", u"urn:q")->IsNull());
    EXPECT_TRUE(root->NewChild(u"a", u"q", u"")->IsNull()) << "a prefix needs a namespace";
    EXPECT_TRUE(root->NewChild(u"1a", u"", kSvg)->IsNull());
    EXPECT_TRUE(root->NewChild(u"a", u"xmlns", u"urn:q")->IsNull());
    EXPECT_TRUE(CTarnNode().NewChild(u"a", u"", kSvg)->IsNull());
    EXPECT_EQ(Reopened(doc), "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:s=\"http://www.w3.org/2000/svg\">"
                             "<circle/><circle xmlns=\"\"/><s:rect/><q:g xmlns:q=\"urn:q\"><q:use/></q:g></svg>");
}

TEST_F(TreeEdits, NewNodesOfEveryKindBuildMixedContent) {
    ASSERT_TRUE(doc.LoadXml(u"<r><p/></r>"));
    CTarnNodePtr p = doc.GetRoot()->GetChild(u"p", 0);
    EXPECT_EQ(N(p->NewText(u"Hello & <")->GetValue()), "Hello & <");
    EXPECT_TRUE(p->NewChild(u"b")->SetValue(u"big"));
    EXPECT_FALSE(p->NewText(u" world")->IsNull());
    EXPECT_FALSE(p->NewCData(u"<raw>")->IsNull());
    EXPECT_FALSE(p->NewComment(u" note ")->IsNull());
    EXPECT_FALSE(p->NewProcessingInstruction(u"xml-stylesheet", u"href=\"s.css\"")->IsNull());
    EXPECT_FALSE(p->NewText(u"")->IsNull());
    CTarnNodePtr top = doc.GetRoot()->SelectSingleNode(u"/");
    EXPECT_FALSE(top->NewComment(u"after")->IsNull());
    EXPECT_FALSE(top->NewProcessingInstruction(u"pi", u"")->IsNull());
    EXPECT_EQ(Reopened(doc), "<r><p>Hello &amp; &lt;<b>big</b> world<![CDATA[<raw>]]><!-- note -->"
                             "<?xml-stylesheet href=\"s.css\"?></p></r>\n<!--after-->\n<?pi?>");
    EXPECT_EQ(N(p->GetValue()), "Hello & <big world<raw>");
}

TEST_F(TreeEdits, NewNodesRefuseContentNoFileCouldHold) {
    struct Case {
        const char* name;
        const char16_t* kind;   // text, cdata, comment, pi
        const char16_t* parent; // XPath from the root element
        const char16_t* content;
        const char16_t* data; // a PI's
    } cases[] = {
        {"text with U+0001", u"text", u".", u"a\u0001b", u""},
        {"text with U+FFFE", u"text", u".", u"a\uFFFE", u""},
        {"text with an unpaired surrogate", u"text", u".", u"a\xD800", u""},
        {"text beside the root element", u"text", u"/", u"t", u""},
        {"text under a text", u"text", u"a/text()", u"t", u""},
        {"text under an attribute", u"text", u"@k", u"t", u""},
        {"CDATA holding ]]>", u"cdata", u".", u"a]]>b", u""},
        {"CDATA beside the root element", u"cdata", u"/", u"t", u""},
        {"comment holding --", u"comment", u".", u"a--b", u""},
        {"comment ending in -", u"comment", u".", u"a-", u""},
        {"comment with U+0008", u"comment", u".", u"\u0008", u""},
        {"comment under a comment", u"comment", u"comment()", u"c", u""},
        {"PI target xml", u"pi", u".", u"xml", u"version=\"1.0\""},
        {"PI target XML", u"pi", u"/", u"XML", u"d"},
        {"PI target Xml", u"pi", u".", u"Xml", u"d"},
        {"PI target with a colon", u"pi", u".", u"p:q", u"d"},
        {"PI target that is no name", u"pi", u".", u"1a", u"d"},
        {"PI target empty", u"pi", u".", u"", u"d"},
        {"PI data holding ?>", u"pi", u".", u"t", u"a?>b"},
        {"PI data after white space", u"pi", u".", u"t", u" d"},
        {"PI data with U+0001", u"pi", u".", u"t", u"\u0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.LoadXml(u"<r k='v'><a>t</a><!--c--></r>"));
        const std::string before = Saved(doc);
        CTarnNodePtr parent = doc.GetRoot()->SelectSingleNode(c.parent);
        ASSERT_FALSE(parent->IsNull());
        const std::u16string kind = c.kind;
        CTarnNodePtr made = kind == u"text"      ? parent->NewText(c.content)
                            : kind == u"cdata"   ? parent->NewCData(c.content)
                            : kind == u"comment" ? parent->NewComment(c.content)
                                                 : parent->NewProcessingInstruction(c.content, c.data);
        EXPECT_TRUE(made->IsNull());
        EXPECT_EQ(Saved(doc), before);
    }
    CTarnNode null;
    EXPECT_TRUE(null.NewText(u"t")->IsNull());
    EXPECT_TRUE(null.NewCData(u"t")->IsNull());
    EXPECT_TRUE(null.NewComment(u"t")->IsNull());
    EXPECT_TRUE(null.NewProcessingInstruction(u"t", u"d")->IsNull());
}
