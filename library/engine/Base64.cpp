#include "Base64.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbrel::Engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

} // namespace Nimbrel::Engine
