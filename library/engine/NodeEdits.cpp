// Node operations: placing and removing children, names and text.
#include "Dom.h"

#include "DocumentState.h"
#include "Parse.h"
#include "Utf.h"

#include "Adoption.h"
#include "Namespaces.h"
#include "Syntax.h"
#include "Tree.h"
#include <cstring>
#include <optional>

namespace Nimbrel::Engine {

namespace {

void AppendContent(const xmlNode* n, std::string& out) {
    if (n->content) out += reinterpret_cast<const char*>(n->content);
}

// Text of a subtree: its text and CDATA joined. White space is taken as stored: documents are parsed
// without the white-space-only text between elements unless preserveWhiteSpace is set, and nothing
// else is trimmed.
void CollectText(xmlNodePtr top, std::string& out) {
    Walk(top, [&](xmlNodePtr n) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->parent &&
            n->parent->type != XML_ATTRIBUTE_NODE)
            AppendContent(n, out);
        // A kept reference reads as its entity's text (none for an entity that was not read).
        if (n->type == XML_ENTITY_REF_NODE && n->children && n->children->type == XML_ENTITY_DECL)
            for (xmlNodePtr c = n->children->children; c; c = c->next) CollectText(c, out);
        return true;
    });
}

// The DOCTYPE and the declaration are the document's own, not content to remove: entity references
// anywhere in the tree, held ones too, point into the declarations the DOCTYPE holds.
bool StaysWithDocument(const xmlNode* n) noexcept { return IsDoctype(n) || IsDeclarationPi(n); }

// Whether child may stand under parent, right before next (null: last), before anything is measured or
// entered. next is not child.
bool MayPlace(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr next) {
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        break;
    default:
        return false;
    }
    const bool toDocument = IsDocumentNode(parent);
    if (!toDocument && parent->type != XML_ELEMENT_NODE) return false;
    for (xmlNodePtr a = parent; a; a = a->parent)
        if (a == child) return false; // the node itself or one of its ancestors
    if (!toDocument) return !IsDeclarationPi(child);

    // Among the top-level nodes: no text, the declaration first and once, one root element, after the DOCTYPE.
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) return false;
    auto* doc = reinterpret_cast<xmlDocPtr>(parent);
    xmlNodePtr prev = next ? next->prev : parent->last;
    if (prev == child) prev = child->prev;
    if (IsDeclarationPi(child)) {
        if (prev || doc->standalone != -1) return false;
        for (xmlNodePtr n = parent->children; n; n = n->next)
            if (n != child && IsDeclarationPi(n)) return false;
        return true;
    }
    if (!prev && next && IsDeclarationPi(next)) return false;
    if (child->type == XML_ELEMENT_NODE) {
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (root && root != child) return false;
        for (xmlNodePtr n = next; n; n = n->next)
            if (n->type == XML_DTD_NODE) return false;
    }
    return true;
}

