// The README's common tasks. The code between each pair of markers is one of its snippets, byte for byte
// (the last test compares them all), and the tests check that each gives what the README says.
#include "ReadmeBlocks.h"
#include "TestSupport.h"

#include <nimbrel/Tarn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Nimbrel;

// readme-tasks: children: begin
namespace outline {
// One line per node below node, every kind of node, an element's attributes after its name.
std::u16string Outline(const CTarnNodePtr& node, const std::u16string& indent = u"") {
    std::u16string lines;
    for (const CTarnNodePtr& child : node->GetChildNodes()) {
        switch (child->GetType()) {
        case TarnNodeType::Element:
            lines += indent + child->GetName();
            for (const CTarnNodePtr& attribute : child->GetAttributes())
                lines += u" @" + attribute->GetName() + u"=" + attribute->GetValue();
            lines += u"\n" + Outline(child, indent + u"  ");
            break;
        case TarnNodeType::Text:
        case TarnNodeType::CData:
            lines += indent + u"text: " + child->GetValue() + u"\n";
            break;
        default: // comments, processing instructions, the DOCTYPE: as markup
            lines += indent + child->GetXml() + u"\n";
        }
    }
    return lines;
}
} // namespace outline
// readme-tasks: children: end

// readme-tasks: namespaces: begin
namespace feed {
const std::u16string atom = u"http://www.w3.org/2005/Atom";
const std::u16string thread = u"http://purl.org/syndication/thread/1.0";

struct Entry {
    std::u16string title, link, replies;
};

// The entries of an Atom feed, or the items of an RSS 2.0 channel; none for anything else.
std::vector<Entry> Read(CTarn& doc) {
    std::vector<Entry> entries;
    CTarnNodePtr root = doc.GetRoot();
    if (root->GetLocalName() == u"feed" && root->GetNamespaceURI() == atom) {
        // XPath names a namespace by a prefix of its own, also the document's default namespace.
        doc.AddSelectionNamespace(u"a", atom);
        for (const CTarnNodePtr& entry : doc.SelectNodes(u"a:entry")) {
            Entry e;
            e.title = entry->SelectSingleNode(u"a:title")->GetValue();
            e.link = entry->SelectSingleNode(u"a:link[not(@rel) or @rel='alternate']")->GetAttribute(u"href");
            // thr:count by its namespace, whatever prefix this feed gave it.
            e.replies = entry->SelectSingleNode(u"a:link[@rel='replies']")->GetAttributeNS(u"count", thread);
            entries.push_back(e);
        }
    } else if (root->GetName() == u"rss") {
        for (const CTarnNodePtr& item : doc.SelectNodes(u"channel/item")) {
            Entry e;
            e.title = item->GetChild(u"title", false)->GetValue();
            e.link = item->GetChild(u"link", false)->GetValue();
            entries.push_back(e);
        }
    }
    return entries;
}

// Appends an Atom entry in the feed's namespace, with the prefix the feed uses for it (none: the default).
CTarnNodePtr Add(CTarn& doc, const std::u16string& title, const std::u16string& href) {
    CTarnNodePtr root = doc.GetRoot();
    const std::u16string prefix = root->GetPrefix();
    CTarnNodePtr entry = root->NewChild(u"entry", prefix, atom);
    entry->NewChild(u"title", prefix, atom)->SetValue(title);
    entry->NewChild(u"link", prefix, atom)->SetAttribute(u"href", href);
    return entry;
}
} // namespace feed
// readme-tasks: namespaces: end

