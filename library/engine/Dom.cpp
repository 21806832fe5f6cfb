#include "Dom.h"

#include "DocumentState.h"
#include "Failure.h"
#include "Files.h"
#include "Parse.h"
#include "Sax.h"
#include "Stream.h"
#include "Utf.h"
#include "XPath.h"

#include <libxml/chvalid.h>
#include <libxml/dict.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace Nimbrel::Engine {

namespace {

const xmlChar* X(const std::string& s) noexcept { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool IsDocumentNode(const xmlNode* n) noexcept {
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

std::uintptr_t Count(const xmlNode* n) noexcept { return reinterpret_cast<std::uintptr_t>(n->_private); }

// The node at the top of n's tree: the document node, or the root of a detached subtree.
xmlNodePtr TopOf(xmlNodePtr n) noexcept {
    while (n->parent) n = n->parent;
    return n;
}

// Depth-first walk of a subtree (attributes included, DTD content excluded) calling f on each node;
// stops and returns false as soon as f does.
template <class F> bool Walk(xmlNodePtr top, F&& f) {
    xmlNodePtr n = top;
    while (n) {
        if (!f(n)) return false;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (!f(reinterpret_cast<xmlNodePtr>(a))) return false;
                for (xmlNodePtr t = a->children; t; t = t->next)
                    if (!f(t)) return false;
            }
        }
        if (n->type == XML_ATTRIBUTE_NODE && n == top) {
            for (xmlNodePtr t = n->children; t; t = t->next)
                if (!f(t)) return false;
            return true;
        }
        if (n->children && n->type != XML_DTD_NODE && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            continue;
        }
        while (n != top && !n->next) n = n->parent;
        if (n == top) return true;
        n = n->next;
    }
    return true;
}

bool HasReferences(xmlNodePtr top) {
    return !Walk(top, [](xmlNodePtr n) { return Count(n) == 0; });
}

bool UsesNamespaces(xmlNodePtr top) {
    return !Walk(top, [](xmlNodePtr n) {
        return !((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) &&
               !(n->type == XML_ELEMENT_NODE && n->nsDef);
    });
}

bool InDocumentTree(xmlNodePtr n) noexcept { return IsDocumentNode(TopOf(n)); }

using IdHolder = DocumentState::IdHolder;

// Whether sibling x comes before sibling y (distinct, one parent). Walked from both in both directions,
// so the cost is the distance between them or to the nearer end of their siblings, whichever is less.
bool SiblingPrecedes(xmlNodePtr x, xmlNodePtr y) noexcept {
    for (xmlNodePtr xNext = x->next, xPrev = x->prev, yNext = y->next, yPrev = y->prev;;) {
        if (xNext == y || yPrev == x) return true;
        if (yNext == x || xPrev == y) return false;
        if (!xNext || !yPrev) return false; // y is not after x, or x not before y
        if (!yNext || !xPrev) return true;
        xNext = xNext->next;
        xPrev = xPrev->prev;
        yNext = yNext->next;
        yPrev = yPrev->prev;
    }
}

int Levels(xmlNodePtr n) noexcept {
    int levels = 0;
    for (; n->parent; n = n->parent) ++levels;
    return levels;
}

// Whether attribute a comes before attribute b in document order (distinct, in one tree). An element's
// attributes come after it and before its children.
bool Precedes(xmlAttrPtr a, xmlAttrPtr b) noexcept {
    xmlNodePtr x = a->parent, y = b->parent;
    if (x == y) {
        for (xmlAttrPtr c = a->next; c; c = c->next)
            if (c == b) return true;
        return false;
    }
    int levelsX = Levels(x), levelsY = Levels(y);
    for (; levelsX > levelsY; --levelsX)
        if ((x = x->parent) == y) return false; // b is on an ancestor of a's element
    for (; levelsY > levelsX; --levelsY)
        if ((y = y->parent) == x) return true;
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return SiblingPrecedes(x, y);
}

xmlIDPtr IdEntry(xmlDocPtr doc, const std::string& value) noexcept {
    return doc->ids ? static_cast<xmlIDPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(doc->ids), X(value))) : nullptr;
}

// What libxml2 frees of an entry it made (its strings may be the document dictionary's).
void FreeIdEntry(void* payload, const xmlChar*) noexcept {
    auto* id = static_cast<xmlIDPtr>(payload);
    xmlDictPtr dict = id->doc ? id->doc->dict : nullptr;
    for (const xmlChar* text : {id->value, id->name})
        if (text && !(dict && xmlDictOwns(dict, text))) xmlFree(const_cast<xmlChar*>(text));
    xmlFree(id);
}

// The table names attr in place of the holder it named (whose mark goes, as libxml2's own removal does).
void Name(xmlIDPtr entry, xmlAttrPtr attr) noexcept {
    entry->attr->atype = static_cast<xmlAttributeType>(0);
    entry->attr = attr;
    attr->atype = XML_ATTRIBUTE_ID;
}

IdHolder& HolderOf(DocumentState& state, xmlAttrPtr attr) noexcept { return state.ids.find(attr)->second; }

// Takes attr out of its value's chain: the table names the next holder, or no longer has the value.
// Unchained, prev is null.
void Unchain(DocumentState& state, xmlAttrPtr attr, IdHolder& h) noexcept {
    xmlIDPtr entry = IdEntry(state.doc, h.value);
    if (!entry) return;
    if (entry->attr == attr) {
        if (h.next) {
            HolderOf(state, h.next).prev = h.prev;
            Name(entry, h.next);
        } else {
            attr->atype = static_cast<xmlAttributeType>(0);
            xmlHashRemoveEntry(static_cast<xmlHashTablePtr>(state.doc->ids), X(h.value), FreeIdEntry);
        }
    } else {
        HolderOf(state, h.prev).next = h.next;
        (h.next ? HolderOf(state, h.next) : HolderOf(state, entry->attr)).prev = h.prev;
    }
    h.prev = h.next = nullptr;
}

// Links attr, in the tree and in no chain, into its value's chain at its place in document order; the
// table names it when it comes first. False when the table could not take a new value.
bool Chain(DocumentState& state, xmlAttrPtr attr, IdHolder& h) noexcept {
    xmlIDPtr entry = IdEntry(state.doc, h.value);
    if (!entry) {
        if (!xmlAddID(nullptr, state.doc, X(h.value), attr)) return false;
        h.prev = attr;
        return true;
    }
    IdHolder& first = HolderOf(state, entry->attr);
    // From the last back: holders mostly come in document order.
    xmlAttrPtr before = first.prev;
    while (before && Precedes(attr, before)) before = before == entry->attr ? nullptr : HolderOf(state, before).prev;
    if (!before) {
        h.next = entry->attr;
        h.prev = first.prev;
        first.prev = attr;
        Name(entry, attr);
        return true;
    }
    IdHolder& previous = HolderOf(state, before);
    h.prev = before;
    h.next = previous.next;
    (h.next ? HolderOf(state, h.next) : first).prev = attr;
    previous.next = attr;
    return true;
}

// The value of an ID attribute as the table keys it: its text as written.
std::string IdValue(xmlAttrPtr attr) {
    std::string value;
    for (xmlNodePtr t = attr->children; t; t = t->next)
        if (t->content) value += reinterpret_cast<const char*>(t->content);
    return value;
}

