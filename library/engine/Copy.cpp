// Copies of nodes for a document, from itself or from another: names in its dictionary, the namespaces a
// copy uses declared on it, entity references bound to its declarations.
#include "Dom.h"

#include "Adoption.h"
#include "DocumentState.h"
#include "Namespaces.h"
#include "Parse.h"
#include "Tree.h"

#include <libxml/parserInternals.h>

#include <cstring>
#include <unordered_map>
#include <utility>

namespace Nimbrel::Engine {

namespace {

// Builds a copy node by node, each linked into the copy as soon as it is made, so that a failure frees the
// whole copy at once.
class Copier {
public:
    explicit Copier(xmlDocPtr doc) noexcept : m_doc(doc) {}
    ~Copier() { xmlFreeNode(m_top); }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    // Copies source, with its descendants when deep (throws std::bad_alloc).
    Status Copy(xmlNodePtr source, bool deep);
    // The copy, handed over.
    xmlNodePtr Release() noexcept { return std::exchange(m_top, nullptr); }

private:
    xmlNodePtr One(xmlNodePtr n, xmlNodePtr parent);
    xmlNodePtr Element(xmlNodePtr n, xmlNodePtr parent);
    xmlNodePtr Leaf(xmlNodePtr n, xmlNodePtr parent);
    xmlAttrPtr Attribute(xmlAttrPtr a, xmlNodePtr element);
    bool Values(xmlAttrPtr from, xmlAttrPtr to);
    bool Bind(xmlNsPtr ns, xmlNsPtr& out);
    xmlNodePtr NewNode(xmlElementType type, const xmlChar* name, xmlNodePtr parent);
    xmlAttrPtr NewAttribute(const xmlChar* sourceName, xmlNodePtr element);
    void Fail(Status s) noexcept { m_status = s; }

