// Values of XPath expressions, selection variables, and why a selection or an evaluation failed.
#include "TestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char16_t* const kCatalog = u"<catalog xmlns:b='urn:books'>"
                                 u"<item id='a' price='1.5'><title>First</title></item>"
                                 u"<item id='b' price='2'><title>Second</title></item>"
                                 u"<item id='c' price='x'><title/></item>"
                                 u"<b:book b:isbn='9'>Namespaced</b:book>"
                                 u"<q>it's \"quoted\"</q>"
                                 u"</catalog>";

// The suite also runs under a locale whose decimal separator is a comma (tests/CMakeLists.txt): the
// numbers of expressions must come out the same.
class XPathValues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(doc.LoadXml(kCatalog));
        doc.AddSelectionNamespace(u"bk", u"urn:books");
    }
    // The id attributes of the list's items, joined; "listless" for no list.
    static std::string Ids(const CTarnNodesPtr& list) {
        if (list->GetCount() < 0) return "listless";
        std::string out;
        for (std::int32_t i = 0; i < list->GetCount(); ++i) out += N((*list)[i]->GetAttribute(u"id")) + ";";
        return out;
    }
    static void ExpectClear(const TarnDiagnostic& d) {
        EXPECT_EQ(d.error, TarnError::None);
        EXPECT_EQ(d.line, 0);
        EXPECT_EQ(d.column, 0);
        EXPECT_TRUE(d.message.empty());
    }
    static void ExpectNumber(double actual, double expected) {
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(actual)) << actual;
        else
            EXPECT_EQ(actual, expected);
    }
    CTarn doc;
};

struct ValueCase {
    const char16_t* expr;
    const char* text;
    double number;
    bool truth;
};

// From the root element: each expression converted as string(), number() and boolean() convert it.
const ValueCase kValues[] = {
    {u"count(item)", "3", 3, true},
    {u"sum(item[@id != 'c']/@price)", "3.5", 3.5, true},
    {u"sum(item/@price)", "NaN", kNaN, false}, // one price is no number
    {u"string(item/title)", "First", kNaN, true},
    {u"item/title", "First", kNaN, true},       // a node-set: its first node's text, and not empty
    {u"item[@id = 'c']/title", "", kNaN, true}, // an empty element is still a node
    {u"item[@id = 'z']", "", kNaN, false},      // the empty node-set
    {u"item[2]/@price", "2", 2, true},
    {u"1 div 2", "0.5", 0.5, true},
    {u"-7 div 4", "-1.75", -1.75, true},
    {u"1 div 3", "0.333333333333333", 1.0 / 3, true}, // the engine writes 15 significant digits
    {u"0 div 0", "NaN", kNaN, false},
    {u"1 div 0", "Infinity", kInf, true},
    {u"-1 div 0", "-Infinity", -kInf, true},
    {u"'  12 '", "  12 ", 12, true},
    {u"''", "", kNaN, false},
    {u"'0'", "0", 0, true}, // a string is true when it is not empty
    {u"0", "0", 0, false},
    {u"true()", "true", 1, true},
    {u"false()", "false", 0, false},
    {u"bk:book", "Namespaced", kNaN, true},
    {u"string(bk:book/@bk:isbn) * 2", "18", 18, true},
    {u"namespace-uri(*[4])", "urn:books", kNaN, true},
    {u"count(namespace::*)", "2", 2, true}, // b and xml: values see what selections leave out
    {u"namespace::b", "urn:books", kNaN, true},
    {u"name(*[last()])", "q", kNaN, true},
    {u"q", "it's \"quoted\"", kNaN, true},
    {u"concat(item[1]/@id, '-', count(//title))", "a-3", kNaN, true},
    {u"position() + last()", "2", 2, true}, // the context node alone: position 1 of 1
    {u"/", "FirstSecondNamespacedit's \"quoted\"", kNaN, true},
};

} // namespace

TEST_F(XPathValues, DocumentValuesConvertAsXPathDoes) {
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(N(c.expr));
        std::u16string text = u"unset";
        double number = -99;
        bool truth = !c.truth;
        EXPECT_TRUE(doc.Evaluate(c.expr, text));
        EXPECT_EQ(N(text), c.text);
        EXPECT_TRUE(doc.Evaluate(c.expr, number));
        ExpectNumber(number, c.number);
        EXPECT_TRUE(doc.Evaluate(c.expr, truth));
        EXPECT_EQ(truth, c.truth);
        ExpectClear(doc.GetLastError());
        // The root element's own calls give the same.
        auto root = doc.GetRoot();
        std::u16string fromRoot;
        EXPECT_TRUE(root->Evaluate(c.expr, fromRoot));
        EXPECT_EQ(fromRoot, text);
    }
}

