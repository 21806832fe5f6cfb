// Typed values of element text and attributes: text forms, parse rules, defaults, locale independence.
#include "TestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <type_traits>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// The suite runs a second time with NIMBREL_TEST_LOCALE naming a locale whose decimal separator is a
// comma (see tests/CMakeLists.txt): every text form must come out the same.
const bool g_localeApplied = [] {
    // This runs during static initialisation, before the first test, so the whole suite sees the
    // locale. The flag is false both when nothing was requested and when the locale could not be
    // set.
    const char* wanted = std::getenv("NIMBREL_TEST_LOCALE");
    return wanted && std::setlocale(LC_ALL, wanted);
}();

// A string literal must choose the text members, never the bool ones.
static_assert(std::is_same_v<decltype(std::declval<CTarnNode&>().GetValue(u"hello")), std::u16string>);
// A pointer converts to bool by a standard conversion, which C++ prefers to the user-defined
// conversion to std::u16string. Without an overload that takes the pointer, a literal would
// silently select bool.
static_assert(std::is_same_v<decltype(std::declval<CTarnNode&>().GetAttribute(u"a", u"x")), std::u16string>);

class Values : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(doc.LoadXml(u"<r><e/></r>"));
    }
    // The element e holding text (nothing for nullptr).
    CTarnNodePtr Element(const char16_t* text) {
        // The element is emptied first, so that cases do not see the text of the one before. The
        // same e is reused each time and no second one is added.
        auto e = doc.GetRoot()->GetChild(u"e");
        e->RemoveChildren();
        if (text) e->SetValue(text);
        return e;
    }
    // Reads through the getter without a default, which does not write, so looking at the text
    // does not change what is being tested.
    std::string Text() { return N(doc.GetRoot()->GetChild(u"e")->GetValue()); }
    CTarn doc;
};

} // namespace

