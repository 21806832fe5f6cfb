// The engine's ID table: which attributes id() finds, kept in document order as the tree changes.
#include "Ids.h"

#include "DocumentState.h"
#include "Parse.h"

#include "Tree.h"

namespace Nimbrel::Engine {

namespace {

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

// Whether n is an ID attribute in doc (by default its own document).
bool IsIdAttribute(xmlNodePtr n, xmlDocPtr doc = nullptr) noexcept {
    return n->type == XML_ATTRIBUTE_NODE && n->parent &&
           xmlIsID(doc ? doc : n->doc, n->parent, reinterpret_cast<xmlAttrPtr>(n));
}

// Calls f(attr, record) for each attribute below top that the record of IDs holds; f may erase the record.
template <class F> void ForEachHolder(DocumentState& state, xmlNodePtr top, F&& f) {
    Walk(top, [&](xmlNodePtr n) {
        if (n->type != XML_ATTRIBUTE_NODE) return true;
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        if (auto it = state.ids.find(attr); it != state.ids.end()) f(attr, it);
        return true;
    });
}

} // namespace

void ForgetIds(xmlNodePtr top) noexcept {
    DocumentState* state = DocumentState::Of(top->doc);
    if (!state || state->ids.empty()) return;
    ForEachHolder(*state, top, [state](xmlAttrPtr attr, auto it) {
        Unchain(*state, attr, it->second);
        state->ids.erase(it);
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

// After top moved within the tree: the holders in its subtree of a value that others hold too go back to
// their place in document order. Out of their chains first, so that each chain is in order while one is
// placed; none is emptied, so the table keeps every value and nothing is allocated.
void ReorderIds(xmlNodePtr top) noexcept {
    DocumentState& state = *DocumentState::Of(top->doc);
    if (state.ids.empty()) return;
    ForEachHolder(state, top, [&](xmlAttrPtr attr, auto it) {
        if (it->second.next || it->second.prev != attr) Unchain(state, attr, it->second);
    });
    ForEachHolder(state, top, [&](xmlAttrPtr attr, auto it) {
        if (!it->second.prev) Chain(state, attr, it->second);
    });
}

// Takes back what PrepareIds did for top.
void DropPreparedIds(xmlNodePtr top, xmlDocPtr into) noexcept {
    DocumentState& state = *DocumentState::Of(into ? into : top->doc);
    ForEachHolder(state, top, [&](xmlAttrPtr attr, auto it) {
        if (it->second.prev) return; // prepared ones are in no chain
        xmlIDPtr entry = IdEntry(state.doc, it->second.value);
        if (entry && entry->attr == attr) {
            attr->atype = static_cast<xmlAttributeType>(0);
            xmlHashRemoveEntry(static_cast<xmlHashTablePtr>(state.doc->ids), X(it->second.value), FreeIdEntry);
        }
        state.ids.erase(it);
        // An attribute of another document keeps the mark of its own table.
        if (attr->doc != state.doc) {
            DocumentState& own = *DocumentState::Of(attr->doc);
            const auto held = own.ids.find(attr);
            xmlIDPtr named = held == own.ids.end() ? nullptr : IdEntry(own.doc, held->second.value);
            if (named && named->attr == attr) attr->atype = XML_ATTRIBUTE_ID;
        }
    });
}

// Before top, outside the tree, enters it: its ID attributes are recorded, in no chain, and each value the
// table lacks is entered naming the first of them, so that CommitIds, once top is in the tree, allocates
// nothing. kOutOfMemory, with nothing of it left, when that cannot be done.
Status PrepareIds(xmlNodePtr top, xmlDocPtr into) noexcept {
    xmlDocPtr doc = into ? into : top->doc;
    if (!doc->oldNs && !doc->intSubset && !doc->extSubset) return kOk;
    DocumentState& state = *DocumentState::Of(doc);
    bool ok = true;
    Walk(top, [&](xmlNodePtr n) {
        auto* attr = reinterpret_cast<xmlAttrPtr>(n);
        if (!IsIdAttribute(n, doc) || state.ids.count(attr)) return true;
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
    DropPreparedIds(top, doc);
    return kOutOfMemory;
}

// Links the holders PrepareIds recorded for top, now in the tree, into their chains.
void CommitIds(xmlNodePtr top) noexcept {
    DocumentState& state = *DocumentState::Of(top->doc);
    if (state.ids.empty()) return;
    ForEachHolder(state, top, [&](xmlAttrPtr attr, auto it) {
        if (it->second.prev) return;
        xmlIDPtr entry = IdEntry(state.doc, it->second.value);
        if (entry && entry->attr == attr) {
            // PrepareIds entered the value for it: no other holder yet. Its mark may have gone since, with
            // the entry of the document it left.
            it->second.prev = attr;
            attr->atype = XML_ATTRIBUTE_ID;
        } else if (!Chain(state, attr, it->second)) {
            state.ids.erase(it);
        }
    });
}

namespace {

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

} // namespace Nimbrel::Engine
