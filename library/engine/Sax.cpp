#include "Sax.h"

#include "Dom.h"
#include "Failure.h"
#include "Parse.h"
#include "Stream.h"
#include "Utf.h"

#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbrel::Engine {

namespace {

// Writer::Flush leaves the buffer alone below this size, 262144 bytes, so many small events become
// one stream write. An event is appended whole before the size is checked, which is why the
// encoder reserves half as much again. For the UTF-16 kinds the count is of UTF-8 bytes, before
// they are widened.
constexpr std::size_t kFlushAt = 256 * 1024;

// Byte classes of the escaping tables: 0 is written as it is.
enum : std::uint8_t { kPlain = 0, kSpecial = 1, kConvert = 2 };

// How the target bytes are made. Utf8 and the UTF-16 kinds buffer UTF-8, which Flush widens for
// the latter; Latin1, Windows1252 and Ascii put their final bytes in the buffer at once; Converter
// sends escaped UTF-8 through a libxml2 handler. Utf16Bom is little-endian with a byte order mark,
// the other two have a fixed order and no mark.
enum class Kind { Utf8, Utf16Bom, Utf16LE, Utf16BE, Latin1, Windows1252, Ascii, Converter };

// windows-1252 bytes 0x80-0x9F. Zero marks the five bytes the code page leaves undefined: the characters
// U+0080-U+009F have no byte there, and iconv refuses those bytes when the file is read back.
constexpr std::array<char16_t, 32> kWindows1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Changes ASCII letters only and ignores the locale; bytes from 0x80 pass as they are. Encoding
// names and the target of a processing instruction are compared in this form.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A spelling missing from these lists is no error: it becomes Converter, and MakeEncoder then
// decides whether libxml2's handler for it will do.
Kind KindOf(std::string_view name) {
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
char32_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& length) noexcept {
    const unsigned char b = s[0];
    // The lead byte tells how many continuation bytes follow: 0xE2 gives 2. ASCII and a stray
    // continuation byte both give 0 and are refused below, so Escape and ToUtf16 deal with ASCII
    // before they call. n must be at least 1, since s[0] is read before n is looked at.
    const std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read: a
    // three-byte character with n = 2 has extra = 2, which is not below n.
    if (extra == 0 || b > 0xF4 || extra >= n) {
        length = 0;
        return 0;
    }
    // The shifted mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes. For E2 82 AC, c starts at 2, becomes 0x82 after the second byte and
    // 0x20AC after the third.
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

} // namespace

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
        auto& text = m_tables[1];
        auto& attribute = m_tables[2];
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
        // Begin runs for each document, so every one gets its own mark; ToUtf16 clears the flag
        // once the mark is out.
        if (m_kind == Kind::Utf16Bom) m_bom = true;
        // A call without input or output puts iconv back into its initial shift state. Without it
        // a document that broke off halfway could leave the next one starting in a shifted state.
        if (m_handler && m_handler->iconv_out) iconv(m_handler->iconv_out, nullptr, nullptr, nullptr, nullptr);
    }

    // mode: 0 markup (every character must be representable), 1 text, 2 attribute value, 3 CDATA
    // content (a character the encoding lacks is written as a reference between two sections), 4 a
    // literal of the internal subset (unescaped, references where the encoding lacks a character).
    // kUnencodable or kUnwritable when the text cannot be written so.
    Status Put(std::string_view utf8, int mode) {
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
            if (!Convert(ascii.data(), ascii.size(), 0, false)) m_failed = true;
            return;
        }
        m_buffer.append(ascii);
    }

    // CDATA sections. A section that a split left empty (a reference at its start or end) is not
    // written; one empty in the document is.
    void OpenCData() {
        PutAscii("<![CDATA[");
        // Remembers the buffer size just after the opening mark: if it is unchanged when the
        // section closes, the section is empty.
        m_openEnd = m_buffer.size();
        m_split = false;
    }
    // Removes the nine characters of the opening mark instead of closing a section that a split
    // left empty. For a section holding only U+00E9 in US-ASCII, the first section is empty when
    // the reference comes and is dropped, "&#233;" is written, and the section opened after it is
    // dropped as well, so the reference stands alone.
    void CloseCData() {
        if (m_split && m_buffer.size() == m_openEnd && m_openEnd >= 9)
            m_buffer.resize(m_openEnd - 9);
        else
            PutAscii("]]>");
        m_openEnd = std::string::npos;
    }
    // Ends the section here and opens the next.
    void SplitCData() {
        // Both halves count as split, so whichever of them turns out empty disappears.
        EndCDataBeforeReference();
        OpenCDataAfterReference();
    }

    std::size_t Pending() const noexcept { return m_buffer.size(); }
    bool Failed() const noexcept { return m_failed; }

    // Hands what is buffered to the stream; finish also ends a converter's shift state.
    Status Flush(Stream& stream, bool finish) {
        // A stateful encoding has to end in its initial state. iconv without input writes the
        // bytes that lead back there, and they must enter the buffer before the write below.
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
            // The buffer has held UTF-8 until now; it is widened here in one go, so the code that
            // escapes and buffers need not know about UTF-16.
            ToUtf16(m_kind == Kind::Utf16BE);
            s = stream.Write(m_wide.data(), m_wide.size());
        } else {
            s = stream.Write(m_buffer.data(), m_buffer.size());
        }
        m_buffer.clear();
        // The remembered offset pointed into the buffer just emptied. With npos, a section still
        // open is closed with its normal end mark, which it needs because its opening mark has
        // already gone to the stream.
        m_openEnd = std::string::npos;
        return s;
    }

