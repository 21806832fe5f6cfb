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

// Whether the tree holds entity references or CDATA sections.
bool HoldsUnparsedForms(xmlDocPtr doc) noexcept;

// A copy of source for libxslt to work on; null when memory ran out.
DocPtr CopyForXslt(xmlDocPtr source);

} // namespace Nimbrel::Engine
