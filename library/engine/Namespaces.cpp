// Namespace declarations of the tree: the one in scope, new ones, and the escaped form a save writes.
#include "Namespaces.h"

#include "Tree.h"
#include <cstring>

namespace Nimbrel::Engine {

// The declaration in scope for prefix at n (null prefix: the default namespace), or null.
xmlNsPtr DeclaredOn(xmlNodePtr e, const xmlChar* prefix) noexcept {
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
        if (xmlStrEqual(ns->prefix, prefix)) return ns;
    return nullptr;
}

xmlNsPtr InScopeNs(xmlNodePtr n, const xmlChar* prefix) noexcept {
    for (; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        if (xmlNsPtr ns = DeclaredOn(n, prefix)) return ns;
    return nullptr;
}

// The namespace href in scope for prefix at n (null prefix: the default namespace), or null.
const xmlChar* InScopeHref(xmlNodePtr n, const xmlChar* prefix) noexcept {
    const xmlNs* ns = InScopeNs(n, prefix);
    return ns ? ns->href : nullptr;
}

namespace {
// Takes ns, declared on e, out of e's declarations.
void UnlinkNs(xmlNodePtr e, xmlNsPtr ns) noexcept {
    xmlNsPtr* link = &e->nsDef;
    while (*link != ns) link = &(*link)->next;
    *link = ns->next;
    ns->next = nullptr;
}
} // namespace

// Whether declaring prefix for href on e would take a node into another namespace: e, an attribute of
// it or a descendant that uses the prefix as declared above e. Below a declaration of its own, the
// prefix means what that says.
bool MovesToAnotherNamespace(xmlNodePtr e, const xmlChar* prefix, const xmlChar* href) noexcept {
    const auto moves = [&](const xmlNs* ns) {
        return ns && xmlStrEqual(ns->prefix, prefix) && !xmlStrEqual(ns->href, href);
    };
    for (xmlNodePtr n = e;;) {
        bool declares = false;
        for (xmlNsPtr ns = n->nsDef; ns && n != e && !declares; ns = ns->next)
            declares = xmlStrEqual(ns->prefix, prefix);
        if (!declares) {
            if (moves(n->ns)) return true;
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (moves(a->ns)) return true;
            if (xmlNodePtr child = FirstElement(n->children)) {
                n = child;
                continue;
            }
        }
        xmlNodePtr next = nullptr;
        while (n != e && !(next = FirstElement(n->next))) n = n->parent;
        if (n == e) return false;
        n = next;
    }
}

xmlNsPtr XmlNamespace(xmlDocPtr doc) noexcept {
    if (doc->oldNs) return doc->oldNs;
    xmlNsPtr ns = xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), BAD_CAST "xml");
    if (ns && (!ns->href || !ns->prefix)) {
        doc->oldNs = nullptr;
        xmlFreeNs(ns);
        return nullptr;
    }
    return ns;
}

// A namespace declared on node (or on none, for null): xmlNewNs, except that a declaration whose name or
// URI could not be copied is taken back rather than kept half made (an unprefixed one would be the default).
xmlNsPtr NewNs(xmlNodePtr node, const xmlChar* href, const xmlChar* prefix) {
    if (node && DeclaredOn(node, prefix)) return nullptr;
    xmlNsPtr ns = xmlNewNs(nullptr, href, prefix);
    if (!ns) return nullptr;
    if ((href && !ns->href) || (prefix && !ns->prefix)) {
        xmlFreeNs(ns);
        return nullptr;
    }
    if (node) {
        xmlNsPtr* last = &node->nsDef;
        while (*last) last = &(*last)->next;
        *last = ns;
    }
    return ns;
}

