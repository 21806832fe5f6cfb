// The writer's output encoder: escapes text for its place in the markup and encodes it, in one pass for the
// encodings it knows itself and through libxml2's or iconv's converter for the others.
#pragma once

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

inline Kind KindOf(std::string_view name) {
    const std::string n = Upper(name);
    if (n == "UTF-8" || n == "UTF8") return Kind::Utf8;
    if (n == "UTF-16" || n == "UTF16") return Kind::Utf16Bom;
    if (n == "UTF-16LE" || n == "UTF16LE") return Kind::Utf16LE;
    if (n == "UTF-16BE" || n == "UTF16BE") return Kind::Utf16BE;
    if (n == "ISO-8859-1" || n == "ISO_8859-1" || n == "ISO8859-1" || n == "LATIN1" || n == "ISO-LATIN-1")
        return Kind::Latin1;
    if (n == "WINDOWS-1252" || n == "CP1252") return Kind::Windows1252;
    if (n == "US-ASCII" || n == "ASCII") return Kind::Ascii;
    return Kind::Converter;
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
    OutputEncoder(Kind kind, xmlCharEncodingHandlerPtr handler) : m_kind(kind), m_handler(handler) {
        const bool unicode = kind == Kind::Utf8 || kind == Kind::Utf16Bom || kind == Kind::Utf16LE ||
                             kind == Kind::Utf16BE || kind == Kind::Converter;
        m_unicode = unicode;
        m_readsBack = handler && handler->iconv_out && handler->iconv_in;
        for (auto& table : m_tables) {
            for (int c = 0; c < 0x20; ++c) table[c] = (c == '\t' || c == '\n' || c == '\r') ? kPlain : kSpecial;
            for (int c = 0x20; c < 0x80; ++c) table[c] = kPlain;
            for (int c = 0x80; c < 0x100; ++c) table[c] = unicode ? kPlain : kConvert;
        }
        auto& text = m_tables[static_cast<std::size_t>(EncodeMode::Text)];
        auto& attribute = m_tables[static_cast<std::size_t>(EncodeMode::Attribute)];
        for (unsigned char c : {'&', '<', '>', '\r'}) text[c] = kSpecial;
        for (unsigned char c : {'&', '<', '>', '"', '\t', '\n', '\r'}) attribute[c] = kSpecial;
        m_buffer.reserve(kFlushAt + kFlushAt / 2);
    }
    ~OutputEncoder() {
        if (m_handler) xmlCharEncCloseFunc(m_handler);
    }
    OutputEncoder(const OutputEncoder&) = delete;
    OutputEncoder& operator=(const OutputEncoder&) = delete;

    void Begin() {
        m_buffer.clear();
        m_failed = false;
        if (m_kind == Kind::Utf16Bom) m_bom = true;
        if (m_handler && m_handler->iconv_out) iconv(m_handler->iconv_out, nullptr, nullptr, nullptr, nullptr);
    }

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
    Status Flush(Stream& stream, bool finish) {
        if (finish && m_handler && m_handler->iconv_out) {
            char room[64];
            char* out = room;
            std::size_t left = sizeof room;
            if (iconv(m_handler->iconv_out, nullptr, nullptr, &out, &left) == static_cast<std::size_t>(-1))
                return kFail;
            m_buffer.append(room, static_cast<std::size_t>(out - room));
        }
        Status s = kOk;
        if (m_kind == Kind::Utf16Bom || m_kind == Kind::Utf16LE || m_kind == Kind::Utf16BE) {
            ToUtf16(m_kind == Kind::Utf16BE);
            s = stream.Write(m_wide.data(), m_wide.size());
        } else {
            s = stream.Write(m_buffer.data(), m_buffer.size());
        }
        m_buffer.clear();
        m_openEnd = std::string::npos;
        return s;
    }

private:
    Status Escape(std::string_view utf8, EncodeMode mode, std::string& out) {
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

    static void AppendReference(char32_t cp, std::string& out) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(cp)).ptr;
        out.append("&#");
        out.append(digits, end);
        out.push_back(';');
    }

    // One converter call: consumed and produced bytes; 0 done or out of room, -2 at a character the
    // encoding cannot represent (at in + consumed), -3 for input the converter cannot read.
    int ConvertStep(const char* in, std::size_t inLength, char* out, std::size_t room, std::size_t& consumed,
                    std::size_t& produced) {
        if (m_handler->output) {
            int outLength = static_cast<int>(std::min<std::size_t>(room, 1u << 30));
            int inLen = static_cast<int>(std::min<std::size_t>(inLength, 1u << 28));
            const int r = m_handler->output(reinterpret_cast<unsigned char*>(out), &outLength,
                                            reinterpret_cast<const unsigned char*>(in), &inLen);
            consumed = static_cast<std::size_t>(std::max(inLen, 0));
            produced = static_cast<std::size_t>(std::max(outLength, 0));
            return r == -2 ? -2 : r < 0 && r != -1 ? -3 : 0;
        }
        char* source = const_cast<char*>(in);
        std::size_t sourceLeft = inLength;
        char* target = out;
        std::size_t targetLeft = room;
        const std::size_t r = iconv(m_handler->iconv_out, &source, &sourceLeft, &target, &targetLeft);
        consumed = inLength - sourceLeft;
        produced = room - targetLeft;
        if (r != static_cast<std::size_t>(-1)) return 0;
        if (errno == EILSEQ) return -2;
        if (errno == E2BIG) return 0;
        return -3;
    }

    // Appends the bytes for in to the buffer: 0 done or out of room, -2 at a character the encoding
    // lacks (at in + consumed), -3 for input the converter cannot read or takes no step on.
    int Step(const char* in, std::size_t n, std::size_t& consumed) {
        const std::size_t room = 4 * n + 64;
        const std::size_t old = m_buffer.size();
        m_buffer.resize(old + room);
        std::size_t produced = 0;
        const int r = ConvertStep(in, n, m_buffer.data() + old, room, consumed, produced);
        m_buffer.resize(old + produced);
        return r == 0 && consumed == 0 && produced == 0 ? -3 : r;
    }

    // Converts UTF-8 to the encoding; where it lacks a character, a reference as Put's mode allows.
    // With check (the document's text, not the writer's own ASCII markup), what iconv writes is read back
    // as the parse will read it, and a character that comes back as another counts as lacking: Shift_JIS
    // writes U+005C with the byte it reads as U+00A5, CP932 and EUC-JP U+00A5 with the one it reads as
    // U+005C. Such a character is remembered, so later ones are split off before the converter sees them.
    bool Convert(const char* in, std::size_t n, EncodeMode mode, bool check) {
        check = check && m_readsBack;
        while (n > 0) {
            int r = -2;
            if (const std::size_t run = check ? UpToChanged(in, n) : n; run > 0) {
                // ASCII whose every character is known to read back needs no check.
                const int ascii = check ? AsciiReadsBack(in, run) : 1;
                if (ascii < 0) continue; // it held one that changes, which now splits the text
                const bool checked = ascii == 0;
                // A checked run starts in the converter's first state, where its check reads from and
                // where it can start again.
                if (checked && !ToFirstState()) return false;
                const std::size_t old = m_buffer.size();
                std::size_t consumed = 0;
                r = Step(in, run, consumed);
                if (r == -3) return false;
                if (checked && consumed > 0) {
                    const std::size_t same = SameReadBack(in, consumed, old);
                    if (same < consumed) {
                        m_buffer.resize(old);
                        iconv(m_handler->iconv_out, nullptr, nullptr, nullptr, nullptr);
                        const std::size_t length = SequenceLength(in + same, n - same);
                        if (ChangesAlone(in + same, length)) {
                            if (!Remember(in + same, length)) return false;
                            continue;
                        }
                        // It changes only beside its neighbour (a composing decoder): the text before
                        // it, then it as lacking.
                        consumed = 0;
                        if (same > 0 && (Step(in, same, consumed) != 0 || consumed != same)) return false;
                        r = -2;
                    }
                }
                in += consumed;
                n -= consumed;
                if (r != -2) continue;
            }
            std::size_t length = 0;
            const char32_t cp = CodePoint(reinterpret_cast<const unsigned char*>(in), n, length);
            if (mode == EncodeMode::Markup || length == 0) return false;
            std::string reference;
            AppendReference(cp, reference);
            // In CDATA content the reference stands between the end of one section and the next.
            if (mode == EncodeMode::CData) EndCDataBeforeReference();
            if (!Convert(reference.data(), reference.size(), EncodeMode::Markup, false)) return false;
            if (mode == EncodeMode::CData) OpenCDataAfterReference();
            in += length;
            n -= length;
        }
        return true;
    }

    static char32_t CodePoint(const unsigned char* p, std::size_t n, std::size_t& length) noexcept {
        if (p[0] < 0x80) {
            length = 1;
            return p[0];
        }
        return DecodeUtf8(p, n, length);
    }
    static std::size_t SequenceLength(const char* p, std::size_t n) noexcept {
        std::size_t length = 1;
        while (length < n && (static_cast<unsigned char>(p[length]) & 0xC0) == 0x80) ++length;
        return length;
    }

    // Writes what returns the converter to its first state (an escape sequence of a shifting encoding).
    bool ToFirstState() {
        char room[16];
        char* out = room;
        std::size_t left = sizeof room;
        if (iconv(m_handler->iconv_out, nullptr, nullptr, &out, &left) == static_cast<std::size_t>(-1)) return false;
        m_buffer.append(room, static_cast<std::size_t>(out - room));
        return true;
    }

    // How much of utf8 (n bytes, whole characters) the bytes from the buffer's offset from on read back
    // as: all of it, or where the first character that comes back otherwise begins.
    std::size_t SameReadBack(const char* utf8, std::size_t n, std::size_t from) {
        iconv_t back = m_handler->iconv_in;
        iconv(back, nullptr, nullptr, nullptr, nullptr);
        char* source = m_buffer.data() + from;
        std::size_t sourceLeft = m_buffer.size() - from;
        std::size_t length = 0;
        bool whole = true;
        for (;;) {
            m_readBack.resize(length + 2 * sourceLeft + 64);
            char* target = m_readBack.data() + length;
            std::size_t targetLeft = m_readBack.size() - length;
            const std::size_t r = iconv(back, &source, &sourceLeft, &target, &targetLeft);
            length = m_readBack.size() - targetLeft;
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno != E2BIG) {
                whole = false;
                break;
            }
        }
        if (whole) { // what a decoder holds back, waiting for a character that might combine with it
            char room[64];
            char* out = room;
            std::size_t left = sizeof room;
            whole = iconv(back, nullptr, nullptr, &out, &left) != static_cast<std::size_t>(-1);
            m_readBack.resize(length);
            m_readBack.append(room, static_cast<std::size_t>(out - room));
            length = m_readBack.size();
        }
        std::size_t same = 0;
        while (same < n && same < length && utf8[same] == m_readBack[same]) ++same;
        if (same == n && length == n && whole) return n;
        if (same == n) --same; // something more came back, or not all of it: the last character
        while (same > 0 && (static_cast<unsigned char>(utf8[same]) & 0xC0) == 0x80) --same;
        return same;
    }

    // Whether the character (UTF-8, length bytes) reads back as another when it stands alone. The try
    // starts from the converter's first state, which it leaves the converter and the output in.
    bool ChangesAlone(const char* utf8, std::size_t length) {
        if (!ToFirstState()) return true;
        const std::size_t old = m_buffer.size();
        std::size_t consumed = 0;
        const bool converted = Step(utf8, length, consumed) == 0 && consumed == length && ToFirstState();
        const bool changes = !converted || SameReadBack(utf8, length, old) < length;
        m_buffer.resize(old);
        iconv(m_handler->iconv_out, nullptr, nullptr, nullptr, nullptr);
        return changes;
    }

    // 1 when utf8 is ASCII that reads back as it is, 0 when it holds other characters, -1 when it held an
    // ASCII character that reads back as another (remembered now). Each ASCII character is tried once.
    int AsciiReadsBack(const char* utf8, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x80) return 0;
            if (m_asciiReadsBack[c]) continue;
            if (ChangesAlone(utf8 + i, 1)) {
                Remember(utf8 + i, 1);
                return -1;
            }
            m_asciiReadsBack[c] = true;
        }
        return 1;
    }

    // False for what is not a character (iconv read it, so it never is).
    bool Remember(const char* utf8, std::size_t length) {
        std::size_t used = 0;
        const char32_t cp = CodePoint(reinterpret_cast<const unsigned char*>(utf8), length, used);
        if (used == 0) return false;
        m_changed.push_back(cp);
        m_changedLead[static_cast<unsigned char>(utf8[0])] = true;
        return true;
    }

    // The offset of the first character in utf8 known to read back as another, or n.
    std::size_t UpToChanged(const char* utf8, std::size_t n) const noexcept {
        if (m_changed.empty()) return n;
        const auto* p = reinterpret_cast<const unsigned char*>(utf8);
        for (std::size_t i = 0; i < n; ++i) {
            if (!m_changedLead[p[i]]) continue;
            std::size_t length = 0;
            const char32_t cp = CodePoint(p + i, n - i, length);
            if (length != 0 && std::find(m_changed.begin(), m_changed.end(), cp) != m_changed.end()) return i;
        }
        return n;
    }

    void ToUtf16(bool bigEndian) {
        m_wide.clear();
        m_wide.reserve(2 * m_buffer.size() + 2);
        const auto unit = [&](std::uint32_t u) {
            const char hi = static_cast<char>(u >> 8);
            const char lo = static_cast<char>(u & 0xFF);
            if (bigEndian) {
                m_wide.push_back(hi);
                m_wide.push_back(lo);
            } else {
                m_wide.push_back(lo);
                m_wide.push_back(hi);
            }
        };
        if (m_bom) {
            unit(0xFEFF);
            m_bom = false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data());
        const std::size_t n = m_buffer.size();
        for (std::size_t i = 0; i < n;) {
            if (p[i] < 0x80) {
                unit(p[i++]);
                continue;
            }
            std::size_t length = 0;
            char32_t cp = DecodeUtf8(p + i, n - i, length);
            if (length == 0) {
                cp = 0xFFFD;
                length = 1;
            }
            i += length;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                unit(0xD800 + (cp >> 10));
                unit(0xDC00 + (cp & 0x3FF));
            } else {
                unit(cp);
            }
        }
    }

    Kind m_kind;
    xmlCharEncodingHandlerPtr m_handler; // only for Kind::Converter
    std::array<std::array<std::uint8_t, 256>, 3> m_tables{};
    std::string m_buffer; // target bytes, or UTF-8 for the UTF-16 kinds until Flush
    std::string m_scratch;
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
    bool m_unicode = false;
};

// An encoder for name, or null when libxml2 cannot both write and read it back.
std::unique_ptr<OutputEncoder> MakeEncoder(std::string_view name);

} // namespace Nimbrel::Engine
