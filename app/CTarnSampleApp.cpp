#include "CTarnSampleApp.h"

#include "AppIcon.h"
#include "CTarnSampleDlg.h"
#include "QtSampleHost.h"
#include "Samples.h"

CCTarnSampleApp::CCTarnSampleApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(AppIcon::Icon128());
}

bool CCTarnSampleApp::InitInstance() {
    CQtSampleHost host(CQtSampleHost::ApplicationTitle());
    Samples::SetSampleHost(&host);
    {
        CCTarnSampleDlg dlg;
        host.SetOwner(&dlg);
        // What the desktop cannot open is shown in the dialog's own view.
        host.SetShowInstead([&dlg](const QString& path) { dlg.GetHtml().Navigate(path.toStdU16String()); });
        dlg.exec();
        host.SetShowInstead(nullptr);
        host.SetOwner(nullptr);
    }
    Samples::SetSampleHost(nullptr);
    return false;
}