bool IsIdAttribute(xmlNodePtr n) noexcept {
    return n->type == XML_ATTRIBUTE_NODE && n->parent && xmlIsID(n->doc, n->parent, reinterpret_cast<xmlAttrPtr>(n));
}

} // namespace

void ForgetIds(xmlNodePtr top) noexcept {
    DocumentState* state = DocumentState::Of(top->doc);
    if (!state || state->ids.empty()) return;
    Walk(top, [state](xmlNodePtr n) {
        if (n->type != XML_ATTRIBUTE_NODE) return true;
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        if (auto it = state->ids.find(attr); it != state->ids.end()) {
            Unchain(*state, attr, it->second);
            state->ids.erase(it);
        }
        return true;
    });
}

Status RecordIds(xmlNodePtr top) noexcept {
    xmlDocPtr doc = top->doc;
    // An ID is an xml:id (whose namespace the document holds once it is used) or declared in a DTD.
    if (!doc || (!doc->oldNs && !doc->intSubset && !doc->extSubset) || !InDocumentTree(top)) return kOk;
    DocumentState& state = *DocumentState::Of(doc);
    Status status = kOk;
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        if (!IsIdAttribute(n) || state.ids.count(attr)) return true;
        try {
            std::string value = IdValue(attr);
            if (value.empty()) return true; // no value is found by id()
            auto it = state.ids.try_emplace(attr).first;
            it->second.value = std::move(value);
            if (!Chain(state, attr, it->second)) {
                state.ids.erase(it);
                status = kOutOfMemory;
            }
        } catch (...) { status = kOutOfMemory; }
        return true;
    });
    return status;
}

namespace {

// After top moved within the tree: the holders in its subtree of a value that others hold too go back to
// their place in document order. Out of their chains first, so that each chain is in order while one is
// placed; none is emptied, so the table keeps every value and nothing is allocated.
void ReorderIds(xmlNodePtr top) noexcept {
    DocumentState& state = *DocumentState::Of(top->doc);
    if (state.ids.empty()) return;
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        auto it = n->type == XML_ATTRIBUTE_NODE ? state.ids.find(attr) : state.ids.end();
        if (it != state.ids.end() && (it->second.next || it->second.prev != attr)) Unchain(state, attr, it->second);
        return true;
    });
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        auto it = n->type == XML_ATTRIBUTE_NODE ? state.ids.find(attr) : state.ids.end();
        if (it != state.ids.end() && !it->second.prev) Chain(state, attr, it->second);
        return true;
    });
}

// Takes back what PrepareIds did for top.
void DropPreparedIds(xmlNodePtr top) noexcept {
    DocumentState& state = *DocumentState::Of(top->doc);
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        auto it = n->type == XML_ATTRIBUTE_NODE ? state.ids.find(attr) : state.ids.end();
        if (it == state.ids.end() || it->second.prev) return true; // prepared ones are in no chain
        xmlIDPtr entry = IdEntry(state.doc, it->second.value);
        if (entry && entry->attr == attr) {
            attr->atype = static_cast<xmlAttributeType>(0);
            xmlHashRemoveEntry(static_cast<xmlHashTablePtr>(state.doc->ids), X(it->second.value), FreeIdEntry);
        }
        state.ids.erase(it);
        return true;
    });
}

// Before top, outside the tree, enters it: its ID attributes are recorded, in no chain, and each value the
// table lacks is entered naming the first of them, so that CommitIds, once top is in the tree, allocates
// nothing. kOutOfMemory, with nothing of it left, when that cannot be done.
Status PrepareIds(xmlNodePtr top) noexcept {
    xmlDocPtr doc = top->doc;
    if (!doc->oldNs && !doc->intSubset && !doc->extSubset) return kOk;
    DocumentState& state = *DocumentState::Of(doc);
    bool ok = true;
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        if (!IsIdAttribute(n) || state.ids.count(attr)) return true;
        try {
            std::string value = IdValue(attr);
            if (value.empty()) return true;
            auto it = state.ids.try_emplace(attr).first;
            it->second.value = std::move(value);
            if (!IdEntry(doc, it->second.value) && !xmlAddID(nullptr, doc, X(it->second.value), attr)) {
                state.ids.erase(it);
                ok = false;
            }
        } catch (...) { ok = false; }
        return ok;
    });
    if (ok) return kOk;
    DropPreparedIds(top);
    return kOutOfMemory;
}

// Links the holders PrepareIds recorded for top, now in the tree, into their chains.
void CommitIds(xmlNodePtr top) noexcept {
    DocumentState& state = *DocumentState::Of(top->doc);
    if (state.ids.empty()) return;
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        auto it = n->type == XML_ATTRIBUTE_NODE ? state.ids.find(attr) : state.ids.end();
        if (it == state.ids.end() || it->second.prev) return true;
        xmlIDPtr entry = IdEntry(state.doc, it->second.value);
        if (entry && entry->attr == attr)
            it->second.prev = attr; // PrepareIds entered the value for it: no other holder yet
        else if (!Chain(state, attr, it->second))
            state.ids.erase(it);
        return true;
    });
}

// Whether the DTD declares an attribute of type ID.
bool DeclaresIds(xmlDtdPtr dtd) noexcept {
    bool declares = false;
    if (dtd && dtd->attributes)
        xmlHashScan(
            static_cast<xmlAttributeTablePtr>(dtd->attributes),
            [](void* payload, void* data, const xmlChar*) {
                if (static_cast<xmlAttributePtr>(payload)->atype == XML_ATTRIBUTE_ID) *static_cast<bool*>(data) = true;
            },
            &declares);
    return declares;
}

} // namespace

Status DocumentState::AdoptIds() noexcept {
    // The parser enters the first holder of each value in document order, under its value as written,
    // but not those an entity reference brought in.
    if (!doc || (!doc->ids && !doc->oldNs && !DeclaresIds(doc->intSubset) && !DeclaresIds(doc->extSubset))) return kOk;
    QuietErrors quiet;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t values = 0;
        bool ok = true;
        Walk(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr n) {
            auto* attr = reinterpret_cast<xmlAttrPtr>(n);
            if (!IsIdAttribute(n)) return true;
            try {
                std::string value = IdValue(attr);
                if (value.empty()) return true;
                IdHolder& h = ids.try_emplace(attr).first->second;
                h.value = std::move(value);
                // What the parser entered it marked, under this value: no lookup in its slow table.
                if (pass == 0 && attr->atype == XML_ATTRIBUTE_ID) {
                    h.prev = attr;
                    ++values;
                    return true;
                }
                xmlIDPtr entry = IdEntry(doc, h.value);
                if (entry && entry->attr != attr && ids.count(entry->attr)) {
                    // A later holder: the walk goes in document order.
                    IdHolder& first = HolderOf(*this, entry->attr);
                    HolderOf(*this, first.prev).next = attr;
                    h.prev = first.prev;
                    first.prev = attr;
                    attr->atype = static_cast<xmlAttributeType>(0);
                    return true;
                }
                if (entry) {
                    // The first holder; else the parse left the entry naming what is not in the tree
                    // (content of an entity declaration, or freed): never read.
                    entry->attr = attr;
                    attr->atype = XML_ATTRIBUTE_ID;
                } else if (!xmlAddID(nullptr, doc, X(h.value), attr))
                    return ok = false;
                h.prev = attr;
                ++values;
            } catch (...) { return ok = false; }
            return true;
        });
        if (!ok || quiet.OutOfMemory()) return kOutOfMemory;
        // Every entry must be one the walk made or confirmed: another names an attribute outside the tree,
        // which nothing would take out. Then the table is made again from the tree alone.
        const int size = doc->ids ? xmlHashSize(static_cast<xmlHashTablePtr>(doc->ids)) : 0;
        if (size == static_cast<int>(values)) return kOk;
        xmlFreeIDTable(static_cast<xmlIDTablePtr>(doc->ids));
        doc->ids = nullptr;
        ids.clear();
    }
    return kOutOfMemory;
}

