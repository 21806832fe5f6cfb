// What the engine keeps for one libxml2 document, reached from xmlDoc::_private. Counted by every
// Document object and every node reference that uses it.
#pragma once

#include "Dom.h"
#include "Ids.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Nimbrel::Engine {

class DocumentState;

// Documents whose node lists may name nodes of one another, since nodes went from one to another while a
// list lived. While a list of any of them lives, none frees what leaves its tree, and each is kept alive.
struct ListGroup {
    std::size_t lists = 0;               // the live lists of all members
    std::vector<DocumentState*> members; // each counted once in its refs
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};

class DocumentState {
public:
    DocumentState(xmlDocPtr doc, ClassId id) noexcept;
    ~DocumentState();
    DocumentState(const DocumentState&) = delete;
    DocumentState& operator=(const DocumentState&) = delete;

    static DocumentState* Of(const xmlDoc* doc) noexcept;
    void Release() noexcept;

    // Frees top, a detached subtree's root, unless something still refers into it.
    void FreeIfUnreferenced(xmlNodePtr top);
    // The last reference to n went: free what nothing can reach any more. Called only for a node out of
    // the tree or while a detached tree lingers; the release of each reference checks that first.
    void Released(xmlNodePtr n);
    // Frees a subtree that left the tree and that nothing refers into, or keeps it while a node list of
    // the document lives (lists hold their nodes without counting them).
    void Free(xmlNodePtr top);
    void ListCreated() noexcept;
    void ListDestroyed();
    // Unlinks n from its parent; frees it at once when nothing refers into it, else keeps it detached.
    // kOutOfMemory, with n left in place, when it cannot be kept.
    Status TakeOut(xmlNodePtr n);
    // A namespace owned by the document rather than by an element, for detached attributes.
    xmlNsPtr LooseNamespace(const xmlChar* href, const xmlChar* prefix);

    // The document's XPath context with the registered prefixes; null when memory ran out.
    xmlXPathContextPtr XPath();
    // The compiled expression, from a small cache; null with status set when it does not compile.
    xmlXPathCompExprPtr Compile(std::u16string_view expr, Status& status);

    xmlDocPtr doc;
    ClassId classId;
    std::size_t refs = 1;
    Document* owner = nullptr; // the Document object showing this state, if one still exists
    bool preserveWhiteSpace = false;
    // Detached subtrees whose root has no reference of its own but a node below it has. Every other
    // detached subtree is freed when its last reference goes, so none outlives the references to it.
    std::unordered_set<xmlNodePtr> lingering;
    std::size_t liveLists = 0;
    std::vector<xmlNodePtr> deferred; // subtrees to free once no list lives (a node may stand twice)
    std::vector<xmlNsPtr> looseNamespaces;
    std::vector<std::pair<std::string, std::string>> namespaces; // prefix, URI (UTF-8)
    // The selection variables: name to string value (UTF-8). Looked up while an expression runs, so a
    // compiled expression in the cache always sees the values of the moment.
    std::map<std::string, std::string, std::less<>> variables;
    xmlXPathContextPtr xpath = nullptr;
    std::unordered_map<std::u16string, xmlXPathCompExprPtr, TextHash, std::equal_to<>> compiled;

    // An ID attribute of the tree. The holders of one value form a chain in document order; the table
    // names the first, whose prev is the last.
    struct IdHolder {
        std::string value; // as the table's key holds it: as written
        xmlAttrPtr prev = nullptr;
        xmlAttrPtr next = nullptr;
    };
    std::unordered_map<xmlAttrPtr, IdHolder> ids;
    // Builds ids for a parsed document from the tree, in one walk; kOutOfMemory when it cannot.
    Status AdoptIds() noexcept;

    // The document's list group, while lists live that may name nodes of this document and of others; null
    // while it stands alone.
    ListGroup* group = nullptr;
    // Whether a list lives that may name a node of this document: nothing taken out of its tree is freed.
    bool ListsLive() const noexcept { return group ? group->lists > 0 : liveLists > 0; }

private:
    void PruneDeferred() noexcept;
    void FreeDeferred();
    friend class ListGroupJoin;
};

// Nodes are about to go from one document to another: while a list that may name them lives, the two
// documents become one list group. The constructor makes the room this needs (throws std::bad_alloc);
// Commit, once the nodes went, joins them.
class ListGroupJoin {
public:
    ListGroupJoin(DocumentState* from, DocumentState* to);
    ~ListGroupJoin();
    ListGroupJoin(const ListGroupJoin&) = delete;
    ListGroupJoin& operator=(const ListGroupJoin&) = delete;
    void Commit() noexcept;

private:
    DocumentState* m_from;
    DocumentState* m_to;
    bool m_needed = false;
    ListGroup* m_new = nullptr;
};

} // namespace Nimbrel::Engine
