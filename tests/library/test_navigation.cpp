// Node kinds, name parts and navigation over nodes of every kind; the other calls on the document node,
// a DOCTYPE, an attribute and an entity reference; iterating a list.
#include "TestSupport.h"

#include <sys/stat.h>

#include <functional>
#include <iterator>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Every kind of node: comment, processing instruction and DOCTYPE (with a subset holding a comment and a
// processing instruction) before the root, text, CDATA, a kept entity reference (the entity is not read),
// prefixed elements and attributes, and a default namespace with an unprefixed attribute under it.
constexpr const char16_t* kFixture =
    u"<?xml version='1.0'?>\n<!--before--><?pi data?>"
    u"<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY ext SYSTEM 'missing.ent'><!--in subset--><?spi sdata?>]>\n"
    u"<r xmlns:p='urn:p' p:a='1' b='2'>text<![CDATA[cdata]]>&ext;"
    u"<p:x xmlns='urn:d' xml:lang='en'><k c='3'/>tail</p:x><!--inner--><?ipi idata?></r>\n<!--after-->";

// A node as the tables name it: its kind and its name, or for character data and comments its text.
// Every node of the fixture has a name of its own, so equal names are the same node.
std::string Id(const CTarnNodePtr& n) {
    switch (n->GetType()) {
    case TarnNodeType::None:
        return "-";
    case TarnNodeType::Document:
        return "doc";
    case TarnNodeType::Element:
        return "e " + N(n->GetName());
    case TarnNodeType::Attribute:
        return "a " + N(n->GetName());
    case TarnNodeType::Text:
        return "t " + N(n->GetValue());
    case TarnNodeType::CData:
        return "cd " + N(n->GetValue());
    case TarnNodeType::EntityReference:
        return "er " + N(n->GetName());
    case TarnNodeType::ProcessingInstruction:
        return "pi " + N(n->GetName());
    case TarnNodeType::Comment:
        return "c " + N(n->GetValue());
    case TarnNodeType::DocumentType:
        return "dt " + N(n->GetName());
    }
    return "?";
}

// The nodes of a list joined by "|"; "(no list)" for a list-less one.
std::string Ids(const CTarnNodesPtr& list) {
    if (list->GetCount() < 0) return "(no list)";
    std::string out;
    for (std::int32_t i = 0; i < list->GetCount(); ++i) out += (i ? "|" : "") + Id(list->GetItem(i));
    return out;
}

class Navigation : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(doc.LoadXml(kFixture));
    }

public: // for the tables' lambdas
    // The document as Save writes it.
    std::string Saved() {
        EXPECT_TRUE(doc.Save(Path("nav.xml")));
        return ReadFile(dir / "nav.xml");
    }
    CTarnNodePtr DocumentNode() { return doc.SelectSingleNode(u"/"); }
    // The DOCTYPE and the entity reference, which XPath does not select.
    CTarnNodePtr Doctype() { return DocumentNode()->GetChildNodes()->GetItem(2); }
    CTarnNodePtr Reference() { return doc.GetRoot()->GetChildNodes()->GetItem(2); }
    CTarn doc;
};

using Reach = std::function<CTarnNodePtr(Navigation&)>;

Reach Select(const char16_t* expr) {
    return [expr](Navigation& t) { return t.DocumentNode()->SelectSingleNode(expr); };
}

struct Case {
    const char* what;
    Reach reach;
    TarnNodeType type;
    const char* local;
    const char* prefix;
    const char* uri;
    const char* parent;
    const char* first;
    const char* last;
    const char* next;
    const char* previous;
    const char* children;
};

constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kTop = "c before|pi pi|dt r|e r|c after";
constexpr const char* kRootChildren = "t text|cd cdata|er ext|e p:x|c inner|pi ipi";

} // namespace

