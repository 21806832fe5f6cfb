// The real dialog in a real X window (Xvfb), driven with real X input through xdotool: the modifier
// state that the key filter reads is the X server's, which only real input sets.
#include "CTarnSampleDlg.h"
#include "QtSampleHost.h"
#include "TestSupport.h"
#include "ui/CustomControlSite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include <functional>

namespace {

bool Xdo(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// A real click with the given button at the centre of rect in widget's coordinates.
bool ClickAt(QWidget* widget, const QRect& rect, int button = 1) {
    const QPoint point = widget->mapToGlobal(rect.center());
    // No --sync: it waits for a motion that never comes when the pointer is already there.
    if (!Xdo({"mousemove", QString::number(point.x()), QString::number(point.y())})) return false;
    QTest::qWait(100);
    return Xdo({"click", QString::number(button)});
}
bool Click(QWidget* widget, int button = 1) { return ClickAt(widget, widget->rect(), button); }

// Keys pressed with modifiers held down for real, released only once until() holds: the filter reads
// the keyboard as it is when the program gets to a key, which may be a while after it was pressed.
bool KeysWhileHolding(const QStringList& modifiers, const QStringList& keys, const std::function<bool()>& until) {
    bool ok = true;
    for (const QString& m : modifiers) ok = Xdo({"keydown", m}) && ok;
    ok = Xdo(QStringList{"key", "--delay", "80"} + keys) && ok;
    ok = QTest::qWaitFor(until, 15000) && ok;
    for (const QString& m : modifiers) ok = Xdo({"keyup", m}) && ok;
    return ok;
}

QTreeWidgetItem* ItemOf(QTreeWidget* tree, int number) {
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i)
            if (tree->topLevelItem(g)->child(i)->data(0, Qt::UserRole).toInt() == number)
                return tree->topLevelItem(g)->child(i);
    return nullptr;
}

QList<QWidget*> VisibleTopLevels() {
    QList<QWidget*> visible;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) visible << widget;
    return visible;
}

