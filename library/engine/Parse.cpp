#include "Parse.h"

#include "Dom.h"
#include "Failure.h"
#include "Files.h"
#include "Resolve.h"
#include "Sax.h"
#include "Utf.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Nimbrel::Engine {

namespace {

// Allocation failures libxml2 reported on this thread, counted by the engine's handlers.
thread_local unsigned long t_allocationFailures = 0;

void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr error) { QuietErrors::Record(error); }

// Set while one of the engine's parses runs on this thread: the entity loader then refuses everything.
thread_local int t_parsing = 0;
xmlExternalEntityLoader g_previousLoader = nullptr;

void NoteRefusedEntity(xmlParserCtxtPtr ctxt) noexcept;

xmlParserInputPtr RefusingLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (t_parsing > 0) return NoteRefusedEntity(ctxt), nullptr;
    return g_previousLoader ? g_previousLoader(url, id, ctxt) : nullptr;
}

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
        case TarnError::AttributeCount:
            return Engine::Fail(kOutOfMemory, m_why, "a start tag holds more attributes than the engine reads", line,
                                column);
        case TarnError::OutOfMemory:
            return Engine::Fail(kOutOfMemory, m_why, "memory ran out");
        case TarnError::Encoding:
            return Engine::Fail(kOutOfMemory, m_why,
                                "the input's encoding does not keep markup characters as ASCII bytes (EBCDIC, UTF-7, "
                                "HZ): the engine does not read it",
                                line, column);
        default:
            return Engine::Fail(kOutOfMemory, TarnError::NotWellFormed, "the input holds a NUL character", line,
                                column);
        }
    }

    // Characters read so far. In 8-bit encodings other than UTF-8 each byte counts as one (encodings of
    // several bytes per character then count a little more than they hold).
    std::size_t Characters() const noexcept { return m_width > 1 ? m_units : m_utf8 ? m_leads : m_bytes; }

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

    void Refuse(TarnError why) noexcept {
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
            Refuse(TarnError::Encoding); // EBCDIC: its markup characters are not ASCII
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
            Refuse(TarnError::NotWellFormed);
            return false;
        }
        if (!m_declDone) {
            try {
                Declaration(c);
            } catch (...) { // called from the parser's read callback, where nothing may throw
                QuietErrors::RecordAllocationFailure();
                m_declDone = true;
                Refuse(TarnError::OutOfMemory);
            }
            if (m_refused) return false;
        }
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
        case State::Pi: // ends at "?>"
            if (c == '>' && m_seen == 1) m_state = m_return;
            m_seen = c == '?' ? 1 : 0;
            break;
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
        case State::SubsetLt:
            m_return = State::Subset;
            m_seen = 0;
            if (c == '?')
                m_state = State::Pi;
            else if (c == '!')
                m_state = State::Subset, m_bangInSubset = true;
            else
                m_state = State::Subset;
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
        // "<!--" inside the internal subset: a comment may hold quotes that must not count.
        if (m_bangInSubset && m_state == State::Subset) {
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
        return true;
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
            Refuse(TarnError::Encoding);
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
                       name == "UCS-2" || name == "UCS2" || name == "ISO-10646-UCS-2";
        else
            readable = name == "UCS-4" || name == "UCS4" || name == "UTF-32" || name == "UTF32" || name == "UTF-32LE" ||
                       name == "UTF-32BE" || name == "ISO-10646-UCS-4";
        if (!readable) Refuse(TarnError::Encoding);
    }

    bool TagUnit(std::uint32_t c) {
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::TagQuote;
        } else if (c == '=') {
            if (++m_count > kMaxAttributes) Refuse(TarnError::AttributeCount);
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
    TarnError m_why = TarnError::None;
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

// Advances line and column (1-based, in characters) over UTF-8 or single-byte text.
void Advance(const char* text, std::size_t count, int& line, int& column) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
}

// An error libxml2 reported, as much of it as says why a parse failed.
struct Reported {
    int domain = 0;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;
    bool set = false;

    void Take(const xmlError& e) noexcept {
        if (set) return;
        set = true;
        domain = e.domain;
        code = e.code;
        line = e.line;
        column = e.int2;
        try {
            if (e.message) message = e.message;
        } catch (...) { message.clear(); }
    }
};

