#include "Parse.h"

#include "TreeWalk.h"

#include <libxml/uri.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "FileInput.h"

namespace Nimbrel::Engine {

namespace {

// Allocation failures libxml2 reported on this thread, counted by the engine's handlers.
thread_local unsigned long t_allocationFailures = 0;

void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr error) { QuietErrors::Record(error); }

// Set while one of the engine's parses runs on this thread: the entity loader then refuses everything.
thread_local int t_parsing = 0;
xmlExternalEntityLoader g_previousLoader = nullptr;

xmlParserInputPtr RefusingLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (t_parsing > 0) return NoteRefusedEntity(ctxt), nullptr;
    return g_previousLoader ? g_previousLoader(url, id, ctxt) : nullptr;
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
    st.startDocument = sax->startDocument;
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
    sax->startDocument = StartDocument;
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
    st.skipIds = options.idsAfter;
    sax->entityDecl = EntityDecl;
    ctxt->_private = &st;
    return ctxt;
}

// Notes why a parse failed: a bound of the engine, else the first fatal error libxml2 reported, else
// the first error.
Status NoteParseFailure(const ParseState& st, bool externalSubset, Status status) noexcept {
    char text[160];
    switch (st.bound) {
    case Cause::NestingDepth:
        std::snprintf(text, sizeof text, "elements nest deeper than %d levels", kMaxDepth);
        return Fail(status, st.bound, text, st.boundLine, st.boundColumn);
    case Cause::AttributeCount:
        std::snprintf(text, sizeof text, "an element holds more than %d attributes", kMaxAttributes);
        return Fail(status, st.bound, text, st.boundLine, st.boundColumn);
    case Cause::EntityExpansion:
        std::snprintf(text, sizeof text, "entity references expand to more than %zu characters", kEntityBudget);
        return Fail(status, st.bound, text, st.boundLine, st.boundColumn);
    default:
        break;
    }
    const Reported& e = st.fatal.set ? st.fatal : st.error;
    if (!e.set) return Fail(status, Cause::NotWellFormed, "the document has no root element");
    Cause why = Cause::NotWellFormed;
    if (e.code == XML_ERR_NO_MEMORY)
        why = Cause::OutOfMemory;
    else if (e.domain == XML_FROM_I18N || e.code == XML_ERR_UNSUPPORTED_ENCODING || e.code == XML_ERR_UNKNOWN_ENCODING)
        why = Cause::Encoding;
    else if (e.code == XML_ERR_ENTITY_IS_EXTERNAL ||
             (e.code == XML_ERR_UNDECLARED_ENTITY && (st.refusedEntity || externalSubset)))
        why = Cause::ExternalEntity; // declared or needed in what is never read
    else if (e.domain == XML_FROM_IO)
        why = Cause::Io;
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
    if (outOfMemory) FailOutOfMemory();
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

// libxml2 takes a NUL byte in its input for the end of the input: a parse that stopped at one is noted as
// failing there (unless libxml2 reported an error before it), even where the document before it is whole.
bool NoteNul(xmlParserCtxtPtr ctxt, const ParseState& st) noexcept {
    const xmlParserInput* in = ctxt->inputNr == 1 ? ctxt->input : nullptr;
    if (!in || !in->cur || in->cur >= in->end || *in->cur != 0) return false;
    const Reported& e = st.fatal;
    if (!e.set || e.line > in->line || (e.line == in->line && e.column >= in->col))
        Fail(kSyntax, Cause::NotWellFormed, "the input holds a NUL character", in->line, in->col);
    return true;
}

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

// Parses what in reads (size bytes, 0 when unknown) into a new document whose URL is uri (null for none).
Status ParseInput(FileInput& in, std::size_t size, const char* uri, const ParseOptions& options, xmlDocPtr& out) {
    QuietErrors quiet;
    ParsingScope scope;
    ParseState st;
    // Until the whole input is read its bytes stand for its characters, of which there are no more.
    if (size > 0) st.budget = EntityBudget(size);
    xmlParserCtxtPtr ctxt = NewContext(options, st);
    if (!ctxt) return FailOutOfMemory();
    in.Watch(ctxt);
    xmlDocPtr doc = xmlCtxtReadIO(ctxt, ReadInput, CloseInput, &in, uri, nullptr, Options(options));
    const bool nul = NoteNul(ctxt, st);
    const bool overBudget = st.expanded > kEntityBudget && st.expanded > EntityBudget(in.Characters());
    if (overBudget && !st.aborted)
        Fail(kFail, Cause::EntityExpansion, "entity references expand to more than the engine's budget");
    return Finish(ctxt, doc, st, in.Refused() || overBudget || nul, quiet, out);
}

} // namespace

