// Declarations of a DTD as the text the declaration events carry.
#include "DtdText.h"

#if defined(__SSE2__)
#endif

namespace Nimbrel::Engine {

std::string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
    std::string out;
    if (prefix && *prefix) {
        out.append(View(prefix));
        out.push_back(':');
    }
    out.append(View(name));
    return out;
}

namespace {

void AppendOccurrence(xmlElementContentOccur occur, std::string& out) {
    switch (occur) {
    case XML_ELEMENT_CONTENT_OPT:
        out.push_back('?');
        break;
    case XML_ELEMENT_CONTENT_MULT:
        out.push_back('*');
        break;
    case XML_ELEMENT_CONTENT_PLUS:
        out.push_back('+');
        break;
    default:
        break;
    }
}

bool IsGroup(const xmlElementContent* c) {
    return c->type == XML_ELEMENT_CONTENT_SEQ || c->type == XML_ELEMENT_CONTENT_OR;
}

void AppendContent(const xmlElementContent* c, std::string& out);

// libxml2 keeps (a,b,c) as SEQ(a, SEQ(b, c)): the chain of one type is one group.
void AppendGroup(const xmlElementContent* c, std::string& out) {
    const char separator = c->type == XML_ELEMENT_CONTENT_SEQ ? ',' : '|';
    out.push_back('(');
    AppendContent(c->c1, out);
    const xmlElementContent* rest = c->c2;
    while (rest && rest->type == c->type && rest->ocur == XML_ELEMENT_CONTENT_ONCE) {
        out.push_back(separator);
        AppendContent(rest->c1, out);
        rest = rest->c2;
    }
    if (rest) {
        out.push_back(separator);
        AppendContent(rest, out);
    }
    out.push_back(')');
    AppendOccurrence(c->ocur, out);
}

void AppendContent(const xmlElementContent* c, std::string& out) {
    if (!c) return;
    if (IsGroup(c)) {
        AppendGroup(c, out);
    } else if (c->type == XML_ELEMENT_CONTENT_PCDATA) {
        out.append("#PCDATA");
    } else {
        out.append(QualifiedName(c->prefix, c->name));
        AppendOccurrence(c->ocur, out);
    }
}

} // namespace

std::string ContentModel(const xmlElement* e) {
    switch (e->etype) {
    case XML_ELEMENT_TYPE_EMPTY:
        return "EMPTY";
    case XML_ELEMENT_TYPE_ANY:
        return "ANY";
    default:
        break;
    }
    std::string out;
    const xmlElementContent* c = e->content;
    if (!c) return "(#PCDATA)";
    if (IsGroup(c)) {
        AppendGroup(c, out);
        return out;
    }
    // A single particle still needs its parentheses: "(#PCDATA)", "(b)*".
    out.push_back('(');
    out.append(c->type == XML_ELEMENT_CONTENT_PCDATA ? std::string("#PCDATA") : QualifiedName(c->prefix, c->name));
    out.push_back(')');
    AppendOccurrence(c->ocur, out);
    return out;
}

std::string AttributeType(const xmlAttribute* a) {
    std::string out;
    switch (a->atype) {
    case XML_ATTRIBUTE_CDATA:
        return "CDATA";
    case XML_ATTRIBUTE_ID:
        return "ID";
    case XML_ATTRIBUTE_IDREF:
        return "IDREF";
    case XML_ATTRIBUTE_IDREFS:
        return "IDREFS";
    case XML_ATTRIBUTE_ENTITY:
        return "ENTITY";
    case XML_ATTRIBUTE_ENTITIES:
        return "ENTITIES";
    case XML_ATTRIBUTE_NMTOKEN:
        return "NMTOKEN";
    case XML_ATTRIBUTE_NMTOKENS:
        return "NMTOKENS";
    case XML_ATTRIBUTE_NOTATION:
        out = "NOTATION ";
        break;
    case XML_ATTRIBUTE_ENUMERATION:
        break;
    }
    out.push_back('(');
    for (const xmlEnumeration* e = a->tree; e; e = e->next) {
        if (e != a->tree) out.push_back('|');
        out.append(View(e->name));
    }
    out.push_back(')');
    return out;
}

// The engine's parser keeps a declared default with "&" and "<" escaped, as a declaration must hold it
// (libxml2's own serializer writes the stored value as it is); the event carries the value itself.
std::optional<std::string> DefaultValue(const xmlAttribute* a) {
    if (!a->defaultValue) return std::nullopt;
    std::string out;
    const std::string_view v = View(a->defaultValue);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v.compare(i, 5, "&amp;") == 0) {
            out.push_back('&');
            i += 4;
        } else if (v.compare(i, 4, "&lt;") == 0) {
            out.push_back('<');
            i += 3;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

std::string_view AttributeDefault(const xmlAttribute* a) {
    switch (a->def) {
    case XML_ATTRIBUTE_REQUIRED:
        return "#REQUIRED";
    case XML_ATTRIBUTE_IMPLIED:
        return "#IMPLIED";
    case XML_ATTRIBUTE_FIXED:
        return "#FIXED";
    default:
        return {};
    }
}

// An entity value written back as a literal: what was written, or the value with the characters that
// would be read as references or as the closing quote escaped.
std::string EntityLiteral(const xmlEntity* e) {
    if (e->orig) return std::string(View(e->orig));
    std::string out;
    for (const char c : View(e->content)) {
        if (c == '%')
            out.append("&#37;");
        else if (c == '"')
            out.append("&#34;");
        else
            out.push_back(c);
    }
    return out;
}
} // namespace Nimbrel::Engine