// readme-tasks: svg: begin
namespace svg {
const std::u16string ns = u"http://www.w3.org/2000/svg";

// Draws a dot behind the label, gives the background a plain fill, drops the draft layer; the new markup.
std::u16string Edit(const std::u16string& path) {
    CTarn doc;
    if (!doc.Open(path)) return u"";
    CTarnNodePtr root = doc.GetRoot(); // <svg xmlns="http://www.w3.org/2000/svg" ...>
    // In the SVG namespace: NewChild(u"circle") alone would be in none, written <circle xmlns=""/>.
    CTarnNodePtr dot = root->NewChild(u"circle", u"", ns);
    dot->SetAttribute(u"cx", 50);
    dot->SetAttribute(u"cy", 40);
    dot->SetAttribute(u"r", 5);
    // Moved from the end to stand before the label, so that the label is drawn over it.
    root->GetChild(u"text", false)->InsertBefore(*dot);
    CTarnNodePtr background = root->GetChild(u"rect", false);
    background->SetAttribute(u"fill", u"white"); // replaced where it stands
    background->RemoveAttribute(u"style");       // FALSE when there is none
    // Detach takes the draft layer out; it goes with its last handle.
    for (const CTarnNodePtr& child : root->GetChildren())
        if (child->GetAttribute(u"id") == u"draft") child->Detach();
    return root->GetXml();
}
} // namespace svg
// readme-tasks: svg: end

// readme-tasks: copy: begin
namespace profiles {
// Puts a copy of the profile name right after it, named copyName. FALSE when there is no such profile.
BOOL Duplicate(CTarn& doc, const std::u16string& name, const std::u16string& copyName) {
    doc.SetSelectionVariable(u"name", name);
    CTarnNodePtr profile = doc.SelectSingleNode(u"profile[@name = $name]");
    CTarnNodePtr copy = profile->Clone(); // deep; a null node when profile is one
    copy->SetAttribute(u"name", copyName);
    return profile->InsertAfter(*copy);
}

// Copies into doc each profile of other whose name doc has no profile of; returns how many.
int ImportMissing(CTarn& doc, CTarn& other) {
    int copied = 0;
    for (const CTarnNodePtr& profile : other.SelectNodes(u"profile")) {
        doc.SetSelectionVariable(u"name", profile->GetAttribute(u"name"));
        if (!doc.SelectSingleNode(u"profile[@name = $name]")->IsNull()) continue;
        // A copy owned by doc; AttachChild(*profile) would move the profile out of other instead.
        doc.GetRoot()->AttachChild(*doc.ImportNode(*profile));
        ++copied;
    }
    return copied;
}
} // namespace profiles
// readme-tasks: copy: end

// readme-tasks: mixed: begin
namespace docbook {
// A DocBook section built piece by piece: text, elements, a comment, a CDATA section, a PI.
std::u16string Section() {
    CTarn doc;
    doc.Create(u"section");
    CTarnNodePtr section = doc.GetRoot();
    section->NewProcessingInstruction(u"dbhtml", u"filename=\"build.html\"");
    section->NewChild(u"title")->SetValue(u"Building");
    CTarnNodePtr para = section->NewChild(u"para");
    para->NewText(u"Run ");
    para->NewChild(u"command")->SetValue(u"make");
    para->NewText(u" & wait."); // text is taken literally and escaped in the markup
    para->NewComment(u" the time it takes? ");
    section->NewChild(u"programlisting")->NewCData(u"if (a < b && c) build();");
    return section->GetXml();
}
} // namespace docbook
// readme-tasks: mixed: end

// readme-tasks: markup: begin
namespace markup {
// The first entry of a feed that came as bytes (in the encoding its declaration names) as markup of
// its own, with the namespace declarations it takes from <feed>; empty when there is none.
std::u16string FirstEntry(const std::string& body) {
    CTarn doc;
    if (!doc.LoadBytes(body.data(), body.size())) return u"";
    doc.AddSelectionNamespace(u"a", u"http://www.w3.org/2005/Atom");
    return doc.SelectSingleNode(u"a:entry")->GetXml();
}

// The whole document as Save writes it, declaration included, every character as itself.
std::u16string Whole(const std::string& body) {
    CTarn doc;
    doc.LoadBytes(body.data(), body.size());
    return doc.GetXml(); // empty without a document
}
} // namespace markup
// readme-tasks: markup: end

