// Base64 through the engine's "bin.base64" typed value on an element that never joins the tree.
#include "TestSupport.h"

#include "engine/Base64.h"
#include "engine/Dom.h"

#include <cstring>
#include <random>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// Each test starts with a freshly loaded document, because both conversions fail on a CTarn that
// holds none. The tests mostly go through Decode, which wraps the two-call protocol of
// Base64Decode; those about sizes, failures and buffer contents call Base64Decode directly, since
// Decode hides those details.
class Base64 : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_TRUE(doc.LoadXml(u"<r><data/></r>"));
    }
    // Asks for the length with a null buffer, then decodes into a vector of exactly that size. ok
    // is true only if both calls succeed and the second reports the same length as the first. When
    // the first call fails, the result is empty, so callers must look at ok to tell bad text from
    // text that decodes to nothing.
    std::vector<std::uint8_t> Decode(const std::u16string& text, bool& ok) {
        // Starts negative because a length query must ignore the value on entry. If the call
        // succeeded without storing a length, the cast to size_t below would ask for an impossible
        // size and the vector would throw.
        std::int32_t size = -7;
        ok = doc.Base64Decode(text, nullptr, size) != 0;
        if (!ok) return {};
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        // For text that decodes to nothing the vector is empty and data() may be null, so this
        // call may be a second length query; it must report 0 either way.
        ok = doc.Base64Decode(text, bytes.data(), size) != 0 && size == static_cast<std::int32_t>(bytes.size());
        return bytes;
    }
    CTarn doc;
};

// Goes through std::string, so a literal ends at its first NUL; the vectors here contain none.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

TEST_F(Base64, TheNineSampleBytesSurviveASaveAndAReopen) {
    // Nine bytes make three full groups, so the text has twelve characters and no padding. The
    // first group, F9 32 EE, splits into the six-bit values 62, 19, 11 and 46, which gives "+TLu".
    const std::uint8_t bytes[] = {0xF9, 0x32, 0xEE, 0xC2, 0xA0, 0xFF, 0xFF, 0x01, 0x08};
    const std::u16string text = doc.Base64Encode(bytes, 9);
    EXPECT_EQ(text, u"+TLuwqD//wEI");
    ASSERT_TRUE(doc.GetRoot()->GetChild(u"data")->SetValue(text));
    ASSERT_TRUE(doc.Save(Path("b.xml")));

    CTarn again;
    ASSERT_TRUE(again.Open(Path("b.xml")));
    const std::u16string stored = again.GetRoot()->GetChild(u"data", 0)->GetValue();
    // The length stored by the first call is passed on as the capacity for the second, so it has
    // to match the array declared below before anything is decoded.
    std::int32_t size = 0;
    ASSERT_TRUE(again.Base64Decode(stored, nullptr, size));
    ASSERT_EQ(size, 9);
    std::uint8_t back[9] = {};
    ASSERT_TRUE(again.Base64Decode(stored, back, size));
    EXPECT_EQ(size, 9);
    EXPECT_EQ(std::memcmp(back, bytes, 9), 0);
}

// The vectors cover each padding length, the empty input and the two characters of the alphabet
// that are neither letters nor digits: FB FF splits into 62, 63 and 60, giving "+/8" and one "=".
TEST_F(Base64, StandardVectorsEncodeAndDecode) {
    const struct {
        const char* bytes;
        const char16_t* text;
    } cases[] = {{"", u""},
                 {"f", u"Zg=="},
                 {"fo", u"Zm8="},
                 {"foo", u"Zm9v"},
                 {"foob", u"Zm9vYg=="},
                 {"fooba", u"Zm9vYmE="},
                 {"foobar", u"Zm9vYmFy"},
                 {"\xFB\xFF", u"+/8="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = Bytes(c.bytes);
        EXPECT_EQ(doc.Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size())), c.text);
        bool ok = false;
        EXPECT_EQ(Decode(c.text, ok), bytes);
        EXPECT_TRUE(ok);
    }
}

TEST_F(Base64, AnyBytesRoundTrip) {
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(42);
    // The short lengths cover every remainder modulo 3, and the others sit on and around 16 and
    // 48, where code working in blocks would change path. The last is one mebibyte.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 47u, 48u, 49u, 255u, 1000u, 1u << 20}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::u16string text = doc.Base64Encode(bytes.data(), static_cast<std::int32_t>(length));
        // Every started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8, and 0 bytes give 0.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        // The encoder must not wrap its output, however long it is.
        EXPECT_EQ(text.find_first_of(u"\r\n "), std::u16string::npos);
        bool ok = false;
        EXPECT_EQ(Decode(text, ok), bytes);
        EXPECT_TRUE(ok);
    }
}

