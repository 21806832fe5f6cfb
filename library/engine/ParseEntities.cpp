// The parse's handlers for entities and the external subset: what is read, what stands in, what is kept
// as a reference.
#include "ParseState.h"

#include "Files.h"
#include "Resolve.h"
#include "Sax.h"

#include <fcntl.h>

namespace Nimbrel::Engine {

namespace {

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
        st.Abort(ctxt, Cause::OutOfMemory);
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
            st.Abort(ctxt, Cause::EntityExpansion);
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
        st.Abort(ctxt, Cause::OutOfMemory);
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
    } catch (...) { st.Abort(ctxt, Cause::OutOfMemory); }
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
        st.Abort(ctxt, Cause::OutOfMemory);
    }
}

} // namespace

// White space that follows a kept reference is character data beside the entity's (unknown) text, though
// libxml2's test for blank text, which looks for a text node before it, calls it ignorable.
void IgnorableWhitespace(void* ctx, const xmlChar* ch, int len) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->node && ctxt->node->last && ctxt->node->last->type == XML_ENTITY_REF_NODE)
        ctxt->sax->characters(ctx, ch, len);
}

namespace {

// A reference in content to an entity from outside the document becomes a reference node whose entity
// holds the text (libxml2 builds one where it does not substitute): substitution is off until its
// reference node is made (Reference).
void KeepAsReference(ParseState& st, xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
    // A stylesheet is parsed as libxslt expects it, substituted.
    if (st.localEntities || ctxt->inSubset != 0 || ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE) return;
    st.keeping.push_back(ent);
    ctxt->replaceEntities = 0;
}

} // namespace

void Reference(void* ctx, const xmlChar* name) noexcept {
    ParseState& st = StateOf(ctx);
    st.reference(ctx, name);
    if (!st.keeping.empty() && xmlStrEqual(st.keeping.back()->name, name)) {
        st.keeping.pop_back();
        if (st.keeping.empty()) static_cast<xmlParserCtxtPtr>(ctx)->replaceEntities = 1;
    }
}

namespace {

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

} // namespace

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
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), Cause::OutOfMemory);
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
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), Cause::OutOfMemory);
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
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), Cause::OutOfMemory);
}

namespace {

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

} // namespace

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
        st.Abort(ctxt, Cause::OutOfMemory);
        return nullptr;
    }
    input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(path.c_str())));
    st.trustedFiles[path] = path.substr(0, path.rfind('/'));
    return input;
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), Cause::OutOfMemory);
    return nullptr;
}

} // namespace Nimbrel::Engine
