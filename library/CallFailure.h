// How a public call fails with its cause: the one way the classes note why they return FALSE.
#pragma once

#include <nimbrel/Tarn.h>

#include "Diagnosis.h"

#include <string_view>

namespace Nimbrel::Detail {

// Notes cause and message as the reason the call under way fails (unless the engine noted one already)
// and returns FALSE. systemError is the errno of a file call that failed; its text follows the message.
inline BOOL FailCall(TarnError cause, std::string_view message, int systemError = 0) noexcept {
    if (systemError != 0)
        Engine::FailFile(Engine::kFail, ToCause(cause), message, systemError);
    else
        Engine::Fail(Engine::kFail, ToCause(cause), message);
    return 0;
}

} // namespace Nimbrel::Detail
