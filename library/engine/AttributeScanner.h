// The attribute pre-scanner: bounds start tags in the raw input before libxml2 parses them.
#pragma once

#include "Dom.h"
#include "Failure.h"
#include "Parse.h"
#include "Utf.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Nimbrel::Engine {

// What the bytes an AttributeScanner reads are.
enum class Input {
    File,       // a file's bytes, decoded by libxml2 as its declaration says
    Characters, // UTF-8 that is already characters (LoadXml text, replacement texts)
};

// Counts attributes per start tag in the raw input before libxml2 sees it: libxml2 checks duplicate
// attributes in quadratic time, so a hostile tag must be refused before it is parsed. Also counts the
// characters of the input, for the entity budget.
class AttributeScanner {
public:
    explicit AttributeScanner(Input input) noexcept : m_declDone(input == Input::Characters) {}

    // Feeds raw bytes; false once a start tag holds more than kMaxAttributes attributes or the
    // input is in an encoding the scanner cannot read.
    bool Feed(const unsigned char* bytes, std::size_t count) {
        m_bytes += count;
        for (std::size_t i = 0; i < count; ++i) m_leads += (bytes[i] & 0xC0) != 0x80;
        const bool ok = FeedAll(bytes, count);
        m_fed += count;
        return ok;
    }
    // At the end of the input: a head shorter than four bytes is read as bytes.
    bool Finish() {
        if (m_width == 0) {
            m_width = 1;
            m_at = m_fed;
            return Replay();
        }
        return !m_refused;
    }
    // The offset of the byte where the input was refused, for input read a byte a unit; false otherwise.
    bool RefusedAt(std::size_t& offset) const noexcept {
        offset = m_at;
        return m_refused && m_width == 1;
    }
    // Notes why the input was refused, and where (line 0 when unknown).
    Status Fail(int line, int column) const noexcept {
        switch (m_why) {
        case Cause::AttributeCount:
            return Engine::Fail(kOutOfMemory, m_why, "a start tag holds more attributes than the engine reads", line,
                                column);
        case Cause::OutOfMemory:
            return Engine::Fail(kOutOfMemory, m_why, "memory ran out");
        case Cause::Encoding:
            return Engine::Fail(kOutOfMemory, m_why,
                                "the input's encoding does not keep markup characters as ASCII bytes (EBCDIC, UTF-7, "
                                "HZ): the engine does not read it",
                                line, column);
        default:
            return Engine::Fail(kOutOfMemory, Cause::NotWellFormed, "the input holds a NUL character", line, column);
        }
    }

    // Characters read so far. In 8-bit encodings other than UTF-8 each byte counts as one (encodings of
    // several bytes per character then count a little more than they hold).
    std::size_t Characters() const noexcept { return m_width > 1 ? m_units : m_utf8 ? m_leads : m_bytes; }
    // Characters of more of the same input, counted as Characters counts them, in the encoding the head
    // fed so far shows; bytes starts at a multiple of the unit width.
    std::size_t CharactersIn(const unsigned char* bytes, std::size_t count) const noexcept {
        std::size_t n = 0;
        if (m_width == 4) return count / 4;
        if (m_width == 2) {
            for (std::size_t i = 0; i + 1 < count; i += 2) {
                const unsigned unit = m_bigEndian ? bytes[i] : bytes[i + 1];
                n += unit < 0xDC || unit > 0xDF; // a low surrogate ends a character
            }
            return n;
        }
        if (!m_utf8) return count;
        for (std::size_t i = 0; i < count; ++i) n += (bytes[i] & 0xC0) != 0x80;
        return n;
    }

private:
    enum class State {
        Text,
        Lt,
        Bang,
        Comment,
        CData,
        Pi,
        Decl,
        DeclQuote,
        Subset,
        SubsetQuote,
        SubsetLt,
        Tag,
        TagQuote,
        EndTag
    };

