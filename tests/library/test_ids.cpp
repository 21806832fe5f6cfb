// id(): for each value, the first element in document order of the tree that holds it as an ID (an
// xml:id, or an attribute the internal subset declares ID), whatever moves, frees or changes the
// attributes; never an element that left the tree, which may have been freed.
#include "TestSupport.h"

#include <functional>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";

BOOL SetXmlId(CTarnNode& element, const char16_t* value) {
    return element.SetAttribute(u"id", value, u"xml", kXmlNamespace);
}

class Ids : public TempDir {
public: // for the cases' steps
    // What id('value') selects: each element's name followed by its attribute n, or "none".
    static std::string ById(CTarn& document, const std::string& value) {
        CTarnNodesPtr found = document.SelectNodes(U("id('" + value + "')"));
        if (found->GetCount() < 0) return "no list";
        std::string out;
        for (std::int32_t i = 0; i < found->GetCount(); ++i)
            out += (i ? " " : "") + N(found->GetItem(i)->GetName()) + N(found->GetItem(i)->GetAttribute(u"n"));
        return out.empty() ? "none" : out;
    }
    // The same in a copy of the tree, saved and opened again.
    std::string Reopened(const std::string& value) {
        EXPECT_TRUE(doc.Save(Path("copy.xml")));
        CTarn copy;
        EXPECT_TRUE(copy.Open(Path("copy.xml")));
        return ById(copy, value);
    }
    CTarnNodePtr E(int n) { return doc.SelectSingleNode(U("//*[@n='" + std::to_string(n) + "']")); }
    CTarn doc;
};

} // namespace

