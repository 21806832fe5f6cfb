// An element's attributes as nodes, looked up by name as written or by namespace, and removed: the list is
// what "@*" selects, namespace declarations are no attributes, a removed ID is no longer found, and what a
// save writes is what remains.
#include "TestSupport.h"

#include <functional>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";
constexpr char16_t kXmlnsNamespace[] = u"http://www.w3.org/2000/xmlns/";

// "name=value" of each node, separated by spaces; "no list" for a list-less list.
std::string Listed(const CTarnNodesPtr& list) {
    if (list->GetCount() < 0) return "no list";
    std::string out;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
        out += (i ? " " : "") + N((*list)[i]->GetName()) + "=" + N((*list)[i]->GetValue());
    return out;
}

// What id('value') selects: each element's attribute n, or "none".
std::string ById(CTarn& doc, const std::string& value) {
    CTarnNodesPtr found = doc.SelectNodes(U("id('" + value + "')"));
    std::string out;
    for (std::int32_t i = 0; i < found->GetCount(); ++i)
        out += (i ? " " : "") + N(found->GetItem(i)->GetAttribute(u"n"));
    return out.empty() ? "none" : out;
}

class Attributes : public TempDir {
protected:
    // The document saved to a file, that file's text, and the file opened again into again.
    std::string SavedAndOpened(CTarn& doc, CTarn& again) {
        EXPECT_TRUE(doc.Save(Path("a.xml")));
        EXPECT_TRUE(again.Open(Path("a.xml")));
        return ReadFile(dir / "a.xml");
    }
};

} // namespace

TEST_F(Attributes, ListIsWhatAtStarSelects) {
    struct Case {
        const char16_t* xml;
        const char* listed;
    } cases[] = {
        {u"<r/>", ""},
        {u"<r a='1' b='2' c=''/>", "a=1 b=2 c="},
        // Declarations are not attributes; xml:lang is one.
        {u"<r xmlns='urn:d' xmlns:p='urn:p' p:x='1' y='&lt;' xml:lang='en'/>", "p:x=1 y=< xml:lang=en"},
        // DTD defaults come after what the start tag specifies.
        {u"<!DOCTYPE r [<!ATTLIST r d CDATA 'def' s CDATA 'sd'>]><r s='0' t='1'/>", "s=0 t=1 d=def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.xml));
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNode root(doc.GetRoot());
        CTarnNodesPtr list = root.GetAttributes();
        EXPECT_EQ(Listed(list), c.listed);
        CTarnNodesPtr selected = root.SelectNodes(u"@*");
        ASSERT_EQ(list->GetCount(), selected->GetCount());
        for (std::int32_t i = 0; i < list->GetCount(); ++i) {
            // The same nodes: a value set through one shows through the other.
            ASSERT_TRUE(list->GetItem(i)->SetValue(u"v" + U(std::to_string(i))));
            EXPECT_EQ(N(selected->GetItem(i)->GetValue()), "v" + std::to_string(i));
        }
    }
}

TEST_F(Attributes, ByNameAsWrittenAndByNamespace) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns='urn:d' xmlns:p='urn:p' xmlns:q='urn:q' a='1' p:b='2' q:b='3' xml:lang='en'/>"));
    CTarnNode root(doc.GetRoot());
    struct Named {
        const char16_t* name;
        bool has;
    } named[] = {
        {u"a", true},    {u"p:b", true},   {u"q:b", true},      {u"xml:lang", true},
        {u"b", false},   {u"lang", false}, {u"xmlns", false},   {u"xmlns:p", false},
        {u"z:b", false}, {u"", false},     {u"missing", false}, {u"\xd800", false},
    };
    for (const Named& c : named) {
        SCOPED_TRACE(N(c.name));
        EXPECT_EQ(root.HasAttribute(c.name), c.has ? 1 : 0);
    }
    struct Expanded {
        const char16_t* local;
        const char16_t* uri;
        const char* value; // null when missing
    } expanded[] = {
        {u"a", u"", "1"},
        {u"b", u"urn:p", "2"},
        {u"b", u"urn:q", "3"},
        {u"lang", kXmlNamespace, "en"},
        {u"b", u"", nullptr},        // no unprefixed b
        {u"a", u"urn:d", nullptr},   // the default namespace is not an attribute's
        {u"a", u"urn:p", nullptr},   // a is in no namespace
        {u"p:b", u"urn:p", nullptr}, // a local name, not one as written
        {u"p", kXmlnsNamespace, nullptr},
        {u"xmlns", u"", nullptr},
        {u"", u"", nullptr},
    };
    for (const Expanded& c : expanded) {
        SCOPED_TRACE(N(c.local) + " in " + N(c.uri));
        EXPECT_EQ(root.HasAttributeNS(c.local, c.uri), c.value ? 1 : 0);
        EXPECT_EQ(N(root.GetAttributeNS(c.local, c.uri)), c.value ? c.value : "");
    }
    // Whatever prefix a document gives the namespace.
    CTarn other;
    ASSERT_TRUE(other.LoadXml(u"<r xmlns:z='urn:p' z:b='4'/>"));
    EXPECT_EQ(N(other.GetRoot()->GetAttributeNS(u"b", u"urn:p")), "4");
    EXPECT_FALSE(other.GetRoot()->HasAttribute(u"p:b"));
}

