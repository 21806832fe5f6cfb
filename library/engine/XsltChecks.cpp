#include "XsltChecks.h"

#include "Dom.h"

#include <libxslt/imports.h>

#include <cstddef>

namespace Nimbrel::Engine {

// Whether a transform would strip white space from its input: xsltApplyStripSpaces (and the built-in
// templates) unlink and free blank text nodes of the source tree, nodes a reference may hold.
bool StripsSpace(xsltStylesheetPtr style) noexcept {
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s)) {
        if (s->stripAll == 1) return true;
        if (!s->stripSpaces) continue;
        bool strips = false;
        xmlHashScan(
            s->stripSpaces,
            [](void* value, void* data, const xmlChar*) {
                if (xmlStrEqual(static_cast<const xmlChar*>(value), BAD_CAST "strip")) *static_cast<bool*>(data) = true;
            },
            &strips);
        if (strips) return true;
    }
    return false;
}

namespace {

// Namespaces of the extensions that evaluate text as XPath, which may call generate-id() on any node.
constexpr const char* kEvaluating[] = {"http://exslt.org/dynamic", "http://icl.com/saxon"};

bool CanMark(const xmlChar* text) noexcept { return text && xmlStrstr(text, BAD_CAST "generate-id"); }

// Whether a stylesheet document names generate-id() or an evaluating extension anywhere.
bool MentionsMarking(xmlDocPtr doc) noexcept {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) return false;
    bool found = false;
    ForEachBelow(root, [&found](xmlNodePtr n) {
        if (found) return;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlNsPtr ns = n->nsDef; ns && !found; ns = ns->next)
                for (const char* uri : kEvaluating) found = found || xmlStrEqual(ns->href, BAD_CAST uri);
        } else if (n->type == XML_ATTRIBUTE_NODE) {
            for (xmlNodePtr t = n->children; t && !found; t = t->next) found = CanMark(t->content);
        } else {
            found = CanMark(n->content);
        }
    });
    return found;
}

} // namespace

// Whether a transform with the stylesheet may mark nodes of its input (keys, generate-id()); only then
// does the input get the walk that reads every node's marks beforehand.
bool MayMarkSource(xsltStylesheetPtr style) noexcept {
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s)) {
        if (s->keys || (s->doc && MentionsMarking(s->doc))) return true;
        for (xsltDocumentPtr included = s->docList; included; included = included->next)
            if (included->doc && MentionsMarking(included->doc)) return true;
    }
    return false;
}

namespace {

// libexslt answers a func:function that writes result nodes outside func:result by dumping those nodes
// to stderr itself, past every error handler. No handler can keep that from the terminal, so a stylesheet
// with that shape is refused when it compiles: a function whose body (through xsl:if, xsl:choose and
// xsl:for-each) holds text, a literal result element or an instruction that writes into the result.
constexpr const char* kWritingInstructions[] = {
    "apply-imports", "apply-templates", "attribute", "call-template",          "comment", "copy",    "copy-of",
    "document",      "element",         "number",    "processing-instruction", "text",    "value-of"};
constexpr const char* kContainingInstructions[] = {"choose", "for-each", "if", "otherwise", "when"};

bool IsNamed(const xmlNode* n, const char* const* names, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        if (xmlStrEqual(n->name, BAD_CAST names[i])) return true;
    return false;
}

// The first node in a function's body that writes a result node; null when none does.
xmlNodePtr WritesInFunction(xmlNodePtr body, int depth = 0) noexcept {
    if (depth > kMaxDepth) return body;
    for (xmlNodePtr c = body->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (!xmlIsBlankNode(c)) return c;
            continue;
        }
        if (c->type != XML_ELEMENT_NODE) continue;
        if (c->ns && xmlStrEqual(c->ns->href, BAD_CAST "http://exslt.org/functions")) continue; // func:result
        if (!c->ns || !xmlStrEqual(c->ns->href, XSLT_NAMESPACE)) return c;
        if (IsNamed(c, kContainingInstructions, std::size(kContainingInstructions))) {
            if (xmlNodePtr found = WritesInFunction(c, depth + 1)) return found;
        } else if (IsNamed(c, kWritingInstructions, std::size(kWritingInstructions))) {
            return c;
        }
    }
    return nullptr;
}

} // namespace

// The first node of a func:function body in any module of the stylesheet that writes a result node.
xmlNodePtr WritingFunction(xsltStylesheetPtr style) noexcept {
    auto scan = [](xmlDocPtr doc) -> xmlNodePtr {
        xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
        for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->name, BAD_CAST "function") &&
                xmlStrEqual(n->ns->href, BAD_CAST "http://exslt.org/functions")) {
                if (xmlNodePtr found = WritesInFunction(n)) return found;
            }
        }
        return nullptr;
    };
    for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s)) {
        if (xmlNodePtr found = scan(s->doc)) return found;
        for (xsltDocumentPtr included = s->docList; included; included = included->next)
            if (xmlNodePtr found = scan(included->doc)) return found;
    }
    return nullptr;
}

} // namespace Nimbrel::Engine
