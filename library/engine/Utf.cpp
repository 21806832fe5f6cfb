#include "Utf.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbrel::Engine {

namespace {
// NUL is refused under both rules. Other rules than Any also drop the control characters except
// tab, line feed and carriage return, and U+FFFE and U+FFFF. Surrogates are not tested here,
// because ToUtf8 has paired or refused them before it calls this.
bool Allowed(char32_t c, TextRule rule) noexcept {
    if (c == 0) return false;
    if (rule == TextRule::Any) return true;
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    return c != 0xFFFE && c != 0xFFFF;
}

// The bytes handler writes for utf8 from its first state; false when it cannot write all of it. A
// character the encoding lacks comes out as a character reference.
bool Encode(xmlCharEncodingHandlerPtr handler, std::string_view utf8, std::string& out) {
    out.clear();
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr written = xmlBufferCreate();
    bool ok = in && written &&
              xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(utf8.data()), static_cast<int>(utf8.size())) == 0;
    if (ok) {
        xmlCharEncOutFunc(handler, written, nullptr); // what a stateful encoding writes first
        // A non-negative result is not enough: input left in the buffer means that the handler
        // stopped early.
        ok = xmlCharEncOutFunc(handler, written, in) >= 0 && xmlBufferLength(in) == 0;
    }
    if (ok) out.assign(reinterpret_cast<const char*>(xmlBufferContent(written)), xmlBufferLength(written));
    if (in) xmlBufferFree(in);
    if (written) xmlBufferFree(written);
    return ok;
}
} // namespace

// True when markup characters keep their ASCII bytes in this encoding and the sampled characters
// beyond ASCII use no byte below 0x40, so that such a byte in the output can be read as markup. An
// encoding libxml2 has no handler for gives false.
bool MarkupIsAscii(const char* encoding) {
    std::string name(encoding);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "UTF-8" || name == "UTF8") return true;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
    if (!handler) return false;
    static constexpr std::string_view kMarkup = "\t\n\r !\"#%&'()*+,-./0123456789:;<=>?"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz|";
    // Characters beyond ASCII that shifting encodings write with bytes of ASCII punctuation ("\xE3\x80\x81"
    // is U+3001, "!\"" in ISO-2022-JP); multibyte encodings that keep markup ASCII use none below '@'.
    static constexpr std::string_view kBeyond[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xE3\x80\x81", "\xE6\x97\xA5",
                                                   "\xEF\xBC\x9C"};
    std::string out;
    bool same = Encode(handler, kMarkup, out) && out == kMarkup;
    // A sample that fails to encode or comes out as "&#" says nothing about the encoding's own
    // bytes, so it leaves the result as it was.
    for (std::string_view c : kBeyond)
        if (same && Encode(handler, c, out) && out.rfind("&#", 0) != 0) // else not in the encoding at all
            same = std::none_of(out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) < 0x40; });
    xmlCharEncCloseFunc(handler);
    return same;
}

// The family name matches in either case, but what follows must be exactly one of the listed
// suffixes: "iso-2022-jp-2" passes, "ISO-2022-JP-2004" does not.
bool ShiftsToAscii(const char* encoding) noexcept {
    static constexpr std::string_view kFamily = "ISO-2022-JP";
    const std::string_view name(encoding);
    if (name.size() < kFamily.size()) return false;
    for (std::size_t i = 0; i < kFamily.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != kFamily[i]) return false;
    const std::string_view rest = name.substr(kFamily.size());
    return rest.empty() || rest == "-1" || rest == "-2" || rest == "-3";
}

bool IsEncodingName(std::string_view name) noexcept {
    const auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || !alpha(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; });
}

