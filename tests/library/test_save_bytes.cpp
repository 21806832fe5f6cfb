// The bytes both saves write: every encoding the engine reads, characters an encoding lacks, the
// declaration, the internal subset, entity references, CDATA sections and xml:space.
#include "TestSupport.h"

#include "engine/Object.h"
#include "engine/Sax.h"
#include "engine/Stream.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Puts both saves behind one call, so a test can loop over kinds and hold each to the same
// expected bytes. The tests write or load a document, save it, compare the file's bytes, and
// mostly open the result again to check that the values survive.
class SaveBytes : public TempDir {
protected:
    // Saves doc to name the way kind says: "save" for Save, otherwise SaveWithFormatted in that encoding.
    BOOL SaveAs(CTarn& doc, const std::string& kind, const std::string& name) {
        // Tested first, so "save" is never passed on as an encoding name; any other kind is.
        if (kind == "save") return doc.Save(Path(name));
        return doc.SaveWithFormatted(Path(name), U(kind));
    }
};

// UTF-8 text in another encoding, through iconv; empty when it cannot be converted.
std::string Encode(const std::string& utf8, const char* encoding) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = ::iconv_open(encoding, "UTF-8");
    // Failure is the value -1 cast to iconv_t, not a null pointer.
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Four bytes out for each byte in, plus 16, leaves room for the escape sequences of
    // ISO-2022-JP. One three-byte kanji gets 28 bytes and needs 8: two three-byte escapes around a
    // two-byte code. If the room ran out, iconv would fail and the result would be empty.
    std::string out(4 * utf8.size() + 16, '\0');
    // iconv wants a pointer to non-const input but does not write to the text.
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    // The second call, with null input, makes a stateful encoding such as ISO-2022-JP write the
    // bytes that return it to its initial state. It runs only when the conversion itself
    // succeeded, and both report failure as -1 in a size_t.
    const bool ok = ::iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) &&
                    ::iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!ok) return {};
    // iconv has counted outLeft down to the unused room, so the difference is the number of bytes
    // written.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

