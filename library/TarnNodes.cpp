#include <nimbrel/Tarn.h>

#include "Handles.h"
#include "Objects.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

std::int32_t CTarnNodes::GetCount() {
    std::int32_t count = -1;
    if (!m_pNodeList || Failed(Detail::Get(m_pNodeList)->GetLength(count))) return -1;
    return count;
}

CTarnNodePtr CTarnNodes::GetItem(std::int32_t index) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        Ref<Node> item;
        if (m_pNodeList) Detail::Get(m_pNodeList)->GetItem(index, item);
        Detail::Put(result.m_pNode, std::move(item));
    });
}

} // namespace Nimbrel
