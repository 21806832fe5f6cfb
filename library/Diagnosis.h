// The diagnostic of a public call: the engine's record of why it failed, copied into the object.
#pragma once

#include <nimbrel/Tarn.h>

#include "engine/Failure.h"
#include "engine/Utf.h"

#include <new>

namespace Nimbrel::Detail {

// Runs body (returning BOOL) with a clear record and leaves out holding why it failed, or None.
template <class Body> BOOL Diagnosed(TarnDiagnostic& out, Body&& body) noexcept {
    Engine::ClearFailure();
    BOOL result = 0;
    try {
        result = body();
    } catch (const std::bad_alloc&) {
        Engine::Fail(Engine::kOutOfMemory, TarnError::OutOfMemory, "memory ran out");
    } catch (...) {}
    const Engine::Failure& failure = Engine::CurrentFailure();
    out.error = result ? TarnError::None : failure.error == TarnError::None ? TarnError::Other : failure.error;
    out.line = result ? 0 : failure.line;
    out.column = result ? 0 : failure.column;
    out.systemError = result ? 0 : failure.systemError;
    out.message.clear();
    try {
        if (!result) Engine::AppendUtf16(failure.message, out.message);
    } catch (...) { out.message.clear(); }
    Engine::ClearFailure();
    return result;
}

} // namespace Nimbrel::Detail
