// The reader: an engine document replayed as SAX events.
#include "Sax.h"

#include "Dom.h"
#include "Failure.h"
#include "Parse.h"

#include <algorithm>
#include <deque>

#if defined(__SSE2__)
#endif
#include "DtdText.h"

namespace Nimbrel::Engine {

namespace {

struct FreeXml {
    void operator()(xmlChar* p) const noexcept { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, FreeXml>;

class Replay {
public:
    Replay(ContentHandler* content, LexicalHandler* lexical, DtdHandler* dtd, DeclHandler* decl, ErrorHandler* error)
        : m_content(content), m_lexical(lexical), m_dtd(dtd), m_decl(decl), m_error(error),
          m_layout(dynamic_cast<LayoutHandler*>(content)) {}

    Status Run(xmlDocPtr doc) {
        if (!doc || !xmlDocGetRootElement(doc))
            return Fatal("the document has no root element",
                         Engine::Fail(kRejected, Cause::NoDocument, "the document has no root element"));
        // Looking ahead at each element's children costs a second walk over them: only for a layout.
        if (m_layout && !m_layout->LaysOut()) m_layout = nullptr;
        // An XML 1.1 document written as 1.0 would read differently (its names, its entities' text).
        if (auto* writer = dynamic_cast<Writer*>(m_content))
            writer->PutVersion11(doc->version && xmlStrEqual(doc->version, BAD_CAST "1.1"));
        Status s = m_content ? m_content->StartDocument() : kOk;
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
        if (!Failed(s) && m_content) s = m_content->EndDocument();
        return s;
    }

private:
    Status Fatal(std::string_view message, Status status) {
        if (!m_error) return status;
        const Status s = m_error->FatalError(message, status);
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
        if (!m_content) return kOk;
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
            const Status s = m_content->StartPrefixMapping(View(ns->prefix), View(ns->href));
            if (Failed(s)) return s;
        }
        m_attributes.clear();
        m_marked.clear();
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            if (IsDefaulted(a)) continue; // the DTD gives it again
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
            m_attributes.push_back(Attribute{a->ns ? View(a->ns->href) : std::string_view(),
                                             a->ns ? View(a->ns->prefix) : std::string_view(), View(a->name), value,
                                             references});
        }
        // White space added inside an element the DTD declares mixed would read back as its text.
        if (m_layout)
            m_layout->NextElementHoldsCharacterData(HoldsCharacterData(node) ||
                                                    (node->doc && (node->doc->intSubset || node->doc->extSubset) &&
                                                     xmlIsMixedElement(node->doc, node->name) == 1));
        const Status s = m_content->StartElement(node->ns ? View(node->ns->href) : std::string_view(),
                                                 node->ns ? View(node->ns->prefix) : std::string_view(),
                                                 View(node->name), m_attributes);
        m_marked.clear();
        return s;
    }

    static bool HoldsCharacterData(xmlNodePtr node) noexcept {
        for (xmlNodePtr c = node->children; c; c = c->next) {
            if (c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE) return true;
            if (c->type == XML_TEXT_NODE && c->content && *c->content) return true;
        }
        return false;
    }

    Status End(xmlNodePtr node) {
        if (!m_content) return kOk;
        Status s = m_content->EndElement(node->ns ? View(node->ns->href) : std::string_view(),
                                         node->ns ? View(node->ns->prefix) : std::string_view(), View(node->name));
        for (xmlNsPtr ns = node->nsDef; ns && !Failed(s); ns = ns->next)
            s = m_content->EndPrefixMapping(View(ns->prefix));
        return s;
    }

    Status Leaf(xmlNodePtr node) {
        switch (node->type) {
        case XML_TEXT_NODE:
            return m_content && node->content ? m_content->Characters(View(node->content)) : kOk;
        case XML_CDATA_SECTION_NODE: {
            Status s = m_lexical ? m_lexical->StartCDATA() : kOk;
            if (!Failed(s) && m_content) s = m_content->Characters(View(node->content));
            if (!Failed(s) && m_lexical) s = m_lexical->EndCDATA();
            return s;
        }
        case XML_ENTITY_REF_NODE: {
            if (!Declared(node))
                return Fatal("a reference to an undeclared entity", Engine::FailRefusal(kUndeclaredEntity));
            Status s = m_lexical ? m_lexical->StartEntity(View(node->name)) : kOk;
            if (!Failed(s) && m_content) {
                const XmlString text(xmlNodeGetContent(node));
                if (text) s = m_content->Characters(View(text.get()));
            }
            if (!Failed(s) && m_lexical) s = m_lexical->EndEntity(View(node->name));
            return s;
        }
        case XML_COMMENT_NODE:
            return m_lexical ? m_lexical->Comment(View(node->content)) : kOk;
        case XML_PI_NODE:
            if (xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>("xml"))) return kOk;
            return m_content ? m_content->ProcessingInstruction(View(node->name), View(node->content)) : kOk;
        default:
            return kOk;
        }
    }