namespace {

// Element levels from n up; inTree tells whether the way up ended at the document node.
int DepthOf(xmlNodePtr n, bool& inTree) noexcept {
    int depth = 0;
    for (; n && !IsDocumentNode(n); n = n->parent)
        if (n->type == XML_ELEMENT_NODE) ++depth;
    inTree = n != nullptr;
    return depth;
}

xmlNodePtr FirstElement(xmlNodePtr n) noexcept {
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    return n;
}

// Levels of elements in the subtree of top (top itself is the first), counted only up to limit + 1: a
// single walk through the elements, which stops as soon as the subtree is known to be too deep.
int HeightOf(xmlNodePtr top, int limit) noexcept {
    if (top->type != XML_ELEMENT_NODE) return 0;
    int depth = 1, height = 1;
    for (xmlNodePtr n = top;;) {
        if (xmlNodePtr child = FirstElement(n->children)) {
            n = child;
            if (++depth > height && (height = depth) > limit) return height;
            continue;
        }
        xmlNodePtr next = nullptr;
        while (n != top && !(next = FirstElement(n->next))) {
            n = n->parent;
            --depth;
        }
        if (n == top) return height;
        n = next;
    }
}

// Links child as the last child of parent. Unlike xmlAddChild it never merges text nodes, which would
// free a node a reference may hold.
void LinkLast(xmlNodePtr parent, xmlNodePtr child) noexcept {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

bool IsDeclarationPi(const xmlNode* n) noexcept {
    return n->type == XML_PI_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), "xml") == 0;
}

// Whether data, the text of an "xml" processing instruction, is an XML declaration's: version, then
// optionally encoding and standalone, as the grammar has them. encoding is the name it gives, or empty.
bool IsXmlDeclaration(std::string_view data, std::string_view& encoding) {
    encoding = {};
    std::size_t i = 0;
    const auto space = [&] {
        const std::size_t from = i;
        while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r')) ++i;
        return i > from;
    };
    // name Eq quoted value; the value's text in out.
    const auto pseudo = [&](std::string_view name, std::string_view& out) {
        if (data.compare(i, name.size(), name) != 0) return false;
        i += name.size();
        space();
        if (i >= data.size() || data[i] != '=') return false;
        ++i;
        space();
        if (i >= data.size() || (data[i] != '"' && data[i] != '\'')) return false;
        const std::size_t close = data.find(data[i], i + 1);
        if (close == std::string_view::npos) return false;
        out = data.substr(i + 1, close - i - 1);
        i = close + 1;
        return true;
    };
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    space();
    std::string_view version;
    if (!pseudo("version", version) || version.substr(0, 2) != "1." || !digits(version.substr(2))) return false;
    std::size_t mark = i;
    std::string_view value;
    if (space() && pseudo("encoding", value)) {
        if (!IsEncodingName(value)) return false;
        encoding = value;
        mark = i;
    }
    i = mark;
    if (space() && pseudo("standalone", value)) {
        if (value != "yes" && value != "no") return false;
        mark = i;
    }
    i = mark;
    space();
    return i == data.size();
}

// The namespace href in scope for prefix at n (null prefix: the default namespace), or null.
const xmlChar* InScopeHref(xmlNodePtr n, const xmlChar* prefix) noexcept {
    for (; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
            if (xmlStrEqual(ns->prefix, prefix)) return ns->href;
    return nullptr;
}

// Whether declaring prefix for href on e would take a node into another namespace: e, an attribute of
// it or a descendant that uses the prefix as declared above e. Below a declaration of its own, the
// prefix means what that says.
bool MovesToAnotherNamespace(xmlNodePtr e, const xmlChar* prefix, const xmlChar* href) noexcept {
    const auto moves = [&](const xmlNs* ns) {
        return ns && xmlStrEqual(ns->prefix, prefix) && !xmlStrEqual(ns->href, href);
    };
    for (xmlNodePtr n = e;;) {
        bool declares = false;
        for (xmlNsPtr ns = n->nsDef; ns && n != e && !declares; ns = ns->next)
            declares = xmlStrEqual(ns->prefix, prefix);
        if (!declares) {
            if (moves(n->ns)) return true;
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (moves(a->ns)) return true;
            if (xmlNodePtr child = FirstElement(n->children)) {
                n = child;
                continue;
            }
        }
        xmlNodePtr next = nullptr;
        while (n != e && !(next = FirstElement(n->next))) n = n->parent;
        if (n == e) return false;
        n = next;
    }
}

// A namespace declared on node (or on none, for null): xmlNewNs, except that a declaration whose name or
// URI could not be copied is taken back rather than kept half made (an unprefixed one would be the default).
xmlNsPtr NewNs(xmlNodePtr node, const xmlChar* href, const xmlChar* prefix) {
    if (node)
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
            if (xmlStrEqual(ns->prefix, prefix)) return nullptr;
    xmlNsPtr ns = xmlNewNs(nullptr, href, prefix);
    if (!ns) return nullptr;
    if ((href && !ns->href) || (prefix && !ns->prefix)) {
        xmlFreeNs(ns);
        return nullptr;
    }
    if (node) {
        xmlNsPtr* last = &node->nsDef;
        while (*last) last = &(*last)->next;
        *last = ns;
    }
    return ns;
}

// Elements in no namespace under a default namespace need xmlns="", or they read back in it. Declared on
// top's subtree for its place under parent before it moves there, so that running out of memory leaves
// the tree as it was: false then, with nothing added.
bool UndeclareInheritedDefault(xmlNodePtr parent, xmlNodePtr top) {
    const xmlChar* outer = InScopeHref(parent, nullptr);
    std::vector<std::pair<xmlNodePtr, xmlNsPtr>> added;
    bool ok = true;
    try {
        Walk(top, [&](xmlNodePtr n) {
            if (n->type != XML_ELEMENT_NODE || n->ns) return true;
            const xmlChar* href = outer;
            for (xmlNodePtr a = n; a; a = a == top ? nullptr : a->parent) {
                xmlNsPtr own = a->nsDef;
                while (own && own->prefix) own = own->next;
                if (own) {
                    href = a == n ? nullptr : own->href; // its own declaration, whatever it says, stays
                    break;
                }
            }
            if (!href || !*href) return true;
            added.emplace_back(n, nullptr);
            added.back().second = NewNs(n, BAD_CAST "", nullptr);
            ok = added.back().second != nullptr;
            return ok;
        });
    } catch (...) { ok = false; }
    if (ok) return true;
    for (const auto& [n, ns] : added) {
        if (!ns) continue;
        xmlNsPtr* link = &n->nsDef;
        while (*link != ns) link = &(*link)->next;
        *link = ns->next;
        xmlFreeNs(ns);
    }
    return false;
}

bool ValidNcName(const std::string& name) noexcept { return !name.empty() && xmlValidateNCName(X(name), 0) == 0; }

// A namespace name the parser accepts when it reads the declaration back: any text (Save escapes what
// needs it), but the xmlns namespace is never declared, and the xml namespace only for its own prefix.
bool ValidNamespaceUri(const std::string& uri, const std::string& prefix) {
    if (uri == reinterpret_cast<const char*>(XML_XML_NAMESPACE)) return prefix == "xml";
    return uri != "http://www.w3.org/2000/xmlns/";
}

// Splits "p:n" into prefix and local name; false unless both parts (or the name alone) are NCNames.
bool SplitQName(const std::string& qname, std::string& prefix, std::string& local) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string::npos) {
        prefix.clear();
        local = qname;
        return ValidNcName(local);
    }
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    return ValidNcName(prefix) && ValidNcName(local);
}