// Moves child (of this document or another) to stand under parent right before next (null: last). What can
// fail comes first, while nothing has changed: the names, namespace declarations and IDs the subtree needs
// where it goes. Then it moves, and nothing fails.
Status Place(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr next) {
    QuietErrors quiet;
    if (next == child) next = child->next; // where it stands already
    if (!MayPlace(parent, child, next)) return kRejected;
    xmlDocPtr doc = parent->doc;
    DocumentState* from = DocumentState::Of(child->doc);
    const bool adopting = child->doc != doc;
    // Only elements bring levels and ID attributes.
    const bool element = child->type == XML_ELEMENT_NODE;
    bool entersTree = false, wasInTree = false;
    if (element) {
        const int room = kMaxDepth - DepthOf(parent, entersTree);
        if (HeightOf(child, room) > room) return kOutOfMemory;
        wasInTree = InDocumentTree(child);
    }

    // Made only where needed: most moves stay in one document and name no namespace.
    std::optional<Adoption> adoption;
    std::optional<ListGroupJoin> lists;
    if (adopting) {
        if (const Status s = adoption.emplace().Prepare(child, doc); Failed(s)) return s;
        try {
            lists.emplace(from, DocumentState::Of(doc));
        } catch (...) { return kOutOfMemory; }
    }
    const bool namespaced = element && UsesNamespaces(child);
    std::optional<NamespacePlacement> namespaces;
    if (namespaced)
        if (const Status s = namespaces.emplace().Prepare(child, parent); Failed(s)) return s;
    // The IDs a subtree brings into the tree are entered before it moves.
    const bool entering = entersTree && (adopting || !wasInTree);
    if (entering)
        if (const Status s = PrepareIds(child, doc); Failed(s)) return s;
    // A subtree that names no namespace needs nothing placed: at most xmlns="", declared before it moves.
    if ((namespaced || (element && InScopeHref(parent, nullptr))) && !UndeclareInheritedDefault(parent, child)) {
        if (entering) DropPreparedIds(child, doc);
        return kOutOfMemory;
    }

    // Nothing fails from here on. The old document stays alive until it has let the subtree go.
    ++from->refs;
    if (adopting && wasInTree) ForgetIds(child); // out of the old document's table
    xmlNodePtr oldParent = child->parent;
    if (oldParent)
        xmlUnlinkNode(child);
    else
        from->lingering.erase(child);
    if (adoption) adoption->Commit();
    if (namespaces) namespaces->Commit();
    if (next)
        LinkBefore(next, child);
    else
        LinkLast(parent, child);
    // id() finds what is in the document's tree, and nothing else, the first holder of a value first.
    if (entering)
        CommitIds(child);
    else if (wasInTree && entersTree)
        ReorderIds(child);
    else if (wasInTree && !adopting)
        ForgetIds(child);
    // The subtree it left may have been kept alive only for this node.
    if (oldParent) from->FreeIfUnreferenced(TopOf(oldParent));
    if (lists) lists->Commit();
    from->Release();
    return kOk;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Node operations

Status AppendChild(Node* parent, Node* child) {
    if (!parent || !child) return kInvalidArg;
    return Place(Raw(parent), Raw(child), nullptr);
}

Status InsertBefore(Node* reference, Node* node) {
    if (!reference || !node) return kInvalidArg;
    xmlNodePtr r = Raw(reference);
    if (r->type == XML_ATTRIBUTE_NODE || !r->parent) return kRejected; // an attribute has no siblings
    return Place(r->parent, Raw(node), r);
}

Status InsertAfter(Node* reference, Node* node) {
    if (!reference || !node) return kInvalidArg;
    xmlNodePtr r = Raw(reference);
    if (r->type == XML_ATTRIBUTE_NODE || !r->parent) return kRejected;
    return Place(r->parent, Raw(node), r->next);
}

Status RemoveChildNodes(Node* node) {
    if (!node) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr n = Raw(node);
    if (n->type != XML_ELEMENT_NODE && !IsDocumentNode(n)) return kOk; // no children, as GetChildNodes shows
    DocumentState* state = DocumentState::Of(n->doc);
    for (xmlNodePtr c = n->last; c;) {
        xmlNodePtr prev = c->prev;
        if (!StaysWithDocument(c))
            if (const Status s = state->TakeOut(c); Failed(s)) return s;
        c = prev;
    }
    return kOk;
}

Status RemoveChild(Node* parentNode, Node* childNode) {
    if (!parentNode || !childNode) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr parent = Raw(parentNode);
    xmlNodePtr child = Raw(childNode);
    if (child->parent != parent || child->type == XML_ATTRIBUTE_NODE) return kInvalidArg;
    if (IsDoctype(child)) return kRejected; // see StaysWithDocument
    return DocumentState::Of(parent->doc)->TakeOut(child);
}

Status GetParentNode(Node* node, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (!n->parent || n->type == XML_ATTRIBUTE_NODE) return kNoResult;
    out = Share(n->parent);
    return kOk;
}

Status GetOwnerDocument(Node* node, Ref<Document>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    DocumentState* state = DocumentState::Of(Raw(node)->doc);
    out = state->owner ? Ref<Document>::Share(state->owner) : MakeObject<Document>(state);
    return kOk;
}

Status GetNodeName(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const char* fixed = nullptr;
    switch (n->type) {
    case XML_TEXT_NODE:
        fixed = "#text";
        break;
    case XML_CDATA_SECTION_NODE:
        fixed = "#cdata-section";
        break;
    case XML_COMMENT_NODE:
        fixed = "#comment";
        break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        fixed = "#document";
        break;
    default:
        break;
    }
    if (fixed) {
        AppendUtf16(fixed, out);
        return kOk;
    }
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix) {
        AppendUtf16(reinterpret_cast<const char*>(n->ns->prefix), out);
        out.push_back(u':');
    }
    if (n->name) AppendUtf16(reinterpret_cast<const char*>(n->name), out);
    return kOk;
}

Status GetTextUtf8(Node* node, std::string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        CollectText(n, out);
        break;
    case XML_ATTRIBUTE_NODE:
        for (xmlNodePtr t = n->children; t; t = t->next) AppendContent(t, out);
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
        AppendContent(n, out);
        break;
    default:
        break; // a DOCTYPE has no text (and no content field: its struct differs from here on)
    }
    return kOk;
}