// readme-tasks: values: begin
namespace orders {
struct Summary {
    double lines = 0, total = 0;
    bool backordered = false;
    std::u16string customer;
};

// Figures of the order id. The id is bound as $id rather than spliced in, so a quote in it stays text.
Summary Summarize(CTarn& doc, const std::u16string& id) {
    Summary s;
    doc.SetSelectionVariable(u"id", id);
    CTarnNodePtr order = doc.SelectSingleNode(u"order[@id = $id]");
    // Each is FALSE, its result unchanged, for a null node or an invalid expression.
    order->Evaluate(u"count(line)", s.lines);
    order->Evaluate(u"sum(line/@amount)", s.total);
    order->Evaluate(u"line[@stock = 0]", s.backordered); // a node-set is true unless empty
    order->Evaluate(u"string(customer/@name)", s.customer);
    return s;
}
} // namespace orders
// readme-tasks: values: end

// readme-tasks: space: begin
namespace labels {
// The text of each <text> of a drawing, with the spaces between its <tspan>s.
std::vector<std::u16string> Labels(const std::u16string& path) {
    CTarn doc;
    doc.SetPreserveWhiteSpace(true); // before Open: by default text that is only white space is dropped
    doc.Open(path);
    doc.AddSelectionNamespace(u"s", u"http://www.w3.org/2000/svg");
    std::vector<std::u16string> labels;
    for (const CTarnNodePtr& text : doc.SelectNodes(u"//s:text")) labels.push_back(text->GetValue());
    return labels;
}
} // namespace labels
// readme-tasks: space: end

// readme-tasks: why: begin
namespace search {
struct Result {
    std::int32_t count = -1, column = 0;
    std::u16string message;
};

// Runs an expression the user typed: the number of nodes it selects, or why it is wrong.
Result Search(CTarn& doc, const std::u16string& expr) {
    CTarnNodesPtr found = doc.SelectNodes(expr);
    // A valid expression that matches nothing gives an empty list: a count of 0.
    if (found->GetCount() >= 0) return {found->GetCount(), 0, u""};
    // The list-less list says why, as doc.GetLastError() does; column 0: no place in expr to point at.
    const TarnDiagnostic& why = found->GetLastError();
    return {-1, why.column, why.message};
}
} // namespace search
// readme-tasks: why: end

namespace {

using TestSupport::N;
using TestSupport::U;

class ReadmeTasks : public TestSupport::TempDir {};

TEST_F(ReadmeTasks, OutlineShowsEveryKindOfNodeAndEveryAttribute) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!-- saved by hand --><settings version=\"2\"><window width=\"800\" height=\"600\"/>"
                            u"<recent><file>a.xml</file><!-- old --></recent></settings>"));
    EXPECT_EQ(outline::Outline(doc.GetRoot()->GetParent()), u"<!-- saved by hand -->\n"
                                                            u"settings @version=2\n"
                                                            u"  window @width=800 @height=600\n"
                                                            u"  recent\n"
                                                            u"    file\n"
                                                            u"      text: a.xml\n"
                                                            u"    <!-- old -->\n");
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE a><?app v='2'?><a><![CDATA[b&c]]></a>"));
    EXPECT_EQ(outline::Outline(doc.GetRoot()->GetParent()), u"<!DOCTYPE a>\n<?app v='2'?>\na\n  text: b&c\n");
    EXPECT_EQ(outline::Outline(CTarn().GetRoot()), u""); // a null node has no children
}

constexpr const char* kAtom = R"(<?xml version="1.0"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:t="http://purl.org/syndication/thread/1.0">
  <title>News</title>
  <entry>
    <title>First</title>
    <link rel="alternate" href="https://example.org/1"/>
    <link rel="replies" href="https://example.org/1/comments" t:count="3"/>
  </entry>
  <entry><title>Second</title><link href="https://example.org/2"/></entry>
</feed>
)";