private:
    // Alternates between copying a run of plain bytes and dealing with the one byte that ended it.
    // For "a<b" as text it copies "a", appends the reference for the angle bracket and copies "b".
    // On failure, what was appended before the offending character stays in out.
    Status Escape(std::string_view utf8, int mode, std::string& out) {
        // CDATA content and literals escape nothing: they use the markup table.
        const int escaping = mode <= 2 ? mode : 0;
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
            // Reached only for the single-byte kinds, since the tables of the others pass every
            // byte from 0x80.
            const char32_t cp = DecodeUtf8(p + i, n - i, length);
            if (length == 0) return kUnwritable;
            // The euro sign becomes the byte 0x80 in windows-1252. Latin1 has no byte for it, so
            // there it is written as "&#8364;" where the mode allows a reference.
            const int byte = MapByte(cp);
            if (byte >= 0) {
                out.push_back(static_cast<char>(byte));
            } else {
                // Names, comments and processing instructions cannot hold character references:
                // one would be read back as plain characters or as an error. So the character is
                // refused.
                if (mode == 0) return kUnencodable;
                // For the encodings of this path, out is m_buffer itself.
                if (mode == 3) EndCDataBeforeReference();
                AppendReference(cp, out);
                if (mode == 3) OpenCDataAfterReference();
            }
            i += length;
        }
    }

    // The first byte from i on that the table does not pass as it is; sixteen bytes at a time where
    // none of them can need attention.
    std::size_t SkipPlain(const unsigned char* p, std::size_t i, std::size_t n, const std::uint8_t* table,
                          int mode) const noexcept {
#if defined(__SSE2__)
        // The vector test may flag more bytes than the table does, but never fewer: a byte it
        // leaves out is skipped without a lookup. Whoever marks another character in a table must
        // add it to this mask too. Control characters are covered by the comparison with 0x20.
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i zero = _mm_setzero_si128();
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i lt = _mm_set1_epi8('<');
        const __m128i gt = _mm_set1_epi8('>');
        const __m128i quot = _mm_set1_epi8('"');
        // Loads only whole blocks inside the text; the last bytes, fewer than sixteen, go through
        // the table one at a time.
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Signed, bytes from 0x80 compare below 0x20 too: they count only where they are converted.
            __m128i m = _mm_cmplt_epi8(v, space);
            // Takes the bytes from 0x80 out of the mask when they are copied as they are.
            // Otherwise text in a non-Latin script would have nearly every byte looked up singly.
            if (m_unicode) m = _mm_andnot_si128(_mm_cmplt_epi8(v, zero), m);
            if (mode != 0)
                m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
            if (mode == 2) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, quot));
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
            while (bits) {
                const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits));
                // The table has the last word on a flagged byte. Clearing the lowest set bit moves
                // on to the next candidate: with bits 1010 the first is i + 1, and 1000 remains
                // for i + 3.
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

    // The byte for a character in a single-byte encoding, or -1. Only characters from U+0080
    // arrive here, so Ascii falls to the default and has no byte for any of them.
    int MapByte(char32_t cp) const noexcept {
        switch (m_kind) {
        case Kind::Latin1:
            return cp <= 0xFF ? static_cast<int>(cp) : -1;
        case Kind::Windows1252:
            if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
            if (cp < 0x100) return -1;
            // The index in the table is the distance from 0x80: U+0153 stands at index 28 and
            // becomes 0x9C.
            for (std::size_t k = 0; k < kWindows1252High.size(); ++k)
                if (kWindows1252High[k] == cp) return static_cast<int>(0x80 + k);
            return -1;
        default:
            return -1;
        }
    }

    void EndCDataBeforeReference() {
        // Set before the close, so that a section with nothing written before the reference is
        // removed and not left as an empty pair.
        m_split = true;
        CloseCData();
    }
    void OpenCDataAfterReference() {
        // OpenCData clears m_split, so the flag can be set only after it.
        OpenCData();
        m_split = true;
    }

    // Writes the decimal form, U+20AC as "&#8364;". Sixteen digits are ample for what DecodeUtf8
    // returns, and to_chars adds no terminator, so the end it reports bounds the copy.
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
        // A handler carries either a conversion function of libxml2 or an iconv descriptor. The
        // function counts in int, so both lengths are capped; Convert's loop comes back for the
        // rest.
        if (m_handler->output) {
            int outLength = static_cast<int>(std::min<std::size_t>(room, 1u << 30));
            int inLen = static_cast<int>(std::min<std::size_t>(inLength, 1u << 28));
            const int r = m_handler->output(reinterpret_cast<unsigned char*>(out), &outLength,
                                            reinterpret_cast<const unsigned char*>(in), &inLen);
            consumed = static_cast<std::size_t>(std::max(inLen, 0));
            produced = static_cast<std::size_t>(std::max(outLength, 0));
            // The function returns -1 when it runs out of room, which is ordinary progress here,
            // as E2BIG is for iconv below. Other negative results apart from -2 mean that the
            // input could not be read.
            return r == -2 ? -2 : r < 0 && r != -1 ? -3 : 0;
        }
        char* source = const_cast<char*>(in);
        std::size_t sourceLeft = inLength;
        char* target = out;
        std::size_t targetLeft = room;
        const std::size_t r = iconv(m_handler->iconv_out, &source, &sourceLeft, &target, &targetLeft);
        // iconv moves its pointers even when it stops early, so the counts hold for every outcome,
        // and on -2 the offending character stands at in + consumed.
        consumed = inLength - sourceLeft;
        produced = room - targetLeft;
        if (r != static_cast<std::size_t>(-1)) return 0;
        if (errno == EILSEQ) return -2;
        if (errno == E2BIG) return 0;
        // What is left is chiefly input that ends in the middle of a character.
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
    bool Convert(const char* in, std::size_t n, int mode, bool check) {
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
            if (mode == 0 || length == 0) return false;
            std::string reference;
            AppendReference(cp, reference);
            // In CDATA content the reference stands between the end of one section and the next.
            if (mode == 3) EndCDataBeforeReference();
            if (!Convert(reference.data(), reference.size(), 0, false)) return false;
            if (mode == 3) OpenCDataAfterReference();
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
        // Enough for every input: no byte of UTF-8 yields more than two bytes of UTF-16 (one ASCII
        // byte gives two, a four-byte sequence gives four), and two more hold the byte order mark.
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
        // Only the first flush of a document writes the mark; later flushes continue the same
        // stream.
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
            // The Unicode kinds pass bytes from 0x80 through Escape unchecked, so a broken
            // sequence first shows here, where nothing can be refused any more. One byte is
            // replaced by U+FFFD and decoding resumes at the next.
            if (length == 0) {
                cp = 0xFFFD;
                length = 1;
            }
            i += length;
            if (cp >= 0x10000) {
                // Splits a character beyond U+FFFF into a surrogate pair. U+1F600 less 0x10000 is
                // 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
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
    // A PutAscii could not be converted. It stays set until Begin.
    bool m_failed = false;
    std::size_t m_openEnd = std::string::npos; // where the content of the open CDATA section begins
    bool m_split = false;                      // the open section follows a split
    // Bytes from 0x80 are plain in the tables. SkipPlain builds its mask from this flag, so the
    // two must agree.
    bool m_unicode = false;
};

namespace {

// An encoder for name, or null when libxml2 cannot both write and read it back.
std::unique_ptr<OutputEncoder> MakeEncoder(std::string_view name) {
    // A name that fails this test reaches neither libxml2 nor, by way of PutEncoding, the XML
    // declaration.
    if (!IsEncodingName(name)) return nullptr;
    const std::string n(name);
    // Looked up even for the kinds encoded here, because the handler shows whether libxml2 can
    // read the encoding back. For those kinds it is closed again below and the encoder gets null.
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(n.c_str());
    if (!handler) return nullptr;
    const bool writes = handler->output || handler->iconv_out;
    const bool reads = handler->input || handler->iconv_in;
    const Kind kind = KindOf(name);
    if (!writes || !reads || kind != Kind::Converter) {
        xmlCharEncCloseFunc(handler);
        if (!writes || !reads) return nullptr;
        handler = nullptr;
    }
    // The engine's parser reads the declaration before it knows the encoding, so anything else would not
    // open again; the UTF-16 forms, which it detects, have encoders of their own.
    if (kind == Kind::Converter && !MarkupIsAscii(n.c_str()) && !ShiftsToAscii(n.c_str())) {
        xmlCharEncCloseFunc(handler);
        return nullptr;
    }
    // From here the encoder owns the handler and closes it.
    return std::make_unique<OutputEncoder>(kind, handler);
}
} // namespace

// Output is UTF-8 until PutEncoding succeeds with another name.
Writer::Writer() : m_encoder(MakeEncoder("UTF-8")) {}

Writer::~Writer() = default;

Status Writer::PutOmitXMLDeclaration(bool value) noexcept {
    m_omitDeclaration = value;
    return kOk;
}

Status Writer::PutStandalone(bool value) noexcept {
    m_standalone = value;
    return kOk;
}

Status Writer::PutIndent(bool value) noexcept {
    m_indent = value;
    return kOk;
}

Status Writer::PutEncoding(std::u16string_view name) {
    std::string utf8;
    if (!ToUtf8(name, utf8))
        return Engine::Fail(kUnknownEncoding, TarnError::Encoding, "the encoding name is not text");
    return PutEncoding(std::string_view(utf8));
}

Status Writer::PutEncoding(std::string_view name) {
    if (m_started) return kRejected; // what is buffered is already encoded
    // The new encoder is complete before the old one is replaced, so a refused name leaves the
    // previous encoder and its name in force.
    std::unique_ptr<OutputEncoder> encoder = MakeEncoder(name);
    if (!encoder) return Engine::FailRefusal(kUnknownEncoding);
    m_encoder = std::move(encoder);
    m_encodingName.assign(name);
    return kOk;
}

// Text given here replaces the standard declaration and is written even when the declaration is to
// be omitted; no value brings back the standard one. The text is not compared with the encoding
// set by PutEncoding, so the caller has to keep the two in agreement.
Status Writer::PutDeclaration(std::optional<std::string_view> pseudoAttributes) {
    if (m_started) return kRejected;
    m_declaration = pseudoAttributes ? std::optional<std::string>(*pseudoAttributes) : std::nullopt;
    return kOk;
}

Status Writer::PutLineEnds(bool value) noexcept {
    m_lineEnds = value;
    return kOk;
}

Status Writer::PutOutput(Stream* stream) noexcept {
    if (!stream) return kInvalidArg;
    m_output = Ref<Stream>::Share(stream);
    return kOk;
}

// This and the four queries after it hand out the writer itself as a plain pointer. No reference
// is added, so the pointer is good only as long as the caller keeps the writer alive.
Status Writer::QueryContentHandler(ContentHandler*& out) noexcept {
    out = this;
    return kOk;
}
Status Writer::QueryLexicalHandler(LexicalHandler*& out) noexcept {
    out = this;
    return kOk;
}
Status Writer::QueryDtdHandler(DtdHandler*& out) noexcept {
    out = this;
    return kOk;
}
Status Writer::QueryDeclHandler(DeclHandler*& out) noexcept {
    out = this;
    return kOk;
}
Status Writer::QueryErrorHandler(ErrorHandler*& out) noexcept {
    out = this;
    return kOk;
}

// Latches the status, so that later events return it and write nothing more, and gives it back so
// that a handler can end with one return statement. The two statuses tested first also get a
// message of their own.
Status Writer::Fail(Status status) noexcept {
    if (status == kOutOfMemory) Engine::Fail(status, TarnError::OutOfMemory, "memory ran out");
    if (status == kUnwritable)
        Engine::Fail(status, TarnError::NotRepresentable,
                     "markup that would not read back: \"--\" in a comment, \"?>\" in a processing instruction, "
                     "a control character, or a declaration without its default");
    Engine::FailRefusal(status);
    m_status = status;
    return status;
}

// The numbers of Mode are the mode numbers of OutputEncoder::Put, so the two lists must change
// together. On false the reason is already in m_status, which callers return; part of the text may
// have entered the buffer by then.
bool Writer::Put(std::string_view utf8, Mode mode) {
    const Status s = m_encoder->Put(utf8, static_cast<int>(mode));
    if (!Failed(s)) return true;
    m_status = Engine::FailRefusal(s);
    return false;
}

void Writer::PutAscii(std::string_view ascii) { m_encoder->PutAscii(ascii); }

// Called at the end of most events. It first reports conversions that failed inside PutAscii,
// which cannot return a status, and then writes only if enough has gathered. EndDocument sends the
// remainder.
Status Writer::Flush() {
    if (m_encoder->Failed()) return Fail(kRejected);
    if (m_encoder->Pending() < kFlushAt) return kOk;
    const Status s = m_encoder->Flush(*m_output, false);
    return Failed(s) ? Fail(s) : kOk;
}

// A start tag is left open until something follows it, so that EndElement can still turn an
// element without content into the short form.
void Writer::CloseStartTag() {
    if (!m_startOpen) return;
    PutAscii(">");
    m_startOpen = false;
}

// Writes the white space before an item of markup. Line ends alone separate only the items at the
// top of the document; indentation works at every level, except where added space would change the
// content.
void Writer::BeginItem() {
    CloseStartTag();
    if (!m_indent && !m_lineEnds) return;
    if (m_depth == 0) {
        // Nothing goes before the first item: white space ahead of an XML declaration would make
        // it invalid.
        if (m_anyOutput) PutAscii("\n");
        return;
    }
    // Inside an element that holds character data every added space would become part of its text,
    // and so it would where xml:space asks to keep white space.
    if (!m_indent || (m_mixedDepth != 0 && m_depth >= m_mixedDepth) || m_preserve.back()) return;
    static constexpr std::string_view kTabs = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    // Depths over 16 are written in pieces: at depth 20 the first call writes the line feed and 16
    // tabs, and the loop adds the other 4.
    int tabs = m_depth;
    PutAscii(kTabs.substr(0, static_cast<std::size_t>(std::min(tabs, 16)) + 1));
    for (tabs -= 16; tabs > 0; tabs -= 16) PutAscii(kTabs.substr(1, static_cast<std::size_t>(std::min(tabs, 16))));
}

// The bracket of the internal subset is written with the first declaration only, so a document
// type without declarations gets none. EndDTD reads m_subsetOpen to know which ending fits.
void Writer::BeginDeclaration() {
    if (!m_subsetOpen) {
        PutAscii(" [");
        m_subsetOpen = true;
    }
    if (m_indent)
        PutAscii("\n\t");
    else if (m_lineEnds)
        PutAscii("\n");
}

// Attribute mode escapes double quotes, so it can always use them as delimiters. The other modes
// write the value as it is: one holding a double quote goes between single quotes, and one holding
// both kinds cannot be written.
bool Writer::PutQuoted(std::string_view utf8, Mode mode) {
    const bool hasDouble = utf8.find('"') != std::string_view::npos;
    if (mode == Mode::Attribute || !hasDouble) {
        PutAscii("\"");
        if (!Put(utf8, mode)) return false;
        PutAscii("\"");
        return true;
    }
    if (utf8.find('\'') != std::string_view::npos) {
        m_status = Engine::Fail(kUnwritable, TarnError::NotRepresentable, "a literal holds both quotes");
        return false;
    }
    PutAscii("'");
    if (!Put(utf8, mode)) return false;
    PutAscii("'");
    return true;
}

// A public identifier may stand without a system one, as notations allow. With neither, nothing is
// written. An identifier that is present but empty is still written, as an empty literal.
bool Writer::PutExternalId(std::optional<std::string_view> publicId, std::optional<std::string_view> systemId) {
    if (publicId) {
        PutAscii(" PUBLIC ");
        if (!PutQuoted(*publicId, Mode::Markup)) return false;
        if (systemId) {
            PutAscii(" ");
            if (!PutQuoted(*systemId, Mode::Markup)) return false;
        }
    } else if (systemId) {
        PutAscii(" SYSTEM ");
        if (!PutQuoted(*systemId, Mode::Markup)) return false;
    }
    return true;
}

Status Writer::StartDocument() {
    if (!m_output) return Fail(kRejected);
    m_status = kOk;
    m_started = true;
    m_anyOutput = false;
    m_startOpen = false;
    m_hadChildMarkup = false;
    m_inCData = false;
    m_inDtd = false;
    m_subsetOpen = false;
    m_depth = 0;
    m_mixedDepth = 0;
    m_nextHoldsText = false;
    m_entityDepth = 0;
    m_preserve.clear();
    m_pendingPrefixes.clear();
    m_encoder->Begin();
    if (m_declaration) {
        PutAscii("<?xml");
        if (!m_declaration->empty()) PutAscii(" ");
        if (!Put(*m_declaration, Mode::Markup)) return m_status;
        PutAscii("?>");
        m_anyOutput = true;
    } else if (!m_omitDeclaration) {
        PutAscii(m_version11 ? "<?xml version=\"1.1\" encoding=\"" : "<?xml version=\"1.0\" encoding=\"");
        if (!Put(m_encodingName, Mode::Markup)) return m_status;
        PutAscii(m_standalone ? "\" standalone=\"yes\"?>" : "\" standalone=\"no\"?>");
        m_anyOutput = true;
    }
    return Flush();
}

Status Writer::EndDocument() {
    if (Failed(m_status)) return m_status;
    // Refuses to finish while an element or the document type is still open, since the output
    // would not be well-formed.
    if (!m_started || m_depth != 0 || m_inDtd) return Fail(kRejected);
    if ((m_indent || m_lineEnds) && m_anyOutput) PutAscii("\n");
    // From here PutEncoding and PutDeclaration are accepted again.
    m_started = false;
    if (m_encoder->Failed()) return Fail(kRejected);
    // Writes whatever is left, however little, and ends the converter's shift state.
    const Status s = m_encoder->Flush(*m_output, true);
    return Failed(s) ? Fail(s) : kOk;
}

// Mappings are only collected here; the next StartElement writes them as namespace declarations
// and empties the list. So they must arrive before the element they belong to.
Status Writer::StartPrefixMapping(std::string_view prefix, std::string_view uri) {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    m_pendingPrefixes.emplace_back(prefix, uri);
    return kOk;
}

// A declaration ends with its element, so there is nothing to write.
Status Writer::EndPrefixMapping(std::string_view) { return Failed(m_status) ? m_status : kOk; }

Status Writer::StartElement(std::string_view, std::string_view prefix, std::string_view localName,
                            std::span<const Attribute> attributes) {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_inDtd) return Fail(kRejected);
    if (m_entityDepth > 0) return kOk; // an entity's content: its reference stands for it
    BeginItem();
    PutAscii("<");
    if (!prefix.empty()) {
        if (!Put(prefix, Mode::Markup)) return m_status;
        PutAscii(":");
    }
    if (!Put(localName, Mode::Markup)) return m_status;
    for (const auto& [p, uri] : m_pendingPrefixes) {
        PutAscii(p.empty() ? " xmlns" : " xmlns:");
        if (!Put(p, Mode::Markup)) return m_status;
        PutAscii("=\"");
        if (!Put(uri, Mode::Attribute)) return m_status;
        PutAscii("\"");
    }
    m_pendingPrefixes.clear();
    bool preserve = m_depth > 0 && m_preserve.back();
    for (const Attribute& a : attributes) {
        if (a.prefix == "xml" && a.localName == "space") {
            if (a.value == "preserve") preserve = true;
            if (a.value == "default") preserve = false;
        }
        PutAscii(" ");
        if (!a.prefix.empty()) {
            if (!Put(a.prefix, Mode::Markup)) return m_status;
            PutAscii(":");
        }
        if (!Put(a.localName, Mode::Markup)) return m_status;
        PutAscii("=\"");
        std::string_view value = a.value;
        for (std::size_t mark; a.references && (mark = value.find(kReferenceMark)) != std::string_view::npos;) {
            const std::size_t end = value.find(';', mark);
            if (end == std::string_view::npos) break;
            if (!Put(value.substr(0, mark), Mode::Attribute)) return m_status;
            PutAscii("&");
            if (!Put(value.substr(mark + kReferenceMark.size(), end - mark - kReferenceMark.size()), Mode::Markup))
                return m_status;
            PutAscii(";");
            value.remove_prefix(end + 1);
        }
        if (!Put(value, Mode::Attribute)) return m_status;
        PutAscii("\"");
    }
    m_startOpen = true;
    m_anyOutput = true;
    m_hadChildMarkup = false;
    ++m_depth;
    m_preserve.push_back(preserve);
    if (m_nextHoldsText && m_mixedDepth == 0) m_mixedDepth = m_depth;
    m_nextHoldsText = false;
    return Flush();
}

