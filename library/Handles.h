// Making the handles the public calls return.
#pragma once

#include <nimbrel/Tarn.h>

namespace Nimbrel::Detail {

// A new null node (or list-less list) in a new handle. Should memory run out, a shared one, so that
// chained calls on the result stay harmless.
CTarnNodePtr NewNodeHandle() noexcept;
CTarnNodesPtr NewNodesHandle() noexcept;

} // namespace Nimbrel::Detail