// Whether a node's name as written ("p:n") equals name.
bool QNameEquals(const xmlChar* prefix, const xmlChar* local, std::u16string_view name) noexcept {
    if (!prefix) return EqualsUtf16(local, name);
    const std::size_t colon = name.find(u':');
    if (colon == std::u16string_view::npos) return false;
    return EqualsUtf16(prefix, name.substr(0, colon)) && EqualsUtf16(local, name.substr(colon + 1));
}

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

// False when a prefix could not be registered: the context must not be used then.
bool RegisterNamespaces(xmlXPathContextPtr ctx, const std::vector<std::pair<std::string, std::string>>& pairs) {
    xmlXPathRegisteredNsCleanup(ctx);
    for (const auto& [prefix, uri] : pairs)
        if (xmlXPathRegisterNs(ctx, X(prefix), X(uri)) != 0) return false;
    return true;
}

// The characters a quoted literal of the "SelectionNamespaces" text stands for: references to the five
// predefined entities and character references are replaced; "<" and any other "&" cannot stand.
bool DecodeLiteral(std::string_view literal, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < literal.size();) {
        const char c = literal[i];
        if (c == '<') return false;
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t end = literal.find(';', i);
        if (end == std::string_view::npos) return false;
        const std::string_view name = literal.substr(i + 1, end - i - 1);
        i = end + 1;
        static constexpr std::pair<std::string_view, char> kPredefined[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
        const auto* predefined = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                              [&](const auto& entity) { return entity.first == name; });
        if (predefined != std::end(kPredefined)) {
            out.push_back(predefined->second);
            continue;
        }
        if (name.size() < 2 || name[0] != '#') return false;
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        unsigned int cp = 0;
        const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || last != digits.data() + digits.size() || !xmlIsCharQ(cp))
            return false;
        xmlChar bytes[4];
        const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(cp));
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return true;
}

// Whether a processing instruction's data reads back as it is: "?>" would end the instruction, and white
// space after the target only separates it from the data.
bool PiDataReadsBack(std::string_view data) noexcept {
    if (!data.empty() && (data[0] == ' ' || data[0] == '\t' || data[0] == '\n' || data[0] == '\r')) return false;
    return data.find("?>") == std::string_view::npos;
}

// Parses the "SelectionNamespaces" text: declarations xmlns:p='uri' or xmlns:p="uri" separated by white
// space, the URI written as an attribute value is. Declaring no URI is not allowed.
bool ParseSelectionNamespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    std::size_t i = 0;
    const auto space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    };
    for (space(); i < text.size(); space()) {
        if (text.compare(i, 6, "xmlns:") != 0) return false;
        i += 6;
        const std::size_t eq = text.find('=', i);
        if (eq == std::string::npos) return false;
        std::string prefix = text.substr(i, eq - i);
        if (!ValidNcName(prefix) || prefix == "xml" || prefix == "xmlns") return false;
        i = eq + 1;
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return false;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos) return false;
        std::string uri;
        if (!DecodeLiteral(std::string_view(text).substr(i + 1, close - i - 1), uri) || uri.empty()) return false;
        i = close + 1;
        if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
        bool replaced = false;
        for (auto& pair : out)
            if (pair.first == prefix) pair.second = uri, replaced = true;
        if (!replaced) out.emplace_back(std::move(prefix), std::move(uri));
    }
    return true;
}

