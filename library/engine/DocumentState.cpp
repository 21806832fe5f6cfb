// What the engine keeps per libxml2 document, and the lifetimes of the nodes references hold.
#include "DocumentState.h"

#include "Parse.h"

#include "Namespaces.h"
#include "Tree.h"
#include <algorithm>

namespace Nimbrel::Engine {

DocumentState::DocumentState(xmlDocPtr d, ClassId id) noexcept : doc(d), classId(id) {
    if (doc) doc->_private = this;
}

DocumentState::~DocumentState() {
    for (auto& [expr, comp] : compiled) xmlXPathFreeCompExpr(comp);
    if (xpath) xmlXPathFreeContext(xpath);
    // Detached nodes first: they still use the document's dictionary.
    for (xmlNodePtr n : lingering) xmlFreeNode(n);
    std::sort(deferred.begin(), deferred.end());
    deferred.erase(std::unique(deferred.begin(), deferred.end()), deferred.end());
    deferred.erase(std::remove_if(deferred.begin(), deferred.end(), [](xmlNodePtr n) { return n->parent; }),
                   deferred.end());
    for (xmlNodePtr n : deferred) xmlFreeNode(n);
    for (xmlNsPtr ns : looseNamespaces) xmlFreeNs(ns);
    if (doc) {
        doc->_private = nullptr;
        xmlFreeDoc(doc);
    }
}

DocumentState* DocumentState::Of(const xmlDoc* doc) noexcept {
    return doc ? static_cast<DocumentState*>(doc->_private) : nullptr;
}

void DocumentState::Release() noexcept {
    if (--refs == 0) delete this;
}

void DocumentState::FreeIfUnreferenced(xmlNodePtr top) {
    if (top->parent || IsDocumentNode(top)) return;
    if (HasReferences(top)) {
        // Kept only for references below its root: remembered, so their release can free it.
        if (Count(top) == 0) lingering.insert(top);
        return;
    }
    lingering.erase(top);
    Free(top);
}

void DocumentState::Free(xmlNodePtr top) {
    if (liveLists > 0)
        deferred.push_back(top);
    else
        xmlFreeNode(top);
}

void DocumentState::ListCreated() noexcept {
    ++liveLists;
    ++refs;
}

void DocumentState::ListDestroyed() {
    if (--liveLists == 0 && !deferred.empty()) {
        // A list may have handed a deferred node out since: what went back into a tree, or is referred
        // to again, is not freed here.
        std::vector<xmlNodePtr> pending;
        pending.swap(deferred);
        std::sort(pending.begin(), pending.end());
        pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
        // Roots first, before anything is freed: a node below another may stand in the list too.
        pending.erase(std::remove_if(pending.begin(), pending.end(), [](xmlNodePtr n) { return n->parent; }),
                      pending.end());
        for (xmlNodePtr n : pending) FreeIfUnreferenced(n);
    }
    Release();
}

void DocumentState::Released(xmlNodePtr n) {
    if (!n->parent)
        FreeIfUnreferenced(n);
    else if (!lingering.empty()) {
        xmlNodePtr top = TopOf(n);
        if (lingering.count(top)) FreeIfUnreferenced(top);
    }
}

Status DocumentState::TakeOut(xmlNodePtr n) {
    const bool referenced = HasReferences(n);
    if (!referenced && liveLists == 0) {
        ForgetIds(n); // libxml2's own removal misses values such as " a"
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        return kOk;
    }
    // What can fail comes first: a node the engine cannot keep track of stays where it is.
    bool lingers = false;
    try {
        if (!referenced)
            deferred.reserve(deferred.size() + 1);
        else if (Count(n) == 0)
            lingers = lingering.insert(n).second;
    } catch (...) { return kOutOfMemory; }
    // What stays alive must not point at namespace declarations of the tree it left, which may go: an
    // attribute gets a namespace of its own before it leaves its element.
    auto* attr = n->type == XML_ATTRIBUTE_NODE ? reinterpret_cast<xmlAttrPtr>(n) : nullptr;
    xmlNsPtr loose = nullptr;
    try {
        if (attr && attr->ns) loose = LooseNamespace(attr->ns->href, attr->ns->prefix);
    } catch (...) {
        if (n->parent) {
            if (lingers) lingering.erase(n);
            return kOutOfMemory;
        }
        // An attribute already out of its element (replaced) keeps no namespace at all.
    }
    xmlNodePtr parent = n->parent;
    xmlNodePtr prev = n->prev;
    xmlNodePtr next = n->next;
    xmlUnlinkNode(n);
    if (attr) {
        attr->ns = loose;
    } else if (n->type == XML_ELEMENT_NODE && UsesNamespaces(n)) {
        QuietErrors quiet;
        if (xmlReconciliateNs(doc, n) != 0 || quiet.OutOfMemory()) {
            // Back in its place: a declaration it could not copy still lives there.
            n->parent = parent;
            n->prev = prev;
            n->next = next;
            if (prev)
                prev->next = n;
            else
                parent->children = n;
            if (next)
                next->prev = n;
            else
                parent->last = n;
            lingering.erase(n);
            return kOutOfMemory;
        }
    }
    ForgetIds(n); // what is kept out of the tree is not found by id()
    if (!referenced) deferred.push_back(n);
    return kOk;
}

xmlNsPtr DocumentState::LooseNamespace(const xmlChar* href, const xmlChar* prefix) {
    // The xml namespace is the document's own (libxml2 refuses to make another), and lives as long.
    looseNamespaces.reserve(looseNamespaces.size() + 1); // room first: the namespace must not be lost
    xmlNsPtr ns = xmlStrEqual(prefix, BAD_CAST "xml") ? xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), prefix)
                                                      : NewNs(nullptr, href, prefix);
    if (!ns) throw std::bad_alloc();
    if (ns != doc->oldNs) looseNamespaces.push_back(ns);
    return ns;
}

// ---------------------------------------------------------------------------------------------------
// Node references

void IntrusiveAddRef(Node* node) noexcept {
    xmlNodePtr n = Raw(node);
    if (!IsDocumentNode(n)) n->_private = reinterpret_cast<void*>(Count(n) + 1);
    ++DocumentState::Of(n->doc)->refs;
}

void IntrusiveRelease(Node* node) noexcept {
    xmlNodePtr n = Raw(node);
    DocumentState* state = DocumentState::Of(n->doc);
    if (!IsDocumentNode(n)) {
        const std::uintptr_t count = Count(n) - 1;
        n->_private = reinterpret_cast<void*>(count);
        if (count == 0) state->Released(n);
    }
    state->Release();
}

} // namespace Nimbrel::Engine
