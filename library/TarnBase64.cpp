#include <nimbrel/Tarn.h>

#include "Objects.h"
#include "engine/Base64.h"
#include "engine/Dom.h"

#include <limits>

namespace Nimbrel {

using namespace Engine;

namespace {
// A temporary "Base64" element of the document, typed "bin.base64"; it never joins the tree.
Status TypedElement(Document& document, Ref<Node>& element) {
    const Status s = document.CreateElement(u"Base64", element);
    if (Failed(s) || !element) return Failed(s) ? s : kFail;
    PutDataType(element.Get(), u"bin.base64");
    return kOk;
}
} // namespace

std::u16string CTarn::Base64Encode(const std::uint8_t* bytes, std::int32_t count) {
    try {
        if (!m_pDocument || count < 0 || (!bytes && count > 0)) return {};
        Ref<Node> element;
        if (Failed(TypedElement(*Detail::Get(m_pDocument), element))) return {};
        if (Failed(PutTypedValue(element.Get(), bytes, static_cast<std::size_t>(count)))) return {};
        std::string storage;
        Status s = kOk;
        const std::string_view text = TextOf(element.Get(), storage, s);
        if (Failed(s)) return {};
        std::u16string result;
        AppendWidenedAscii(text, result);
        return result;
    } catch (...) { return {}; }
}

BOOL CTarn::Base64Decode(const std::u16string& text, std::uint8_t* buffer, std::int32_t& size) {
    try {
        if (!m_pDocument) return 0;
        Ref<Node> element;
        if (Failed(TypedElement(*Detail::Get(m_pDocument), element))) return 0;
        // Base64 is ASCII: other text is refused before it reaches the element. An element left without
        // the text would decode to nothing and report success.
        if (Failed(PutAsciiText(element.Get(), text))) return 0;

        std::size_t length = 0;
        if (!buffer) {
            if (Failed(GetTypedValueLength(element.Get(), length))) return 0;
            if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
            size = static_cast<std::int32_t>(length);
            return 1;
        }
        // The size on entry is the buffer's capacity: a buffer too small gets nothing and learns the need.
        const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : 0;
        const Status s = GetTypedValueInto(element.Get(), buffer, capacity, length);
        if (Failed(s)) return 0;
        if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
        size = static_cast<std::int32_t>(length);
        return s == kOk ? 1 : 0;
    } catch (...) { return 0; }
}

} // namespace Nimbrel