TEST_F(SaveBytes, EveryEncodingTheEngineReadsIsWrittenByBothSaves) {
    struct Case {
        const char* encoding;
        const char* text; // characters the encoding holds, in UTF-8
    } cases[] = {
        {"windows-1252", "\u20AC\u0160\u0178\u00E9"}, {"ISO-8859-15", "\u20AC\u0160\u017E\u00E9"},
        {"ISO-8859-2", "\u0105\u010D\u0142\u00E9"},   {"KOI8-R", "\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"EUC-JP", "\u65E5\u672C\u8A9E\u3042"},       {"Shift_JIS", "\u65E5\u672C\u8A9E\u3042"},
        {"ISO-2022-JP", "\u65E5\u672C\u8A9E\u3042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The characters in a name, an attribute value, text, a comment and a processing instruction.
        const std::string body = std::string("<r a=\"") + c.text + "\"><" + c.text + ">" + c.text + "</" + c.text +
                                 "><!--" + c.text + "--><?pi " + c.text + "?></r>";
        // The declaration names the same encoding the bytes are in, and the text ends in a newline
        // after the root, because the plain save is compared with this whole string.
        const std::string file =
            Encode(std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n" + body + "\n", c.encoding);
        // Encode gives an empty string when iconv lacks the encoding, so that case stops here and
        // not as a puzzling parse failure.
        ASSERT_FALSE(file.empty());
        WriteFile(dir / "in.xml", file);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("in.xml")));
        ASSERT_TRUE(doc.Save(Path("out.xml")));
        EXPECT_EQ(ReadFile(dir / "out.xml"), file);

        // A character the encoding lacks becomes a reference in text.
        ASSERT_TRUE(doc.GetRoot()->SetAttribute(u"b", u"\U0001F600"));
        ASSERT_TRUE(doc.Save(Path("out.xml")));
        ASSERT_TRUE(doc.SaveWithFormatted(Path("formatted.xml"), U(c.encoding)));
        for (const char* name : {"out.xml", "formatted.xml"}) {
            SCOPED_TRACE(name);
            // U+1F600 is 128512 in decimal. In UTF-16 it is a surrogate pair, so this also checks
            // that the pair becomes one reference and not two.
            EXPECT_NE(ReadFile(dir / name).find("b=\"&#128512;\""), std::string::npos);
            CTarn again;
            ASSERT_TRUE(again.Open(Path(name)));
            EXPECT_EQ(N(again.GetRoot()->GetAttribute(u"a")), c.text);
            EXPECT_EQ(N(again.GetRoot()->GetAttribute(u"b")), "\U0001F600");
            // Names, comments and processing instructions cannot hold character references, so
            // this text must come back from the encoded bytes themselves.
            EXPECT_EQ(N(again.GetRoot()->GetChild(U(c.text), 0)->GetValue()), c.text);
            EXPECT_EQ(N(again.SelectSingleNode(u"//comment()")->GetValue()), c.text);
            EXPECT_EQ(N(again.SelectSingleNode(u"//processing-instruction('pi')")->GetValue()), c.text);
        }
    }
}

TEST_F(SaveBytes, CDataIsClosedAroundACharacterTheEncodingLacks) {
    for (const std::string kind : {"save", "ISO-8859-1"}) {
        SCOPED_TRACE(kind);
        CTarn doc;
        // The declared encoding is what limits the plain save; the formatted save gets the same
        // name as an argument.
        ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><![CDATA[a<\u20AC>\u00E9]]></r>"));
        ASSERT_TRUE(SaveAs(doc, kind, "c.xml"));
        // A reference inside CDATA would be read as plain characters. So the section closes after
        // "a<", U+20AC goes out as &#8364; in ordinary text, and a new section opens for ">" and
        // the byte E9.
        EXPECT_NE(ReadFile(dir / "c.xml").find("<r><![CDATA[a<]]>&#8364;<![CDATA[>\xE9]]></r>"), std::string::npos)
            << ReadFile(dir / "c.xml");
        CTarn again;
        ASSERT_TRUE(again.Open(Path("c.xml")));
        // The value runs across the section, the reference and the second section, so the split
        // does not show to a reader.
        EXPECT_EQ(N(again.GetRoot()->GetValue()), "a<\u20AC>\u00E9");

        // A split leaves no empty section behind; a section empty in the document stays.
        ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><![CDATA[\u20AC]]><![CDATA[]]>"
                                u"<x><![CDATA[]]></x></r>"));
        ASSERT_TRUE(SaveAs(doc, kind, "c.xml"));
        // The first section holds only the euro sign, so the parts before and after it would both
        // be empty and neither is written. The empty section in <x> is the only content there and
        // is kept.
        EXPECT_NE(ReadFile(dir / "c.xml").find("<r>&#8364;<x><![CDATA[]]></x></r>"), std::string::npos)
            << ReadFile(dir / "c.xml");
    }
}

TEST_F(SaveBytes, CDataHoldingItsEndMarkerIsSplitAroundIt) {
    for (const std::string kind : {"save", "UTF-8", "ISO-8859-1"}) {
        SCOPED_TRACE(kind);
        CTarn doc;
        // The parse joins the two sections of the usual idiom into one that holds "]]>".
        ASSERT_TRUE(doc.LoadXml(u"<r><![CDATA[x]]]]><![CDATA[>y]]]]]><![CDATA[>]]></r>"));
        // The source sections hold "x]]", ">y]]]" and ">", which join to this value with the end
        // marker in it twice.
        ASSERT_EQ(N(doc.GetRoot()->GetValue()), "x]]>y]]]>");
        ASSERT_TRUE(SaveAs(doc, kind, "c.xml"));
        // Each cut falls between "]]" and ">", so no section contains the whole marker. With three
        // brackets, as in "y]]]>", all three stay before the cut.
        EXPECT_NE(ReadFile(dir / "c.xml").find("<r><![CDATA[x]]]]><![CDATA[>y]]]]]><![CDATA[>]]></r>"),
                  std::string::npos)
            << ReadFile(dir / "c.xml");
        CTarn again;
        ASSERT_TRUE(again.Open(Path("c.xml")));
        EXPECT_EQ(N(again.GetRoot()->GetValue()), "x]]>y]]]>");
    }
}

