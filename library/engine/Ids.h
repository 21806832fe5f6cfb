// The engine's ID table, kept beside libxml2's so that id() finds the first holder of a value in document
// order and never an attribute outside the tree.
#pragma once

#include "Object.h"

#include <libxml/tree.h>

namespace Nimbrel::Engine {

// libxml2's ID table (doc->ids) finds attributes by their value for id(). It must name only attributes
// of the document's tree, and for a value several hold, the first in document order. libxml2 itself
// keeps the first holder of a value and forgets the others, and takes an entry out when it frees its
// attribute only when the value reads the same normalised (" a" does not), so the engine keeps the table:
// every entry comes from DocumentState::ids, which knows each holder by its attribute.
// Takes the ID attributes of top's subtree (or top, an attribute) out of the table, wherever top stands;
// the next holder of a value takes the place of one that goes. Allocates nothing.
void ForgetIds(xmlNodePtr top) noexcept;
// Enters the ID attributes of top's subtree (or top, an attribute) when top is in the document's tree.
// kOutOfMemory when one could not be entered (id() then misses it).
Status RecordIds(xmlNodePtr top) noexcept;

// After top moved within the tree: its holders of values that others hold too go back to their place in
// document order. Allocates nothing.
void ReorderIds(xmlNodePtr top) noexcept;
// Before top, outside the tree, enters it: records its ID attributes so that CommitIds allocates nothing.
// into is the document whose tree it enters, when that is not yet its own (null: its own); there its DTD
// decides which attributes are IDs. kOutOfMemory, with nothing of it left, when that cannot be done.
Status PrepareIds(xmlNodePtr top, xmlDocPtr into = nullptr) noexcept;
// Takes back what PrepareIds did for top.
void DropPreparedIds(xmlNodePtr top, xmlDocPtr into = nullptr) noexcept;
// Links the holders PrepareIds recorded for top, now in the tree, into their chains.
void CommitIds(xmlNodePtr top) noexcept;

} // namespace Nimbrel::Engine