TEST_F(Attributes, NullNodesAndOtherKindsHaveNone) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r a='1'>text<!--c--><?pi d?><![CDATA[x]]></r>"));
    CTarnNode root(doc.GetRoot());
    struct Case {
        const char* name;
        CTarnNodePtr node;
        std::int32_t count; // of GetAttributes
    } cases[] = {
        {"null", std::make_shared<CTarnNode>(), -1},
        {"text", root.SelectSingleNode(u"text()"), 0},
        {"comment", root.SelectSingleNode(u"comment()"), 0},
        {"processing instruction", root.SelectSingleNode(u"processing-instruction()"), 0},
        {"attribute", root.SelectSingleNode(u"@a"), 0},
        {"document", root.SelectSingleNode(u"/"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.node->IsNull(), c.count < 0);
        EXPECT_EQ(c.node->GetAttributes()->GetCount(), c.count);
        EXPECT_FALSE(c.node->HasAttribute(u"a"));
        EXPECT_FALSE(c.node->HasAttributeNS(u"a", u""));
        EXPECT_EQ(N(c.node->GetAttributeNS(u"a", u"")), "");
        EXPECT_FALSE(c.node->RemoveAttribute(u"a"));
        EXPECT_FALSE(c.node->RemoveAttributeNS(u"a", u""));
    }
    EXPECT_EQ(N(root.GetAttribute(u"a")), "1");
}

