// UTF-16 and UTF-8 at the libxml2 boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// What a UTF-16 text may hold to become document content.
enum class TextRule {
    Any,      // any well-formed UTF-16 without NUL (names, expressions, paths)
    XmlChars, // only characters XML 1.0 allows in a document (values, text)
};

// UTF-16 to UTF-8; false for an unpaired surrogate, a NUL or (with XmlChars) a character XML forbids.
bool ToUtf8(std::u16string_view text, std::string& out, TextRule rule = TextRule::Any);
// UTF-8 (from libxml2, so well-formed) to UTF-16, appended to out.
void AppendUtf16(const unsigned char* text, std::size_t length, std::u16string& out);
inline void AppendUtf16(std::string_view text, std::u16string& out) {
    AppendUtf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
}
// Whether the encoding keeps every markup character as its ASCII byte, in every state: what a parser
// must be able to assume to read a declaration before it knows the encoding, and what the checks on
// raw bytes before parsing assume. False for UTF-16 and UTF-32, for stateful encodings (UTF-7,
// ISO-2022-JP), for EBCDIC and for names the engine does not know.
bool MarkupIsAscii(const char* encoding);
// Whether the encoding is one of the ISO-2022-JP family: escape sequences switch between ASCII and other
// character sets, and markup stands only where ASCII is in force, so a reader that follows the escapes
// sees it as ASCII bytes.
bool ShiftsToAscii(const char* encoding) noexcept;
// Whether name is an EncName of the XML declaration: [A-Za-z] ([A-Za-z0-9._] | '-')*. iconv also takes
// names such as "UTF-8//TRANSLIT" that would change the text silently and cannot appear in a declaration.
bool IsEncodingName(std::string_view name) noexcept;
// Whether the UTF-8 text (from libxml2) equals the UTF-16 text, without converting either.
bool EqualsUtf16(const unsigned char* utf8, std::u16string_view text) noexcept;

} // namespace Nimbrel::Engine