// Characters of UTF-8 text.
std::size_t Characters(const char* begin, const char* end) noexcept {
    std::size_t n = 0;
    for (const char* p = begin; p < end; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    return n;
}

// What entity references may expand to, in characters: kEntityBudget, or four times the characters of
// the input when that is more. Characters rather than bytes, so that text in any script and in any
// encoding is given the same room.
std::size_t EntityBudget(std::size_t inputCharacters) noexcept { return std::max(kEntityBudget, 4 * inputCharacters); }

// The engine's state of one parse, reached from the parser context's _private.
struct ParseState {
    std::size_t budget = kEntityBudget; // what the input allows, or more until its characters are known
    std::size_t expanded = 0;
    int depth = 0;
    bool aborted = false;
    bool namespaceError = false;             // an error that makes the document not namespace-well-formed
    bool refusedEntity = false;              // the loader refused an external entity or DTD
    TarnError bound = TarnError::None;       // the engine's bound that stopped the parse
    TarnError entityBound = TarnError::None; // what an entity's replacement text broke, counted as too large
    int boundLine = 0;
    int boundColumn = 0;
    Reported fatal; // the first fatal error
    Reported error; // the first error
    std::unordered_map<xmlEntityPtr, std::size_t> sizes;
    startElementNsSAX2Func startElementNs = nullptr;
    endElementNsSAX2Func endElementNs = nullptr;
    getEntitySAXFunc getEntity = nullptr;
    getParameterEntitySAXFunc getParameterEntity = nullptr;
    attributeDeclSAXFunc attributeDecl = nullptr;
    entityDeclSAXFunc entityDecl = nullptr;
    elementDeclSAXFunc elementDecl = nullptr;
    notationDeclSAXFunc notationDecl = nullptr;
    commentSAXFunc comment = nullptr;
    processingInstructionSAXFunc processingInstruction = nullptr;
    const xmlChar* declared = nullptr; // the entity just declared, which libxml2 looks up once more
    std::unordered_map<std::string, int> declaredAttributes; // per element name
    bool localEntities = false;
    // Empty stand-ins for external entities that are not read, by the entity declared.
    struct StandIn {
        xmlEntity entity{};
        std::string name;
        std::string content;
    };
    std::unordered_map<xmlEntityPtr, StandIn> standIns;
    // Stand-ins for undeclared entities referred to in attribute values, by name: they expand to a mark
    // (kReferenceMark, the name, ";") that the start tag's handler turns back into a reference.
    std::unordered_map<std::string, StandIn> markers;
    bool marked = false; // a start tag's attribute holds a mark
    // A parameter-entity reference whose text was not read: the attribute-list and entity declarations
    // after it are not processed (XML 1.0 section 5.1), unless the document is standalone.
    bool unreadReference = false;
    std::unordered_set<std::string> appliedDefaults; // "element attribute", both as written
    std::unordered_set<std::string> skippedDefaults;
    std::unordered_set<xmlEntityPtr> skippedEntities;
    // Files read through the system catalog, by the name their text is parsed under: the folder each
    // lies in, below which the entities they declare may be read relative to them.
    std::unordered_map<std::string, std::string> trustedFiles;
    std::unordered_map<xmlEntityPtr, std::string> declaredIn; // entity, folder of the file declaring it
    // Entities from outside the document (declared in or read from such files): their references stay
    // references, reading as their text.
    std::unordered_set<xmlEntityPtr> outside;
    std::vector<xmlEntityPtr> keeping; // references being built as reference nodes, innermost last
    std::vector<std::pair<xmlEntityPtr, xmlEntityType>> converted; // external entities read as internal
    referenceSAXFunc reference = nullptr;
    externalSubsetSAXFunc externalSubset = nullptr;

    bool SkipsDeclarations(xmlParserCtxtPtr ctxt) const noexcept { return unreadReference && ctxt->standalone != 1; }

    void Abort(xmlParserCtxtPtr ctxt, TarnError why) {
        if (!aborted && ctxt->input) {
            bound = why;
            boundLine = ctxt->input->line;
            boundColumn = ctxt->input->col;
        }
        aborted = true;
        xmlStopParser(ctxt);
    }

    // Characters the entity expands to, nested references included, capped just above the budget.
    std::size_t Size(xmlParserCtxtPtr ctxt, xmlEntityPtr ent, int level) {
        if (!ent || !ent->content) return 0;
        if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
        if (ent->etype != XML_INTERNAL_GENERAL_ENTITY && ent->etype != XML_INTERNAL_PARAMETER_ENTITY) return 0;
        if (auto it = sizes.find(ent); it != sizes.end()) return it->second;
        const std::size_t cap = budget + 1;
        if (level > 40) return cap;
        sizes[ent] = cap; // a reference to itself counts as too large
        // Markup in a replacement text is parsed where the entity is used: bound its attributes too.
        AttributeScanner scanner(Input::Characters);
        if (!scanner.Feed(ent->content, static_cast<std::size_t>(xmlStrlen(ent->content))) || !scanner.Finish()) {
            entityBound = TarnError::AttributeCount;
            return cap;
        }
        std::size_t total = 0;
        const auto* s = reinterpret_cast<const char*>(ent->content);
        for (std::size_t i = 0; s[i] && total < cap; ++i) {
            const char c = s[i];
            if ((c != '&' && c != '%') || s[i + 1] == '#') {
                total += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                continue;
            }
            const char* end = std::strchr(s + i + 1, ';');
            if (!end) {
                ++total;
                continue;
            }
            const std::string name(s + i + 1, end);
            const auto* xname = reinterpret_cast<const xmlChar*>(name.c_str());
            xmlEntityPtr nested = c == '&' ? xmlGetPredefinedEntity(xname) : nullptr;
            if (!nested && ctxt->myDoc)
                nested = c == '&' ? xmlGetDocEntity(ctxt->myDoc, xname) : xmlGetParameterEntity(ctxt->myDoc, xname);
            total += nested ? Size(ctxt, nested, level + 1) : Characters(s + i, end + 1);
            i = static_cast<std::size_t>(end - s);
        }
        total = std::min(total, cap);
        sizes[ent] = total;
        return total;
    }

    xmlEntityPtr Count(xmlParserCtxtPtr ctxt, const xmlChar* name, xmlEntityPtr ent) {
        // The lookup that follows a declaration (libxml2 keeps the text as written) is not a reference.
        const bool declaration = name && name == declared;
        declared = nullptr;
        if (!ent || aborted || declaration) return aborted ? nullptr : ent;
        expanded += Size(ctxt, ent, 0);
        if (expanded > budget) {
            Abort(ctxt, entityBound != TarnError::None ? entityBound : TarnError::EntityExpansion);
            return nullptr;
        }
        return ent;
    }
};

ParseState& StateOf(void* ctx) { return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void NoteRefusedEntity(xmlParserCtxtPtr ctxt) noexcept {
    if (ctxt && ctxt->_private) StateOf(ctxt).refusedEntity = true;
}

// The parse's structured error handler: keeps what says why a parse failed, prints nothing.
void ParseError(void* ctx, xmlErrorPtr e) {
    QuietErrors::Record(e); // a failed allocation fails the parse, whatever libxml2 makes of it
    if (!ctx || !static_cast<xmlParserCtxtPtr>(ctx)->_private || !e || e->level < XML_ERR_ERROR) return;
    ParseState& st = StateOf(ctx);
    if (e->domain == XML_FROM_NAMESPACE) {
        // A namespace name that is no URI (an IRI, "urn:a b") is reported, but the document is built as
        // libxml2 builds any other: only the other namespace errors make it not namespace-well-formed.
        if (e->code == XML_WAR_NS_URI) return;
        st.namespaceError = true;
    }
    (e->level == XML_ERR_FATAL ? st.fatal : st.error).Take(*e);
}

// An attribute value holding marks becomes text and reference nodes (the references have no entity).
bool Unmark(xmlAttrPtr attr) {
    xmlChar* whole = xmlNodeListGetString(attr->doc, attr->children, 1);
    if (!whole) return false;
    const std::string value(reinterpret_cast<const char*>(whole));
    xmlFree(whole);
    if (value.find(kReferenceMark) == std::string::npos) return true;
    std::vector<xmlNodePtr> nodes;
    bool ok = true;
    for (std::size_t at = 0; ok && at < value.size();) {
        std::size_t mark = value.find(kReferenceMark, at);
        const std::size_t end = mark == std::string::npos ? std::string::npos : value.find(';', mark);
        if (end == std::string::npos) mark = value.size();
        if (mark > at) {
            xmlNodePtr text = xmlNewDocTextLen(attr->doc, reinterpret_cast<const xmlChar*>(value.data() + at),
                                               static_cast<int>(mark - at));
            ok = text && (nodes.push_back(text), true);
        }
        if (mark == value.size()) break;
        const std::string name = value.substr(mark + kReferenceMark.size(), end - mark - kReferenceMark.size());
        xmlNodePtr ref = xmlNewReference(attr->doc, reinterpret_cast<const xmlChar*>(name.c_str()));
        if (ref) ref->children = ref->last = nullptr, ref->content = nullptr;
        ok = ok && ref && (nodes.push_back(ref), true);
        at = end + 1;
    }
    if (!ok) {
        for (xmlNodePtr n : nodes) xmlFreeNode(n);
        return false;
    }
    xmlFreeNodeList(attr->children);
    attr->children = attr->last = nullptr;
    for (xmlNodePtr n : nodes) {
        n->parent = reinterpret_cast<xmlNodePtr>(attr);
        n->prev = attr->last;
        if (attr->last)
            attr->last->next = n;
        else
            attr->children = n;
        attr->last = n;
    }
    return true;
}

// The start tag's element, just built: its marked attribute values become references.
void UnmarkAttributes(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* localname) {
    if (!st.marked) return;
    st.marked = false;
    xmlNodePtr element = ctxt->node;
    if (!element || element->type != XML_ELEMENT_NODE || !xmlStrEqual(element->name, localname)) return;
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
        if (!Unmark(attr)) return st.Abort(ctxt, TarnError::OutOfMemory);
}

// An attribute declaration's element and attribute, both as written (qualified).
std::string DefaultKey(const xmlChar* elementPrefix, const xmlChar* element, const xmlChar* prefix,
                       const xmlChar* name) {
    std::string key;
    if (elementPrefix) key.append(reinterpret_cast<const char*>(elementPrefix)).push_back(':');
    key.append(reinterpret_cast<const char*>(element)).push_back(' ');
    if (prefix) key.append(reinterpret_cast<const char*>(prefix)).push_back(':');
    key.append(reinterpret_cast<const char*>(name));
    return key;
}

// The start tag's attributes come with the defaults of the DTD last (nbDefaulted of them).
void StartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) noexcept
    try {
    ParseState& st = StateOf(ctx);
    if (++st.depth > kMaxDepth || nbAttributes + nbNamespaces > kMaxAttributes) {
        st.Abort(static_cast<xmlParserCtxtPtr>(ctx),
                 st.depth > kMaxDepth ? TarnError::NestingDepth : TarnError::AttributeCount);
        return;
    }
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (nbDefaulted == 0) {
        st.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, 0, attributes);
        return UnmarkAttributes(st, ctxt, localname);
    }
    // The defaults of declarations that are not processed are left out; the others are marked.
    std::vector<const xmlChar*> kept(attributes, attributes + 5 * (nbAttributes - nbDefaulted));
    for (int i = nbAttributes - nbDefaulted; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (!st.skippedDefaults.empty() && st.skippedDefaults.count(DefaultKey(prefix, localname, a[1], a[0])))
            continue;
        kept.insert(kept.end(), a, a + 5);
    }
    const int count = static_cast<int>(kept.size() / 5);
    const int defaulted = nbDefaulted - (nbAttributes - count);
    st.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, count, defaulted, kept.data());
    UnmarkAttributes(st, ctxt, localname);
    xmlNodePtr element = ctxt->node;
    if (!element || element->type != XML_ELEMENT_NODE || !xmlStrEqual(element->name, localname)) return;
    for (int i = count - defaulted; i < count; ++i) {
        const xmlChar** a = kept.data() + 5 * i;
        for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
            if (xmlStrEqual(attr->name, a[0]) && (attr->ns ? xmlStrEqual(attr->ns->href, a[2]) : !a[2]))
                MarkDefaulted(attr);
    }
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::OutOfMemory);
}

void EndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    ParseState& st = StateOf(ctx);
    --st.depth;
    st.endElementNs(ctx, localname, prefix, uri);
}

// A parameter-entity reference at the top of the internal subset is kept in the subset's list of
// declarations as a reference node (libxml2 leaves no trace of it), so that a save writes it back there.
void RecordParameterReference(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* name) noexcept {
    xmlDtdPtr dtd = ctxt->myDoc ? ctxt->myDoc->intSubset : nullptr;
    // The lookup that follows the entity's own declaration is no reference.
    if (!dtd || ctxt->inSubset != 1 || ctxt->inputNr != 1 || ctxt->disableSAX || name == st.declared) return;
    xmlNodePtr ref = xmlNewReference(ctxt->myDoc, name);
    if (!ref) return st.Abort(ctxt, TarnError::OutOfMemory);
    ref->children = ref->last = nullptr; // the general entity of that name, which this does not name
    ref->content = nullptr;
    xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), ref);
}

// What a parameter entity's replacement text declares in the internal subset stands in the subset's
// list as the reference only: while one of these lives around a declaration handler, a node the handler
// adds from such a text leaves the list (the declaration itself stays in force, in libxml2's tables),
// and a comment or processing instruction from it goes.
class ReplacementText {
public:
    explicit ReplacementText(xmlParserCtxtPtr ctxt) noexcept
        : m_dtd(ctxt->inSubset == 1 && ctxt->inputNr > 1 && ctxt->myDoc ? ctxt->myDoc->intSubset : nullptr),
          m_last(m_dtd ? m_dtd->last : nullptr) {}
    ~ReplacementText() {
        if (!m_dtd || m_dtd->last == m_last || !m_dtd->last) return;
        xmlNodePtr added = m_dtd->last;
        // By hand: xmlUnlinkNode would also take an entity out of the table that declares it.
        if (added->prev)
            added->prev->next = nullptr;
        else
            m_dtd->children = nullptr;
        m_dtd->last = added->prev;
        added->prev = nullptr;
        if (added->type == XML_COMMENT_NODE || added->type == XML_PI_NODE) {
            added->parent = nullptr;
            xmlFreeNode(added);
        }
    }
    ReplacementText(const ReplacementText&) = delete;
    ReplacementText& operator=(const ReplacementText&) = delete;

private:
    xmlDtdPtr m_dtd;
    xmlNodePtr m_last;
};

void ElementDecl(void* ctx, const xmlChar* name, int type, xmlElementContentPtr content) {
    const ReplacementText pe(static_cast<xmlParserCtxtPtr>(ctx));
    StateOf(ctx).elementDecl(ctx, name, type, content);
}

// Notations live only in a table, which a save writes whole: one a replacement text declares leaves it.
void NotationDecl(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlDtdPtr dtd = ctxt->inSubset == 1 && ctxt->inputNr > 1 && ctxt->myDoc ? ctxt->myDoc->intSubset : nullptr;
    const bool known = dtd && dtd->notations && xmlHashLookup(static_cast<xmlHashTablePtr>(dtd->notations), name);
    StateOf(ctx).notationDecl(ctx, name, publicId, systemId);
    if (!dtd || known || !dtd->notations) return;
    xmlHashRemoveEntry(static_cast<xmlHashTablePtr>(dtd->notations), name, [](void* payload, const xmlChar*) {
        auto* n = static_cast<xmlNotationPtr>(payload);
        xmlFree(const_cast<xmlChar*>(n->name));
        xmlFree(const_cast<xmlChar*>(n->PublicID));
        xmlFree(const_cast<xmlChar*>(n->SystemID));
        xmlFree(n);
    });
}

void Comment(void* ctx, const xmlChar* value) {
    const ReplacementText pe(static_cast<xmlParserCtxtPtr>(ctx));
    StateOf(ctx).comment(ctx, value);
}

void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    const ReplacementText pe(static_cast<xmlParserCtxtPtr>(ctx));
    StateOf(ctx).processingInstruction(ctx, target, data);
}

// Defaults declared for an element's attributes are added to every start tag, in quadratic time.
// (The handlers below run inside libxml2: what they cannot allocate stops the parse, nothing is thrown.)
void AttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                   const xmlChar* defaultValue, xmlEnumerationPtr tree) noexcept try {
    ParseState& st = StateOf(ctx);
    if (++st.declaredAttributes[reinterpret_cast<const char*>(elem)] > kMaxAttributes) {
        xmlFreeEnumeration(tree);
        st.Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::AttributeCount);
        return;
    }
    // libxml2 writes a declared default as it stores it, unescaped. The defaults it applies to start tags
    // come from its own copy (XML_PARSE_DTDATTR), so the declaration keeps the escaped form, which is
    // what must be written.
    std::string escaped;
    if (defaultValue && std::strpbrk(reinterpret_cast<const char*>(defaultValue), "&<")) {
        for (const char* c = reinterpret_cast<const char*>(defaultValue); *c; ++c) {
            if (*c == '&')
                escaped += "&amp;";
            else if (*c == '<')
                escaped += "&lt;";
            else
                escaped += *c;
        }
        defaultValue = reinterpret_cast<const xmlChar*>(escaped.c_str());
    }
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (defaultValue && def != XML_ATTRIBUTE_IMPLIED && def != XML_ATTRIBUTE_REQUIRED) {
        // The first declaration of an attribute is the one in force.
        std::string key = DefaultKey(nullptr, elem, nullptr, fullname);
        if (!st.SkipsDeclarations(ctxt))
            st.appliedDefaults.insert(key);
        else if (!st.appliedDefaults.count(key))
            st.skippedDefaults.insert(std::move(key));
    }
    xmlDtdPtr dtd = ctxt->myDoc ? (ctxt->inSubset == 2 ? ctxt->myDoc->extSubset : ctxt->myDoc->intSubset) : nullptr;
    xmlNodePtr last = dtd ? dtd->last : nullptr;
    const ReplacementText pe(ctxt);
    st.attributeDecl(ctx, elem, fullname, type, def, defaultValue, tree);
    // libxml2 drops a default that is not valid for the attribute's type (IDREF "34"), a validity error
    // only: the declaration would then be written without its default and not read back. Keep it.
    if (dtd && defaultValue && dtd->last != last && dtd->last && dtd->last->type == XML_ATTRIBUTE_DECL) {
        auto* decl = reinterpret_cast<xmlAttributePtr>(dtd->last);
        if (!decl->defaultValue)
            decl->defaultValue =
                dtd->doc && dtd->doc->dict ? xmlDictLookup(dtd->doc->dict, defaultValue, -1) : xmlStrdup(defaultValue);
    }
} catch (...) {
    xmlFreeEnumeration(tree);
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::OutOfMemory);
}

