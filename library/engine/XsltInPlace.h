// A transform that works on its input document itself, and what it changes there put back.
#pragma once

#include "Object.h"

#include <libxslt/xsltInternals.h>

#include <vector>

namespace Nimbrel::Engine {

// What a node held in the fields libxslt marks.
struct NodeMarks {
    xmlNodePtr node;
    void* psvi;
    void* content; // elements only
    int field;     // the whole field holding the flag bits
};

// Lets a transform work on the input document itself and puts back, on every path, all that libxslt
// changes in it: the DOCTYPE it unlinks from the document's children, the document order it stamps into
// elements and, for a stylesheet that may set them, its other marks on the nodes. For the time of the
// transform the declaration is out of the tree (it is no node of the data model, and a stylesheet copying
// it would write a second one) and the document has an absolute base URI.
//
// libxslt numbers the elements when it creates the transform context, and again before the transform
// unless the root element already has a number. The document is empty while the context is created and
// the engine numbers the elements itself, in the same order, keeping the list of what it numbered: clearing
// the numbers then costs no second walk over the tree. Were libxslt to number them again, it would number
// the same elements.
//
// One walk over the tree serves all that a transform needs to know beforehand: whether the document holds
// what a copy must replace, the marks to keep and the numbers to give. On a large document that walk costs
// as much as a cheap stylesheet's whole run, so there is no second.
class InPlace {
public:
    explicit InPlace(xmlDocPtr doc) noexcept : m_doc(doc) {}
    ~InPlace() { Restore(); }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;

    // Numbers the elements as xmlXPathOrderDocElems does; readMarks: the stylesheet may mark the nodes, so
    // every node's marks are kept beforehand. Sets unparsed, and leaves the document as it was, when it
    // holds what xsltproc's parse never makes (see IsUnparsed): the transform then needs a copy.
    Status Prepare(bool readMarks, bool& unparsed);
    // Creates the transform context while the document shows no nodes.
    xsltTransformContextPtr NewContext(xsltStylesheetPtr style) noexcept;
    // After the transform: whether libxslt marked nodes.
    void Ran(bool marked) noexcept { m_markedByRun = marked; }

private:
    // Lists, then numbers or unmarks, every node the walk changes; false when an unparsed form stops it.
    template <bool kReadMarks> bool Walk();
    void Restore() noexcept;
    xmlNodePtr DocNode() const noexcept { return reinterpret_cast<xmlNodePtr>(m_doc); }

    xmlDocPtr m_doc;
    std::vector<xmlNodePtr> m_top;      // the document's children, in order
    std::vector<NodeMarks> m_marked;    // nodes that held something in a field libxslt writes
    std::vector<xmlNodePtr> m_numbered; // the elements given a number
    std::vector<xmlNodePtr> m_bigLines; // text nodes whose line generate-id() may reset
    const xmlChar* m_url = nullptr;     // the document's own URL while it has the absolute one
    bool m_changed = false;
    bool m_markedByRun = false;
};

} // namespace Nimbrel::Engine