TEST_F(Navigation, EveryKindOfNodeKnowsItsKindNameAndNeighbours) {
    const Case cases[] = {
        {"null node", [](Navigation&) { return std::make_shared<CTarnNode>(); }, TarnNodeType::None, "", "", "", "-",
         "-", "-", "-", "-", "(no list)"},
        {"document node", Select(u"/"), TarnNodeType::Document, "", "", "", "-", "c before", "c after", "-", "-", kTop},
        {"comment before the root", Select(u"/comment()[1]"), TarnNodeType::Comment, "", "", "", "doc", "-", "-",
         "pi pi", "-", ""},
        {"processing instruction", Select(u"/processing-instruction()"), TarnNodeType::ProcessingInstruction, "", "",
         "", "doc", "-", "-", "dt r", "c before", ""},
        {"DOCTYPE", [](Navigation& t) { return t.Doctype(); }, TarnNodeType::DocumentType, "", "", "", "doc", "-", "-",
         "e r", "pi pi", ""},
        {"root element", [](Navigation& t) { return t.doc.GetRoot(); }, TarnNodeType::Element, "r", "", "", "doc",
         "t text", "pi ipi", "c after", "dt r", kRootChildren},
        {"text", Select(u"/*/text()[1]"), TarnNodeType::Text, "", "", "", "e r", "-", "-", "cd cdata", "-", ""},
        {"CDATA", Select(u"/*/text()[2]"), TarnNodeType::CData, "", "", "", "e r", "-", "-", "er ext", "t text", ""},
        {"entity reference", [](Navigation& t) { return t.Reference(); }, TarnNodeType::EntityReference, "", "", "",
         "e r", "-", "-", "e p:x", "cd cdata", ""},
        {"prefixed element", Select(u"/*/*[1]"), TarnNodeType::Element, "x", "p", "urn:p", "e r", "e k", "t tail",
         "c inner", "er ext", "e k|t tail"},
        {"element in the default namespace", Select(u"//*[local-name() = 'k']"), TarnNodeType::Element, "k", "",
         "urn:d", "e p:x", "-", "-", "t tail", "-", ""},
        {"last text of an element", Select(u"/*/*/text()"), TarnNodeType::Text, "", "", "", "e p:x", "-", "-", "-",
         "e k", ""},
        {"comment in an element", Select(u"/*/comment()"), TarnNodeType::Comment, "", "", "", "e r", "-", "-", "pi ipi",
         "e p:x", ""},
        {"last child", Select(u"/*/processing-instruction()"), TarnNodeType::ProcessingInstruction, "", "", "", "e r",
         "-", "-", "-", "c inner", ""},
        {"comment after the root", Select(u"/comment()[2]"), TarnNodeType::Comment, "", "", "", "doc", "-", "-", "-",
         "e r", ""},
        {"prefixed attribute", Select(u"/*/@*[1]"), TarnNodeType::Attribute, "a", "p", "urn:p", "e r", "-", "-", "-",
         "-", ""},
        {"unprefixed attribute", Select(u"/*/@b"), TarnNodeType::Attribute, "b", "", "", "e r", "-", "-", "-", "-", ""},
        {"unprefixed attribute under a default namespace", Select(u"//@c"), TarnNodeType::Attribute, "c", "", "",
         "e k", "-", "-", "-", "-", ""},
        {"xml:lang", Select(u"//@xml:lang"), TarnNodeType::Attribute, "lang", "xml", kXmlNamespace, "e p:x", "-", "-",
         "-", "-", ""},
        {"top of a detached subtree",
         [](Navigation& t) {
             auto x = t.DocumentNode()->SelectSingleNode(u"/*/*[1]");
             x->Detach();
             return x;
         },
         TarnNodeType::Element, "x", "p", "urn:p", "-", "e k", "t tail", "-", "-", "e k|t tail"},
        {"node of a detached subtree",
         [](Navigation& t) {
             auto k = t.DocumentNode()->SelectSingleNode(u"//*[local-name() = 'k']");
             k->GetParent()->Detach();
             return k;
         },
         TarnNodeType::Element, "k", "", "urn:d", "e p:x", "-", "-", "t tail", "-", ""},
        {"attribute of a detached element",
         [](Navigation& t) {
             auto lang = t.DocumentNode()->SelectSingleNode(u"//@xml:lang");
             t.DocumentNode()->SelectSingleNode(u"/*/*[1]")->Detach();
             return lang;
         },
         TarnNodeType::Attribute, "lang", "xml", kXmlNamespace, "e p:x", "-", "-", "-", "-", ""},
        {"attribute replaced while held",
         [](Navigation& t) {
             auto b = t.DocumentNode()->SelectSingleNode(u"/*/@b");
             EXPECT_TRUE(t.doc.GetRoot()->SetAttribute(u"b", u"3"));
             return b;
         },
         TarnNodeType::Attribute, "b", "", "", "-", "-", "-", "-", "-", ""},
        {"root element after Close",
         [](Navigation& t) {
             auto root = t.doc.GetRoot();
             t.doc.Close();
             return root;
         },
         TarnNodeType::Element, "r", "", "", "doc", "t text", "pi ipi", "c after", "dt r", kRootChildren},
        {"text after Close",
         [](Navigation& t) {
             auto text = t.DocumentNode()->SelectSingleNode(u"/*/text()[1]");
             t.doc.Close();
             return text;
         },
         TarnNodeType::Text, "", "", "", "e r", "-", "-", "cd cdata", "-", ""},
        // A created document holds its declaration as an "xml" processing instruction, shown no more than a
        // parsed document's declaration; XPath still selects it.
        {"root of a created document",
         [](Navigation& t) {
             EXPECT_TRUE(t.doc.Create(u"made"));
             return t.doc.GetRoot();
         },
         TarnNodeType::Element, "made", "", "", "doc", "-", "-", "-", "-", ""},
        {"document node of a created document",
         [](Navigation& t) {
             EXPECT_TRUE(t.doc.Create(u"made"));
             return t.DocumentNode();
         },
         TarnNodeType::Document, "", "", "", "-", "e made", "e made", "-", "-", "e made"},
        {"declaration of a created document, selected",
         [](Navigation& t) {
             EXPECT_TRUE(t.doc.Create(u"made"));
             return t.DocumentNode()->SelectSingleNode(u"/processing-instruction('xml')");
         },
         TarnNodeType::ProcessingInstruction, "", "", "", "doc", "-", "-", "e made", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(doc.LoadXml(kFixture));
        const CTarnNodePtr n = c.reach(*this);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->GetType(), c.type);
        EXPECT_EQ(N(n->GetLocalName()), c.local);
        EXPECT_EQ(N(n->GetPrefix()), c.prefix);
        EXPECT_EQ(N(n->GetNamespaceURI()), c.uri);
        EXPECT_EQ(Id(n->GetParent()), c.parent);
        EXPECT_EQ(Id(n->GetFirstChild()), c.first);
        EXPECT_EQ(Id(n->GetLastChild()), c.last);
        EXPECT_EQ(Id(n->GetNextSibling()), c.next);
        EXPECT_EQ(Id(n->GetPreviousSibling()), c.previous);
        EXPECT_EQ(Ids(n->GetChildNodes()), c.children);
    }
}

