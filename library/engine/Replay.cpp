// The reader: an engine document replayed as SAX events.
#include "Sax.h"

#include "Dom.h"
#include "DtdText.h"
#include "Failure.h"
#include "Namespaces.h"
#include "Parse.h"
#include "Syntax.h"
#include "TreeWalk.h"

#include <algorithm>
#include <list>

namespace Nimbrel::Engine {

namespace {

struct FreeXml {
    void operator()(xmlChar* p) const noexcept { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, FreeXml>;

class Replay {
public:
    explicit Replay(Writer& writer) : m_writer(writer) {}

    Status Run(xmlDocPtr doc) {
        if (!doc || !xmlDocGetRootElement(doc))
            return Fatal("the document has no root element",
                         Engine::Fail(kRejected, Cause::NoDocument, "the document has no root element"));
        // Looking ahead at each element's children costs a second walk over them: only for a layout.
        m_laysOut = m_writer.LaysOut();
        // An XML 1.1 document written as 1.0 would read differently (its names, its entities' text).
        m_writer.PutVersion11(doc->version && xmlStrEqual(doc->version, BAD_CAST "1.1"));
        Status s = m_writer.StartDocument();
        for (xmlNodePtr n = doc->children; n && !Failed(s); n = n->next) {
            switch (n->type) {
            case XML_DTD_NODE:
                s = Dtd(reinterpret_cast<xmlDtdPtr>(n));
                break;
            case XML_ELEMENT_NODE:
                s = Tree(n);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                s = Leaf(n);
                break;
            default:
                break; // nothing else belongs at the top of a document
            }
        }
        if (!Failed(s)) s = m_writer.EndDocument();
        return s;
    }

    // One node of a tree as a document of its own (see Reader::ParseNode).
    Status RunNode(xmlNodePtr n) {
        if (n->type == XML_DOCUMENT_NODE) return Run(n->doc);
        m_laysOut = m_writer.LaysOut();
        Status s = m_writer.StartDocument();
        if (Failed(s)) return s;
        switch (n->type) {
        case XML_ELEMENT_NODE:
            DeclaredOutside(n);
            s = Tree(n);
            m_top = nullptr;
            break;
        case XML_DTD_NODE:
            s = Dtd(reinterpret_cast<xmlDtdPtr>(n));
            break;
        case XML_ATTRIBUTE_NODE:
            m_marked.clear();
            s = m_writer.LoneAttribute(Describe(reinterpret_cast<xmlAttrPtr>(n)));
            m_marked.clear();
            break;
        default:
            s = Leaf(n);
            break;
        }
        if (!Failed(s)) s = m_writer.EndDocument();
        return s;
    }

private:
    // The namespaces that names in top's subtree use and that no element of it declares (the elements
    // above it do), to be declared on top after its own declarations: once per prefix, none for a prefix
    // top declares itself, and never the xml prefix.
    void DeclaredOutside(xmlNodePtr top) {
        m_top = top;
        m_outside.clear();
        // In the order of first use, so that the output is the same each time.
        const auto use = [&](xmlNodePtr element, const xmlNs* ns) {
            if (!ns || xmlStrEqual(ns->prefix, BAD_CAST "xml") || DeclaredWithin(top, element, ns) ||
                DeclaredOn(top, ns->prefix))
                return;
            for (const xmlNs* outside : m_outside)
                if (xmlStrEqual(outside->prefix, ns->prefix)) return;
            m_outside.push_back(ns);
        };
        for (xmlNodePtr n = top; n; n = NextBelow(top, n, IsElement)) {
            if (n->type != XML_ELEMENT_NODE) continue;
            use(n, n->ns);
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (!IsDefaulted(a)) use(n, a->ns);
        }
    }

    Status Fatal(std::string_view message, Status status) {
        const Status s = m_writer.FatalError(message, status);
        return Failed(s) ? s : status;
    }

    // Walks the subtree without recursion, so the depth of the document costs no stack.
    Status Tree(xmlNodePtr top) {
        xmlNodePtr node = top;
        for (;;) {
            Status s = kOk;
            if (node->type == XML_ELEMENT_NODE) {
                s = Start(node);
                if (Failed(s)) return s;
                if (node->children) {
                    node = node->children;
                    continue;
                }
                s = End(node);
            } else {
                s = Leaf(node);
            }
            if (Failed(s)) return s;
            for (;;) {
                if (node == top) return kOk;
                if (node->next) {
                    node = node->next;
                    break;
                }
                node = node->parent;
                s = End(node);
                if (Failed(s)) return s;
            }
        }
    }

    Status Start(xmlNodePtr node) {
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
            const Status s = m_writer.StartPrefixMapping(View(ns->prefix), View(ns->href));
            if (Failed(s)) return s;
        }
        for (std::size_t i = 0; node == m_top && i < m_outside.size(); ++i) {
            const Status s = m_writer.StartPrefixMapping(View(m_outside[i]->prefix), View(m_outside[i]->href));
            if (Failed(s)) return s;
        }
        m_attributes.clear();
        m_marked.clear();
        if (node->properties && m_attributes.capacity() == 0) m_attributes.reserve(8); // one allocation, not three
        for (xmlAttrPtr a = node->properties; a; a = a->next)
            if (!IsDefaulted(a)) m_attributes.push_back(Describe(a)); // a defaulted one: the DTD gives it again
        // White space added inside an element the DTD declares mixed would read back as its text.
        if (m_laysOut)
            m_writer.NextElementHoldsCharacterData(HoldsCharacterData(node) ||
                                                   (node->doc && (node->doc->intSubset || node->doc->extSubset) &&
                                                    xmlIsMixedElement(node->doc, node->name) == 1));
        const Status s = m_writer.StartElement(node->ns ? View(node->ns->href) : std::string_view(),
                                               node->ns ? View(node->ns->prefix) : std::string_view(), View(node->name),
                                               m_attributes);
        m_marked.clear();
        return s;
    }

    // The attribute as the handlers see it; a value holding entity references is built in m_marked.
    Attribute Describe(xmlAttrPtr a) {
        std::string_view value;
        bool references = false;
        const xmlNode* child = a->children;
        if (child && child->type == XML_TEXT_NODE && !child->next) {
            value = View(child->content);
        } else if (child) {
            std::string marked;
            for (const xmlNode* c = child; c; c = c->next) {
                if (c->type == XML_ENTITY_REF_NODE) {
                    marked.append(kReferenceMark).append(View(c->name)).push_back(';');
                    references = true;
                } else if (c->content) {
                    marked.append(View(c->content));
                }
            }
            m_marked.push_back(std::move(marked));
            value = m_marked.back();
        }
        return Attribute{a->ns ? View(a->ns->href) : std::string_view(),
                         a->ns ? View(a->ns->prefix) : std::string_view(), View(a->name), value, references};
    }

    static bool HoldsCharacterData(xmlNodePtr node) noexcept {
        for (xmlNodePtr c = node->children; c; c = c->next) {
            if (c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) return true;
            if (c->type == XML_TEXT_NODE && c->content && *c->content) return true;
        }
        return false;
    }

    Status End(xmlNodePtr node) {
        Status s = m_writer.EndElement(node->ns ? View(node->ns->href) : std::string_view(),
                                       node->ns ? View(node->ns->prefix) : std::string_view(), View(node->name));
        for (xmlNsPtr ns = node->nsDef; ns && !Failed(s); ns = ns->next)
            s = m_writer.EndPrefixMapping(View(ns->prefix));
        if (node == m_top)
            for (std::size_t i = 0; i < m_outside.size() && !Failed(s); ++i)
                s = m_writer.EndPrefixMapping(View(m_outside[i]->prefix));
        return s;
    }

    Status Leaf(xmlNodePtr node) {
        switch (node->type) {
        case XML_TEXT_NODE:
            return node->content ? m_writer.Characters(View(node->content)) : kOk;
        case XML_CDATA_SECTION_NODE: {
            Status s = m_writer.StartCDATA();
            if (!Failed(s)) s = m_writer.Characters(View(node->content));
            if (!Failed(s)) s = m_writer.EndCDATA();
            return s;
        }
        case XML_ENTITY_REF_NODE: {
            if (!EntityReadsBack(node->doc, node->name))
                return Fatal("a reference to an undeclared entity", Engine::FailRefusal(kUndeclaredEntity));
            Status s = m_writer.StartEntity(View(node->name));
            if (!Failed(s)) {
                const XmlString text(xmlNodeGetContent(node));
                if (text) s = m_writer.Characters(View(text.get()));
            }
            if (!Failed(s)) s = m_writer.EndEntity(View(node->name));
            return s;
        }
        case XML_COMMENT_NODE:
            return m_writer.Comment(View(node->content));
        case XML_PI_NODE:
            if (xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>("xml"))) return kOk;
            return m_writer.ProcessingInstruction(View(node->name), View(node->content));
        default:
            return kOk;
        }
    }