TEST_F(Values, SettersWriteTheTextForms) {
    // The literal's type selects the overload and with it the form: float has six decimals, double
    // has an exponent of at least three digits, DWORD is unsigned. The smallest int is written as
    // a subtraction because 2147483648 does not fit an int.
    struct Case {
        std::function<BOOL(CTarnNode&)> set;
        const char* text;
    } cases[] = {
        {[](CTarnNode& n) { return n.SetValue(u"a < b && c &amp; d"); }, "a < b && c &amp; d"},
        {[](CTarnNode& n) { return n.SetValue(true); }, "1"},
        {[](CTarnNode& n) { return n.SetValue(false); }, "0"},
        {[](CTarnNode& n) { return n.SetValue(1); }, "1"},
        {[](CTarnNode& n) { return n.SetValue(-2147483647 - 1); }, "-2147483648"},
        {[](CTarnNode& n) { return n.SetValue(2321321L); }, "2321321"},
        {[](CTarnNode& n) { return n.SetValue(100000000000000LL); }, "100000000000000"},
        {[](CTarnNode& n) { return n.SetValue(5.02f); }, "5.020000"},
        {[](CTarnNode& n) { return n.SetValue(-0.5f); }, "-0.500000"},
        {[](CTarnNode& n) { return n.SetValue(25.8529); }, "2.585290e+001"},
        {[](CTarnNode& n) { return n.SetValue(0.00001); }, "1.000000e-005"},
        {[](CTarnNode& n) { return n.SetValue(1e300); }, "1.000000e+300"},
        {[](CTarnNode& n) { return n.SetValue(0.0); }, "0.000000e+000"},
        {[](CTarnNode& n) { return n.SetValue(DWORD{1834557}); }, "1834557"},
        {[](CTarnNode& n) { return n.SetValue(DWORD{4294967295u}); }, "4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Set through this node but read back from the document, so the setter must have reached
        // the tree itself.
        CTarnNode e(Element(nullptr));
        EXPECT_TRUE(c.set(e));
        EXPECT_EQ(Text(), c.text);
    }
}

TEST_F(Values, TextIsStoredLiterallyAndSavesWellFormed) {
    // The text holds the five characters &amp; as such, and they must come back as five and not as
    // a single ampersand. The sequence ]]> may not stand unescaped in XML text.
    Element(u"a < b && c &amp; d ]]> \"'");
    ASSERT_TRUE(doc.Save(Path("lit.xml")));
    CTarn back;
    ASSERT_TRUE(back.Open(Path("lit.xml")));
    EXPECT_EQ(N(back.GetRoot()->GetChild(u"e")->GetValue()), "a < b && c &amp; d ]]> \"'");
}

TEST_F(Values, IntegerReadsSaturateAndStopAtTheFirstNonDigit) {
    // White space and one sign may precede the digits; a space after the sign already ends the
    // number, so "- 5" is 0. For DWORD a small negative number wraps, -7 becoming 4294967296 - 7 =
    // 4294967289, while a magnitude beyond 32 bits gives the maximum whatever its sign.
    struct Case {
        const char16_t* text;
        int asInt;
        long long asInt64;
        DWORD asDword;
    } cases[] = {
        {u"12", 12, 12, 12},
        {u"  +12abc", 12, 12, 12},
        {u"\t\n-7", -7, -7, 4294967289u},
        {u"abc", 0, 0, 0},
        {u"- 5", 0, 0, 0},
        {u"99999999999", 2147483647, 99999999999LL, 4294967295u},
        {u"-99999999999", -2147483647 - 1, -99999999999LL, 4294967295u},
        {u"-1", -1, -1, 4294967295u},
        {u"4294967296", 2147483647, 4294967296LL, 4294967295u},
        {u"99999999999999999999999", 2147483647, std::numeric_limits<long long>::max(), 4294967295u},
        {u"-9223372036854775808", -2147483647 - 1, std::numeric_limits<long long>::min(), 4294967295u},
        {u"1.9", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.text));
        EXPECT_EQ(Element(c.text)->GetValue(0), c.asInt);
        EXPECT_EQ(Element(c.text)->GetValue(0LL), c.asInt64);
        EXPECT_EQ(Element(c.text)->GetValue(0L), static_cast<long>(c.asInt64)); // long is 64 bits here
        EXPECT_EQ(Element(c.text)->GetValue(DWORD{0}), c.asDword);
        EXPECT_EQ(Text(), N(c.text)); // a text that is not empty is never rewritten
    }
}

TEST_F(Values, FloatingReadsAcceptAnyNumberAndNothingElse) {
    // The longest valid beginning counts: "1e" is 1 because the exponent has no digits, and "1,5"
    // ends at the comma. The words inf and nan are not numbers, too large a value becomes
    // infinity, and too small a one becomes 0.
    struct Case {
        const char16_t* text;
        double value;
    } cases[] = {
        {u"25.8529", 25.8529},
        {u"2.585290e+001", 25.8529},
        {u"2.585290e+1", 25.8529},
        {u" -1.5E-3x", -0.0015},
        {u".5", 0.5},
        {u"5.", 5.0},
        {u"1e", 1.0},
        {u"abc", 0.0},
        {u"inf", 0.0},
        {u"nan", 0.0},
        {u"1,5", 1.0},
        {u"+3", 3.0},
        {u"1e999", HUGE_VAL},
        {u"-1e999", -HUGE_VAL},
        {u"1e-999", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.text));
        // The default is 7 and does not occur among the results, so the 0 for "abc" shows that
        // text without a number reads as 0 and not as the default.
        EXPECT_EQ(Element(c.text)->GetValue(7.0), c.value);
        EXPECT_EQ(Element(c.text)->GetValue(7.0f), static_cast<float>(c.value));
    }
}