    bool FeedAll(const unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            m_at = m_fed + i;
            if (m_width == 0) {
                m_head[m_headSize++] = bytes[i];
                if (m_headSize == 4) Detect();
                if (m_width == 0) continue;
                if (!Replay()) return false;
                continue;
            }
            if (m_width == 1) return Bytes(bytes + i, count - i);
            if (!Byte(bytes[i])) return false;
        }
        return !m_refused;
    }

    void Refuse(Cause why) noexcept {
        if (!m_refused) m_why = why;
        m_refused = true;
    }

    void Detect() {
        const unsigned char* h = m_head;
        m_width = 1;
        if (m_headSize < 4) return;
        if ((h[0] == 0 && h[1] == 0 && h[2] == 0xFE && h[3] == 0xFF) ||
            (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0x3C))
            m_width = 4, m_bigEndian = true;
        else if ((h[0] == 0xFF && h[1] == 0xFE && h[2] == 0 && h[3] == 0) ||
                 (h[0] == 0x3C && h[1] == 0 && h[2] == 0 && h[3] == 0))
            m_width = 4, m_bigEndian = false;
        else if ((h[0] == 0xFE && h[1] == 0xFF) || (h[0] == 0 && h[1] == 0x3C))
            m_width = 2, m_bigEndian = true;
        else if ((h[0] == 0xFF && h[1] == 0xFE) || (h[0] == 0x3C && h[1] == 0))
            m_width = 2, m_bigEndian = false;
        else if (h[0] == 0x4C && h[1] == 0x6F && h[2] == 0xA7 && h[3] == 0x94)
            Refuse(Cause::Encoding); // EBCDIC: its markup characters are not ASCII
    }

    // One-byte units. The states most bytes are read in are stepped through here; only the rest go through
    // Unit. Text and quoted values are skipped with memchr, names in tags byte by byte (they are short).
    bool Bytes(const unsigned char* bytes, std::size_t count) {
        const std::size_t base = m_at;
        if (const void* nul = std::memchr(bytes, 0, count)) {
            m_at = base + static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
            return Unit(0);
        }
        if (m_shifting) return ShiftedBytes(bytes, count, base);
        const unsigned char* end = bytes + count;
        for (const unsigned char* p = bytes; p < end; ++p) {
            if (m_state == State::Text || m_state == State::TagQuote) {
                const int stop = m_state == State::Text ? '<' : static_cast<int>(m_quote);
                p = static_cast<const unsigned char*>(std::memchr(p, stop, static_cast<std::size_t>(end - p)));
                if (!p) return !m_refused;
            } else if (m_state == State::Tag) {
                while (!kTagStops[*p])
                    if (++p == end) return !m_refused;
            }
            if (!Unit(*p)) {
                m_at = base + static_cast<std::size_t>(p - bytes);
                return false;
            }
            // The declaration just named an ISO-2022-JP encoding: the rest follows its escapes.
            if (m_shifting)
                return ShiftedBytes(p + 1, static_cast<std::size_t>(end - p - 1),
                                    base + static_cast<std::size_t>(p + 1 - bytes));
        }
        return !m_refused;
    }

    // ISO-2022-JP: an escape sequence (ESC, intermediate bytes 0x20-0x2F, a final byte) designates the set
    // in force. Only "ESC ( B" and "ESC ( J" bring back ASCII (and JIS-Roman, which has its markup
    // characters); the bytes of other sets, two-byte kanji among them, are never markup.
    bool ShiftedBytes(const unsigned char* bytes, std::size_t count, std::size_t base) {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char b = bytes[i];
            if (m_singleShift) { // the one character of another set after "ESC N"
                m_singleShift = false;
                continue;
            }
            if (!m_escape.empty() || b == 0x1B) {
                m_escape.push_back(static_cast<char>(b));
                if (m_escape.size() == 1 || (b >= 0x20 && b <= 0x2F && m_escape.size() < 4)) continue;
                // The final byte (or a malformed sequence, which libxml2's decoder refuses anyway).
                if (m_escape.size() == 2 && b == 'N')
                    m_singleShift = true;
                else if (m_escape[1] == '(')
                    m_shifted = !(b == 'B' || b == 'J');
                else if (m_escape[1] == '$')
                    m_shifted = true;
                m_escape.clear();
                continue;
            }
            if (m_shifted) continue;
            if (!Unit(b)) {
                m_at = base + i;
                return false;
            }
        }
        return !m_refused;
    }

    // The bytes that matter inside a start tag (see TagUnit).
    static constexpr std::array<bool, 256> kTagStops = [] {
        std::array<bool, 256> stops{};
        for (const unsigned char c : {'"', '\'', '=', '>'}) stops[c] = true;
        return stops;
    }();

    bool Replay() {
        const std::size_t n = m_headSize;
        m_headSize = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (!Byte(m_head[i])) return false;
        return !m_refused;
    }

    bool Byte(unsigned char b) {
        if (m_refused) return false;
        if (m_width == 1) return Unit(b);
        m_unit = m_bigEndian ? (m_unit << 8) | b : m_unit | (static_cast<std::uint32_t>(b) << (8 * m_unitBytes));
        if (++m_unitBytes < m_width) return true;
        const std::uint32_t unit = m_unit;
        m_unit = 0;
        m_unitBytes = 0;
        m_units += m_width == 4 || unit < 0xDC00 || unit > 0xDFFF; // a low surrogate ends a character
        return Unit(unit);
    }

    bool Unit(std::uint32_t c) {
        if (c == 0) { // XML has no NUL character, and libxml2 may take one for the end of the input
            Refuse(Cause::NotWellFormed);
            return false;
        }
        if (!m_declDone && !DeclarationUnit(c)) return false;
        switch (m_state) {
        case State::Text:
            if (c == '<') m_state = State::Lt;
            break;
        case State::Lt:
            m_state = c == '!' ? State::Bang : c == '?' ? State::Pi : c == '/' ? State::EndTag : State::Tag;
            m_return = State::Text;
            m_count = 0;
            m_seen = 0;
            if (m_state == State::Tag) return TagUnit(c);
            break;
        case State::Bang:
            m_state = c == '-' ? State::Comment : c == '[' ? State::CData : State::Decl;
            m_seen = 0;
            break;
        case State::Comment:
        case State::CData:
        case State::Pi:
            ClosingUnit(c);
            break;
        case State::Decl:
        case State::DeclQuote:
        case State::Subset:
        case State::SubsetQuote:
        case State::SubsetLt:
            DoctypeUnit(c);
            break;
        case State::Tag:
            return TagUnit(c);
        case State::TagQuote:
            if (c == m_quote) m_state = State::Tag;
            break;
        case State::EndTag:
            if (c == '>') m_state = State::Text;
            break;
        }
        if (m_bangInSubset && m_state == State::Subset) SubsetBangUnit(c);
        return true;
    }

    // Feeds a unit to the declaration being collected; false once that refused the input.
    inline bool DeclarationUnit(std::uint32_t c) {
        try {
            Declaration(c);
        } catch (...) { // called from the parser's read callback, where nothing may throw
            QuietErrors::RecordAllocationFailure();
            m_declDone = true;
            Refuse(Cause::OutOfMemory);
        }
        return !m_refused;
    }

    // Inside a comment, CDATA section or processing instruction: watches for the sequence that ends it.
    inline void ClosingUnit(std::uint32_t c) noexcept {
        switch (m_state) {
        case State::Comment: // ends at "-->"
            if (c == '-')
                ++m_seen;
            else if (c == '>' && m_seen >= 2)
                m_state = m_return;
            else
                m_seen = 0;
            break;
        case State::CData: // ends at "]]>"
            if (c == ']')
                ++m_seen;
            else if (c == '>' && m_seen >= 2)
                m_state = State::Text;
            else
                m_seen = 0;
            break;
        default: // State::Pi, ends at "?>"
            if (c == '>' && m_seen == 1) m_state = m_return;
            m_seen = c == '?' ? 1 : 0;
            break;
        }
    }

    // Inside a document type declaration and its internal subset: quotes, brackets and markup starts.
    inline void DoctypeUnit(std::uint32_t c) noexcept {
        switch (m_state) {
        case State::Decl:
            if (c == '"' || c == '\'')
                m_quote = c, m_state = State::DeclQuote;
            else if (c == '[')
                m_state = State::Subset;
            else if (c == '>')
                m_state = State::Text;
            break;
        case State::DeclQuote:
            if (c == m_quote) m_state = State::Decl;
            break;
        case State::Subset:
            if (c == '"' || c == '\'')
                m_quote = c, m_state = State::SubsetQuote;
            else if (c == '<')
                m_state = State::SubsetLt;
            else if (c == ']')
                m_state = State::Decl;
            break;
        case State::SubsetQuote:
            if (c == m_quote) m_state = State::Subset;
            break;
        default: // State::SubsetLt
            m_return = State::Subset;
            m_seen = 0;
            if (c == '?')
                m_state = State::Pi;
            else if (c == '!')
                m_state = State::Subset, m_bangInSubset = true;
            else
                m_state = State::Subset;
            break;
        }
    }

    // "<!--" inside the internal subset: a comment may hold quotes that must not count.
    inline void SubsetBangUnit(std::uint32_t c) noexcept {
        if (c == '-') {
            if (++m_seen == 2) {
                m_bangInSubset = false;
                m_seen = 0;
                m_state = State::Comment;
                m_return = State::Subset;
            }
        } else if (c != '!') {
            m_bangInSubset = false;
            m_seen = 0;
        }
    }

    // Collects the XML declaration a file starts with. libxml2 decodes what follows it by the encoding it
    // names, so that encoding must read markup as the units read here: for 8-bit units one that keeps
    // markup characters as ASCII bytes (not UTF-7, EBCDIC, ISO-2022-JP), else one of the same width.
    void Declaration(std::uint32_t c) {
        const auto space = [](std::uint32_t s) { return s == ' ' || s == '\t' || s == '\r' || s == '\n'; };
        if (m_decl.empty() && c != '<') {
            m_declDone = c != 0xFEFF && c != 0xEF && c != 0xBB && c != 0xBF; // byte order marks come first
            return;
        }
        static constexpr std::string_view kHead = "<?xml";
        if (m_decl.size() < kHead.size() ? c != static_cast<unsigned char>(kHead[m_decl.size()])
                                         : m_decl.size() == kHead.size() && !space(c)) {
            m_declDone = true; // no declaration
            return;
        }
        if (c >= 0x80 || m_decl.size() > 1024) { // no declaration holds these: do not guess
            m_declDone = true;
            Refuse(Cause::Encoding);
            return;
        }
        m_decl.push_back(static_cast<char>(c));
        if (c != '>') return;
        m_declDone = true;
        const std::size_t at = m_decl.find("encoding", 5);
        if (at == std::string::npos) return;
        std::size_t i = at + 8;
        while (i < m_decl.size() && space(static_cast<unsigned char>(m_decl[i]))) ++i;
        if (i < m_decl.size() && m_decl[i] == '=') ++i;
        while (i < m_decl.size() && space(static_cast<unsigned char>(m_decl[i]))) ++i;
        const std::size_t close = i < m_decl.size() ? m_decl.find(m_decl[i], i + 1) : std::string::npos;
        if (close == std::string::npos || (m_decl[i] != '"' && m_decl[i] != '\'')) return; // libxml2 refuses it
        std::string name = m_decl.substr(i + 1, close - i - 1);
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        m_utf8 = name == "UTF-8" || name == "UTF8";
        bool readable = false;
        if (m_width == 1)
            readable = MarkupIsAscii(name.c_str()) || (m_shifting = ShiftsToAscii(name.c_str()));
        else if (m_width == 2)
            readable = name == "UTF-16" || name == "UTF16" || name == "UTF-16LE" || name == "UTF-16BE" ||
                       name == "UTF16LE" || name == "UTF16BE" || name == "UCS-2" || name == "UCS2" ||
                       name == "ISO-10646-UCS-2";
        else
            readable = name == "UCS-4" || name == "UCS4" || name == "UTF-32" || name == "UTF32" || name == "UTF-32LE" ||
                       name == "UTF-32BE" || name == "ISO-10646-UCS-4";
        if (!readable) Refuse(Cause::Encoding);
    }

    bool TagUnit(std::uint32_t c) {
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::TagQuote;
        } else if (c == '=') {
            if (++m_count > kMaxAttributes) Refuse(Cause::AttributeCount);
        } else if (c == '>') {
            m_state = State::Text;
        }
        return !m_refused;
    }

    unsigned char m_head[4] = {};
    std::size_t m_headSize = 0;
    int m_width = 0;
    bool m_bigEndian = false;
    std::uint32_t m_unit = 0;
    int m_unitBytes = 0;
    State m_state = State::Text;
    State m_return = State::Text;
    std::uint32_t m_quote = 0;
    int m_count = 0;
    int m_seen = 0;
    bool m_bangInSubset = false;
    bool m_refused = false;
    Cause m_why = Cause::None;
    std::size_t m_fed = 0; // bytes fed before the current call
    std::size_t m_at = 0;  // offset of the byte being read, and of the refused one once refused
    bool m_declDone;
    bool m_utf8 = true;
    bool m_shifting = false; // an ISO-2022-JP file: only bytes where ASCII is in force are markup
    bool m_shifted = false;  // a set other than ASCII is in force
    bool m_singleShift = false;
    std::string m_escape; // the escape sequence being read, from its ESC on
    std::string m_decl;
    std::size_t m_bytes = 0;
    std::size_t m_leads = 0; // bytes that start a UTF-8 character
    std::size_t m_units = 0; // characters in 16- and 32-bit units
};

} // namespace Nimbrel::Engine
