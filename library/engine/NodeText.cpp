// A node's text read in place, and set from ASCII text or from a block the node takes over.
#include "NodeText.h"

#include "DocumentState.h"
#include "Parse.h"
#include "Utf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "Memory.h"

namespace Nimbrel::Engine {

std::string_view TextOf(Node* node, std::string& storage, Status& status) {
    // An element holding one text node, as the engine leaves it after setting a text, is read in place.
    xmlNodePtr n = Raw(node);
    xmlNodePtr only = n->children;
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && only && !only->next &&
        only->type == XML_TEXT_NODE && only->content) {
        status = kOk;
        return reinterpret_cast<const char*>(only->content);
    }
    status = GetTextUtf8(node, storage);
    return storage;
}

Status AdoptText(xmlNodePtr n, xmlChar* content, std::size_t length) {
    QuietErrors quiet;
    xmlNodePtr text = xmlNewDocText(n->doc, nullptr);
    if (!text) {
        xmlFree(content);
        return kOutOfMemory;
    }
    content[length] = 0;
    text->content = content;
    text->parent = n;
    n->children = n->last = text;
    return n->type == XML_ATTRIBUTE_NODE ? RecordIds(n) : kOk; // it had no value, so no entry yet
}

bool Childless(xmlNodePtr n) noexcept {
    return (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && !n->children;
}

Status PutAsciiText(Node* node, std::u16string_view text) {
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    const std::size_t size = text.size();
    if (size > static_cast<std::size_t>(INT32_MAX)) return kOutOfMemory;
    if (size == 0 || !Childless(n)) {
        std::string narrow(size, '\0');
        if (!NarrowAscii(text, narrow.data())) return kInvalidArg;
        return PutTextUtf8(node, narrow);
    }
    auto* content = static_cast<xmlChar*>(xmlMalloc(size + 1));
    if (!content) return kOutOfMemory;
    AdviseHugePages(content, size);
    if (!NarrowAscii(text, reinterpret_cast<char*>(content))) {
        xmlFree(content);
        return kInvalidArg;
    }
    return AdoptText(n, content, size);
}

bool NarrowAscii(std::u16string_view text, char* out) noexcept {
    const std::size_t n = text.size();
    const char16_t* s = text.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time while all of them are printable ASCII.
    const __m128i low = _mm_set1_epi16(0x20);
    const __m128i span = _mm_set1_epi16(0x60);
    const __m128i minus = _mm_set1_epi16(-1);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        const __m128i ta = _mm_sub_epi16(a, low);
        const __m128i tb = _mm_sub_epi16(b, low);
        const __m128i good = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(ta, minus), _mm_cmplt_epi16(ta, span)),
                                           _mm_and_si128(_mm_cmpgt_epi16(tb, minus), _mm_cmplt_epi16(tb, span)));
        if (_mm_movemask_epi8(good) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
        out[i] = static_cast<char>(c);
    }
    return true;
}

void AppendWidenedAscii(std::string_view text, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.reserve(out.size() + n);
    AdviseHugePages(out.data() + out.size(), n * sizeof(char16_t));
    // Through a small block: resizing first would fill the whole string once more.
    char16_t block[4096];
    std::size_t i = 0;
    while (i < n) {
        const std::size_t count = std::min(n - i, sizeof block / sizeof block[0]);
        std::size_t k = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; k + 16 <= count; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k));
            if (_mm_movemask_epi8(v) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k + 8), _mm_unpackhi_epi8(v, zero));
        }
#endif
        for (; k < count && s[i + k] < 0x80; ++k) block[k] = s[i + k];
        out.append(block, k);
        i += k;
        if (k < count) {
            // Not ASCII after all: the rest goes through the general conversion.
            AppendUtf16(reinterpret_cast<const unsigned char*>(text.data()) + i, n - i, out);
            return;
        }
    }
}

} // namespace Nimbrel::Engine