TEST_F(Attributes, RemovalLeavesTheRestAndSavesWhatRemains) {
    constexpr char16_t kPlain[] = u"<r xmlns:p='urn:p' a='1' p:b='2' xml:lang='en'/>";
    // Defaults belong to the DTD: a removed one is gone from the tree, and a save (which never writes
    // defaults) opens with it again, as any start tag without the attribute does.
    constexpr char16_t kDefaults[] = u"<!DOCTYPE r [<!ATTLIST r d CDATA 'def' s CDATA 'sd'>]><r s='0' t='1'/>";
    const auto named = [](const char16_t* name) { return [name](CTarnNode& e) { return e.RemoveAttribute(name); }; };
    const auto expanded = [](const char16_t* local, const char16_t* uri) {
        return [local, uri](CTarnNode& e) { return e.RemoveAttributeNS(local, uri); };
    };
    struct Case {
        const char* name;
        const char16_t* xml;
        std::function<BOOL(CTarnNode&)> remove;
        bool removed;
        const char* left;     // the attributes afterwards
        const char* saved;    // the start tag a save writes
        const char* reopened; // the attributes of the saved file, opened again
    } cases[] = {
        {"unprefixed", kPlain, named(u"a"), true, "p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" p:b=\"2\" xml:lang=\"en\"/>", "p:b=2 xml:lang=en"},
        // The declaration stays where the document wrote it.
        {"prefixed", kPlain, named(u"p:b"), true, "a=1 xml:lang=en", "<r xmlns:p=\"urn:p\" a=\"1\" xml:lang=\"en\"/>",
         "a=1 xml:lang=en"},
        {"xml:lang", kPlain, named(u"xml:lang"), true, "a=1 p:b=2", "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"/>",
         "a=1 p:b=2"},
        {"by namespace", kPlain, expanded(u"b", u"urn:p"), true, "a=1 xml:lang=en",
         "<r xmlns:p=\"urn:p\" a=\"1\" xml:lang=\"en\"/>", "a=1 xml:lang=en"},
        {"by namespace, none", kPlain, expanded(u"a", u""), true, "p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" p:b=\"2\" xml:lang=\"en\"/>", "p:b=2 xml:lang=en"},
        {"xml namespace", kPlain, expanded(u"lang", kXmlNamespace), true, "a=1 p:b=2",
         "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"/>", "a=1 p:b=2"},
        {"missing", kPlain, named(u"z"), false, "a=1 p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\" xml:lang=\"en\"/>", "a=1 p:b=2 xml:lang=en"},
        {"local name of a prefixed one", kPlain, named(u"b"), false, "a=1 p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\" xml:lang=\"en\"/>", "a=1 p:b=2 xml:lang=en"},
        {"a declaration", kPlain, named(u"xmlns:p"), false, "a=1 p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\" xml:lang=\"en\"/>", "a=1 p:b=2 xml:lang=en"},
        {"a declaration by namespace", kPlain, expanded(u"p", kXmlnsNamespace), false, "a=1 p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\" xml:lang=\"en\"/>", "a=1 p:b=2 xml:lang=en"},
        {"in another namespace", kPlain, expanded(u"b", u"urn:q"), false, "a=1 p:b=2 xml:lang=en",
         "<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\" xml:lang=\"en\"/>", "a=1 p:b=2 xml:lang=en"},
        {"defaulted", kDefaults, named(u"d"), true, "s=0 t=1", "<r s=\"0\" t=\"1\"/>", "s=0 t=1 d=def"},
        {"specified, with a default", kDefaults, named(u"s"), true, "t=1 d=def", "<r t=\"1\"/>", "t=1 d=def s=sd"},
        {"specified", kDefaults, named(u"t"), true, "s=0 d=def", "<r s=\"0\"/>", "s=0 d=def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNode root(doc.GetRoot());
        EXPECT_EQ(c.remove(root), c.removed ? 1 : 0);
        EXPECT_EQ(Listed(root.GetAttributes()), c.left);
        EXPECT_EQ(Listed(root.SelectNodes(u"@*")), c.left);
        EXPECT_FALSE(c.remove(root)) << "removed twice";
        CTarn again;
        const std::string saved = SavedAndOpened(doc, again);
        EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
        EXPECT_EQ(Listed(again.GetRoot()->GetAttributes()), c.reopened);
    }
}

TEST_F(Attributes, RemovingAnIdHolderForgetsTheId) {
    // id() gives the first holder in document order: once it loses the attribute, the next holder.
    struct Case {
        const char* name;
        const char16_t* xml;
        const char* value;
        std::function<BOOL(CTarnNode&)> remove;
    } cases[] = {
        {"xml:id", u"<r><e xml:id='x' n='1'/><e xml:id='x' n='2'/></r>", "x",
         [](CTarnNode& e) { return e.RemoveAttribute(u"xml:id"); }},
        {"xml:id by namespace", u"<r><e xml:id='x' n='1'/><e xml:id='x' n='2'/></r>", "x",
         [](CTarnNode& e) { return e.RemoveAttributeNS(u"id", kXmlNamespace); }},
        {"declared ID", u"<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r><e id='x' n='1'/><e id='x' n='2'/></r>", "x",
         [](CTarnNode& e) { return e.RemoveAttribute(u"id"); }},
        // Stored as written, looked up normalised by libxml2's own removal.
        {"value with a leading space", u"<r><e xml:id=' a' n='1'/><e xml:id=' a' n='2'/></r>", " a",
         [](CTarnNode& e) { return e.RemoveAttribute(u"xml:id"); }},
        {"while a handle holds the attribute", u"<r><e xml:id=' a' n='1'/><e xml:id=' a' n='2'/></r>", " a",
         [](CTarnNode& e) {
             CTarnNode held(e.SelectSingleNode(u"@xml:id"));
             return e.RemoveAttribute(u"xml:id");
         }},
        {"while a list holds the attribute", u"<r><e xml:id='x' n='1'/><e xml:id='x' n='2'/></r>", "x",
         [](CTarnNode& e) {
             CTarnNodesPtr list = e.GetAttributes();
             return e.RemoveAttribute(u"xml:id");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        ASSERT_EQ(ById(doc, c.value), "1");
        CTarnNode first(doc.SelectSingleNode(u"//*[@n='1']")), second(doc.SelectSingleNode(u"//*[@n='2']"));
        ASSERT_TRUE(c.remove(first));
        EXPECT_EQ(ById(doc, c.value), "2");
        ASSERT_TRUE(c.remove(second));
        EXPECT_EQ(ById(doc, c.value), "none");
        CTarn again;
        SavedAndOpened(doc, again);
        EXPECT_EQ(ById(again, c.value), "none");
        // The value is free for another holder.
        ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"n", u"r"));
        ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"id", U(c.value), u"xml", kXmlNamespace));
        EXPECT_EQ(ById(doc, c.value), "r");
    }
    // Removed from an element outside the tree, an ID does not come in with it.
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    CTarnNode made(doc.CreateNode(u"e"));
    ASSERT_TRUE(made.SetAttribute(u"xml:id", u"x"));
    ASSERT_TRUE(made.SetAttribute(u"n", u"1"));
    ASSERT_TRUE(made.RemoveAttribute(u"xml:id"));
    doc.GetRoot()->AttachChild(made);
    EXPECT_EQ(ById(doc, "x"), "none");
    ASSERT_TRUE(made.SetAttribute(u"xml:id", u"x"));
    EXPECT_EQ(ById(doc, "x"), "1");
}