TEST_F(XPathValues, NodeValuesStartAtTheNode) {
    auto second = doc.SelectSingleNode(u"item[@id = 'b']");
    ASSERT_FALSE(second->IsNull());
    double number = 0;
    EXPECT_TRUE(second->Evaluate(u"@price * 10", number));
    EXPECT_EQ(number, 20);
    EXPECT_TRUE(second->Evaluate(u"count(preceding-sibling::item)", number));
    EXPECT_EQ(number, 1);
    std::u16string text;
    EXPECT_TRUE(second->Evaluate(u"../item[1]/title", text));
    EXPECT_EQ(N(text), "First");
    EXPECT_TRUE(second->Evaluate(u".", text));
    EXPECT_EQ(N(text), "Second");
    bool truth = false;
    EXPECT_TRUE(second->Evaluate(u"title = 'Second'", truth));
    EXPECT_TRUE(truth);
    // A selected attribute is a context too.
    auto price = second->SelectSingleNode(u"@price");
    EXPECT_TRUE(price->Evaluate(u"name(..)", text));
    EXPECT_EQ(N(text), "item");
}

struct InvalidCase {
    const char16_t* expr;
    const char* message; // the start of the engine's message
    std::int32_t line;
    std::int32_t column; // 0: found while the expression ran, where it has no place
};

const InvalidCase kInvalid[] = {
    {u"//[", "Invalid expression", 1, 3},
    {u"count(item) +", "Invalid expression", 1, 14},
    {u"item[", "Invalid", 1, 6},
    {u"'abc", "Unfinished literal", 1, 5},
    {u"item[@id = $id", "Invalid predicate", 1, 15},
    {u"", "Invalid expression", 1, 1},
    {u"'\u00e9\U0001D11E' +", "Invalid expression", 1, 8}, // columns count UTF-16 units
    {u"item\n  | //[", "Invalid expression", 2, 7},
    {u"nosuch()", "Unregistered function", 0, 0},
    {u"count(1)", "Invalid type", 0, 0},
    {u"nope:item", "Undefined namespace prefix", 0, 0},
    {u"item[@id = $unbound]", "Undefined variable", 0, 0},
};

TEST_F(XPathValues, InvalidExpressionsSayWhereAndWhy) {
    for (const InvalidCase& c : kInvalid) {
        SCOPED_TRACE(N(c.expr));
        for (int round = 0; round < 2; ++round) { // a failure is reported alike each time
            auto list = doc.SelectNodes(c.expr);
            EXPECT_EQ(list->GetCount(), -1);
            const TarnDiagnostic& why = list->GetLastError();
            EXPECT_EQ(why.error, TarnError::InvalidPath);
            EXPECT_EQ(N(why.message).rfind(c.message, 0), 0u) << N(why.message);
            EXPECT_EQ(why.line, c.line);
            EXPECT_EQ(why.column, c.column);
            EXPECT_EQ(why.systemError, 0);
            // The document keeps the same, and a node's list says the same.
            EXPECT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
            EXPECT_EQ(doc.GetLastError().column, c.column);
            EXPECT_EQ(doc.GetLastError().message, why.message);
            EXPECT_EQ(doc.GetRoot()->SelectNodes(c.expr)->GetLastError().message, why.message);
        }
        EXPECT_TRUE(doc.SelectSingleNode(c.expr)->IsNull());
        EXPECT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
    }
}

TEST_F(XPathValues, InvalidExpressionsLeaveTheResultUnchanged) {
    auto root = doc.GetRoot();
    for (const InvalidCase& c : kInvalid) {
        SCOPED_TRACE(N(c.expr));
        std::u16string text = u"kept";
        double number = 42;
        bool truth = true;
        EXPECT_FALSE(doc.Evaluate(c.expr, text));
        EXPECT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
        EXPECT_EQ(doc.GetLastError().column, c.column);
        EXPECT_FALSE(doc.Evaluate(c.expr, number));
        EXPECT_FALSE(doc.Evaluate(c.expr, truth));
        EXPECT_FALSE(root->Evaluate(c.expr, text));
        EXPECT_FALSE(root->Evaluate(c.expr, number));
        EXPECT_FALSE(root->Evaluate(c.expr, truth));
        EXPECT_EQ(N(text), "kept");
        EXPECT_EQ(number, 42);
        EXPECT_TRUE(truth);
    }
}

