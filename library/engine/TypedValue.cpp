// The "bin.base64" typed value: the data type a node carries, and its bytes.
#include "TypedValue.h"

#include "DocumentState.h"

#if defined(__SSE2__)
#endif
#include "Base64.h"
#include "Memory.h"

namespace Nimbrel::Engine {

namespace {

// The data type is kept in the node's psvi field, which libxml2 leaves to its user on trees that are not
// schema-validated: pointing at this tag marks "bin.base64".
constexpr char kBase64Tag[] = "bin.base64";

bool IsBase64Typed(xmlNodePtr n) noexcept {
    if (n->type == XML_ELEMENT_NODE) return n->psvi == kBase64Tag;
    if (n->type == XML_ATTRIBUTE_NODE) return reinterpret_cast<xmlAttrPtr>(n)->psvi == kBase64Tag;
    return false;
}

} // namespace

Status PutDataType(Node* node, std::u16string_view type) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (type != u"bin.base64") return kRejected; // the only data type the engine knows
    if (n->type == XML_ELEMENT_NODE) {
        n->psvi = const_cast<char*>(kBase64Tag);
    } else if (n->type == XML_ATTRIBUTE_NODE) {
        reinterpret_cast<xmlAttrPtr>(n)->psvi = const_cast<char*>(kBase64Tag);
    } else {
        return kRejected;
    }
    return kOk;
}

namespace {
// The node's "bin.base64" text and the number of bytes it decodes to: kRejected without that data type,
// kSyntax when the text is not Base64.
Status TypedText(Node* node, std::string& storage, std::string_view& text, std::size_t& decoded) {
    if (!node) return kInvalidArg;
    if (!IsBase64Typed(Raw(node))) return kRejected;
    Status s = kOk;
    text = TextOf(node, storage, s);
    if (Failed(s)) return s;
    return Base64DecodedLength(text, decoded) ? kOk : kSyntax;
}
} // namespace

Status GetTypedValueLength(Node* node, std::size_t& length) {
    std::string storage;
    std::string_view text;
    return TypedText(node, storage, text, length);
}

Status GetTypedValueInto(Node* node, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    std::string storage;
    std::string_view text;
    std::size_t decoded = 0;
    if (const Status s = TypedText(node, storage, text, decoded); Failed(s)) return s;
    length = decoded;
    if (decoded > capacity || (decoded > 0 && !buffer)) return kNoResult;
    Base64DecodeChecked(text, buffer, decoded);
    return kOk;
}

Status GetTypedValue(Node* node, std::vector<std::uint8_t>& out) {
    out.clear();
    std::string storage;
    std::string_view text;
    std::size_t decoded = 0;
    if (const Status s = TypedText(node, storage, text, decoded); Failed(s)) return s;
    out.resize(decoded);
    Base64DecodeChecked(text, out.data(), decoded);
    return kOk;
}

Status PutTypedValue(Node* node, const std::uint8_t* bytes, std::size_t count) {
    if (!node || (!bytes && count > 0)) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (!IsBase64Typed(n)) return kRejected;
    if (count > (static_cast<std::size_t>(INT32_MAX) / 4) * 3) return kOutOfMemory; // libxml2 text lengths are int
    const std::size_t length = Base64EncodedLength(count);
    if (length > 0 && Childless(n)) {
        auto* content = static_cast<xmlChar*>(xmlMalloc(length + 1));
        if (!content) return kOutOfMemory;
        AdviseHugePages(content, length);
        Base64Encode(bytes, count, reinterpret_cast<char*>(content));
        return AdoptText(n, content, length);
    }
    std::string text(length, '\0');
    Base64Encode(bytes, count, text.data());
    return PutTextUtf8(node, text);
}

} // namespace Nimbrel::Engine