    xmlDocPtr m_doc;
    xmlNodePtr m_top = nullptr;
    std::unordered_map<xmlNsPtr, xmlNsPtr> m_ns; // a declaration of the source, and the copy's
    Status m_status = kOutOfMemory;
};

// A node of the copy, linked last under parent (none: the copy's top). Null when memory ran out; name
// (a string for m_doc) is then freed.
xmlNodePtr Copier::NewNode(xmlElementType type, const xmlChar* name, xmlNodePtr parent) {
    auto* n = static_cast<xmlNodePtr>(xmlMalloc(sizeof(xmlNode)));
    if (!n) {
        if (type != XML_TEXT_NODE && type != XML_COMMENT_NODE) FreeDocString(m_doc, name);
        return nullptr;
    }
    std::memset(n, 0, sizeof(xmlNode));
    n->type = type;
    n->name = name;
    n->doc = m_doc;
    if (parent)
        LinkLast(parent, n);
    else
        m_top = n;
    return n;
}

Status Copier::Copy(xmlNodePtr source, bool deep) {
    if (source->type == XML_ATTRIBUTE_NODE) {
        // A detached attribute: its namespace is one the document keeps for such.
        auto* a = reinterpret_cast<xmlAttrPtr>(source);
        xmlAttrPtr attr = NewAttribute(a->name, nullptr);
        if (!attr) return kOutOfMemory;
        if (a->ns) attr->ns = DocumentState::Of(m_doc)->LooseNamespace(a->ns->href, a->ns->prefix);
        return Values(a, attr) ? kOk : m_status;
    }
    xmlNodePtr copy = One(source, nullptr);
    if (!copy) return m_status;
    if (!deep || source->type != XML_ELEMENT_NODE) return kOk;
    // Down the source and the copy together, in document order.
    for (xmlNodePtr s = source, c = copy;;) {
        if (s->type == XML_ELEMENT_NODE && s->children) {
            s = s->children;
            if (!(c = One(s, c))) return m_status;
            continue;
        }
        while (s != source && !s->next) {
            s = s->parent;
            c = c->parent;
        }
        if (s == source) return kOk;
        s = s->next;
        if (!(c = One(s, c->parent))) return m_status;
    }
}

xmlNodePtr Copier::One(xmlNodePtr n, xmlNodePtr parent) {
    return n->type == XML_ELEMENT_NODE ? Element(n, parent) : Leaf(n, parent);
}

// An element with its namespace declarations and attributes.
xmlNodePtr Copier::Element(xmlNodePtr n, xmlNodePtr parent) {
    const xmlChar* name = DocString(m_doc, n->name);
    xmlNodePtr e = name ? NewNode(XML_ELEMENT_NODE, name, parent) : nullptr;
    if (!e) return nullptr;
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
        xmlNsPtr declared = NewNs(e, ns->href, ns->prefix);
        if (!declared) return nullptr;
        m_ns.emplace(ns, declared);
    }
    if (!Bind(n->ns, e->ns)) return nullptr;
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (!Attribute(a, e)) return nullptr;
    return e;
}

// The copy's declaration for ns, a declaration of the source: the copy of it, or for one declared outside
// what is copied, one made on the copy's top (the xml namespace is the document's own).
bool Copier::Bind(xmlNsPtr ns, xmlNsPtr& out) {
    out = nullptr;
    if (!ns) return true;
    if (const auto it = m_ns.find(ns); it != m_ns.end()) {
        out = it->second;
        return true;
    }
    if (xmlStrEqual(ns->prefix, BAD_CAST "xml")) {
        out = XmlNamespace(m_doc);
    } else {
        xmlNsPtr onTop = DeclaredOn(m_top, ns->prefix);
        if (onTop && !xmlStrEqual(onTop->href, ns->href)) {
            Fail(kRejected); // the copy's top gives the prefix another meaning
            return false;
        }
        out = onTop ? onTop : NewNs(m_top, ns->href, ns->prefix);
    }
    if (!out) return false;
    m_ns.emplace(ns, out);
    return true;
}

// An attribute of the copy named name (a string of the source), linked last among element's attributes
// (none: the copy's top). Null when memory ran out.
xmlAttrPtr Copier::NewAttribute(const xmlChar* sourceName, xmlNodePtr element) {
    const xmlChar* name = DocString(m_doc, sourceName);
    auto* attr = name ? static_cast<xmlAttrPtr>(xmlMalloc(sizeof(xmlAttr))) : nullptr;
    if (!attr) {
        FreeDocString(m_doc, name);
        return nullptr;
    }
    std::memset(attr, 0, sizeof(xmlAttr));
    attr->type = XML_ATTRIBUTE_NODE;
    attr->name = name;
    attr->doc = m_doc;
    attr->parent = element;
    if (!element) {
        m_top = reinterpret_cast<xmlNodePtr>(attr);
    } else if (xmlAttrPtr last = element->properties) {
        while (last->next) last = last->next;
        last->next = attr;
        attr->prev = last;
    } else {
        element->properties = attr;
    }
    return attr;
}

xmlAttrPtr Copier::Attribute(xmlAttrPtr a, xmlNodePtr element) {
    xmlAttrPtr attr = NewAttribute(a->name, element);
    if (!attr) return nullptr;
    // Left out of saves as its DTD's default, in that DTD's document only.
    if (IsDefaulted(a) && a->doc == m_doc) MarkDefaulted(attr);
    if (!Bind(a->ns, attr->ns) || !Values(a, attr)) return nullptr;
    return attr;
}

// The value of from (its text and entity references) copied into to.
bool Copier::Values(xmlAttrPtr from, xmlAttrPtr to) {
    for (xmlNodePtr t = from->children; t; t = t->next)
        if (!Leaf(t, reinterpret_cast<xmlNodePtr>(to))) return false;
    return true;
}

// A node without children of its own: text, CDATA, comment, processing instruction, entity reference.
xmlNodePtr Copier::Leaf(xmlNodePtr n, xmlNodePtr parent) {
    const xmlChar* name = nullptr;
    xmlEntityPtr entity = nullptr;
    switch (n->type) {
    case XML_TEXT_NODE:
        name = n->name == xmlStringTextNoenc ? xmlStringTextNoenc : xmlStringText;
        break;
    case XML_CDATA_SECTION_NODE:
        break;
    case XML_COMMENT_NODE:
        name = xmlStringComment;
        break;
    case XML_PI_NODE:
        if (!(name = DocString(m_doc, n->name))) return nullptr;
        break;
    case XML_ENTITY_REF_NODE:
        // In its own document it keeps what the parser bound it to.
        if (n->doc == m_doc)
            entity = reinterpret_cast<xmlEntityPtr>(n->children);
        else if (!BindEntity(m_doc, n->name, entity)) {
            Fail(kRejected);
            return nullptr;
        }
        if (!(name = DocString(m_doc, n->name))) return nullptr;
        break;
    default:
        Fail(kRejected);
        return nullptr;
    }
    xmlNodePtr copy = NewNode(n->type, name, parent);
    if (!copy) return nullptr;
    if (n->type == XML_ENTITY_REF_NODE) {
        copy->children = copy->last = reinterpret_cast<xmlNodePtr>(entity);
        copy->content = entity ? entity->content : nullptr;
    } else if (n->content && !(copy->content = xmlStrdup(n->content))) {
        return nullptr;
    }
    return copy;
}

} // namespace

Status Document::ImportNode(Node* node, bool deep, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    QuietErrors quiet;
    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    Copier copier(doc);
    try {
        if (const Status s = copier.Copy(Engine::Raw(node), deep); Failed(s)) return s;
    } catch (...) { return kOutOfMemory; }
    // A name the dictionary could not take is missing without a report.
    if (quiet.OutOfMemory()) return kOutOfMemory;
    out = Share(copier.Release());
    return kOk;
}

} // namespace Nimbrel::Engine
