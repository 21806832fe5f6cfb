// Namespace declarations the engine adds to a tree.
#pragma once

#include <libxml/tree.h>

#include "Object.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace Nimbrel::Engine {

// The declaration in scope for prefix at n (null prefix: the default namespace), or null.
xmlNsPtr InScopeNs(xmlNodePtr n, const xmlChar* prefix) noexcept;
// The declaration of prefix on e itself (null prefix: the default namespace), or null.
xmlNsPtr DeclaredOn(xmlNodePtr e, const xmlChar* prefix) noexcept;
// Whether ns is declared on e or on an ancestor of e up to top.
bool DeclaredWithin(xmlNodePtr top, xmlNodePtr e, const xmlNs* ns) noexcept;
// The namespace href in scope for prefix at n (null prefix: the default namespace), or null.
const xmlChar* InScopeHref(xmlNodePtr n, const xmlChar* prefix) noexcept;
// Whether declaring prefix for href on e would take e, an attribute of it or a descendant into another
// namespace.
bool MovesToAnotherNamespace(xmlNodePtr e, const xmlChar* prefix, const xmlChar* href) noexcept;
// The document's own declaration of the xml namespace, made when first used; null when memory ran out
// (libxml2 would keep one it made without its names).
xmlNsPtr XmlNamespace(xmlDocPtr doc) noexcept;
// A namespace declared on node (or on none, for null), or null; nothing is left half made.
xmlNsPtr NewNs(xmlNodePtr node, const xmlChar* href, const xmlChar* prefix);
// Declares xmlns="" in top's subtree where its place under parent needs it; false, with nothing added,
// when memory ran out.
bool UndeclareInheritedDefault(xmlNodePtr parent, xmlNodePtr top);

// The declarations an element's subtree uses at a new place, under parent (in parent's document): each
// reference to a declaration outside the subtree is bound to the same one in scope there, or to one made
// on the subtree's top, and the subtree's own declarations that the new place makes redundant go.
// Prepare makes what can fail while nothing has moved (what it declares on top already stands there);
// Commit, once the subtree stands at its place, allocates nothing. Dropped uncommitted, it takes back
// what it declared.
class NamespacePlacement {
public:
    NamespacePlacement() noexcept = default;
    ~NamespacePlacement();
    NamespacePlacement(const NamespacePlacement&) = delete;
    NamespacePlacement& operator=(const NamespacePlacement&) = delete;
    // kRejected when top would need two declarations of one prefix; kOutOfMemory. Without a parent, the
    // place is outside any tree: everything the subtree uses from above is declared on top.
    Status Prepare(xmlNodePtr top, xmlNodePtr parent);
    void Commit() noexcept;

private:
    Status Bind(xmlNsPtr ns, xmlNodePtr parent);
    void FindRedundant(xmlNodePtr parent);

    xmlNodePtr m_top = nullptr;
    std::unordered_map<xmlNsPtr, xmlNsPtr> m_bound;           // what a reference to one becomes (null: none)
    std::vector<xmlNsPtr> m_declared;                         // made on top
    std::vector<std::pair<xmlNodePtr, xmlNsPtr>> m_redundant; // declarations that go, with their element
    bool m_committed = false;
};

} // namespace Nimbrel::Engine
