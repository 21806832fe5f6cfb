#include <nimbrel/Tarn.h>

#include "Objects.h"
#include "engine/Dom.h"

namespace Nimbrel {

using namespace Engine;

namespace {
// The text body writes, or an empty one when it fails.
template <class Body> std::u16string Markup(Body&& body) noexcept {
    std::u16string xml;
    try {
        if (Failed(body(xml))) xml.clear();
    } catch (...) { xml.clear(); }
    return xml;
}
} // namespace

std::u16string CTarnNode::GetXml() {
    return Markup([&](std::u16string& xml) { return m_pNode ? Engine::GetXml(Detail::Get(m_pNode), xml) : kOk; });
}

std::u16string CTarn::GetXml() {
    return Markup([&](std::u16string& xml) { return m_pDocument ? Detail::Get(m_pDocument)->GetXml(xml) : kOk; });
}

} // namespace Nimbrel
