/*
 * Starts the Qt tests and turns the web view's asynchronous loading and scripting into blocking
 * calls with a time limit. The waits run the event loop until a callback or the view's state meets
 * their condition, so they work only while the application made by RunTests exists.
 */
#include "TestSupport.h"

#include "Startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace TestSupport {

int RunTests(int argc, char** argv, QObject& tests) {
    Startup::PrepareBrowser();
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return QTest::qExec(&tests, argc, argv);
}

bool WaitForLoaded(QWebEngineView& view, const QUrl& url) {
    // loadProgress 100 with the url shown and no load running is "loaded", whichever signal came first.
    return QTest::qWaitFor([&] { return view.url() == url && !view.page()->isLoading(); }, 20000);
}

bool LoadAndWait(QWebEngineView& view, const QUrl& url) {
    bool finished = false;
    bool ok = false;
    // The handler is connected before setUrl so that no signal is missed. It writes to locals by
    // reference, so it must be disconnected before returning, also after a timeout.
    const auto connection = QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool success) {
        finished = true;
        ok = success;
    });
    view.setUrl(url);
    const bool arrived = QTest::qWaitFor([&] { return finished && view.url() == url; }, 20000);
    QObject::disconnect(connection);
    return arrived && ok;
}

QString RunScript(QWebEnginePage& page, const QString& script) {
    QString result = QStringLiteral("<timeout>");
    bool done = false;
    page.runJavaScript(script, [&](const QVariant& value) {
        result = value.toString();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) return QStringLiteral("<timeout>");
    return result;
}

bool WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    // A short write counts as a failure, not only an error.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

} // namespace TestSupport
