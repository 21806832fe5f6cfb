// A node's attributes as a list, by namespace, and their removal.
#include <nimbrel/Tarn.h>

#include "Handles.h"
#include "Objects.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

CTarnNodesPtr CTarnNode::GetAttributes() {
    return Detail::Result<CTarnNodes>([&](CTarnNodes& result) {
        Ref<NodeList> found;
        if (m_pNode) GetAttributeNodes(Detail::Get(m_pNode), found);
        Detail::Put(result.m_pNodeList, std::move(found));
    });
}

BOOL CTarnNode::HasAttribute(const std::u16string& name) {
    try {
        Ref<Node> found;
        return m_pNode && GetNamedItem(Detail::Get(m_pNode), name, found) == kOk;
    } catch (...) { return 0; }
}

BOOL CTarnNode::RemoveAttribute(const std::u16string& name) {
    try {
        return m_pNode && RemoveNamedItem(Detail::Get(m_pNode), name) == kOk;
    } catch (...) { return 0; }
}

std::u16string CTarnNode::GetAttributeNS(const std::u16string& localName, const std::u16string& uri) {
    std::u16string text;
    try {
        Ref<Node> found;
        if (m_pNode && GetNamedItemNS(Detail::Get(m_pNode), localName, uri, found) == kOk)
            GetNodeValue(found.Get(), text);
    } catch (...) { text.clear(); }
    return text;
}

BOOL CTarnNode::HasAttributeNS(const std::u16string& localName, const std::u16string& uri) {
    try {
        Ref<Node> found;
        return m_pNode && GetNamedItemNS(Detail::Get(m_pNode), localName, uri, found) == kOk;
    } catch (...) { return 0; }
}

BOOL CTarnNode::RemoveAttributeNS(const std::u16string& localName, const std::u16string& uri) {
    try {
        return m_pNode && RemoveNamedItemNS(Detail::Get(m_pNode), localName, uri) == kOk;
    } catch (...) { return 0; }
}

} // namespace Nimbrel