int VersionOf(ClassId id) noexcept {
    switch (id) {
    case ClassId::DOMDocument60:
        return 60;
    case ClassId::DOMDocument30:
        return 30;
    case ClassId::DOMDocument50:
        return 50;
    case ClassId::DOMDocument40:
        return 40;
    case ClassId::DOMDocument26:
        return 26;
    default:
        return 0;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// EscapedNamespaceNames

bool NamespaceNameNeedsEscape(const xmlChar* href) noexcept {
    return href && std::strpbrk(reinterpret_cast<const char*>(href), "&<\"\t\n\r");
}

EscapedNamespaceNames::EscapedNamespaceNames(xmlDocPtr doc) noexcept {
    for (xmlNodePtr top = doc ? doc->children : nullptr; top && m_done; top = top->next) {
        for (xmlNodePtr n = top; n && m_done;) {
            if (n->type == XML_ELEMENT_NODE) {
                for (xmlNsPtr ns = n->nsDef; ns && m_done; ns = ns->next)
                    if (NamespaceNameNeedsEscape(ns->href)) m_done = Escape(ns);
                if (n->children) {
                    n = n->children;
                    continue;
                }
            }
            while (n != top && !n->next) n = n->parent;
            if (n == top) break;
            n = n->next;
        }
    }
}

EscapedNamespaceNames::~EscapedNamespaceNames() {
    for (const auto& [ns, stored] : m_stored) {
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = stored;
    }
}

bool EscapedNamespaceNames::Escape(xmlNsPtr ns) noexcept try {
    std::string escaped;
    for (const char* c = reinterpret_cast<const char*>(ns->href); *c; ++c) {
        switch (*c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\t':
            escaped += "&#9;";
            break;
        case '\n':
            escaped += "&#10;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        default:
            escaped += *c;
        }
    }
    m_stored.reserve(m_stored.size() + 1);
    xmlChar* copy = xmlStrdup(X(escaped));
    if (!copy) return false;
    m_stored.emplace_back(ns, ns->href);
    ns->href = copy;
    return true;
} catch (...) { return false; }

// ---------------------------------------------------------------------------------------------------
// DocumentState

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
    try {
        if (!referenced)
            deferred.reserve(deferred.size() + 1);
        else if (Count(n) == 0)
            lingering.insert(n);
    } catch (...) { return kOutOfMemory; }
    xmlNodePtr parent = n->parent;
    xmlNodePtr prev = n->prev;
    xmlNodePtr next = n->next;
    xmlUnlinkNode(n);
    // What stays alive must not point at namespace declarations of the tree it left, which may go.
    if (n->type == XML_ATTRIBUTE_NODE) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        try {
            if (attr->ns) attr->ns = LooseNamespace(attr->ns->href, attr->ns->prefix);
        } catch (...) { attr->ns = nullptr; } // an attribute already out of its element: no namespace at all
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

xmlXPathContextPtr DocumentState::XPath() {
    if (!xpath) {
        QuietErrors quiet;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        if (!ctx) return nullptr;
        ctx->error = [](void*, xmlErrorPtr error) { QuietErrors::Record(error); };
        // A context missing a prefix is not kept: the next selection builds it again.
        if (!RegisterNamespaces(ctx, namespaces) || quiet.OutOfMemory()) {
            xmlXPathFreeContext(ctx);
            return nullptr;
        }
        xpath = ctx;
    }
    return xpath;
}

xmlXPathCompExprPtr DocumentState::Compile(std::u16string_view expr, Status& status) {
    if (auto it = compiled.find(expr); it != compiled.end()) return it->second;
    std::string utf8;
    if (!ToUtf8(expr, utf8)) {
        status = kInvalidArg;
        return nullptr;
    }
    xmlXPathContextPtr ctx = XPath();
    if (!ctx) {
        status = kOutOfMemory;
        return nullptr;
    }
    QuietErrors quiet;
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, X(utf8));
    // An expression compiled short of memory may miss steps: it is neither used nor kept.
    if (!comp || quiet.OutOfMemory()) {
        xmlXPathFreeCompExpr(comp);
        status = quiet.OutOfMemory() ? kOutOfMemory : kSyntax;
        return nullptr;
    }
    ShortenDescendantSteps(comp);
    // A small cache: callers repeat a handful of expressions in loops.
    if (compiled.size() >= 64) {
        for (auto& [text, old] : compiled) xmlXPathFreeCompExpr(old);
        compiled.clear();
    }
    try {
        compiled.emplace(std::u16string(expr), comp);
    } catch (...) {
        xmlXPathFreeCompExpr(comp);
        throw;
    }
    return comp;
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

namespace {
Ref<Node> Share(xmlNodePtr n) { return Ref<Node>::Share(Wrap(n)); }
} // namespace

// ---------------------------------------------------------------------------------------------------
// Document

Document::Document(ClassId id) : m_class(id), m_version(VersionOf(id)), m_state(new DocumentState(nullptr, id)) {
    m_state->owner = this;
    m_rejected = Registry::Of(id).rejectedSetting;
}

Document::Document(DocumentState* state)
    : m_class(state->classId), m_version(VersionOf(state->classId)), m_state(state) {
    ++m_state->refs;
    m_state->owner = this;
    m_preserveWhiteSpace = state->preserveWhiteSpace;
}

Document::~Document() {
    if (m_state->owner == this) m_state->owner = nullptr;
    m_state->Release();
}

Status CreateDocument(ClassId id, Ref<Document>& out) {
    out.Reset();
    Initialise();
    if (id > ClassId::FreeThreadedDOMDocument) return kInvalidArg;
    const Status s = Registry::Of(id).createStatus;
    if (Failed(s)) return s;
    out = MakeObject<Document>(id);
    return s;
}

Status Document::CheckSetting(std::u16string_view name) const {
    return !m_rejected.empty() && name == m_rejected ? kRejected : kOk;
}

Status Document::SetProperty(std::u16string_view name, std::u16string_view value) {
    if (Failed(CheckSetting(name))) return kRejected;
    if (name == u"SelectionLanguage") return value == u"XPath" ? kOk : kRejected;
    if (name != u"SelectionNamespaces") return kInvalidArg;
    QuietErrors quiet;
    std::string utf8;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!ToUtf8(value, utf8) || !ParseSelectionNamespaces(utf8, pairs)) return kRejected;
    m_state->namespaces = std::move(pairs);
    if (m_state->xpath && (!RegisterNamespaces(m_state->xpath, m_state->namespaces) || quiet.OutOfMemory())) {
        // Built again, with every prefix, by the next selection.
        xmlXPathFreeContext(m_state->xpath);
        m_state->xpath = nullptr;
    }
    return kOk;
}

Status Document::SetProperty(std::u16string_view name, bool) {
    if (Failed(CheckSetting(name))) return kRejected;
    if (name == u"NewParser") return m_version == 40 ? kOk : kInvalidArg;
    // Recorded for callers; this engine runs no stylesheet script and always offers document().
    if (name == u"AllowXsltScript" || name == u"AllowDocumentFunction") return kOk;
    return kInvalidArg;
}

Status Document::PutResolveExternals(bool) {
    // Accepted, but only external subsets and entities the system catalog maps to local files are read.
    return CheckSetting(u"resolveExternals");
}

Status Document::PutPreserveWhiteSpace(bool value) {
    if (Failed(CheckSetting(u"preserveWhiteSpace"))) return kRejected;
    m_preserveWhiteSpace = value;
    m_state->preserveWhiteSpace = value;
    return kOk;
}

Status Document::PutValidateOnParse(bool) {
    // The engine never validates; turning it off is what every caller asks.
    return CheckSetting(u"validateOnParse");
}

Status Document::Replace(xmlDocPtr doc) {
    auto* state = new (std::nothrow) DocumentState(doc, m_class);
    if (!state) {
        xmlFreeDoc(doc);
        return kOutOfMemory;
    }
    if (Failed(state->AdoptIds())) {
        state->Release(); // which frees doc
        return kOutOfMemory;
    }
    state->owner = this;
    state->preserveWhiteSpace = m_preserveWhiteSpace;
    state->namespaces = m_state->namespaces;
    if (m_state->owner == this) m_state->owner = nullptr;
    m_state->Release();
    m_state = state;
    return kOk;
}

Status Document::Load(std::u16string_view path, bool& loaded) {
    loaded = false;
    std::string native;
    if (!PathToNative(path, native)) {
        Fail(kInvalidArg, TarnError::InvalidPath, "the path is not a file name");
        return Replace(nullptr) == kOk ? kFalse : kOutOfMemory;
    }
    ParseOptions options;
    // A stylesheet is parsed as xsltproc parses one: libxslt itself strips its white space, where XSLT
    // says so, and its CDATA sections are text before that.
    options.keepBlanks = m_preserveWhiteSpace || m_stylesheetEntities;
    options.localEntities = m_stylesheetEntities;
    options.cdataAsText = m_stylesheetEntities;
    xmlDocPtr doc = nullptr;
    const Status s = ParseFile(native, options, doc);
    const Status r = Replace(doc); // a failed load leaves the document empty
    if (Failed(r)) return r;
    loaded = !Failed(s);
    return loaded ? kOk : kFalse;
}

Status Document::LoadXml(std::u16string_view text, bool& loaded) {
    loaded = false;
    std::string utf8;
    xmlDocPtr doc = nullptr;
    Status s = kSyntax;
    if (ToUtf8(text, utf8)) {
        ParseOptions options;
        options.keepBlanks = m_preserveWhiteSpace;
        s = ParseText(utf8, options, doc);
    } else {
        Fail(s, TarnError::NotWellFormed, "the text holds a NUL or an unpaired surrogate");
    }
    const Status r = Replace(doc);
    if (Failed(r)) return r;
    loaded = !Failed(s);
    return loaded ? kOk : kFalse;
}

// The document goes through the engine's own writer, unindented, rather than libxml2's serializer: that
// one writes what its encoding lacks as references inside comments, CDATA and processing instructions
// and into names, switches to XHTML for an XHTML DOCTYPE, and writes declarations of the internal subset
// that do not read back. So both saves follow one set of rules: what is written opens again, or the save
// fails with the reason and the file stays as it was.
Status Document::Save(std::u16string_view path) {
    xmlDocPtr doc = m_state->doc;
    // A document without a root element is not XML; saving it would destroy the target's content.
    if (!doc || !xmlDocGetRootElement(doc))
        return Fail(kRejected, TarnError::NoDocument, "the document has no root element");
    std::string native;
    if (path.empty() || !PathToNative(path, native))
        return Fail(kInvalidArg, TarnError::InvalidPath, "the path is empty or not a file name");

    // The declaration is either the "xml" processing instruction, written as it stands, or the one the
    // document was parsed with (standalone is -1 when it had none); the bytes follow the encoding it names.
    std::optional<std::string> declaration;
    std::string encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
    xmlNodePtr pi = nullptr;
    for (xmlNodePtr n = doc->children; n && !pi; n = n->next)
        if (IsDeclarationPi(n)) pi = n;
    if (pi) {
        const std::string_view data = pi->content ? reinterpret_cast<const char*>(pi->content) : "";
        std::string_view named;
        if (!IsXmlDeclaration(data, named)) return FailRefusal(kBadDeclaration);
        encoding = named.empty() ? "UTF-8" : std::string(named);
        declaration.emplace(data);
    } else if (doc->standalone != -1) {
        declaration.emplace("version=\"");
        *declaration += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
        *declaration += '"';
        if (doc->encoding) *declaration += " encoding=\"" + encoding + '"';
        if (doc->standalone >= 0) *declaration += doc->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    }

    Ref<Writer> writer = MakeObject<Writer>();
    Ref<Reader> reader = MakeObject<Reader>();
    Ref<Stream> stream = MakeObject<Stream>();
    Status s = writer->PutEncoding(std::string_view(encoding));
    if (Failed(s)) return s;
    writer->PutLineEnds(true);
    writer->PutOmitXMLDeclaration(!declaration);
    writer->PutDeclaration(declaration);
    writer->PutOutput(stream.Get());
    reader->PutContentHandler(writer.Get());
    reader->PutDTDHandler(writer.Get());
    reader->PutErrorHandler(writer.Get());
    reader->PutProperty(kLexicalHandlerProperty, writer.Get());
    reader->PutProperty(kDeclarationHandlerProperty, writer.Get());
    QuietErrors quiet;
    s = reader->Parse(this);
    if (Failed(s)) return s;
    // libxml2's encoders leave out what they could not allocate.
    if (quiet.OutOfMemory()) return Fail(kOutOfMemory, TarnError::OutOfMemory, "memory ran out");
    if (stream->Position() > std::numeric_limits<std::size_t>::max())
        return Fail(kOutOfMemory, TarnError::OutOfMemory, "the output is larger than memory can hold");
    int error = 0;
    s = ReplaceFile(path, stream->Data(), static_cast<std::size_t>(stream->Position()), &error);
    return Failed(s) ? FailFile(s, TarnError::Io, "the file cannot be written", error) : s;
}

Node* Document::AsNode() noexcept {
    xmlDocPtr doc = EnsureRaw();
    return doc ? Wrap(reinterpret_cast<xmlNodePtr>(doc)) : nullptr;
}

xmlDocPtr Document::Raw() const noexcept { return m_state->doc; }

xmlDocPtr Document::EnsureRaw() noexcept {
    if (!m_state->doc) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        if (!doc) return nullptr;
        doc->standalone = -1;
        doc->_private = m_state;
        m_state->doc = doc;
    }
    return m_state->doc;
}