TEST_F(SaveBytes, WriterSplitsTheEndMarkerAlsoAcrossCalls) {
    struct Case {
        // Each entry is one Characters call. "a]" followed by "]>b" completes the marker only in
        // the second call, so the writer has to remember trailing brackets between calls. "a]"
        // followed by "b>" must not be split, since the "b" breaks the run.
        std::vector<const char*> calls;
        const char* written;
    } cases[] = {
        {{"a]", "]>b"}, "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {{"a]]", ">b"}, "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {{"]", "]", ">"}, "<![CDATA[]]]]><![CDATA[>]]>"},
        {{"]]>]]>"}, "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {{"a]", "b>"}, "<![CDATA[a]b>]]>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        Engine::Ref<Engine::Writer> writer;
        Engine::Ref<Engine::Stream> stream;
        ASSERT_EQ(Engine::CreateWriter(writer), Engine::kOk);
        ASSERT_EQ(Engine::CreateStream(stream), Engine::kOk);
        // Without the declaration the output starts at <r>, which the comparison below relies on.
        ASSERT_EQ(writer->PutOmitXMLDeclaration(true), Engine::kOk);
        ASSERT_EQ(writer->PutOutput(stream.Get()), Engine::kOk);
        ASSERT_EQ(writer->StartDocument(), Engine::kOk);
        ASSERT_EQ(writer->StartElement("", "", "r", {}), Engine::kOk);
        ASSERT_EQ(writer->StartCDATA(), Engine::kOk);
        for (const char* call : c.calls) ASSERT_EQ(writer->Characters(call), Engine::kOk);
        ASSERT_EQ(writer->EndCDATA(), Engine::kOk);
        ASSERT_EQ(writer->EndElement("", "", "r"), Engine::kOk);
        ASSERT_EQ(writer->EndDocument(), Engine::kOk);
        // The stream's position after the last write serves as the length of the output.
        const std::string out(reinterpret_cast<const char*>(stream->Data()), stream->Position());
        EXPECT_EQ(out, std::string("<r>") + c.written + "</r>");
    }
}

TEST_F(SaveBytes, XhtmlIsWrittenAsXml) {
    const std::string xhtml = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                              "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
                              "<html><head><title>t</title></head><body><p>&copy; 2026</p></body></html>\n";
    WriteFile(dir / "x.xml", xhtml);
    CTarn doc;
    ASSERT_TRUE(doc.Open(Path("x.xml")));
    ASSERT_TRUE(doc.Save(Path("out.xml")));
    // No namespace, no language, no meta element: the document as it is, its entity reference too.
    EXPECT_EQ(ReadFile(dir / "out.xml"), xhtml);
    CTarn again;
    ASSERT_TRUE(again.Open(Path("out.xml")));
    // An unprefixed name in XPath matches only elements in no namespace, so finding <head> also
    // shows that no XHTML namespace was added.
    EXPECT_EQ(again.SelectNodes(u"//head")->GetCount(), 1);
    EXPECT_EQ(again.SelectNodes(u"//meta")->GetCount(), 0);
}

