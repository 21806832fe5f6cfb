#include "Base64.h"

#include "DocumentState.h"
#include "Dom.h"
#include "Parse.h"
#include "Utf.h"

#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbrel::Engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The data type is kept in the node's psvi field, which libxml2 leaves to its user on trees that are not
// schema-validated: pointing at this tag marks "bin.base64".
constexpr char kBase64Tag[] = "bin.base64";

bool IsBase64Typed(xmlNodePtr n) noexcept {
    if (n->type == XML_ELEMENT_NODE) return n->psvi == kBase64Tag;
    if (n->type == XML_ATTRIBUTE_NODE) return reinterpret_cast<xmlAttrPtr>(n)->psvi == kBase64Tag;
    return false;
}

// Two characters per 12 bits, so three bytes take two lookups.
struct EncodeTable {
    std::array<std::uint16_t, 4096> pairs{};
    constexpr EncodeTable() {
        for (unsigned v = 0; v < 4096; ++v) {
            const auto hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
            const auto lo = static_cast<unsigned char>(kAlphabet[v & 63]);
            // Stored so that a little-endian 16-bit store writes hi first.
            pairs[v] = static_cast<std::uint16_t>(hi | (lo << 8));
        }
    }
};
constexpr EncodeTable kEncode;

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = 0xFE;
constexpr std::uint8_t kSpace = 0xFD;

struct ClassTable {
    std::array<std::uint8_t, 256> value{};
    constexpr ClassTable() {
        for (auto& v : value) v = kInvalid;
        for (unsigned i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
        value['='] = kPad;
        for (unsigned char c : {' ', '\t', '\n', '\r'}) value[c] = kSpace;
    }
};
constexpr ClassTable kClass;

// Four tables placing each character's six bits where they land in the three output bytes of a
// little-endian 32-bit word; anything but the alphabet sets bit 24, so one test checks four characters.
constexpr std::uint32_t kBad = 0x01000000;
struct DecodeTables {
    std::array<std::uint32_t, 256> d0{}, d1{}, d2{}, d3{};
    constexpr DecodeTables() {
        for (unsigned c = 0; c < 256; ++c) {
            const std::uint8_t v = kClass.value[c];
            if (v >= 64) {
                d0[c] = d1[c] = d2[c] = d3[c] = kBad;
                continue;
            }
            d0[c] = v << 2;
            d1[c] = (v >> 4) | ((v & 0x0F) << 12);
            d2[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
            d3[c] = v << 16;
        }
    }
};
constexpr DecodeTables kDecode;

} // namespace

void AdviseHugePages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (size < 2 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string_view TextOf(Node* node, std::string& storage, Status& status) {
    // An element holding one text node, as the engine leaves it after setting a text, is read in place.
    xmlNodePtr n = Raw(node);
    xmlNodePtr only = n->children;
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && only && !only->next &&
        only->type == XML_TEXT_NODE && only->content) {
        status = kOk;
        return reinterpret_cast<const char*>(only->content);
    }
    status = GetTextUtf8(node, storage);
    return storage;
}

void Base64Encode(const std::uint8_t* bytes, std::size_t count, char* out) noexcept {
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3, out += 4) {
        const std::uint32_t v = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                                (static_cast<std::uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
        const std::uint16_t a = kEncode.pairs[v >> 12];
        const std::uint16_t b = kEncode.pairs[v & 0xFFF];
        std::memcpy(out, &a, 2);
        std::memcpy(out + 2, &b, 2);
    }
    const std::size_t rest = count - i;
    if (rest == 0) return;
    const std::uint32_t v =
        (static_cast<std::uint32_t>(bytes[i]) << 16) | (rest == 2 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0u);
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
}

namespace {
// Counts the characters of text from i on, sixteen at a time while all of them are in the alphabet;
// returns where a white space, padding or foreign character needs a closer look.
std::size_t SkipAlphabet(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
    const auto range = [](__m128i v, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    while (i + 16 <= n) {
        // Signed compares: bytes from 0x80 fall in no range.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i good =
            _mm_or_si128(_mm_or_si128(range(v, 'A', 'Z'), range(v, 'a', 'z')),
                         _mm_or_si128(range(v, '0', '9'), _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('/')))));
        if (_mm_movemask_epi8(good) != 0xFFFF) break;
        i += 16;
    }
#endif
    while (i < n && kClass.value[p[i]] < 64) ++i;
    return i;
}
} // namespace

