/// @file
/// The bounds the library keeps on every document, whether it reads one or builds one: what it saves
/// therefore always opens again. A call that would go beyond one fails, and GetLastError names the bound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nimbrel::Limits {

/// Elements nest at most this many levels deep, the root element being the first (NestingDepth beyond).
inline constexpr std::int32_t kMaxDepth = 2048;
/// An element holds at most this many attributes and namespace declarations together (AttributeCount beyond).
inline constexpr std::int32_t kMaxAttributes = 1024;
/// Characters that entity references may expand to in one document: this many, or four times the characters
/// of the document's text when that is more (EntityExpansion beyond).
inline constexpr std::size_t kEntityBudget = 8u << 20;

} // namespace Nimbrel::Limits