namespace {
// Every node below n in document order (n itself first), reached by the first child and sibling steps;
// each one's parent is checked to be the node it was reached from.
void WalkForward(const CTarnNodePtr& n, std::vector<std::string>& out) {
    out.push_back(Id(n));
    for (CTarnNodePtr c = n->GetFirstChild(); !c->IsNull(); c = c->GetNextSibling()) {
        EXPECT_EQ(Id(c->GetParent()), Id(n)) << "parent of " << Id(c);
        WalkForward(c, out);
    }
}

// The same nodes through GetChildNodes, the children checked to be those the backward steps give.
void WalkLists(const CTarnNodePtr& n, std::vector<std::string>& out) {
    out.push_back(Id(n));
    const CTarnNodesPtr children = n->GetChildNodes();
    std::vector<std::string> backward;
    for (CTarnNodePtr c = n->GetLastChild(); !c->IsNull(); c = c->GetPreviousSibling())
        backward.insert(backward.begin(), Id(c));
    std::vector<std::string> listed;
    for (const CTarnNodePtr& c : *children) {
        listed.push_back(Id(c));
        WalkLists(c, out);
    }
    EXPECT_EQ(listed, backward) << "children of " << Id(n);
}
} // namespace

TEST_F(Navigation, StepsAndChildListsVisitTheSameNodes) {
    std::vector<std::string> steps, lists;
    WalkForward(DocumentNode(), steps);
    WalkLists(DocumentNode(), lists);
    EXPECT_EQ(steps, lists);
    const std::vector<std::string> expected = {"doc",    "c before", "pi pi", "dt r",   "e r",     "t text", "cd cdata",
                                               "er ext", "e p:x",    "e k",   "t tail", "c inner", "pi ipi", "c after"};
    EXPECT_EQ(steps, expected);

    // A detached subtree, walked from its top.
    CTarnNodePtr x = doc.SelectSingleNode(u"*[1]");
    x->Detach();
    steps.clear();
    lists.clear();
    WalkForward(x, steps);
    WalkLists(x, lists);
    EXPECT_EQ(steps, lists);
    EXPECT_EQ(steps, (std::vector<std::string>{"e p:x", "e k", "t tail"}));
}

