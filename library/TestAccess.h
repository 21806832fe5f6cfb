// What the library's own tests read below the public classes. Neither installed nor exported: only a
// program that links the library's static build (as the tests do) reaches it.
#pragma once

#include <nimbrel/Tarn.h>

#include "Objects.h"
#include "engine/Dom.h"

#include <cstdint>

namespace Nimbrel::TestAccess {

// The engine document of document; null without one.
inline Engine::Document* EngineDocument(const CTarn& document) noexcept {
    return Detail::Get(Detail::DocumentOf(document));
}

// The engine version of document's class (60, 30, 50, 40, 26; 0 for the version-independent one or without one).
inline std::int32_t EngineVersion(const CTarn& document) noexcept {
    const Engine::Document* engine = EngineDocument(document);
    return engine ? engine->Version() : 0;
}

} // namespace Nimbrel::TestAccess
