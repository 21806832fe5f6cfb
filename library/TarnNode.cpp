/*
 * Puts a handle with value semantics around one engine node reference and turns engine failures
 * and exceptions into plain results: an empty handle, an empty text, the default or 0. Methods
 * that lead to other nodes take a fresh handle from Detail, return it untouched if it is the spare
 * one, and otherwise fill in its reference, so callers must be ready for a handle without a node.
 * Numbers and flags pass through TextForm in both directions, by way of a few file-local templates
 * shared by the overloads. The value getters store their default in the node when they find no
 * usable text, while the attribute getters leave the element unchanged.
 */
#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include "Handles.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

CTarnNode::CTarnNode() noexcept = default;
CTarnNode::CTarnNode(Ref<Node> node) noexcept : m_pNode(std::move(node)) {}
CTarnNode::CTarnNode(const CTarnNodePtr& node) noexcept {
    // A null handle is accepted and leaves this object without a node.
    if (node) m_pNode = node->m_pNode;
}
CTarnNode::CTarnNode(const CTarnNode& other) noexcept = default;
CTarnNode::~CTarnNode() = default;

CTarnNodePtr CTarnNode::operator=(const CTarnNodePtr& node) noexcept {
    // The operator returns its argument rather than this object, so the spare object can ignore
    // the assignment while a chain of assignments still passes the right handle on.
    if (Detail::IsSpare(*this)) return node;
    // Copied before the old reference goes: node may hold this very object.
    Ref<Node> copy = node ? node->m_pNode : Ref<Node>();
    m_pNode = std::move(copy);
    return node;
}

CTarnNode& CTarnNode::operator=(const CTarnNode& other) noexcept {
    // Only the reference is taken over; both objects then refer to the same engine node, and a
    // change made through one is seen through the other.
    if (!Detail::IsSpare(*this)) m_pNode = other.m_pNode;
    return *this;
}

std::u16string CTarnNode::GetName() {
    std::u16string name;
    try {
        if (m_pNode) GetNodeName(m_pNode.Get(), name);
    } catch (...) { name.clear(); }
    return name;
}

namespace {
// A new child element name appended to parent, or an empty reference.
Ref<Node> AppendNewElement(Node* parent, const std::u16string& name) {
    Ref<Document> owner;
    Ref<Node> element;
    // The order matters: the owner document creates the element, and only a created element is
    // appended. If the append fails, the empty reference is returned, so callers never receive an
    // element that is not in the tree.
    if (Failed(GetOwnerDocument(parent, owner)) || Failed(owner->CreateElement(name, element)) ||
        Failed(AppendChild(parent, element.Get())))
        return {};
    return element;
}
} // namespace

// Finds a child by local name, so "a" also matches an element written as x:a. With create set, a
// missing child is appended under the name as given.
CTarnNodePtr CTarnNode::GetChild(const std::u16string& name, BOOL create) {
    CTarnNodePtr result = Detail::NewNodeHandle();
    // Tested before anything is stored, because a spare handle must not be given a node.
    if (Detail::IsSpare(*result)) return result;
    try {
        if (!m_pNode) return result;
        Ref<Node> found;
        // The lookup of "*[local-name(.) = 'name']", apostrophes doubled, answered without parsing it.
        if (Failed(SelectChildByLocalName(m_pNode.Get(), name, found))) return result;
        // Reached only when the lookup did not fail. A failed lookup has already returned above,
        // so it is not mistaken for a missing child and adds no second element.
        if (!found && create) found = AppendNewElement(m_pNode.Get(), name);
        // The handle is filled in the last step, so an exception before this leaves it empty.
        result->m_pNode = std::move(found);
    } catch (...) {}
    return result;
}

// Appends without looking for an existing child first: two calls with the same name give two
// elements, where GetChild with create would return the first one again.
CTarnNodePtr CTarnNode::NewChild(const std::u16string& name) {
    CTarnNodePtr result = Detail::NewNodeHandle();
    if (Detail::IsSpare(*result)) return result;
    try {
        if (m_pNode) result->m_pNode = AppendNewElement(m_pNode.Get(), name);
    } catch (...) {}
    return result;
}

void CTarnNode::AttachChild(CTarnNode& node) {
    try {
        // The status is dropped, so the caller gets no sign of a refused append.
        if (m_pNode && node.m_pNode) AppendChild(m_pNode.Get(), node.m_pNode.Get());
    } catch (...) {}
}