// libxml2's own entity lookup loads a declared external entity through the process-wide entity loader,
// which a host program may have replaced: the engine looks first, and libxml2 is never handed an external
// entity it would load. A document's external entities are empty stand-ins (the document opens without
// them); a stylesheet's local ones are read here.
xmlChar g_nothing[1] = {0};

xmlEntityPtr StandInFor(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr declared) noexcept {
    try {
        auto [it, added] = st.standIns.try_emplace(declared);
        ParseState::StandIn& in = it->second;
        if (added) {
            in.name.assign(reinterpret_cast<const char*>(declared->name));
            in.entity.type = XML_ENTITY_DECL;
            in.entity.name = reinterpret_cast<const xmlChar*>(in.name.c_str());
            in.entity.etype = declared->etype == XML_EXTERNAL_PARAMETER_ENTITY ? XML_INTERNAL_PARAMETER_ENTITY
                                                                               : XML_INTERNAL_GENERAL_ENTITY;
            in.entity.content = g_nothing;
            in.entity.doc = ctxt->myDoc;
        }
        return &in.entity;
    } catch (...) {
        st.Abort(ctxt, TarnError::OutOfMemory);
        return nullptr;
    }
}

// The text of a stylesheet's external entity read into the declared entity, which becomes an internal one:
// libxml2 parses it from memory relative to the entity's own URI, and the budget counts it at every
// reference. Only UTF-8 (or ASCII) files; the text declaration is taken off, as the parser would.
bool ReadEntityFile(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr ent, const std::string& path);

bool ReadLocalEntity(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    const auto* system = reinterpret_cast<const char*>(ent->URI ? ent->URI : ent->SystemID);
    std::string path;
    if (!LocalFileFor(system, reinterpret_cast<const char*>(ent->ExternalID), path)) return false;
    return ReadEntityFile(st, ctxt, ent, path);
}

// Reads a file whole within the budget; false when it cannot be read or holds a NUL.
bool ReadWhole(ParseState& st, xmlParserCtxtPtr ctxt, const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > st.budget) {
            st.Abort(ctxt, TarnError::EntityExpansion);
            return false;
        }
    }
    return text.find('\0') == std::string::npos;
}

bool ReadEntityFile(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr ent, const std::string& path) {
    std::string text;
    if (!ReadWhole(st, ctxt, path, text)) return false;
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "<?xml") == 0 && text.size() > start + 5 && std::strchr(" \t\r\n", text[start + 5])) {
        const std::size_t end = text.find("?>", start);
        if (end == std::string::npos) return false;
        const std::size_t encoding = text.find("encoding", start);
        if (encoding != std::string::npos && encoding < end) {
            const std::size_t quote = text.find_first_of("\"'", encoding);
            if (quote == std::string::npos || quote > end) return false;
            const std::size_t close = text.find(text[quote], quote + 1);
            if (close == std::string::npos || close > end) return false;
            std::string name = text.substr(quote + 1, close - quote - 1);
            for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            const bool utf8 = name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
            if (!utf8) return false;
        }
        start = end + 2;
    }
    xmlChar* content =
        xmlStrndup(reinterpret_cast<const xmlChar*>(text.data() + start), static_cast<int>(text.size() - start));
    if (!content) {
        st.Abort(ctxt, TarnError::OutOfMemory);
        return false;
    }
    st.converted.emplace_back(ent, ent->etype); // its declaration is external again once the parse is done
    ent->content = content;
    ent->length = static_cast<int>(text.size() - start);
    ent->etype =
        ent->etype == XML_EXTERNAL_PARAMETER_ENTITY ? XML_INTERNAL_PARAMETER_ENTITY : XML_INTERNAL_GENERAL_ENTITY;
    if (ent->URI) st.trustedFiles[reinterpret_cast<const char*>(ent->URI)] = path.substr(0, path.rfind('/'));
    return true;
}

// A document's external entity is read when the system catalog maps it to a local file, or when a file
// read that way declares it, relative to that file and inside its folder.
bool ReadMappedEntity(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    const auto* system = reinterpret_cast<const char*>(ent->SystemID);
    std::string path;
    bool found = CatalogFileFor(system, reinterpret_cast<const char*>(ent->ExternalID), path);
    if (!found && ent->URI) {
        auto it = st.declaredIn.find(ent);
        std::string local;
        found = it != st.declaredIn.end() && LocalPath(reinterpret_cast<const char*>(ent->URI), local) &&
                InsideFolder(path = RealPath(local), it->second) && IsReadableFile(path);
    }
    if (!found || !ReadEntityFile(st, ctxt, ent, path)) return false;
    st.outside.insert(ent);
    return true;
}

// The entity a reference uses in place of a declared external one: the declaration itself once read.
xmlEntityPtr External(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr declared) noexcept {
    try {
        if (st.localEntities ? ReadLocalEntity(st, ctxt, declared) : ReadMappedEntity(st, ctxt, declared))
            return declared;
    } catch (...) { st.Abort(ctxt, TarnError::OutOfMemory); }
    return st.aborted ? nullptr : StandInFor(st, ctxt, declared);
}

// An empty stand-in expands to nothing, so the parse leaves no trace of the reference: the tree keeps a
// reference node in its place, which the saves write back and which reads as empty.
void KeepReference(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* name) noexcept {
    if (ctxt->inSubset != 0 || !ctxt->node || ctxt->disableSAX) return;
    xmlNodePtr ref = xmlNewReference(ctxt->myDoc, name);
    if (ref) ref->content = nullptr; // the declaration's text, which was not taken in
    if (!ref || !xmlAddChild(ctxt->node, ref)) {
        xmlFreeNode(ref);
        st.Abort(ctxt, TarnError::OutOfMemory);
    }
}

// White space that follows a kept reference is character data beside the entity's (unknown) text, though
// libxml2's test for blank text, which looks for a text node before it, calls it ignorable.
void IgnorableWhitespace(void* ctx, const xmlChar* ch, int len) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->node && ctxt->node->last && ctxt->node->last->type == XML_ENTITY_REF_NODE)
        ctxt->sax->characters(ctx, ch, len);
}

