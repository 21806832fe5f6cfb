// A subtree that goes to another document: its strings, entity references and held references.
#include "Adoption.h"

#include "DocumentState.h"
#include "Parse.h"
#include "Syntax.h"
#include "Tree.h"

#include <libxml/entities.h>

namespace Nimbrel::Engine {

const xmlChar* DocString(xmlDocPtr doc, const xmlChar* s) noexcept {
    return doc && doc->dict ? xmlDictLookup(doc->dict, s, -1) : xmlStrdup(s);
}

void FreeDocString(xmlDocPtr doc, const xmlChar* s) noexcept {
    if (s && !(doc && doc->dict && xmlDictOwns(doc->dict, s))) xmlFree(const_cast<xmlChar*>(s));
}

bool BindEntity(xmlDocPtr doc, const xmlChar* name, xmlEntityPtr& out) noexcept {
    out = xmlGetDocEntity(doc, name);
    return EntityReadsBack(doc, name);
}

namespace {
// Whether libxml2 frees n's content with n (from its document's dictionary or from the heap).
bool OwnsContent(const xmlNode* n) noexcept {
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // A short text may be stored in the node itself.
        return n->content && n->content != reinterpret_cast<const xmlChar*>(&n->properties);
    default:
        return false;
    }
}
} // namespace

Adoption::~Adoption() {
    if (m_committed) return;
    for (const Replacement& r : m_strings) FreeDocString(m_doc, r.value);
}

Status Adoption::Prepare(xmlNodePtr top, xmlDocPtr doc) {
    m_top = top;
    m_doc = doc;
    // What the old document's dictionary holds must be the new one's: that dictionary may go first.
    xmlDictPtr from = top->doc->dict;
    const bool strings = from && from != doc->dict;
    Status status = kOk;
    const auto replace = [&](xmlNodePtr n, bool content, const xmlChar* s) {
        m_strings.reserve(m_strings.size() + 1);
        const xmlChar* value = DocString(doc, s);
        if (!value) {
            status = kOutOfMemory;
            return false;
        }
        m_strings.push_back({n, content, value});
        return true;
    };
    try {
        Walk(top, [&](xmlNodePtr n) {
            if (n->type == XML_ENTITY_REF_NODE) {
                xmlEntityPtr entity = nullptr;
                if (!BindEntity(doc, n->name, entity)) {
                    status = kRejected;
                    return false;
                }
                m_references.emplace_back(n, entity);
            }
            if (!strings) return true;
            // Text and comments are named by libxml2's constants.
            if (n->type != XML_TEXT_NODE && n->type != XML_COMMENT_NODE && n->name && xmlDictOwns(from, n->name) &&
                !replace(n, false, n->name))
                return false;
            return !(OwnsContent(n) && xmlDictOwns(from, n->content)) || replace(n, true, n->content);
        });
    } catch (...) { status = kOutOfMemory; }
    return status;
}

void Adoption::Commit() noexcept {
    m_committed = true;
    DocumentState* from = DocumentState::Of(m_top->doc);
    DocumentState* to = DocumentState::Of(m_doc);
    for (const Replacement& r : m_strings) {
        if (r.content)
            r.node->content = const_cast<xmlChar*>(r.value);
        else
            r.node->name = r.value;
    }
    for (const auto& [n, entity] : m_references) {
        n->children = n->last = reinterpret_cast<xmlNodePtr>(entity);
        n->content = entity ? entity->content : nullptr;
    }
    std::uintptr_t held = 0;
    Walk(m_top, [&](xmlNodePtr n) {
        held += Count(n);
        n->doc = m_doc;
        // A default of the old document's DTD is no default here: the attribute is written from now on.
        if (n->type == XML_ATTRIBUTE_NODE) MarkSpecified(reinterpret_cast<xmlAttrPtr>(n));
        return true;
    });
    to->refs += held;
    from->refs -= held;
}

} // namespace Nimbrel::Engine
