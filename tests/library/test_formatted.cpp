// The indented save in a named encoding: the SAX writer, the reader that replays a document, and the
// stream-to-file step.
#include "TestSupport.h"

#include "engine/Dom.h"
#include "engine/Object.h"
#include "engine/Sax.h"
#include "engine/Stream.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace Nimbrel;
using namespace TestSupport;
using Engine::ClassId;
using Engine::Registry;

namespace {

// Saves small documents with SaveWithFormatted into a folder made for each test, compares the
// bytes on disk with literal text, and opens the result again to compare values. Several tests
// save, reopen and save once more, so that two equal files show that the indentation adds nothing
// to the content. Failure tests put a known file in the target first and check that it is
// unchanged and that Files lists no extra name. A few tests go below CTarn and drive the writer or
// the stream directly. Registry entries are shared state that a test may alter, so TearDown
// restores them.
class Formatted : public TempDir {
protected:
    void TearDown() override {
        // googletest calls TearDown even when an ASSERT ended the test early, so a createStatus
        // set by UnavailableWriterOrReaderFailsTheSave cannot reach the next test.
        Registry::Restore();
        TempDir::TearDown();
    }
    // The file names in the folder, to see that nothing was left behind.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        // A directory iterator gives names in no particular order; sorting lets the tests compare
        // with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The first line of a formatted save in UTF-8, line break included, so an expected file is this
// constant plus the body. Plain Save writes a different declaration, as PathsFollowTheSaveRules
// shows.
const std::string kDeclUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

// What the writer makes of a document, in UTF-8, as text to compare.
std::string Formatted8(CTarn& doc, const std::filesystem::path& file) {
    // A helper that returns a string cannot use ASSERT, so a failed save becomes text that matches
    // no expected document and shows up in the caller's comparison. The save also makes file the
    // document's stored path.
    if (!doc.SaveWithFormatted(U(file.string()), u"UTF-8")) return "(failed)";
    return ReadFile(file);
}

} // namespace

// An element that holds just elements gets each child on its own line, one tab deeper: <c/> and
// <d> sit two tabs deep inside <b>. An element with text of its own stays on one line, so <m>
// keeps <i> inline; added white space there would become part of its value.
TEST_F(Formatted, NestedElementsAreIndentedAfterTheDeclaration) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<root><a>text</a><b><c/><d>x</d></b><m>mixed <i>it</i> tail</m></root>"));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("f.xml"), u"ISO-8859-1"));
    EXPECT_EQ(ReadFile(dir / "f.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>\n"
                                       "<root>\n"
                                       "\t<a>text</a>\n"
                                       "\t<b>\n"
                                       "\t\t<c/>\n"
                                       "\t\t<d>x</d>\n"
                                       "\t</b>\n"
                                       "\t<m>mixed <i>it</i> tail</m>\n"
                                       "</root>\n");
}

// A created document has a declaration of its own, which plain Save writes. The formatted save
// must yield just the one made by the writer, which refuses a second declaration as unwritable.
TEST_F(Formatted, CreatedDocumentGetsOneDeclaration) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    ASSERT_TRUE(doc.SaveWithFormatted(Path("c.xml")));
    EXPECT_EQ(ReadFile(dir / "c.xml"), kDeclUtf8 + "<xmlRoot/>\n");
}

TEST_F(Formatted, AnXml11DocumentStaysXml11) {
    // Written as 1.0, its names and the text declarations of its entities would read differently.
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<?xml version='1.1'?><r/>"));
    EXPECT_EQ(Formatted8(doc, dir / "v.xml").rfind("<?xml version=\"1.1\" encoding=\"UTF-8\"", 0), 0u);
}