// Elements in no namespace under a default namespace need xmlns="", or they read back in it. Declared on
// top's subtree for its place under parent before it moves there, so that running out of memory leaves
// the tree as it was: false then, with nothing added.
bool UndeclareInheritedDefault(xmlNodePtr parent, xmlNodePtr top) {
    const xmlChar* outer = InScopeHref(parent, nullptr);
    std::vector<std::pair<xmlNodePtr, xmlNsPtr>> added;
    bool ok = true;
    try {
        Walk(top, [&](xmlNodePtr n) {
            if (n->type != XML_ELEMENT_NODE || n->ns) return true;
            const xmlChar* href = outer;
            for (xmlNodePtr a = n; a; a = a == top ? nullptr : a->parent) {
                xmlNsPtr own = a->nsDef;
                while (own && own->prefix) own = own->next;
                if (own) {
                    href = a == n ? nullptr : own->href; // its own declaration, whatever it says, stays
                    break;
                }
            }
            if (!href || !*href) return true;
            added.emplace_back(n, nullptr);
            added.back().second = NewNs(n, BAD_CAST "", nullptr);
            ok = added.back().second != nullptr;
            return ok;
        });
    } catch (...) { ok = false; }
    if (ok) return true;
    for (const auto& [n, ns] : added) {
        if (!ns) continue;
        UnlinkNs(n, ns);
        xmlFreeNs(ns);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// NamespacePlacement

NamespacePlacement::~NamespacePlacement() {
    if (m_committed) return;
    for (xmlNsPtr ns : m_declared) {
        UnlinkNs(m_top, ns);
        xmlFreeNs(ns);
    }
}

bool DeclaredWithin(xmlNodePtr top, xmlNodePtr e, const xmlNs* ns) noexcept {
    for (;; e = e->parent) {
        for (const xmlNs* d = e->nsDef; d; d = d->next)
            if (d == ns) return true;
        if (e == top) return false;
    }
}

namespace {} // namespace

Status NamespacePlacement::Prepare(xmlNodePtr top, xmlNodePtr parent) {
    m_top = top;
    try {
        Status status = kOk;
        Walk(top, [&](xmlNodePtr n) {
            if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return true;
            xmlNodePtr element = n->type == XML_ELEMENT_NODE ? n : n->parent;
            if (!n->ns || DeclaredWithin(top, element, n->ns) || m_bound.count(n->ns)) return true;
            status = Bind(n->ns, parent);
            return !Failed(status);
        });
        if (Failed(status)) return status;
        FindRedundant(parent);
    } catch (...) { return kOutOfMemory; }
    return kOk;
}

// What references to ns, declared outside the subtree, are bound to at the new place.
Status NamespacePlacement::Bind(xmlNsPtr ns, xmlNodePtr parent) {
    xmlNsPtr target = nullptr;
    if (xmlStrEqual(ns->prefix, BAD_CAST "xml")) {
        // The document's own, never declared; made when it is first used.
        target = XmlNamespace(parent ? parent->doc : m_top->doc);
        if (!target) return kOutOfMemory;
    } else {
        xmlNsPtr onTop = DeclaredOn(m_top, ns->prefix);
        if (onTop && !xmlStrEqual(onTop->href, ns->href)) return kRejected; // the prefix means another there
        xmlNsPtr there = InScopeNs(parent, ns->prefix);
        if (there && xmlStrEqual(there->href, ns->href)) {
            target = there;
        } else if (onTop) {
            target = onTop;
        } else {
            m_declared.reserve(m_declared.size() + 1);
            target = NewNs(m_top, ns->href, ns->prefix);
            if (!target) return kOutOfMemory;
            m_declared.push_back(target);
        }
    }
    if (target != ns) m_bound.emplace(ns, target); // else in scope there too
    return kOk;
}

// The subtree's declarations that say what is in scope above them at the new place already; references to
// one are bound to what it repeats.
void NamespacePlacement::FindRedundant(xmlNodePtr parent) {
    Walk(m_top, [&](xmlNodePtr e) {
        if (e->type != XML_ELEMENT_NODE) return true;
        for (xmlNsPtr d = e->nsDef; d; d = d->next) {
            xmlNsPtr above = nullptr;
            bool inside = false;
            for (xmlNodePtr a = e; a != m_top && !inside;) {
                a = a->parent;
                above = DeclaredOn(a, d->prefix);
                inside = above != nullptr;
            }
            if (!inside)
                above = InScopeNs(parent, d->prefix);
            else if (const auto it = m_bound.find(above); it != m_bound.end())
                above = it->second; // itself redundant: what it stands for
            // No default namespace at all is what xmlns="" says.
            const bool repeats = above ? xmlStrEqual(above->href, d->href) : !d->prefix && (!d->href || !*d->href);
            if (!repeats) continue;
            m_redundant.emplace_back(e, d);
            m_bound[d] = above;
        }
        return true;
    });
}

void NamespacePlacement::Commit() noexcept {
    m_committed = true;
    if (m_bound.empty()) return;
    Walk(m_top, [&](xmlNodePtr n) {
        if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns)
            if (const auto it = m_bound.find(n->ns); it != m_bound.end()) n->ns = it->second;
        return true;
    });
    for (const auto& [e, d] : m_redundant) {
        UnlinkNs(e, d);
        xmlFreeNs(d);
    }
}

// ---------------------------------------------------------------------------------------------------
// EscapedNamespaceNames

bool NamespaceNameNeedsEscape(const xmlChar* href) noexcept {
    return href && std::strpbrk(reinterpret_cast<const char*>(href), "&<\"\t\n\r");
}

EscapedNamespaceNames::EscapedNamespaceNames(xmlDocPtr doc) noexcept {
    for (xmlNodePtr top = doc ? doc->children : nullptr; top && m_done; top = top->next) {
        for (xmlNodePtr n = top; n && m_done;) {
            if (n->type == XML_ELEMENT_NODE) {
                for (xmlNsPtr ns = n->nsDef; ns && m_done; ns = ns->next)
                    if (NamespaceNameNeedsEscape(ns->href)) m_done = Escape(ns);
                if (n->children) {
                    n = n->children;
                    continue;
                }
            }
            while (n != top && !n->next) n = n->parent;
            if (n == top) break;
            n = n->next;
        }
    }
}

EscapedNamespaceNames::~EscapedNamespaceNames() {
    for (const auto& [ns, stored] : m_stored) {
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = stored;
    }
}

bool EscapedNamespaceNames::Escape(xmlNsPtr ns) noexcept try {
    std::string escaped;
    for (const char* c = reinterpret_cast<const char*>(ns->href); *c; ++c) {
        switch (*c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\t':
            escaped += "&#9;";
            break;
        case '\n':
            escaped += "&#10;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        default:
            escaped += *c;
        }
    }
    m_stored.reserve(m_stored.size() + 1);
    xmlChar* copy = xmlStrdup(X(escaped));
    if (!copy) return false;
    m_stored.emplace_back(ns, ns->href);
    ns->href = copy;
    return true;
} catch (...) { return false; }

} // namespace Nimbrel::Engine
