#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include "Handles.h"
#include "Objects.h"
#include "Selection.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

std::u16string CTarnNode::GetName() {
    std::u16string name;
    try {
        if (m_pNode) GetNodeName(Detail::Get(m_pNode), name);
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

CTarnNodePtr CTarnNode::GetChild(const std::u16string& name, BOOL create) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (!m_pNode) return;
        Ref<Node> found;
        // The lookup of "*[local-name(.) = 'name']", apostrophes doubled, answered without parsing it.
        if (Failed(SelectChildByLocalName(Detail::Get(m_pNode), name, found))) return;
        if (!found && create) found = AppendNewElement(Detail::Get(m_pNode), name);
        Detail::Put(result.m_pNode, std::move(found));
    });
}

CTarnNodePtr CTarnNode::NewChild(const std::u16string& name) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (m_pNode) Detail::Put(result.m_pNode, AppendNewElement(Detail::Get(m_pNode), name));
    });
}

void CTarnNode::AttachChild(CTarnNode& node) {
    try {
        if (m_pNode && node.m_pNode) AppendChild(Detail::Get(m_pNode), Detail::Get(node.m_pNode));
    } catch (...) {}
}

CTarnNode& CTarnNode::Detach() {
    try {
        Ref<Node> parent;
        if (m_pNode && GetParentNode(Detail::Get(m_pNode), parent) == kOk)
            RemoveChild(parent.Get(), Detail::Get(m_pNode));
    } catch (...) {}
    return *this;
}

BOOL CTarnNode::RemoveChildren() {
    try {
        // Every kind of child, last first; the engine does it without a list of them.
        return m_pNode && !Failed(RemoveChildNodes(Detail::Get(m_pNode)));
    } catch (...) { return 0; }
}

CTarnNodePtr CTarnNode::SelectSingleNode(const std::u16string& expr) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        Ref<Node> found;
        if (m_pNode) Engine::SelectSingleNode(Detail::Get(m_pNode), expr, found);
        Detail::Put(result.m_pNode, std::move(found));
    });
}

CTarnNodesPtr CTarnNode::GetChildren() {
    try {
        // The path selects element children only; text and comments are left out, whereas
        // RemoveChildren removes those too.
        return SelectNodes(u"child::*");
    } catch (...) { return Detail::NewNodesHandle(); }
}

CTarnNodesPtr CTarnNode::SelectNodes(const std::u16string& expr) {
    return Detail::Result<CTarnNodes>([&](CTarnNodes& result) {
        TarnDiagnostic why; // kept by a list-less list
        if (m_pNode) Detail::Put(result.m_pNodeList, Detail::Selection(Detail::Get(m_pNode), expr, why));
    });
}

// ---------------------------------------------------------------------------------------------------
// Typed values: every type travels through its text form. A getter that finds no text its type reads
// (an empty text; for bool, anything but "1" and "0") takes its default's form; the node's own getter
// writes that form into the node, an attribute's never writes.

namespace {
// The text form of each value type and the parse that reads it back.
template <class T> struct Form;
template <> struct Form<bool> {
    static std::u16string Text(bool value) { return TextForm::FromBool(value); }
    static bool Reads(const std::u16string& text) noexcept { return text == u"1" || text == u"0"; }
    static bool Parse(const std::u16string& text) noexcept { return text == u"1"; }
};
template <class T, std::u16string (*TextOf)(T), auto ParseOf> struct NumberForm {
    static std::u16string Text(T value) { return TextOf(value); }
    static bool Reads(const std::u16string& text) noexcept { return !text.empty(); }
    static auto Parse(const std::u16string& text) noexcept { return ParseOf(text); }
};
std::u16string Signed(long long value) { return TextForm::FromInt(value); }
std::u16string Unsigned(unsigned long long value) { return TextForm::FromUnsigned(value); }
std::u16string Fixed(double value) { return TextForm::FromFixed(value); }
std::u16string Exponent(double value) { return TextForm::FromExponent(value); }
template <> struct Form<int> : NumberForm<long long, Signed, TextForm::ToInt32> {};
template <> struct Form<long> : NumberForm<long long, Signed, TextForm::ToInt64> {};
template <> struct Form<long long> : NumberForm<long long, Signed, TextForm::ToInt64> {};
template <> struct Form<float> : NumberForm<double, Fixed, TextForm::ToDouble> {};
template <> struct Form<double> : NumberForm<double, Exponent, TextForm::ToDouble> {};
template <> struct Form<DWORD> : NumberForm<unsigned long long, Unsigned, TextForm::ToUInt32> {};

// f's result; FALSE when it throws (a text form that found no memory).
template <class F> BOOL Guarded(F&& f) noexcept {
    // WriteText and WriteAttribute catch their own exceptions, but their arguments are built
    // before they are entered. Running the whole call inside f brings the conversion to text under
    // this try as well.
    try {
        return f();
    } catch (...) { return 0; }
}

bool ReadText(Node* node, std::u16string& text) {
    try {
        return node && !Failed(GetText(node, text));
    } catch (...) {
        text.clear();
        return false;
    }
}

BOOL WriteText(Node* node, const std::u16string& text) {
    try {
        return node && !Failed(PutText(node, text));
    } catch (...) { return 0; }
}

template <class T> T ValueOrDefault(Node* node, T def) {
    std::u16string text;
    ReadText(node, text);
    try {
        if (!Form<T>::Reads(text)) {
            text = Form<T>::Text(def);
            WriteText(node, text);
        }
        return static_cast<T>(Form<T>::Parse(text));
    } catch (...) { return def; }
}

std::u16string ReadAttribute(Node* element, const std::u16string& name) {
    std::u16string text;
    try {
        if (element) GetAttributeText(element, name, text);
    } catch (...) { text.clear(); }
    return text;
}

template <class T> T AttributeOrDefault(Node* element, const std::u16string& name, T def) {
    try {
        std::u16string text = ReadAttribute(element, name);
        if (!Form<T>::Reads(text)) text = Form<T>::Text(def);
        return static_cast<T>(Form<T>::Parse(text));
    } catch (...) { return def; }
}

BOOL WriteAttribute(Node* element, const std::u16string& name, const std::u16string& value,
                    const std::u16string& prefix, const std::u16string& uri) {
    try {
        if (!element) return 0;
        std::u16string prefixed;
        if (!prefix.empty()) prefixed = prefix + u":" + name;
        const std::u16string& qualified = prefix.empty() ? name : prefixed;
        // A name written "p:q", with neither prefix nor namespace, is in the namespace p is bound to where
        // the attribute goes; a prefix passed without a namespace still names none.
        std::u16string bound;
        if (prefix.empty() && uri.empty() && Failed(InScopeAttributeNamespace(element, name, bound))) return 0;
        const std::u16string& ns = uri.empty() ? bound : uri;
        // Setting an attribute that is there already is the common case in loops: done in place.
        const Status quick = ReplaceAttributeValue(element, qualified, ns, value);
        if (quick != kNoResult) return !Failed(quick);
        Ref<Document> owner;
        Ref<Node> attr;
        return !Failed(GetOwnerDocument(element, owner)) &&
               !Failed(owner->CreateNode(u"attribute", qualified, ns, attr)) && !Failed(PutText(attr.Get(), value)) &&
               !Failed(SetAttributeNode(element, attr.Get()));
    } catch (...) { return 0; }
}
} // namespace

