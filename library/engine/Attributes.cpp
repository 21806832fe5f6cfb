// Attribute operations: lookup by name as written or by namespace, values, handing an attribute to an
// element and taking one out.
#include "Dom.h"

#include "DocumentState.h"
#include "Parse.h"
#include "Utf.h"

#include "Namespaces.h"
#include "Syntax.h"
#include "Tree.h"
#include <cstring>

namespace Nimbrel::Engine {

namespace {

// e's attribute whose name as written ("p:n") is name, or null.
xmlAttrPtr FindWritten(xmlNodePtr e, std::u16string_view name) noexcept {
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name)) return a;
    return nullptr;
}

// e's attribute with local name localName in namespace uri (empty: in none), or null.
xmlAttrPtr FindExpanded(xmlNodePtr e, std::u16string_view localName, std::u16string_view uri) noexcept {
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (EqualsUtf16(a->name, localName) &&
            (a->ns && a->ns->href ? !uri.empty() && EqualsUtf16(a->ns->href, uri) : uri.empty()))
            return a;
    return nullptr;
}

} // namespace

Status GetNamedItem(Node* element, std::u16string_view name, Ref<Node>& out) {
    out.Reset();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    xmlAttrPtr a = FindWritten(e, name);
    if (!a) return kNoResult;
    out = Share(reinterpret_cast<xmlNodePtr>(a));
    return kOk;
}

Status GetAttributeText(Node* element, std::u16string_view name, std::u16string& out) {
    out.clear();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    xmlAttrPtr a = FindWritten(e, name);
    return a ? GetNodeValue(Wrap(reinterpret_cast<xmlNodePtr>(a)), out) : kNoResult;
}

Status GetNodeValue(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (n->type == XML_ELEMENT_NODE || IsDocumentNode(n)) return kNoResult; // elements have no value of their own
    if (n->type == XML_ATTRIBUTE_NODE && n->children && !n->children->next && n->children->content) {
        const xmlChar* c = n->children->content;
        AppendUtf16(c, std::strlen(reinterpret_cast<const char*>(c)), out);
        return kOk;
    }
    std::string utf8;
    const Status s = GetTextUtf8(node, utf8);
    AppendUtf16(utf8, out);
    return s;
}

Status ReplaceAttributeValue(Node* element, std::u16string_view name, std::u16string_view uri,
                             std::u16string_view value) {
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kNoResult;
    xmlAttrPtr same = FindWritten(e, name);
    // Only where a new attribute would bind the same namespace; anything else takes the long way.
    if (!same || (same->ns ? uri.empty() || !EqualsUtf16(same->ns->href, uri) : !uri.empty()) ||
        HasReferences(reinterpret_cast<xmlNodePtr>(same)))
        return kNoResult;
    std::string utf8;
    if (!ToUtf8(value, utf8, TextRule::XmlChars)) return kInvalidArg;
    return PutTextUtf8(Wrap(reinterpret_cast<xmlNodePtr>(same)), utf8);
}

namespace {

// Finds the attribute attr would replace (the last of that name as written), and refuses an element that
// would end up with two of one expanded name or more attributes than the engine reads.
Status FindReplaced(xmlNodePtr e, xmlAttrPtr attr, xmlAttrPtr& same) {
    const xmlChar* prefix = attr->ns ? attr->ns->prefix : nullptr;
    const xmlChar* href = attr->ns ? attr->ns->href : nullptr;
    same = nullptr;
    int count = 0;
    for (xmlAttrPtr a = e->properties; a; a = a->next, ++count) {
        const xmlChar* p = a->ns ? a->ns->prefix : nullptr;
        if (xmlStrEqual(a->name, attr->name) && xmlStrEqual(p, prefix)) same = a;
        // Two attributes with one expanded name would make the element ill-formed.
        else if (href && a->ns && xmlStrEqual(a->name, attr->name) && xmlStrEqual(a->ns->href, href))
            return kRejected;
    }
    for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next) ++count;
    if (!same && count >= kMaxAttributes) return kOutOfMemory;
    return kOk;
}

// Binds attr's prefix in scope, declaring it on the element where it is not bound to this namespace yet.
// The xml prefix is bound everywhere, to the document's own namespace, and is never declared.
Status BindPrefix(xmlNodePtr e, xmlAttrPtr attr, xmlNsPtr& bound) {
    bound = nullptr;
    if (!attr->ns) return kOk;
    const xmlChar* prefix = attr->ns->prefix;
    const xmlChar* href = attr->ns->href;
    const xmlChar* inScope = InScopeHref(e, prefix);
    if (xmlStrEqual(prefix, BAD_CAST "xml") || (inScope && xmlStrEqual(inScope, href))) {
        bound = xmlSearchNs(e->doc, e, prefix);
    } else {
        if (DeclaredOn(e, prefix)) return kRejected; // bound to another namespace here
        if (MovesToAnotherNamespace(e, prefix, href)) return kRejected;
        bound = NewNs(e, href, prefix);
    }
    return bound ? kOk : kOutOfMemory;
}