bool Document::HasRoot() const noexcept { return m_state->doc && xmlDocGetRootElement(m_state->doc); }

Status Document::GetDocumentElement(Ref<Node>& out) {
    out.Reset();
    xmlNodePtr root = m_state->doc ? xmlDocGetRootElement(m_state->doc) : nullptr;
    if (!root) return kFalse;
    out = Share(root);
    return kOk;
}

Status Document::CreateProcessingInstruction(std::u16string_view target, std::u16string_view data, Ref<Node>& out) {
    out.Reset();
    QuietErrors quiet;
    std::string t, d;
    if (!ToUtf8(target, t) || !ToUtf8(data, d, TextRule::XmlChars)) return kInvalidArg;
    if (t != "xml" && (!ValidNcName(t) || xmlStrncasecmp(X(t), BAD_CAST "xml", 3) == 0)) return kInvalidArg;
    if (!PiDataReadsBack(d)) return kInvalidArg;
    std::string_view encoding;
    if (t == "xml" && !IsXmlDeclaration(d, encoding)) return kBadDeclaration;
    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    xmlNodePtr pi = xmlNewDocPI(doc, X(t), X(d));
    if (!pi) return kOutOfMemory;
    // Made without its name or data: a name from the dictionary is missing without a report.
    if (!pi->name || quiet.OutOfMemory()) {
        xmlFreeNode(pi);
        return kOutOfMemory;
    }
    out = Share(pi);
    return kOk;
}

Status Document::CreateElement(std::u16string_view name, Ref<Node>& out) {
    return CreateNode(u"element", name, u"", out);
}

Status Document::CreateNode(std::u16string_view type, std::u16string_view name, std::u16string_view uri,
                            Ref<Node>& out) {
    out.Reset();
    QuietErrors quiet;
    const bool element = type == u"element";
    if (!element && type != u"attribute") return kInvalidArg;
    std::string qname, href, prefix, local;
    if (!ToUtf8(name, qname) || !ToUtf8(uri, href, TextRule::XmlChars) || !SplitQName(qname, prefix, local))
        return kInvalidArg;
    // A prefix needs a namespace to be bound to; xml and xmlns are reserved.
    if (!prefix.empty() && href.empty()) return kInvalidArg;
    if (prefix == "xmlns" || (!element && qname == "xmlns")) return kInvalidArg;
    // The xml prefix and its namespace belong to each other alone; the xmlns namespace to no prefix.
    const bool xmlNamespace = href == reinterpret_cast<const char*>(XML_XML_NAMESPACE);
    if ((prefix == "xml") != xmlNamespace || href == "http://www.w3.org/2000/xmlns/") return kInvalidArg;
    // An unprefixed attribute is in no namespace: it cannot be given one.
    if (!element && prefix.empty() && !href.empty()) return kInvalidArg;
    if (!href.empty() && !ValidNamespaceUri(href, prefix)) return kInvalidArg;

    xmlDocPtr doc = EnsureRaw();
    if (!doc) return kOutOfMemory;
    xmlNodePtr node = nullptr;
    if (element) {
        node = xmlNewDocNode(doc, nullptr, X(local), nullptr);
        if (!node) return kOutOfMemory;
        if (!href.empty()) {
            // The document holds the xml namespace; libxml2 refuses to declare it.
            xmlNsPtr ns = xmlNamespace ? xmlSearchNs(doc, node, X(prefix))
                                       : NewNs(node, X(href), prefix.empty() ? nullptr : X(prefix));
            if (!ns) {
                xmlFreeNode(node);
                return kOutOfMemory;
            }
            xmlSetNs(node, ns);
        }
    } else {
        xmlAttrPtr attr = xmlNewDocProp(doc, X(local), nullptr);
        if (!attr) return kOutOfMemory;
        node = reinterpret_cast<xmlNodePtr>(attr);
        if (!href.empty()) {
            try {
                attr->ns = m_state->LooseNamespace(X(href), X(prefix));
            } catch (...) {
                xmlFreeProp(attr);
                return kOutOfMemory;
            }
        }
    }
    // Made without its name: a name from the dictionary is missing without a report.
    if (!node->name || quiet.OutOfMemory()) {
        xmlFreeNode(node);
        return kOutOfMemory;
    }
    out = Share(node);
    return kOk;
}