TEST_F(SaveBytes, EntityReferencesAreKeptAsTheyAre) {
    // Neither entity is declared in the document itself. The external subset it names is what lets
    // the references pass as well-formed.
    const std::string xml = "<!DOCTYPE d SYSTEM \"d.dtd\">\n<d>a&e;b<x>&copy;</x></d>\n";
    WriteFile(dir / "d.xml", xml);
    for (const std::string kind : {"save", "UTF-8", "ISO-8859-1"}) {
        SCOPED_TRACE(kind);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("d.xml")));
        ASSERT_TRUE(SaveAs(doc, kind, "out.xml"));
        const std::string saved = ReadFile(dir / "out.xml");
        EXPECT_NE(saved.find("<!DOCTYPE d SYSTEM \"d.dtd\">"), std::string::npos) << saved;
        EXPECT_NE(saved.find("<d>a&e;b<x>&copy;</x></d>"), std::string::npos) << saved;
        // Only the plain save is compared whole, because the formatted save writes an XML
        // declaration that this source does not have.
        if (kind == "save") { EXPECT_EQ(saved, xml); }
    }
}

TEST_F(SaveBytes, UnreadExternalEntitiesKeepTheirReferences) {
    // The entity is not read: its references stand where they were, empty, and both saves write them back.
    struct Case {
        const char16_t* body;
        const char* saved;
        const char* value;
    } cases[] = {
        {u"<r>before &e; after<x>&e;</x></r>", "<r>before &e; after<x>&e;</x></r>", "before  after"},
        {u"<r><x>&e; </x> <y/></r>", "<x>&e; </x>", " "}, // the space beside the entity's text
    };
    for (const Case& c : cases) {
        for (const std::string kind : {"save", "UTF-8", "ISO-8859-1"}) {
            SCOPED_TRACE(N(c.body) + " " + kind);
            CTarn doc;
            ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\">]>" + std::u16string(c.body)));
            EXPECT_EQ(N(doc.GetRoot()->GetValue()), c.value);
            ASSERT_TRUE(SaveAs(doc, kind, "out.xml"));
            const std::string saved = ReadFile(dir / "out.xml");
            EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
            CTarn again;
            ASSERT_TRUE(again.Open(Path("out.xml")));
            ASSERT_TRUE(again.Save(Path("again.xml")));
            EXPECT_NE(ReadFile(dir / "again.xml").find(c.saved), std::string::npos);
        }
    }
}

TEST_F(SaveBytes, TheDeclarationInstructionDecidesTheBytes) {
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"r"));
    // The XML declaration can be reached as a processing instruction named xml, and setting its
    // value changes what the next save writes.
    CTarnNodePtr declaration = doc.SelectSingleNode(u"/processing-instruction('xml')");
    ASSERT_FALSE(declaration->IsNull());
    ASSERT_TRUE(doc.GetRoot()->SetValue(u"\u00E9\u20AC"));
    ASSERT_TRUE(declaration->SetValue(u"version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\""));
    ASSERT_TRUE(doc.Save(Path("l.xml")));
    // In ISO-8859-1 U+00E9 is the single byte E9, while U+20AC is missing and becomes &#8364;.
    EXPECT_EQ(ReadFile(dir / "l.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n<r>\xE9&#8364;</r>\n");
    ASSERT_TRUE(declaration->SetValue(u"version='1.0' encoding='KOI8-R'"));
    ASSERT_TRUE(doc.GetRoot()->SetValue(u"\u0416"));
    ASSERT_TRUE(doc.Save(Path("k.xml")));
    // The single quotes stay as they were set, standalone is gone, and U+0416 is the byte F6 in
    // KOI8-R.
    EXPECT_EQ(ReadFile(dir / "k.xml"), "<?xml version='1.0' encoding='KOI8-R'?>\n<r>\xF6</r>\n");
    CTarn again;
    ASSERT_TRUE(again.Open(Path("k.xml")));
    EXPECT_EQ(N(again.GetRoot()->GetValue()), "\u0416");

    // What is not a declaration is refused where it is set, and the declaration stays.
    for (const char16_t* garbage :
         {u"garbage", u"", u"encoding=\"UTF-8\"", u"version=\"2.0\"", u"version=\"1.0\" standalone=\"maybe\"",
          u"version=\"1.0\" encoding=\"\"", u"version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"",
          u"version=\"1.0\"encoding=\"UTF-8\"", u"version=\"1.0"}) {
        SCOPED_TRACE(N(garbage));
        // The refused values include a wrong version, standalone ahead of encoding, no space
        // between two attributes, and an unclosed quote.
        EXPECT_FALSE(declaration->SetValue(garbage));
        EXPECT_EQ(N(declaration->GetValue()), "version='1.0' encoding='KOI8-R'");
    }
    // An encoding the engine cannot write fails the save and leaves the file.
    ASSERT_TRUE(declaration->SetValue(u"version=\"1.0\" encoding=\"NO-SUCH-ENCODING\""));
    // The name is well formed, so setting it succeeds; only the save finds that there is no such
    // encoding.
    EXPECT_FALSE(doc.Save(Path("k.xml")));
    EXPECT_EQ(ReadFile(dir / "k.xml"), "<?xml version='1.0' encoding='KOI8-R'?>\n<r>\xF6</r>\n");
}

