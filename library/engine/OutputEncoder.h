// The writer's output encoder: escapes text for its place in the markup and encodes it, in one pass for the
// encodings it knows itself and through libxml2's or iconv's converter for the others.
#pragma once

#include "Bytes.h"
#include "Object.h"
#include "Stream.h"
#include "Utf.h"

#include <libxml/encoding.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbrel::Engine {

// What a text is in the markup, which says what it escapes and what happens to a character the encoding
// lacks. Markup: every character must be representable. Text and Attribute: escaped for their place, a
// reference for a missing character. CData: section content, a missing character written as a reference
// between two sections. Literal: a literal of the internal subset, unescaped, references where the
// encoding lacks a character.
enum class EncodeMode { Markup, Text, Attribute, CData, Literal };

inline constexpr std::size_t kFlushAt = 256 * 1024;

// Byte classes of the escaping tables: 0 is written as it is.
enum : std::uint8_t { kPlain = 0, kSpecial = 1, kConvert = 2 };

enum class Kind { Utf8, Utf16Bom, Utf16LE, Utf16BE, Latin1, Windows1252, Ascii, Converter };

// A byte class for each byte, for each of the three escaping modes (Markup, Text, Attribute).
using EscapeTables = std::array<std::array<std::uint8_t, 256>, 3>;

// windows-1252 bytes 0x80-0x9F. Zero marks the five bytes the code page leaves undefined: the characters
// U+0080-U+009F have no byte there, and iconv refuses those bytes when the file is read back.
inline constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

inline std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Decodes one UTF-8 sequence (libxml2's text, so normally well-formed); 0 length for a broken one.
inline char32_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& length) noexcept {
    const unsigned char b = s[0];
    const std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || b > 0xF4 || extra >= n) {
        length = 0;
        return 0;
    }
    char32_t c = b & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((s[k] & 0xC0) != 0x80) {
            length = 0;
            return 0;
        }
        c = (c << 6) | (s[k] & 0x3F);
    }
    length = extra + 1;
    return c;
}

// Escapes and encodes the writer's output. For the encodings it knows itself it escapes and encodes in
// one pass over the text; any other encoding libxml2 knows goes through libxml2's or iconv's converter,
// one character reference at a time where the converter stops or what it wrote reads back otherwise.
class OutputEncoder {
public:
    OutputEncoder(Kind kind, xmlCharEncodingHandlerPtr handler);
    ~OutputEncoder();
    OutputEncoder(const OutputEncoder&) = delete;
    OutputEncoder& operator=(const OutputEncoder&) = delete;

    void Begin();

    // kUnencodable or kUnwritable when the text cannot be written so.
    Status Put(std::string_view utf8, EncodeMode mode) {
        if (m_kind == Kind::Converter) {
            m_scratch.clear();
            const Status s = Escape(utf8, mode, m_scratch);
            if (Nimbrel::Engine::Failed(s)) return s;
            return Convert(m_scratch.data(), m_scratch.size(), mode, true) ? kOk : kUnencodable;
        }
        return Escape(utf8, mode, m_buffer);
    }

    // Markup the writer itself makes: ASCII, never escaped.
    void PutAscii(std::string_view ascii) {
        if (m_kind == Kind::Converter) {
            if (!Convert(ascii.data(), ascii.size(), EncodeMode::Markup, false)) m_failed = true;
            return;
        }
        m_buffer.append(ascii);
    }

    // CDATA sections. A section that a split left empty (a reference at its start or end) is not
    // written; one empty in the document is.
    void OpenCData() {
        PutAscii("<![CDATA[");
        m_openEnd = m_buffer.size();
        m_split = false;
    }
    void CloseCData() {
        if (m_split && m_buffer.size() == m_openEnd && m_openEnd >= 9)
            m_buffer.resize(m_openEnd - 9);
        else
            PutAscii("]]>");
        m_openEnd = std::string::npos;
    }
    // Ends the section here and opens the next.
    void SplitCData() {
        EndCDataBeforeReference();
        OpenCDataAfterReference();
    }