// A reference in content to an entity from outside the document becomes a reference node whose entity
// holds the text (libxml2 builds one where it does not substitute): substitution is off until its
// reference node is made (Reference).
void KeepAsReference(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    // A stylesheet is parsed as libxslt expects it, substituted.
    if (st.localEntities || ctxt->inSubset != 0 || ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE) return;
    st.keeping.push_back(ent);
    ctxt->replaceEntities = 0;
}

void Reference(void* ctx, const xmlChar* name) noexcept {
    ParseState& st = StateOf(ctx);
    st.reference(ctx, name);
    if (!st.keeping.empty() && xmlStrEqual(st.keeping.back()->name, name)) {
        st.keeping.pop_back();
        if (st.keeping.empty()) static_cast<xmlParserCtxtPtr>(ctx)->replaceEntities = 1;
    }
}

xmlEntityPtr MarkFor(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* name) {
    const std::string key(reinterpret_cast<const char*>(name));
    auto [it, added] = st.markers.try_emplace(key);
    ParseState::StandIn& in = it->second;
    if (added) {
        in.name = key;
        in.content.assign(kReferenceMark).append(key).push_back(';');
        in.entity.type = XML_ENTITY_DECL;
        in.entity.name = reinterpret_cast<const xmlChar*>(in.name.c_str());
        in.entity.etype = XML_INTERNAL_GENERAL_ENTITY;
        in.entity.content = reinterpret_cast<xmlChar*>(in.content.data());
        in.entity.length = static_cast<int>(in.content.size());
        in.entity.doc = ctxt->myDoc;
    }
    st.marked = true;
    return &in.entity;
}

xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) noexcept try {
    ParseState& st = StateOf(ctx);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    const bool predefined = ctxt->inSubset == 0 && xmlGetPredefinedEntity(name);
    xmlEntityPtr declared = predefined || !ctxt->myDoc ? nullptr : xmlGetDocEntity(ctxt->myDoc, name);
    // Undeclared where a DTD that was not read may declare it: libxml2 drops the reference from an
    // attribute value (and puts a reference node beside the element); a mark keeps it in its place.
    if (!declared && !predefined && ctxt->inSubset == 0 && ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE &&
        ctxt->standalone != 1 && (ctxt->hasExternalSubset || ctxt->hasPErefs) && !st.getEntity(ctx, name))
        return st.Count(ctxt, name, MarkFor(st, ctxt, name));
    // A declaration that is not processed declares nothing: in content its reference is kept, empty (in
    // an attribute value libxml2 expands it all the same).
    if (declared && ctxt->inSubset == 0 && ctxt->instate != XML_PARSER_ATTRIBUTE_VALUE && !st.skippedEntities.empty() &&
        st.skippedEntities.count(declared)) {
        xmlEntityPtr used = st.Count(ctxt, name, StandInFor(st, ctxt, declared));
        if (used) KeepReference(st, ctxt, name);
        return used;
    }
    if (declared && declared->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY && !declared->content) {
        // In an attribute value the reference is an error that libxml2 reports without loading anything.
        if (ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE) return declared;
        xmlEntityPtr used = st.Count(ctxt, name, External(st, ctxt, declared));
        if (used && used != declared) KeepReference(st, ctxt, name);
        if (used == declared) KeepAsReference(st, ctxt, declared);
        return used;
    }
    xmlEntityPtr used = st.Count(ctxt, name, st.getEntity(ctx, name));
    if (used && !st.outside.empty() && st.outside.count(used)) KeepAsReference(st, ctxt, used);
    return used;
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::OutOfMemory);
    return nullptr;
}

xmlEntityPtr GetParameterEntity(void* ctx, const xmlChar* name) noexcept try {
    ParseState& st = StateOf(ctx);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    RecordParameterReference(st, ctxt, name);
    const bool reference = name != st.declared;
    xmlEntityPtr declared = ctxt->myDoc ? xmlGetParameterEntity(ctxt->myDoc, name) : nullptr;
    xmlEntityPtr used = nullptr;
    bool read = true;
    if (declared && reference && st.skippedEntities.count(declared)) {
        used = st.Count(ctxt, name, StandInFor(st, ctxt, declared));
        read = false;
    } else if (declared && declared->etype == XML_EXTERNAL_PARAMETER_ENTITY && !declared->content) {
        used = st.Count(ctxt, name, External(st, ctxt, declared));
        read = used == declared; // else an empty stand-in
    } else {
        used = st.Count(ctxt, name, st.getParameterEntity(ctx, name));
        read = used != nullptr; // else undeclared
    }
    if (reference && !read) st.unreadReference = true;
    return used;
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::OutOfMemory);
    return nullptr;
}

void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                xmlChar* content) noexcept try {
    ParseState& st = StateOf(ctx);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    const bool parameter = type == XML_INTERNAL_PARAMETER_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY;
    const auto lookup = [&] {
        return !ctxt->myDoc ? nullptr
               : parameter  ? xmlGetParameterEntity(ctxt->myDoc, name)
                            : xmlGetDocEntity(ctxt->myDoc, name);
    };
    xmlEntityPtr before = st.SkipsDeclarations(ctxt) ? lookup() : nullptr;
    {
        const ReplacementText pe(ctxt);
        st.entityDecl(ctx, name, type, publicId, systemId, content);
    }
    if (st.SkipsDeclarations(ctxt) && !before) {
        if (xmlEntityPtr added = lookup()) st.skippedEntities.insert(added);
    }
    // Declared in a file the catalog led to: the entity comes from outside the document.
    if (!st.trustedFiles.empty() && ctxt->input && ctxt->input->filename) {
        auto it = st.trustedFiles.find(ctxt->input->filename);
        xmlEntityPtr added = it != st.trustedFiles.end() ? lookup() : nullptr;
        if (added && added != before) {
            st.declaredIn[added] = it->second;
            st.outside.insert(added);
        }
    }
    // Only an internal entity's declaration is followed by that lookup.
    const bool internal = type == XML_INTERNAL_GENERAL_ENTITY || type == XML_INTERNAL_PARAMETER_ENTITY;
    st.declared = internal ? name : nullptr;
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::OutOfMemory);
}

// libxml2's table of the defaults it adds to start tags (xmlDefAttrs, private to parser.c in 2.9.14): per
// element, five slots an attribute (local name, prefix, value, value end, external), from "first" on.
struct DefaultAttributes {
    int count;
    int capacity;
    const xmlChar* first;
};

// Namespace declarations are not taken from defaults: a namespace the document does not declare would
// move its elements (XHTML's DTD fixes xmlns on html) and be written by saves that reproduce the file.
void DropNamespaceDefaults(xmlParserCtxtPtr ctxt) noexcept {
    if (!ctxt->attsDefault) return;
    xmlHashScanFull(
        ctxt->attsDefault,
        [](void* payload, void*, const xmlChar*, const xmlChar*, const xmlChar*) {
            auto* table = static_cast<DefaultAttributes*>(payload);
            const xmlChar** values = &table->first;
            int kept = 0;
            for (int i = 0; i < table->count; ++i) {
                const xmlChar** a = values + 5 * i;
                if ((!a[1] && xmlStrEqual(a[0], BAD_CAST "xmlns")) || xmlStrEqual(a[1], BAD_CAST "xmlns")) continue;
                if (kept != i) std::copy(a, a + 5, values + 5 * kept);
                ++kept;
            }
            table->count = kept;
        },
        nullptr);
}

