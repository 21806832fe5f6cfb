// Declarations of a DTD as the text the declaration events carry: content models, attribute types and
// defaults, entity literals.
#pragma once

#include <libxml/entities.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

namespace Nimbrel::Engine {

inline std::string_view View(const xmlChar* s) noexcept {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

inline std::optional<std::string_view> Optional(const xmlChar* s) noexcept {
    if (!s) return std::nullopt;
    return View(s);
}

// "p:n", or the name alone without a prefix.
std::string QualifiedName(const xmlChar* prefix, const xmlChar* name);
// The element's content model as written: "EMPTY", "ANY", "(#PCDATA|a)*", "(a,b?)".
std::string ContentModel(const xmlElement* e);
std::string AttributeType(const xmlAttribute* a);
// The declared default value, unescaped; none for #REQUIRED and #IMPLIED.
std::optional<std::string> DefaultValue(const xmlAttribute* a);
// "#REQUIRED", "#IMPLIED", "#FIXED" or empty.
std::string_view AttributeDefault(const xmlAttribute* a);
// An entity value written back as a literal.
std::string EntityLiteral(const xmlEntity* e);

} // namespace Nimbrel::Engine
