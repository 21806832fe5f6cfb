// The copy of a document that libxslt may change: made as xsltproc's parse would have made the document.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>

namespace Nimbrel::Engine {

struct FreeDoc {
    void operator()(xmlDocPtr d) const noexcept { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

// An absolute file: URI for a document's URL.
std::string BaseUri(const char* url);

// Whether n is the XML declaration, kept as a processing instruction.
bool IsDeclaration(const xmlNode* n) noexcept;

// An attribute value of more than its text: entity references stand in it.
inline bool ValueHoldsReferences(const xmlAttr* a) noexcept {
    for (const xmlNode* t = a->children; t; t = t->next)
        if (t->type != XML_TEXT_NODE) return true;
    return false;
}

// What xsltproc's parse never makes, and the copy replaces: entity references (it replaces them by their
// content), CDATA sections (it reads them as text) and attribute values holding entity references. Asked
// of every node of a large input before each transform: inline.
inline bool IsUnparsed(const xmlNode* n) noexcept {
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_CDATA_SECTION_NODE) return true;
    if (n->type == XML_ELEMENT_NODE)
        for (const xmlAttr* a = n->properties; a; a = a->next)
            if (ValueHoldsReferences(a)) return true;
    return false;
}

// A copy of source for libxslt to work on; null when memory ran out.
DocPtr CopyForXslt(xmlDocPtr source);

} // namespace Nimbrel::Engine