// The calls that read on the document node, the DOCTYPE, an attribute and an entity reference give what
// they give any node of their kind; those that write are refused or change nothing.
TEST_F(Navigation, OtherCallsOnSpecialNodesAreHarmless) {
    struct Target {
        const char* what;
        std::function<CTarnNodePtr(Navigation&)> reach;
        const char* name;
        const char* value;
        const char* elementChildren; // GetChildren
        const char* selected;        // SelectNodes("node()")
        const char* up;              // SelectSingleNode("..")
        bool detachKeeps;            // Detach leaves it where it is
    };
    const Target targets[] = {
        {"document node", [](Navigation& t) { return t.DocumentNode(); }, "#document", "textcdatatail", "e r",
         "c before|pi pi|e r|c after", "-", true},
        {"DOCTYPE", [](Navigation& t) { return t.Doctype(); }, "r", "", "", "", "doc", true},
        {"attribute", [](Navigation& t) { return t.DocumentNode()->SelectSingleNode(u"/*/@b"); }, "b", "2", "", "",
         "e r", true},
        {"entity reference", [](Navigation& t) { return t.Reference(); }, "ext", "", "", "", "e r", false},
    };
    const std::string original = Saved();
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        ASSERT_TRUE(doc.LoadXml(kFixture));
        CTarnNodePtr n = target.reach(*this);
        EXPECT_EQ(N(n->GetName()), target.name);
        EXPECT_EQ(N(n->GetValue()), target.value);
        EXPECT_EQ(Ids(n->GetChildren()), target.elementChildren);
        EXPECT_EQ(Ids(n->SelectNodes(u"node()")), target.selected);
        EXPECT_TRUE(n->SelectSingleNode(u"comment()")->IsNull() || target.selected[0] == 'c');
        EXPECT_EQ(Id(n->SelectSingleNode(u"..")), target.up);
        for (const char16_t* expr : {u"ancestor-or-self::node()", u"following::comment()[1]", u"preceding::node()",
                                     u"following-sibling::node()", u"preceding-sibling::node()", u"//node()",
                                     u"descendant-or-self::node()", u"@*", u"namespace::*", u"self::node()/.."})
            EXPECT_GE(n->SelectNodes(expr)->GetCount(), 0) << N(expr);
        EXPECT_EQ(N(n->GetAttribute(u"b")), "");
        EXPECT_EQ(n->GetAttribute(u"b", 7), 7);
        EXPECT_TRUE(n->GetChild(u"r", 0)->IsNull() || target.elementChildren[0] == 'e');

        // What writes: refused, or nothing to do.
        EXPECT_FALSE(n->SetAttribute(u"n", u"v"));
        EXPECT_FALSE(n->SetAttribute(u"n", 1.5, u"q", u"urn:q"));
        EXPECT_TRUE(n->GetChild(u"made")->IsNull());
        EXPECT_TRUE(n->NewChild(u"made")->IsNull());
        CTarnNode element(doc.CreateNode(u"made"));
        n->AttachChild(element);
        EXPECT_TRUE(element.GetParent()->IsNull());
        element.AttachChild(*n);
        EXPECT_TRUE(element.GetFirstChild()->IsNull());
        if (n->GetType() != TarnNodeType::Attribute) {
            EXPECT_FALSE(n->SetValue(u"v"));
            EXPECT_FALSE(n->SetValue(DWORD{7}));
            EXPECT_EQ(N(n->GetValue(u"def")), target.value[0] ? target.value : "def");
            if (!target.value[0]) {
                EXPECT_EQ(n->GetValue(5), 5);
                EXPECT_TRUE(n->GetValue(true));
                EXPECT_EQ(n->GetValue(2.5), 2.5);
            }
        }
        if (n->GetType() != TarnNodeType::Document) { EXPECT_TRUE(n->RemoveChildren()); }
        if (target.detachKeeps) { EXPECT_EQ(&n->Detach(), n.get()); }
        EXPECT_EQ(Saved(), original);
        if (!target.detachKeeps) {
            n->Detach();
            EXPECT_TRUE(n->GetParent()->IsNull());
        }
    }
}