TEST_F(Values, EmptyTextGetsTheDefaultsTextFormWritten) {
    // Reading an empty element writes the default's text into it and returns what that text parses
    // to. The default can therefore come back rounded.
    EXPECT_EQ(Element(nullptr)->GetValue(7), 7);
    EXPECT_EQ(Text(), "7");
    EXPECT_EQ(Element(nullptr)->GetValue(25.8529), 25.8529);
    EXPECT_EQ(Text(), "2.585290e+001");
    // 0.123456789 is written as 1.234568e-001, and that is the value returned.
    EXPECT_EQ(Element(nullptr)->GetValue(0.123456789), 0.1234568); // seven significant digits survive
    EXPECT_EQ(Element(nullptr)->GetValue(0.0000001f), 0.0f);       // six decimals survive
    EXPECT_EQ(Text(), "0.000000");
    EXPECT_EQ(Element(nullptr)->GetValue(DWORD{1834557}), 1834557u);
    EXPECT_EQ(Element(nullptr)->GetValue(100000000000000LL), 100000000000000LL);
    EXPECT_EQ(Text(), "100000000000000");
    EXPECT_EQ(Element(nullptr)->GetValue(u"hello"), u"hello");
    EXPECT_EQ(Text(), "hello");
    EXPECT_EQ(Element(nullptr)->GetValue(), u"");
    // An empty text as the default is the same as no default, so the element must still be saved
    // as e without content.
    EXPECT_EQ(Element(nullptr)->GetValue(std::u16string(u"")), u"");
    ASSERT_TRUE(doc.Save(Path("e.xml")));
    EXPECT_EQ(ReadFile(dir / "e.xml"), "<r><e/></r>\n"); // no default: nothing written
}

