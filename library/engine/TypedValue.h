// The "bin.base64" typed value, whose bytes are the decoded text of the node. PutDataType, GetTypedValue
// and PutTypedValue are declared in Dom.h with the other node operations.
#pragma once

#include "Object.h"

#include <cstddef>
#include <cstdint>

namespace Nimbrel::Engine {

// The decoded length of the node's "bin.base64" value; kRejected without that data type, kSyntax when the
// text is not Base64.
Status GetTypedValueLength(Node* node, std::size_t& length);
// As GetTypedValue, into buffer: length is set whenever the text decodes, the bytes are written only when
// they fit in capacity (kNoResult when they do not, with nothing written).
Status GetTypedValueInto(Node* node, std::uint8_t* buffer, std::size_t capacity, std::size_t& length);

} // namespace Nimbrel::Engine
