// Namespace declarations of the tree: the one in scope, new ones, and the escaped form a save writes.
#include "Namespaces.h"

#include "Tree.h"
#include <cstring>

namespace Nimbrel::Engine {

// The namespace href in scope for prefix at n (null prefix: the default namespace), or null.
const xmlChar* InScopeHref(xmlNodePtr n, const xmlChar* prefix) noexcept {
    for (; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
            if (xmlStrEqual(ns->prefix, prefix)) return ns->href;
    return nullptr;
}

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

// A namespace declared on node (or on none, for null): xmlNewNs, except that a declaration whose name or
// URI could not be copied is taken back rather than kept half made (an unprefixed one would be the default).
xmlNsPtr NewNs(xmlNodePtr node, const xmlChar* href, const xmlChar* prefix) {
    if (node)
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
            if (xmlStrEqual(ns->prefix, prefix)) return nullptr;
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
        xmlNsPtr* link = &n->nsDef;
        while (*link != ns) link = &(*link)->next;
        *link = ns->next;
        xmlFreeNs(ns);
    }
    return false;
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