// Records the keys it receives; its title is new with every load of the document.
const char kKeyPage[] = R"(<html><head><title>keys</title></head><body style="height: 3000px"><p>keys</p><script>
document.title = 'loaded ' + Date.now() + ' ' + Math.random();
window.keylog = [];
document.addEventListener('keydown', function (e) {
    keylog.push(e.key + (e.ctrlKey ? '+ctrl' : '') + (e.altKey ? '+alt' : ''));
}, true);
</script></body></html>)";

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CQtSampleHost> m_host;
    std::unique_ptr<CCTarnSampleDlg> m_dlg;
    QString m_strKeyPage;

    QWebEngineView& View() { return *m_dlg->GetHtml().GetBrowser(); }
    QString Data(const QString& name) { return UI::CCustomControlSite::DataFolder() + name; }
    QStringList KeyLog() {
        return TestSupport::RunScript(*View().page(), "window.keylog ? keylog.join(' ') : '<none>'").split(u' ');
    }
    bool SelectByClick(int number) {
        QTreeWidget* tree = m_dlg->GetTree();
        QTreeWidgetItem* item = ItemOf(tree, number);
        tree->scrollToItem(item);
        return ClickAt(tree->viewport(), tree->visualItemRect(item)) &&
               QTest::qWaitFor([&] { return m_dlg->GetSample() == number; }, 10000);
    }
    // Loads the key page and gives it the focus with a real click.
    bool FocusKeyPage() {
        // By way of a blank page: going to the address shown would be a reload.
        m_dlg->GetHtml().Navigate(u"about:blank");
        if (!TestSupport::WaitForLoaded(View(), QUrl("about:blank"))) return false;
        m_dlg->GetHtml().Navigate(m_strKeyPage.toStdU16String());
        if (!TestSupport::WaitForLoaded(View(), QUrl::fromLocalFile(m_strKeyPage))) return false;
        return FocusView();
    }
    bool FocusView() {
        m_dlg->activateWindow();
        if (!QTest::qWaitForWindowActive(m_dlg.get())) return false;
        return Click(&View()) && QTest::qWaitFor(
                                     [&] {
                                         QWidget* focus = QApplication::focusWidget();
                                         return focus && View().isAncestorOf(focus);
                                     },
                                     10000);
    }
    // Sends a plain key that reaches the page and waits until the page has it: every key before it
    // has then been dealt with.
    bool Sentinel() {
        if (!Xdo({"key", "z"})) return false;
        return QTest::qWaitFor([&] { return KeyLog().contains("z"); }, 10000);
    }
    // Keys with Ctrl held, then Ctrl+Z, which reaches the page: Ctrl is let go once it has.
    bool WithCtrl(const QStringList& keys) {
        return KeysWhileHolding({"ctrl"}, keys + QStringList{"z"}, [&] { return KeyLog().contains("z+ctrl"); });
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(Xdo({"getmouselocation"}), "xdotool does not work on this display");
        m_host = std::make_unique<CQtSampleHost>(CQtSampleHost::ApplicationTitle());
        Samples::SetSampleHost(m_host.get());
        m_strKeyPage = Data(QStringLiteral("zz-keys-%1.html").arg(QCoreApplication::applicationPid()));
        QVERIFY(TestSupport::WriteFile(m_strKeyPage, kKeyPage));
        // As the program runs it: modal, in a real window.
        m_dlg = std::make_unique<CCTarnSampleDlg>();
        m_dlg->setWindowModality(Qt::ApplicationModal);
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        // The tree takes the focus first, as it does in the program, before any test moves it.
        m_dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        QTRY_VERIFY(m_dlg->GetTree()->hasFocus());
        QVERIFY(m_dlg->GetHtml().GetBrowser());
        // As the program does: the boxes belong to the dialog.
        m_host->SetOwner(m_dlg.get());
    }
    void cleanupTestCase() {
        Xdo({"keyup", "ctrl", "alt"});
        m_dlg.reset();
        Samples::SetSampleHost(nullptr);
        QFile::remove(m_strKeyPage);
    }

    void selectRenderExecute() {
        QVERIFY(SelectByClick(4));
        const QUrl input = QUrl::fromLocalFile(Data("04.xml"));
        QVERIFY(TestSupport::WaitForLoaded(View(), input));
        // Rendered: the page holds the file's markup, and the view shows dark text on its white.
        QTRY_VERIFY(TestSupport::RunScript(*View().page(), "document.body ? document.body.innerText : ''")
                        .contains("<xmlRoot>"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage image = View().grab().toImage();
                int dark = 0;
                for (int y = 0; y < image.height(); y += 2)
                    for (int x = 0; x < image.width(); x += 2) dark += qGray(image.pixel(x, y)) < 128;
                return dark > 100;
            }(),
            10000);

        // "Open existing file" shows nothing on selection; Execute shows its box and then its file.
        QVERIFY(SelectByClick(1));
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl("about:blank")));
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool closed = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            closer.stop();
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // Closed as the user would: a real click on its button.
            closed = Click(box->button(QMessageBox::Ok));
        });
        closer.start(100);
        QPushButton* execute = m_dlg->findChild<QPushButton*>(QStringLiteral("1004"));
        QVERIFY(Click(execute));
        const QUrl output = QUrl::fromLocalFile(Data("01.xml"));
        QVERIFY(TestSupport::WaitForLoaded(View(), output));
        QVERIFY(closed);
        QCOMPARE(title, QStringLiteral("test_window"));
        QCOMPARE(text, "The file has been opened successfully, nothing we do.\nFile: " + Data("01.xml"));
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(QString::fromStdU16String(m_dlg->GetHtml().GetRequestedAddress()), Data("01.xml"));
        QTRY_VERIFY(TestSupport::RunScript(*View().page(), "document.body ? document.body.innerText : ''")
                        .contains("Hello from 01.xml"));
    }

    void tabGoesRoundTheTemplateStops() {
        QVERIFY(SelectByClick(4));
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl::fromLocalFile(Data("04.xml"))));
        QWidget* tree = m_dlg->GetTree();
        QTRY_VERIFY(tree->hasFocus());
        QWidget* const order[] = {UI::FindControl(m_dlg.get(), 1001), UI::FindControl(m_dlg.get(), 1002),
                                  UI::FindControl(m_dlg.get(), 1004), tree};
        for (QWidget* expected : order) {
            QVERIFY(Xdo({"key", "Tab"}));
            QTRY_COMPARE(QApplication::focusWidget(), expected);
        }
        for (int i = 2; i >= 0; --i) {
            QVERIFY(Xdo({"key", "shift+Tab"}));
            QTRY_COMPARE(QApplication::focusWidget(), order[i]);
        }
        // Leaving the view, entered with a click, Tab goes on where the view lies in the template.
        QVERIFY(FocusView());
        QVERIFY(KeysWhileHolding({"shift"}, {"Tab"}, [&] { return QApplication::focusWidget() == order[1]; }));
        tree->setFocus();
    }

    void rightClickShowsNoMenu() {
        QVERIFY(SelectByClick(4));
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl::fromLocalFile(Data("04.xml"))));
        const QList<QWidget*> before = VisibleTopLevels();
        QVERIFY(Click(&View(), 3));
        QTest::qWait(700);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(VisibleTopLevels(), before);

        // A plain browser shows its menu for the same click: the test sees a menu when there is one.
        // A window of the dialog's own, so that the dialog's modality lets input reach it.
        QWebEngineView plain(m_dlg.get());
        plain.setWindowFlag(Qt::Window);
        plain.setGeometry(m_dlg->geometry().right() + 10, 10, 300, 200);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QVERIFY(TestSupport::LoadAndWait(plain, QUrl::fromLocalFile(Data("04.xml"))));
        QVERIFY(Click(&plain, 3));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu*>(QApplication::activePopupWidget()), 10000);
        QApplication::activePopupWidget()->close();
    }

    void browserKeysDoNothing() {
        QVERIFY(FocusKeyPage());
        QSignalSpy starts(View().page(), &QWebEnginePage::loadStarted);
        const QList<QWidget*> before = VisibleTopLevels();
        QVERIFY(Xdo({"key", "F5"}));
        QVERIFY(Sentinel());
        QCOMPARE(starts.count(), 0);
        QVERIFY(WithCtrl({"p"}));
        QCOMPARE(starts.count(), 0);
        QVERIFY(Xdo({"key", "F11"}));
        QVERIFY(WithCtrl({"n", "o", "f"}));
        QVERIFY(Xdo({"key", "Escape"}));
        QVERIFY(Sentinel());
        const QStringList log = KeyLog();
        for (const char* key : {"F5", "p+ctrl", "F11", "n+ctrl", "o+ctrl", "f+ctrl", "Escape"})
            QVERIFY2(!log.contains(key), key);
        QCOMPARE(starts.count(), 0);
        QCOMPARE(VisibleTopLevels(), before);
        // Esc in the view does not end the dialog either.
        QVERIFY(m_dlg->isVisible());
    }

    void copyAndArrowsReachThePage() {
        QVERIFY(FocusKeyPage());
        QVERIFY(Xdo({"key", "--delay", "80", "Down", "Up", "Left", "Right", "Next", "Prior"}));
        QVERIFY(WithCtrl({"c"}));
        const QStringList log = KeyLog();
        for (const char* key : {"ArrowDown", "ArrowUp", "ArrowLeft", "ArrowRight", "PageDown", "PageUp", "c+ctrl"})
            QVERIFY2(log.contains(key), qPrintable(QString(key) + " missing from " + log.join(' ')));
    }

    void ctrlAltReloads() {
        QVERIFY(FocusKeyPage());
        QTRY_VERIFY(View().title().startsWith(QLatin1String("loaded ")));
        const QString first = View().title();
        QSignalSpy loads(View().page(), &QWebEnginePage::loadFinished);
        // The page is loaded again, at the same address: a new document ran its script.
        QVERIFY(KeysWhileHolding({"ctrl", "alt"}, {"x"}, [&] {
            return View().title() != first && View().title().startsWith(QLatin1String("loaded "));
        }));
        QTRY_VERIFY_WITH_TIMEOUT(loads.count() >= 1, 10000);
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl::fromLocalFile(m_strKeyPage)));
        // Ctrl alone does not reload.
        QVERIFY(FocusView());
        QTest::qWait(300);
        const QString second = View().title();
        loads.clear();
        QVERIFY(WithCtrl({"x"}));
        QCOMPARE(loads.count(), 0);
        QCOMPARE(View().title(), second);
    }

    void altERunsExecuteFromTheView() {
        QVERIFY(SelectByClick(3));
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl("about:blank")));
        QFile::remove(Data("03.xml"));
        QVERIFY(FocusView());
        // "Load from string" shows no box; the view goes to the file it wrote.
        const std::u16string written = Data("03.xml").toStdU16String();
        QVERIFY(KeysWhileHolding({"alt"}, {"e"}, [&] { return m_dlg->GetHtml().GetRequestedAddress() == written; }));
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl::fromLocalFile(Data("03.xml"))));
        QVERIFY(QFile::exists(Data("03.xml")));
    }

    void ownPageScriptRunsWithoutPrompt() {
        const QString page = Data(QStringLiteral("zz-title-%1.html").arg(QCoreApplication::applicationPid()));
        QVERIFY(TestSupport::WriteFile(
            page, "<html><head><title>before</title></head><body><script>document.title = 'script ran';</script>"
                  "</body></html>"));
        const QList<QWidget*> before = VisibleTopLevels();
        m_dlg->GetHtml().Navigate(page.toStdU16String());
        const bool ran = QTest::qWaitFor([&] { return View().title() == QLatin1String("script ran"); }, 10000);
        QFile::remove(page);
        QVERIFY(ran);
        QCOMPARE(VisibleTopLevels(), before);
        QVERIFY(!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    }

    void withoutALauncherTheResultIsShownInTheView() {
        // No launcher on the PATH, only the tool that drives the test: as the program does, the host
        // shows the file in the view.
        QTemporaryDir bin;
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("xdotool")), bin.path() + "/xdotool"));
        struct PathFor {
            QByteArray saved = qgetenv("PATH");
            explicit PathFor(const QString& path) { qputenv("PATH", path.toUtf8()); }
            ~PathFor() { qputenv("PATH", saved); }
        } path(bin.path());
        QVERIFY(CQtSampleHost::OpenerCommand(QUrl::fromLocalFile(Data("24_2.htm"))).isEmpty());
        m_host->SetShowInstead([this](const QString& file) { m_dlg->GetHtml().Navigate(file.toStdU16String()); });
        const auto noShowInstead = qScopeGuard([this] { m_host->SetShowInstead(nullptr); });
        QVERIFY(SelectByClick(24));
        QFile::remove(Data("24_2.htm"));
        QString text;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            closer.stop();
            text = box->text();
            Click(box->button(QMessageBox::Ok));
        });
        closer.start(100);
        QVERIFY(Click(m_dlg->findChild<QPushButton*>(QStringLiteral("1004"))));
        QVERIFY(TestSupport::WaitForLoaded(View(), QUrl::fromLocalFile(Data("24_2.htm"))));
        QVERIFY(text.endsWith(QLatin1String("press \"OK\" to view it")));
        // The transform's HTML, rendered.
        QTRY_VERIFY(!TestSupport::RunScript(*View().page(), "document.body ? document.body.innerText : ''").isEmpty());
        QCOMPARE(TestSupport::RunScript(*View().page(), "document.documentElement.nodeName.toLowerCase()"),
                 QStringLiteral("html"));
    }

    void everyFocusStopShowsTheFocus() {
        QVERIFY(SelectByClick(4));
        m_dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        QWidget* const controls[] = {m_dlg->GetTree(), UI::FindControl(m_dlg.get(), 1001),
                                     UI::FindControl(m_dlg.get(), 1002)};
        const QColor highlight = m_dlg->palette().color(QPalette::Active, QPalette::Highlight);
        // The pixels of the control's outer ring (its frame) in the highlight colour, as on the screen.
        const auto ringHighlighted = [&](QWidget* control) {
            const QPoint at = control->mapTo(m_dlg.get(), QPoint(0, 0));
            const QImage image = m_dlg->grab(QRect(at, control->size())).toImage();
            int count = 0, ring = 0;
            for (int x = 0; x < image.width(); ++x)
                for (int y : {0, image.height() - 1}) {
                    ++ring;
                    count += QColor(image.pixel(x, y)) == highlight;
                }
            for (int y = 1; y + 1 < image.height(); ++y)
                for (int x : {0, image.width() - 1}) {
                    ++ring;
                    count += QColor(image.pixel(x, y)) == highlight;
                }
            return double(count) / ring;
        };
        for (QWidget* control : controls) {
            QWidget* other = control == controls[0] ? controls[1] : controls[0];
            other->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(other->hasFocus());
            QTRY_COMPARE(ringHighlighted(control), 0.0);
            control->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(control->hasFocus());
            // All round, but for the corner a scroll bar may cover.
            QTRY_VERIFY2(ringHighlighted(control) > 0.95, qPrintable(control->objectName()));
        }
        m_dlg->GetTree()->setFocus();
    }

    void escapeOnTheTreeEndsTheDialog() {
        QVERIFY(SelectByClick(4));
        QVERIFY(Xdo({"key", "Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->isVisible(), 10000);
        QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    }
};

NIMBREL_APP_TEST_MAIN(WindowTest)
#include "test_window.moc"
