// Files larger than one read block: they open whole, in every encoding the scanner reads, and a start tag
// beyond the bound of attributes is refused wherever in the file it stands.
#include "TestSupport.h"

#include "engine/Dom.h"

#include <string>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Records of about size bytes in all: attributes, texts, and comments and CDATA that hold markup-like text.
std::string Body(std::size_t size) {
    std::string xml;
    for (int i = 0; xml.size() < size; ++i)
        xml += "<rec id=\"" + std::to_string(i) + "\" q='a=\"b\"'><v>" + std::to_string(i * 7) +
               "</v><!-- <x a=1 b=2> --><w><![CDATA[<y c=\"3\">]]></w></rec>\n";
    return xml;
}

std::string Document(std::size_t before, const std::string& middle = "", std::size_t after = 0) {
    return "<?xml version=\"1.0\"?>\n<r>" + Body(before) + middle + Body(after) + "</r>";
}

std::string ManyAttributes(int count, const std::string& name = "a") {
    std::string tag = "<many";
    for (int i = 0; i < count; ++i) tag += " " + name + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return tag + "/>";
}

// count levels of elements that each declare two namespaces.
std::string NestedDeclarations(int count) {
    std::string xml;
    for (int i = 0; i < count; ++i)
        xml += "<n xmlns:p" + std::to_string(i) + "='urn:p" + std::to_string(i) + "' xmlns:q" + std::to_string(i) +
               "='urn:q'>";
    for (int i = 0; i < count; ++i) xml += "</n>";
    return xml;
}

class FileInput : public TempDir {};

} // namespace

TEST_F(FileInput, LargeFilesOpenWhole) {
    for (const std::size_t size : {std::size_t{300} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        const std::string xml = Document(size);
        WriteFile(dir / "big.xml", xml);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("big.xml")));
        const std::int32_t records = doc.GetRoot()->GetChildren()->GetCount();
        EXPECT_EQ(static_cast<std::size_t>(records),
                  static_cast<std::size_t>(std::count(xml.begin(), xml.end(), '\n')) - 1);
        EXPECT_EQ(N(doc.SelectSingleNode(U("/r/rec[last()]/v"))->GetValue()), std::to_string((records - 1) * 7));
    }
}

TEST_F(FileInput, TooManyAttributesAreRefusedInAnyBlock) {
    const int over = Engine::kMaxAttributes + 1;
    for (const std::size_t before : {std::size_t{0}, std::size_t{256} << 10, std::size_t{700} << 10}) {
        SCOPED_TRACE(before);
        WriteFile(dir / "over.xml", Document(before, ManyAttributes(over), 300 << 10));
        CTarn refused;
        EXPECT_FALSE(refused.Open(Path("over.xml")));
        WriteFile(dir / "at.xml", Document(before, ManyAttributes(Engine::kMaxAttributes), 300 << 10));
        CTarn accepted;
        EXPECT_TRUE(accepted.Open(Path("at.xml")));
    }
}

TEST_F(FileInput, AFileCutShortFailsAndLeavesNothingOpen) {
    const std::string xml = Document(600 << 10);
    WriteFile(dir / "cut.xml", xml.substr(0, xml.size() - 10));
    CTarn doc;
    EXPECT_FALSE(doc.Open(Path("cut.xml")));
    EXPECT_TRUE(doc.GetRoot()->IsNull());
}

TEST_F(FileInput, NamespaceDeclarationsCountPerStartTag) {
    const int bound = Engine::kMaxAttributes;
    // Declarations in scope are not the start tag's own: 4,000 of them in 2,000 levels, and a tag at the
    // bound just after a sibling at the bound.
    for (const std::string& middle :
         {NestedDeclarations(2000), ManyAttributes(bound, "xmlns:a") + ManyAttributes(bound, "xmlns:b")}) {
        WriteFile(dir / "scope.xml", Document(300 << 10, middle, 300 << 10));
        CTarn doc;
        EXPECT_TRUE(doc.Open(Path("scope.xml")));
    }
    std::string mixed = ManyAttributes(bound / 2, "xmlns:a");
    mixed.insert(mixed.size() - 2, ManyAttributes(bound / 2 + 1, "a").substr(5));
    for (const std::string& middle :
         {ManyAttributes(bound + 1, "xmlns:a"), ManyAttributes(bound, "xmlns:a") + ManyAttributes(bound + 1, "xmlns:b"),
          NestedDeclarations(100) + mixed}) {
        WriteFile(dir / "over.xml", Document(300 << 10, middle, 300 << 10));
        CTarn doc;
        EXPECT_FALSE(doc.Open(Path("over.xml")));
        EXPECT_EQ(doc.GetLastError().error, TarnError::AttributeCount);
    }
}

TEST_F(FileInput, ANulIsRefusedWhereverItStands) {
    // Beyond the first block: between two records, just after the root element, as the last byte.
    const std::string xml = Document(300 << 10);
    const struct {
        std::size_t at;
        const char* after;
    } cases[] = {
        {xml.find('\n', std::size_t{260} << 10) + 1, ""}, {xml.size(), "<!-- after the root -->"}, {xml.size(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string bytes = xml.substr(0, c.at) + '\0' + xml.substr(c.at) + c.after;
        const std::size_t at = c.at;
        WriteFile(dir / "nul.xml", bytes);
        CTarn doc;
        EXPECT_FALSE(doc.Open(Path("nul.xml")));
        const TarnDiagnostic d = doc.GetLastError();
        EXPECT_EQ(d.error, TarnError::NotWellFormed);
        EXPECT_NE(N(d.message).find("NUL"), std::string::npos) << N(d.message);
        EXPECT_EQ(d.line, std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
    }
}
