// LoadBytes: bytes in memory parsed as Open parses a file's, in every way a file can be told apart: the
// encoding, the bounds, entities, where a parse stops and why.
#include "TestSupport.h"

#include "engine/Dom.h"

#include <string>
#include <sys/stat.h>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes;
    for (const char16_t c : text) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

std::string Nested(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<a>";
    for (int i = 0; i < depth; ++i) xml += "</a>";
    return xml;
}

std::string ManyAttributes(int count) {
    std::string tag = "<many";
    for (int i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return tag + "/>";
}

// About size bytes of records, one a line.
std::string Records(std::size_t size) {
    std::string xml;
    for (int i = 0; xml.size() < size; ++i)
        xml += "<rec id='" + std::to_string(i) + "'>" + std::to_string(i) + "</rec>\n";
    return xml;
}

constexpr char kLaughs[] = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                           "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                           "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                           "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><r>&e;&e;&e;</r>";

class LoadBytes : public TempDir {
protected:
    // Loads bytes both ways and expects the same document, or the same diagnostic, from each.
    void ExpectAsOpen(const std::string& bytes) {
        WriteFile(dir / "in.xml", bytes);
        CTarn file, memory;
        const BOOL opened = file.Open(Path("in.xml"));
        EXPECT_EQ(memory.LoadBytes(bytes.data(), bytes.size()), opened);
        const TarnDiagnostic& a = file.GetLastError();
        const TarnDiagnostic& b = memory.GetLastError();
        EXPECT_EQ(b.error, a.error);
        EXPECT_EQ(b.line, a.line);
        EXPECT_EQ(b.column, a.column);
        EXPECT_EQ(b.systemError, a.systemError);
        EXPECT_EQ(N(b.message), N(a.message));
        EXPECT_EQ(N(memory.GetXml()), N(file.GetXml()));
        if (!opened) return;
        ASSERT_TRUE(file.Save(Path("from-file.xml")));
        ASSERT_TRUE(memory.Save(Path("from-memory.xml")));
        EXPECT_EQ(ReadFile(dir / "from-memory.xml"), ReadFile(dir / "from-file.xml"));
    }
};

} // namespace