TEST_F(Attributes, HandlesTakenBeforeARemovalStayUsable) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:p='urn:p' a='1' p:b='2' xml:id='x'/>"));
    CTarnNode root(doc.GetRoot());
    CTarnNodesPtr list = root.GetAttributes();
    CTarnNode prefixed(list->GetItem(1)), id(root.SelectSingleNode(u"@xml:id"));
    ASSERT_TRUE(root.RemoveAttribute(u"p:b"));
    ASSERT_TRUE(root.RemoveAttributeNS(u"id", kXmlNamespace));
    ASSERT_TRUE(root.RemoveAttribute(u"a")); // held only by the list
    EXPECT_EQ(Listed(root.GetAttributes()), "");
    // The list keeps what it named, detached, with its name and namespace.
    EXPECT_EQ(Listed(list), "a=1 p:b=2 xml:id=x");
    EXPECT_EQ(N(prefixed.GetName()), "p:b");
    EXPECT_TRUE(prefixed.GetAttributes()->GetCount() == 0);
    // A detached attribute's value changes alone; id() does not find it.
    EXPECT_TRUE(id.SetValue(u"y"));
    EXPECT_EQ(N(id.GetValue()), "y");
    EXPECT_EQ(ById(doc, "y"), "none");
    EXPECT_EQ(ById(doc, "x"), "none");
    CTarn again;
    const std::string saved = SavedAndOpened(doc, again);
    EXPECT_NE(saved.find("<r xmlns:p=\"urn:p\"/>"), std::string::npos) << saved;
    // The handles outlive the list and the document.
    list.reset();
    doc.Close();
    EXPECT_EQ(N(prefixed.GetValue()), "2");
    EXPECT_EQ(N(id.GetName()), "xml:id");
}