TEST_F(SaveBytes, InternalSubsetDeclarationsReadBack) {
    // A default its type does not allow is kept as it was declared.
    for (const std::string kind : {"save", "UTF-8"}) {
        SCOPED_TRACE(kind);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE foo [<!ELEMENT foo EMPTY><!ATTLIST foo a IDREF \"34\">]><foo/>"));
        ASSERT_TRUE(SaveAs(doc, kind, "a.xml"));
        EXPECT_NE(ReadFile(dir / "a.xml").find("<!ATTLIST foo a IDREF \"34\">"), std::string::npos)
            << ReadFile(dir / "a.xml");
        CTarn again;
        EXPECT_TRUE(again.Open(Path("a.xml")));
    }
}

TEST_F(SaveBytes, ParameterEntityReferencesStayWhereTheyStood) {
    struct Case {
        const char16_t* xml;
        const char* subset; // the internal subset as Save writes it
        const char* body;
        const char* value; // the root's value, also once reopened
    } cases[] = {
        // Unread: what e.ent declares first stays first.
        {u"<!DOCTYPE doc [<!ENTITY % e SYSTEM \"e.ent\"> <!ATTLIST doc a1 CDATA \"v1\"> %e; "
         u"<!ATTLIST doc a2 CDATA \"v2\">]><doc/>",
         "<!ENTITY % e SYSTEM \"e.ent\">\n<!ATTLIST doc a1 CDATA \"v1\">\n%e;\n<!ATTLIST doc a2 CDATA \"v2\">\n]>",
         "<doc/>", ""},
        // The reference is what allows the undeclared entities, in content and in an attribute value.
        {u"<!DOCTYPE s [<!ENTITY % common.entities SYSTEM \"../common/entities.ent\"> %common.entities;]>"
         u"<s a=\"f(&primary;, 1)\">&undeclared;</s>",
         "<!ENTITY % common.entities SYSTEM \"../common/entities.ent\">\n%common.entities;\n]>",
         "<s a=\"f(&primary;, 1)\">&undeclared;</s>", ""},
        // What the replacement text declares is written as the reference alone.
        {u"<!DOCTYPE d [<!ENTITY % p \"<!ENTITY x 'y'><!--c--><!NOTATION n SYSTEM 'n'>\"> %p;]><d>&x;</d>",
         "<!ENTITY % p \"<!ENTITY x 'y'><!--c--><!NOTATION n SYSTEM 'n'>\">\n%p;\n]>", "<d>y</d>", "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.xml));
        for (const std::string kind : {"save", "UTF-8"}) {
            SCOPED_TRACE(kind);
            CTarn doc;
            ASSERT_TRUE(doc.LoadXml(c.xml));
            ASSERT_TRUE(SaveAs(doc, kind, "p.xml"));
            std::string saved = ReadFile(dir / "p.xml");
            for (std::size_t at = 0; kind != "save" && (at = saved.find("\n\t", at)) != std::string::npos;)
                saved.erase(at + 1, 1);
            EXPECT_NE(saved.find(c.subset), std::string::npos) << saved;
            EXPECT_NE(saved.find(c.body), std::string::npos) << saved;
            CTarn again;
            ASSERT_TRUE(again.Open(Path("p.xml")));
            EXPECT_EQ(N(again.GetRoot()->GetValue()), c.value);
            ASSERT_TRUE(again.Save(Path("again.xml")));
            EXPECT_NE(ReadFile(dir / "again.xml").find(c.subset), std::string::npos) << ReadFile(dir / "again.xml");
        }
    }
}

TEST_F(SaveBytes, EntityValuesTakeReferencesWhereLatin1LacksACharacter) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE r [<!ENTITY e \"\u20AC&#x20AC;\u00E9\">]><r>&e;</r>"));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("e.xml"), u"ISO-8859-1"));
    // The literal euro sign turns into a decimal reference, while the &#x20AC; already in the
    // declaration keeps its hexadecimal form. The value is therefore written as it was declared,
    // not expanded first.
    EXPECT_NE(ReadFile(dir / "e.xml").find("<!ENTITY e \"&#8364;&#x20AC;\xE9\">"), std::string::npos)
        << ReadFile(dir / "e.xml");
    CTarn again;
    ASSERT_TRUE(again.Open(Path("e.xml")));
    EXPECT_EQ(N(again.GetRoot()->GetValue()), "\u20AC\u20AC\u00E9");
}

