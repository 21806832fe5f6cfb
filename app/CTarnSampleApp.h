// The application object of CTarnSample.
#pragma once

#include <QApplication>

class CCTarnSampleApp : public QApplication {
    Q_OBJECT
public:
    CCTarnSampleApp(int& argc, char** argv);

    // Runs the main dialog modally; returns false, so that the program ends when the dialog closes.
    bool InitInstance();
};