// Runs once the internal subset is read: reads the external one (through ResolveSubset).
void ExternalSubset(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (StateOf(ctx).externalSubset) StateOf(ctx).externalSubset(ctx, name, publicId, systemId);
    DropNamespaceDefaults(ctxt);
}

// The external DTD subset is read only where the system catalog maps it to a local file, whatever the
// host's loader or libxml2's defaults would do.
xmlParserInputPtr ResolveSubset(void* ctx, const xmlChar* publicId, const xmlChar* systemId) noexcept try {
    ParseState& st = StateOf(ctx);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    std::string path, text;
    if (!CatalogFileFor(reinterpret_cast<const char*>(systemId), reinterpret_cast<const char*>(publicId), path) ||
        !ReadWhole(st, ctxt, path, text))
        return nullptr;
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(text.data(), static_cast<int>(text.size()), XML_CHAR_ENCODING_NONE);
    xmlParserInputPtr input = buffer ? xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE) : nullptr;
    if (!input) {
        xmlFreeParserInputBuffer(buffer);
        st.Abort(ctxt, TarnError::OutOfMemory);
        return nullptr;
    }
    input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(path.c_str())));
    st.trustedFiles[path] = path.substr(0, path.rfind('/'));
    return input;
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), TarnError::OutOfMemory);
    return nullptr;
}

int Options(const ParseOptions& options) {
    // XML_PARSE_HUGE lifts libxml2's limits on text size and depth; ParseState puts the engine's bounds
    // in their place. Entities are substituted, but the loader fetches no external one.
    // XML_PARSE_COMPACT keeps text shorter than 16 bytes inside its node (in the properties and nsDef
    // fields, which text nodes do not use) instead of in a block of its own: a fifth less memory for a
    // typical document of short values. Every libxml2 call that changes or frees text knows that form,
    // and the engine changes text only through them.
    // XML_PARSE_DTDATTR applies the defaults of attribute declarations to start tags (marked, see
    // MarkDefaulted).
    int flags = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT | XML_PARSE_NOERROR |
                XML_PARSE_NOWARNING | XML_PARSE_DTDATTR;
    if (options.cdataAsText) flags |= XML_PARSE_NOCDATA;
    // Blank text is dropped by the engine's handler (NewContext), not by XML_PARSE_NOBLANKS, which would
    // put libxml2's own back at every read.
    return flags;
}

// A parser context wired to the engine's handlers; null when memory ran out.
xmlParserCtxtPtr NewContext(const ParseOptions& options, ParseState& st) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    if (options.dict) {
        xmlDictFree(ctxt->dict);
        ctxt->dict = options.dict;
        xmlDictReference(ctxt->dict);
    }
    xmlCtxtUseOptions(ctxt, Options(options));
    xmlSAXHandlerPtr sax = ctxt->sax;
    sax->serror = ParseError;
    sax->error = nullptr;
    sax->warning = nullptr;
    sax->fatalError = nullptr;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    st.startElementNs = sax->startElementNs;
    st.endElementNs = sax->endElementNs;
    st.getEntity = sax->getEntity;
    st.getParameterEntity = sax->getParameterEntity;
    st.attributeDecl = sax->attributeDecl;
    st.entityDecl = sax->entityDecl;
    st.elementDecl = sax->elementDecl;
    st.notationDecl = sax->notationDecl;
    st.comment = sax->comment;
    st.processingInstruction = sax->processingInstruction;
    sax->elementDecl = ElementDecl;
    sax->ignorableWhitespace = options.keepBlanks ? sax->characters : IgnorableWhitespace;
    sax->notationDecl = NotationDecl;
    sax->comment = Comment;
    sax->processingInstruction = ProcessingInstruction;
    sax->startElementNs = StartElementNs;
    sax->endElementNs = EndElementNs;
    sax->getEntity = GetEntity;
    sax->getParameterEntity = GetParameterEntity;
    sax->attributeDecl = AttributeDecl;
    sax->resolveEntity = ResolveSubset;
    st.externalSubset = sax->externalSubset;
    sax->externalSubset = ExternalSubset;
    st.reference = sax->reference;
    sax->reference = Reference;
    st.localEntities = options.localEntities;
    sax->entityDecl = EntityDecl;
    ctxt->_private = &st;
    return ctxt;
}

// Notes why a parse failed: a bound of the engine, else the first fatal error libxml2 reported, else
// the first error.
Status NoteParseFailure(const ParseState& st, bool externalSubset, Status status) noexcept {
    char text[160];
    switch (st.bound) {
    case TarnError::NestingDepth:
        std::snprintf(text, sizeof text, "elements nest deeper than %d levels", kMaxDepth);
        return Fail(status, st.bound, text, st.boundLine, st.boundColumn);
    case TarnError::AttributeCount:
        std::snprintf(text, sizeof text, "an element holds more than %d attributes", kMaxAttributes);
        return Fail(status, st.bound, text, st.boundLine, st.boundColumn);
    case TarnError::EntityExpansion:
        std::snprintf(text, sizeof text, "entity references expand to more than %zu characters", kEntityBudget);
        return Fail(status, st.bound, text, st.boundLine, st.boundColumn);
    default:
        break;
    }
    const Reported& e = st.fatal.set ? st.fatal : st.error;
    if (!e.set) return Fail(status, TarnError::NotWellFormed, "the document has no root element");
    TarnError why = TarnError::NotWellFormed;
    if (e.code == XML_ERR_NO_MEMORY)
        why = TarnError::OutOfMemory;
    else if (e.domain == XML_FROM_I18N || e.code == XML_ERR_UNSUPPORTED_ENCODING || e.code == XML_ERR_UNKNOWN_ENCODING)
        why = TarnError::Encoding;
    else if (e.code == XML_ERR_ENTITY_IS_EXTERNAL ||
             (e.code == XML_ERR_UNDECLARED_ENTITY && (st.refusedEntity || externalSubset)))
        why = TarnError::ExternalEntity; // declared or needed in what is never read
    else if (e.domain == XML_FROM_IO)
        why = TarnError::Io;
    return Fail(status, why, e.message, e.line, e.column);
}

// Takes the document out of a finished parse, or frees it when the parse is not to be trusted.
Status Finish(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const ParseState& st, bool inputRefused, const QuietErrors& quiet,
              xmlDocPtr& out) {
    if (ctxt->myDoc && ctxt->myDoc != doc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    // After a failed allocation libxml2 stops or carries on without what it could not build, and may
    // still call the document well-formed.
    const bool outOfMemory = ctxt->errNo == XML_ERR_NO_MEMORY || quiet.OutOfMemory();
    const bool good = doc && ctxt->wellFormed && !st.namespaceError && !st.aborted && !inputRefused && !outOfMemory &&
                      xmlDocGetRootElement(doc);
    const bool bounds = st.aborted || inputRefused || outOfMemory;
    const bool externalSubset = ctxt->hasExternalSubset != 0;
    if (outOfMemory) Fail(kOutOfMemory, TarnError::OutOfMemory, "memory ran out");
    if (doc)
        for (const auto& [ent, etype] : st.converted) ent->etype = etype;
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!good) {
        xmlFreeDoc(doc);
        // A refused input and a failed read are noted where they happen.
        return NoteParseFailure(st, externalSubset, bounds ? kOutOfMemory : kSyntax);
    }
    out = doc;
    return kOk;
}