TEST_F(Base64, WhiteSpaceAndLineBreaksAreAccepted) {
    const std::vector<std::uint8_t> foobar = Bytes("foobar");
    // White space may stand anywhere, even between the characters of one group of four. Text of
    // nothing but white space is valid and decodes to no bytes.
    for (const char16_t* text : {u"Zm9v\nYmFy", u" Zm9vYmFy ", u"Zm9v\r\nYmFy\r\n", u"\tZ m 9 v Y m F y\t", u"\n\n"}) {
        SCOPED_TRACE(N(text));
        bool ok = false;
        const auto bytes = Decode(text, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(bytes, std::u16string(text) == u"\n\n" ? std::vector<std::uint8_t>{} : foobar);
    }
    // Long text broken into lines, with the padding on a line of its own.
    std::vector<std::uint8_t> bytes(5000);
    // As 31 is odd, the values run through all 256 bytes before they repeat.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // The last byte is left out on purpose: 4999 is 3 * 1666 + 1, so the text ends in two "="
    // signs, which the loop below needs.
    const std::u16string flat = doc.Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size() - 1));
    std::u16string lines;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        if (i % 76 == 0 && i) lines += u"\r\n";
        // True only at the first "=" sign, so the padding moves to a new line as a pair. Looking
        // back one character is valid because "=" cannot be the first character here.
        if (flat[i] == u'=' && flat[i - 1] != u'=') lines += u"\n ";
        lines += flat[i];
    }
    bool ok = false;
    EXPECT_EQ(Decode(lines, ok), std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_TRUE(ok);
}

TEST_F(Base64, TextThatIsNotBase64FailsAndLeavesSize) {
    // Covers wrong padding, an incomplete group, data after padding, the URL variant of the
    // alphabet, and characters that are neither Base64 nor accepted white space, such as form
    // feed. The explicit length of 5 keeps the NUL in its string, which would otherwise end before
    // it.
    for (const std::u16string& text :
         {std::u16string(u"Zg="), std::u16string(u"Zg==="), std::u16string(u"Z"), std::u16string(u"Zm9v!"),
          std::u16string(u"Zg==Zg=="), std::u16string(u"=Zg="), std::u16string(u"Zm9v\u00E9"),
          std::u16string(u"Zm9v\u0000", 5), std::u16string(u"Zm9v\f"), std::u16string(u"Zm-_"),
          std::u16string(u"Zm9vYmFy\uFF21"), std::u16string(u"Zg==\x01")}) {
        SCOPED_TRACE(N(text));
        std::int32_t size = 1234;
        EXPECT_FALSE(doc.Base64Decode(text, nullptr, size));
        EXPECT_EQ(size, 1234);
        std::uint8_t buffer[16];
        std::memset(buffer, 0xAA, sizeof buffer);
        size = 16;
        EXPECT_FALSE(doc.Base64Decode(text, buffer, size));
        EXPECT_EQ(size, 16);
        // Some of these texts start with a valid group, such as "Zm9v!", so a decoder that wrote
        // while it was still checking would have stored "f" here.
        EXPECT_EQ(buffer[0], 0xAA);
    }
}

// A buffer that is too small fails but still stores the needed length, so the caller can allocate
// and try again. Malformed text fails too but leaves size as it was, which is how the two can be
// told apart. A negative capacity counts as too small.
TEST_F(Base64, TheSizeOnEntryIsTheBuffersCapacity) {
    const std::u16string text = u"Zm9vYmFy"; // six bytes
    std::uint8_t buffer[10];
    const struct {
        std::int32_t capacity;
        BOOL ok;
        std::int32_t sizeAfter;
    } cases[] = {{0, 0, 6}, {5, 0, 6}, {-3, 0, 6}, {6, 1, 6}, {10, 1, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::memset(buffer, 0xAA, sizeof buffer);
        std::int32_t size = c.capacity;
        EXPECT_EQ(doc.Base64Decode(text, buffer, size), c.ok);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(buffer, "foobar", 6), 0);
            // Nothing is written beyond the decoded bytes.
            EXPECT_EQ(buffer[6], 0xAA);
        } else {
            // A buffer too small gets nothing.
            for (std::uint8_t b : buffer) EXPECT_EQ(b, 0xAA);
        }
    }
}

TEST_F(Base64, WithoutABufferOnlyTheLengthIsStored) {
    std::int32_t size = -1;
    // Two groups less two padding characters: 2 * 3 - 2 = 4.
    EXPECT_TRUE(doc.Base64Decode(u"Zm9vYg==", nullptr, size));
    EXPECT_EQ(size, 4);
    size = 99;
    EXPECT_TRUE(doc.Base64Decode(u"", nullptr, size));
    EXPECT_EQ(size, 0);
}