TEST_F(Values, OnlyOneAndZeroAreBoolTexts) {
    // Unlike the number reads, a text other than exactly "1" or "0" counts as missing: the default
    // is returned and its form replaces the text. So "true" with the default false reads as false
    // and leaves "0", and a leading space is enough to disqualify " 1".
    struct Case {
        const char16_t* text;
        bool def, result;
        const char* after;
    } cases[] = {
        {u"1", false, true, "1"},  {u"0", true, false, "0"},   {u"true", false, false, "0"},
        {u" 1", true, true, "1"},  {nullptr, true, true, "1"}, {nullptr, false, false, "0"},
        {u"yes", true, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(Element(c.text)->GetValue(c.def), c.result);
        EXPECT_EQ(Text(), c.after);
    }
}

TEST_F(Values, TextOfAnElementJoinsItsDescendantsAndSettingReplacesThem) {
    // The comment adds nothing, while the CDATA section counts as ordinary text. In document order
    // the pieces are a, b, c, d, e.
    ASSERT_TRUE(doc.LoadXml(u"<r><e>a<x>b<y>c</y></x><![CDATA[d]]><!--no-->e</e></r>"));
    auto e = doc.GetRoot()->GetChild(u"e");
    EXPECT_EQ(N(e->GetValue()), "abcde");
    EXPECT_EQ(N(doc.GetRoot()->GetValue()), "abcde");
    EXPECT_TRUE(e->SetValue(u"flat"));
    // The form with an index only looks. The name alone would create an x here, and the saved file
    // below would show it.
    EXPECT_TRUE(e->GetChild(u"x", 0)->IsNull());
    ASSERT_TRUE(doc.Save(Path("t.xml")));
    EXPECT_EQ(ReadFile(dir / "t.xml"), "<r><e>flat</e></r>\n");
}

TEST_F(Values, WhiteSpaceBetweenElementsIsNotText) {
    // preserveWhiteSpace is off: white-space-only text between elements is dropped when parsing;
    // everything else is kept as it stands.
    ASSERT_TRUE(doc.LoadXml(u"<r>\n  <e> a b </e>\n  <f>  </f>\n</r>"));
    // Five characters from e and two from f. The spaces in f are the whole content of an element
    // and do not stand between elements, so they are kept.
    EXPECT_EQ(N(doc.GetRoot()->GetValue()), " a b   ");
    EXPECT_EQ(N(doc.GetRoot()->GetChild(u"f")->GetValue()), "  ");
}

TEST_F(Values, NullNodesGiveDefaultsAndCreateNothing) {
    CTarnNode null;
    EXPECT_EQ(null.GetValue(5), 5);
    // There is no element to write to, but the default is still rounded as if it had passed
    // through its text form, so callers get the same value from a null node as from an empty one.
    EXPECT_EQ(null.GetValue(0.123456789), 0.1234568);
    EXPECT_EQ(null.GetValue(true), true);
    EXPECT_EQ(null.GetValue(u"d"), u"d");
    EXPECT_EQ(null.GetValue(), u"");
    EXPECT_FALSE(null.SetValue(1));
    EXPECT_FALSE(null.SetValue(u"x"));
    EXPECT_FALSE(null.SetValue(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(null.GetAttribute(u"a", 3), 3);
    EXPECT_FALSE(null.SetAttribute(u"a", 3));
}

TEST_F(Values, GetValueThroughAChainBuildsWhatItLooksFor) {
    // GetChild with a name creates what is missing, so the chain adds x and y, and reading the
    // empty y then stores the default 42 in it.
    EXPECT_EQ(doc.GetRoot()->GetChild(u"x")->GetChild(u"y")->GetValue(42), 42);
    ASSERT_TRUE(doc.Save(Path("chain.xml")));
    EXPECT_EQ(ReadFile(dir / "chain.xml"), "<r><e/><x><y>42</y></x></r>\n");
}

TEST_F(Values, AttributeGettersNeverWrite) {
    ASSERT_TRUE(doc.LoadXml(u"<r i='12' b='true' s='' d='2.5e+000' ns:id='5' id='6' xmlns:ns='urn:n'/>"));
    auto r = doc.GetRoot();
    EXPECT_EQ(r->GetAttribute(u"i", 0), 12);
    EXPECT_EQ(r->GetAttribute(u"missing", 0), 0);
    // The default goes through its text form here as well and comes back as 0, but no attribute is
    // added, as the saved file at the end shows.
    EXPECT_EQ(r->GetAttribute(u"missing", 0.0000001f), 0.0f);
    EXPECT_EQ(r->GetAttribute(u"missing", 0.123456789), 0.1234568);
    // "true" is not a bool text, so the default is returned. An element's text would be rewritten
    // to "0" in this case, but the attribute keeps its value.
    EXPECT_EQ(r->GetAttribute(u"b", false), false);
    EXPECT_EQ(r->GetAttribute(u"s", 9), 9); // present but empty reads as missing
    EXPECT_EQ(r->GetAttribute(u"s", u"x"), u"x");
    EXPECT_EQ(r->GetAttribute(u"missing"), u"");
    EXPECT_EQ(r->GetAttribute(u"d", 0.0), 2.5);
    EXPECT_EQ(r->GetAttribute(u"ns:id", 0), 5); // the name as written, prefix included
    EXPECT_EQ(r->GetAttribute(u"id", 0), 6);
    // An unknown prefix does not fall back to the local name: the result is the default 0, neither
    // the 5 of ns:id nor the 6 of id.
    EXPECT_EQ(r->GetAttribute(u"x:id", 0), 0);
    EXPECT_EQ(r->GetAttribute(u"i", DWORD{0}), 12u);
    EXPECT_EQ(r->GetAttribute(u"i", 0LL), 12);
    EXPECT_EQ(r->GetAttribute(u"i", 0L), 12);
    ASSERT_TRUE(doc.Save(Path("a.xml")));
    EXPECT_EQ(ReadFile(dir / "a.xml"),
              "<r xmlns:ns=\"urn:n\" i=\"12\" b=\"true\" s=\"\" d=\"2.5e+000\" ns:id=\"5\" id=\"6\"/>\n");
}

TEST_F(Values, AttributeSettersReplaceInPlaceAndKeepOrder) {
    auto e = Element(nullptr);
    EXPECT_TRUE(e->SetAttribute(u"int", 1));
    EXPECT_TRUE(e->SetAttribute(u"long", 2321321L));
    EXPECT_TRUE(e->SetAttribute(u"float", 5.02f));
    EXPECT_TRUE(e->SetAttribute(u"double", 25.8529));
    EXPECT_TRUE(e->SetAttribute(u"DWORD", DWORD{1834557}));
    EXPECT_TRUE(e->SetAttribute(u"bool", true));
    EXPECT_TRUE(e->SetAttribute(u"int64", 100000000000000LL));
    EXPECT_TRUE(e->SetAttribute(u"string", u"hello"));
    EXPECT_TRUE(e->SetAttribute(u"string", u"I am new"));
    // Set last but saved first: a new value keeps the attribute's place, and the type may change
    // from number to text. The apostrophe needs no escape in the file because the value is written
    // in double quotes.
    EXPECT_TRUE(e->SetAttribute(u"int", u"a<b&\"c'"));
    ASSERT_TRUE(doc.Save(Path("s.xml")));
    EXPECT_EQ(ReadFile(dir / "s.xml"),
              "<r><e int=\"a&lt;b&amp;&quot;c'\" long=\"2321321\" float=\"5.020000\" double=\"2.585290e+001\" "
              "DWORD=\"1834557\" bool=\"1\" int64=\"100000000000000\" string=\"I am new\"/></r>\n");
    CTarn back;
    ASSERT_TRUE(back.Open(Path("s.xml")));
    EXPECT_EQ(N(back.GetRoot()->GetChild(u"e")->GetAttribute(u"int")), "a<b&\"c'");
}

// Text set again takes the old text's room when it fits: every length after every other, on an attribute
// and on element text, parsed short (stored in the node), parsed long and set, reads back whole.
TEST_F(Values, TextSetAgainOfEveryLengthReadsBack) {
    const std::size_t lengths[] = {0, 1, 7, 15, 16, 40, 100, 60, 10, 300, 3};
    for (const char* start :
         {"<r a=\"1\">1</r>", "<r a=\"a long attribute value to begin with\">a long text to begin with</r>"}) {
        SCOPED_TRACE(start);
        CTarn d;
        ASSERT_TRUE(d.LoadXml(U(start)));
        CTarnNodePtr r = d.GetRoot();
        char fill = 'a';
        for (std::size_t n : lengths) {
            const std::u16string text(n, static_cast<char16_t>(fill++));
            ASSERT_TRUE(r->SetAttribute(u"a", text));
            ASSERT_TRUE(r->SetValue(text));
            EXPECT_EQ(r->GetAttribute(u"a"), text);
            EXPECT_EQ(r->GetValue(), text);
        }
        ASSERT_TRUE(d.Save(Path("again.xml")));
        const std::string last(3, static_cast<char>(fill - 1));
        EXPECT_EQ(ReadFile(dir / "again.xml"), "<r a=\"" + last + "\">" + last + "</r>\n");
    }
}

TEST_F(Values, NamespacedAttributesDeclareTheirPrefixOnce) {
    auto e = Element(nullptr);
    EXPECT_TRUE(e->SetAttribute(u"int", 1, u"ns", u"urn:a"));
    EXPECT_TRUE(e->SetAttribute(u"bool", true, u"ns", u"urn:a"));
    // This changes the existing ns:int from 1 to 2 and does not declare the prefix a second time.
    EXPECT_TRUE(e->SetAttribute(u"int", 2, u"ns", u"urn:a"));
    EXPECT_FALSE(e->SetAttribute(u"x", 1, u"ns", u"urn:other"));  // ns is bound to urn:a here
    EXPECT_FALSE(e->SetAttribute(u"x", 1, u"ns", u""));           // a prefix needs a namespace
    EXPECT_FALSE(e->SetAttribute(u"x", 1, u"", u"urn:a"));        // no prefix means no namespace
    EXPECT_FALSE(e->SetAttribute(u"int", 1, u"other", u"urn:a")); // the same expanded name twice
    EXPECT_FALSE(e->SetAttribute(u"bad name", 1));
    EXPECT_FALSE(e->SetAttribute(u"xmlns", u"urn:x"));
    // U+0002 is not a character that XML 1.0 allows, not even as a reference, so the value is
    // refused when it is set and not when the document is saved.
    EXPECT_FALSE(e->SetAttribute(u"v", std::u16string(u"\u0002")));
    ASSERT_TRUE(doc.Save(Path("n.xml")));
    // The refused calls have left nothing behind, neither an attribute nor a declaration for the
    // prefix "other".
    EXPECT_EQ(ReadFile(dir / "n.xml"), "<r><e xmlns:ns=\"urn:a\" ns:int=\"2\" ns:bool=\"1\"/></r>\n");
    CTarn back;
    ASSERT_TRUE(back.Open(Path("n.xml")));
    // Prefixes in a query are independent of those in the document. q finds the attribute written
    // with ns because both stand for urn:a.
    back.AddSelectionNamespace(u"q", u"urn:a");
    EXPECT_EQ(N(back.SelectSingleNode(u"e/@q:int")->GetValue()), "2");
    EXPECT_EQ(back.GetRoot()->GetChild(u"e")->GetAttribute(u"ns:int", 0), 2);
}

TEST_F(Values, ProcessingInstructionDataThatWouldNotReadBackIsRefused) {
    ASSERT_TRUE(doc.LoadXml(u"<r><?p old?></r>"));
    CTarnNodePtr pi = doc.SelectSingleNode(u"/r/processing-instruction('p')");
    ASSERT_FALSE(pi->IsNull());
    // White space after the target only separates it from the data, and "?>" would end the instruction.
    for (const char16_t* data : {u"  lead", u"\tlead", u"\nlead", u"\rlead", u" ", u"a?>b"}) {
        SCOPED_TRACE(N(data));
        EXPECT_FALSE(pi->SetValue(data));
        EXPECT_EQ(N(pi->GetValue()), "old");
    }
    // Inside and at the end it is data.
    for (const char16_t* data : {u"in  side \t", u""}) {
        SCOPED_TRACE(N(data));
        ASSERT_TRUE(pi->SetValue(data));
        ASSERT_TRUE(doc.Save(Path("p.xml")));
        CTarn back;
        ASSERT_TRUE(back.Open(Path("p.xml")));
        EXPECT_EQ(N(back.SelectSingleNode(u"/r/processing-instruction('p')")->GetValue()), N(data));
    }
}

TEST(ValuesLocale, TheRequestedLocaleIsInForce) {
    if (!std::getenv("NIMBREL_TEST_LOCALE")) GTEST_SKIP() << "this run uses the C locale";
    if (!g_localeApplied) GTEST_SKIP() << "the requested locale is not generated on this machine";
    // Shows that the second run really has a comma as its separator. Without this check the other
    // tests could pass there without having tested anything new.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

TEST_F(Values, TextFormsIgnoreTheLocale) {
    // The name is copied into a string because a later setlocale call may overwrite the buffer
    // behind the returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!locale) GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated on this machine";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    auto e = Element(nullptr);
    e->SetValue(5.02f);
    EXPECT_EQ(Text(), "5.020000");
    e->SetValue(25.8529);
    EXPECT_EQ(Text(), "2.585290e+001");
    EXPECT_EQ(e->GetValue(0.0), 25.8529);
    EXPECT_TRUE(e->SetAttribute(u"f", 5.02f));
    EXPECT_EQ(e->GetAttribute(u"f", 0.0f), 5.02f);
    // The comma ends the number even while it is the locale's separator. A parse that followed the
    // locale would give 1.5.
    EXPECT_EQ(Element(u"1,5")->GetValue(0.0), 1.0);
    // The locale is global to the process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, previous.c_str());
}
