// Small operations on libxml2 trees that the engine's document model shares: the one walk of a subtree,
// where a node stands, and links that never merge text.
#pragma once

#include "Dom.h"
#include "TreeWalk.h"

#include <libxml/tree.h>

#include <cstdint>
#include <string>

namespace Nimbrel::Engine {

inline const xmlChar* X(const std::string& s) noexcept { return reinterpret_cast<const xmlChar*>(s.c_str()); }

inline bool IsDocumentNode(const xmlNode* n) noexcept {
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

inline bool IsDoctype(const xmlNode* n) noexcept {
    return n->type == XML_DTD_NODE || n->type == XML_DOCUMENT_TYPE_NODE;
}

inline std::uintptr_t Count(const xmlNode* n) noexcept { return reinterpret_cast<std::uintptr_t>(n->_private); }

// The node at the top of n's tree: the document node, or the root of a detached subtree.
inline xmlNodePtr TopOf(xmlNodePtr n) noexcept {
    while (n->parent) n = n->parent;
    return n;
}

// Depth-first walk of a subtree (attributes included, DTD content excluded) calling f on each node;
// stops and returns false as soon as f does.
template <class F> bool Walk(xmlNodePtr top, F&& f) {
    const auto enter = [](xmlNodePtr n) { return n->type != XML_DTD_NODE && n->type != XML_ENTITY_REF_NODE; };
    for (xmlNodePtr n = top; n; n = NextBelow(top, n, enter)) {
        if (!f(n)) return false;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (!f(reinterpret_cast<xmlNodePtr>(a))) return false;
                for (xmlNodePtr t = a->children; t; t = t->next)
                    if (!f(t)) return false;
            }
        }
        if (n->type == XML_ATTRIBUTE_NODE && n == top) {
            for (xmlNodePtr t = n->children; t; t = t->next)
                if (!f(t)) return false;
            return true;
        }
    }
    return true;
}

inline bool HasReferences(xmlNodePtr top) {
    return !Walk(top, [](xmlNodePtr n) { return Count(n) == 0; });
}

inline bool UsesNamespaces(xmlNodePtr top) {
    return !Walk(top, [](xmlNodePtr n) {
        return !((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) &&
               !(n->type == XML_ELEMENT_NODE && n->nsDef);
    });
}

inline bool InDocumentTree(xmlNodePtr n) noexcept { return IsDocumentNode(TopOf(n)); }

inline Ref<Node> Share(xmlNodePtr n) { return Ref<Node>::Share(Wrap(n)); }

// A list of first and the nodes after it that keep accepts, made in one allocation (a list of an element's
// attributes: first is its first attribute, whose links lie where a node's do).
template <class Keep> Ref<NodeList> ChainList(xmlDocPtr doc, xmlNodePtr first, Keep&& keep) {
    auto list = MakeObject<NodeList>(doc);
    std::size_t count = 0;
    for (xmlNodePtr c = first; c; c = c->next) ++count;
    list->items.reserve(count);
    for (xmlNodePtr c = first; c; c = c->next)
        if (keep(c)) list->items.push_back(c);
    return list;
}

// Element levels from n up; inTree tells whether the way up ended at the document node.
inline int DepthOf(xmlNodePtr n, bool& inTree) noexcept {
    int depth = 0;
    for (; n && !IsDocumentNode(n); n = n->parent)
        if (n->type == XML_ELEMENT_NODE) ++depth;
    inTree = n != nullptr;
    return depth;
}

inline xmlNodePtr FirstElement(xmlNodePtr n) noexcept {
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    return n;
}

// Levels of elements in the subtree of top (top itself is the first), counted only up to limit + 1: a
// single walk through the elements, which stops as soon as the subtree is known to be too deep.
inline int HeightOf(xmlNodePtr top, int limit) noexcept {
    if (top->type != XML_ELEMENT_NODE) return 0;
    int depth = 1, height = 1;
    for (xmlNodePtr n = top;;) {
        if (xmlNodePtr child = FirstElement(n->children)) {
            n = child;
            if (++depth > height && (height = depth) > limit) return height;
            continue;
        }
        xmlNodePtr next = nullptr;
        while (n != top && !(next = FirstElement(n->next))) {
            n = n->parent;
            --depth;
        }
        if (n == top) return height;
        n = next;
    }
}

// Links child as the last child of parent. Unlike xmlAddChild it never merges text nodes, which would
// free a node a reference may hold.
inline void LinkLast(xmlNodePtr parent, xmlNodePtr child) noexcept {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

// Links child right before next, as LinkLast does at the end.
inline void LinkBefore(xmlNodePtr next, xmlNodePtr child) noexcept {
    child->parent = next->parent;
    child->next = next;
    child->prev = next->prev;
    if (next->prev)
        next->prev->next = child;
    else
        next->parent->children = child;
    next->prev = child;
}

} // namespace Nimbrel::Engine