Status Writer::EndElement(std::string_view, std::string_view prefix, std::string_view localName) {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    if (m_depth == 0 || m_inCData) return Fail(kRejected);
    if (m_startOpen) {
        // Nothing was written since the start tag. Characters ignores empty text before it closes
        // the tag, so an empty text event does not prevent the short form.
        PutAscii("/>");
        m_startOpen = false;
    } else {
        const bool mixed = (m_mixedDepth != 0 && m_depth >= m_mixedDepth) || m_preserve.back();
        // The end tag gets its own line only after child markup, and only where white space may be
        // added.
        if (m_indent && m_hadChildMarkup && !mixed) {
            // The end tag lines up with its start tag, one level out. The depth is lowered just
            // for BeginItem, because the mixed test and the bookkeeping below still need the
            // element's own depth.
            --m_depth;
            BeginItem();
            ++m_depth;
        }
        PutAscii("</");
        if (!prefix.empty()) {
            if (!Put(prefix, Mode::Markup)) return m_status;
            PutAscii(":");
        }
        if (!Put(localName, Mode::Markup)) return m_status;
        PutAscii(">");
    }
    // Only the element that set the mark clears it; leaving one of its descendants keeps it.
    if (m_mixedDepth == m_depth) m_mixedDepth = 0;
    --m_depth;
    m_preserve.pop_back();
    m_hadChildMarkup = true;
    return Flush();
}