// Takes the node out of its parent but keeps the reference, so this handle can still be used
// afterwards, for instance as the argument of AttachChild.
CTarnNode& CTarnNode::Detach() {
    try {
        Ref<Node> parent;
        // Compared with kOk instead of tested with Failed: any other status, failing or not, skips
        // the removal, and parent is used only after a plain success.
        if (m_pNode && GetParentNode(m_pNode.Get(), parent) == kOk) RemoveChild(parent.Get(), m_pNode.Get());
    } catch (...) {}
    return *this;
}

BOOL CTarnNode::RemoveChildren() {
    try {
        // Every kind of child, last first; the engine does it without a list of them.
        return m_pNode && !Failed(RemoveChildNodes(m_pNode.Get()));
    } catch (...) { return 0; }
}

CTarnNodePtr CTarnNode::SelectSingleNode(const std::u16string& expr) {
    CTarnNodePtr result = Detail::NewNodeHandle();
    if (Detail::IsSpare(*result)) return result;
    try {
        // The Engine qualifier is needed, since the unqualified name would find this member
        // function first. The engine writes straight into the handle, which is why the catch below
        // resets it.
        if (m_pNode) Engine::SelectSingleNode(m_pNode.Get(), expr, result->m_pNode);
    } catch (...) { result->m_pNode.Reset(); }
    return result;
}

CTarnNodesPtr CTarnNode::GetChildren() {
    try {
        // The path selects element children only; text and comments are left out, whereas
        // RemoveChildren removes those too.
        return SelectNodes(u"child::*");
    } catch (...) { return Detail::NewNodesHandle(); }
}

