#include "Startup.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Startup {

namespace {
constexpr char kProgram[] = "CTarnSample";

QtMessageHandler g_previousHandler = nullptr;
std::vector<std::pair<QtMsgType, QString>> g_kept;

void KeepMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        g_kept.emplace_back(type, message);
        return;
    }
    // The platform could not be started: whatever Qt would print, the cause is the display.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        std::fprintf(stderr, "%s: cannot open a display for the dialog\n", kProgram);
    else
        std::fprintf(stderr, "%s: cannot open the display %s (no X server there, or it refuses the connection)\n",
                     kProgram, display.constData());
    std::fflush(stderr);
    std::_Exit(1);
}
} // namespace

std::string DisplayProblem(const char* platform, const char* display, const char* waylandDisplay) {
    const auto empty = [](const char* value) { return !value || !*value; };
    // The first plugin of the list decides; a plugin that draws without a display needs none.
    std::string_view name = empty(platform) ? std::string_view() : std::string_view(platform);
    name = name.substr(0, name.find(';'));
    name = name.substr(0, name.find(':'));
    const std::string prefix = std::string(kProgram) + ": no display to show the dialog on";
    if (name.empty()) {
        if (empty(display) && empty(waylandDisplay)) return prefix + " (DISPLAY is not set)";
        return {};
    }
    if (name == "xcb" && empty(display)) return prefix + " (DISPLAY is not set)";
    return {};
}

void PrepareBrowser() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The program reports nothing itself; the browser's start-up notes ("Sandboxing disabled by
    // user.") stay quiet too, unless QT_LOGGING_RULES asks for them.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false\nqt.webenginecontext.info=false"));
}

void WatchPlatformStart() { g_previousHandler = qInstallMessageHandler(KeepMessage); }

void EndPlatformWatch() {
    qInstallMessageHandler(g_previousHandler);
    const QMessageLogContext context;
    if (g_previousHandler)
        for (const auto& [type, message] : g_kept) g_previousHandler(type, context, message);
    g_kept.clear();
}

} // namespace Startup