// ---------------------------------------------------------------------------------------------------
// Node list

NodeList::NodeList(xmlDocPtr doc) noexcept : m_state(DocumentState::Of(doc)) { m_state->ListCreated(); }

NodeList::~NodeList() { m_state->ListDestroyed(); }

Status NodeList::GetLength(std::int32_t& out) const noexcept {
    out = static_cast<std::int32_t>(items.size());
    return kOk;
}

Status NodeList::GetItem(std::int32_t index, Ref<Node>& out) const {
    out.Reset();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return kFalse;
    out = Share(items[static_cast<std::size_t>(index)]);
    return kOk;
}

// ---------------------------------------------------------------------------------------------------
// Node operations

Status AppendChild(Node* parentNode, Node* childNode) {
    if (!parentNode || !childNode) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr parent = Raw(parentNode);
    xmlNodePtr child = Raw(childNode);
    if (parent->doc != child->doc) return kRejected; // another document's node is not adopted
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        break;
    default:
        return kRejected;
    }
    const bool toDocument = IsDocumentNode(parent);
    if (!toDocument && parent->type != XML_ELEMENT_NODE) return kRejected;
    for (xmlNodePtr a = parent; a; a = a->parent)
        if (a == child) return kRejected; // the node itself or one of its ancestors
    xmlDocPtr doc = parent->doc;
    if (toDocument) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) return kRejected;
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (child->type == XML_ELEMENT_NODE && root && root != child) return kRejected;
        // The declaration comes first and only once.
        if (IsDeclarationPi(child) && (doc->children || doc->standalone != -1)) return kRejected;
    } else if (IsDeclarationPi(child)) {
        return kRejected;
    }
    // Only elements bring levels and ID attributes.
    bool entersTree = false, wasInTree = false;
    if (child->type == XML_ELEMENT_NODE) {
        const int room = kMaxDepth - DepthOf(parent, entersTree);
        if (HeightOf(child, room) > room) return kOutOfMemory;
        wasInTree = InDocumentTree(child);
    }

    // What can fail comes first: the IDs a subtree brings into the tree are entered before it moves.
    const bool entering = entersTree && !wasInTree;
    if (entering)
        if (const Status s = PrepareIds(child); Failed(s)) return s;
    // A subtree that names no namespace needs nothing reconciled: at most xmlns="", declared before it moves.
    const bool element = child->type == XML_ELEMENT_NODE;
    const bool namespaced = element && UsesNamespaces(child);
    if ((namespaced || (element && InScopeHref(parent, nullptr))) && !UndeclareInheritedDefault(parent, child)) {
        if (entering) DropPreparedIds(child);
        return kOutOfMemory;
    }

    DocumentState* state = DocumentState::Of(doc);
    xmlNodePtr oldParent = child->parent;
    if (oldParent)
        xmlUnlinkNode(child);
    else
        state->lingering.erase(child);
    LinkLast(parent, child);
    if (namespaced) xmlDOMWrapReconcileNamespaces(nullptr, child, 1 /* remove redundant declarations */);
    // id() finds what is in the document's tree, and nothing else, the first holder of a value first.
    if (entering)
        CommitIds(child);
    else if (wasInTree && entersTree)
        ReorderIds(child);
    else if (wasInTree)
        ForgetIds(child);
    // The subtree it left may have been kept alive only for this node.
    if (oldParent) state->FreeIfUnreferenced(TopOf(oldParent));
    // Attached, but with a declaration missing: not the tree asked for (libxml2 offers no way back).
    return quiet.OutOfMemory() ? kOutOfMemory : kOk;
}

Status RemoveChildNodes(Node* node) {
    if (!node) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr n = Raw(node);
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_ENTITY_REF_NODE) return kOk; // as GetChildNodes
    DocumentState* state = DocumentState::Of(n->doc);
    while (xmlNodePtr c = n->last)
        if (const Status s = state->TakeOut(c); Failed(s)) return s;
    return kOk;
}

Status RemoveChild(Node* parentNode, Node* childNode) {
    if (!parentNode || !childNode) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr parent = Raw(parentNode);
    xmlNodePtr child = Raw(childNode);
    if (child->parent != parent || child->type == XML_ATTRIBUTE_NODE) return kInvalidArg;
    return DocumentState::Of(parent->doc)->TakeOut(child);
}

Status GetParentNode(Node* node, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (!n->parent || n->type == XML_ATTRIBUTE_NODE) return kFalse;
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

Status GetChildNodes(Node* node, Ref<NodeList>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    auto list = MakeObject<NodeList>(n->doc);
    if (n->type != XML_ATTRIBUTE_NODE && n->type != XML_ENTITY_REF_NODE)
        for (xmlNodePtr c = n->children; c; c = c->next) list->items.push_back(c);
    out = std::move(list);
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
    default:
        AppendContent(n, out);
        break;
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
    xmlChar* copy = xmlStrndup(text ? text : BAD_CAST "", length);
    if (!copy) return kOutOfMemory;
    xmlChar* old = n->content;
    if (old == reinterpret_cast<xmlChar*>(&n->properties))
        n->properties = nullptr; // a short text stored inside the node itself
    else if (old && !(n->doc && n->doc->dict && xmlDictOwns(n->doc->dict, old)))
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

namespace {
// A parse lists the attributes a start tag specifies before those the DTD adds: one the caller sets goes
// before the first defaulted one, so that a saved copy reopens with its attributes in the same order.
void AmongSpecified(xmlAttrPtr attr) noexcept {
    xmlAttrPtr first = attr->parent ? reinterpret_cast<xmlNodePtr>(attr->parent)->properties : nullptr;
    while (first && first != attr && !IsDefaulted(first)) first = first->next;
    if (!first || first == attr) return;
    attr->prev->next = attr->next; // a defaulted attribute stands before it, so it has a previous one
    if (attr->next) attr->next->prev = attr->prev;
    attr->prev = first->prev;
    attr->next = first;
    if (first->prev)
        first->prev->next = attr;
    else
        attr->parent->properties = attr;
    first->prev = attr;
}
} // namespace

Status PutTextUtf8(Node* node, std::string_view utf8) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const int length = static_cast<int>(utf8.size());
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return kOutOfMemory;
    const auto* text = reinterpret_cast<const xmlChar*>(utf8.data());
    QuietErrors quiet;
    if (n->type == XML_ATTRIBUTE_NODE && IsDefaulted(reinterpret_cast<xmlAttrPtr>(n))) { // the caller set it
        MarkSpecified(reinterpret_cast<xmlAttrPtr>(n));
        AmongSpecified(reinterpret_cast<xmlAttrPtr>(n));
    }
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
        if (utf8.find("]]>") != std::string_view::npos) return kRejected;
        break;
    case XML_COMMENT_NODE:
        if (utf8.find("--") != std::string_view::npos || (!utf8.empty() && utf8.back() == '-')) return kRejected;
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

namespace {
// "*[local-name(.) = 'NAME']", the form of a child lookup by local name: answered by a scan of the
// children, which gives exactly what the evaluation would.
bool MatchLocalNameQuery(std::u16string_view expr, std::u16string_view& name) noexcept {
    static constexpr std::u16string_view head = u"*[local-name(.) = '";
    static constexpr std::u16string_view tail = u"']";
    if (expr.size() < head.size() + tail.size() || expr.substr(0, head.size()) != head ||
        expr.substr(expr.size() - tail.size()) != tail)
        return false;
    name = expr.substr(head.size(), expr.size() - head.size() - tail.size());
    return name.find(u'\'') == std::u16string_view::npos; // else the evaluation decides (it rejects it)
}

bool HasChildAxis(const xmlNode* n) noexcept { return n->type == XML_ELEMENT_NODE || IsDocumentNode(n); }

// Evaluates expr with n as context; result is null when it is not a node-set (kSyntax for rejected text).
Status Evaluate(xmlNodePtr n, std::u16string_view expr, xmlXPathObjectPtr& result) {
    result = nullptr;
    DocumentState* state = DocumentState::Of(n->doc);
    QuietErrors quiet;
    Status s = kOk;
    xmlXPathCompExprPtr comp = state->Compile(expr, s);
    if (!comp) return s;
    xmlXPathContextPtr ctx = state->XPath();
    if (!ctx) return kOutOfMemory;
    ctx->node = n;
    ctx->doc = n->doc;
    result = xmlXPathCompiledEval(comp, ctx);
    ctx->node = nullptr;
    // Short of memory, libxml2 leaves nodes out of a set and still returns it.
    if (quiet.OutOfMemory()) {
        xmlXPathFreeObject(result);
        result = nullptr;
        return kOutOfMemory;
    }
    if (!result) return kSyntax;
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        result = nullptr;
        return kRejected;
    }
    return kOk;
}

// Namespace nodes of a selection are copies libxml2 frees with the result: they are left out.
bool Selectable(const xmlNode* n) noexcept { return n->type != XML_NAMESPACE_DECL; }
} // namespace

Status SelectChildByLocalName(Node* node, std::u16string_view name, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    if (name.find(u'\'') != std::u16string_view::npos) return kSyntax;
    xmlNodePtr n = Raw(node);
    if (!HasChildAxis(n) || name.empty()) return kFalse;
    // Most names start with an ASCII character: test that byte before comparing whole names.
    const unsigned first = name[0] < 0x80 ? name[0] : 0;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!first || c->name[0] == first) && EqualsUtf16(c->name, name)) {
            out = Share(c);
            return kOk;
        }
    return kFalse;
}