namespace {
char g_defaulted; // its address marks an attribute
} // namespace

void MarkDefaulted(_xmlAttr* attr) noexcept { attr->psvi = &g_defaulted; }
bool IsDefaulted(const _xmlAttr* attr) noexcept { return attr->psvi == &g_defaulted; }
void MarkSpecified(_xmlAttr* attr) noexcept {
    if (attr->psvi != &g_defaulted) return;
    attr->psvi = nullptr;
    PlaceAsSpecified(attr);
}

void PlaceAsSpecified(_xmlAttr* attr) noexcept {
    xmlAttrPtr first = attr->parent ? attr->parent->properties : nullptr;
    while (first && first != attr && !IsDefaulted(first)) first = first->next;
    if (!first || first == attr) return;
    attr->prev->next = attr->next; // a defaulted attribute stands before it, so it has a previous one
    if (attr->next) attr->next->prev = attr->prev;
    attr->prev = first->prev;
    attr->next = first;
    if (first->prev)
        first->prev->next = attr;
    else
        attr->parent->properties = attr;
    first->prev = attr;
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
    const auto top = reinterpret_cast<xmlNodePtr>(const_cast<xmlDocPtr>(doc));
    for (xmlNodePtr n = xmlDocGetRootElement(const_cast<xmlDocPtr>(doc)); n; n = NextBelow(top, n, IsElement)) {
        if (n->type == XML_ENTITY_REF_NODE && (!n->children || !n->children->children)) {
            const xmlEntity* e = n->children && n->children->type == XML_ENTITY_DECL
                                     ? reinterpret_cast<const xmlEntity*>(n->children)
                                     : nullptr;
            if (!e || !e->content || n->content == nullptr) return true;
        }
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
        return FailFile(kIo, errno == ENOENT || errno == ENOTDIR ? Cause::FileMissing : Cause::Io,
                        "the file cannot be opened", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::fcntl(fd, F_SETFL, 0); // the probe was non-blocking; reading a regular file need not be
    struct stat info {};
    const std::size_t size = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    FileInput in(fd, size);
    if (!in.Start()) return FailOutOfMemory();

    const std::string uri = FileUri(nativePath); // before the context, which nothing may leave behind
    const Status s = ParseInput(in, size, uri.c_str(), options, out);
    if (out) UnparsedEntitiesAsGiven(out, nativePath);
    return s;
}

Status ParseBytes(const void* bytes, std::size_t count, const ParseOptions& options, _xmlDoc*& out) {
    out = nullptr;
    Initialise();
    FileInput in(bytes, count);
    if (!in.Start()) return FailOutOfMemory();
    return ParseInput(in, count, nullptr, options, out);
}

Status ParseText(const std::string& utf8, const ParseOptions& options, _xmlDoc*& out) {
    out = nullptr;
    Initialise();
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        return Fail(kOutOfMemory, Cause::InputSize, "the text is larger than 2 GiB");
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
    if (!ctxt) return FailOutOfMemory();
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr,
                                      Options(options) | XML_PARSE_IGNORE_ENC);
    const Status s = Finish(ctxt, doc, st, false, quiet, out);
    if (out && !KeepDeclaredEncoding(utf8, out)) {
        xmlFreeDoc(out);
        out = nullptr;
        return FailOutOfMemory();
    }
    return s;
}

} // namespace Nimbrel::Engine