TEST_F(Formatted, MixedContentAndTextRoundTripExactly) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r><p>lead <b>bold <i>deep</i></b> middle <u/> end</p>"
                            u"<q><x><y>1</y></x> after</q><s>  spaced  </s><t><![CDATA[a<b]]></t>"
                            u"<k><!--c--><?pi data?></k></r>"));
    // The text of the first save is the reference for the second. If the added line breaks and
    // tabs came back as content, <r> would count as mixed on the second pass and the two files
    // would differ.
    const std::string before = Formatted8(doc, dir / "1.xml");
    CTarn again;
    ASSERT_TRUE(again.Open(Path("1.xml")));
    EXPECT_EQ(Formatted8(again, dir / "2.xml"), before);
    // The two spaces before "end" are those on either side of the empty <u/>; losing either one
    // would mean that the writer trimmed text next to an element.
    EXPECT_EQ(N(again.SelectSingleNode(u"p")->GetValue()), "lead bold deep middle  end");
    EXPECT_EQ(N(again.SelectSingleNode(u"q")->GetValue()), "1 after");
    EXPECT_EQ(N(again.SelectSingleNode(u"s")->GetValue()), "  spaced  ");
    EXPECT_EQ(N(again.SelectSingleNode(u"t")->GetValue()), "a<b");
    // Mixed content is written as it stands: no line break or tab inside <p> or <q>.
    EXPECT_NE(before.find("<p>lead <b>bold <i>deep</i></b> middle <u/> end</p>"), std::string::npos) << before;
    EXPECT_NE(before.find("<q><x><y>1</y></x> after</q>"), std::string::npos) << before;
    // Comments and processing instructions count as indentable children: <k> has no text, so both
    // go on lines of their own, two tabs deep.
    EXPECT_NE(before.find("\t<k>\n\t\t<!--c-->\n\t\t<?pi data?>\n\t</k>"), std::string::npos) << before;
}

TEST_F(Formatted, SpecialCharactersSurviveInTextAndAttributes) {
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r"));
    // Each of these needs its own care. A parser turns a raw carriage return into a line feed, and
    // a raw tab or line feed in an attribute into a space, so they survive only as character
    // references. The sequence ]]> may not stand in text as it is, and the two quote characters
    // rule out relying on the choice of attribute delimiter.
    const std::u16string text = u"a<b>c&d]]>e\rf\tg\nh\"i'j";
    ASSERT_TRUE(doc.GetRoot()->SetValue(text));
    ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"v", text));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("s.xml")));
    CTarn again;
    ASSERT_TRUE(again.Open(Path("s.xml")));
    EXPECT_EQ(again.GetRoot()->GetValue(), text);
    EXPECT_EQ(again.GetRoot()->GetAttribute(u"v"), text);
}

TEST_F(Formatted, EncodingsWriteTheirBytesAndReferencesAndReadBack) {
    // é is in Latin-1, € in windows-1252 only, 中 and 𝄞 (outside the BMP) in neither.
    const std::u16string value = U("\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9D\x84\x9E");
    // A character the encoding lacks becomes a decimal reference: the euro sign is U+20AC, so
    // ISO-8859-1 gets &#8364;, while windows-1252 has byte 0x80 and ISO-8859-15 byte 0xA4 for it.
    // The last character is U+1D11E: one reference, &#119070;, in the 8-bit encodings but the pair
    // D834 DD1E in UTF-16. The UTF-16 strings give their length because they contain zero bytes.
    // UTF-16 is little-endian with a byte order mark, UTF-16BE has none.
    struct Case {
        const char16_t* encoding;
        std::string text; // the bytes of the value in the file
        std::string head; // the file's first bytes
    } cases[] = {
        {u"UTF-8", "\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9D\x84\x9E", "<?xml version=\"1.0\" encoding=\"UTF-8\""},
        {u"ISO-8859-1", "\xE9&#8364;&#20013;&#119070;", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\""},
        {u"windows-1252", "\xE9\x80&#20013;&#119070;", "<?xml version=\"1.0\" encoding=\"windows-1252\""},
        {u"US-ASCII", "&#233;&#8364;&#20013;&#119070;", "<?xml version=\"1.0\" encoding=\"US-ASCII\""},
        {u"ISO-8859-15", "\xE9\xA4&#20013;&#119070;", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\""},
        {u"UTF-16", std::string("\xE9\x00\xAC\x20\x2D\x4E\x34\xD8\x1E\xDD", 10), std::string("\xFF\xFE<\0?\0x\0", 8)},
        {u"UTF-16BE", std::string("\x00\xE9\x20\xAC\x4E\x2D\xD8\x34\xDD\x1E", 10), std::string("\0<\0?\0x", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.encoding));
        CTarn doc;
        ASSERT_TRUE(doc.Create(u"r"));
        ASSERT_TRUE(doc.GetRoot()->SetValue(value));
        ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"a", value));
        // Every round saves over the same e.xml, so a case also replaces the longer or shorter
        // file of the case before it.
        ASSERT_TRUE(doc.SaveWithFormatted(Path("e.xml"), c.encoding));
        const std::string bytes = ReadFile(dir / "e.xml");
        EXPECT_EQ(bytes.substr(0, c.head.size()), c.head);
        EXPECT_NE(bytes.find(c.text), std::string::npos);
        CTarn again;
        ASSERT_TRUE(again.Open(Path("e.xml")));
        EXPECT_EQ(again.GetRoot()->GetValue(), value);
        EXPECT_EQ(again.GetRoot()->GetAttribute(u"a"), value);
    }
}