Status SelectSingleNode(Node* node, std::u16string_view expr, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    std::u16string_view name;
    if (MatchLocalNameQuery(expr, name)) return SelectChildByLocalName(node, name, out);
    xmlXPathObjectPtr result = nullptr;
    const Status s = Evaluate(n, expr, result);
    if (Failed(s)) return s;
    xmlNodeSetPtr set = result->nodesetval;
    for (int i = 0; set && i < set->nodeNr; ++i)
        if (Selectable(set->nodeTab[i])) {
            out = Share(set->nodeTab[i]);
            break;
        }
    xmlXPathFreeObject(result);
    return out ? kOk : kFalse;
}

Status SelectNodes(Node* node, std::u16string_view expr, Ref<NodeList>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    auto list = MakeObject<NodeList>(n->doc);
    if (expr == u"child::*") {
        list->items.reserve(8);
        if (HasChildAxis(n))
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) list->items.push_back(c);
        out = std::move(list);
        return kOk;
    }
    xmlXPathObjectPtr result = nullptr;
    const Status s = Evaluate(n, expr, result);
    if (Failed(s)) return s;
    try {
        xmlNodeSetPtr set = result->nodesetval;
        if (set) list->items.reserve(static_cast<std::size_t>(set->nodeNr));
        for (int i = 0; set && i < set->nodeNr; ++i)
            if (Selectable(set->nodeTab[i])) list->items.push_back(set->nodeTab[i]);
    } catch (...) {
        xmlXPathFreeObject(result);
        throw;
    }
    xmlXPathFreeObject(result);
    out = std::move(list);
    return kOk;
}

Status GetNamedItem(Node* element, std::u16string_view name, Ref<Node>& out) {
    out.Reset();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name)) {
            out = Share(reinterpret_cast<xmlNodePtr>(a));
            return kOk;
        }
    return kFalse;
}

Status GetAttributeText(Node* element, std::u16string_view name, std::u16string& out) {
    out.clear();
    if (!element) return kInvalidArg;
    xmlNodePtr e = Raw(element);
    if (e->type != XML_ELEMENT_NODE) return kRejected;
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name))
            return GetNodeValue(Wrap(reinterpret_cast<xmlNodePtr>(a)), out);
    return kFalse;
}

Status GetNodeValue(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (n->type == XML_ELEMENT_NODE || IsDocumentNode(n)) return kFalse; // elements have no value of their own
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
    if (e->type != XML_ELEMENT_NODE) return kFalse;
    xmlAttrPtr same = nullptr;
    for (xmlAttrPtr a = e->properties; a && !same; a = a->next)
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name)) same = a;
    // Only where a new attribute would bind the same namespace; anything else takes the long way.
    if (!same || (same->ns ? uri.empty() || !EqualsUtf16(same->ns->href, uri) : !uri.empty()) ||
        HasReferences(reinterpret_cast<xmlNodePtr>(same)))
        return kFalse;
    std::string utf8;
    if (!ToUtf8(value, utf8, TextRule::XmlChars)) return kInvalidArg;
    return PutTextUtf8(Wrap(reinterpret_cast<xmlNodePtr>(same)), utf8);
}

Status SetAttributeNode(Node* elementNode, Node* attrNode) {
    if (!elementNode || !attrNode) return kInvalidArg;
    QuietErrors quiet;
    xmlNodePtr e = Raw(elementNode);
    auto* attr = reinterpret_cast<xmlAttrPtr>(Raw(attrNode));
    if (e->type != XML_ELEMENT_NODE || attr->type != XML_ATTRIBUTE_NODE || attr->parent) return kRejected;
    if (e->doc != attr->doc) return kRejected;

    const xmlChar* prefix = attr->ns ? attr->ns->prefix : nullptr;
    const xmlChar* href = attr->ns ? attr->ns->href : nullptr;
    xmlAttrPtr same = nullptr;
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
    const auto refuse = [&](Status s) {
        if (entering) DropPreparedIds(node);
        return s;
    };

    // Bind the prefix in scope, declaring it on the element where it is not bound to this namespace yet.
    // The xml prefix is bound everywhere, to the document's own namespace, and is never declared.
    xmlNsPtr bound = nullptr;
    if (attr->ns) {
        const xmlChar* inScope = InScopeHref(e, prefix);
        if (xmlStrEqual(prefix, BAD_CAST "xml") || (inScope && xmlStrEqual(inScope, href))) {
            bound = xmlSearchNs(e->doc, e, prefix);
        } else {
            for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
                if (xmlStrEqual(ns->prefix, prefix)) return refuse(kRejected); // bound to another namespace here
            if (MovesToAnotherNamespace(e, prefix, href)) return refuse(kRejected);
            bound = NewNs(e, href, prefix);
        }
        if (!bound) return refuse(kOutOfMemory);
    }

    DocumentState* state = DocumentState::Of(e->doc);
    state->lingering.erase(reinterpret_cast<xmlNodePtr>(attr));
    attr->ns = bound;
    attr->parent = e;
    if (same) {
        // In the replaced attribute's place.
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
    AmongSpecified(attr);
    if (entering) CommitIds(node);
    return kOk;
}

} // namespace Nimbrel::Engine