TEST_F(LoadBytes, ReadsWhatOpenReadsAndFailsWhereOpenFails) {
    const std::u16string text = u"<r a=\"\u00E9\">\u20AC\u00E9</r>";
    const std::string utf8 = N(text);
    const std::string declared16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    struct Case {
        const char* name;
        std::string bytes;
        TarnError error;   // None: it loads
        const char* value; // the root's text then (UTF-8)
    } cases[] = {
        {"UTF-8", utf8, TarnError::None, "\u20AC\u00E9"},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF" + utf8, TarnError::None, "\u20AC\u00E9"},
        {"UTF-16LE with a BOM", "\xFF\xFE" + Utf16(text, false), TarnError::None, "\u20AC\u00E9"},
        {"UTF-16BE with a BOM", "\xFE\xFF" + Utf16(text, true), TarnError::None, "\u20AC\u00E9"},
        {"UTF-16 declared, with a BOM", "\xFF\xFE" + Utf16(U(declared16) + text, false), TarnError::None,
         "\u20AC\u00E9"},
        {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xA4\xE9</r>",
         TarnError::None, "\u00A4\u00E9"},
        {"windows-1252 declared", "<?xml version='1.0' encoding='windows-1252'?><r>\x80\xE9</r>", TarnError::None,
         "\u20AC\u00E9"},
        {"UTF-8 declared over ISO-8859-1 bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xE9t\xE9</r>",
         TarnError::NotWellFormed, nullptr},
        {"UTF-16 declared over UTF-8 bytes", declared16 + utf8, TarnError::Encoding, nullptr},
        {"an encoding the engine does not know", "<?xml version='1.0' encoding='x-none'?><r/>", TarnError::Encoding,
         nullptr},
        {"EBCDIC", "<?xml version='1.0' encoding='EBCDIC-US'?><r/>", TarnError::Encoding, nullptr},
        {"cut short", "<r>\n  <a>text", TarnError::NotWellFormed, nullptr},
        {"cut inside a character", "<r>\xE2\x82", TarnError::NotWellFormed, nullptr},
        {"empty", "", TarnError::NotWellFormed, nullptr},
        {"a NUL", std::string("<r>\nab\0</r>", 11), TarnError::NotWellFormed, nullptr},
        {"an undeclared prefix", "<p:r/>", TarnError::NotWellFormed, nullptr},
        // Not read: the reference stays, holding nothing.
        {"an external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><r>&e;</r>", TarnError::None,
         ""},
        {"entities beyond the budget", kLaughs, TarnError::EntityExpansion, nullptr},
        {"nesting beyond the bound", Nested(Engine::kMaxDepth + 1), TarnError::NestingDepth, nullptr},
        {"attributes beyond the bound", "<r>" + ManyAttributes(Engine::kMaxAttributes + 1) + "</r>",
         TarnError::AttributeCount, nullptr},
        // More than one read block: read ahead on a second thread, refused in a later block.
        {"a large document", "<r>" + Records(700 << 10) + "<last>x</last></r>", TarnError::None, nullptr},
        {"attributes beyond the bound in a later block",
         "<r>" + Records(600 << 10) + ManyAttributes(Engine::kMaxAttributes + 1) + Records(300 << 10) + "</r>",
         TarnError::AttributeCount, nullptr},
        {"a NUL in a later block", "<r>" + Records(300 << 10) + std::string(1, '\0') + "</r>", TarnError::NotWellFormed,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTarn doc;
        EXPECT_EQ(doc.LoadBytes(c.bytes.data(), c.bytes.size()), c.error == TarnError::None);
        EXPECT_EQ(doc.GetLastError().error, c.error);
        if (c.error == TarnError::None) {
            EXPECT_EQ(doc.GetLastError().message, u"");
            if (c.value) { EXPECT_EQ(N(doc.GetRoot()->GetValue()), c.value); }
        } else {
            EXPECT_TRUE(doc.GetRoot()->IsNull());
            EXPECT_NE(doc.GetLastError().message, u"");
        }
        ExpectAsOpen(c.bytes);
    }
}

TEST_F(LoadBytes, WhereTheParseStoppedIsTheLineAndColumnOpenGives) {
    for (const std::string& bytes : {std::string("<r>\n  <a>\n  </b>\n</r>"), std::string("<r>\n\n   \xE9</r>"),
                                     std::string("<r>\n  <x a='1' a='2'/></r>"),
                                     "<r>\n" + Records(300 << 10) + "<x " + ManyAttributes(2000).substr(5) + "</r>"}) {
        SCOPED_TRACE(bytes.substr(0, 40));
        CTarn doc;
        EXPECT_FALSE(doc.LoadBytes(bytes.data(), bytes.size()));
        EXPECT_GT(doc.GetLastError().line, 1);
        EXPECT_GT(doc.GetLastError().column, 0);
        ExpectAsOpen(bytes);
    }
}

TEST_F(LoadBytes, NullBytesAreRefusedWithoutChangingTheDocument) {
    WriteFile(dir / "kept.xml", "<kept/>");
    CTarn doc;
    ASSERT_TRUE(doc.Open(Path("kept.xml")));
    EXPECT_FALSE(doc.LoadBytes(nullptr, 5));
    EXPECT_EQ(doc.GetLastError().error, TarnError::Other);
    EXPECT_EQ(N(doc.GetRoot()->GetName()), "kept");
    EXPECT_TRUE(doc.Save()); // the path is kept too
    EXPECT_EQ(doc.GetLastError().error, TarnError::None);

    // No bytes at all are an empty input, which is no document.
    EXPECT_FALSE(doc.LoadBytes(nullptr, 0));
    EXPECT_EQ(doc.GetLastError().error, TarnError::NotWellFormed);
    EXPECT_TRUE(doc.GetRoot()->IsNull());
    const char none = 0;
    CTarn empty;
    EXPECT_FALSE(empty.LoadBytes(&none, 0));
    EXPECT_EQ(N(empty.GetLastError().message), N(doc.GetLastError().message));
}

TEST_F(LoadBytes, TheDocumentHasNoPathAsAfterLoadXml) {
    WriteFile(dir / "opened.xml", "<opened/>");
    const std::string bytes = "<r xmlns:p='urn:p'><p:a/></r>";
    for (const bool viaBytes : {true, false}) {
        SCOPED_TRACE(viaBytes);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("opened.xml")));
        doc.AddSelectionNamespace(u"q", u"urn:p");
        ASSERT_TRUE(viaBytes ? doc.LoadBytes(bytes.data(), bytes.size()) : doc.LoadXml(U(bytes)));
        EXPECT_FALSE(doc.Save());
        EXPECT_EQ(doc.GetLastError().error, TarnError::InvalidPath);
        EXPECT_TRUE(doc.SelectSingleNode(u"q:a")->IsNull()); // the selection namespaces went with the old one
    }
    EXPECT_EQ(ReadFile(dir / "opened.xml"), "<opened/>");
}

TEST_F(LoadBytes, RelativeEntitiesResolveAsLoadXmlResolvesThem) {
    WriteFile(dir / "part.ent", "from a file");
    const std::string bytes = "<!DOCTYPE r [<!ENTITY e SYSTEM 'part.ent'>]><r>&e;</r>";
    CTarn memory, text;
    EXPECT_EQ(memory.LoadBytes(bytes.data(), bytes.size()), text.LoadXml(U(bytes)));
    EXPECT_EQ(memory.GetLastError().error, text.GetLastError().error);
    EXPECT_EQ(N(memory.GetXml()), N(text.GetXml()));
    EXPECT_EQ(memory.GetRoot()->GetValue().find(u"from a file"), std::u16string::npos);
}

TEST_F(LoadBytes, TheWhiteSpaceSettingApplies) {
    const std::string bytes = "<r>\n  <a/>\n</r>";
    for (const BOOL keep : {0, 1}) {
        SCOPED_TRACE(keep);
        CTarn doc;
        doc.SetPreserveWhiteSpace(keep);
        ASSERT_TRUE(doc.LoadBytes(bytes.data(), bytes.size()));
        EXPECT_EQ(doc.SelectNodes(u"text()")->GetCount(), keep ? 2 : 0);
    }
}

TEST_F(LoadBytes, TheSystemCatalogLeadsToLocalFilesAsForOpen) {
    struct stat info {};
    if (::stat("/usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd", &info) != 0)
        GTEST_SKIP() << "docbook-xml is not installed";
    const std::string bytes = "<!DOCTYPE article PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" "
                              "\"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\">\n"
                              "<article><para>a &mdash; b &copy;</para></article>\n";
    CTarn doc;
    ASSERT_TRUE(doc.LoadBytes(bytes.data(), bytes.size()));
    EXPECT_FALSE(doc.HasUnresolvedEntities());
    EXPECT_EQ(N(doc.GetRoot()->GetValue()), "a \u2014 b \u00A9");
    ExpectAsOpen(bytes);
}
