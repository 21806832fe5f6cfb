#include "Parse.h"

#include "Dom.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace Nimbrel::Engine {

namespace {

void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

// Set while one of the engine's parses runs on this thread: the entity loader then refuses everything.
thread_local int t_parsing = 0;
xmlExternalEntityLoader g_previousLoader = nullptr;

xmlParserInputPtr RefusingLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (t_parsing > 0) return nullptr;
    return g_previousLoader ? g_previousLoader(url, id, ctxt) : nullptr;
}

// Counts attributes per start tag in the raw input before libxml2 sees it: libxml2 checks duplicate
// attributes in quadratic time, so a hostile tag must be refused before it is parsed.
class AttributeScanner {
public:
    // Feeds raw bytes; false once a start tag holds more than kMaxAttributes attributes or the
    // input is in an encoding the scanner cannot read.
    bool Feed(const unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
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
    // At the end of the input: a head shorter than four bytes is read as bytes.
    bool Finish() {
        if (m_width == 0) {
            m_width = 1;
            return Replay();
        }
        return !m_refused;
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
            m_refused = true; // EBCDIC: its markup characters are not ASCII
    }

    // One-byte units. The states most bytes are read in are stepped through here; only the rest go through
    // Unit. Text and quoted values are skipped with memchr, names in tags byte by byte (they are short).
    bool Bytes(const unsigned char* bytes, std::size_t count) {
        if (std::memchr(bytes, 0, count)) return Unit(0);
        const unsigned char* p = bytes;
        const unsigned char* const end = bytes + count;
        while (p < end) {
            switch (m_state) {
            case State::Text:
                p = static_cast<const unsigned char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
                if (!p) return true;
                ++p;
                m_state = State::Lt;
                break;
            case State::TagQuote:
                p = static_cast<const unsigned char*>(
                    std::memchr(p, static_cast<int>(m_quote), static_cast<std::size_t>(end - p)));
                if (!p) return true;
                ++p;
                m_state = State::Tag;
                break;
            case State::EndTag:
                while (*p != '>')
                    if (++p == end) return true;
                ++p;
                m_state = State::Text;
                break;
            case State::Tag:
                while (!kTagStops[*p])
                    if (++p == end) return true;
                if (!TagUnit(*p++)) return false;
                break;
            default:
                if (!Unit(*p++)) return false;
                break;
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
        return Unit(unit);
    }

    bool Unit(std::uint32_t c) {
        if (c == 0) { // XML has no NUL character, and libxml2 may take one for the end of the input
            m_refused = true;
            return false;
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

    bool TagUnit(std::uint32_t c) {
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::TagQuote;
        } else if (c == '=') {
            if (++m_count > kMaxAttributes) m_refused = true;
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
};

// The engine's state of one parse, reached from the parser context's _private.
struct ParseState {
    std::size_t budget = kEntityBudget;
    std::size_t expanded = 0;
    int depth = 0;
    bool aborted = false;
    std::unordered_map<xmlEntityPtr, std::size_t> sizes;
    startElementNsSAX2Func startElementNs = nullptr;
    endElementNsSAX2Func endElementNs = nullptr;
    getEntitySAXFunc getEntity = nullptr;
    getParameterEntitySAXFunc getParameterEntity = nullptr;
    attributeDeclSAXFunc attributeDecl = nullptr;
    std::unordered_map<std::string, int> declaredAttributes; // per element name

    void Abort(xmlParserCtxtPtr ctxt) {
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
        AttributeScanner scanner;
        if (!scanner.Feed(ent->content, static_cast<std::size_t>(xmlStrlen(ent->content))) || !scanner.Finish())
            return cap;
        std::size_t total = 0;
        const auto* s = reinterpret_cast<const char*>(ent->content);
        for (std::size_t i = 0; s[i] && total < cap; ++i) {
            const char c = s[i];
            if ((c != '&' && c != '%') || s[i + 1] == '#') {
                ++total;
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
            total += nested ? Size(ctxt, nested, level + 1) : end - (s + i) + 1;
            i = static_cast<std::size_t>(end - s);
        }
        total = std::min(total, cap);
        sizes[ent] = total;
        return total;
    }

    xmlEntityPtr Count(xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
        if (!ent || aborted) return aborted ? nullptr : ent;
        expanded += Size(ctxt, ent, 0);
        if (expanded > budget) {
            Abort(ctxt);
            return nullptr;
        }
        return ent;
    }
};

ParseState& StateOf(void* ctx) { return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void StartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    ParseState& st = StateOf(ctx);
    if (++st.depth > kMaxDepth || nbAttributes + nbNamespaces > kMaxAttributes) {
        st.Abort(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    // libxml2 writes namespace declarations without escaping them: a namespace name holding "&" could
    // not be saved as well-formed XML, so such a document is refused rather than opened half-usable.
    for (int i = 0; i < nbNamespaces; ++i)
        if (namespaces[2 * i + 1] && std::strchr(reinterpret_cast<const char*>(namespaces[2 * i + 1]), '&')) {
            st.Abort(static_cast<xmlParserCtxtPtr>(ctx));
            return;
        }
    st.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

void EndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    ParseState& st = StateOf(ctx);
    --st.depth;
    st.endElementNs(ctx, localname, prefix, uri);
}

// Defaults declared for an element's attributes are added to every start tag, in quadratic time.
void AttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                   const xmlChar* defaultValue, xmlEnumerationPtr tree) {
    ParseState& st = StateOf(ctx);
    if (++st.declaredAttributes[reinterpret_cast<const char*>(elem)] > kMaxAttributes) {
        xmlFreeEnumeration(tree);
        st.Abort(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    // libxml2 writes a declared default as it stores it, unescaped. Defaults are never applied here
    // (no XML_PARSE_DTDATTR), so the declaration keeps the escaped form, which is what must be written.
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
    st.attributeDecl(ctx, elem, fullname, type, def, defaultValue, tree);
}

xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) {
    ParseState& st = StateOf(ctx);
    return st.Count(static_cast<xmlParserCtxtPtr>(ctx), st.getEntity(ctx, name));
}

xmlEntityPtr GetParameterEntity(void* ctx, const xmlChar* name) {
    ParseState& st = StateOf(ctx);
    return st.Count(static_cast<xmlParserCtxtPtr>(ctx), st.getParameterEntity(ctx, name));
}

int Options(const ParseOptions& options) {
    // XML_PARSE_HUGE lifts libxml2's limits on text size and depth; ParseState puts the engine's bounds
    // in their place. Entities are substituted, but the loader fetches no external one.
    // XML_PARSE_COMPACT keeps text shorter than 16 bytes inside its node (in the properties and nsDef
    // fields, which text nodes do not use) instead of in a block of its own: a fifth less memory for a
    // typical document of short values. Every libxml2 call that changes or frees text knows that form,
    // and the engine changes text only through them.
    int flags = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT | XML_PARSE_NOERROR |
                XML_PARSE_NOWARNING;
    if (!options.keepBlanks) flags |= XML_PARSE_NOBLANKS;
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
    sax->serror = SilentStructured;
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
    sax->startElementNs = StartElementNs;
    sax->endElementNs = EndElementNs;
    sax->getEntity = GetEntity;
    sax->getParameterEntity = GetParameterEntity;
    sax->attributeDecl = AttributeDecl;
    ctxt->_private = &st;
    return ctxt;
}

// Takes the document out of a finished parse, or frees it when the parse is not to be trusted.
Status Finish(xmlParserCtxtPtr ctxt, xmlDocPtr doc, const ParseState& st, bool inputRefused, xmlDocPtr& out) {
    if (ctxt->myDoc && ctxt->myDoc != doc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    const bool good =
        doc && ctxt->wellFormed && ctxt->nsWellFormed && !st.aborted && !inputRefused && xmlDocGetRootElement(doc);
    const bool bounds = st.aborted || inputRefused;
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!good) {
        xmlFreeDoc(doc);
        return bounds ? kOutOfMemory : kSyntax;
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
    ~FileInput() {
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
        if (b->status == Block::kRefused) m_refused = true;
        if (b->status != Block::kData) return b->status == Block::kEnd ? 0 : -1;
        const std::size_t take = std::min(static_cast<std::size_t>(std::max(length, 0)), b->size - m_at);
        std::memcpy(buffer, b->data.get() + m_at, take);
        m_at += take;
        return static_cast<int>(take);
    }

    bool Refused() const noexcept { return m_refused; }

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
        if (n < 0)
            b.status = Block::kFailed;
        else if (n == 0)
            b.status = m_scanner.Finish() ? Block::kEnd : Block::kRefused;
        else
            b.status =
                m_scanner.Feed(reinterpret_cast<unsigned char*>(b.data.get()), b.size) ? Block::kData : Block::kRefused;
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
    AttributeScanner m_scanner; // used by one thread at a time: the reading one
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
void KeepDeclaredEncoding(const std::string& text, xmlDocPtr doc) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Only a real declaration (standalone is -1 when libxml2 saw none), not a PI whose target starts "xml".
    if (doc->encoding || doc->standalone == -1 || text.compare(0, 5, "<?xml") != 0 || text.size() < 6 ||
        !space(text[5]))
        return;
    const std::size_t end = text.find("?>");
    for (std::size_t at = text.find("encoding", 5); at != std::string::npos && at < end;
         at = text.find("encoding", at + 1)) {
        if (!space(text[at - 1])) continue;
        std::size_t i = at + 8;
        while (i < end && space(text[i])) ++i;
        if (i >= end || text[i] != '=') continue;
        for (++i; i < end && space(text[i]);) ++i;
        if (i >= end || (text[i] != '"' && text[i] != '\'')) return;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos || close > end) return;
        doc->encoding =
            xmlStrndup(reinterpret_cast<const xmlChar*>(text.data() + i + 1), static_cast<int>(close - i - 1));
        return;
    }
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

} // namespace

void InstallEntityLoader() noexcept {
    // Process-wide by libxml2's design: other users of libxml2 keep the loader they had, because this one
    // refuses only while one of the engine's parses runs on the calling thread.
    g_previousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(RefusingLoader);
}

QuietErrors::QuietErrors() noexcept
    : m_genericContext(xmlGenericErrorContext), m_generic(reinterpret_cast<void*>(xmlGenericError)),
      m_structuredContext(xmlStructuredErrorContext), m_structured(reinterpret_cast<void*>(xmlStructuredError)) {
    xmlSetGenericErrorFunc(nullptr, SilentGeneric);
    xmlSetStructuredErrorFunc(nullptr, SilentStructured);
}

QuietErrors::~QuietErrors() {
    xmlSetGenericErrorFunc(m_genericContext, reinterpret_cast<xmlGenericErrorFunc>(m_generic));
    xmlSetStructuredErrorFunc(m_structuredContext, reinterpret_cast<xmlStructuredErrorFunc>(m_structured));
}

Status ParseFile(const std::string& nativePath, const ParseOptions& options, _xmlDoc*& out) {
    out = nullptr;
    Initialise();
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return kIo;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::fcntl(fd, F_SETFL, 0); // the probe was non-blocking; reading a regular file need not be
    struct stat info {};
    const bool large = ::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(FileInput::kBlock);
    FileInput in(fd);
    if (!in.Start(large)) return kOutOfMemory;

    QuietErrors quiet;
    ParsingScope scope;
    ParseState st;
    xmlParserCtxtPtr ctxt = NewContext(options, st);
    if (!ctxt) return kOutOfMemory;
    xmlDocPtr doc =
        xmlCtxtReadIO(ctxt, ReadInput, CloseInput, &in, FileUri(nativePath).c_str(), nullptr, Options(options));
    return Finish(ctxt, doc, st, in.Refused(), out);
}

Status ParseText(const std::string& utf8, const ParseOptions& options, _xmlDoc*& out) {
    out = nullptr;
    Initialise();
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return kOutOfMemory;
    AttributeScanner scanner;
    const bool scanned =
        scanner.Feed(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()) && scanner.Finish();
    if (!scanned) return kOutOfMemory;

    QuietErrors quiet;
    ParsingScope scope;
    ParseState st;
    xmlParserCtxtPtr ctxt = NewContext(options, st);
    if (!ctxt) return kOutOfMemory;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr,
                                      Options(options) | XML_PARSE_IGNORE_ENC);
    const Status s = Finish(ctxt, doc, st, false, out);
    if (out) KeepDeclaredEncoding(utf8, out);
    return s;
}

} // namespace Nimbrel::Engine
