#include "XsltInput.h"

#include "TreeWalk.h"

#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include <string_view>
#include <unistd.h>

namespace Nimbrel::Engine {

namespace {

bool IsSchemeCharacter(char c, bool first) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

} // namespace

// An absolute file: URI for a document's URL, so that relative references resolve whatever the working
// folder. libxml2 keeps a path as the URL when it reads as a URI reference and escapes it otherwise.
std::string BaseUri(const char* url) {
    std::string_view u(url);
    std::size_t colon = 0;
    while (colon < u.size() && IsSchemeCharacter(u[colon], colon == 0)) ++colon;
    if (colon > 1 && colon < u.size() && u[colon] == ':') return std::string(u);
    if (!u.empty() && u[0] == '/') return "file://" + std::string(u);
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return std::string(u);
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    xmlChar* escaped = xmlURIEscapeStr(reinterpret_cast<const xmlChar*>(cwd.c_str()), BAD_CAST "/");
    if (!escaped) return std::string(u);
    std::string result = "file://" + std::string(reinterpret_cast<const char*>(escaped));
    xmlFree(escaped);
    if (result.back() != '/') result.push_back('/');
    return result + std::string(u);
}

bool IsDeclaration(const xmlNode* n) noexcept { return n->type == XML_PI_NODE && xmlStrEqual(n->name, BAD_CAST "xml"); }

namespace {

// The attribute's value as one text node, its references replaced by what the source's entities hold.
// False when memory ran out.
bool ReplaceReferences(xmlAttrPtr a, xmlDocPtr source) noexcept {
    xmlChar* value = xmlNodeListGetString(source, a->children, 1);
    xmlNodePtr text = xmlNewDocText(a->doc, value ? value : BAD_CAST "");
    xmlFree(value);
    if (!text) return false;
    xmlFreeNodeList(a->children);
    text->parent = reinterpret_cast<xmlNodePtr>(a);
    a->children = a->last = text;
    return true;
}

// Makes the copy what xsltproc's parse would have made of the document: every entity reference replaced
// by a copy of its content (read from the source, whose entities hold it parsed), CDATA sections as text,
// and adjacent text joined. False when memory ran out.
bool AsXsltprocParses(xmlDocPtr copy, xmlDocPtr source) noexcept {
    const auto top = reinterpret_cast<xmlNodePtr>(copy);
    for (xmlNodePtr n = copy->children; n;) {
        if (n->type == XML_ENTITY_REF_NODE) {
            xmlEntityPtr ent = xmlGetDocEntity(source, n->name);
            xmlNodePtr content = nullptr;
            if (ent && ent->children)
                content = xmlDocCopyNodeList(copy, ent->children);
            else if (ent && ent->content && *ent->content)
                content = xmlNewDocText(copy, ent->content);
            if (!content && ent && (ent->children || (ent->content && *ent->content))) return false;
            // The content takes the reference's place, and is walked next: it may hold references too.
            for (xmlNodePtr c = content; c; c = c->next) {
                c->parent = n->parent;
                if (!c->next) {
                    c->next = n->next;
                    if (n->next) n->next->prev = c;
                    n->next = content;
                    content->prev = n;
                    break;
                }
            }
            xmlNodePtr next = NextAfter(top, n);
            xmlUnlinkNode(n);
            xmlFreeNode(n); // a reference's children are its entity's, and stay
            n = next;
            continue;
        }
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (ValueHoldsReferences(a) && !ReplaceReferences(a, source)) return false;
        } else if (n->type == XML_CDATA_SECTION_NODE) {
            n->type = XML_TEXT_NODE;
            n->name = xmlStringText;
        }
        if (n->type == XML_TEXT_NODE && n->prev && n->prev->type == XML_TEXT_NODE && n->prev->name == n->name) {
            xmlNodePtr joined = n->prev;
            if (!xmlTextMerge(joined, n)) return false;
            n = NextAfter(top, joined);
            continue;
        }
        n = NextBelow(top, n, IsElement);
    }
    return true;
}

} // namespace

// libxslt changes the documents it works on (it strips stylesheets, and frees blank text of an input
// under xsl:strip-space): those get a copy, made as xsltproc's parse would have made the document.
DocPtr CopyForXslt(xmlDocPtr source) {
    DocPtr copy(xmlCopyDoc(source, 1));
    if (!copy || !AsXsltprocParses(copy.get(), source)) return nullptr;
    // libxslt shares a document's dictionary; libxml2 frees only the strings a dictionary does not own.
    if (!copy->dict) {
        copy->dict = xmlDictCreate();
        if (!copy->dict) return nullptr;
    }
    // The declaration, which the engine may hold as a processing instruction, is no node of the data
    // model: a stylesheet copying it would write a second declaration.
    for (xmlNodePtr n = copy->children; n;) {
        xmlNodePtr next = n->next;
        if (IsDeclaration(n)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        }
        n = next;
    }
    if (copy->URL) {
        const std::string base = BaseUri(reinterpret_cast<const char*>(copy->URL));
        xmlChar* url = xmlStrdup(reinterpret_cast<const xmlChar*>(base.c_str()));
        if (!url) return nullptr;
        xmlFree(const_cast<xmlChar*>(copy->URL));
        copy->URL = url;
    }
    return copy;
}

} // namespace Nimbrel::Engine