TEST_F(XPathValues, SelectionsNeedANodeSetAndText) {
    auto counted = doc.SelectNodes(u"count(item)");
    EXPECT_EQ(counted->GetCount(), -1);
    EXPECT_EQ(counted->GetLastError().error, TarnError::InvalidPath);
    EXPECT_EQ(N(counted->GetLastError().message), "the expression gives a number, not a node-set");
    EXPECT_EQ(counted->GetLastError().column, 0);
    EXPECT_EQ(N(doc.SelectNodes(u"'a'")->GetLastError().message), "the expression gives a string, not a node-set");

    const std::u16string withNul(u"item\0[", 6);
    EXPECT_EQ(doc.SelectNodes(withNul)->GetLastError().error, TarnError::InvalidPath);
    std::u16string text = u"kept";
    EXPECT_FALSE(doc.Evaluate(withNul, text));
    EXPECT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
    EXPECT_NE(N(doc.GetLastError().message).find("NUL"), std::string::npos);
    EXPECT_EQ(N(text), "kept");
}

TEST_F(XPathValues, RealAndDefaultListsHaveNoError) {
    ExpectClear(doc.SelectNodes(u"item")->GetLastError());
    ExpectClear(doc.SelectNodes(u"zzz")->GetLastError()); // no match is a success
    ExpectClear(doc.GetRoot()->GetChildren()->GetLastError());
    ExpectClear(CTarnNodes().GetLastError());
    CTarnNode null;
    ExpectClear(null.SelectNodes(u"item")->GetLastError());
    ExpectClear(null.GetChildren()->GetLastError());
    // A copy of a failed list's handle says the same.
    const CTarnNodes copy(doc.SelectNodes(u"//["));
    EXPECT_EQ(copy.GetLastError().error, TarnError::InvalidPath);
}

TEST_F(XPathValues, NullNodeAndNoDocument) {
    CTarnNode null;
    std::u16string text = u"kept";
    double number = 42;
    bool truth = true;
    EXPECT_FALSE(null.Evaluate(u"1", text));
    EXPECT_FALSE(null.Evaluate(u"1", number));
    EXPECT_FALSE(null.Evaluate(u"false()", truth));
    EXPECT_EQ(N(text), "kept");
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(truth);

    CTarn empty;
    EXPECT_FALSE(empty.Evaluate(u"1", text));
    EXPECT_EQ(empty.GetLastError().error, TarnError::NoDocument);
    EXPECT_FALSE(empty.Evaluate(u"1", number));
    EXPECT_FALSE(empty.Evaluate(u"false()", truth));
    EXPECT_EQ(N(text), "kept");
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(truth);
    auto list = empty.SelectNodes(u"item");
    EXPECT_EQ(list->GetCount(), -1);
    EXPECT_EQ(list->GetLastError().error, TarnError::NoDocument);
    EXPECT_FALSE(list->GetLastError().message.empty());
    EXPECT_TRUE(empty.SelectSingleNode(u"item")->IsNull());
    EXPECT_EQ(empty.GetLastError().error, TarnError::NoDocument);
    empty.SetSelectionVariable(u"id", u"a"); // ignored, harmless
    EXPECT_FALSE(empty.Evaluate(u"$id", text));
}

TEST_F(XPathValues, ASuccessClearsTheDocumentsLastError) {
    std::u16string text;
    double number = 0;
    bool truth = false;
    const std::function<bool()> successes[] = {
        [&] { return doc.SelectNodes(u"zzz")->GetCount() == 0; },
        [&] { return doc.SelectSingleNode(u"zzz")->IsNull(); }, // nothing found, and no failure
        [&] { return doc.SelectSingleNode(u"item")->GetAttribute(u"id") == u"a"; },
        [&] { return doc.Evaluate(u"title", text) && text.empty(); },
        [&] { return doc.Evaluate(u"count(item)", number) && number == 3; },
        [&] { return doc.Evaluate(u"item", truth) && truth; },
    };
    for (const auto& succeed : successes) {
        EXPECT_FALSE(doc.Evaluate(u"//[", text));
        ASSERT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
        EXPECT_TRUE(succeed());
        ExpectClear(doc.GetLastError());
    }
    // A node's calls leave the document's record alone.
    EXPECT_FALSE(doc.Evaluate(u"//[", text));
    EXPECT_TRUE(doc.GetRoot()->Evaluate(u"1", text));
    EXPECT_EQ(doc.GetRoot()->SelectNodes(u"item")->GetCount(), 3);
    EXPECT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
}

