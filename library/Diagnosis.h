// The diagnostic of a public call: the engine's record of why it failed, copied into the object.
#pragma once

#include <nimbrel/Tarn.h>

#include "engine/Failure.h"
#include "engine/Utf.h"

#include <new>

namespace Nimbrel::Detail {

// The one place where engine causes and public errors meet: they share names and numbers.
#define NIMBREL_SAME_CAUSE(name)                                                                                       \
    static_assert(static_cast<int>(Engine::Cause::name) == static_cast<int>(TarnError::name));
NIMBREL_SAME_CAUSE(None)
NIMBREL_SAME_CAUSE(FileMissing)
NIMBREL_SAME_CAUSE(NotWellFormed)
NIMBREL_SAME_CAUSE(EntityExpansion)
NIMBREL_SAME_CAUSE(NestingDepth)
NIMBREL_SAME_CAUSE(AttributeCount)
NIMBREL_SAME_CAUSE(InputSize)
NIMBREL_SAME_CAUSE(ExternalEntity)
NIMBREL_SAME_CAUSE(Encoding)
NIMBREL_SAME_CAUSE(NotRepresentable)
NIMBREL_SAME_CAUSE(Io)
NIMBREL_SAME_CAUSE(OutOfMemory)
NIMBREL_SAME_CAUSE(NoDocument)
NIMBREL_SAME_CAUSE(InvalidPath)
NIMBREL_SAME_CAUSE(NotStylesheet)
NIMBREL_SAME_CAUSE(NoStylesheet)
NIMBREL_SAME_CAUSE(TransformFailed)
NIMBREL_SAME_CAUSE(Unavailable)
NIMBREL_SAME_CAUSE(Other)
#undef NIMBREL_SAME_CAUSE

constexpr TarnError ToTarnError(Engine::Cause cause) noexcept { return static_cast<TarnError>(cause); }
constexpr Engine::Cause ToCause(TarnError error) noexcept { return static_cast<Engine::Cause>(error); }

// Runs body (returning BOOL) with a clear record and leaves out holding why it failed, or None.
template <class Body> BOOL Diagnosed(TarnDiagnostic& out, Body&& body) noexcept {
    Engine::ClearFailure();
    BOOL result = 0;
    try {
        result = body();
    } catch (const std::bad_alloc&) {
        Engine::Fail(Engine::kOutOfMemory, Engine::Cause::OutOfMemory, "memory ran out");
    } catch (...) {}
    const Engine::Failure& failure = Engine::CurrentFailure();
    out.error = result                                 ? TarnError::None
                : failure.error == Engine::Cause::None ? TarnError::Other
                                                       : ToTarnError(failure.error);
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
