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
    if (ListsLive())
        deferred.push_back(top);
    else
        xmlFreeNode(top);
}

void DocumentState::ListCreated() noexcept {
    ++liveLists;
    if (group) ++group->lists;
    ++refs;
}

// Sorts the deferred subtrees and keeps only those still to be freed here: a list may have handed one out
// since, and what went back into a tree, or to another document, is not freed here.
void DocumentState::PruneDeferred() noexcept {
    std::sort(deferred.begin(), deferred.end());
    deferred.erase(std::unique(deferred.begin(), deferred.end()), deferred.end());
    // Roots first, before anything is freed: a node below another may stand in the list too.
    deferred.erase(
        std::remove_if(deferred.begin(), deferred.end(), [this](xmlNodePtr n) { return n->parent || n->doc != doc; }),
        deferred.end());
}

// Frees the deferred subtrees that nothing refers to any more (after PruneDeferred).
void DocumentState::FreeDeferred() {
    std::vector<xmlNodePtr> pending;
    pending.swap(deferred);
    for (xmlNodePtr n : pending) FreeIfUnreferenced(n); // what is referred to again is not freed here
}

void DocumentState::ListDestroyed() {
    --liveLists;
    if (ListGroup* g = group) {
        if (--g->lists == 0) {
            // Every member's list is pruned before any member frees: a node in one may have gone to another.
            for (DocumentState* m : g->members) m->PruneDeferred();
            for (DocumentState* m : g->members) m->FreeDeferred();
            std::vector<DocumentState*> members;
            members.swap(g->members);
            for (DocumentState* m : members) m->group = nullptr;
            delete g;
            for (DocumentState* m : members) m->Release(); // this one too: its own list still counts
        }
    } else if (liveLists == 0 && !deferred.empty()) {
        PruneDeferred();
        FreeDeferred();
    }
    Release();
}

void DocumentState::Released(xmlNodePtr n) {
    if (!n->parent) {
        FreeIfUnreferenced(n);
    } else {
        xmlNodePtr top = TopOf(n);
        if (lingering.count(top)) FreeIfUnreferenced(top);
    }
}

Status DocumentState::TakeOut(xmlNodePtr n) {
    const bool referenced = HasReferences(n);
    if (!referenced && !ListsLive()) {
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
    // A subtree keeps the names it had: each namespace it uses from above is declared on its top with the
    // same prefix, the default namespace too, before it leaves.
    NamespacePlacement placement;
    const bool namespaced = n->type == XML_ELEMENT_NODE && UsesNamespaces(n);
    const Status placed = namespaced ? placement.Prepare(n, nullptr) : kOk;
    if (placed == kOutOfMemory) {
        if (lingers) lingering.erase(n);
        return kOutOfMemory;
    }
    xmlNodePtr parent = n->parent;
    xmlNodePtr prev = n->prev;
    xmlNodePtr next = n->next;
    xmlUnlinkNode(n);
    if (attr) {
        attr->ns = loose;
    } else if (placed == kOk) {
        if (namespaced) placement.Commit();
    } else if (QuietErrors quiet; xmlReconciliateNs(doc, n) != 0 || quiet.OutOfMemory()) {
        // Only where one prefix stands for two namespaces in the subtree does libxml2 find new prefixes.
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
        if (lingers) lingering.erase(n);
        return kOutOfMemory;
    }
    ForgetIds(n); // what is kept out of the tree is not found by id()
    if (!referenced) deferred.push_back(n);
    return kOk;
}

// ---------------------------------------------------------------------------------------------------
// List groups

ListGroupJoin::ListGroupJoin(DocumentState* from, DocumentState* to) : m_from(from), m_to(to) {
    if (from == to || !from->ListsLive() || (from->group && from->group == to->group)) return;
    m_needed = true;
    ListGroup* kept = from->group ? from->group : to->group;
    if (!kept) {
        m_new = new ListGroup;
        kept = m_new;
    }
    std::size_t joining = from->group ? 0 : 1;
    if (!to->group)
        ++joining;
    else if (to->group != kept)
        joining += to->group->members.size();
    try {
        kept->members.reserve(kept->members.size() + joining);
    } catch (...) {
        delete std::exchange(m_new, nullptr);
        throw;
    }
}

ListGroupJoin::~ListGroupJoin() { delete m_new; }

void ListGroupJoin::Commit() noexcept {
    if (!m_needed) return;
    ListGroup* kept = m_new ? std::exchange(m_new, nullptr) : m_from->group ? m_from->group : m_to->group;
    const auto join = [kept](DocumentState* d) {
        if (d->group == kept) return;
        if (ListGroup* old = d->group) {
            // Its whole group comes over, with the references it holds on its members.
            for (DocumentState* m : old->members) {
                m->group = kept;
                kept->members.push_back(m);
            }
            kept->lists += old->lists;
            delete old;
            return;
        }
        d->group = kept;
        kept->members.push_back(d);
        kept->lists += d->liveLists;
        ++d->refs;
    };
    join(m_from);
    join(m_to);
}

xmlNsPtr DocumentState::LooseNamespace(const xmlChar* href, const xmlChar* prefix) {
    // The xml namespace is the document's own (libxml2 refuses to make another), and lives as long.
    looseNamespaces.reserve(looseNamespaces.size() + 1); // room first: the namespace must not be lost
    xmlNsPtr ns = xmlStrEqual(prefix, BAD_CAST "xml") ? XmlNamespace(doc) : NewNs(nullptr, href, prefix);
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
        // Only a node out of the tree, or one below a lingering top, can be what keeps a tree alive.
        if (count == 0 && (!n->parent || !state->lingering.empty())) state->Released(n);
    }
    state->Release();
}

} // namespace Nimbrel::Engine