bool Base64DecodedLength(std::string_view text, std::size_t& length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t significant = 0;
    std::size_t padding = 0;
    std::size_t i = 0;
    while (i < n) {
        if (padding == 0) {
            const std::size_t run = SkipAlphabet(p, i, n);
            significant += run - i;
            i = run;
            if (i == n) break;
        }
        const std::uint8_t v = kClass.value[p[i++]];
        if (v < 64) {
            if (padding) return false; // nothing but padding after padding
            ++significant;
        } else if (v == kPad) {
            ++padding;
            ++significant;
        } else if (v != kSpace) {
            return false;
        }
    }
    if (significant % 4 != 0 || padding > 2) return false;
    length = significant / 4 * 3 - padding;
    return true;
}

void Base64DecodeChecked(std::string_view text, std::uint8_t* out, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t written = 0;
    std::uint32_t group = 0;
    int have = 0;
    for (;;) {
        // Whole groups of four characters without white space or padding, one table test for all four.
        // The 32-bit store writes one byte ahead, so it stops a group before the end of the output.
        while (have == 0 && i + 4 <= n && written + 4 <= length) {
            const std::uint32_t v =
                kDecode.d0[p[i]] | kDecode.d1[p[i + 1]] | kDecode.d2[p[i + 2]] | kDecode.d3[p[i + 3]];
            if (v & kBad) break;
            std::memcpy(out + written, &v, 4);
            written += 3;
            i += 4;
        }
        if (i >= n) break;
        // One character at a time, back to whole groups once a group is complete.
        const std::uint8_t v = kClass.value[p[i++]];
        if (v == kSpace) continue;
        if (v == kPad) break;
        group = (group << 6) | v;
        if (++have == 4) {
            out[written] = static_cast<std::uint8_t>(group >> 16);
            out[written + 1] = static_cast<std::uint8_t>(group >> 8);
            out[written + 2] = static_cast<std::uint8_t>(group);
            written += 3;
            group = 0;
            have = 0;
        }
    }
    if (have == 3) {
        out[written] = static_cast<std::uint8_t>(group >> 10);
        out[written + 1] = static_cast<std::uint8_t>(group >> 2);
    } else if (have == 2) {
        out[written] = static_cast<std::uint8_t>(group >> 4);
    }
}

Status PutDataType(Node* node, std::u16string_view type) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (type != u"bin.base64") return kRejected; // the only data type the engine knows
    if (n->type == XML_ELEMENT_NODE) {
        n->psvi = const_cast<char*>(kBase64Tag);
    } else if (n->type == XML_ATTRIBUTE_NODE) {
        reinterpret_cast<xmlAttrPtr>(n)->psvi = const_cast<char*>(kBase64Tag);
    } else {
        return kRejected;
    }
    return kOk;
}

Status GetTypedValueLength(Node* node, std::size_t& length) {
    if (!node) return kInvalidArg;
    if (!IsBase64Typed(Raw(node))) return kRejected;
    std::string storage;
    Status s = kOk;
    const std::string_view text = TextOf(node, storage, s);
    if (Failed(s)) return s;
    return Base64DecodedLength(text, length) ? kOk : kSyntax;
}

Status GetTypedValueInto(Node* node, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    if (!node) return kInvalidArg;
    if (!IsBase64Typed(Raw(node))) return kRejected;
    std::string storage;
    Status s = kOk;
    const std::string_view text = TextOf(node, storage, s);
    if (Failed(s)) return s;
    std::size_t decoded = 0;
    if (!Base64DecodedLength(text, decoded)) return kSyntax;
    length = decoded;
    if (decoded > capacity || (decoded > 0 && !buffer)) return kFalse;
    Base64DecodeChecked(text, buffer, decoded);
    return kOk;
}

Status GetTypedValue(Node* node, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!node) return kInvalidArg;
    if (!IsBase64Typed(Raw(node))) return kRejected;
    std::string storage;
    Status s = kOk;
    const std::string_view text = TextOf(node, storage, s);
    if (Failed(s)) return s;
    std::size_t decoded = 0;
    if (!Base64DecodedLength(text, decoded)) return kSyntax;
    out.resize(decoded);
    Base64DecodeChecked(text, out.data(), decoded);
    return kOk;
}

