// What the engine reads from a compiled stylesheet: what its transforms do to their input, and the shape
// it refuses.
#pragma once

#include "TreeWalk.h"

#include <libxslt/xsltInternals.h>

namespace Nimbrel::Engine {

// Calls f on every node a transform can reach in the subtree of top: elements with their attributes, text,
// CDATA, comments and processing instructions; no DTD content, nothing below an entity reference.
template <class F> void ForEachBelow(xmlNodePtr top, F&& f) {
    if (top->type == XML_DTD_NODE) return;
    for (xmlNodePtr n = top; n; n = NextBelow(top, n, IsElement)) {
        f(n);
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next) f(reinterpret_cast<xmlNodePtr>(a));
    }
}

// Whether a transform would strip white space from its input.
bool StripsSpace(xsltStylesheetPtr style) noexcept;

// Whether a transform with the stylesheet may mark nodes of its input (keys, generate-id()).
bool MayMarkSource(xsltStylesheetPtr style) noexcept;

// The first node of a func:function body that writes a result node; null when none does.
xmlNodePtr WritingFunction(xsltStylesheetPtr style) noexcept;

} // namespace Nimbrel::Engine
