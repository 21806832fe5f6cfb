#include <nimbrel/Tarn.h>

#include "Handles.h"
#include "Objects.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

// The engine's kinds and the public ones share names and numbers.
#define NIMBREL_SAME_KIND(name) static_assert(static_cast<int>(NodeKind::name) == static_cast<int>(TarnNodeType::name));
NIMBREL_SAME_KIND(None)
NIMBREL_SAME_KIND(Element)
NIMBREL_SAME_KIND(Attribute)
NIMBREL_SAME_KIND(Text)
NIMBREL_SAME_KIND(CData)
NIMBREL_SAME_KIND(EntityReference)
NIMBREL_SAME_KIND(ProcessingInstruction)
NIMBREL_SAME_KIND(Comment)
NIMBREL_SAME_KIND(Document)
NIMBREL_SAME_KIND(DocumentType)
#undef NIMBREL_SAME_KIND

namespace {
std::u16string NamePartOf(Detail::NodeObject* node, NamePart part) {
    std::u16string text;
    try {
        if (node) GetNamePart(Detail::Get(node), part, text);
    } catch (...) { text.clear(); }
    return text;
}

Ref<Node> StepFrom(Detail::NodeObject* node, Step step) {
    Ref<Node> found;
    if (node) Navigate(Detail::Get(node), step, found);
    return found;
}
} // namespace

TarnNodeType CTarnNode::GetType() { return static_cast<TarnNodeType>(KindOf(Detail::Get(m_pNode))); }

std::u16string CTarnNode::GetLocalName() { return NamePartOf(m_pNode, NamePart::Local); }
std::u16string CTarnNode::GetPrefix() { return NamePartOf(m_pNode, NamePart::Prefix); }
std::u16string CTarnNode::GetNamespaceURI() { return NamePartOf(m_pNode, NamePart::NamespaceUri); }

CTarnNodePtr CTarnNode::GetParent() {
    return Detail::Result<CTarnNode>(
        [&](CTarnNode& result) { Detail::Put(result.m_pNode, StepFrom(m_pNode, Step::Parent)); });
}

CTarnNodePtr CTarnNode::GetFirstChild() {
    return Detail::Result<CTarnNode>(
        [&](CTarnNode& result) { Detail::Put(result.m_pNode, StepFrom(m_pNode, Step::FirstChild)); });
}

CTarnNodePtr CTarnNode::GetLastChild() {
    return Detail::Result<CTarnNode>(
        [&](CTarnNode& result) { Detail::Put(result.m_pNode, StepFrom(m_pNode, Step::LastChild)); });
}

CTarnNodePtr CTarnNode::GetNextSibling() {
    return Detail::Result<CTarnNode>(
        [&](CTarnNode& result) { Detail::Put(result.m_pNode, StepFrom(m_pNode, Step::NextSibling)); });
}

CTarnNodePtr CTarnNode::GetPreviousSibling() {
    return Detail::Result<CTarnNode>(
        [&](CTarnNode& result) { Detail::Put(result.m_pNode, StepFrom(m_pNode, Step::PreviousSibling)); });
}

CTarnNodesPtr CTarnNode::GetChildNodes() {
    return Detail::Result<CTarnNodes>([&](CTarnNodes& result) {
        Ref<NodeList> found;
        if (m_pNode) Engine::GetChildNodes(Detail::Get(m_pNode), found);
        Detail::Put(result.m_pNodeList, std::move(found));
    });
}

} // namespace Nimbrel