TEST_F(SaveBytes, PreservedWhiteSpaceIsNotIndented) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r><p xml:space=\"preserve\"><a/><b><c/></b><d xml:space=\"default\"><e/></d></p>"
                            u"<q><f/></q></r>"));
    ASSERT_TRUE(doc.SaveWithFormatted(Path("s.xml"), u"UTF-8"));
    // Inside <p> nothing is indented, and <b> inherits that. <d> switches back to default, so <e/>
    // gets its own line at its full depth of three tabs. There is no break between </d> and </p>,
    // because that white space would belong to <p>.
    EXPECT_EQ(ReadFile(dir / "s.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                                       "<r>\n"
                                       "\t<p xml:space=\"preserve\"><a/><b><c/></b><d xml:space=\"default\">\n"
                                       "\t\t\t<e/>\n"
                                       "\t\t</d></p>\n"
                                       "\t<q>\n"
                                       "\t\t<f/>\n"
                                       "\t</q>\n"
                                       "</r>\n");
    CTarn again;
    ASSERT_TRUE(again.Open(Path("s.xml")));
    // Exactly <a>, <b> and <d>: a break written inside <p> would show up here as an extra text
    // node.
    EXPECT_EQ(again.SelectNodes(u"/r/p/node()")->GetCount(), 3);
    // The indentation written in <r>, <d> and <q> does not come back as text nodes either.
    EXPECT_EQ(again.SelectNodes(u"//text()")->GetCount(), 0);
}

