#include <nimbrel/Tarn.h>

#include "Handles.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

CTarnNodes::CTarnNodes() noexcept = default;
CTarnNodes::CTarnNodes(Ref<NodeList> list) noexcept : m_pNodeList(std::move(list)) {}
CTarnNodes::CTarnNodes(const CTarnNodesPtr& nodes) noexcept {
    if (nodes) m_pNodeList = nodes->m_pNodeList;
}
CTarnNodes::CTarnNodes(const CTarnNodes& other) noexcept = default;
CTarnNodes::~CTarnNodes() = default;

CTarnNodesPtr CTarnNodes::operator=(const CTarnNodesPtr& nodes) noexcept {
    if (Detail::IsSpare(*this)) return nodes;
    // Copied before the old reference goes: nodes may hold this very object.
    Ref<NodeList> copy = nodes ? nodes->m_pNodeList : Ref<NodeList>();
    m_pNodeList = std::move(copy);
    return nodes;
}

CTarnNodes& CTarnNodes::operator=(const CTarnNodes& other) noexcept {
    if (!Detail::IsSpare(*this)) m_pNodeList = other.m_pNodeList;
    return *this;
}

std::int32_t CTarnNodes::GetCount() {
    std::int32_t count = -1;
    if (!m_pNodeList || Failed(m_pNodeList->GetLength(count))) return -1;
    return count;
}

CTarnNodePtr CTarnNodes::GetItem(std::int32_t index) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (m_pNodeList) m_pNodeList->GetItem(index, result.m_pNode);
    });
}

} // namespace Nimbrel
