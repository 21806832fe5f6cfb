#include "Failure.h"

#include <cstring>

namespace Nimbrel::Engine {

namespace {
thread_local Failure t_failure;

// Messages may quote input: bytes that are not UTF-8 become "?", so the text always converts.
void AssignText(std::string& out, std::string_view text) {
    out.clear();
    // Enough for the whole result: a bad byte becomes one "?", so the output is never longer than
    // the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so 2 bytes; a stray
        // continuation byte such as 0x80 matches no case and gives 0.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        if (!valid) {
            out.push_back('?');
            // Skips only the bad byte, so what follows is still read: C3 41 becomes "?A".
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    // libxml2's messages end with a line feed.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
}
} // namespace

// The reference is to the live record, so a later ClearFailure or Fail on this thread changes what
// it shows.
const Failure& CurrentFailure() noexcept { return t_failure; }

void ClearFailure() noexcept {
    t_failure.error = Cause::None;
    t_failure.line = t_failure.column = t_failure.systemError = 0;
    t_failure.message.clear();
}

Status Fail(Status status, Cause error, std::string_view message, int line, int column) noexcept {
    if (t_failure.error != Cause::None) return status;
    t_failure.error = error;
    t_failure.line = line > 0 ? line : 0;
    t_failure.column = column > 0 ? column : 0;
    t_failure.systemError = 0;
    try {
        AssignText(t_failure.message, message);
    } catch (...) {
        t_failure.message.clear(); // the cause is kept without its text
    }
    return status;
}

Status FailOutOfMemory(std::string_view message) noexcept { return Fail(kOutOfMemory, Cause::OutOfMemory, message); }

Status FailRefusal(Status status) noexcept {
    switch (status) {
    case kUnknownEncoding:
        return Fail(status, Cause::Encoding, "the encoding is unknown or would not read back");
    case kUnencodable:
        return Fail(status, Cause::NotRepresentable,
                    "a name, comment or processing instruction holds a character the encoding cannot represent");
    case kUnwritable:
        return Fail(status, Cause::NotRepresentable, "the content cannot be written as XML text");
    case kBadDeclaration:
        return Fail(status, Cause::NotRepresentable, "the xml processing instruction is not an XML declaration");
    case kUndeclaredEntity:
        return Fail(status, Cause::NotRepresentable,
                    "a reference to an undeclared entity would not open again without the parameter entity");
    default:
        return status;
    }
}

Status FailFile(Status status, Cause error, std::string_view message, int errorNumber) noexcept {
    if (t_failure.error != Cause::None) return status;
    char buffer[256];
    // The GNU strerror_r, which returns the text (in buffer or a static string).
    const char* text = errorNumber != 0 ? strerror_r(errorNumber, buffer, sizeof buffer) : nullptr;
    try {
        std::string full(message);
        if (text) full.append(": ").append(text);
        Fail(status, error, full);
    } catch (...) { Fail(status, error); }
    t_failure.systemError = errorNumber;
    return status;
}

} // namespace Nimbrel::Engine