Status GetText(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    // The common case, an element holding one text, converts straight from the node.
    xmlNodePtr only = n->children;
    if (n->type == XML_ELEMENT_NODE && only && !only->next &&
        (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
        if (only->content) AppendUtf16(only->content, std::strlen(reinterpret_cast<const char*>(only->content)), out);
        return kOk;
    }
    std::string utf8;
    const Status s = GetTextUtf8(node, utf8);
    AppendUtf16(utf8, out);
    return s;
}

namespace {
// A node's own content (text, CDATA, comment, PI) replaced by a literal copy of text. xmlNodeSetContentLen
// would leave the node empty, and say nothing, when the copy cannot be made.
Status SetOwnContent(xmlNodePtr n, const xmlChar* text, int length) {
    xmlChar* old = n->content;
    const bool inside = old == reinterpret_cast<xmlChar*>(&n->properties); // a short text stored in the node
    const bool owned = old && !inside && !(n->doc && n->doc->dict && xmlDictOwns(n->doc->dict, old));
    // A block of the node's own that holds the new text, and is not much larger, takes it in place: a value
    // set again and again in a loop allocates nothing.
    if (owned) {
        const std::size_t had = std::strlen(reinterpret_cast<const char*>(old));
        const auto wanted = static_cast<std::size_t>(length);
        if (wanted <= had && had <= 2 * wanted + 32) {
            if (wanted != 0) std::memmove(old, text, wanted);
            old[wanted] = 0;
            return kOk;
        }
    }
    xmlChar* copy = xmlStrndup(text ? text : BAD_CAST "", length);
    if (!copy) return kOutOfMemory;
    if (inside)
        n->properties = nullptr;
    else if (owned)
        xmlFree(old);
    n->content = copy;
    return kOk;
}

// The children of an element or attribute replaced by one text node holding text literally (none for
// no text).
Status ReplaceByText(xmlNodePtr n, const xmlChar* text, int length) {
    xmlNodePtr only = n->children;
    if (only && !only->next && only->type == XML_TEXT_NODE && Count(only) == 0 && length > 0)
        return SetOwnContent(only, text, length);
    // The new text first: a failure leaves the old content as it was.
    xmlNodePtr t = nullptr;
    if (length > 0) {
        t = xmlNewDocTextLen(n->doc, text, length);
        if (t && !t->content) { // made without its text
            xmlFreeNode(t);
            t = nullptr;
        }
        if (!t) return kOutOfMemory;
    }
    DocumentState* state = DocumentState::Of(n->doc);
    while (xmlNodePtr c = n->last)
        if (const Status s = state->TakeOut(c); Failed(s)) {
            xmlFreeNode(t);
            return s;
        }
    if (t) LinkLast(n, t);
    return kOk;
}
} // namespace

Status PutTextUtf8(Node* node, std::string_view utf8) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const int length = static_cast<int>(utf8.size());
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return kOutOfMemory;
    const auto* text = reinterpret_cast<const xmlChar*>(utf8.data());
    QuietErrors quiet;
    if (n->type == XML_ATTRIBUTE_NODE) MarkSpecified(reinterpret_cast<xmlAttrPtr>(n)); // the caller set it
    switch (n->type) {
    case XML_ELEMENT_NODE:
        return ReplaceByText(n, text, length);
    case XML_ATTRIBUTE_NODE: {
        // An ID attribute's entry goes with its old value and comes back with the new one (or with the
        // old one, when the text could not be replaced).
        ForgetIds(n);
        const Status s = ReplaceByText(n, text, length);
        const Status ids = RecordIds(n);
        return Failed(s) ? s : ids;
    }
    case XML_TEXT_NODE:
        break;
    case XML_CDATA_SECTION_NODE:
        if (!CDataReadsBack(utf8)) return kRejected;
        break;
    case XML_COMMENT_NODE:
        if (!CommentReadsBack(utf8)) return kRejected;
        break;
    case XML_PI_NODE: {
        if (!PiDataReadsBack(utf8)) return kRejected;
        std::string_view encoding;
        if (IsDeclarationPi(n) && !IsXmlDeclaration(utf8, encoding)) return kBadDeclaration;
        break;
    }
    default:
        return kRejected;
    }
    return SetOwnContent(n, text, length);
}

Status PutText(Node* node, std::u16string_view text) {
    if (!node) return kInvalidArg;
    std::string utf8;
    if (!ToUtf8(text, utf8, TextRule::XmlChars)) return kInvalidArg;
    return PutTextUtf8(node, utf8);
}

} // namespace Nimbrel::Engine