// The empty string is also the right result for zero bytes, so a caller cannot tell a bad argument
// from empty input by the result alone.
TEST_F(Base64, BadArgumentsGiveTheEmptyString) {
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(doc.Base64Encode(bytes, -1), u"");
    EXPECT_EQ(doc.Base64Encode(nullptr, 3), u"");
    EXPECT_EQ(doc.Base64Encode(nullptr, 0), u"");
    EXPECT_EQ(doc.Base64Encode(bytes, 0), u"");
}

TEST_F(Base64, NoDocumentNoConversion) {
    CTarn empty;
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(empty.Base64Encode(bytes, 3), u"");
    std::int32_t size = 55;
    // "AQID" is valid and stands for 1, 2, 3, so the missing document is the only reason to fail.
    EXPECT_FALSE(empty.Base64Decode(u"AQID", nullptr, size));
    std::uint8_t buffer[3] = {9, 9, 9};
    EXPECT_FALSE(empty.Base64Decode(u"AQID", buffer, size));
    EXPECT_EQ(size, 55);
    EXPECT_EQ(buffer[0], 9);
    ASSERT_TRUE(empty.LoadXml(u"<r/>"));
    // Closing must bring back the state of an object that was never loaded.
    empty.Close();
    EXPECT_EQ(empty.Base64Encode(bytes, 3), u"");
}

TEST_F(Base64, NeitherCallChangesTheDocument) {
    ASSERT_TRUE(doc.Save(Path("before.xml")));
    const std::uint8_t bytes[] = {0, 1, 2, 250, 251, 252, 253};
    const std::u16string text = doc.Base64Encode(bytes, 7);
    std::int32_t size = 0;
    ASSERT_TRUE(doc.Base64Decode(text, nullptr, size));
    std::vector<std::uint8_t> back(static_cast<std::size_t>(size));
    ASSERT_TRUE(doc.Base64Decode(text, back.data(), size));
    // Nine characters besides the space cannot form whole groups. The failing path is run as well,
    // as it too must leave the tree alone.
    EXPECT_FALSE(doc.Base64Decode(u"not base64", nullptr, size));
    ASSERT_TRUE(doc.Save(Path("after.xml")));
    EXPECT_EQ(ReadFile(dir / "after.xml"), ReadFile(dir / "before.xml"));
    // Only r and data: the element used for converting must not show up in the tree.
    EXPECT_EQ(doc.SelectNodes(u"//*")->GetCount(), 2);
}

// Works on the engine directly to fix the contract for typed values: without a data type both
// directions are rejected, and after "bin.base64" is set the text and the bytes are two views of
// one value.
TEST_F(Base64, TypedValueNeedsTheDataType) {
    Engine::Ref<Engine::Document> engine;
    ASSERT_EQ(Engine::CreateDocument(Engine::ClassId::DOMDocument60, engine), Engine::kOk);
    Engine::Ref<Engine::Node> element;
    ASSERT_EQ(engine->CreateElement(u"e", element), Engine::kOk);
    std::vector<std::uint8_t> out;
    const std::uint8_t one = 1;
    EXPECT_EQ(Engine::PutTypedValue(element.Get(), &one, 1), Engine::kRejected);
    EXPECT_EQ(Engine::GetTypedValue(element.Get(), out), Engine::kRejected);
    EXPECT_EQ(Engine::PutDataType(element.Get(), u"bin.hex"), Engine::kRejected);
    ASSERT_EQ(Engine::PutDataType(element.Get(), u"bin.base64"), Engine::kOk);
    ASSERT_EQ(Engine::PutTypedValue(element.Get(), &one, 1), Engine::kOk);
    std::u16string text;
    ASSERT_EQ(Engine::GetText(element.Get(), text), Engine::kOk);
    EXPECT_EQ(text, u"AQ==");
    // The typed value follows the text.
    ASSERT_EQ(Engine::PutText(element.Get(), u"AgM="), Engine::kOk);
    ASSERT_EQ(Engine::GetTypedValue(element.Get(), out), Engine::kOk);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 3}));
    // Putting malformed text succeeds, since the text is only decoded when the typed value is
    // read; the syntax error appears there.
    ASSERT_EQ(Engine::PutText(element.Get(), u"A"), Engine::kOk);
    EXPECT_EQ(Engine::GetTypedValue(element.Get(), out), Engine::kSyntax);
}
