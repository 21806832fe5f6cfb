// What libxslt reports while the engine compiles or runs a stylesheet: kept on this thread for the
// message of a failure, never shown; reports of other users of libxslt go on to the handler they set.
#pragma once

#include "Cause.h"
#include "Object.h"
#include "Parse.h"

#include <string>

namespace Nimbrel::Engine {

// Set while the engine compiles or runs a stylesheet on this thread.
extern thread_local int t_active;

// The last xsl:message and the line of the instruction it ran in; t_messageLast: it was the last report.
extern thread_local std::string t_message;
extern thread_local int t_messageLine;
extern thread_local bool t_messageLast;

// A transform's error handler (xsltSetTransformErrorFunc).
void Report(void* transform, const char* format, ...);

// Notes the failure with what libxslt reported.
Status FailWithReport(Status status, Cause error, const char* fallback) noexcept;

// Installs the process-wide generic handler that keeps the engine's reports and forwards the others.
void ForwardErrors() noexcept;

// Forgets what the last engine call on this thread reported.
void ClearReports() noexcept;

// One engine call into libxslt on this thread: the reports start empty, failed allocations are counted.
class XsltScope {
public:
    XsltScope() noexcept {
        if (t_active++ == 0) ClearReports();
    }
    ~XsltScope() { --t_active; }
    XsltScope(const XsltScope&) = delete;
    XsltScope& operator=(const XsltScope&) = delete;

    // libxslt carries on after most failed allocations, with part of a stylesheet or result missing.
    bool OutOfMemory() const noexcept { return m_quiet.OutOfMemory(); }

private:
    QuietErrors m_quiet;
};

} // namespace Nimbrel::Engine
