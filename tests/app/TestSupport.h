// What the dialog's tests share: their main(), a recording sample host and small waits.
#pragma once

#include "Samples.h"

#include <QString>
#include <QUrl>

#include <string>
#include <vector>

class QWebEngineView;
class QWebEnginePage;

namespace TestSupport {

// Prepares the browser as the program does, makes the application and runs the test object.
int RunTests(int argc, char** argv, QObject& tests);

// One thing the samples showed: a box, or a file handed to the desktop.
struct Shown {
    enum Kind { Box, Shell } kind;
    std::u16string text; // the box text, or the path
    unsigned type = 0;   // the box type
    std::u16string verb; // the desktop verb
    bool operator==(const Shown&) const = default;
};

class RecordingHost : public Samples::ISampleHost {
public:
    RecordingHost() { Samples::SetSampleHost(this); }
    ~RecordingHost() override { Samples::SetSampleHost(nullptr); }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    void MessageBox(const std::u16string& text, unsigned type) override {
        shown.push_back({Shown::Box, text, type, {}});
    }
    void ShellExecute(const std::u16string& verb, const std::u16string& path) override {
        shown.push_back({Shown::Shell, path, 0, verb});
    }
    std::vector<Shown> shown;
};

// Navigates the view's page to url and waits (up to 20 s) until it has loaded; false when it did not.
bool LoadAndWait(QWebEngineView& view, const QUrl& url);
// Waits (up to 20 s) until the view shows url, loaded; false when it does not.
bool WaitForLoaded(QWebEngineView& view, const QUrl& url);
// Runs script in the page's main world and returns its result as text ("<timeout>" after 10 s).
QString RunScript(QWebEnginePage& page, const QString& script);
// Writes text to path; false on failure.
bool WriteFile(const QString& path, const QByteArray& text);
// The text of the samples' messages, in UTF-8 for failure output.
QString Text(const std::u16string& text);

} // namespace TestSupport

#define NIMBREL_APP_TEST_MAIN(TestClass)                                                                               \
    int main(int argc, char** argv) {                                                                                  \
        TestClass tests;                                                                                               \
        return TestSupport::RunTests(argc, argv, tests);                                                               \
    }