    Status Dtd(xmlDtdPtr dtd) {
        Status s = m_writer.StartDTD(View(dtd->name), {Optional(dtd->ExternalID), Optional(dtd->SystemID)});
        if (Failed(s)) return s;
        if (dtd->notations) {
            // Notations live only in a hash table; sorted, the output does not depend on its order.
            std::vector<xmlNotationPtr> notations;
            // Room for all first: the scan runs inside libxml2, where nothing may throw.
            notations.reserve(
                static_cast<std::size_t>(std::max(0, xmlHashSize(static_cast<xmlHashTablePtr>(dtd->notations)))));
            xmlHashScan(
                static_cast<xmlHashTablePtr>(dtd->notations),
                [](void* payload, void* data, const xmlChar*) {
                    static_cast<std::vector<xmlNotationPtr>*>(data)->push_back(static_cast<xmlNotationPtr>(payload));
                },
                &notations);
            std::sort(notations.begin(), notations.end(),
                      [](xmlNotationPtr a, xmlNotationPtr b) { return xmlStrcmp(a->name, b->name) < 0; });
            for (xmlNotationPtr n : notations) {
                s = m_writer.NotationDecl(View(n->name), {Optional(n->PublicID), Optional(n->SystemID)});
                if (Failed(s)) return s;
            }
        }
        for (xmlNodePtr child = dtd->children; child && !Failed(s); child = child->next) s = Declaration(child);
        if (!Failed(s)) s = m_writer.EndDTD();
        return s;
    }

