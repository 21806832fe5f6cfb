#include "OutputEncoder.h"

#if defined(__SSE2__)
#endif

namespace Nimbrel::Engine {

std::unique_ptr<OutputEncoder> MakeEncoder(std::string_view name) {
    if (!IsEncodingName(name)) return nullptr;
    const std::string n(name);
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(n.c_str());
    if (!handler) return nullptr;
    const bool writes = handler->output || handler->iconv_out;
    const bool reads = handler->input || handler->iconv_in;
    const Kind kind = KindOf(name);
    if (!writes || !reads || kind != Kind::Converter) {
        xmlCharEncCloseFunc(handler);
        if (!writes || !reads) return nullptr;
        handler = nullptr;
    }
    // The engine's parser reads the declaration before it knows the encoding, so anything else would not
    // open again; the UTF-16 forms, which it detects, have encoders of their own.
    if (kind == Kind::Converter && !MarkupIsAscii(n.c_str()) && !ShiftsToAscii(n.c_str())) {
        xmlCharEncCloseFunc(handler);
        return nullptr;
    }
    return std::make_unique<OutputEncoder>(kind, handler);
}

} // namespace Nimbrel::Engine