Status Writer::Characters(std::string_view text) {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_inDtd) return Fail(kRejected);
    // Empty text must return before the start tag is closed, or an empty element would lose its
    // short form.
    if (text.empty() || m_entityDepth > 0) return kOk;
    CloseStartTag();
    if (m_inCData) {
        // "]]>" would end the section early, also when it is split between two calls: the section is
        // closed after the "]]" and a new one opened before the ">" (the parse joins them again).
        std::size_t from = 0;
        // Looks at each ">" and at the two characters before it, taking them from m_cdataTail
        // where they came in an earlier call. For "x]]>y" the ">" is at 3: "x]]" is written, the
        // section is split, and ">y" goes into the next one.
        for (std::size_t i = text.find('>'); i != std::string_view::npos; i = text.find('>', i + 1)) {
            const bool ends = i >= 2   ? text.compare(i - 2, 2, "]]") == 0
                              : i == 1 ? text[0] == ']' && !m_cdataTail.empty() && m_cdataTail.back() == ']'
                                       : m_cdataTail == "]]";
            if (!ends) continue;
            if (!Put(text.substr(from, i - from), Mode::CData)) return m_status;
            m_encoder->SplitCData();
            from = i;
        }
        if (!Put(text.substr(from), Mode::CData)) return m_status;
        // Keeps the last two characters seen in the section, over several calls if need be: "]"
        // followed by "]" leaves "]]", so a ">" at the start of the third call is recognised.
        m_cdataTail.append(text.substr(text.size() - std::min<std::size_t>(text.size(), 2)));
        if (m_cdataTail.size() > 2) m_cdataTail.erase(0, m_cdataTail.size() - 2);
    } else if (!Put(text, Mode::Text)) {
        return m_status;
    }
    // White space counts as character data here too. From this point until the element ends,
    // nothing inside it is indented.
    if (m_depth > 0 && m_mixedDepth == 0) m_mixedDepth = m_depth;
    m_anyOutput = true;
    return Flush();
}

// Written like any other text, so it also turns off indentation for the element that holds it.
Status Writer::IgnorableWhitespace(std::string_view text) { return Characters(text); }

