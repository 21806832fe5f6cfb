// The parse's handlers for errors, start tags and the declarations of the internal subset.
#include "ParseState.h"

#include "Sax.h"

namespace Nimbrel::Engine {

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

namespace {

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
        if (!Unmark(attr)) return st.Abort(ctxt, Cause::OutOfMemory);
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

} // namespace

// Before the first start tag: the attribute table gets the slots the bound allows (see TagOverBound), and
// libxml2 leaves IDs to the engine where the engine records them itself.
void StartDocument(void* ctx) noexcept {
    ParseState& st = StateOf(ctx);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    st.startDocument(ctx);
    if (st.skipIds) ctxt->loadsubset |= XML_SKIP_IDS;
    if (ctxt->maxatts >= kAttributeSlots) return;
    // As libxml2 grows them: the names, prefixes and values of five slots an attribute, and a flag an attribute.
    auto* atts = static_cast<const xmlChar**>(xmlRealloc(ctxt->atts, kAttributeSlots * sizeof(xmlChar*)));
    if (atts) ctxt->atts = atts;
    auto* allocs = atts ? static_cast<int*>(xmlRealloc(ctxt->attallocs, kAttributeSlots / 5 * sizeof(int))) : nullptr;
    if (allocs) ctxt->attallocs = allocs;
    if (!allocs) {
        QuietErrors::RecordAllocationFailure();
        return st.Abort(ctxt, Cause::OutOfMemory);
    }
    ctxt->maxatts = kAttributeSlots;
}

namespace {

// A start tag with defaults of the DTD (nbDefaulted of them, last): those of declarations that are not
// processed are left out, the others are marked. Then, as after any start tag, marked values become
// references.
void StartWithDefaults(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* localname, const xmlChar* prefix,
                       const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                       int nbDefaulted, const xmlChar** attributes) {
    std::vector<const xmlChar*> kept(attributes, attributes + 5 * (nbAttributes - nbDefaulted));
    for (int i = nbAttributes - nbDefaulted; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (!st.skippedDefaults.empty() && st.skippedDefaults.count(DefaultKey(prefix, localname, a[1], a[0])))
            continue;
        kept.insert(kept.end(), a, a + 5);
    }
    const int count = static_cast<int>(kept.size() / 5);
    const int defaulted = nbDefaulted - (nbAttributes - count);
    st.startElementNs(ctxt, localname, prefix, uri, nbNamespaces, namespaces, count, defaulted, kept.data());
    UnmarkAttributes(st, ctxt, localname);
    xmlNodePtr element = ctxt->node;
    if (!element || element->type != XML_ELEMENT_NODE || !xmlStrEqual(element->name, localname)) return;
    for (int i = count - defaulted; i < count; ++i) {
        const xmlChar** a = kept.data() + 5 * i;
        for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
            if (xmlStrEqual(attr->name, a[0]) && (attr->ns ? xmlStrEqual(attr->ns->href, a[2]) : !a[2]))
                MarkDefaulted(attr);
    }
}

// The start tags that take more than libxml2's handler, out of the way of the others; nothing thrown leaves.
[[gnu::noinline]] void StartWithDefaultsSafely(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* localname,
                                               const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                                               const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                                               const xmlChar** attributes) noexcept try {
    StartWithDefaults(st, ctxt, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                      attributes);
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    st.Abort(ctxt, Cause::OutOfMemory);
}

[[gnu::noinline]] void UnmarkAttributesSafely(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* localname) noexcept
    try {
    UnmarkAttributes(st, ctxt, localname);
} catch (...) {
    QuietErrors::RecordAllocationFailure();
    st.Abort(ctxt, Cause::OutOfMemory);
}

} // namespace

void StartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) noexcept {
    ParseState& st = StateOf(ctx);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (++st.depth > kMaxDepth || nbAttributes + nbNamespaces > kMaxAttributes)
        return st.Abort(ctxt, st.depth > kMaxDepth ? Cause::NestingDepth : Cause::AttributeCount);
    st.nsMark = ctxt->nsNr; // the declarations in scope for the element's content
    if (nbDefaulted != 0)
        return StartWithDefaultsSafely(st, ctxt, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                                       nbDefaulted, attributes);
    st.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, 0, attributes);
    if (st.marked) UnmarkAttributesSafely(st, ctxt, localname);
}

void EndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    ParseState& st = StateOf(ctx);
    --st.depth;
    // Still with the element's own declarations, which libxml2 drops after this call.
    st.nsMark = static_cast<xmlParserCtxtPtr>(ctx)->nsNr;
    st.endElementNs(ctx, localname, prefix, uri);
}

// A parameter-entity reference at the top of the internal subset is kept in the subset's list of
// declarations as a reference node (libxml2 leaves no trace of it), so that a save writes it back there.
void RecordParameterReference(ParseState& st, xmlParserCtxtPtr ctxt, const xmlChar* name) noexcept {
    xmlDtdPtr dtd = ctxt->myDoc ? ctxt->myDoc->intSubset : nullptr;
    // The lookup that follows the entity's own declaration is no reference.
    if (!dtd || ctxt->inSubset != 1 || ctxt->inputNr != 1 || ctxt->disableSAX || name == st.declared) return;
    xmlNodePtr ref = xmlNewReference(ctxt->myDoc, name);
    if (!ref) return st.Abort(ctxt, Cause::OutOfMemory);
    ref->children = ref->last = nullptr; // the general entity of that name, which this does not name
    ref->content = nullptr;
    xmlAddChild(reinterpret_cast<xmlNodePtr>(dtd), ref);
}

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
        st.Abort(static_cast<xmlParserCtxtPtr>(ctx), Cause::AttributeCount);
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
    StateOf(ctx).Abort(static_cast<xmlParserCtxtPtr>(ctx), Cause::OutOfMemory);
}

} // namespace Nimbrel::Engine