TEST_F(SaveBytes, CharactersThatWouldReadBackAsOthersAreReferencesOrRefused) {
    // iconv writes each "changed" character with bytes that read back as another one (Shift_JIS writes
    // U+005C as the byte it reads as U+00A5, CP932 and EUC-JP the other way round); the "kept" ones read
    // back as they are. name is a name character that changes too (U+E0041 is written as nothing).
    struct Change {
        const char* character;
        const char* reference;
    };
    struct Case {
        const char* encoding;
        std::vector<Change> changed;
        const char* kept;
        const char* name;
    } cases[] = {
        {"Shift_JIS", {{"\\", "&#92;"}, {"~", "&#126;"}, {"\uFFE0", "&#65504;"}}, "\u00A5\u203E", "\uFFE0"},
        {"SJIS", {{"\\", "&#92;"}, {"~", "&#126;"}, {"\uFFE0", "&#65504;"}}, "\u00A5\u203E", "\uFFE0"},
        {"CP932", {{"\u00A5", "&#165;"}, {"\u203E", "&#8254;"}, {"\u301C", "&#12316;"}}, "\\~", "\u301C"},
        {"EUC-JP", {{"\u00A5", "&#165;"}, {"\u203E", "&#8254;"}, {"\U000E0041", "&#917569;"}}, "\\~", "\U000E0041"},
    };
    for (const Case& c : cases) {
        const std::string declaration = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>";
        std::string all = c.kept;
        for (const Change& change : c.changed) all += change.character;
        for (const std::string kind : {"save", c.encoding}) {
            SCOPED_TRACE(std::string(c.encoding) + " " + kind);
            CTarn doc;
            ASSERT_TRUE(doc.LoadXml(U(declaration + "<r a=\"" + all + "\"><t>" + all + "</t><c><![CDATA[" + all +
                                      "]]></c><!--" + c.kept + "--><?pi " + c.kept + "?></r>")));
            ASSERT_TRUE(SaveAs(doc, kind, "out.xml"));
            const std::string saved = ReadFile(dir / "out.xml");
            for (const Change& change : c.changed) EXPECT_NE(saved.find(change.reference), std::string::npos) << saved;
            CTarn again;
            ASSERT_TRUE(again.Open(Path("out.xml")));
            EXPECT_EQ(N(again.GetRoot()->GetAttribute(u"a")), all);
            EXPECT_EQ(N(again.GetRoot()->GetChild(u"t", 0)->GetValue()), all);
            EXPECT_EQ(N(again.GetRoot()->GetChild(u"c", 0)->GetValue()), all);
            EXPECT_EQ(N(again.SelectSingleNode(u"//comment()")->GetValue()), c.kept);
            EXPECT_EQ(N(again.SelectSingleNode(u"//processing-instruction('pi')")->GetValue()), c.kept);

            // Where no reference may stand, the save fails and the file stays.
            std::vector<std::string> refused = {"<r" + std::string(c.name) + "/>"};
            for (const Change& change : c.changed) {
                refused.push_back(std::string("<r><!--") + change.character + "--></r>");
                refused.push_back(std::string("<r><?pi ") + change.character + "?></r>");
            }
            for (const std::string& body : refused) {
                SCOPED_TRACE(body);
                ASSERT_TRUE(doc.LoadXml(U(declaration + body)));
                WriteFile(dir / "old.xml", "<old/>");
                EXPECT_FALSE(SaveAs(doc, kind, "old.xml"));
                EXPECT_EQ(doc.GetLastError().error, TarnError::NotRepresentable);
                EXPECT_EQ(ReadFile(dir / "old.xml"), "<old/>");
            }
        }
    }
}

TEST_F(SaveBytes, ACharacterThatChangesOnlyBesideTheNextIsAReference) {
    // The CP1258 decoder joins "A" and the combining acute that follows it into U+00C1; each alone reads
    // back as it is, and so does another "A".
    for (const std::string kind : {"save", "CP1258"}) {
        SCOPED_TRACE(kind);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"CP1258\"?><r a=\"A\u0301A\">A\u0301</r>"));
        ASSERT_TRUE(SaveAs(doc, kind, "v.xml"));
        EXPECT_NE(ReadFile(dir / "v.xml")
                      .find("<r a=\"&#65;\xEC"
                            "A\">&#65;\xEC</r>"),
                  std::string::npos)
            << ReadFile(dir / "v.xml");
        CTarn again;
        ASSERT_TRUE(again.Open(Path("v.xml")));
        EXPECT_EQ(N(again.GetRoot()->GetAttribute(u"a")), "A\u0301A");
        EXPECT_EQ(N(again.GetRoot()->GetValue()), "A\u0301");
    }
}