// The target is compared without regard to case, so "xMl" is refused as well. That check and the
// one on the data come before the first byte is written.
Status Writer::ProcessingInstruction(std::string_view target, std::string_view data) {
    if (Failed(m_status)) return m_status;
    if (!m_started) return Fail(kRejected);
    if (m_entityDepth > 0) return kOk;
    // A second declaration, or data that ends the instruction early, would not read back.
    if (Upper(target) == "XML" || data.find("?>") != std::string_view::npos) return Fail(kUnwritable);
    if (m_inDtd)
        BeginDeclaration();
    else
        BeginItem();
    PutAscii("<?");
    if (!Put(target, Mode::Markup)) return m_status;
    if (!data.empty()) {
        PutAscii(" ");
        if (!Put(data, Mode::Markup)) return m_status;
    }
    PutAscii("?>");
    m_anyOutput = true;
    if (!m_inDtd) m_hadChildMarkup = true;
    return Flush();
}

// Accepted only outside elements. The tag is left without its end: BeginDeclaration adds the
// bracket if a declaration follows, and EndDTD finishes either form. Until then element and text
// events are rejected.
Status Writer::StartDTD(std::string_view name, std::optional<std::string_view> publicId,
                        std::optional<std::string_view> systemId) {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_depth != 0 || m_inDtd) return Fail(kRejected);
    BeginItem();
    PutAscii("<!DOCTYPE ");
    if (!Put(name, Mode::Markup) || !PutExternalId(publicId, systemId)) return m_status;
    m_inDtd = true;
    m_subsetOpen = false;
    m_anyOutput = true;
    return Flush();
}

Status Writer::EndDTD() {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    if (m_subsetOpen)
        PutAscii(m_indent || m_lineEnds ? "\n]>" : "]>");
    else
        PutAscii(">");
    m_inDtd = false;
    m_subsetOpen = false;
    return Flush();
}

// In content, an entity is written as its reference and what it holds is not written again; in the
// internal subset, so is a parameter entity ("%name").
Status Writer::StartEntity(std::string_view name) {
    if (Failed(m_status)) return m_status;
    if (m_inDtd && name.size() > 1 && name[0] == '%') {
        if (m_entityDepth++ > 0) return kOk;
        BeginDeclaration();
        PutAscii("%");
        if (!Put(name.substr(1), Mode::Markup)) return m_status;
        PutAscii(";");
        return Flush();
    }
    if (!m_started || m_inDtd || m_depth == 0 || m_inCData) return kOk;
    if (m_entityDepth++ > 0) return kOk;
    CloseStartTag();
    PutAscii("&");
    if (!Put(name, Mode::Markup)) return m_status;
    PutAscii(";");
    if (m_mixedDepth == 0) m_mixedDepth = m_depth;
    m_anyOutput = true;
    return Flush();
}

Status Writer::EndEntity(std::string_view) {
    if (Failed(m_status)) return m_status;
    // StartEntity may have returned without counting, so an end without a counted start must not
    // take the depth below zero.
    if (m_entityDepth > 0) --m_entityDepth;
    return kOk;
}

Status Writer::StartCDATA() {
    if (Failed(m_status)) return m_status;
    // Comes before the state checks: a section inside an entity's content is covered by the
    // reference already written.
    if (m_entityDepth > 0) return kOk;
    if (!m_started || m_depth == 0 || m_inCData) return Fail(kRejected);
    CloseStartTag();
    m_encoder->OpenCData();
    m_inCData = true;
    // Brackets that ended an earlier section must not count towards a "]]>" in this one.
    m_cdataTail.clear();
    // A section marks its element as holding character data even if it stays empty.
    if (m_mixedDepth == 0) m_mixedDepth = m_depth;
    return kOk;
}

Status Writer::EndCDATA() {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    if (!m_inCData) return Fail(kRejected);
    m_encoder->CloseCData();
    m_inCData = false;
    return Flush();
}

Status Writer::Comment(std::string_view text) {
    if (Failed(m_status)) return m_status;
    if (!m_started) return Fail(kRejected);
    if (m_entityDepth > 0) return kOk;
    // A final hyphen would run into the closing mark and put a double hyphen inside the comment,
    // which XML forbids.
    if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-')) return Fail(kUnwritable);
    if (m_inDtd)
        BeginDeclaration();
    else
        BeginItem();
    PutAscii("<!--");
    if (!Put(text, Mode::Markup)) return m_status;
    PutAscii("-->");
    m_anyOutput = true;
    if (!m_inDtd) m_hadChildMarkup = true;
    return Flush();
}

// Like the declaration events after it, accepted only between StartDTD and EndDTD.
// BeginDeclaration opens the subset if this is its first declaration.
Status Writer::NotationDecl(std::string_view name, std::optional<std::string_view> publicId,
                            std::optional<std::string_view> systemId) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii("<!NOTATION ");
    if (!Put(name, Mode::Markup) || !PutExternalId(publicId, systemId)) return m_status;
    PutAscii(">");
    return Flush();
}

Status Writer::UnparsedEntityDecl(std::string_view name, std::optional<std::string_view> publicId,
                                  std::optional<std::string_view> systemId, std::string_view notation) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii("<!ENTITY ");
    if (!Put(name, Mode::Markup) || !PutExternalId(publicId, systemId)) return m_status;
    PutAscii(" NDATA ");
    if (!Put(notation, Mode::Markup)) return m_status;
    PutAscii(">");
    return Flush();
}

// The model is taken as finished text, such as "(a,b)*", and is not checked. A name in it that the
// encoding lacks fails the write, since markup allows no references.
Status Writer::ElementDecl(std::string_view name, std::string_view model) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii("<!ELEMENT ");
    if (!Put(name, Mode::Markup)) return m_status;
    PutAscii(" ");
    if (!Put(model, Mode::Markup)) return m_status;
    PutAscii(">");
    return Flush();
}

// Writes a separate list for each attribute. valueDefault is one of the "#" keywords or empty for
// a plain default: type CDATA with "#FIXED" and the value x gives CDATA #FIXED "x", and with an
// empty keyword just CDATA "x".
Status Writer::AttributeDecl(std::string_view element, std::string_view attribute, std::string_view type,
                             std::string_view valueDefault, std::optional<std::string_view> value) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii("<!ATTLIST ");
    if (!Put(element, Mode::Markup)) return m_status;
    PutAscii(" ");
    if (!Put(attribute, Mode::Markup)) return m_status;
    PutAscii(" ");
    if (!Put(type, Mode::Markup)) return m_status;
    if (!valueDefault.empty()) {
        PutAscii(" ");
        if (!Put(valueDefault, Mode::Markup)) return m_status;
    }
    if (value) {
        PutAscii(" ");
        // Attribute mode escapes the value, so it has to arrive unescaped, as DefaultValue
        // supplies it; otherwise an ampersand would be escaped twice.
        if (!PutQuoted(*value, Mode::Attribute)) return m_status;
    } else if (valueDefault.empty() || valueDefault == "#FIXED") {
        return Fail(kUnwritable); // a declaration without its default would not read back
    }
    PutAscii(">");
    return Flush();
}

Status Writer::InternalEntityDecl(std::string_view name, std::string_view value) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii("<!ENTITY ");
    // A leading "%" marks a parameter entity. It is taken off the name and written as a separate
    // token: "%p" becomes "% p".
    if (!name.empty() && name[0] == '%') {
        PutAscii("% ");
        name.remove_prefix(1);
    }
    if (!Put(name, Mode::Markup)) return m_status;
    PutAscii(" ");
    // The value is expected in literal form already. It is written unescaped, because references
    // in it must remain references.
    if (!PutQuoted(value, Mode::Literal)) return m_status;
    PutAscii(">");
    return Flush();
}

Status Writer::ExternalEntityDecl(std::string_view name, std::optional<std::string_view> publicId,
                                  std::string_view systemId) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii("<!ENTITY ");
    if (!name.empty() && name[0] == '%') {
        PutAscii("% ");
        name.remove_prefix(1);
    }
    if (!Put(name, Mode::Markup) || !PutExternalId(publicId, systemId)) return m_status;
    PutAscii(">");
    return Flush();
}