// Links attr into e's list: in same's place when it replaces one (which is then taken out), else last.
void LinkAttribute(xmlNodePtr e, xmlAttrPtr attr, xmlAttrPtr same, DocumentState* state) {
    attr->parent = e;
    if (same) {
        attr->prev = same->prev;
        attr->next = same->next;
        if (same->prev)
            same->prev->next = attr;
        else
            e->properties = attr;
        if (same->next) same->next->prev = attr;
        same->prev = same->next = nullptr;
        same->parent = nullptr;
        state->TakeOut(reinterpret_cast<xmlNodePtr>(same)); // already unlinked: only kept or freed
    } else {
        attr->next = nullptr;
        attr->prev = nullptr;
        if (!e->properties) {
            e->properties = attr;
        } else {
            xmlAttrPtr last = e->properties;
            while (last->next) last = last->next;
            last->next = attr;
            attr->prev = last;
        }
    }
}

} // namespace

Status SetAttributeNode(Node* elementNode, Node* attrNode) {
    if (!elementNode || !attrNode) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr e = Raw(elementNode);
    auto* attr = reinterpret_cast<xmlAttrPtr>(Raw(attrNode));
    if (e->type != XML_ELEMENT_NODE || attr->type != XML_ATTRIBUTE_NODE || attr->parent) return kRejected;
    if (e->doc != attr->doc) return kRejected;
    xmlAttrPtr same = nullptr;
    if (const Status s = FindReplaced(e, attr, same); Failed(s)) return s;

    // Its ID is entered first (the element decides whether a declared attribute is one), so that nothing
    // fails once it is linked.
    auto* node = reinterpret_cast<xmlNodePtr>(attr);
    const bool entering = InDocumentTree(e);
    if (entering) {
        attr->parent = e;
        const Status ids = PrepareIds(node);
        attr->parent = nullptr;
        if (Failed(ids)) return ids;
    }
    xmlNsPtr bound = nullptr;
    if (const Status s = BindPrefix(e, attr, bound); Failed(s)) {
        if (entering) DropPreparedIds(node);
        return s;
    }

    DocumentState* state = DocumentState::Of(e->doc);
    state->lingering.erase(node);
    attr->ns = bound;
    LinkAttribute(e, attr, same, state);
    PlaceAsSpecified(attr);
    if (entering) CommitIds(node);
    return kOk;
}

// ---------------------------------------------------------------------------------------------------
// The attribute list, lookup by namespace, removal

Status GetAttributeNodes(Node* element, Ref<NodeList>& out) {
    out.Reset();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    xmlNodePtr first = e->type == XML_ELEMENT_NODE ? reinterpret_cast<xmlNodePtr>(e->properties) : nullptr;
    out = ChainList(e->doc, first, [](xmlNodePtr) { return true; });
    return kOk;
}

Status GetNamedItemNS(Node* element, std::u16string_view localName, std::u16string_view uri, Ref<Node>& out) {
    out.Reset();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    xmlAttrPtr a = FindExpanded(e, localName, uri);
    if (!a) return kNoResult;
    out = Share(reinterpret_cast<xmlNodePtr>(a));
    return kOk;
}

namespace {

// Takes a out of its element: freed at once when nothing refers to it, else kept detached, in the
// namespace it had and no longer found by id(). A default the DTD gave goes as well: the tree then lacks
// it, and what opens a save of it applies the default again, as for any start tag without the attribute.
Status TakeOutAttribute(xmlAttrPtr a) {
    if (!a) return kNoResult;
    QuietErrors quiet;
    return DocumentState::Of(a->doc)->TakeOut(reinterpret_cast<xmlNodePtr>(a));
}

} // namespace

Status RemoveNamedItem(Node* element, std::u16string_view name) {
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    return TakeOutAttribute(FindWritten(e, name));
}

Status RemoveNamedItemNS(Node* element, std::u16string_view localName, std::u16string_view uri) {
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    return TakeOutAttribute(FindExpanded(e, localName, uri));
}

Status InScopeAttributeNamespace(Node* element, std::u16string_view name, std::u16string& out) {
    out.clear();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    const std::size_t colon = name.find(u':');
    if (e->type != XML_ELEMENT_NODE || colon == std::u16string_view::npos) return kNoResult;
    std::string prefix;
    if (!ToUtf8(name.substr(0, colon), prefix)) return kInvalidArg;
    const xmlChar* href = prefix == "xml" ? XML_XML_NAMESPACE : InScopeHref(e, X(prefix));
    if (!href || !*href) return kNoResult;
    AppendUtf16(href, std::strlen(reinterpret_cast<const char*>(href)), out);
    return kOk;
}

} // namespace Nimbrel::Engine