bool ToUtf8(std::u16string_view text, std::string& out, TextRule rule) {
    // Printable ASCII, the most of any text, passes every rule and is its own UTF-8.
    const std::size_t n = text.size();
    std::size_t ascii = 0;
    while (ascii < n && text[ascii] >= 0x20 && text[ascii] < 0x80) ++ascii;
    if (ascii == n) {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i]);
        return true;
    }
    // Else first the exact length (and the checks), then the bytes into a string of that size.
    std::size_t length = ascii;
    for (std::size_t i = ascii; i < n; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00 || i + 1 == n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (!Allowed(c, rule)) return false;
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    out.resize(length);
    char* d = out.data();
    for (std::size_t i = 0; i < ascii; ++i) *d++ = static_cast<char>(text[i]);
    for (std::size_t i = ascii; i < n; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *d++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x800) {
            *d++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *d++ = static_cast<char>(0xE0 | (c >> 12));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *d++ = static_cast<char>(0xF0 | (c >> 18));
            *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
}

namespace {
// Decodes one sequence at s (n bytes left, n > 0, s[0] >= 0x80); U+FFFD for what is not UTF-8.
char32_t DecodeOne(const unsigned char* s, std::size_t n, std::size_t& used) noexcept {
    const unsigned char b = s[0];
    // Counts the continuation bytes the lead byte asks for; -1 marks a stray continuation byte
    // (0x80 to 0xBF).
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || b > 0xF4 || static_cast<std::size_t>(extra) >= n) {
        used = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((s[k] & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so decoding resumes at the byte that broke the
            // sequence, which may start a valid character.
            used = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (s[k] & 0x3F);
    }
    used = static_cast<std::size_t>(extra) + 1;
    return c;
}
} // namespace

void AppendUtf16(const unsigned char* text, std::size_t length, std::u16string& out) {
    const std::size_t start = out.size();
    out.resize(start + length); // never more units than bytes
    char16_t* d = out.data() + start;
    std::size_t i = 0;
    while (i < length) {
#if defined(__SSE2__)
        // Runs of ASCII, most of any markup, widen sixteen bytes at a time.
        for (; i + 16 <= length; i += 16, d += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            if (_mm_movemask_epi8(v) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        }
        if (i == length) break;
#endif
        const unsigned char b = text[i];
        if (b < 0x80) {
            *d++ = b;
            ++i;
            continue;
        }
        std::size_t used = 0;
        char32_t c = DecodeOne(text + i, length - i, used);
        i += used;
        if (c >= 0x10000) {
            c -= 0x10000;
            *d++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *d++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *d++ = static_cast<char16_t>(c);
        }
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
}

bool EqualsUtf16(const unsigned char* utf8, std::u16string_view text) noexcept {
    // A null string equals an empty text.
    if (!utf8) return text.empty();
    std::size_t i = 0, j = 0;
    // Names are mostly ASCII: compare those units directly.
    while (j < text.size() && utf8[i] && utf8[i] < 0x80 && utf8[i] == text[j]) ++i, ++j;
    if (!utf8[i]) return j == text.size();
    // An ASCII byte here stopped the loop above by differing from text or by outlasting it.
    if (utf8[i] < 0x80) return false;
    while (utf8[i]) {
        const unsigned char b = utf8[i];
        if (b < 0x80) {
            if (j == text.size() || text[j] != b) return false;
            ++i;
            ++j;
            continue;
        }
        std::size_t used = 0;
        // Counts the bytes before the terminator, four at most, so that DecodeOne cannot read past
        // the end of a truncated sequence.
        std::size_t n = 1;
        while (n < 4 && utf8[i + n]) ++n;
        char32_t c = DecodeOne(utf8 + i, n, used);
        i += used;
        if (c >= 0x10000) {
            c -= 0x10000;
            // A character beyond U+FFFF needs two units in text, both matching its surrogate pair.
            if (j + 1 >= text.size() || text[j] != 0xD800 + (c >> 10) || text[j + 1] != 0xDC00 + (c & 0x3FF))
                return false;
            j += 2;
        } else {
            if (j == text.size() || text[j] != c) return false;
            ++j;
        }
    }
    // Units left over in text mean that utf8 is only a prefix of it.
    return j == text.size();
}

} // namespace Nimbrel::Engine