// Any reported error ends the output, a recoverable one too. A status that is not itself a failure
// is replaced by kFail, so something is latched in every case. Warnings change nothing.
Status Writer::Error(std::string_view, Status status) { return Fail(Failed(status) ? status : kFail); }
Status Writer::FatalError(std::string_view, Status status) { return Fail(Failed(status) ? status : kFail); }
Status Writer::IgnorableWarning(std::string_view, Status) { return kOk; }

// Holds for the next StartElement only, which uses and clears it. The walk calls it directly
// before that event.
void Writer::NextElementHoldsCharacterData(bool holds) { m_nextHoldsText = holds; }
bool Writer::LaysOut() const noexcept { return m_indent; }

// ---------------------------------------------------------------------------------------------------
// Reader

namespace {

std::string_view View(const xmlChar* s) noexcept {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Keeps an absent identifier apart from an empty one, which PutExternalId writes differently. As
// with View, the result points into the tree and copies nothing.
std::optional<std::string_view> Optional(const xmlChar* s) noexcept {
    if (!s) return std::nullopt;
    return View(s);
}

std::string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
    std::string out;
    if (prefix && *prefix) {
        out.append(View(prefix));
        out.push_back(':');
    }
    out.append(View(name));
    return out;
}

void AppendOccurrence(xmlElementContentOccur occur, std::string& out) {
    switch (occur) {
    case XML_ELEMENT_CONTENT_OPT:
        out.push_back('?');
        break;
    case XML_ELEMENT_CONTENT_MULT:
        out.push_back('*');
        break;
    case XML_ELEMENT_CONTENT_PLUS:
        out.push_back('+');
        break;
    default:
        break;
    }
}

bool IsGroup(const xmlElementContent* c) {
    return c->type == XML_ELEMENT_CONTENT_SEQ || c->type == XML_ELEMENT_CONTENT_OR;
}

// Declared ahead because groups and particles nest: AppendGroup and AppendContent call each other.
void AppendContent(const xmlElementContent* c, std::string& out);

// libxml2 keeps (a,b,c) as SEQ(a, SEQ(b, c)): the chain of one type is one group.
void AppendGroup(const xmlElementContent* c, std::string& out) {
    const char separator = c->type == XML_ELEMENT_CONTENT_SEQ ? ',' : '|';
    out.push_back('(');
    AppendContent(c->c1, out);
    const xmlElementContent* rest = c->c2;
    // Follows the chain only through links of the same type that occur once. For SEQ(a, SEQ(b, c))
    // it writes "(a", then ",b", and the code after the loop adds ",c)". An inner group with an
    // occurrence of its own, as in (a,(b,c)*), ends the chain and keeps its parentheses.
    while (rest && rest->type == c->type && rest->ocur == XML_ELEMENT_CONTENT_ONCE) {
        out.push_back(separator);
        AppendContent(rest->c1, out);
        rest = rest->c2;
    }
    if (rest) {
        out.push_back(separator);
        AppendContent(rest, out);
    }
    out.push_back(')');
    AppendOccurrence(c->ocur, out);
}

void AppendContent(const xmlElementContent* c, std::string& out) {
    if (!c) return;
    if (IsGroup(c)) {
        AppendGroup(c, out);
    } else if (c->type == XML_ELEMENT_CONTENT_PCDATA) {
        out.append("#PCDATA");
    } else {
        out.append(QualifiedName(c->prefix, c->name));
        AppendOccurrence(c->ocur, out);
    }
}

// Rebuilds the text of an element's content model from libxml2's tree. Mixed content is an OR
// group whose first member is the text particle, so it comes out as "(#PCDATA|a)*".
std::string ContentModel(const xmlElement* e) {
    switch (e->etype) {
    case XML_ELEMENT_TYPE_EMPTY:
        return "EMPTY";
    case XML_ELEMENT_TYPE_ANY:
        return "ANY";
    default:
        break;
    }
    std::string out;
    const xmlElementContent* c = e->content;
    if (!c) return "(#PCDATA)";
    if (IsGroup(c)) {
        AppendGroup(c, out);
        return out;
    }
    // A single particle still needs its parentheses: "(#PCDATA)", "(b)*".
    out.push_back('(');
    out.append(c->type == XML_ELEMENT_CONTENT_PCDATA ? std::string("#PCDATA") : QualifiedName(c->prefix, c->name));
    out.push_back(')');
    AppendOccurrence(c->ocur, out);
    return out;
}

// The plain types return their keyword. Enumerations and notations go on to the list of names,
// giving "(yes|no)" or "NOTATION (gif|png)".
std::string AttributeType(const xmlAttribute* a) {
    std::string out;
    switch (a->atype) {
    case XML_ATTRIBUTE_CDATA:
        return "CDATA";
    case XML_ATTRIBUTE_ID:
        return "ID";
    case XML_ATTRIBUTE_IDREF:
        return "IDREF";
    case XML_ATTRIBUTE_IDREFS:
        return "IDREFS";
    case XML_ATTRIBUTE_ENTITY:
        return "ENTITY";
    case XML_ATTRIBUTE_ENTITIES:
        return "ENTITIES";
    case XML_ATTRIBUTE_NMTOKEN:
        return "NMTOKEN";
    case XML_ATTRIBUTE_NMTOKENS:
        return "NMTOKENS";
    case XML_ATTRIBUTE_NOTATION:
        out = "NOTATION ";
        break;
    case XML_ATTRIBUTE_ENUMERATION:
        break;
    }
    out.push_back('(');
    for (const xmlEnumeration* e = a->tree; e; e = e->next) {
        if (e != a->tree) out.push_back('|');
        out.append(View(e->name));
    }
    out.push_back(')');
    return out;
}

// The engine's parser keeps a declared default with "&" and "<" escaped, as a declaration must hold it
// (libxml2's own serializer writes the stored value as it is); the event carries the value itself.
std::optional<std::string> DefaultValue(const xmlAttribute* a) {
    if (!a->defaultValue) return std::nullopt;
    std::string out;
    const std::string_view v = View(a->defaultValue);
    // One pass, so nothing is unescaped twice: "&amp;lt;" becomes "&lt;" and stays that way. The
    // index skips one character less than the escape is long, because the loop adds the last step.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v.compare(i, 5, "&amp;") == 0) {
            out.push_back('&');
            i += 4;
        } else if (v.compare(i, 4, "&lt;") == 0) {
            out.push_back('<');
            i += 3;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

// Empty for a plain default value, in which case the declaration must carry the value itself;
// AttributeDecl refuses one that has neither.
std::string_view AttributeDefault(const xmlAttribute* a) {
    switch (a->def) {
    case XML_ATTRIBUTE_REQUIRED:
        return "#REQUIRED";
    case XML_ATTRIBUTE_IMPLIED:
        return "#IMPLIED";
    case XML_ATTRIBUTE_FIXED:
        return "#FIXED";
    default:
        return {};
    }
}

// An entity value written back as a literal: what was written, or the value with the characters that
// would be read as references or as the closing quote escaped.
std::string EntityLiteral(const xmlEntity* e) {
    // The text as it stood in the declaration keeps its references unexpanded, so it is preferred
    // over the processed value.
    if (e->orig) return std::string(View(e->orig));
    std::string out;
    for (const char c : View(e->content)) {
        if (c == '%')
            out.append("&#37;");
        else if (c == '"')
            out.append("&#34;");
        else
            out.push_back(c);
    }
    return out;
}

// Strings that libxml2 allocates must go back through xmlFree, since its allocator need not be the
// one of the C++ runtime.
struct FreeXml {
    void operator()(xmlChar* p) const noexcept { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, FreeXml>;

class Replay {
public:
    Replay(ContentHandler* content, LexicalHandler* lexical, DtdHandler* dtd, DeclHandler* decl, ErrorHandler* error)
        : m_content(content), m_lexical(lexical), m_dtd(dtd), m_decl(decl), m_error(error),
          m_layout(dynamic_cast<LayoutHandler*>(content)) {}

    Status Run(xmlDocPtr doc) {
        if (!doc || !xmlDocGetRootElement(doc))
            return Fatal("the document has no root element",
                         Engine::Fail(kRejected, TarnError::NoDocument, "the document has no root element"));
        // Looking ahead at each element's children costs a second walk over them: only for a layout.
        if (m_layout && !m_layout->LaysOut()) m_layout = nullptr;
        // An XML 1.1 document written as 1.0 would read differently (its names, its entities' text).
        if (auto* writer = dynamic_cast<Writer*>(m_content))
            writer->PutVersion11(doc->version && xmlStrEqual(doc->version, BAD_CAST "1.1"));
        Status s = m_content ? m_content->StartDocument() : kOk;
        for (xmlNodePtr n = doc->children; n && !Failed(s); n = n->next) {
            switch (n->type) {
            case XML_DTD_NODE:
                s = Dtd(reinterpret_cast<xmlDtdPtr>(n));
                break;
            case XML_ELEMENT_NODE:
                s = Tree(n);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                s = Leaf(n);
                break;
            default:
                break; // nothing else belongs at the top of a document
            }
        }
        if (!Failed(s) && m_content) s = m_content->EndDocument();
        return s;
    }

private:
    // Tells the error handler, if there is one. It can replace the failure with another but cannot
    // turn it into success.
    Status Fatal(std::string_view message, Status status) {
        if (!m_error) return status;
        const Status s = m_error->FatalError(message, status);
        return Failed(s) ? s : status;
    }

    // Walks the subtree without recursion, so the depth of the document costs no stack.
    Status Tree(xmlNodePtr top) {
        xmlNodePtr node = top;
        for (;;) {
            Status s = kOk;
            // Goes down into elements only. An entity reference counts as a leaf: its children
            // pointer leads to the entity's declaration, and following it would take the walk out
            // of this subtree.
            if (node->type == XML_ELEMENT_NODE) {
                s = Start(node);
                if (Failed(s)) return s;
                if (node->children) {
                    node = node->children;
                    continue;
                }
                s = End(node);
            } else {
                s = Leaf(node);
            }
            if (Failed(s)) return s;
            for (;;) {
                // Tested before the siblings, because those of the top element belong to the loop
                // in Run. For an element a holding an empty b and then text, the order is start a,
                // start b, end b, text, end a.
                if (node == top) return kOk;
                if (node->next) {
                    node = node->next;
                    break;
                }
                // With no sibling left, the parent is finished. Its end event must come before its
                // own next sibling is looked at, which the loop does on its next turn.
                node = node->parent;
                s = End(node);
                if (Failed(s)) return s;
            }
        }
    }

    Status Start(xmlNodePtr node) {
        if (!m_content) return kOk;
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
            const Status s = m_content->StartPrefixMapping(View(ns->prefix), View(ns->href));
            if (Failed(s)) return s;
        }
        m_attributes.clear();
        m_marked.clear();
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            if (IsDefaulted(a)) continue; // the DTD gives it again
            std::string_view value;
            bool references = false;
            const xmlNode* child = a->children;
            if (child && child->type == XML_TEXT_NODE && !child->next) {
                value = View(child->content);
            } else if (child) {
                std::string marked;
                for (const xmlNode* c = child; c; c = c->next) {
                    if (c->type == XML_ENTITY_REF_NODE) {
                        marked.append(kReferenceMark).append(View(c->name)).push_back(';');
                        references = true;
                    } else if (c->content) {
                        marked.append(View(c->content));
                    }
                }
                m_marked.push_back(std::move(marked));
                value = m_marked.back();
            }
            m_attributes.push_back(Attribute{a->ns ? View(a->ns->href) : std::string_view(),
                                             a->ns ? View(a->ns->prefix) : std::string_view(), View(a->name), value,
                                             references});
        }
        // White space added inside an element the DTD declares mixed would read back as its text.
        if (m_layout)
            m_layout->NextElementHoldsCharacterData(HoldsCharacterData(node) ||
                                                    (node->doc && (node->doc->intSubset || node->doc->extSubset) &&
                                                     xmlIsMixedElement(node->doc, node->name) == 1));
        const Status s = m_content->StartElement(node->ns ? View(node->ns->href) : std::string_view(),
                                                 node->ns ? View(node->ns->prefix) : std::string_view(),
                                                 View(node->name), m_attributes);
        m_marked.clear();
        return s;
    }

    // Looks at the direct children only. White-space text counts, as it does in
    // Writer::Characters; comments, instructions and elements do not.
    static bool HoldsCharacterData(xmlNodePtr node) noexcept {
        for (xmlNodePtr c = node->children; c; c = c->next) {
            if (c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) return true;
            if (c->type == XML_TEXT_NODE && c->content && *c->content) return true;
        }
        return false;
    }

    Status End(xmlNodePtr node) {
        if (!m_content) return kOk;
        Status s = m_content->EndElement(node->ns ? View(node->ns->href) : std::string_view(),
                                         node->ns ? View(node->ns->prefix) : std::string_view(), View(node->name));
        for (xmlNsPtr ns = node->nsDef; ns && !Failed(s); ns = ns->next)
            s = m_content->EndPrefixMapping(View(ns->prefix));
        return s;
    }

    Status Leaf(xmlNodePtr node) {
        switch (node->type) {
        case XML_TEXT_NODE:
            return m_content && node->content ? m_content->Characters(View(node->content)) : kOk;
        case XML_CDATA_SECTION_NODE: {
            // Without a lexical handler the section's text arrives as ordinary characters.
            Status s = m_lexical ? m_lexical->StartCDATA() : kOk;
            if (!Failed(s) && m_content) s = m_content->Characters(View(node->content));
            if (!Failed(s) && m_lexical) s = m_lexical->EndCDATA();
            return s;
        }
        case XML_ENTITY_REF_NODE: {
            if (!Declared(node))
                return Fatal("a reference to an undeclared entity", Engine::FailRefusal(kUndeclaredEntity));
            // The content is sent between the two entity events, and only as characters. A handler
            // that ignores entities still gets the text, while Writer writes the reference and
            // drops what lies between.
            Status s = m_lexical ? m_lexical->StartEntity(View(node->name)) : kOk;
            if (!Failed(s) && m_content) {
                const XmlString text(xmlNodeGetContent(node));
                if (text) s = m_content->Characters(View(text.get()));
            }
            if (!Failed(s) && m_lexical) s = m_lexical->EndEntity(View(node->name));
            return s;
        }
        case XML_COMMENT_NODE:
            return m_lexical ? m_lexical->Comment(View(node->content)) : kOk;
        case XML_PI_NODE:
            // A declaration kept in the tree as an instruction is not content, and
            // Writer::ProcessingInstruction would refuse it.
            if (xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>("xml"))) return kOk;
            return m_content ? m_content->ProcessingInstruction(View(node->name), View(node->content)) : kOk;
        default:
            return kOk;
        }
    }

    // Whether the reference reads back: its entity is declared, or an external subset or a parameter
    // entity the internal subset refers to may declare it.
    static bool Declared(xmlNodePtr node) noexcept {
        xmlDocPtr doc = node->doc;
        if (!doc || xmlGetDocEntity(doc, node->name)) return true;
        const xmlDtd* dtd = doc->intSubset;
        if (doc->extSubset || (dtd && (dtd->ExternalID || dtd->SystemID))) return true;
        for (const xmlNode* n = dtd ? dtd->children : nullptr; n; n = n->next)
            if (n->type == XML_ENTITY_REF_NODE) return true;
        return false;
    }

    Status Dtd(xmlDtdPtr dtd) {
        Status s =
            m_lexical ? m_lexical->StartDTD(View(dtd->name), Optional(dtd->ExternalID), Optional(dtd->SystemID)) : kOk;
        if (Failed(s)) return s;
        // Notations are sent before all other declarations, wherever they stood in the subset; the
        // rest follow in document order.
        if (m_dtd && dtd->notations) {
            // Notations live only in a hash table; sorted, the output does not depend on its order.
            std::vector<xmlNotationPtr> notations;
            // Room for all first: the scan runs inside libxml2, where nothing may throw.
            notations.reserve(
                static_cast<std::size_t>(std::max(0, xmlHashSize(static_cast<xmlHashTablePtr>(dtd->notations)))));
            xmlHashScan(
                static_cast<xmlHashTablePtr>(dtd->notations),
                [](void* payload, void* data, const xmlChar*) {
                    // The vector already has room for every notation, so this push_back does not
                    // allocate.
                    static_cast<std::vector<xmlNotationPtr>*>(data)->push_back(static_cast<xmlNotationPtr>(payload));
                },
                &notations);
            std::sort(notations.begin(), notations.end(),
                      [](xmlNotationPtr a, xmlNotationPtr b) { return xmlStrcmp(a->name, b->name) < 0; });
            for (xmlNotationPtr n : notations) {
                s = m_dtd->NotationDecl(View(n->name), Optional(n->PublicID), Optional(n->SystemID));
                if (Failed(s)) return s;
            }
        }
        for (xmlNodePtr child = dtd->children; child && !Failed(s); child = child->next) s = Declaration(child);
        if (!Failed(s) && m_lexical) s = m_lexical->EndDTD();
        return s;
    }

    Status Declaration(xmlNodePtr node) {
        switch (node->type) {
        case XML_ELEMENT_DECL: {
            const auto* e = reinterpret_cast<const xmlElement*>(node);
            if (!m_decl || e->etype == XML_ELEMENT_TYPE_UNDEFINED) return kOk;
            return m_decl->ElementDecl(QualifiedName(e->prefix, e->name), ContentModel(e));
        }
        case XML_ATTRIBUTE_DECL: {
            const auto* a = reinterpret_cast<const xmlAttribute*>(node);
            if (!m_decl) return kOk;
            const std::optional<std::string> value = DefaultValue(a);
            return m_decl->AttributeDecl(View(a->elem), QualifiedName(a->prefix, a->name), AttributeType(a),
                                         AttributeDefault(a),
                                         value ? std::optional<std::string_view>(*value) : std::nullopt);
        }
        case XML_ENTITY_DECL:
            return Entity(reinterpret_cast<const xmlEntity*>(node));
        case XML_ENTITY_REF_NODE: { // a parameter-entity reference, where the parse met it
            if (!m_lexical) return kOk;
            const std::string name = "%" + std::string(View(node->name));
            const Status s = m_lexical->StartEntity(name);
            return Failed(s) ? s : m_lexical->EndEntity(name);
        }
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return Leaf(node);
        default:
            return kOk;
        }
    }

    // Parameter entities get a "%" before the name, which tells them apart from general ones of
    // the same name; Writer takes it off again.
    Status Entity(const xmlEntity* e) {
        const bool parameter = e->etype == XML_INTERNAL_PARAMETER_ENTITY || e->etype == XML_EXTERNAL_PARAMETER_ENTITY;
        std::string name(parameter ? "%" : "");
        name += View(e->name);
        switch (e->etype) {
        case XML_INTERNAL_GENERAL_ENTITY:
        case XML_INTERNAL_PARAMETER_ENTITY:
            return m_decl ? m_decl->InternalEntityDecl(name, EntityLiteral(e)) : kOk;
        case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
        case XML_EXTERNAL_PARAMETER_ENTITY:
            return m_decl ? m_decl->ExternalEntityDecl(name, Optional(e->ExternalID), View(e->SystemID)) : kOk;
        case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
            // For an unparsed entity libxml2 stores the name of the notation as the content.
            return m_dtd ? m_dtd->UnparsedEntityDecl(name, Optional(e->ExternalID), Optional(e->SystemID),
                                                     View(e->content))
                         : kOk;
        default:
            return kOk;
        }
    }

    ContentHandler* m_content;
    LexicalHandler* m_lexical;
    DtdHandler* m_dtd;
    DeclHandler* m_decl;
    ErrorHandler* m_error;
    LayoutHandler* m_layout;
    std::vector<Attribute> m_attributes;
    std::deque<std::string> m_marked; // attribute values built here (a deque: views into them stay valid)
};

} // namespace

