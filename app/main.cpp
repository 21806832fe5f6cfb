// CTarnSample: the demonstration dialog of the Nimbrel library.
#include "CTarnSampleApp.h"
#include "Startup.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    const std::string problem =
        Startup::DisplayProblem(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    Startup::PrepareBrowser();
    // Qt WebEngine draws through OpenGL contexts shared with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Startup::WatchPlatformStart();
    CCTarnSampleApp app(argc, argv);
    Startup::EndPlatformWatch();
    app.InitInstance();
    return 0;
}