TEST_F(ReadmeTasks, FeedsAreReadByNamespaceWhateverThePrefix) {
    const std::string prefixed = R"(<atom:feed xmlns:atom="http://www.w3.org/2005/Atom"
        xmlns:thr="http://purl.org/syndication/thread/1.0"><atom:entry><atom:title>First</atom:title>
        <atom:link rel="replies" href="c" thr:count="3"/><atom:link href="https://example.org/1"/></atom:entry>
        <atom:entry><atom:title>Second</atom:title><atom:link href="https://example.org/2"/></atom:entry></atom:feed>)";
    for (const std::string& text : {std::string(kAtom), prefixed}) {
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(U(text)));
        const std::vector<feed::Entry> entries = feed::Read(doc);
        ASSERT_EQ(entries.size(), 2u) << text;
        EXPECT_EQ(entries[0].title, u"First");
        EXPECT_EQ(entries[0].link, u"https://example.org/1");
        EXPECT_EQ(entries[0].replies, u"3");
        EXPECT_EQ(entries[1].title, u"Second");
        EXPECT_EQ(entries[1].link, u"https://example.org/2");
        EXPECT_EQ(entries[1].replies, u"");
    }
}

TEST_F(ReadmeTasks, RssItemsAndOtherDocuments) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<rss version=\"2.0\"><channel><title>News</title>"
                            u"<item><title>First</title><link>https://example.org/1</link></item>"
                            u"<item><title>Second</title></item></channel></rss>"));
    const std::vector<feed::Entry> entries = feed::Read(doc);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].title, u"First");
    EXPECT_EQ(entries[0].link, u"https://example.org/1");
    EXPECT_EQ(entries[1].link, u"");
    // A <feed> in no namespace is no Atom feed.
    ASSERT_TRUE(doc.LoadXml(u"<feed><entry><title>x</title></entry></feed>"));
    EXPECT_TRUE(feed::Read(doc).empty());
    CTarn none;
    EXPECT_TRUE(feed::Read(none).empty());
}

TEST_F(ReadmeTasks, AddedEntriesTakeTheFeedsPrefix) {
    struct Case {
        const char16_t* feed;
        const char16_t* entry;
    } cases[] = {
        {u"<feed xmlns=\"http://www.w3.org/2005/Atom\"/>",
         u"<entry xmlns=\"http://www.w3.org/2005/Atom\"><title>Third</title><link href=\"https://example.org/3\"/>"
         u"</entry>"},
        {u"<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\"/>",
         u"<a:entry xmlns:a=\"http://www.w3.org/2005/Atom\"><a:title>Third</a:title>"
         u"<a:link href=\"https://example.org/3\"/></a:entry>"},
    };
    for (const Case& c : cases) {
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.feed));
        EXPECT_EQ(feed::Add(doc, u"Third", u"https://example.org/3")->GetXml(), c.entry);
        const std::vector<feed::Entry> entries = feed::Read(doc);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].title, u"Third");
        EXPECT_EQ(entries[0].link, u"https://example.org/3");
    }
}

constexpr const char* kDrawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="80">)"
                                 R"(<rect width="100" height="80" fill="#eee" style="stroke:red"/>)"
                                 R"(<g id="draft"><line x1="0" y1="0" x2="100" y2="80"/></g>)"
                                 R"(<text x="50" y="40">Hi</text></svg>)";

TEST_F(ReadmeTasks, SvgEdit) {
    TestSupport::WriteFile(dir / "drawing.svg", kDrawing);
    const std::u16string edited = svg::Edit(Path("drawing.svg"));
    EXPECT_EQ(edited, u"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"80\">"
                      u"<rect width=\"100\" height=\"80\" fill=\"white\"/>"
                      u"<circle cx=\"50\" cy=\"40\" r=\"5\"/>"
                      u"<text x=\"50\" y=\"40\">Hi</text></svg>");
    // What it gives reads back with the circle in the SVG namespace.
    CTarn back;
    ASSERT_TRUE(back.LoadXml(edited));
    back.AddSelectionNamespace(u"s", svg::ns);
    EXPECT_EQ(back.SelectNodes(u"s:circle/following-sibling::s:text")->GetCount(), 1);
    EXPECT_EQ(svg::Edit(Path("missing.svg")), u"");
}

