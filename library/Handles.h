// Making the handles the public calls return.
#pragma once

#include <nimbrel/Tarn.h>

namespace Nimbrel::Detail {

// A new null node (or list-less list) in a new handle. When the heap refuses one, the handle comes from a
// small reserve of its own, so that a call short of memory still returns an object of its own. Only with
// the whole reserve in use does a call get the spare: a null node (list-less list) shared by all and never
// changed, neither by the library (which writes no result into it) nor by assignment, so that nothing of
// one call's result ever reaches another.
CTarnNodePtr NewNodeHandle() noexcept;
CTarnNodesPtr NewNodesHandle() noexcept;
bool IsSpare(const CTarnNode& node) noexcept;
bool IsSpare(const CTarnNodes& nodes) noexcept;

} // namespace Nimbrel::Detail