    std::size_t Pending() const noexcept { return m_buffer.size(); }
    bool Failed() const noexcept { return m_failed; }

    // Hands what is buffered to the stream; finish also ends a converter's shift state.
    Status Flush(Stream& stream, bool finish);

private:
    Status Escape(std::string_view utf8, EncodeMode mode, Bytes& out) {
        // CDATA content and literals escape nothing: they use the markup table.
        const EncodeMode escaping =
            mode == EncodeMode::CData || mode == EncodeMode::Literal ? EncodeMode::Markup : mode;
        const auto& table = m_tables[static_cast<std::size_t>(escaping)];
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        const std::size_t n = utf8.size();
        std::size_t i = 0;
        for (;;) {
            const std::size_t start = i;
            i = SkipPlain(p, i, n, table.data(), escaping);
            if (i > start) out.append(reinterpret_cast<const char*>(p + start), i - start);
            if (i == n) return kOk;
            const unsigned char c = p[i];
            if (c < 0x80) {
                switch (c) {
                case '&':
                    out.append("&amp;");
                    break;
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '"':
                    out.append("&quot;");
                    break;
                case '\t':
                    out.append("&#9;");
                    break;
                case '\n':
                    out.append("&#10;");
                    break;
                case '\r':
                    out.append("&#13;");
                    break;
                default:
                    return kUnwritable; // a control character XML cannot hold, not even as a reference
                }
                ++i;
                continue;
            }
            std::size_t length = 0;
            const char32_t cp = DecodeUtf8(p + i, n - i, length);
            if (length == 0) return kUnwritable;
            const int byte = MapByte(cp);
            if (byte >= 0) {
                out.push_back(static_cast<char>(byte));
            } else {
                if (mode == EncodeMode::Markup) return kUnencodable;
                // For the encodings of this path, out is m_buffer itself.
                if (mode == EncodeMode::CData) EndCDataBeforeReference();
                AppendReference(cp, out);
                if (mode == EncodeMode::CData) OpenCDataAfterReference();
            }
            i += length;
        }
    }

    // The first byte from i on that the table does not pass as it is; sixteen bytes at a time where
    // none of them can need attention.
    std::size_t SkipPlain(const unsigned char* p, std::size_t i, std::size_t n, const std::uint8_t* table,
                          EncodeMode mode) const noexcept {
#if defined(__SSE2__)
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i zero = _mm_setzero_si128();
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i lt = _mm_set1_epi8('<');
        const __m128i gt = _mm_set1_epi8('>');
        const __m128i quot = _mm_set1_epi8('"');
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Signed, bytes from 0x80 compare below 0x20 too: they count only where they are converted.
            __m128i m = _mm_cmplt_epi8(v, space);
            if (m_unicode) m = _mm_andnot_si128(_mm_cmplt_epi8(v, zero), m);
            if (mode != EncodeMode::Markup)
                m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
            if (mode == EncodeMode::Attribute) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, quot));
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
            while (bits) {
                const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits));
                if (table[p[j]] != kPlain) return j;
                bits &= bits - 1; // a tab or a line feed
            }
            i += 16;
        }
#else
        (void)mode;