    // Whether the reference reads back: its entity is declared, or an external subset or a parameter
    // entity the internal subset refers to may declare it.
    static bool Declared(xmlNodePtr node) noexcept {
        xmlDocPtr doc = node->doc;
        if (!doc || xmlGetDocEntity(doc, node->name)) return true;
        const xmlDtd* dtd = doc->intSubset;
        if (doc->extSubset || (dtd && (dtd->ExternalID || dtd->SystemID))) return true;
        for (const xmlNode* n = dtd ? dtd->children : nullptr; n; n = n->next)
            if (n->type == XML_ENTITY_REF_NODE) return true;
        return false;
    }

    Status Dtd(xmlDtdPtr dtd) {
        Status s =
            m_lexical ? m_lexical->StartDTD(View(dtd->name), Optional(dtd->ExternalID), Optional(dtd->SystemID)) : kOk;
        if (Failed(s)) return s;
        if (m_dtd && dtd->notations) {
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
                s = m_dtd->NotationDecl(View(n->name), Optional(n->PublicID), Optional(n->SystemID));
                if (Failed(s)) return s;
            }
        }
        for (xmlNodePtr child = dtd->children; child && !Failed(s); child = child->next) s = Declaration(child);
        if (!Failed(s) && m_lexical) s = m_lexical->EndDTD();
        return s;
    }

    Status Declaration(xmlNodePtr node) {
        switch (node->type) {
        case XML_ELEMENT_DECL: {
            const auto* e = reinterpret_cast<const xmlElement*>(node);
            if (!m_decl || e->etype == XML_ELEMENT_TYPE_UNDEFINED) return kOk;
            return m_decl->ElementDecl(QualifiedName(e->prefix, e->name), ContentModel(e));
        }
        case XML_ATTRIBUTE_DECL: {
            const auto* a = reinterpret_cast<const xmlAttribute*>(node);
            if (!m_decl) return kOk;
            const std::optional<std::string> value = DefaultValue(a);
            return m_decl->AttributeDecl(View(a->elem), QualifiedName(a->prefix, a->name), AttributeType(a),
                                         AttributeDefault(a),
                                         value ? std::optional<std::string_view>(*value) : std::nullopt);
        }
        case XML_ENTITY_DECL:
            return Entity(reinterpret_cast<const xmlEntity*>(node));
        case XML_ENTITY_REF_NODE: { // a parameter-entity reference, where the parse met it
            if (!m_lexical) return kOk;
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict" // a false alarm of GCC 12 at -O3 on this concatenation
#endif
            const std::string name = "%" + std::string(View(node->name));
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
            const Status s = m_lexical->StartEntity(name);
            return Failed(s) ? s : m_lexical->EndEntity(name);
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
            return m_decl ? m_decl->InternalEntityDecl(name, EntityLiteral(e)) : kOk;
        case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
        case XML_EXTERNAL_PARAMETER_ENTITY:
            return m_decl ? m_decl->ExternalEntityDecl(name, Optional(e->ExternalID), View(e->SystemID)) : kOk;
        case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
            return m_dtd ? m_dtd->UnparsedEntityDecl(name, Optional(e->ExternalID), Optional(e->SystemID),
                                                     View(e->content))
                         : kOk;
        default:
            return kOk;
        }
    }

    ContentHandler* m_content;
    LexicalHandler* m_lexical;
    DtdHandler* m_dtd;
    DeclHandler* m_decl;
    ErrorHandler* m_error;
    LayoutHandler* m_layout;
    std::vector<Attribute> m_attributes;
    std::deque<std::string> m_marked; // attribute values built here (a deque: views into them stay valid)
};

} // namespace

template <class T> void Reader::Hold(Held<T>& held, T* handler) {
    held.handler = handler;
    held.owner = Ref<Object>::Share(handler ? dynamic_cast<Object*>(handler) : nullptr);
}

Status Reader::PutContentHandler(ContentHandler* handler) {
    Hold(m_content, handler);
    return kOk;
}

Status Reader::PutDTDHandler(DtdHandler* handler) {
    Hold(m_dtd, handler);
    return kOk;
}

Status Reader::PutErrorHandler(ErrorHandler* handler) {
    Hold(m_error, handler);
    return kOk;
}

Status Reader::PutProperty(std::u16string_view name, Object* value) {
    if (name == kLexicalHandlerProperty) {
        auto* handler = dynamic_cast<LexicalHandler*>(value);
        if (value && !handler) return kInvalidArg;
        Hold(m_lexical, handler);
        return kOk;
    }
    if (name == kDeclarationHandlerProperty) {
        auto* handler = dynamic_cast<DeclHandler*>(value);
        if (value && !handler) return kInvalidArg;
        Hold(m_decl, handler);
        return kOk;
    }
    return kRejected;
}

Status Reader::Parse(Document* document) {
    if (!document) return kInvalidArg;
    Replay replay(m_content.handler, m_lexical.handler, m_dtd.handler, m_decl.handler, m_error.handler);
    return replay.Run(document->Raw());
}

Status CreateReader(Ref<Reader>& out) {
    out.Reset();
    const Status s = Registry::Of(ClassId::SAXXMLReader).createStatus;
    if (Failed(s)) return s;
    out = MakeObject<Reader>();
    return s;
}

} // namespace Nimbrel::Engine
