#include "XsltInPlace.h"

#include "TreeWalk.h"
#include "XsltChecks.h"
#include "XsltInput.h"

#include <libxslt/transform.h>

#include <cstddef>
#include <string>

namespace Nimbrel::Engine {

namespace {

// libxslt's marks on the nodes of a source document. generate-id() keeps its numbers in psvi (where the
// engine keeps data types; a node whose psvi is set makes it fail) and resets the line of a text node
// numbered 65535 or later; keys and ids set flag bits in the top bits of one field per node type (internal
// to libxslt as XSLT_SOURCE_NODE_MASK); and a transform that set any of them clears psvi on every node.
// Independently, xmlXPathOrderDocElems stamps document order into the content of elements, which XPath
// trusts ever after, also once nodes have moved.
constexpr int kSourceFlags = 15;
constexpr unsigned short kBigLine = 65535;

void** PsviOf(xmlNodePtr n) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return &reinterpret_cast<xmlDocPtr>(n)->psvi;
    case XML_ATTRIBUTE_NODE:
        return &reinterpret_cast<xmlAttrPtr>(n)->psvi;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return &n->psvi;
    default:
        return nullptr;
    }
}

int FlagField(const xmlNode* n) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return reinterpret_cast<const xmlDoc*>(n)->properties;
    case XML_ATTRIBUTE_NODE:
        return static_cast<int>(reinterpret_cast<const xmlAttr*>(n)->atype);
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return n->extra;
    default:
        return 0;
    }
}

void SetFlagField(xmlNodePtr n, int value) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        reinterpret_cast<xmlDocPtr>(n)->properties = value;
        break;
    case XML_ATTRIBUTE_NODE:
        reinterpret_cast<xmlAttrPtr>(n)->atype = static_cast<xmlAttributeType>(value);
        break;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        n->extra = static_cast<unsigned short>(value);
        break;
    default:
        break;
    }
}

// The bits of FlagField that are libxslt's.
int FlagBits(const xmlNode* n) noexcept {
    switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return kSourceFlags << 27;
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return kSourceFlags << 12;
    default:
        return 0;
    }
}

bool Unmarked(xmlNodePtr n) noexcept {
    void** psvi = PsviOf(n);
    return (!psvi || !*psvi) && (n->type != XML_ELEMENT_NODE || !n->content) && (FlagField(n) & FlagBits(n)) == 0;
}

NodeMarks MarksOf(xmlNodePtr n) noexcept {
    void** psvi = PsviOf(n);
    return {n, psvi ? *psvi : nullptr, n->type == XML_ELEMENT_NODE ? n->content : nullptr, FlagField(n)};
}

// Clears psvi and the flag bits; the content of elements is cleared through the list of elements stamped.
void Unmark(xmlNodePtr n) noexcept {
    if (void** psvi = PsviOf(n)) *psvi = nullptr;
    SetFlagField(n, FlagField(n) & ~FlagBits(n));
}

void PutMarks(const NodeMarks& m) noexcept {
    if (void** psvi = PsviOf(m.node)) *psvi = m.psvi;
    if (m.node->type == XML_ELEMENT_NODE) m.node->content = static_cast<xmlChar*>(m.content);
    SetFlagField(m.node, m.field);
}

template <class F> void ForEachSourceNode(const std::vector<xmlNodePtr>& top, F&& f) {
    for (xmlNodePtr t : top) ForEachBelow(t, f);
}

} // namespace

template <bool kReadMarks> bool InPlace::Walk() {
    // A mark libxslt did not set would fail generate-id(); the marks are kept and cleared.
    const auto keep = [this](xmlNodePtr n) {
        if (!kReadMarks || Unmarked(n)) return;
        m_marked.push_back(MarksOf(n));
        Unmark(n);
        if (n->type == XML_ELEMENT_NODE) n->content = nullptr;
    };
    keep(DocNode());
    std::ptrdiff_t count = 0;
    for (xmlNodePtr t : m_top) {
        if (t->type == XML_DTD_NODE) continue;
        for (xmlNodePtr n = t; n; n = NextBelow(t, n, IsElement)) {
            if (IsUnparsed(n)) return false;
            keep(n);
            if (kReadMarks && n->type == XML_TEXT_NODE && n->line == kBigLine) m_bigLines.push_back(n);
            if (n->type != XML_ELEMENT_NODE) continue;
            if constexpr (kReadMarks)
                for (xmlAttrPtr a = n->properties; a; a = a->next) keep(reinterpret_cast<xmlNodePtr>(a));
            // An order another walk stamped is kept too.
            if (n->content) m_marked.push_back(MarksOf(n));
            m_numbered.push_back(n);
            n->content = reinterpret_cast<xmlChar*>(-(++count));
        }
    }
    return true;
}

Status InPlace::Prepare(bool readMarks, bool& unparsed) {
    unparsed = false;
    for (xmlNodePtr n = m_doc->children; n; n = n->next) m_top.push_back(n);
    // The walk lists every node before it changes it: from here on Restore puts back all that a failure
    // part-way leaves changed.
    m_changed = true;
    if (!(readMarks ? Walk<true>() : Walk<false>())) {
        Restore();
        m_changed = false;
        unparsed = true;
        return kOk;
    }
    if (m_doc->URL) {
        const std::string base = BaseUri(reinterpret_cast<const char*>(m_doc->URL));
        xmlChar* url = xmlStrdup(reinterpret_cast<const xmlChar*>(base.c_str()));
        if (!url) return kOutOfMemory;
        m_url = m_doc->URL;
        m_doc->URL = url;
    }
    for (xmlNodePtr n : m_top)
        if (IsDeclaration(n)) xmlUnlinkNode(n);
    return kOk;
}

xsltTransformContextPtr InPlace::NewContext(xsltStylesheetPtr style) noexcept {
    xmlNodePtr first = m_doc->children;
    xmlNodePtr last = m_doc->last;
    m_doc->children = m_doc->last = nullptr;
    xsltTransformContextPtr context = xsltNewTransformContext(style, m_doc);
    m_doc->children = first;
    m_doc->last = last;
    return context;
}

void InPlace::Restore() noexcept {
    if (!m_changed) return;
    for (xmlNodePtr n : m_numbered) n->content = nullptr;
    // libxslt clears what it marked itself; this covers any way out of a transform that would not.
    if (m_markedByRun) {
        Unmark(DocNode());
        ForEachSourceNode(m_top, Unmark);
    }
    for (const NodeMarks& m : m_marked) PutMarks(m);
    for (xmlNodePtr n : m_bigLines) n->line = kBigLine;
    xmlNodePtr prev = nullptr;
    for (xmlNodePtr n : m_top) {
        n->parent = DocNode();
        n->prev = prev;
        n->next = nullptr;
        if (prev) prev->next = n;
        prev = n;
    }
    m_doc->children = m_top.empty() ? nullptr : m_top.front();
    m_doc->last = prev;
    if (m_url) {
        xmlFree(const_cast<xmlChar*>(m_doc->URL));
        m_doc->URL = m_url;
    }
}

} // namespace Nimbrel::Engine