TEST_F(XPathValues, VariablesAreBoundNotSpliced) {
    doc.SetSelectionVariable(u"id", u"b");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $id]")), "b;");
    EXPECT_EQ(Ids(doc.GetRoot()->SelectNodes(u"item[@id = $id]")), "b;");
    EXPECT_EQ(N(doc.SelectSingleNode(u"item[@id = $id]/title")->GetValue()), "Second");
    // The compiled expression is kept, but every run sees the value of the moment.
    doc.SetSelectionVariable(u"id", u"a");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $id]")), "a;");
    std::u16string text;
    EXPECT_TRUE(doc.Evaluate(u"item[@id = $id]/title", text));
    EXPECT_EQ(N(text), "First");

    // Text no literal of a spliced expression could hold, and text that would change one.
    doc.SetSelectionVariable(u"text", u"it's \"quoted\"");
    EXPECT_EQ(doc.SelectNodes(u"q[. = $text]")->GetCount(), 1);
    EXPECT_TRUE(doc.Evaluate(u"$text", text));
    EXPECT_EQ(N(text), "it's \"quoted\"");
    doc.SetSelectionVariable(u"id", u"' or '1'='1");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $id]")), "");
    doc.SetSelectionVariable(u"id", u"");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $id]")), "");

    // A value is a string, read as a number where the expression asks for one.
    doc.SetSelectionVariable(u"n", u" 2 ");
    double number = 0;
    EXPECT_TRUE(doc.Evaluate(u"$n + 1", number));
    EXPECT_EQ(number, 3);
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[number($n)]")), "b;");
    bool truth = false;
    EXPECT_TRUE(doc.Evaluate(u"$n", truth)); // a string that is not empty
    EXPECT_TRUE(truth);
}

TEST_F(XPathValues, VariableNamesAreNCNames) {
    doc.SetSelectionVariable(u"id", u"b");
    const std::u16string bad[] = {u"", u"$id", u"1id", u"p:id", u"a b", std::u16string(u"id\0", 3)};
    for (const std::u16string& name : bad) doc.SetSelectionVariable(name, u"a");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $id]")), "b;"); // none of them touched $id
    doc.SetSelectionVariable(u"\u00e9t\u00e9-1.x", u"c");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $\u00e9t\u00e9-1.x]")), "c;");
    // A prefixed reference names no variable of the document, even with a registered prefix.
    auto prefixed = doc.SelectNodes(u"item[@id = $bk:id]");
    EXPECT_EQ(prefixed->GetCount(), -1);
    EXPECT_EQ(N(prefixed->GetLastError().message), "Undefined variable");
}

TEST_F(XPathValues, AValueThatIsNotTextUnbindsTheName) {
    doc.SetSelectionVariable(u"id", u"b");
    doc.SetSelectionVariable(u"id", std::u16string(u"a\0b", 3));
    auto list = doc.SelectNodes(u"item[@id = $id]");
    EXPECT_EQ(list->GetCount(), -1);
    EXPECT_EQ(list->GetLastError().error, TarnError::InvalidPath);
    EXPECT_EQ(N(list->GetLastError().message), "Undefined variable");
    doc.SetSelectionVariable(u"id", std::u16string(1, static_cast<char16_t>(0xD800)));
    EXPECT_EQ(doc.SelectNodes(u"item[@id = $id]")->GetCount(), -1);
    doc.SetSelectionVariable(u"id", u"c");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@id = $id]")), "c;");
}

TEST_F(XPathValues, ANewDocumentHasNoVariables) {
    const std::function<bool(CTarn&)> renewals[] = {
        [](CTarn& d) { return d.LoadXml(kCatalog) != 0; },
        [](CTarn& d) { return d.Create() != 0; },
        [](CTarn& d) {
            d.Close();
            return d.LoadXml(kCatalog) != 0;
        },
    };
    for (const auto& renew : renewals) {
        doc.SetSelectionVariable(u"id", u"a");
        auto held = doc.GetRoot();
        ASSERT_TRUE(renew(doc));
        std::u16string text;
        EXPECT_FALSE(doc.Evaluate(u"$id", text));
        EXPECT_EQ(N(doc.GetLastError().message), "Undefined variable");
        // As with the selection namespaces, a node of the old document keeps that document's settings.
        EXPECT_TRUE(held->Evaluate(u"$id", text));
        EXPECT_EQ(N(text), "a");
        EXPECT_EQ(held->SelectNodes(u"bk:book")->GetCount(), 1);
        EXPECT_EQ(doc.SelectNodes(u"bk:book")->GetCount(), -1);
        doc.LoadXml(kCatalog);
        doc.AddSelectionNamespace(u"bk", u"urn:books");
    }
}

TEST_F(XPathValues, NumbersIgnoreTheProgramsLocale) {
    // Where a number becomes text inside the expression too, the decimal separator is a period.
    std::u16string text;
    EXPECT_TRUE(doc.Evaluate(u"concat(1 div 4, '|', 3 * 0.5)", text));
    EXPECT_EQ(N(text), "0.25|1.5");
    EXPECT_EQ(Ids(doc.SelectNodes(u"item[@price = concat(3 div 2, '')]")), "a;");
    double number = 0;
    EXPECT_TRUE(doc.Evaluate(u"item[1]/@price", number));
    EXPECT_EQ(number, 1.5);
}