TEST_F(Ids, NoEntryOutlivesTheAttributeThatHeldIt) {
    // " a" is stored as written but looked up by libxml2's removal as "a": each way of taking the
    // holder away must still take its entry out, or id(' a') hands out the freed element and the
    // value can never be given to another element.
    struct Case {
        const char* name;
        const char16_t* xml;
        std::function<void(Ids&)> give;     // makes element 1 hold " a"
        std::function<void(Ids&)> takeAway; // takes it away from the tree, or the value from it
    } cases[] = {
        {"loaded, children removed", u"<r><e xml:id=' a' n='1'/></r>", [](Ids&) {},
         [](Ids& t) { t.doc.GetRoot()->RemoveChildren(); }},
        {"loaded, children removed while a handle holds it", u"<r><e xml:id=' a' n='1'/></r>", [](Ids&) {},
         [](Ids& t) {
             CTarnNode held(t.E(1));
             t.doc.GetRoot()->RemoveChildren();
         }},
        {"entered twice through an entity, children removed",
         u"<!DOCTYPE r [<!ENTITY e \"<e xml:id=' a' n='1'/>\">]><r>&e;&e;</r>", [](Ids&) {},
         [](Ids& t) { t.doc.GetRoot()->RemoveChildren(); }},
        {"children removed while a node list lives", u"<r><e xml:id=' a' n='1'/></r>", [](Ids&) {},
         [](Ids& t) {
             CTarnNodesPtr list = t.doc.SelectNodes(u"//e");
             t.doc.GetRoot()->RemoveChildren();
         }},
        {"built by SetAttribute, detached, handle dropped", u"<r/>",
         [](Ids& t) {
             CTarnNodePtr e = t.doc.GetRoot()->NewChild(u"e");
             e->SetAttribute(u"n", u"1");
             SetXmlId(*e, u" a");
         },
         [](Ids& t) { t.E(1)->Detach(); }},
        {"declared ID set by SetAttribute, SetValue on its parent",
         u"<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r><e id='b' n='1'/></r>",
         [](Ids& t) { t.E(1)->SetAttribute(u"id", u" a"); }, [](Ids& t) { t.doc.GetRoot()->SetValue(u"text"); }},
        {"set on the attribute node, element detached", u"<r><e xml:id='b' n='1'/></r>",
         [](Ids& t) { t.doc.SelectSingleNode(u"//@xml:id")->SetValue(u" a"); }, [](Ids& t) { t.E(1)->Detach(); }},
        {"moved into a detached subtree", u"<r><e xml:id=' a' n='1'/></r>", [](Ids&) {},
         [](Ids& t) {
             CTarnNode box(t.doc.CreateNode(u"box"));
             CTarnNode e(t.E(1));
             box.AttachChild(e);
         }},
        {"attribute replaced while a handle holds it", u"<r><e xml:id=' a' n='1'/></r>", [](Ids&) {},
         [](Ids& t) {
             CTarnNode held(t.doc.SelectSingleNode(u"//@xml:id"));
             SetXmlId(*t.E(1), u"b");
         }},
        {"value changed on the attribute node", u"<r><e xml:id=' a' n='1'/></r>", [](Ids&) {},
         [](Ids& t) { t.doc.SelectSingleNode(u"//@xml:id")->SetValue(u"b"); }},
        {"value changed by SetAttribute", u"<r><e xml:id='  a' n='1'/></r>", [](Ids& t) { SetXmlId(*t.E(1), u" a"); },
         [](Ids& t) { SetXmlId(*t.E(1), u"b"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.LoadXml(c.xml));
        c.give(*this);
        ASSERT_EQ(ById(doc, " a"), "e1");
        c.takeAway(*this);
        EXPECT_EQ(ById(doc, " a"), "none");
        EXPECT_EQ(Reopened(" a"), "none");
        // The value is free for another element.
        ASSERT_TRUE(SetXmlId(*doc.GetRoot(), u" a"));
        EXPECT_EQ(ById(doc, " a"), "r");
    }
}

TEST_F(Ids, TheFirstHolderInDocumentOrderIsFound) {
    // Several elements may hold one value; id() gives the first in document order, as it does in a copy
    // saved and opened again, also after the one it gave leaves or the tree changes around them.
    constexpr char16_t kThree[] = u"<r><e xml:id='x' n='1'/><e xml:id='x' n='2'/><e xml:id='x' n='3'/></r>";
    struct Case {
        const char* name;
        const char16_t* xml;
        std::function<void(Ids&)> change;
        const char* x; // what id('x') then gives
        const char* y; // and id('y')
    } cases[] = {
        {"as loaded", kThree, [](Ids&) {}, "e1", "none"},
        {"first detached", kThree, [](Ids& t) { t.E(1)->Detach(); }, "e2", "none"},
        {"first detached while a handle holds it", kThree,
         [](Ids& t) {
             CTarnNode held(t.E(1));
             held.Detach();
         },
         "e2", "none"},
        {"second detached, then first", kThree,
         [](Ids& t) {
             t.E(2)->Detach();
             t.E(1)->Detach();
         },
         "e3", "none"},
        {"first given another value", kThree, [](Ids& t) { SetXmlId(*t.E(1), u"y"); }, "e2", "e1"},
        {"first given its value back", kThree,
         [](Ids& t) {
             SetXmlId(*t.E(1), u"y");
             t.doc.SelectSingleNode(u"//*[@n='1']/@xml:id")->SetValue(u"x");
         },
         "e1", "none"},
        {"first moved to the end", kThree,
         [](Ids& t) {
             CTarnNode e(t.E(1));
             t.doc.GetRoot()->AttachChild(e);
         },
         "e2", "none"},
        {"all removed, the last attached again", kThree,
         [](Ids& t) {
             CTarnNode e(t.E(3));
             t.doc.GetRoot()->RemoveChildren();
             t.doc.GetRoot()->AttachChild(e);
         },
         "e3", "none"},
        {"all removed", kThree, [](Ids& t) { t.doc.GetRoot()->RemoveChildren(); }, "none", "none"},
        {"first's subtree removed", u"<r><a><e xml:id='x' n='1'/></a><e xml:id='x' n='2'/></r>",
         [](Ids& t) { t.doc.GetRoot()->GetChild(u"a")->SetValue(u"text"); }, "e2", "none"},
        {"a subtree holding several removed",
         u"<r><a><e xml:id='x' n='1'/><e xml:id='x' n='2'/></a><e xml:id='x' n='3'/></r>",
         [](Ids& t) { t.doc.GetRoot()->GetChild(u"a")->Detach(); }, "e3", "none"},
        {"a holder attached before the first", u"<r><a/><e xml:id='x' n='2'/></r>",
         [](Ids& t) {
             CTarnNode e(t.doc.CreateNode(u"e"));
             e.SetAttribute(u"n", u"1");
             SetXmlId(e, u"x");
             t.doc.GetRoot()->GetChild(u"a")->AttachChild(e);
         },
         "e1", "none"},
        {"an ancestor of the first given the value", u"<r><a n='1'><e xml:id='x' n='2'/></a></r>",
         [](Ids& t) { SetXmlId(*t.E(1), u"x"); }, "a1", "none"},
        {"a later holder given another value", kThree, [](Ids& t) { SetXmlId(*t.E(2), u"y"); }, "e1", "e2"},
        {"declared IDs, first detached",
         u"<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r><e id='x' n='1'/><e id='x' n='2'/></r>",
         [](Ids& t) { t.E(1)->Detach(); }, "e2", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.LoadXml(c.xml));
        c.change(*this);
        EXPECT_EQ(ById(doc, "x"), c.x);
        EXPECT_EQ(ById(doc, "y"), c.y);
        EXPECT_EQ(Reopened("x"), c.x);
        EXPECT_EQ(Reopened("y"), c.y);
    }
    // The leading space stays part of the value.
    ASSERT_TRUE(doc.LoadXml(u"<r><e xml:id=' y' n='1'/><e xml:id=' y' n='2'/></r>"));
    E(1)->Detach();
    EXPECT_EQ(ById(doc, " y"), "e2");
}