TEST_F(Attributes, PrefixWithoutUriIsTheOneInScope) {
    const auto set = [](const char16_t* name) { return [name](CTarnNode& e) { return e.SetAttribute(name, u"v"); }; };
    struct Case {
        const char* name;
        const char16_t* xml;
        const char16_t* select; // the element set
        std::function<BOOL(CTarnNode&)> call;
        bool set;
        const char* saved; // the element as a save writes it
    } cases[] = {
        {"declared here", u"<r xmlns:p='urn:p'/>", u".", set(u"p:q"), true, "<r xmlns:p=\"urn:p\" p:q=\"v\"/>"},
        {"declared above", u"<r xmlns:p='urn:p'><c/></r>", u"c", set(u"p:q"), true, "<c p:q=\"v\"/>"},
        {"replaced", u"<r xmlns:p='urn:p' p:q='old' a='1'/>", u".", set(u"p:q"), true,
         "<r xmlns:p=\"urn:p\" p:q=\"v\" a=\"1\"/>"},
        {"re-declared below", u"<r xmlns:p='urn:p'><c xmlns:p='urn:p2'/></r>", u"c", set(u"p:q"), true,
         "<c xmlns:p=\"urn:p2\" p:q=\"v\"/>"},
        {"the element's own prefix", u"<p:r xmlns:p='urn:p'/>", u".", set(u"p:q"), true,
         "<p:r xmlns:p=\"urn:p\" p:q=\"v\"/>"},
        {"xml", u"<r/>", u".", set(u"xml:lang"), true, "<r xml:lang=\"v\"/>"},
        {"typed", u"<r xmlns:p='urn:p'/>", u".", [](CTarnNode& e) { return e.SetAttribute(u"p:q", 7); }, true,
         "<r xmlns:p=\"urn:p\" p:q=\"7\"/>"},
        // A prefix passed on its own still asks for no namespace.
        {"the prefix argument without a namespace", u"<r xmlns:p='urn:p'/>", u".",
         [](CTarnNode& e) { return e.SetAttribute(u"q", 7, u"p"); }, false, "<r xmlns:p=\"urn:p\"/>"},
        {"declared on a sibling only", u"<r><s xmlns:p='urn:p'/><c/></r>", u"c", set(u"p:q"), false, "<c/>"},
        {"undeclared", u"<r/>", u".", set(u"p:q"), false, "<r/>"},
        {"a declaration", u"<r/>", u".", set(u"xmlns:p"), false, "<r/>"},
        // The namespace argument keeps its meaning.
        {"another namespace than in scope", u"<r xmlns:p='urn:p'/>", u".",
         [](CTarnNode& e) { return e.SetAttribute(u"q", u"v", u"p", u"urn:other"); }, false, "<r xmlns:p=\"urn:p\"/>"},
        {"undeclared, with a namespace", u"<r/>", u".",
         [](CTarnNode& e) { return e.SetAttribute(u"q", u"v", u"p", u"urn:p"); }, true,
         "<r xmlns:p=\"urn:p\" p:q=\"v\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        CTarnNode element(doc.GetRoot()->SelectSingleNode(c.select));
        ASSERT_FALSE(element.IsNull());
        const std::string before = Listed(element.GetAttributes());
        EXPECT_EQ(c.call(element), c.set ? 1 : 0);
        if (!c.set) { EXPECT_EQ(Listed(element.GetAttributes()), before); }
        CTarn again;
        const std::string saved = SavedAndOpened(doc, again);
        EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
    }
    // Read back by written name and by namespace, on an element built in memory as well.
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r"));
    CTarnNode made(doc.CreateNode(u"e", u"p", u"urn:p"));
    ASSERT_TRUE(made.SetAttribute(u"p:q", 5));
    doc.GetRoot()->AttachChild(made);
    ASSERT_TRUE(made.SetAttribute(u"p:q", 6));
    EXPECT_EQ(N(made.GetAttribute(u"p:q")), "6");
    EXPECT_EQ(N(made.GetAttributeNS(u"q", u"urn:p")), "6");
    EXPECT_EQ(made.GetAttributes()->GetCount(), 1);
}
