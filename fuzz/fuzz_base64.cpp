// Base64Decode of fuzzed text with the two-call protocol (length first, then a buffer of exactly that many
// bytes, then one byte too small), and Base64Encode of the decoded and of the raw bytes, which must decode
// back to the same bytes.
//
// Input: one mode byte ('0' the text as UTF-8, '1' as raw UTF-16 units, '2' the bytes themselves are
// encoded and decoded; other bytes by their value modulo 3), then the data.
#include "FuzzSupport.h"

#include <memory>

using namespace Nimbrel;
using namespace FuzzSupport;

namespace {

constexpr std::int32_t kUntouched = -12345;

// Decodes text with both calls; an exact-size heap buffer lets AddressSanitizer see any write past it.
bool Decode(CTarn& doc, const std::u16string& text, std::vector<std::uint8_t>& out) {
    std::int32_t size = kUntouched;
    if (!doc.Base64Decode(text, nullptr, size)) {
        Check(size == kUntouched, "a refused text leaves size unchanged");
        return false;
    }
    Check(size >= 0, "the decoded length is not negative");
    const std::int32_t length = size;
    auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
    Check(doc.Base64Decode(text, buffer.get(), size), "the second call decodes what the first one measured");
    Check(size == length, "the second call stores the same length");
    out.assign(buffer.get(), buffer.get() + length);

    if (length > 0) {
        auto small = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length - 1));
        std::int32_t capacity = length - 1;
        Check(!doc.Base64Decode(text, small.get(), capacity), "a buffer one byte too small is refused");
        Check(capacity == length, "a refused buffer learns the length it needs");
    }
    return true;
}

void RoundTrip(CTarn& doc, const std::vector<std::uint8_t>& bytes) {
    const std::u16string text = doc.Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    Check(!text.empty() || bytes.empty(), "bytes have a Base64 form");
    std::vector<std::uint8_t> back;
    Check(Decode(doc, text, back), "what Base64Encode writes decodes");
    Check(back == bytes, "Base64 gives the same bytes back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    CTarn doc;
    Check(doc.Create(), "a document for the conversions");

    const unsigned mode = data[0] % 3;
    if (mode == 2) {
        RoundTrip(doc, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return 0;
    }
    const std::u16string text = mode == 0 ? Text(bytes) : Units(bytes);
    std::vector<std::uint8_t> decoded;
    if (Decode(doc, text, decoded)) RoundTrip(doc, decoded);

    // Neither call belongs to the tree: the document is as Create made it.
    Check(CTarnNode(doc.GetRoot()).GetChildren()->GetCount() == 0, "conversions leave the document unchanged");
    return 0;
}
