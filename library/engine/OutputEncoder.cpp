#include "OutputEncoder.h"

#if defined(__SSE2__)
#endif

namespace Nimbrel::Engine {

namespace {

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

} // namespace

namespace {
// The escaping tables of the encodings that write every character (Unicode) or convert those from 0x80.
EscapeTables MakeTables(bool unicode) {
    EscapeTables tables{};
    for (auto& table : tables) {
        for (int c = 0; c < 0x20; ++c) table[c] = (c == '\t' || c == '\n' || c == '\r') ? kPlain : kSpecial;
        for (int c = 0x20; c < 0x80; ++c) table[c] = kPlain;
        for (int c = 0x80; c < 0x100; ++c) table[c] = unicode ? kPlain : kConvert;
    }
    auto& text = tables[static_cast<std::size_t>(EncodeMode::Text)];
    auto& attribute = tables[static_cast<std::size_t>(EncodeMode::Attribute)];
    for (unsigned char c : {'&', '<', '>', '\r'}) text[c] = kSpecial;
    for (unsigned char c : {'&', '<', '>', '"', '\t', '\n', '\r'}) attribute[c] = kSpecial;
    return tables;
}

const EscapeTables& TablesFor(bool unicode) {
    static const EscapeTables unicodeTables = MakeTables(true), byteTables = MakeTables(false);
    return unicode ? unicodeTables : byteTables;
}
} // namespace

OutputEncoder::OutputEncoder(Kind kind, xmlCharEncodingHandlerPtr handler)
    : m_kind(kind), m_handler(handler),
      m_unicode(kind == Kind::Utf8 || kind == Kind::Utf16Bom || kind == Kind::Utf16LE || kind == Kind::Utf16BE ||
                kind == Kind::Converter),
      m_tables(TablesFor(m_unicode)) {
    m_readsBack = handler && handler->iconv_out && handler->iconv_in;
}

OutputEncoder::~OutputEncoder() {
    if (m_handler) xmlCharEncCloseFunc(m_handler);
}

void OutputEncoder::Begin() {
    m_buffer.clear();
    m_failed = false;
    if (m_kind == Kind::Utf16Bom) m_bom = true;
    if (m_handler && m_handler->iconv_out) iconv(m_handler->iconv_out, nullptr, nullptr, nullptr, nullptr);
}

Status OutputEncoder::Flush(Stream& stream, bool finish) {
    if (finish && m_handler && m_handler->iconv_out) {
        char room[64];
        char* out = room;
        std::size_t left = sizeof room;
        if (iconv(m_handler->iconv_out, nullptr, nullptr, &out, &left) == static_cast<std::size_t>(-1)) return kFail;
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

int OutputEncoder::ConvertStep(const char* in, std::size_t inLength, char* out, std::size_t room, std::size_t& consumed,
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

int OutputEncoder::Step(const char* in, std::size_t n, std::size_t& consumed) {
    const std::size_t room = 4 * n + 64;
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + room);
    std::size_t produced = 0;
    const int r = ConvertStep(in, n, m_buffer.data() + old, room, consumed, produced);
    m_buffer.resize(old + produced);
    return r == 0 && consumed == 0 && produced == 0 ? -3 : r;
}

bool OutputEncoder::Convert(const char* in, std::size_t n, EncodeMode mode, bool check) {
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

std::size_t OutputEncoder::SequenceLength(const char* p, std::size_t n) noexcept {
    std::size_t length = 1;
    while (length < n && (static_cast<unsigned char>(p[length]) & 0xC0) == 0x80) ++length;
    return length;
}

bool OutputEncoder::ToFirstState() {
    char room[16];
    char* out = room;
    std::size_t left = sizeof room;
    if (iconv(m_handler->iconv_out, nullptr, nullptr, &out, &left) == static_cast<std::size_t>(-1)) return false;
    m_buffer.append(room, static_cast<std::size_t>(out - room));
    return true;
}

std::size_t OutputEncoder::SameReadBack(const char* utf8, std::size_t n, std::size_t from) {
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

bool OutputEncoder::ChangesAlone(const char* utf8, std::size_t length) {
    if (!ToFirstState()) return true;
    const std::size_t old = m_buffer.size();
    std::size_t consumed = 0;
    const bool converted = Step(utf8, length, consumed) == 0 && consumed == length && ToFirstState();
    const bool changes = !converted || SameReadBack(utf8, length, old) < length;
    m_buffer.resize(old);
    iconv(m_handler->iconv_out, nullptr, nullptr, nullptr, nullptr);
    return changes;
}

int OutputEncoder::AsciiReadsBack(const char* utf8, std::size_t n) {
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

bool OutputEncoder::Remember(const char* utf8, std::size_t length) {
    std::size_t used = 0;
    const char32_t cp = CodePoint(reinterpret_cast<const unsigned char*>(utf8), length, used);
    if (used == 0) return false;
    m_changed.push_back(cp);
    m_changedLead[static_cast<unsigned char>(utf8[0])] = true;
    return true;
}

std::size_t OutputEncoder::UpToChanged(const char* utf8, std::size_t n) const noexcept {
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

void OutputEncoder::ToUtf16(bool bigEndian) {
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

std::unique_ptr<OutputEncoder> MakeEncoder(std::string_view name) {
    if (!IsEncodingName(name)) return nullptr;
    const std::string n(name);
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
    return std::make_unique<OutputEncoder>(kind, handler);
}

} // namespace Nimbrel::Engine