TEST_F(Formatted, WindowsCodePageHolesBecomeReferences) {
    // U+0081 has no byte in windows-1252 (0x81 is undefined there); U+0152 is 0x8C.
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r"));
    ASSERT_TRUE(doc.GetRoot()->SetValue(u"\u0081\u0152\u00FF"));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("w.xml"), u"windows-1252"));
    // Hexadecimal 81 is decimal 129, hence &#129;. A reference names the code point whatever the
    // encoding of the file, so the reader gets U+0081 back although no byte stands for it.
    EXPECT_NE(ReadFile(dir / "w.xml").find("<r>&#129;\x8C\xFF</r>"), std::string::npos);
    CTarn again;
    ASSERT_TRUE(again.Open(Path("w.xml")));
    EXPECT_EQ(again.GetRoot()->GetValue(), u"\u0081\u0152\u00FF");
}

TEST_F(Formatted, UnrepresentableMarkupFailsAndLeavesTheTarget) {
    const std::string old = "<old/>\n";
    struct Case {
        const char16_t* xml;
        const char16_t* encoding;
    } cases[] = {
        {u"<r><\u4E2D/></r>", u"ISO-8859-1"},                   // element name
        {u"<r \u4E2D=\"1\"/>", u"windows-1252"},                // attribute name
        {u"<r><!--\u4E2D--></r>", u"ISO-8859-1"},               // comment
        {u"<r><?pi \u00E9?></r>", u"US-ASCII"},                 // processing instruction data
        {u"<r><?\u00E9 x?></r>", u"US-ASCII"},                  // processing instruction target
        {u"<r><!--\u4E2D--></r>", u"ISO-8859-15"},              // through the general converter
        {u"<p:r xmlns:p=\"u\"><p:\u00E9/></p:r>", u"US-ASCII"}, // prefixed name
    };
    // Names, comments and processing instructions have no character references, so a character
    // outside the encoding cannot be written there in any form and the whole save has to fail. The
    // old file is written again for each case, so a damaged target is blamed on the right one.
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.xml) + " " + N(c.encoding));
        WriteFile(dir / "t.xml", old);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(c.xml));
        StderrCapture err;
        EXPECT_FALSE(doc.SaveWithFormatted(Path("t.xml"), c.encoding));
        EXPECT_EQ(err.Stop(), "");
        EXPECT_EQ(ReadFile(dir / "t.xml"), old);
        // The same document in UTF-8 is fine.
        EXPECT_TRUE(doc.SaveWithFormatted(Path("u.xml"), u"UTF-8"));
        // Save, in the encoding the document declares, refuses it just as well.
        CTarn declared;
        // LoadXml receives characters, so the added declaration does not change how the text is
        // read; it sets the encoding that Save will use.
        ASSERT_TRUE(
            declared.LoadXml(u"<?xml version=\"1.0\" encoding=\"" + std::u16string(c.encoding) + u"\"?>" + c.xml));
        EXPECT_FALSE(declared.Save(Path("t.xml")));
        EXPECT_EQ(ReadFile(dir / "t.xml"), old);
    }
    // After seven cases with two refused saves each, the folder holds the target and the UTF-8
    // copy, so the refused saves left no temporary file.
    EXPECT_EQ(Files(), (std::vector<std::string>{"t.xml", "u.xml"}));
}

TEST_F(Formatted, UnknownEncodingIsRefusedAndTouchesNothing) {
    WriteFile(dir / "t.xml", "<old/>");
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    // Each name is tried on a file that exists and on one that does not: the first must keep its
    // content, the second must not appear, not even empty.
    for (const char16_t* encoding : {u"NO-SUCH-ENCODING", u"", u"UTF-8//TRANSLIT", u"ISO 8859-1", u"HTML"}) {
        SCOPED_TRACE(N(encoding));
        EXPECT_FALSE(doc.SaveWithFormatted(Path("t.xml"), encoding));
        EXPECT_FALSE(doc.SaveWithFormatted(Path("new.xml"), encoding));
    }
    EXPECT_EQ(ReadFile(dir / "t.xml"), "<old/>");
    EXPECT_EQ(Files(), std::vector<std::string>{"t.xml"});
}