// The file is read in large blocks: a few system calls per megabyte instead of one per 4,000 bytes (what
// the parser asks for), and each block is scanned whole before the parser sees any of it. A file of more
// than one block is read and scanned one block ahead on a second thread, while the parser works on the
// block before: where a second core is free, the scan costs no time.
class FileInput {
public:
    static constexpr std::size_t kBlock = 256 * 1024;

    explicit FileInput(int fd) noexcept : m_fd(fd) {}
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    ~FileInput() { Stop(); }

    // Ends the reading ahead: the scanner is then this thread's alone.
    void Stop() noexcept {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // False when memory runs out. ahead: read on a second thread (where one can be started).
    bool Start(bool ahead) noexcept {
        for (Block& b : m_blocks) {
            b.data.reset(new (std::nothrow) char[kBlock]);
            if (!b.data) return false;
            if (!ahead) return true;
        }
        try {
            m_thread = std::thread(&FileInput::Produce, this);
        } catch (...) {} // read in line then
        return true;
    }

    // The parser's read callback: up to length bytes, 0 at the end, -1 on failure.
    int Read(char* buffer, int length) {
        Block* b = &m_blocks[m_current];
        // Only a block the parser's side has taken is read here: the other thread may be filling the rest.
        if (!m_taken || (m_at == b->size && b->status == Block::kData)) {
            if (!m_thread.joinable()) {
                Fill(*b);
                m_taken = true;
            } else {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_taken) {
                    b->full = false;
                    m_current ^= 1;
                    b = &m_blocks[m_current];
                    m_changed.notify_all();
                }
                m_changed.wait(lock, [b] { return b->full; });
                m_taken = true;
            }
            m_at = 0;
        }
        // Failures are noted here, on the parser's thread, whose record the call reads.
        if (b->status == Block::kFailed) return FailFile(-1, TarnError::Io, "the file cannot be read", m_readError);
        if (b->status == Block::kRefused) {
            m_refused = true;
            int line = 0, column = 0;
            RefusedAt(line, column);
            m_scanner.Fail(line, column);
            return -1;
        }
        if (b->status != Block::kData) return 0;
        const std::size_t take = std::min(static_cast<std::size_t>(std::max(length, 0)), b->size - m_at);
        std::memcpy(buffer, b->data.get() + m_at, take);
        m_at += take;
        return static_cast<int>(take);
    }

    bool Refused() const noexcept { return m_refused; }
    // Characters of the input, once it is read whole (and Stop has been called).
    std::size_t Characters() const noexcept { return m_scanner.Characters(); }

private:
    struct Block {
        enum Status { kData, kEnd, kFailed, kRefused };
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        Status status = kData;
        bool full = false; // filled and not yet given back by the parser's side
    };

    void Fill(Block& b) noexcept {
        ssize_t n = 0;
        do n = ::read(m_fd, b.data.get(), kBlock);
        while (n < 0 && errno == EINTR);
        b.size = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n < 0) {
            m_readError = errno;
            b.status = Block::kFailed;
        } else if (n == 0)
            b.status = m_scanner.Finish() ? Block::kEnd : Block::kRefused;
        else
            b.status =
                m_scanner.Feed(reinterpret_cast<unsigned char*>(b.data.get()), b.size) ? Block::kData : Block::kRefused;
    }

    // Where the scanner refused the input: the file is read again up to there (only on this failure).
    void RefusedAt(int& line, int& column) const noexcept {
        std::size_t at = 0;
        if (!m_scanner.RefusedAt(at)) return;
        int l = 1, c = 1;
        char buffer[65536];
        for (std::size_t done = 0; done < at;) {
            const ssize_t n = ::pread(m_fd, buffer, std::min(sizeof buffer, at - done), static_cast<off_t>(done));
            if (n <= 0) return;
            Advance(buffer, static_cast<std::size_t>(n), l, c);
            done += static_cast<std::size_t>(n);
        }
        line = l;
        column = c;
    }

    // The second thread: fills the blocks in turn as the parser gives them back, until the end.
    void Produce() noexcept {
        for (int i = 0;; i ^= 1) {
            Block& b = m_blocks[i];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !b.full || m_stop; });
                if (m_stop) return;
            }
            Fill(b);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                b.full = true;
            }
            m_changed.notify_all();
            if (b.status != Block::kData) return;
        }
    }

    const int m_fd;
    AttributeScanner m_scanner{Input::File}; // used by one thread at a time: the reading one
    int m_readError = 0;
    Block m_blocks[2];
    int m_current = 0;
    std::size_t m_at = 0;
    bool m_taken = false; // the parser's side holds m_blocks[m_current]
    bool m_refused = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
};

int ReadInput(void* context, char* buffer, int length) {
    return static_cast<FileInput*>(context)->Read(buffer, length);
}

int CloseInput(void*) { return 0; }

struct ParsingScope {
    ParsingScope() noexcept { ++t_parsing; }
    ~ParsingScope() { --t_parsing; }
    ParsingScope(const ParsingScope&) = delete;
    ParsingScope& operator=(const ParsingScope&) = delete;
};

// LoadXml text keeps the encoding its declaration names, for Save, though it was not decoded with it.
bool KeepDeclaredEncoding(const std::string& text, xmlDocPtr doc) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Only a real declaration (standalone is -1 when libxml2 saw none), not a PI whose target starts "xml".
    if (doc->encoding || doc->standalone == -1 || text.compare(0, 5, "<?xml") != 0 || text.size() < 6 ||
        !space(text[5]))
        return true;
    const std::size_t end = text.find("?>");
    for (std::size_t at = text.find("encoding", 5); at != std::string::npos && at < end;
         at = text.find("encoding", at + 1)) {
        if (!space(text[at - 1])) continue;
        std::size_t i = at + 8;
        while (i < end && space(text[i])) ++i;
        if (i >= end || text[i] != '=') continue;
        for (++i; i < end && space(text[i]);) ++i;
        if (i >= end || (text[i] != '"' && text[i] != '\'')) return true;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos || close > end) return true;
        doc->encoding =
            xmlStrndup(reinterpret_cast<const xmlChar*>(text.data() + i + 1), static_cast<int>(close - i - 1));
        return doc->encoding != nullptr;
    }
    return true;
}

// The document's URL: an absolute, escaped file: URI, so that references relative to the document
// (a stylesheet's imports) resolve whatever the working folder and whatever "#" or "?" the path holds.
std::string FileUri(const std::string& path) {
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size())) absolute = std::string(cwd.c_str()) + "/" + path;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : absolute) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri += {'%', hex[c >> 4], hex[c & 0xF]};
        }
    }
    return uri;
}

// An unparsed entity names its file relative to the path the document was opened by, as that was given:
// libxml2 resolved it against the document's file: URI, which unparsed-entity-uri() would then report.
void UnparsedEntitiesAsGiven(xmlDocPtr doc, const std::string& path) noexcept {
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (!dtd || !dtd->entities) continue;
        xmlHashScan(
            static_cast<xmlHashTablePtr>(dtd->entities),
            [](void* payload, void* given, const xmlChar*) {
                auto* ent = static_cast<xmlEntityPtr>(payload);
                if (ent->etype != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY || !ent->SystemID) return;
                xmlChar* uri = xmlBuildURI(ent->SystemID, static_cast<const xmlChar*>(given));
                if (!uri) return; // kept as libxml2 made it
                xmlFree(const_cast<xmlChar*>(ent->URI));
                ent->URI = uri;
            },
            const_cast<char*>(path.c_str()));
    }
}

} // namespace

