// Navigation over the nodes a file holds: kinds, name parts, parents, children and siblings.
#include "Dom.h"

#include "Syntax.h"
#include "Tree.h"
#include "Utf.h"

#include <cstring>

namespace Nimbrel::Engine {

namespace {

// Whether navigation shows n among its parent's children. What else a libxml2 tree links there (the
// "xml" processing instruction standing for a created document's declaration, XInclude markers, and
// below a DOCTYPE its declarations) is no node of the file.
bool Shown(const xmlNode* n) noexcept {
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_COMMENT_NODE:
        return true;
    case XML_PI_NODE:
        return !IsDeclarationPi(n);
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE:
        return true;
    default:
        return false;
    }
}

// Only these have children to show: an entity reference's point at the entity's declaration, a DOCTYPE's
// are its declarations and an attribute's text is its value.
bool HoldsChildren(const xmlNode* n) noexcept { return n->type == XML_ELEMENT_NODE || IsDocumentNode(n); }

// The first node navigation shows from n on, following link.
xmlNodePtr FirstShown(xmlNodePtr n, xmlNodePtr xmlNode::*link) noexcept {
    while (n && !Shown(n)) n = n->*link;
    return n;
}

// The element or document node n stands under; null at the top of a tree and below any other node.
xmlNodePtr ShownParent(const xmlNode* n) noexcept {
    xmlNodePtr parent = n->parent;
    return parent && HoldsChildren(parent) ? parent : nullptr;
}

} // namespace

NodeKind KindOf(Node* node) noexcept {
    if (!node) return NodeKind::None;
    switch (Raw(node)->type) {
    case XML_ELEMENT_NODE:
        return NodeKind::Element;
    case XML_ATTRIBUTE_NODE:
        return NodeKind::Attribute;
    case XML_TEXT_NODE:
        return NodeKind::Text;
    case XML_CDATA_SECTION_NODE:
        return NodeKind::CData;
    case XML_ENTITY_REF_NODE:
        return NodeKind::EntityReference;
    case XML_PI_NODE:
        return NodeKind::ProcessingInstruction;
    case XML_COMMENT_NODE:
        return NodeKind::Comment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return NodeKind::Document;
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE:
        return NodeKind::DocumentType;
    default:
        return NodeKind::None;
    }
}

Status GetNamePart(Node* node, NamePart part, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    // An attribute's namespace sits where an element's does (xmlAttr::ns).
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return kNoResult;
    const xmlChar* text = nullptr;
    switch (part) {
    case NamePart::Local:
        text = n->name;
        break;
    case NamePart::Prefix:
        text = n->ns ? n->ns->prefix : nullptr;
        break;
    case NamePart::NamespaceUri:
        text = n->ns ? n->ns->href : nullptr;
        break;
    }
    if (!text) return kNoResult;
    AppendUtf16(text, std::strlen(reinterpret_cast<const char*>(text)), out);
    return kOk;
}

Status Navigate(Node* node, Step step, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    xmlNodePtr target = nullptr;
    switch (step) {
    case Step::Parent:
        target = ShownParent(n);
        break;
    case Step::FirstChild:
        target = HoldsChildren(n) ? FirstShown(n->children, &xmlNode::next) : nullptr;
        break;
    case Step::LastChild:
        target = HoldsChildren(n) ? FirstShown(n->last, &xmlNode::prev) : nullptr;
        break;
    case Step::NextSibling:
        target = n->type != XML_ATTRIBUTE_NODE && ShownParent(n) ? FirstShown(n->next, &xmlNode::next) : nullptr;
        break;
    case Step::PreviousSibling:
        target = n->type != XML_ATTRIBUTE_NODE && ShownParent(n) ? FirstShown(n->prev, &xmlNode::prev) : nullptr;
        break;
    }
    if (!target) return kNoResult;
    out = Share(target);
    return kOk;
}

Status GetChildNodes(Node* node, Ref<NodeList>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    out = ChainList(n->doc, HoldsChildren(n) ? n->children : nullptr, Shown);
    return kOk;
}

} // namespace Nimbrel::Engine