TEST_F(ReadmeTasks, SvgEditOfADrawingWithoutTheElementsItEdits) {
    // Every call on the null nodes is harmless; the dot stays at the end.
    TestSupport::WriteFile(dir / "empty.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
    EXPECT_EQ(svg::Edit(Path("empty.svg")),
              u"<svg xmlns=\"http://www.w3.org/2000/svg\"><circle cx=\"50\" cy=\"40\" r=\"5\"/></svg>");
}

constexpr const char16_t* kProfiles = u"<settings><profile name=\"default\"><font size=\"12\"/></profile>"
                                      u"<profile name=\"dark\"><font size=\"14\"/><theme>dark</theme></profile>"
                                      u"</settings>";

TEST_F(ReadmeTasks, DuplicatedProfileFollowsItsOriginal) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(kProfiles));
    EXPECT_TRUE(profiles::Duplicate(doc, u"default", u"it's mine"));
    EXPECT_EQ(doc.GetRoot()->GetXml(), u"<settings><profile name=\"default\"><font size=\"12\"/></profile>"
                                       u"<profile name=\"it's mine\"><font size=\"12\"/></profile>"
                                       u"<profile name=\"dark\"><font size=\"14\"/><theme>dark</theme></profile>"
                                       u"</settings>");
    // The name is a variable's value: a quote in it is text, not part of the expression.
    EXPECT_TRUE(profiles::Duplicate(doc, u"it's mine", u"mine again"));
    EXPECT_EQ(doc.SelectNodes(u"profile")->GetCount(), 4);
    const std::u16string before = doc.GetXml();
    EXPECT_FALSE(profiles::Duplicate(doc, u"missing", u"x"));
    EXPECT_FALSE(profiles::Duplicate(doc, u"' or '1'='1", u"x"));
    EXPECT_EQ(doc.GetXml(), before);
}

TEST_F(ReadmeTasks, ImportedProfilesAreCopies) {
    CTarn doc, other;
    ASSERT_TRUE(doc.LoadXml(u"<settings><profile name=\"dark\"><theme>mine</theme></profile></settings>"));
    ASSERT_TRUE(other.LoadXml(kProfiles));
    EXPECT_EQ(profiles::ImportMissing(doc, other), 1);
    EXPECT_EQ(doc.GetRoot()->GetXml(), u"<settings><profile name=\"dark\"><theme>mine</theme></profile>"
                                       u"<profile name=\"default\"><font size=\"12\"/></profile></settings>");
    EXPECT_EQ(other.GetRoot()->GetXml(), kProfiles); // other keeps its own
    EXPECT_EQ(profiles::ImportMissing(doc, other), 0);
}

TEST_F(ReadmeTasks, MixedContent) {
    EXPECT_EQ(docbook::Section(), u"<section><?dbhtml filename=\"build.html\"?><title>Building</title>"
                                  u"<para>Run <command>make</command> &amp; wait.<!-- the time it takes? --></para>"
                                  u"<programlisting><![CDATA[if (a < b && c) build();]]></programlisting>"
                                  u"</section>");
}

TEST_F(ReadmeTasks, MixedContentThatNoFileCouldHoldIsRefused) {
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"p"));
    CTarnNodePtr p = doc.GetRoot();
    EXPECT_TRUE(p->NewComment(u"a--b")->IsNull());
    EXPECT_TRUE(p->NewCData(u"a]]>b")->IsNull());
    EXPECT_TRUE(p->NewText(U("a\x01"))->IsNull());
    EXPECT_TRUE(p->GetParent()->NewText(u"beside the root")->IsNull());
    EXPECT_EQ(p->GetXml(), u"<p/>");
}

TEST_F(ReadmeTasks, MarkupOfAnEntryAndOfTheWholeDocument) {
    const std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                             "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:x=\"urn:unused\">"
                             "<entry><title>Caf\xe9</title></entry></feed>";
    const std::u16string entry = markup::FirstEntry(body);
    EXPECT_EQ(entry, U("<entry xmlns=\"http://www.w3.org/2005/Atom\"><title>Caf\xc3\xa9</title></entry>"));
    CTarn alone;
    EXPECT_TRUE(alone.LoadXml(entry));
    EXPECT_EQ(markup::Whole(body), U("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                     "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:x=\"urn:unused\">"
                                     "<entry><title>Caf\xc3\xa9</title></entry></feed>\n"));
    EXPECT_EQ(markup::FirstEntry("<feed/>"), u"");
    EXPECT_EQ(markup::FirstEntry("<feed>"), u"");
    EXPECT_EQ(markup::Whole("<feed>"), u"");
}

