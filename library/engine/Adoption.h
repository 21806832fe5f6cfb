// What a subtree of one document needs to become another's: its strings in the new document's dictionary,
// its entity references bound to the new document's declarations, and the references held into it.
#pragma once

#include "Object.h"

#include <libxml/tree.h>

#include <utility>
#include <vector>

namespace Nimbrel::Engine {

// s as doc stores strings: its dictionary's entry, or a copy of its own without a dictionary; null when
// memory ran out.
const xmlChar* DocString(xmlDocPtr doc, const xmlChar* s) noexcept;
// Frees a string DocString gave, unless doc's dictionary holds it.
void FreeDocString(xmlDocPtr doc, const xmlChar* s) noexcept;

// The entity declaration a reference to name means in doc: null when doc declares none that it can reach,
// and rejected (false) when the reference would not read back there.
bool BindEntity(xmlDocPtr doc, const xmlChar* name, xmlEntityPtr& out) noexcept;

// A subtree that goes to another document. Prepare makes what can fail while nothing has changed; Commit,
// after the subtree left its old place and before it enters the new one, allocates nothing. Dropped
// uncommitted, it frees what it made.
class Adoption {
public:
    Adoption() noexcept = default;
    ~Adoption();
    Adoption(const Adoption&) = delete;
    Adoption& operator=(const Adoption&) = delete;

    // For top (of another document) to become doc's. kRejected for an entity reference that would not read
    // back in doc; kOutOfMemory.
    Status Prepare(xmlNodePtr top, xmlDocPtr doc);
    // The subtree is doc's from now on: its strings, references and attribute defaults, and the references
    // held into it count on doc's state. The old document's state must stay alive until the caller is done.
    void Commit() noexcept;

private:
    struct Replacement {
        xmlNodePtr node;
        bool content; // else its name
        const xmlChar* value;
    };

    xmlNodePtr m_top = nullptr;
    xmlDocPtr m_doc = nullptr;
    std::vector<Replacement> m_strings;
    std::vector<std::pair<xmlNodePtr, xmlEntityPtr>> m_references;
    bool m_committed = false;
};

} // namespace Nimbrel::Engine