namespace {
// Gives a childless element or attribute one text node holding the length bytes of content, a block
// from xmlMalloc that the node takes over. Large values are built in place instead of being copied.
Status AdoptText(xmlNodePtr n, xmlChar* content, std::size_t length) {
    QuietErrors quiet;
    xmlNodePtr text = xmlNewDocText(n->doc, nullptr);
    if (!text) {
        xmlFree(content);
        return kOutOfMemory;
    }
    content[length] = 0;
    text->content = content;
    text->parent = n;
    n->children = n->last = text;
    return n->type == XML_ATTRIBUTE_NODE ? RecordIds(n) : kOk; // it had no value, so no entry yet
}

bool Childless(xmlNodePtr n) noexcept {
    return (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && !n->children;
}
} // namespace

Status PutTypedValue(Node* node, const std::uint8_t* bytes, std::size_t count) {
    if (!node || (!bytes && count > 0)) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (!IsBase64Typed(n)) return kRejected;
    if (count > (static_cast<std::size_t>(INT32_MAX) / 4) * 3) return kOutOfMemory; // libxml2 text lengths are int
    const std::size_t length = Base64EncodedLength(count);
    if (length > 0 && Childless(n)) {
        auto* content = static_cast<xmlChar*>(xmlMalloc(length + 1));
        if (!content) return kOutOfMemory;
        AdviseHugePages(content, length);
        Base64Encode(bytes, count, reinterpret_cast<char*>(content));
        return AdoptText(n, content, length);
    }
    std::string text(length, '\0');
    Base64Encode(bytes, count, text.data());
    return PutTextUtf8(node, text);
}

Status PutAsciiText(Node* node, std::u16string_view text) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const std::size_t size = text.size();
    if (size > static_cast<std::size_t>(INT32_MAX)) return kOutOfMemory;
    if (size == 0 || !Childless(n)) {
        std::string narrow(size, '\0');
        if (!NarrowAscii(text, narrow.data())) return kInvalidArg;
        return PutTextUtf8(node, narrow);
    }
    auto* content = static_cast<xmlChar*>(xmlMalloc(size + 1));
    if (!content) return kOutOfMemory;
    AdviseHugePages(content, size);
    if (!NarrowAscii(text, reinterpret_cast<char*>(content))) {
        xmlFree(content);
        return kInvalidArg;
    }
    return AdoptText(n, content, size);
}

bool NarrowAscii(std::u16string_view text, char* out) noexcept {
    const std::size_t n = text.size();
    const char16_t* s = text.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time while all of them are printable ASCII.
    const __m128i low = _mm_set1_epi16(0x20);
    const __m128i span = _mm_set1_epi16(0x60);
    const __m128i minus = _mm_set1_epi16(-1);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        const __m128i ta = _mm_sub_epi16(a, low);
        const __m128i tb = _mm_sub_epi16(b, low);
        const __m128i good = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(ta, minus), _mm_cmplt_epi16(ta, span)),
                                           _mm_and_si128(_mm_cmpgt_epi16(tb, minus), _mm_cmplt_epi16(tb, span)));
        if (_mm_movemask_epi8(good) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
        out[i] = static_cast<char>(c);
    }
    return true;
}

void AppendWidenedAscii(std::string_view text, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.reserve(out.size() + n);
    AdviseHugePages(out.data() + out.size(), n * sizeof(char16_t));
    // Through a small block: resizing first would fill the whole string once more.
    char16_t block[4096];
    std::size_t i = 0;
    while (i < n) {
        const std::size_t count = std::min(n - i, sizeof block / sizeof block[0]);
        std::size_t k = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; k + 16 <= count; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k));
            if (_mm_movemask_epi8(v) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k + 8), _mm_unpackhi_epi8(v, zero));
        }
#endif
        for (; k < count && s[i + k] < 0x80; ++k) block[k] = s[i + k];
        out.append(block, k);
        i += k;
        if (k < count) {
            // Not ASCII after all: the rest goes through the general conversion.
            AppendUtf16(reinterpret_cast<const unsigned char*>(text.data()) + i, n - i, out);
            return;
        }
    }
}

} // namespace Nimbrel::Engine
