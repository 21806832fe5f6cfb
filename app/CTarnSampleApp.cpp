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
        dlg.exec();
    }
    Samples::SetSampleHost(nullptr);
    return false;
}
