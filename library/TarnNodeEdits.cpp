// Tree edits: nodes placed beside others, copies, and new children of every kind.
#include <nimbrel/Tarn.h>

#include "Handles.h"
#include "Objects.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

BOOL CTarnNode::InsertBefore(CTarnNode& node) {
    try {
        return m_pNode && node.m_pNode &&
               !Failed(Engine::InsertBefore(Detail::Get(m_pNode), Detail::Get(node.m_pNode)));
    } catch (...) { return 0; }
}

BOOL CTarnNode::InsertAfter(CTarnNode& node) {
    try {
        return m_pNode && node.m_pNode && !Failed(Engine::InsertAfter(Detail::Get(m_pNode), Detail::Get(node.m_pNode)));
    } catch (...) { return 0; }
}

CTarnNodePtr CTarnNode::Clone(BOOL deep) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        Ref<Document> owner;
        Ref<Node> copy;
        if (m_pNode && !Failed(GetOwnerDocument(Detail::Get(m_pNode), owner)) &&
            !Failed(owner->ImportNode(Detail::Get(m_pNode), deep != 0, copy)))
            Detail::Put(result.m_pNode, std::move(copy));
    });
}

CTarnNodePtr CTarn::ImportNode(CTarnNode& node, BOOL deep) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        Ref<Node> copy;
        if (m_pDocument && node.m_pNode &&
            !Failed(Detail::Get(m_pDocument)->ImportNode(Detail::Get(node.m_pNode), deep != 0, copy)))
            Detail::Put(result.m_pNode, std::move(copy));
    });
}

namespace {
// A node make creates in parent's document, appended to parent; an empty reference when either fails.
template <class Make> Ref<Node> AppendNew(Node* parent, Make&& make) {
    Ref<Document> owner;
    Ref<Node> made;
    if (Failed(GetOwnerDocument(parent, owner)) || Failed(make(*owner, made)) ||
        Failed(AppendChild(parent, made.Get())))
        return {};
    return made;
}
} // namespace

CTarnNodePtr CTarnNode::NewChild(const std::u16string& name, const std::u16string& prefix, const std::u16string& uri) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (!m_pNode) return;
        const std::u16string qualified = prefix.empty() ? name : prefix + u":" + name;
        Detail::Put(result.m_pNode, AppendNew(Detail::Get(m_pNode), [&](Document& doc, Ref<Node>& out) {
                        return doc.CreateNode(u"element", qualified, uri, out);
                    }));
    });
}

CTarnNodePtr CTarnNode::NewText(const std::u16string& text) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (m_pNode)
            Detail::Put(result.m_pNode, AppendNew(Detail::Get(m_pNode), [&](Document& doc, Ref<Node>& out) {
                            return doc.CreateTextNode(text, out);
                        }));
    });
}

CTarnNodePtr CTarnNode::NewCData(const std::u16string& text) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (m_pNode)
            Detail::Put(result.m_pNode, AppendNew(Detail::Get(m_pNode), [&](Document& doc, Ref<Node>& out) {
                            return doc.CreateCDATASection(text, out);
                        }));
    });
}

CTarnNodePtr CTarnNode::NewComment(const std::u16string& text) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (m_pNode)
            Detail::Put(result.m_pNode, AppendNew(Detail::Get(m_pNode), [&](Document& doc, Ref<Node>& out) {
                            return doc.CreateComment(text, out);
                        }));
    });
}

CTarnNodePtr CTarnNode::NewProcessingInstruction(const std::u16string& target, const std::u16string& data) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        // The declaration, which the engine makes under this target, is Create's.
        if (m_pNode && target != u"xml")
            Detail::Put(result.m_pNode, AppendNew(Detail::Get(m_pNode), [&](Document& doc, Ref<Node>& out) {
                            return doc.CreateProcessingInstruction(target, data, out);
                        }));
    });
}

} // namespace Nimbrel