TEST_F(Formatted, WriterRefusesAnUnknownEncodingWhenItIsSet) {
    Engine::Ref<Engine::Writer> writer;
    ASSERT_EQ(Engine::CreateWriter(writer), Engine::kOk);
    // Unknown, not an encoding name, or not read back by the engine's parser (which reads the declaration
    // as ASCII before it knows the encoding).
    for (const char16_t* name :
         {u"NO-SUCH", u"", u"UTF-8//IGNORE", u"HTML", u"-x", u"UTF-32", u"UCS-4", u"UCS-2", u"UTF-7", u"IBM037"})
        EXPECT_EQ(writer->PutEncoding(name), Engine::kUnknownEncoding) << N(name);
    // Letter case does not matter, and an alias such as latin1 is accepted as well as the usual
    // name.
    for (const char16_t* name : {u"utf-8", u"UTF-16LE", u"iso-8859-15", u"Windows-1252", u"latin1", u"KOI8-R"})
        EXPECT_EQ(writer->PutEncoding(name), Engine::kOk) << N(name);
}

TEST_F(Formatted, WriterRefusesMarkupThatWouldNotReadBack) {
    struct Case {
        const char* name;
        // The calls run inside an open <r>, after the output is set and the document started, so
        // kUnwritable comes from the content and not from a wrong order of calls. Two hyphens may
        // not stand in a comment, a final hyphen would give "--->", and "?>" would end the
        // instruction early. U+0001 is no XML 1.0 character, and a reference to it is not allowed
        // either.
        std::function<Engine::Status(Engine::Writer&)> events;
    } cases[] = {
        {"comment with --", [](Engine::Writer& w) { return w.Comment("a--b"); }},
        {"comment ending in -", [](Engine::Writer& w) { return w.Comment("a-"); }},
        {"pi data with ?>", [](Engine::Writer& w) { return w.ProcessingInstruction("p", "a?>b"); }},
        {"second declaration", [](Engine::Writer& w) { return w.ProcessingInstruction("xml", "version=\"1.0\""); }},
        {"control character", [](Engine::Writer& w) { return w.Characters("a\x01"); }},
        {"control character in CDATA",
         [](Engine::Writer& w) {
             w.StartCDATA();
             return w.Characters("a\x01");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::Ref<Engine::Writer> writer;
        Engine::Ref<Engine::Stream> stream;
        ASSERT_EQ(Engine::CreateWriter(writer), Engine::kOk);
        ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
        ASSERT_EQ(writer->PutOutput(stream.Get()), Engine::kOk);
        ASSERT_EQ(writer->StartDocument(), Engine::kOk);
        ASSERT_EQ(writer->StartElement("", "", "r", {}), Engine::kOk);
        EXPECT_EQ(c.events(*writer), Engine::kUnwritable);
        // Once failed, the writer stays failed.
        EXPECT_TRUE(Engine::Failed(writer->EndDocument()));
    }
}

TEST_F(Formatted, DoctypeAndInternalSubsetAreWritten) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r [\n"
                            u"<!ELEMENT r (#PCDATA|x)*>\n"
                            u"<!ELEMENT x EMPTY>\n"
                            u"<!ELEMENT g ((a,b)|c+)?>\n"
                            u"<!ATTLIST x id ID #IMPLIED kind (a|b) \"a\" fixed CDATA #FIXED \"f&amp;\">\n"
                            u"<!ENTITY e \"ent &#38;#38; text\">\n"
                            u"<!NOTATION gif SYSTEM \"image/gif\">\n"
                            u"<!ENTITY pic SYSTEM \"pic.gif\" NDATA gif>\n"
                            u"<!ENTITY % pe \"x\">\n"
                            u"<!-- in the subset -->\n"
                            u"<?subset pi?>\n"
                            u"]>\n<r>&e;<x id=\"i1\"/></r>"));
    const std::string text = Formatted8(doc, dir / "d.xml");
    // The three attributes of one ATTLIST come out as three declarations. The value of e keeps
    // &#38;#38; because the parser has already resolved the outer reference once; written as &#38;
    // it would lose a level at each save. The use of e in <r> is replaced by its text, hence "ent
    // &amp; text" there.
    for (const char* line : {"<!DOCTYPE r [", "\t<!ELEMENT r (#PCDATA|x)*>", "\t<!ELEMENT x EMPTY>",
                             "\t<!ELEMENT g ((a,b)|c+)?>", "\t<!ATTLIST x id ID #IMPLIED>",
                             "\t<!ATTLIST x kind (a|b) \"a\">", "\t<!ATTLIST x fixed CDATA #FIXED \"f&amp;\">",
                             "\t<!ENTITY e \"ent &#38;#38; text\">", "\t<!NOTATION gif SYSTEM \"image/gif\">",
                             "\t<!ENTITY pic SYSTEM \"pic.gif\" NDATA gif>", "\t<!ENTITY % pe \"x\">",
                             "\t<!-- in the subset -->", "\t<?subset pi?>", "]>\n<r>ent &amp; text<x id=\"i1\"/></r>"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    CTarn again;
    ASSERT_TRUE(again.Open(Path("d.xml")));
    EXPECT_EQ(Formatted8(again, dir / "d2.xml"), text);
}

TEST_F(Formatted, ExternalIdentifiersOfTheDoctypeAreKept) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r PUBLIC \"-//X//DTD r//EN\" \"r.dtd\"><r/>"));
    EXPECT_EQ(Formatted8(doc, dir / "p.xml"), kDeclUtf8 + "<!DOCTYPE r PUBLIC \"-//X//DTD r//EN\" \"r.dtd\">\n<r/>\n");
    // The system identifier contains a double quote and has no escape for it, so it must be
    // written between apostrophes.
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r SYSTEM 'it\"s.dtd'><r/>"));
    EXPECT_EQ(Formatted8(doc, dir / "p.xml"), kDeclUtf8 + "<!DOCTYPE r SYSTEM 'it\"s.dtd'>\n<r/>\n");
}