CTarnNodesPtr CTarnNode::SelectNodes(const std::u16string& expr) {
    CTarnNodesPtr result = Detail::NewNodesHandle();
    if (Detail::IsSpare(*result)) return result;
    try {
        // Without a node the list reference stays empty, and CTarnNodes::GetCount then reports -1
        // instead of 0.
        if (m_pNode) Engine::SelectNodes(m_pNode.Get(), expr, result->m_pNodeList);
    } catch (...) { result->m_pNodeList.Reset(); }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Typed values: every type travels through its text form, and a getter that finds an empty text
// writes its default's form into the node.

namespace {
// f's result; FALSE when it throws (a text form that found no memory).
template <class F> BOOL Guarded(F&& f) noexcept {
    // WriteText and WriteAttribute catch their own exceptions, but their arguments are built
    // before they are entered. Running the whole call inside f brings the conversion to text under
    // this try as well.
    try {
        return f();
    } catch (...) { return 0; }
}

bool ReadText(const Ref<Node>& node, std::u16string& text) {
    try {
        // The getters below ignore this result and test the text itself, so a handle without a
        // node and a node with an empty text are treated alike.
        return node && !Failed(GetText(node.Get(), text));
    } catch (...) {
        // Drops whatever was read before the exception, so that a partial text is not taken for a
        // value.
        text.clear();
        return false;
    }
}

BOOL WriteText(const Ref<Node>& node, const std::u16string& text) {
    try {
        return node && !Failed(PutText(node.Get(), text));
    } catch (...) { return 0; }
}

// Only an empty text brings in the default. A text that is there but is no number is parsed as it
// stands: "abc" read as an int gives 0, not def, and the node keeps "abc".
template <class T, class Form, class Parse> T ValueOrDefault(const Ref<Node>& node, T def, Form form, Parse parse) {
    std::u16string text;
    ReadText(node, text);
    try {
        if (text.empty()) {
            text = form(def);
            // The result is ignored: with no node, or after a failed write, the caller still gets
            // the default.
            WriteText(node, text);
        }
        // The default is parsed back from its own text, so this call returns what the next one
        // will read. The float default 0.1234567 is stored as "0.123457" and returned as 0.123457.
        return static_cast<T>(parse(text));
    } catch (...) { return def; }
}

std::u16string Fixed(float value) { return TextForm::FromFixed(value); }
} // namespace

std::u16string CTarnNode::GetValue() {
    std::u16string text;
    ReadText(m_pNode, text);
    return text;
}

// The default is stored as given. If copying it throws, the text returned is still empty.
std::u16string CTarnNode::GetValue(const std::u16string& def) {
    std::u16string text;
    ReadText(m_pNode, text);
    try {
        if (text.empty()) {
            text = def;
            WriteText(m_pNode, text);
        }
    } catch (...) {}
    return text;
}

// A null default means a plain read that stores nothing. Without this overload a string literal
// would select the bool one, because pointer to bool is a standard conversion and outranks the
// conversion to std::u16string.
std::u16string CTarnNode::GetValue(const char16_t* def) {
    try {
        return def ? GetValue(std::u16string(def)) : GetValue();
    } catch (...) { return {}; }
}

// Stricter than the numeric getters: any text other than exactly "1" or "0", such as "true" or "
// 1", is overwritten with the form of def.
bool CTarnNode::GetValue(bool def) {
    std::u16string text;
    ReadText(m_pNode, text);
    if (text == u"1") return true;
    if (text == u"0") return false;
    WriteText(m_pNode, def ? u"1" : u"0");
    return def;
}

// Text beyond the range of int is clamped, not wrapped: "3000000000" gives 2147483647.
int CTarnNode::GetValue(int def) { return ValueOrDefault(m_pNode, def, TextForm::FromInt, TextForm::ToInt32); }
long CTarnNode::GetValue(long def) { return ValueOrDefault(m_pNode, def, TextForm::FromInt, TextForm::ToInt64); }
long long CTarnNode::GetValue(long long def) {
    return ValueOrDefault(m_pNode, def, TextForm::FromInt, TextForm::ToInt64);
}
// Floats are stored with six decimals, so a default of 0.0000001 is written as "0.000000" and
// comes back as 0.
float CTarnNode::GetValue(float def) { return ValueOrDefault(m_pNode, def, Fixed, TextForm::ToDouble); }
double CTarnNode::GetValue(double def) {
    // Doubles use the exponent form: a default of 1234.5 is stored as "1.234500e+003".
    return ValueOrDefault(m_pNode, def, TextForm::FromExponent, TextForm::ToDouble);
}
DWORD CTarnNode::GetValue(DWORD def) {
    return ValueOrDefault(m_pNode, def, TextForm::FromUnsigned, TextForm::ToUInt32);
}

BOOL CTarnNode::SetValue(const std::u16string& value) { return WriteText(m_pNode, value); }
BOOL CTarnNode::SetValue(const char16_t* value) {
    try {
        // A null value returns 0 and leaves the text in the node alone; it does not clear it. The
        // conversion to std::u16string may throw, hence the try around it.
        return value && WriteText(m_pNode, value);
    } catch (...) { return 0; }
}
BOOL CTarnNode::SetValue(bool value) {
    // Writes "1" or "0", the two texts that GetValue(bool) recognises.
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromBool(value)); });
}
BOOL CTarnNode::SetValue(int value) {
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromInt(value)); });
}
BOOL CTarnNode::SetValue(long value) {
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromInt(value)); });
}
BOOL CTarnNode::SetValue(long long value) {
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromInt(value)); });
}
BOOL CTarnNode::SetValue(float value) {
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromFixed(value)); });
}
BOOL CTarnNode::SetValue(double value) {
    // Keeps seven significant digits: 0.123456789 is stored as "1.234568e-001". Callers that need
    // the exact double must not rely on a round trip.
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromExponent(value)); });
}
BOOL CTarnNode::SetValue(DWORD value) {
    return Guarded([&] { return WriteText(m_pNode, TextForm::FromUnsigned(value)); });
}

// ---------------------------------------------------------------------------------------------------
// Attributes: read by the name as written, never written by a getter.

namespace {
// Returns an empty text when there is no element or the read throws. The getters below take an
// empty text as "not set", so an attribute with an empty value yields the default too.
std::u16string ReadAttribute(const Ref<Node>& element, const std::u16string& name) {
    std::u16string text;
    try {
        if (element) GetAttributeText(element.Get(), name, text);
    } catch (...) { text.clear(); }
    return text;
}

template <class T, class Form, class Parse>
T AttributeOrDefault(const Ref<Node>& element, const std::u16string& name, T def, Form form, Parse parse) {
    try {
        std::u16string text = ReadAttribute(element, name);
        // The default goes through its text form here as well, so it is rounded exactly as
        // ValueOrDefault would round it, but nothing is written.
        if (text.empty()) text = form(def);
        return static_cast<T>(parse(text));
    } catch (...) { return def; }
}

BOOL WriteAttribute(const Ref<Node>& element, const std::u16string& name, const std::u16string& value,
                    const std::u16string& prefix, const std::u16string& uri) {
    try {
        if (!element) return 0;
        std::u16string prefixed;
        if (!prefix.empty()) prefixed = prefix + u":" + name;
        // Refers to one of two strings that outlive it, so an unprefixed name is not copied. With
        // prefix "x" and name "id" it refers to "x:id".
        const std::u16string& qualified = prefix.empty() ? name : prefixed;
        // Setting an attribute that is there already is the common case in loops: done in place.
        const Status quick = ReplaceAttributeValue(element.Get(), qualified, uri, value);
        // Only kFalse leads on to creating the attribute; any other status, success or failure, is
        // final.
        if (quick != kFalse) return !Failed(quick);
        Ref<Document> owner;
        Ref<Node> attr;
        // The value is put into the new attribute before it is attached, so a failure in an
        // earlier step leaves the element as it was.
        return !Failed(GetOwnerDocument(element.Get(), owner)) &&
               !Failed(owner->CreateNode(u"attribute", qualified, uri, attr)) && !Failed(PutText(attr.Get(), value)) &&
               !Failed(SetAttributeNode(element.Get(), attr.Get()));
    } catch (...) { return 0; }
}
} // namespace

