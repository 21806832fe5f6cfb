// Making the handles the public calls return.
#pragma once

#include <nimbrel/Tarn.h>

#include <memory>
#include <type_traits>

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

// The result of a call that returns a node (T = CTarnNode) or a list (CTarnNodes): a new handle that fill
// (given the handle's object) fills in. The spare comes back untouched; when fill throws, a null node or a
// list-less list.
template <class T, class Fill> std::shared_ptr<T> Result(Fill&& fill) noexcept {
    std::shared_ptr<T> result = [] {
        if constexpr (std::is_same_v<T, CTarnNode>)
            return NewNodeHandle();
        else
            return NewNodesHandle();
    }();
    if (result.use_count() == 0) return result; // the spare, which alone shares no count
    try {
        fill(*result);
    } catch (...) { *result = T(); }
    return result;
}

} // namespace Nimbrel::Detail