constexpr const char16_t* kOrders = u"<orders><order id=\"A-1\"><customer name=\"Ann\"/>"
                                    u"<line amount=\"12.5\" stock=\"3\"/><line amount=\"7.5\" stock=\"0\"/></order>"
                                    u"<order id=\"B'2\"><customer name=\"Bo\"/><line amount=\"1\" stock=\"9\"/></order>"
                                    u"</orders>";

TEST_F(ReadmeTasks, XPathValuesOfAnOrder) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(kOrders));
    orders::Summary a = orders::Summarize(doc, u"A-1");
    EXPECT_EQ(a.lines, 2);
    EXPECT_EQ(a.total, 20);
    EXPECT_TRUE(a.backordered);
    EXPECT_EQ(a.customer, u"Ann");
    orders::Summary b = orders::Summarize(doc, u"B'2");
    EXPECT_EQ(b.lines, 1);
    EXPECT_EQ(b.total, 1);
    EXPECT_FALSE(b.backordered);
    EXPECT_EQ(b.customer, u"Bo");
    // No order: every figure keeps its default.
    for (const char16_t* id : {u"C-3", u"' or '1'='1"}) {
        orders::Summary none = orders::Summarize(doc, id);
        EXPECT_EQ(none.lines, 0);
        EXPECT_EQ(none.total, 0);
        EXPECT_FALSE(none.backordered);
        EXPECT_EQ(none.customer, u"");
    }
}

TEST_F(ReadmeTasks, WhiteSpaceBetweenTspansIsKept) {
    const std::string drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\">\n"
                                "  <text><tspan>New</tspan> <tspan>York</tspan></text>\n"
                                "  <text>Boston</text>\n"
                                "</svg>\n";
    TestSupport::WriteFile(dir / "map.svg", drawing);
    EXPECT_EQ(labels::Labels(Path("map.svg")), (std::vector<std::u16string>{u"New York", u"Boston"}));
    CTarn dropped; // without the setting
    ASSERT_TRUE(dropped.Open(Path("map.svg")));
    EXPECT_EQ(dropped.GetRoot()->GetFirstChild()->GetValue(), u"NewYork");
    EXPECT_TRUE(labels::Labels(Path("missing.svg")).empty());
}

TEST_F(ReadmeTasks, SearchSaysWhyAnExpressionIsWrong) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<list><item id=\"1\"/><item id=\"2\"/></list>"));
    struct Case {
        const char16_t* expr;
        std::int32_t count, column;
        const char16_t* message;
    } cases[] = {
        {u"item", 2, 0, u""},
        {u"item[@id = 3]", 0, 0, u""},
        {u"item[@id = $id", -1, 15, u"Invalid predicate"},
        {u"a:item", -1, 0, u"Undefined namespace prefix"},
        {u"count(item)", -1, 0, u"the expression gives a number, not a node-set"},
    };
    for (const Case& c : cases) {
        const search::Result r = search::Search(doc, c.expr);
        EXPECT_EQ(r.count, c.count) << N(c.expr);
        EXPECT_EQ(r.column, c.column) << N(c.expr);
        EXPECT_EQ(r.message, c.message) << N(c.expr);
        EXPECT_EQ(doc.GetLastError().error, c.count < 0 ? TarnError::InvalidPath : TarnError::None) << N(c.expr);
        EXPECT_EQ(doc.GetLastError().message, c.message) << N(c.expr);
    }
}

} // namespace

TEST(ReadmeTasksText, ReadmeShowsExactlyTheseSnippets) {
    EXPECT_EQ(ReadmeBlocks::ExpectReadmeShowsEveryRegion(__FILE__).size(), 9u);
}
