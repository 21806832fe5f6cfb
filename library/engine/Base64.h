// Standard Base64 (the RFC 4648 alphabet, "=" padding, no line breaks) and the engine's "bin.base64"
// typed value, whose bytes are the decoded text of the node. The typed-value operations themselves are
// declared in Dom.h.
#pragma once

#include "Object.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

class Node;

inline constexpr std::size_t Base64EncodedLength(std::size_t count) noexcept { return (count + 2) / 3 * 4; }
// Writes Base64EncodedLength(count) characters to out.
void Base64Encode(const std::uint8_t* bytes, std::size_t count, char* out) noexcept;
// The number of bytes text decodes to; false when it is not Base64. White space (space, tab, line
// breaks) may stand anywhere; anything else but the alphabet and the final padding is refused.
bool Base64DecodedLength(std::string_view text, std::size_t& length) noexcept;
// Decodes text that Base64DecodedLength accepted, giving length, into out, which has room for length bytes.
void Base64DecodeChecked(std::string_view text, std::uint8_t* out, std::size_t length) noexcept;

// Sets the text of node from text that holds only ASCII document characters (kInvalidArg otherwise).
Status PutAsciiText(Node* node, std::u16string_view text);
// Narrows text that holds only ASCII document characters into out (text.size() bytes); false otherwise.
bool NarrowAscii(std::u16string_view text, char* out) noexcept;
// Appends UTF-8 text, normally ASCII, to out.
void AppendWidenedAscii(std::string_view text, std::u16string& out);

// Lets a large block that is about to be filled be faulted in as huge pages where the system allows it:
// page faults on fresh memory cost more than the conversions themselves.
void AdviseHugePages(void* data, std::size_t size) noexcept;

// The node's text, read in place where the node holds one text node, else copied into storage.
std::string_view TextOf(Node* node, std::string& storage, Status& status);

// The decoded length of the node's "bin.base64" value; kRejected without that data type, kSyntax when the
// text is not Base64.
Status GetTypedValueLength(Node* node, std::size_t& length);
// As GetTypedValue, into buffer: length is set whenever the text decodes, the bytes are written only when
// they fit in capacity (kFalse when they do not, with nothing written).
Status GetTypedValueInto(Node* node, std::uint8_t* buffer, std::size_t capacity, std::size_t& length);

} // namespace Nimbrel::Engine
