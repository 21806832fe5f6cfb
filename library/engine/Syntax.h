// What the names, processing instructions and XML declarations the engine puts in a tree must be, so that
// what is saved reads back.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// Whether n is a processing instruction with the target "xml".
bool IsDeclarationPi(const xmlNode* n) noexcept;
// Whether data, the text of an "xml" processing instruction, is an XML declaration's; encoding is the
// name it gives, or empty.
bool IsXmlDeclaration(std::string_view data, std::string_view& encoding);
bool ValidNcName(const std::string& name) noexcept;
// A namespace name the parser accepts when it reads the declaration back.
bool ValidNamespaceUri(const std::string& uri, const std::string& prefix);
// Splits "p:n" into prefix and local name; false unless both parts (or the name alone) are NCNames.
bool SplitQName(const std::string& qname, std::string& prefix, std::string& local);
// Whether a node's name as written ("p:n") equals name.
bool QNameEquals(const xmlChar* prefix, const xmlChar* local, std::u16string_view name) noexcept;
// Whether a processing instruction's data reads back as it is.
bool PiDataReadsBack(std::string_view data) noexcept;
// Whether target may name a processing instruction other than the declaration: a name without a colon,
// and not "xml" in any case.
bool PiTargetReadsBack(const std::string& target) noexcept;
// Whether a comment's text reads back as it is.
bool CommentReadsBack(std::string_view text) noexcept;
// Whether a CDATA section's text reads back as one section.
bool CDataReadsBack(std::string_view text) noexcept;
// Whether a reference to the entity name reads back in doc: the entity is declared there, or an external
// subset or a parameter entity the internal subset refers to may declare it.
bool EntityReadsBack(const xmlDoc* doc, const xmlChar* name) noexcept;

} // namespace Nimbrel::Engine