std::u16string CTarnNode::GetValue() {
    std::u16string text;
    ReadText(Detail::Get(m_pNode), text);
    return text;
}

std::u16string CTarnNode::GetValue(const std::u16string& def) {
    std::u16string text;
    ReadText(Detail::Get(m_pNode), text);
    try {
        if (text.empty()) {
            text = def;
            WriteText(Detail::Get(m_pNode), text);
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

BOOL CTarnNode::SetValue(const std::u16string& value) { return WriteText(Detail::Get(m_pNode), value); }
BOOL CTarnNode::SetValue(const char16_t* value) {
    try {
        return value && WriteText(Detail::Get(m_pNode), value);
    } catch (...) { return 0; }
}

std::u16string CTarnNode::GetAttribute(const std::u16string& name) { return ReadAttribute(Detail::Get(m_pNode), name); }

std::u16string CTarnNode::GetAttribute(const std::u16string& name, const std::u16string& def) {
    std::u16string text = ReadAttribute(Detail::Get(m_pNode), name);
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

BOOL CTarnNode::SetAttribute(const std::u16string& name, const std::u16string& value, const std::u16string& prefix,
                             const std::u16string& uri) {
    return WriteAttribute(Detail::Get(m_pNode), name, value, prefix, uri);
}
BOOL CTarnNode::SetAttribute(const std::u16string& name, const char16_t* value, const std::u16string& prefix,
                             const std::u16string& uri) {
    try {
        return value && WriteAttribute(Detail::Get(m_pNode), name, value, prefix, uri);
    } catch (...) { return 0; }
}

// The four calls of each value type, one row per type.
#define NIMBREL_TYPED_VALUE_CALLS(T)                                                                                   \
    T CTarnNode::GetValue(T def) { return ValueOrDefault(Detail::Get(m_pNode), def); }                                 \
    BOOL CTarnNode::SetValue(T value) {                                                                                \
        return Guarded([&] { return WriteText(Detail::Get(m_pNode), Form<T>::Text(value)); });                         \
    }                                                                                                                  \
    T CTarnNode::GetAttribute(const std::u16string& name, T def) {                                                     \
        return AttributeOrDefault(Detail::Get(m_pNode), name, def);                                                    \
    }                                                                                                                  \
    BOOL CTarnNode::SetAttribute(const std::u16string& name, T value, const std::u16string& prefix,                    \
                                 const std::u16string& uri) {                                                          \
        return Guarded([&] { return WriteAttribute(Detail::Get(m_pNode), name, Form<T>::Text(value), prefix, uri); }); \
    }
NIMBREL_TYPED_VALUE_CALLS(bool)
NIMBREL_TYPED_VALUE_CALLS(int)
NIMBREL_TYPED_VALUE_CALLS(long)
NIMBREL_TYPED_VALUE_CALLS(long long)
NIMBREL_TYPED_VALUE_CALLS(float)
NIMBREL_TYPED_VALUE_CALLS(double)
NIMBREL_TYPED_VALUE_CALLS(DWORD)
#undef NIMBREL_TYPED_VALUE_CALLS

} // namespace Nimbrel