    Status Declaration(xmlNodePtr node) {
        switch (node->type) {
        case XML_ELEMENT_DECL: {
            const auto* e = reinterpret_cast<const xmlElement*>(node);
            if (e->etype == XML_ELEMENT_TYPE_UNDEFINED) return kOk;
            return m_writer.ElementDecl(QualifiedName(e->prefix, e->name), ContentModel(e));
        }
        case XML_ATTRIBUTE_DECL: {
            const auto* a = reinterpret_cast<const xmlAttribute*>(node);
            const std::optional<std::string> value = DefaultValue(a);
            return m_writer.AttributeDecl(View(a->elem), QualifiedName(a->prefix, a->name), AttributeType(a),
                                          AttributeDefault(a),
                                          value ? std::optional<std::string_view>(*value) : std::nullopt);
        }
        case XML_ENTITY_DECL:
            return Entity(reinterpret_cast<const xmlEntity*>(node));
        case XML_ENTITY_REF_NODE: { // a parameter-entity reference, where the parse met it
            const std::string name = "%" + std::string(View(node->name));
            const Status s = m_writer.StartEntity(name);
            return Failed(s) ? s : m_writer.EndEntity(name);
        }
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return Leaf(node);
        default:
            return kOk;
        }
    }

    Status Entity(const xmlEntity* e) {
        const bool parameter = e->etype == XML_INTERNAL_PARAMETER_ENTITY || e->etype == XML_EXTERNAL_PARAMETER_ENTITY;
        std::string name(parameter ? "%" : "");
        name += View(e->name);
        switch (e->etype) {
        case XML_INTERNAL_GENERAL_ENTITY:
        case XML_INTERNAL_PARAMETER_ENTITY:
            return m_writer.InternalEntityDecl(name, EntityLiteral(e));
        case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
        case XML_EXTERNAL_PARAMETER_ENTITY:
            return m_writer.ExternalEntityDecl(name, {Optional(e->ExternalID), View(e->SystemID)});
        case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
            return m_writer.UnparsedEntityDecl(name, {Optional(e->ExternalID), Optional(e->SystemID)},
                                               View(e->content));
        default:
            return kOk;
        }
    }

    Writer& m_writer;
    bool m_laysOut = false; // whether the writer is told ahead which elements hold character data
    std::vector<Attribute> m_attributes;
    std::list<std::string> m_marked;     // attribute values built here (a list: views into them stay valid,
                                         // and an empty one allocates nothing)
    xmlNodePtr m_top = nullptr;          // the element a node replay starts from
    std::vector<const xmlNs*> m_outside; // what its start tag declares besides its own declarations
};

} // namespace

Status Reader::PutWriter(Writer* writer) {
    if (!writer) return kInvalidArg;
    m_writer = Ref<Writer>::Share(writer);
    return kOk;
}

Status Reader::Parse(Document* document) {
    if (!document || !m_writer) return kInvalidArg;
    Replay replay(*m_writer);
    return replay.Run(document->Raw());
}

Status Reader::ParseNode(Node* node) {
    if (!node || !m_writer) return kInvalidArg;
    Replay replay(*m_writer);
    return replay.RunNode(Raw(node));
}

Status CreateReader(Ref<Reader>& out) { return CreateRegistered(ClassId::SAXXMLReader, out); }

} // namespace Nimbrel::Engine
