// The one depth-first order the engine walks libxml2 trees in: a node, then its children, then what
// follows it. Each walk says which nodes it goes below; attributes are never reached this way.
#pragma once

#include <libxml/tree.h>

namespace Nimbrel::Engine {

// The node after n in top's subtree, n's own children left out; null after the last.
inline xmlNodePtr NextAfter(xmlNodePtr top, xmlNodePtr n) noexcept {
    while (n != top && !n->next) n = n->parent;
    return n == top ? nullptr : n->next;
}

// The node after n in top's subtree, going below n when it has children and enter(n) says so.
template <class Enter> xmlNodePtr NextBelow(xmlNodePtr top, xmlNodePtr n, Enter&& enter) {
    return n->children && enter(n) ? n->children : NextAfter(top, n);
}

inline bool IsElement(const xmlNode* n) noexcept { return n->type == XML_ELEMENT_NODE; }

} // namespace Nimbrel::Engine