namespace {
char g_defaulted; // its address marks an attribute
} // namespace

void MarkDefaulted(_xmlAttr* attr) noexcept { attr->psvi = &g_defaulted; }
bool IsDefaulted(const _xmlAttr* attr) noexcept { return attr->psvi == &g_defaulted; }
void MarkSpecified(_xmlAttr* attr) noexcept {
    if (attr->psvi == &g_defaulted) attr->psvi = nullptr;
}

bool HoldsUnresolvedEntities(const _xmlDoc* doc) noexcept {
    const xmlDtd* dtd = doc->intSubset;
    if (dtd && (dtd->ExternalID || dtd->SystemID) && !doc->extSubset) return true;
    for (const xmlNode* n = dtd ? dtd->children : nullptr; n; n = n->next) {
        if (n->type != XML_ENTITY_REF_NODE) continue;
        const xmlEntity* pe = xmlGetParameterEntity(const_cast<xmlDocPtr>(doc), n->name);
        if (!pe || !pe->content) return true;
    }
    // A reference whose entity was read points at it; the others hold nothing.
    for (const xmlNode* n = xmlDocGetRootElement(const_cast<xmlDocPtr>(doc)); n;) {
        if (n->type == XML_ENTITY_REF_NODE && (!n->children || !n->children->children)) {
            const xmlEntity* e = n->children && n->children->type == XML_ENTITY_DECL
                                     ? reinterpret_cast<const xmlEntity*>(n->children)
                                     : nullptr;
            if (!e || !e->content || n->content == nullptr) return true;
        }
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && !n->next) {
            n = n->parent;
            if (n && n->type == XML_DOCUMENT_NODE) return false;
        }
        if (n) n = n->next;
    }
    return false;
}

void InstallEntityLoader() noexcept {
    // Process-wide by libxml2's design: other users of libxml2 keep the loader they had, because this one
    // refuses only while one of the engine's parses runs on the calling thread.
    g_previousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(RefusingLoader);
}

namespace {
// The calling thread's error-handler slots in libxml2, looked up once per thread: each lookup costs
// about as much as a small node operation, and quiet scopes surround many of those.
struct ErrorSlots {
    xmlGenericErrorFunc* generic = __xmlGenericError();
    void** genericContext = __xmlGenericErrorContext();
    xmlStructuredErrorFunc* structured = __xmlStructuredError();
    void** structuredContext = __xmlStructuredErrorContext();
};

ErrorSlots& Slots() noexcept {
    thread_local ErrorSlots slots;
    return slots;
}
} // namespace

QuietErrors::QuietErrors() noexcept : m_failures(t_allocationFailures) {
    ErrorSlots& slots = Slots();
    m_genericContext = *slots.genericContext;
    m_generic = reinterpret_cast<void*>(*slots.generic);
    m_structuredContext = *slots.structuredContext;
    m_structured = reinterpret_cast<void*>(*slots.structured);
    // What xmlSetGenericErrorFunc and xmlSetStructuredErrorFunc do.
    *slots.genericContext = nullptr;
    *slots.generic = SilentGeneric;
    *slots.structuredContext = nullptr;
    *slots.structured = SilentStructured;
}

QuietErrors::~QuietErrors() {
    ErrorSlots& slots = Slots();
    *slots.genericContext = m_genericContext;
    *slots.generic = reinterpret_cast<xmlGenericErrorFunc>(m_generic);
    *slots.structuredContext = m_structuredContext;
    *slots.structured = reinterpret_cast<xmlStructuredErrorFunc>(m_structured);
}

bool QuietErrors::OutOfMemory() const noexcept { return t_allocationFailures != m_failures; }

void QuietErrors::Record(const xmlError* error) noexcept {
    if (error && error->code == XML_ERR_NO_MEMORY) ++t_allocationFailures;
}

void QuietErrors::RecordAllocationFailure() noexcept { ++t_allocationFailures; }

Status ParseFile(const std::string& nativePath, const ParseOptions& options, _xmlDoc*& out) {
    out = nullptr;
    Initialise();
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FailFile(kIo, errno == ENOENT || errno == ENOTDIR ? TarnError::FileMissing : TarnError::Io,
                        "the file cannot be opened", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::fcntl(fd, F_SETFL, 0); // the probe was non-blocking; reading a regular file need not be
    struct stat info {};
    const bool large = ::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(FileInput::kBlock);
    FileInput in(fd);
    if (!in.Start(large)) return Fail(kOutOfMemory, TarnError::OutOfMemory, "memory ran out");

    const std::string uri = FileUri(nativePath); // before the context, which nothing may leave behind
    QuietErrors quiet;
    ParsingScope scope;
    ParseState st;
    // Until the whole file is read its bytes stand for its characters, of which there are no more.
    if (info.st_size > 0) st.budget = EntityBudget(static_cast<std::size_t>(info.st_size));
    xmlParserCtxtPtr ctxt = NewContext(options, st);
    if (!ctxt) return Fail(kOutOfMemory, TarnError::OutOfMemory, "memory ran out");
    xmlDocPtr doc = xmlCtxtReadIO(ctxt, ReadInput, CloseInput, &in, uri.c_str(), nullptr, Options(options));
    in.Stop();
    const bool overBudget = st.expanded > EntityBudget(in.Characters());
    if (overBudget && !st.aborted)
        Fail(kFail, TarnError::EntityExpansion, "entity references expand to more than the engine's budget");
    const Status s = Finish(ctxt, doc, st, in.Refused() || overBudget, quiet, out);
    if (out) UnparsedEntitiesAsGiven(out, nativePath);
    return s;
}

Status ParseText(const std::string& utf8, const ParseOptions& options, _xmlDoc*& out) {
    out = nullptr;
    Initialise();
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        return Fail(kOutOfMemory, TarnError::InputSize, "the text is larger than 2 GiB");
    AttributeScanner scanner(Input::Characters);
    const bool scanned =
        scanner.Feed(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()) && scanner.Finish();
    if (!scanned) {
        std::size_t at = 0;
        int line = 1, column = 1;
        if (!scanner.RefusedAt(at) || at > utf8.size())
            line = column = 0;
        else
            Advance(utf8.data(), at, line, column);
        return scanner.Fail(line, column);
    }

    QuietErrors quiet;
    ParsingScope scope;
    ParseState st;
    st.budget = EntityBudget(scanner.Characters());
    xmlParserCtxtPtr ctxt = NewContext(options, st);
    if (!ctxt) return Fail(kOutOfMemory, TarnError::OutOfMemory, "memory ran out");
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr,
                                      Options(options) | XML_PARSE_IGNORE_ENC);
    const Status s = Finish(ctxt, doc, st, false, quiet, out);
    if (out && !KeepDeclaredEncoding(utf8, out)) {
        xmlFreeDoc(out);
        out = nullptr;
        return Fail(kOutOfMemory, TarnError::OutOfMemory, "memory ran out");
    }
    return s;
}

} // namespace Nimbrel::Engine