std::u16string CTarnNode::GetAttribute(const std::u16string& name) { return ReadAttribute(m_pNode, name); }

std::u16string CTarnNode::GetAttribute(const std::u16string& name, const std::u16string& def) {
    std::u16string text = ReadAttribute(m_pNode, name);
    try {
        if (text.empty()) text = def;
    } catch (...) {}
    return text;
}

std::u16string CTarnNode::GetAttribute(const std::u16string& name, const char16_t* def) {
    try {
        // A null default falls back to the plain getter. As with GetValue, this overload keeps
        // string literals away from the bool one.
        return def ? GetAttribute(name, std::u16string(def)) : GetAttribute(name);
    } catch (...) { return {}; }
}

bool CTarnNode::GetAttribute(const std::u16string& name, bool def) {
    const std::u16string text = ReadAttribute(m_pNode, name);
    if (text == u"1") return true;
    if (text == u"0") return false;
    // Covers a missing attribute and also unrecognised text such as "true", which stays in the
    // element.
    return def;
}

int CTarnNode::GetAttribute(const std::u16string& name, int def) {
    return AttributeOrDefault(m_pNode, name, def, TextForm::FromInt, TextForm::ToInt32);
}
long CTarnNode::GetAttribute(const std::u16string& name, long def) {
    return AttributeOrDefault(m_pNode, name, def, TextForm::FromInt, TextForm::ToInt64);
}
long long CTarnNode::GetAttribute(const std::u16string& name, long long def) {
    return AttributeOrDefault(m_pNode, name, def, TextForm::FromInt, TextForm::ToInt64);
}
float CTarnNode::GetAttribute(const std::u16string& name, float def) {
    // Both text and default pass through double and are narrowed to float at the end.
    return AttributeOrDefault(m_pNode, name, def, Fixed, TextForm::ToDouble);
}
double CTarnNode::GetAttribute(const std::u16string& name, double def) {
    return AttributeOrDefault(m_pNode, name, def, TextForm::FromExponent, TextForm::ToDouble);
}
DWORD CTarnNode::GetAttribute(const std::u16string& name, DWORD def) {
    return AttributeOrDefault(m_pNode, name, def, TextForm::FromUnsigned, TextForm::ToUInt32);
}

BOOL CTarnNode::SetAttribute(const std::u16string& name, const std::u16string& value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return WriteAttribute(m_pNode, name, value, prefix, uri);
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, const char16_t* value, const std::u16string& prefix,
                             const std::u16string& uri) {
    try {
        // A null value is refused with 0; an attribute already there keeps its value and is not
        // removed.
        return value && WriteAttribute(m_pNode, name, value, prefix, uri);
    } catch (...) { return 0; }
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, bool value, const std::u16string& prefix,
                             const std::u16string& uri) {
    // The text form is built inside the lambda so that an exception from it ends as 0, as in the
    // SetValue overloads.
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromBool(value), prefix, uri); });
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, int value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromInt(value), prefix, uri); });
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, long value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromInt(value), prefix, uri); });
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, long long value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromInt(value), prefix, uri); });
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, float value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromFixed(value), prefix, uri); });
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, double value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromExponent(value), prefix, uri); });
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, DWORD value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return Guarded([&] { return WriteAttribute(m_pNode, name, TextForm::FromUnsigned(value), prefix, uri); });
}

} // namespace Nimbrel
