// XPath beyond the plain selections: why a selection failed, values of expressions, and variables.
#include <nimbrel/Tarn.h>

#include "CallFailure.h"
#include "Diagnosis.h"
#include "Objects.h"
#include "Selection.h"
#include "engine/Dom.h"

#include <utility>

namespace Nimbrel {

using namespace Engine;

namespace {

// The note a list-less list from a failed selection keeps: why it failed.
class SelectionFailure final : public Object {
public:
    explicit SelectionFailure(const TarnDiagnostic& why) : diagnostic(why) {}
    const TarnDiagnostic diagnostic;
};

BOOL NoRoot() noexcept { return Detail::FailCall(TarnError::NoDocument, "there is no document or no root element"); }

// Runs evaluate (an engine call on a node) on document's root element, noting NoDocument without one.
template <class Evaluate> BOOL OnRoot(const CTarn& document, Evaluate&& evaluate) {
    const Ref<Node> root = Detail::RootOf(document);
    return root ? !Failed(evaluate(root.Get())) : NoRoot();
}

// evaluate's result on node; FALSE for a null node and when it throws.
template <class Evaluate> BOOL OnNode(Node* node, Evaluate&& evaluate) noexcept {
    try {
        return node && !Failed(evaluate(node));
    } catch (...) { return 0; }
}

} // namespace

Ref<Node> Detail::RootOf(const CTarn& document) {
    Ref<Node> root;
    if (Document* doc = Get(DocumentOf(document))) doc->GetDocumentElement(root);
    return root;
}

Ref<NodeList> Detail::Selection(Node* node, std::u16string_view expr, TarnDiagnostic& why) {
    Ref<NodeList> found;
    const BOOL selected =
        Diagnosed(why, [&]() -> BOOL { return node ? !Failed(Engine::SelectNodes(node, expr, found)) : NoRoot(); });
    if (selected) return found;
    return MakeObject<NodeList>(Ref<Object>::Adopt(new SelectionFailure(why)));
}

Ref<Node> Detail::SingleSelection(Node* node, std::u16string_view expr, TarnDiagnostic& why) {
    Ref<Node> found;
    Diagnosed(why, [&]() -> BOOL { return node ? !Failed(Engine::SelectSingleNode(node, expr, found)) : NoRoot(); });
    return found;
}

const TarnDiagnostic& CTarnNodes::GetLastError() const noexcept {
    static const TarnDiagnostic none;
    const NodeList* list = Detail::Get(m_pNodeList);
    const Object* note = list ? list->Note() : nullptr;
    return note ? static_cast<const SelectionFailure*>(note)->diagnostic : none;
}

BOOL CTarnNode::Evaluate(const std::u16string& expr, std::u16string& result) {
    return OnNode(Detail::Get(m_pNode), [&](Node* node) { return EvaluateString(node, expr, result); });
}

BOOL CTarnNode::Evaluate(const std::u16string& expr, double& result) {
    return OnNode(Detail::Get(m_pNode), [&](Node* node) { return EvaluateNumber(node, expr, result); });
}

BOOL CTarnNode::Evaluate(const std::u16string& expr, bool& result) {
    return OnNode(Detail::Get(m_pNode), [&](Node* node) { return EvaluateBoolean(node, expr, result); });
}

BOOL CTarn::Evaluate(const std::u16string& expr, std::u16string& result) {
    return Detail::Diagnosed(
        m_lastError, [&] { return OnRoot(*this, [&](Node* root) { return EvaluateString(root, expr, result); }); });
}

BOOL CTarn::Evaluate(const std::u16string& expr, double& result) {
    return Detail::Diagnosed(
        m_lastError, [&] { return OnRoot(*this, [&](Node* root) { return EvaluateNumber(root, expr, result); }); });
}

BOOL CTarn::Evaluate(const std::u16string& expr, bool& result) {
    return Detail::Diagnosed(
        m_lastError, [&] { return OnRoot(*this, [&](Node* root) { return EvaluateBoolean(root, expr, result); }); });
}

void CTarn::SetSelectionVariable(const std::u16string& name, const std::u16string& value) {
    if (m_pDocument) Detail::Get(m_pDocument)->SetSelectionVariable(name, value);
}

} // namespace Nimbrel
