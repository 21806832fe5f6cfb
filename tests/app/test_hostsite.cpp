// The host site: the key table, the program's own pages, and what the browser is set up to do.
#include "TestSupport.h"
#include "ui/CustomControlSite.h"
#include "ui/HtmlCtrl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

using UI::CCustomControlSite;
using UI::KeyDecision;

// Tests the browser view from two sides. Table-driven tests call its static decisions on keys,
// page addresses and address conversion directly, while the others put a real view over a
// placeholder label, load pages and question them. A browser test creates the view first, shows
// the parent, navigates, waits for the load and only then looks at the page. Titles set by page
// scripts and values returned by test scripts carry the results back. Temporary pages are written
// into the data folder, because being there is what makes a page count as the program's own.
Q_DECLARE_METATYPE(KeyDecision)

namespace {

// A dialog-like parent with the placeholder the view replaces.
struct Host {
    // Declared before the view, so it is destroyed after it. The view is a plain member that
    // becomes a child of this widget; dying first, it leaves the child list before the parent
    // deletes whatever is still in it.
    QWidget parent;
    UI::CHtmlCtrl view;
    // Owned by the parent. Once CreateOverControl() has replaced it, the label is no longer among
    // the parent's children, so this pointer must not be used after that call.
    QLabel* placeholder;

    // The label is created with the address of parent, which works only because parent is declared
    // first. The id is set both as property and as object name, and the finished view is expected
    // to answer to both.
    Host() : placeholder(new QLabel(QStringLiteral("XML"), &parent)) {
        parent.resize(500, 400);
        placeholder->setProperty(UI::kControlIdProperty, 1003);
        placeholder->setObjectName(QStringLiteral("1003"));
        placeholder->setGeometry(10, 20, 300, 200);
    }
    // Needs a view whose CreateOverControl() returned true: GetBrowser() is null before and after
    // a failed creation, and it is dereferenced here without a test. The QVERIFY around the
    // creation ends a test before it gets this far.
    QWebEngineView& Browser() { return *view.GetBrowser(); }
    QWebEnginePage& Page() { return *view.GetBrowser()->page(); }
};

// A widget that records the key presses and shortcut overrides that reach it.
class KeySink : public QWidget {
public:
    using QWidget::QWidget;
    // Compared as a whole list, so order and repeats matter, while overrides is only searched for
    // single keys.
    QList<int> presses;
    QList<int> overrides;

protected:
    // Overriding event() catches both event types in one place. Event filters run before it, so a
    // key that a filter swallows leaves no entry in either list.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress) presses << static_cast<QKeyEvent*>(event)->key();
        if (event->type() == QEvent::ShortcutOverride) overrides << static_cast<QKeyEvent*>(event)->key();
        return QWidget::event(event);
    }
};

// A page of the data folder that the test writes and removes.
class OwnPage {
public:
    // The page has to lie in the data folder itself, since its location decides whether scripts
    // may run on it. The name is joined on directly because DataFolder() ends in a slash.
    OwnPage(const QString& name, const QByteArray& html) : m_path(CCustomControlSite::DataFolder() + name) {
        TestSupport::WriteFile(m_path, html);
    }
    // Runs on every way out of a test, also when a failing QVERIFY returns early, so no page stays
    // behind in the data folder.
    ~OwnPage() { QFile::remove(m_path); }
    // A copy would remove the same file when it goes out of scope, while the other object still
    // hands out its address.
    OwnPage(const OwnPage&) = delete;
    OwnPage& operator=(const OwnPage&) = delete;
    QUrl Url() const { return QUrl::fromLocalFile(m_path); }

private:
    QString m_path;
};

// The title shows whether page scripts ran: it stays "before" without them and becomes "script
// ran" with them. The test can read it from the view without running a script of its own. The
// paragraph is there for the selection test.
const QByteArray kTitlePage = "<html><head><title>before</title></head><body><p>Some text to select.</p>"
                              "<script>document.title = 'script ran';</script></body></html>";

