#include "XsltReport.h"

#include "Failure.h"

#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace Nimbrel::Engine {

thread_local int t_active = 0;
thread_local std::string t_message;
thread_local int t_messageLine = 0;
thread_local bool t_messageLast = false; // the last thing reported was a message

namespace {

// What libxslt reported during the engine's call on this thread (it reports in pieces, through printf-like
// handlers), kept for the message of a failure, and the stylesheet line of the instruction that failed.
thread_local std::string t_report;
thread_local int t_reportLine = 0;

// The last xsl:message, whole up to a bound, with the line of the instruction it ran in: when
// terminate="yes" stopped the transform, it is the failure's message, however many came before.
constexpr std::size_t kMessageBound = 64 * 1024;
thread_local bool t_errorOpen = false; // an error's context line came, its text is next

// libxslt hands a transform's handler two kinds of report: an error, a context line followed by its text
// as "%s", and xsl:message, the message as "%s" with no context line, then a "\n" unless it ends in one.
void NoteMessage(void* transform, const char* format, std::va_list args) {
    const bool text = std::strcmp(format, "%s") == 0;
    if (!text && std::strcmp(format, "\n") == 0) return;
    if (!text || t_errorOpen) {
        t_errorOpen = !text;
        t_messageLast = false;
        return;
    }
    std::va_list copy;
    va_copy(copy, args);
    const char* message = va_arg(copy, const char*);
    va_end(copy);
    std::size_t length = message ? std::strlen(message) : 0;
    if (length > kMessageBound) {
        length = kMessageBound;
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
    }
    try {
        t_message.assign(message ? message : "", length);
    } catch (...) { t_message.clear(); }
    xmlNodePtr inst = static_cast<xsltTransformContextPtr>(transform)->inst;
    t_messageLine = inst ? static_cast<int>(xmlGetLineNo(inst)) : 0;
    t_messageLast = true;
}

void ReportV(void* transform, const char* format, std::va_list args) {
    if (transform) NoteMessage(transform, format, args);
    if (t_reportLine == 0 && transform) {
        if (xmlNodePtr inst = static_cast<xsltTransformContextPtr>(transform)->inst)
            t_reportLine = static_cast<int>(xmlGetLineNo(inst));
    }
    // Compile errors come without a transform: libxslt introduces them with their context,
    // "%s: file %s line %d element %s\n" (%ld in later versions), the line of the stylesheet's node.
    static constexpr char kContext[] = "%s: file %s line %";
    if (t_reportLine == 0 && std::strncmp(format, kContext, sizeof kContext - 1) == 0) {
        std::va_list context;
        va_copy(context, args);
        va_arg(context, const char*);
        va_arg(context, const char*);
        t_reportLine =
            format[sizeof kContext - 1] == 'l' ? static_cast<int>(va_arg(context, long)) : va_arg(context, int);
        va_end(context);
    }
    char piece[512];
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    if (n <= 0) return;
    // libxslt reports the failures of its own allocations nowhere else, and only as text.
    if (std::strstr(piece, "malloc failed") || std::strstr(piece, "out of memory") ||
        std::strstr(piece, "Out of memory") || std::strstr(piece, "copy failed"))
        QuietErrors::RecordAllocationFailure();
    if (t_report.size() >= 1024) return;
    try {
        if (!t_report.empty() && t_report.back() == '\n') t_report.back() = ' ';
        t_report.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
    } catch (...) {}
}

} // namespace

void Report(void* transform, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    ReportV(transform, format, args);
    va_end(args);
}

Status FailWithReport(Status status, Cause error, const char* fallback) noexcept {
    return Fail(status, error, t_report.empty() ? std::string_view(fallback) : std::string_view(t_report),
                t_reportLine);
}

namespace {

// libxslt reports compile errors only through its process-wide generic handler. The engine installs once
// a handler that drops what the engine's own calls on this thread report and passes everything else on to
// the handler that was set before (libxslt's default writes to stderr). A handler set later replaces it,
// and is left as it is.
using ErrorFunc = void (*)(void*, const char*, ...); // xmlGenericErrorFunc without its format attribute
std::atomic<ErrorFunc> g_hostError{nullptr};
std::atomic<void*> g_hostErrorContext{nullptr};

void ForwardError(void*, const char* format, ...) {
    if (!format) return;
    if (t_active > 0) {
        // The engine's own call: kept for the call's failure message, never shown.
        std::va_list args;
        va_start(args, format);
        ReportV(nullptr, format, args);
        va_end(args);
        return;
    }
    const ErrorFunc host = g_hostError.load();
    if (!host) return;
    // The handlers are variadic: the message is formatted here and passed on whole.
    char small[1024];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        host(g_hostErrorContext.load(), "%s", small);
        return;
    }
    std::unique_ptr<char[]> large(length > 0 ? new (std::nothrow) char[static_cast<std::size_t>(length) + 1] : nullptr);
    if (large) std::vsnprintf(large.get(), static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    host(g_hostErrorContext.load(), "%s", large ? large.get() : small);
}

} // namespace

void ForwardErrors() noexcept {
    g_hostErrorContext = xsltGenericErrorContext;
    g_hostError = reinterpret_cast<ErrorFunc>(xsltGenericError);
    xsltSetGenericErrorFunc(nullptr, ForwardError);
}

void ClearReports() noexcept {
    t_report.clear();
    t_reportLine = 0;
    t_message.clear();
    t_messageLine = 0;
    t_messageLast = t_errorOpen = false;
}

} // namespace Nimbrel::Engine