TEST_F(Formatted, NamespacesAreDeclaredAsInTheTree) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a p:x=\"1\"/><b xmlns=\"\"/></r>"));
    const std::string text = Formatted8(doc, dir / "n.xml");
    EXPECT_EQ(text, kDeclUtf8 + "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\">\n\t<p:a p:x=\"1\"/>\n\t<b xmlns=\"\"/>\n</r>\n");
    CTarn again;
    ASSERT_TRUE(again.Open(Path("n.xml")));
    // Selections use their own prefixes: q stands for the namespace that the document calls p. As
    // <b> undoes the default namespace with xmlns="", it matches as b and not as d:b.
    again.AddSelectionNamespace(u"d", u"urn:d");
    again.AddSelectionNamespace(u"q", u"urn:p");
    EXPECT_FALSE(again.SelectSingleNode(u"q:a[@q:x='1']")->IsNull());
    EXPECT_FALSE(again.SelectSingleNode(u"b")->IsNull());
    EXPECT_TRUE(again.SelectSingleNode(u"d:b")->IsNull());
}

TEST_F(Formatted, PathsFollowTheSaveRules) {
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r"));
    // After Create the stored path is empty: nothing is written anywhere.
    EXPECT_FALSE(doc.SaveWithFormatted());
    EXPECT_TRUE(Files().empty());
    ASSERT_TRUE(doc.SaveWithFormatted(Path("first.xml"), u"ISO-8859-1"));
    ASSERT_TRUE(doc.GetRoot()->SetValue(u"2"));
    // Save and SaveWithFormatted without a path now target first.xml.
    ASSERT_TRUE(doc.Save());
    // The encoding given to the formatted save holds for that save alone: Save goes back to the
    // document's own declaration and drops the indented form's standalone part.
    EXPECT_EQ(ReadFile(dir / "first.xml"), "<?xml version=\"1.0\" ?>\n<r>2</r>\n");
    ASSERT_TRUE(doc.SaveWithFormatted(std::nullopt, u"UTF-8"));
    EXPECT_EQ(ReadFile(dir / "first.xml"), kDeclUtf8 + "<r>2</r>\n");
    // A failed formatted save keeps the stored path.
    EXPECT_FALSE(doc.SaveWithFormatted(Path("second.xml"), u"NO-SUCH"));
    EXPECT_FALSE(doc.SaveWithFormatted(Path("no/such/folder.xml")));
    ASSERT_TRUE(doc.GetRoot()->SetValue(u"3"));
    ASSERT_TRUE(doc.Save());
    EXPECT_EQ(ReadFile(dir / "first.xml"), "<?xml version=\"1.0\" ?>\n<r>3</r>\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"first.xml"});

    CTarn parsed;
    ASSERT_TRUE(parsed.LoadXml(u"<x/>"));
    EXPECT_FALSE(parsed.SaveWithFormatted());
    EXPECT_EQ(Files(), std::vector<std::string>{"first.xml"});
}

TEST_F(Formatted, AnExistingFileIsReplacedWhole) {
    // The new content is far shorter than the old; writing over the start without cutting the rest
    // would leave a tail of x.
    WriteFile(dir / "big.xml", std::string(100000, 'x'));
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("big.xml")));
    EXPECT_EQ(ReadFile(dir / "big.xml"), kDeclUtf8 + "<r/>\n");
}

