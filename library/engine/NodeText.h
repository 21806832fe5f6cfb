// A node's text read in place, and set from ASCII text or from a block the node takes over.
#pragma once

#include "Object.h"

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// The node's text, read in place where the node holds one text node, else copied into storage.
std::string_view TextOf(Node* node, std::string& storage, Status& status);
// Sets the text of node from text that holds only ASCII document characters (kInvalidArg otherwise).
Status PutAsciiText(Node* node, std::u16string_view text);
// Narrows text that holds only ASCII document characters into out (text.size() bytes); false otherwise.
bool NarrowAscii(std::u16string_view text, char* out) noexcept;
// Appends UTF-8 text, normally ASCII, to out.
void AppendWidenedAscii(std::string_view text, std::u16string& out);

// Whether n is an element or attribute without children.
bool Childless(xmlNodePtr n) noexcept;
// Gives a childless element or attribute one text node holding the length bytes of content, a block
// from xmlMalloc that the node takes over.
Status AdoptText(xmlNodePtr n, xmlChar* content, std::size_t length);

} // namespace Nimbrel::Engine