#endif
        while (i < n && table[p[i]] == kPlain) ++i;
        return i;
    }

    int MapByte(char32_t cp) const noexcept {
        switch (m_kind) {
        case Kind::Latin1:
            return cp <= 0xFF ? static_cast<int>(cp) : -1;
        case Kind::Windows1252:
            if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
            if (cp < 0x100) return -1;
            for (std::size_t k = 0; k < kWindows1252High.size(); ++k)
                if (kWindows1252High[k] == cp) return static_cast<int>(0x80 + k);
            return -1;
        default:
            return -1;
        }
    }

    void EndCDataBeforeReference() {
        m_split = true;
        CloseCData();
    }
    void OpenCDataAfterReference() {
        OpenCData();
        m_split = true;
    }

    template <class Out> static void AppendReference(char32_t cp, Out& out) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(cp)).ptr;
        out.append("&#");
        out.append(digits, static_cast<std::size_t>(end - digits));
        out.push_back(';');
    }

    // One converter call: consumed and produced bytes; 0 done or out of room, -2 at a character the
    // encoding cannot represent (at in + consumed), -3 for input the converter cannot read.
    int ConvertStep(const char* in, std::size_t inLength, char* out, std::size_t room, std::size_t& consumed,
                    std::size_t& produced);

    // Appends the bytes for in to the buffer: 0 done or out of room, -2 at a character the encoding
    // lacks (at in + consumed), -3 for input the converter cannot read or takes no step on.
    int Step(const char* in, std::size_t n, std::size_t& consumed);

    // Converts UTF-8 to the encoding; where it lacks a character, a reference as Put's mode allows.
    // With check (the document's text, not the writer's own ASCII markup), what iconv writes is read back
    // as the parse will read it, and a character that comes back as another counts as lacking: Shift_JIS
    // writes U+005C with the byte it reads as U+00A5, CP932 and EUC-JP U+00A5 with the one it reads as
    // U+005C. Such a character is remembered, so later ones are split off before the converter sees them.
    bool Convert(const char* in, std::size_t n, EncodeMode mode, bool check);

    static char32_t CodePoint(const unsigned char* p, std::size_t n, std::size_t& length) noexcept {
        if (p[0] < 0x80) {
            length = 1;
            return p[0];
        }
        return DecodeUtf8(p, n, length);
    }
    static std::size_t SequenceLength(const char* p, std::size_t n) noexcept;

    // Writes what returns the converter to its first state (an escape sequence of a shifting encoding).
    bool ToFirstState();

    // How much of utf8 (n bytes, whole characters) the bytes from the buffer's offset from on read back
    // as: all of it, or where the first character that comes back otherwise begins.
    std::size_t SameReadBack(const char* utf8, std::size_t n, std::size_t from);

    // Whether the character (UTF-8, length bytes) reads back as another when it stands alone. The try
    // starts from the converter's first state, which it leaves the converter and the output in.
    bool ChangesAlone(const char* utf8, std::size_t length);

    // 1 when utf8 is ASCII that reads back as it is, 0 when it holds other characters, -1 when it held an
    // ASCII character that reads back as another (remembered now). Each ASCII character is tried once.
    int AsciiReadsBack(const char* utf8, std::size_t n);

    // False for what is not a character (iconv read it, so it never is).
    bool Remember(const char* utf8, std::size_t length);

    // The offset of the first character in utf8 known to read back as another, or n.
    std::size_t UpToChanged(const char* utf8, std::size_t n) const noexcept;

    void ToUtf16(bool bigEndian);

    Kind m_kind;
    xmlCharEncodingHandlerPtr m_handler; // only for Kind::Converter
    bool m_unicode;                      // every character has bytes: nothing from 0x80 is converted
    const EscapeTables& m_tables;        // shared by every encoder of the same family
    Bytes m_buffer;                      // target bytes, or UTF-8 for the UTF-16 kinds until Flush
    Bytes m_scratch;
    std::string m_wide;
    std::string m_readBack;                // what the check of a converted run read back
    bool m_readsBack = false;              // iconv converts, so its output can be read back
    std::vector<char32_t> m_changed;       // characters known to read back as others
    std::array<bool, 256> m_changedLead{}; // the first bytes of their UTF-8
    std::array<bool, 128> m_asciiReadsBack{};
    bool m_bom = false;
    bool m_failed = false;
    std::size_t m_openEnd = std::string::npos; // where the content of the open CDATA section begins
    bool m_split = false;                      // the open section follows a split
};

// An encoder for name, or null when libxml2 cannot both write and read it back.
std::unique_ptr<OutputEncoder> MakeEncoder(std::string_view name);

} // namespace Nimbrel::Engine
