// Why an engine call failed, noted where the failure happens: the parser's error handler, a bound that
// trips, a file call, the serializer. Each thread has one record; a public call clears it first and
// copies it out when it fails.
#pragma once

#include "Object.h"

#include <string>
#include <string_view>

namespace Nimbrel::Engine {

struct Failure {
    Cause error = Cause::None;
    int line = 0;
    int column = 0;
    int systemError = 0;
    std::string message; // UTF-8
};

// The calling thread's record: the first cause noted since it was last cleared.
const Failure& CurrentFailure() noexcept;
void ClearFailure() noexcept;

// Notes the cause unless one is noted already, and returns status, so that a failing return can say why.
Status Fail(Status status, Cause error, std::string_view message = {}, int line = 0, int column = 0) noexcept;
// Memory ran out: notes Cause::OutOfMemory with message and returns kOutOfMemory.
Status FailOutOfMemory(std::string_view message = "memory ran out") noexcept;
// Notes the cause of one of the writer's refusals (kUnknownEncoding, kUnencodable, kUnwritable,
// kBadDeclaration, kUndeclaredEntity) and returns it; any other status is returned as it is.
Status FailRefusal(Status status) noexcept;
// A failed file call: errorNumber (errno) is kept, and its text follows message.
Status FailFile(Status status, Cause error, std::string_view message, int errorNumber) noexcept;

} // namespace Nimbrel::Engine
