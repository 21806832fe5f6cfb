// Namespace declarations the engine adds to a tree.
#pragma once

#include <libxml/tree.h>

namespace Nimbrel::Engine {

// The namespace href in scope for prefix at n (null prefix: the default namespace), or null.
const xmlChar* InScopeHref(xmlNodePtr n, const xmlChar* prefix) noexcept;
// Whether declaring prefix for href on e would take e, an attribute of it or a descendant into another
// namespace.
bool MovesToAnotherNamespace(xmlNodePtr e, const xmlChar* prefix, const xmlChar* href) noexcept;
// A namespace declared on node (or on none, for null), or null; nothing is left half made.
xmlNsPtr NewNs(xmlNodePtr node, const xmlChar* href, const xmlChar* prefix);
// Declares xmlns="" in top's subtree where its place under parent needs it; false, with nothing added,
// when memory ran out.
bool UndeclareInheritedDefault(xmlNodePtr parent, xmlNodePtr top);

} // namespace Nimbrel::Engine