// Entity references anywhere in the tree point into the declarations the DOCTYPE holds: it stays with its
// document, and emptying the document node keeps it (and the declaration).
TEST_F(Navigation, TheDoctypeStaysWithItsDocument) {
    CTarnNodePtr reference = Reference();
    CTarnNodePtr doctype = Doctype();
    CTarnNodePtr top = DocumentNode(); // the selections of the document need its root element
    doctype->Detach();
    EXPECT_EQ(Id(doctype->GetParent()), "doc");

    EXPECT_TRUE(top->RemoveChildren());
    EXPECT_EQ(Ids(top->GetChildNodes()), "dt r");
    EXPECT_EQ(Id(reference->GetParent()), "e r"); // held, in the detached root
    EXPECT_EQ(N(reference->GetParent()->GetValue()), "textcdatatail");
    EXPECT_FALSE(top->GetChild(u"fresh")->IsNull());
    const std::string saved = Saved();
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE r [", 0), 0u) << saved;
    EXPECT_NE(saved.find("<!ENTITY ext SYSTEM \"missing.ent\">"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<fresh/>"), std::string::npos) << saved;

    // The same for a created document: its declaration stays in front.
    ASSERT_TRUE(doc.Create(u"made"));
    top = DocumentNode();
    EXPECT_TRUE(top->RemoveChildren());
    EXPECT_TRUE(doc.GetRoot()->IsNull());
    EXPECT_FALSE(top->GetChild(u"again")->IsNull());
    EXPECT_EQ(Saved(), "<?xml version=\"1.0\" ?>\n<again/>\n");
}

TEST_F(Navigation, ListsWorkInRangeFor) {
    static_assert(std::input_iterator<CTarnNodes::Iterator>);
    std::vector<std::string> seen;
    const CTarnNodesPtr children = doc.GetRoot()->GetChildNodes();
    for (const CTarnNodePtr& n : *children) seen.push_back(Id(n));
    EXPECT_EQ(seen, (std::vector<std::string>{"t text", "cd cdata", "er ext", "e p:x", "c inner", "pi ipi"}));

    int visits = 0;
    CTarnNodes listless(doc.GetRoot()->SelectNodes(u"*["));
    ASSERT_EQ(listless.GetCount(), -1);
    for ([[maybe_unused]] const CTarnNodePtr& n : listless) ++visits;
    CTarnNodesPtr empty = doc.GetRoot()->SelectNodes(u"nothing");
    ASSERT_EQ(empty->GetCount(), 0);
    for ([[maybe_unused]] const CTarnNodePtr& n : *empty) ++visits;
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE((*CTarnNodes::Iterator())->IsNull()); // a position in no list reads as a null node
}

// A handle just returned is iterated whole: the loop holds it (ASan reports the list freed otherwise).
TEST_F(Navigation, AHandleJustReturnedIteratesWhole) {
    std::vector<std::string> seen;
    for (const CTarnNodePtr& n : doc.GetRoot()->GetChildNodes()) seen.push_back(Id(n));
    EXPECT_EQ(seen, (std::vector<std::string>{"t text", "cd cdata", "er ext", "e p:x", "c inner", "pi ipi"}));
    int visits = 0;
    for ([[maybe_unused]] const CTarnNodePtr& n : doc.GetRoot()->SelectNodes(u"*[")) ++visits;
    for ([[maybe_unused]] const CTarnNodePtr& n : CTarnNodesPtr()) ++visits;
    EXPECT_EQ(visits, 0);
}

// An entity the system catalog maps to a local file stays a reference, among the text around it, and
// reads as the entity's text.
TEST_F(Navigation, ACatalogEntityIsAReferenceBetweenTexts) {
    struct stat info {};
    if (::stat("/usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd", &info) != 0)
        GTEST_SKIP() << "docbook-xml is not installed";
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE article PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" "
                            u"\"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\">"
                            u"<article><para>a &mdash; b</para></article>"));
    const CTarnNodesPtr parts = doc.GetRoot()->GetFirstChild()->GetChildNodes();
    EXPECT_EQ(Ids(parts), "t a |er mdash|t  b");
    EXPECT_EQ(N(parts->GetItem(1)->GetValue()), "\u2014");
}
