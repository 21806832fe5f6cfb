// Standard Base64: the RFC 4648 alphabet, "=" padding, no line breaks.
#pragma once

#include "NodeText.h" // what the library's Base64 members use beside the codec
#include "TypedValue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

inline constexpr std::size_t Base64EncodedLength(std::size_t count) noexcept { return (count + 2) / 3 * 4; }
// Writes Base64EncodedLength(count) characters to out.
void Base64Encode(const std::uint8_t* bytes, std::size_t count, char* out) noexcept;
// The number of bytes text decodes to; false when it is not Base64. White space (space, tab, line
// breaks) may stand anywhere; anything else but the alphabet and the final padding is refused.
bool Base64DecodedLength(std::string_view text, std::size_t& length) noexcept;
// Decodes text that Base64DecodedLength accepted, giving length, into out, which has room for length bytes.
void Base64DecodeChecked(std::string_view text, std::uint8_t* out, std::size_t length) noexcept;

} // namespace Nimbrel::Engine