// The process id keeps test programs running at the same time from overwriting each other's pages
// in the shared folder. Process 4711 and "title.html" give "zz-4711-title.html".
QString Unique(const char* name) {
    return QStringLiteral("zz-%1-%2").arg(QCoreApplication::applicationPid()).arg(name);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name. QVERIFY and QCOMPARE return from the slot on failure, so cleanup
// belongs in destructors or ahead of the checks.
class HostSiteTest : public QObject {
    Q_OBJECT
private slots:
    void keyTable_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<KeyDecision>("decision");
        // The first value is bReload, the second bHandled. The two are independent: reloadPass
        // asks for a reload and still lets the key go on to the page.
        const KeyDecision pass{false, false}, handled{false, true}, reloadPass{true, false}, reloadHandled{true, true};
        // Ctrl and Alt: reload, then as Ctrl alone.
        QTest::newRow("Ctrl+Alt+P") << int(Qt::Key_P) << true << true << reloadHandled;
        // C is not one of the swallowed Ctrl commands, so Alt adds the reload and nothing else. P
        // in the row above is one of them and is therefore handled as well.
        QTest::newRow("Ctrl+Alt+C") << int(Qt::Key_C) << true << true << reloadPass;
        QTest::newRow("Ctrl+Alt+X") << int(Qt::Key_X) << true << true << reloadPass;
        // Two steps lead here: F5 has no Ctrl entry, so it is judged as a plain key, and plain F5
        // is swallowed. The reload comes on top because Alt is down too.
        QTest::newRow("Ctrl+Alt+F5") << int(Qt::Key_F5) << true << true << reloadHandled;
        QTest::newRow("Ctrl+Alt+Down") << int(Qt::Key_Down) << true << true << reloadPass;
        // Ctrl alone: the browser's commands are swallowed.
        for (const auto& [name, key] : std::initializer_list<std::pair<const char*, int>>{{"Return", Qt::Key_Return},
                                                                                          {"Enter", Qt::Key_Enter},
                                                                                          {"A", Qt::Key_A},
                                                                                          {"D", Qt::Key_D},
                                                                                          {"F", Qt::Key_F},
                                                                                          {"H", Qt::Key_H},
                                                                                          {"I", Qt::Key_I},
                                                                                          {"N", Qt::Key_N},
                                                                                          {"O", Qt::Key_O},
                                                                                          {"P", Qt::Key_P},
                                                                                          {"F3", Qt::Key_F3},
                                                                                          {"F4", Qt::Key_F4}})
            QTest::addRow("Ctrl+%s", name) << key << true << false << handled;
        // Ctrl with any other key: as with neither held.
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << true << false << pass;
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << true << false << pass;
        QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << true << false << pass;
        // Ctrl does not shield a key that is swallowed on its own: F5 is missing from the Ctrl
        // list above, falls through to the plain rules and is handled there.
        QTest::newRow("Ctrl+F5") << int(Qt::Key_F5) << true << false << handled;
        QTest::newRow("Ctrl+Escape") << int(Qt::Key_Escape) << true << false << handled;
        // Alt without Ctrl: the dialog's keys, never the page's.
        QTest::newRow("Alt+E") << int(Qt::Key_E) << false << true << handled;
        QTest::newRow("Alt+Left") << int(Qt::Key_Left) << false << true << handled;
        QTest::newRow("Alt+F4") << int(Qt::Key_F4) << false << true << handled;
        // Pressing Alt by itself arrives with the Alt flag set and is swallowed like a
        // combination.
        QTest::newRow("Alt") << int(Qt::Key_Alt) << false << true << handled;
        // Neither: Esc and F1 to F14 are swallowed, everything else reaches the page.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false << false << handled;
        // Qt numbers the function keys consecutively, so f = 1 gives Key_F1 and f = 14 gives
        // Key_F1 + 13, which is Key_F14.
        for (int f = 1; f <= 14; ++f) QTest::addRow("F%d", f) << int(Qt::Key_F1) + f - 1 << false << false << handled;
        // The first key past the swallowed range, which pins its upper end.
        QTest::newRow("F15") << int(Qt::Key_F15) << false << false << pass;
        // Return and P appear here on purpose: they are swallowed with Ctrl but must reach the
        // page without it.
        for (const auto& [name, key] :
             std::initializer_list<std::pair<const char*, int>>{{"Up", Qt::Key_Up},
                                                                {"Down", Qt::Key_Down},
                                                                {"Left", Qt::Key_Left},
                                                                {"Right", Qt::Key_Right},
                                                                {"PageUp", Qt::Key_PageUp},
                                                                {"PageDown", Qt::Key_PageDown},
                                                                {"Return", Qt::Key_Return},
                                                                {"Tab", Qt::Key_Tab},
                                                                {"Space", Qt::Key_Space},
                                                                {"P", Qt::Key_P},
                                                                {"Control", Qt::Key_Control}})
            QTest::addRow("%s", name) << key << false << false << pass;
        // The Ctrl key with its own flag set must pass just like the "Control" row without the
        // flag; otherwise the page would miss the start of Ctrl+C.
        QTest::newRow("Ctrl") << int(Qt::Key_Control) << true << false << pass;
    }
    // The two flags are compared one by one, so a failure message names the one that differs.
    void keyTable() {
        QFETCH(int, key);
        QFETCH(bool, ctrl);
        QFETCH(bool, alt);
        QFETCH(KeyDecision, decision);
        const KeyDecision got = CCustomControlSite::TranslateAccelerator(key, ctrl, alt);
        QCOMPARE(got.bReload, decision.bReload);
        QCOMPARE(got.bHandled, decision.bHandled);
    }

    void ownPages_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("own");
        const QString folder = QStringLiteral("/opt/demo/xml/");
        QTest::newRow("about:blank") << QUrl("about:blank") << folder << true;
        QTest::newRow("about:blank, no folder") << QUrl("about:blank") << QString() << true;
        // Has the same scheme as about:blank but is not the program's own, so testing the scheme
        // alone would not be enough.
        QTest::newRow("about:srcdoc") << QUrl("about:srcdoc") << folder << false;
        QTest::newRow("data file") << QUrl::fromLocalFile("/opt/demo/xml/04.xml") << folder << true;
        QTest::newRow("stylesheet") << QUrl::fromLocalFile("/opt/demo/xml/26.xsl") << folder << true;
        QTest::newRow("below the folder") << QUrl::fromLocalFile("/opt/demo/xml/sub/a.xml") << folder << true;
        QTest::newRow("with a fragment") << QUrl("file:///opt/demo/xml/04.xml#top") << folder << true;
        // The folder may be given with or without its final slash, and the answer must be the
        // same.
        QTest::newRow("folder without slash") << QUrl::fromLocalFile("/opt/demo/xml/04.xml") << "/opt/demo/xml" << true;
        // Only what lies below the folder counts. Accepting the folder itself would make a
        // directory listing one of the program's own pages.
        QTest::newRow("the folder itself") << QUrl::fromLocalFile("/opt/demo/xml/") << folder << false;
        // This path also starts with /opt/demo/xml, so only the slash after the folder's name
        // tells the two folders apart.
        QTest::newRow("beside the folder") << QUrl::fromLocalFile("/opt/demo/xml2/04.xml") << folder << false;
        QTest::newRow("the application folder") << QUrl::fromLocalFile("/opt/demo/CTarnSample") << folder << false;
        // As text the path starts with the folder, but it resolves to /opt/demo/secret.xml. The
        // dots have to be resolved before the comparison.
        QTest::newRow("dot-dot out") << QUrl::fromLocalFile("/opt/demo/xml/../secret.xml") << folder << false;
        // The same way out with the dots percent-encoded, so decoding has to come before the dots
        // are resolved.
        QTest::newRow("encoded dot-dot") << QUrl("file:///opt/demo/xml/%2E%2E/secret.xml") << folder << false;
        // The path alone would match. A file address with a host name points to another machine
        // and is refused for that.
        QTest::newRow("another host") << QUrl("file://server/opt/demo/xml/04.xml") << folder << false;
        QTest::newRow("http") << QUrl("http://127.0.0.1/opt/demo/xml/04.xml") << folder << false;
        QTest::newRow("data url") << QUrl("data:text/html,<b>x</b>") << folder << false;
        QTest::newRow("empty") << QUrl() << folder << false;
        // A relative folder owns nothing, even where the page's path ends in the same folder name.
        QTest::newRow("relative folder") << QUrl::fromLocalFile("/xml/04.xml") << "xml/" << false;
    }
    void ownPages() {
        QFETCH(QUrl, url);
        QFETCH(QString, folder);
        QFETCH(bool, own);
        QCOMPARE(CCustomControlSite::IsOwnPage(url, folder), own);
    }

    // The folder depends on where the executable lies, not on the current directory, so the tests
    // that load 04.xml and 26.xsl need them in xml beside the test program.
    void dataFolderIsBesideTheExecutable() {
        QCOMPARE(CCustomControlSite::DataFolder(), QCoreApplication::applicationDirPath() + "/xml/");
    }

    void urlOfAnAddress() {
        QCOMPARE(UI::CHtmlCtrl::UrlOf(u"about:blank"), QUrl("about:blank"));
        QCOMPARE(UI::CHtmlCtrl::UrlOf(u"/opt/demo/xml/04.xml"), QUrl("file:///opt/demo/xml/04.xml"));
        // In a file path the # is part of the name. Parsed as a URL, the text would be cut there
        // and "d.xml" would become a fragment.
        QCOMPARE(UI::CHtmlCtrl::UrlOf(u"/a b/c#d.xml"), QUrl::fromLocalFile("/a b/c#d.xml"));
        // An empty address stays an empty URL and is not turned into a file address.
        QCOMPARE(UI::CHtmlCtrl::UrlOf(u""), QUrl());
    }

    void createdOverThePlaceholder() {
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        QCOMPARE(UI::FindControl(&host.parent, 1003), static_cast<QWidget*>(&host.view));
        // The position is the placeholder's; the size grows by 2 pixels each way, from 300 x 200
        // to 302 x 202.
        QCOMPARE(host.view.geometry(), QRect(10, 20, 302, 202));
        QCOMPARE(host.view.objectName(), QStringLiteral("1003"));
        QVERIFY(host.parent.findChildren<QLabel*>().isEmpty());
        QCOMPARE(host.Browser().geometry(), QRect(0, 0, 302, 202));
        // Qt holds back the resize event of a hidden widget until it is shown. With the parent
        // visible, the browser's new size can be checked straight after resize().
        host.parent.show();
        host.view.resize(320, 240);
        QCOMPARE(host.Browser().geometry(), QRect(0, 0, 320, 240));
        QVERIFY(host.view.GetControlSite());
    }

    void noPlaceholderNoView() {
        Host host;
        // No control has the id 1999, so creation fails before anything is replaced and the label
        // is still there afterwards.
        QVERIFY(!host.view.CreateOverControl(1999, &host.parent));
        QVERIFY(!host.view.GetBrowser());
        QCOMPARE(host.parent.findChildren<QLabel*>().size(), 1);
        host.view.Navigate(u"about:blank"); // harmless
        // Without a browser the address is not even remembered as requested.
        QVERIFY(host.view.GetRequestedAddress().empty());
    }

    void noBrowserNoView() {
        const QByteArray old = qgetenv("QTWEBENGINEPROCESS_PATH");
        qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
        // The answer has to follow the environment variable: false here and true again at the end
        // of the test, so it cannot be kept from an earlier call.
        QVERIFY(!UI::CHtmlCtrl::BrowserAvailable());
        Host host;
        // Kept in a variable so that the environment is restored before the result is checked. A
        // failing QVERIFY returns at once and would leave the bad path to the tests that follow.
        const bool created = host.view.CreateOverControl(1003, &host.parent);
        // qgetenv() gives an empty array for an unset variable too, so an empty value is put back
        // by unsetting it.
        if (old.isEmpty())
            qunsetenv("QTWEBENGINEPROCESS_PATH");
        else
            qputenv("QTWEBENGINEPROCESS_PATH", old);
        QVERIFY(!created);
        QVERIFY(!host.view.GetBrowser());
        // The placeholder is gone all the same, and navigating does nothing.
        QVERIFY(host.parent.findChildren<QLabel*>().isEmpty());
        host.view.Navigate(u"about:blank");
        host.view.Refresh();
        QVERIFY(UI::CHtmlCtrl::BrowserAvailable());
    }

    void settings() {
        Host host;
        QVERIFY(host.view.m_bShowScrollBars);
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        QWebEngineSettings* s = host.Page().settings();
        QVERIFY(s->testAttribute(QWebEngineSettings::ShowScrollBars));
        QVERIFY(!s->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        // With this off, loading a page does not pull the keyboard focus into the browser.
        QVERIFY(!s->testAttribute(QWebEngineSettings::FocusOnNavigationEnabled));
        QCOMPARE(host.Browser().contextMenuPolicy(), Qt::NoContextMenu);
        // A web channel would be the way to offer C++ objects to page scripts; none is attached.
        QVERIFY(!host.Page().webChannel());
        // An off-the-record profile keeps cookies and cache in memory and writes nothing to disk.
        QVERIFY(host.Page().profile()->isOffTheRecord());
        // Compares addresses: the page the site manages must be the very one the browser shows, or
        // its rules would apply to a page nobody sees.
        QCOMPARE(&host.Page(), host.view.GetControlSite()->GetPage());
    }

    void scrollBarsFollowTheOption() {
        Host host;
        // Set before CreateOverControl(), so that the page's settings are made with the option
        // already off.
        host.view.m_bShowScrollBars = false;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        QVERIFY(!host.Page().settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
    }

    void navigateReturnsAtOnce() {
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        // Connected before Navigate(), so no signal can be missed. The count is still 0 afterwards
        // because the test has not returned to the event loop.
        QSignalSpy finished(&host.Page(), &QWebEnginePage::loadFinished);
        const std::u16string file = (CCustomControlSite::DataFolder() + "04.xml").toStdU16String();
        host.view.Navigate(file);
        // Nothing has loaded yet when the call is back.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(host.view.GetRequestedAddress(), file);
        QVERIFY(TestSupport::WaitForLoaded(host.Browser(), QUrl::fromLocalFile(QString::fromStdU16String(file))));
        // The XML file is rendered by the browser as a tree of its markup.
        QTRY_VERIFY(
            TestSupport::RunScript(host.Page(), "document.body ? document.body.innerText : ''").contains("<xmlRoot>"));
    }

    void scriptsRunOnOwnPagesOnly() {
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        // With scripts off by default, only the site's decision can turn them on.
        host.Page().profile()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);

        OwnPage own(Unique("title.html"), kTitlePage);
        QVERIFY(TestSupport::LoadAndWait(host.Browser(), own.Url()));
        QTRY_COMPARE(host.Browser().title(), QStringLiteral("script ran"));
        QVERIFY(host.Page().settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
        // No prompt of any kind came up.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!QApplication::activePopupWidget());

        QTemporaryDir elsewhere;
        const QString other = elsewhere.path() + "/title.html";
        QVERIFY(TestSupport::WriteFile(other, kTitlePage));
        QVERIFY(TestSupport::LoadAndWait(host.Browser(), QUrl::fromLocalFile(other)));
        // A script that does not run sends no signal, so the test gives it time to change the
        // title before checking that it has not.
        QTest::qWait(300);
        QCOMPARE(host.Browser().title(), QStringLiteral("before"));
        QVERIFY(!host.Page().settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

        // about:blank is the program's own as well.
        QVERIFY(TestSupport::LoadAndWait(host.Browser(), QUrl("about:blank")));
        // The third answer in a row after true and false: the decision is taken anew for each page
        // and does not stick after a refusal.
        QVERIFY(host.Page().settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    }

    void ownStylesheetIsShownAsXml() {
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        host.Page().profile()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        // The browser would download a stylesheet; the data folder's one is shown as a document, as
        // one of the program's own pages.
        const QUrl stylesheet = QUrl::fromLocalFile(CCustomControlSite::DataFolder() + "26.xsl");
        host.view.Navigate(stylesheet.toLocalFile().toStdU16String());
        QVERIFY(TestSupport::WaitForLoaded(host.Browser(), stylesheet));
        QTRY_VERIFY(TestSupport::RunScript(host.Page(), "document.body ? document.body.innerText : ''")
                        .contains("<xsl:stylesheet"));
        QVERIFY(host.Page().settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

        // A stylesheet elsewhere is neither shown nor saved.
        QTemporaryDir elsewhere;
        // The copy has the same name and content, so only its folder can make the difference.
        QVERIFY(QFile::copy(stylesheet.toLocalFile(), elsewhere.path() + "/26.xsl"));
        // Created after the first load has ended, so the first entry belongs to the stylesheet
        // elsewhere. Its only argument is the success flag, which must be false.
        QSignalSpy finished(&host.Page(), &QWebEnginePage::loadFinished);
        host.view.Navigate((elsewhere.path() + "/26.xsl").toStdU16String());
        QTRY_VERIFY(!finished.isEmpty());
        QCOMPARE(finished.front().front().toBool(), false);
        QTest::qWait(300);
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"26.xsl"});
    }

    void localPagesCannotReachRemoteAddresses() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        // Connections are closed without an answer, since only their arrival counts. A fetch
        // dropped like this fails as a blocked one does, so the title "refused" proves nothing
        // alone and the count decides.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            ++connections;
            server.nextPendingConnection()->close();
        });
        const QByteArray port = QByteArray::number(server.serverPort());
        // The page tries three ways out: an image, a frame and a fetch. Only the fetch reports
        // back, through the title.
        const QByteArray html = "<html><head><title>wait</title></head><body><img src='http://127.0.0.1:" + port +
                                "/i.png'><iframe src='http://127.0.0.1:" + port +
                                "/f.html'></iframe><script>fetch('http://127.0.0.1:" + port +
                                "/x').then(function () { document.title = 'reached'; }, function () { "
                                "document.title = 'refused'; });</script></body></html>";
        OwnPage own(Unique("remote.html"), html);

        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        QVERIFY(TestSupport::LoadAndWait(host.Browser(), own.Url()));
        QTRY_COMPARE(host.Browser().title(), QStringLiteral("refused"));
        // The title says nothing about the image and the frame, so they get extra time to turn up
        // at the server.
        QTest::qWait(300);
        QCOMPARE(connections, 0);

        // The same page in a browser that allows it does reach the server: the test can see a request.
        QWebEngineView plain;
        plain.page()->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        plain.resize(300, 200);
        plain.show();
        QVERIFY(TestSupport::LoadAndWait(plain, own.Url()));
        QTRY_VERIFY_WITH_TIMEOUT(connections > 0, 10000);
    }

    void pageTextCannotBeSelected() {
        OwnPage own(Unique("select.html"), kTitlePage);
        // Selects everything in the body and then reads the selection back; the value of the last
        // expression is the script's result.
        const QString selectAll = "window.getSelection().selectAllChildren(document.body);"
                                  "window.getSelection().toString()";
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        QVERIFY(TestSupport::LoadAndWait(host.Browser(), own.Url()));
        QTRY_COMPARE(TestSupport::RunScript(host.Page(), "getComputedStyle(document.body).userSelect"),
                     QStringLiteral("none"));
        QCOMPARE(TestSupport::RunScript(host.Page(), selectAll), QString());
        // An XML file of the data folder as well.
        QVERIFY(
            TestSupport::LoadAndWait(host.Browser(), QUrl::fromLocalFile(CCustomControlSite::DataFolder() + "04.xml")));
        QTRY_COMPARE(TestSupport::RunScript(host.Page(), selectAll), QString());

        // A plain browser selects the same text: the selection script is what keeps it from doing so.
        QWebEngineView plain;
        plain.resize(300, 200);
        plain.show();
        QVERIFY(TestSupport::LoadAndWait(plain, own.Url()));
        QVERIFY(TestSupport::RunScript(*plain.page(), selectAll).contains("Some text to select."));
    }

    void noExternalObject() {
        OwnPage own(Unique("external.html"), kTitlePage);
        // Gives two parts joined by a bar: the type of qt, and the sorted member names behind
        // window.external. typeof does not throw on an undeclared name, so a missing qt yields
        // "undefined".
        const QString probe = "[typeof qt, typeof window.external === 'object' ? "
                              "Object.getOwnPropertyNames(Object.getPrototypeOf(window.external)).sort().join(',') : "
                              "typeof window.external].join('|')";
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        QVERIFY(TestSupport::LoadAndWait(host.Browser(), own.Url()));
        const QString ours = TestSupport::RunScript(host.Page(), probe);
        QVERIFY2(ours.startsWith("undefined|"), qPrintable(ours));
        // What a page gets is what the browser gives any page, nothing more.
        QWebEngineView plain;
        plain.resize(300, 200);
        plain.show();
        QVERIFY(TestSupport::LoadAndWait(plain, own.Url()));
        // Comparing with a plain view instead of a fixed list keeps the test independent of what
        // the installed engine offers.
        QCOMPARE(ours, TestSupport::RunScript(*plain.page(), probe));
    }

    void keysFilteredOnEveryChild() {
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        // A child the browser adds later (its key widget can be replaced) is filtered as well.
        auto* sink = new KeySink(&host.Browser());
        // Lets events queued when the child was added run before the first key is sent.
        QCoreApplication::processEvents();
        const QList<int> keys = {Qt::Key_F5, Qt::Key_Escape, Qt::Key_F11, Qt::Key_A, Qt::Key_Down};
        for (const int key : keys) {
            QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier);
            // A new key event starts out accepted. Qt sends shortcut overrides ignored, so that
            // accepting one means claiming the key, and the test does the same.
            shortcut.ignore();
            QCoreApplication::sendEvent(sink, &shortcut);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(sink, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(sink, &release);
        }
        // Handled keys reach the widget in neither form; the others in both.
        QCOMPARE(sink->presses, QList<int>({Qt::Key_A, Qt::Key_Down}));
        for (const int key : {int(Qt::Key_F5), int(Qt::Key_Escape), int(Qt::Key_F11)})
            QVERIFY(!sink->overrides.contains(key));
        for (const int key : {int(Qt::Key_A), int(Qt::Key_Down)}) QVERIFY(sink->overrides.contains(key));
    }

    void noContextMenuOnRightClick() {
        Host host;
        QVERIFY(host.view.CreateOverControl(1003, &host.parent));
        host.parent.show();
        QVERIFY(
            TestSupport::LoadAndWait(host.Browser(), QUrl::fromLocalFile(CCustomControlSite::DataFolder() + "04.xml")));
        // The focus proxy is the inner widget that takes the page's input; a click sent to the
        // view itself would not reach the page.
        QWidget* target = host.Browser().focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
        QTest::qWait(500);
        QVERIFY(!QApplication::activePopupWidget());
        // A menu is a top-level window of its own, so this also finds a visible one that is not
        // the active popup.
        for (QWidget* top : QApplication::topLevelWidgets()) QVERIFY(!(qobject_cast<QMenu*>(top) && top->isVisible()));
    }
};

NIMBREL_APP_TEST_MAIN(HostSiteTest)
#include "test_hostsite.moc"