TEST_F(Formatted, NoDocumentOrNoRootWritesNothing) {
    CTarn empty;
    EXPECT_FALSE(empty.SaveWithFormatted(Path("a.xml")));
    CTarn broken;
    WriteFile(dir / "broken.xml", "<r>");
    EXPECT_FALSE(broken.Open(Path("broken.xml")));
    EXPECT_FALSE(broken.SaveWithFormatted(Path("b.xml")));
    // Without a path this would aim at the stored one. The failed Open must not lead to broken.xml
    // being overwritten with nothing.
    EXPECT_FALSE(broken.SaveWithFormatted());
    EXPECT_EQ(ReadFile(dir / "broken.xml"), "<r>");
    CTarn closed;
    ASSERT_TRUE(closed.LoadXml(u"<r/>"));
    closed.Close();
    EXPECT_FALSE(closed.SaveWithFormatted(Path("c.xml")));
    EXPECT_EQ(Files(), std::vector<std::string>{"broken.xml"});
}

TEST_F(Formatted, UnavailableWriterOrReaderFailsTheSave) {
    WriteFile(dir / "t.xml", "<old/>");
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    for (ClassId id : {ClassId::MXXMLWriter, ClassId::SAXXMLReader}) {
        Registry::Restore();
        Registry::Of(id).createStatus = Engine::kUnavailable;
        EXPECT_FALSE(doc.SaveWithFormatted(Path("t.xml")));
        EXPECT_EQ(ReadFile(dir / "t.xml"), "<old/>");
    }
    // A creation that reports success without a result still gives an object.
    Registry::Restore();
    Registry::Of(ClassId::MXXMLWriter).createStatus = Engine::kNoResult;
    EXPECT_TRUE(doc.SaveWithFormatted(Path("t.xml")));
}

TEST_F(Formatted, SaveDoesNotChangeTheDocument) {
    CTarn doc;
    ASSERT_TRUE(
        doc.LoadXml(u"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r a=\"1\"><b>&e;</b><!--c--></r>"));
    ASSERT_TRUE(doc.Save(Path("before.xml")));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("f.xml"), u"US-ASCII"));
    ASSERT_TRUE(doc.Save(Path("after.xml")));
    EXPECT_EQ(ReadFile(dir / "after.xml"), ReadFile(dir / "before.xml"));
}

TEST_F(Formatted, AShortWriteFailsAndKeepsTheOldFile) {
    const std::string old = "<old>kept</old>\n";
    WriteFile(dir / "t.xml", old);
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r"));
    ASSERT_TRUE(doc.GetRoot()->SetValue(std::u16string(20000, u'x')));
    const std::u16string target = Path("t.xml");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The limit is set in a child because a lowered hard limit cannot normally be raised again and
    // would hit later tests. 20,000 characters exceed 4,096 bytes, so the save has to fail; the
    // child then exits with 0. _exit skips destructors and exit handlers, so the child does not
    // clean up the folder that the parent still checks.
    if (pid == 0) {
        // Writes beyond 4 KiB fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(doc.SaveWithFormatted(target) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code means something only for a process that ended by itself, so a crash or a
    // signal is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "t.xml"), old);
    EXPECT_EQ(Files(), std::vector<std::string>{"t.xml"});
}

TEST_F(Formatted, DeepDocumentsNeedNoStack) {
    std::u16string xml;
    for (int i = 0; i < 2000; ++i) xml += u"<a>";
    xml += u"x";
    for (int i = 0; i < 2000; ++i) xml += u"</a>";
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(xml));
    // With 2,000 levels the tabs alone make about 4 MB, and a writer that called itself for each
    // level would need as many stack frames.
    ASSERT_TRUE(doc.SaveWithFormatted(Path("deep.xml")));
    const std::string text = ReadFile(dir / "deep.xml");
    // The innermost element is indented 1999 tabs deep.
    EXPECT_NE(text.find("\n" + std::string(1999, '\t') + "<a>x</a>\n" + std::string(1998, '\t') + "</a>"),
              std::string::npos);
    CTarn again;
    EXPECT_TRUE(again.Open(Path("deep.xml")));
}