// Stores the pointer to call and, if the handler is an Object, a reference that keeps it alive
// while it is installed. Any other handler must be kept alive by its owner. Null clears both.
template <class T> void Reader::Hold(Held<T>& held, T* handler) {
    held.handler = handler;
    held.owner = Ref<Object>::Share(handler ? dynamic_cast<Object*>(handler) : nullptr);
}

Status Reader::PutContentHandler(ContentHandler* handler) {
    Hold(m_content, handler);
    return kOk;
}

Status Reader::PutDTDHandler(DtdHandler* handler) {
    Hold(m_dtd, handler);
    return kOk;
}

Status Reader::PutErrorHandler(ErrorHandler* handler) {
    Hold(m_error, handler);
    return kOk;
}

// Null removes the handler. An object that lacks the interface is refused, and the handler
// installed before stays.
Status Reader::PutProperty(std::u16string_view name, Object* value) {
    if (name == kLexicalHandlerProperty) {
        auto* handler = dynamic_cast<LexicalHandler*>(value);
        if (value && !handler) return kInvalidArg;
        Hold(m_lexical, handler);
        return kOk;
    }
    if (name == kDeclarationHandlerProperty) {
        auto* handler = dynamic_cast<DeclHandler*>(value);
        if (value && !handler) return kInvalidArg;
        Hold(m_decl, handler);
        return kOk;
    }
    return kRejected;
}

// Replays a tree that already exists and reads no text. The handler pointers are taken once at the
// start, so the handlers have to stay installed until this returns.
Status Reader::Parse(Document* document) {
    if (!document) return kInvalidArg;
    Replay replay(m_content.handler, m_lexical.handler, m_dtd.handler, m_decl.handler, m_error.handler);
    return replay.Run(document->Raw());
}

Status CreateWriter(Ref<Writer>& out) {
    out.Reset();
    // Comes before the object is made, because the constructor of Writer asks libxml2 for an
    // encoding handler.
    Initialise();
    // The status registered for the class decides whether an object is made. It is also what
    // success returns, so a success code other than kOk reaches the caller.
    const Status s = Registry::Of(ClassId::MXXMLWriter).createStatus;
    if (Failed(s)) return s;
    out = MakeObject<Writer>();
    return s;
}

Status CreateReader(Ref<Reader>& out) {
    // Cleared first, so that a failure leaves the caller with no object and not with an old one.
    out.Reset();
    const Status s = Registry::Of(ClassId::SAXXMLReader).createStatus;
    if (Failed(s)) return s;
    out = MakeObject<Reader>();
    return s;
}

} // namespace Nimbrel::Engine
