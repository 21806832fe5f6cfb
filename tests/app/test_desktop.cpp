// The desktop side of the samples: message boxes, files opened with the desktop, the default text
// editor, and what the program says without a display.
#include "DesktopEditor.h"
#include "QtSampleHost.h"
#include "Startup.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Records what the host would start instead of starting it.
class FakeDesktopHost : public CQtSampleHost {
public:
    FakeDesktopHost() : CQtSampleHost(QStringLiteral("Title")) {}
    QList<QUrl> opened;
    QList<QStringList> started;
    // StartProgram returns this after recording the command, so setting it to false imitates an
    // editor that fails to launch while the attempt still counts in started.
    bool bStartWorks = true;

protected:
    void OpenWithDesktop(const QUrl& url) override { opened << url; }
    bool StartProgram(const QStringList& command) override {
        started << command;
        return bStartWorks;
    }
};

struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    Qt::TextFormat format = Qt::AutoText;
    int buttons = 0;
    QWidget* parent = nullptr;
    int width = 0;
};

// Shows a box through the host and closes it as a user would, reporting what it showed.
BoxSeen ShowBox(CQtSampleHost& host, const std::u16string& text, unsigned type) {
    BoxSeen seen;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000)) return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = {box->windowTitle(),  box->text(),
                box->icon(),         box->windowModality() == Qt::ApplicationModal,
                box->textFormat(),   int(box->buttons().size()),
                box->parentWidget(), box->width()};
        box->button(QMessageBox::Ok)->click();
    });
    host.MessageBox(text, type);
    return seen;
}

// An environment variable set for one test and put back afterwards.
class ScopedVariable {
public:
    // The old state is taken in the initializers, before the body overwrites the variable. m_had
    // is kept apart from m_old because qgetenv gives an empty array both for an unset variable and
    // for one set to nothing. The name is held as a bare pointer, so it must outlive the object;
    // the callers pass literals.
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that was unset before is removed again rather than left behind with an empty
    // value.
    ~ScopedVariable() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A desktop in a temporary folder: its own config and data folders, one editor, one default.
struct FakeDesktop {
    // Declared first and so destroyed last: the variables are back to their old values before the
    // folder they pointed to is deleted.
    QTemporaryDir dir;
    // Held by pointer because ScopedVariable has no default constructor and cannot be copied,
    // while the values depend on dir and are built in the constructor body.
    std::unique_ptr<ScopedVariable> configHome, configDirs, dataHome, dataDirs, current;

    FakeDesktop() {
        configHome = std::make_unique<ScopedVariable>("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        configDirs = std::make_unique<ScopedVariable>("XDG_CONFIG_DIRS", (dir.path() + "/etc").toUtf8());
        dataHome = std::make_unique<ScopedVariable>("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
        dataDirs = std::make_unique<ScopedVariable>("XDG_DATA_DIRS", (dir.path() + "/share").toUtf8());
        current = std::make_unique<ScopedVariable>("XDG_CURRENT_DESKTOP", "Test");
        for (const char* sub : {"config", "etc", "data/applications", "share/applications"})
            QDir().mkpath(dir.path() + '/' + sub);
    }
    // Takes a path relative to the temporary folder and creates the parent folders first, which is
    // what lets a test use share/applications/vendor. Tests also write the same list several times
    // and count on the new text replacing the old.
    void Write(const QString& relative, const QByteArray& text) {
        QDir().mkpath(QFileInfo(dir.path() + '/' + relative).path());
        // A failing QVERIFY returns from Write only. The test is marked as failed, but the calling
        // slot carries on.
        QVERIFY(TestSupport::WriteFile(dir.path() + '/' + relative, text));
    }
};

// A folder of fake launchers that becomes the whole PATH while it lives.
struct FakeLaunchers {
    QTemporaryDir dir;
    ScopedVariable path{"PATH", dir.path().toUtf8()};
    // Adds a launcher that records its arguments in NAME.args and then runs body.
    void Add(const QString& name, const QByteArray& body) {
        const QString file = dir.path() + '/' + name;
        // Shell built-ins only: the PATH holds nothing else.
        QVERIFY(TestSupport::WriteFile(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body + "\n"));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Args(const QString& name) {
        QFile file(dir.path() + '/' + name + ".args");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// A real host whose files that the desktop could not open are recorded.
struct FallbackHost {
    CQtSampleHost host{QStringLiteral("T")};
    QStringList shownInstead;
    FallbackHost() {
        host.SetShowInstead([this](const QString& path) { shownInstead << path; });
    }
};

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private slots:
    void messageBoxOk() {
        CQtSampleHost host(QStringLiteral("CTarnSample"));
        const BoxSeen seen = ShowBox(host, u"The name of the root is:xmlRoot", Samples::MB_OK);
        QCOMPARE(seen.title, QStringLiteral("CTarnSample"));
        QCOMPARE(seen.text, QStringLiteral("The name of the root is:xmlRoot"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QVERIFY(seen.modal);
        QCOMPARE(seen.buttons, 1);
    }

    void messageBoxError() {
        CQtSampleHost host(QStringLiteral("CTarnSample"));
        const BoxSeen seen = ShowBox(host, u"The file does not exist!\nPath: /x/xml/01.xml", Samples::MB_ICONERROR);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.text, QStringLiteral("The file does not exist!\nPath: /x/xml/01.xml"));
    }

    void messageBoxShowsMarkupAsText() {
        CQtSampleHost host(QStringLiteral("T"));
        const BoxSeen seen = ShowBox(host, u"<b>not bold</b>", Samples::MB_OK);
        // With Qt's default, AutoText, the tags would be taken for rich text and vanish from view;
        // a fixed plain format shows them as typed.
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.text, QStringLiteral("<b>not bold</b>"));
        // An empty text must still bring up a box. Without one, ShowBox would return an empty
        // title and this would fail.
        QCOMPARE(ShowBox(host, u"", Samples::MB_OK).title, QStringLiteral("T"));
    }

    void messageBoxBelongsToTheOwner() {
        CQtSampleHost host(QStringLiteral("T"));
        // No active window (a box just closed, nothing clicked since): without an owner there is no parent.
        QCOMPARE(ShowBox(host, u"x", Samples::MB_OK).parent, static_cast<QWidget*>(nullptr));
        {
            // Never shown, so it cannot be the active window; the parent seen below can only come
            // from SetOwner. The inner block destroys it while the host lives on.
            QWidget dialog;
            host.SetOwner(&dialog);
            QCOMPARE(ShowBox(host, u"x", Samples::MB_OK).parent, &dialog);
        }
        // The owner is watched: once it is gone, boxes go back to having none.
        QCOMPARE(ShowBox(host, u"x", Samples::MB_OK).parent, static_cast<QWidget*>(nullptr));
    }

    void messageBoxIsWideEnoughForItsTitle_data() {
        QTest::addColumn<QString>("text");
        // The short results of "Get existing child", "Get attribute", "Set attribute", "Query in a default namespace".
        QTest::newRow("6") << "I am c, below a and b";
        QTest::newRow("15") << "id = 7";
        QTest::newRow("16") << "9";
        QTest::newRow("22") << "2 items";
        QTest::newRow("empty") << "";
    }
    void messageBoxIsWideEnoughForItsTitle() {
        QFETCH(QString, text);
        CQtSampleHost host(QStringLiteral("CTarnSample"));
        const BoxSeen seen = ShowBox(host, text.toStdU16String(), Samples::MB_OK);
        // A window manager's title: bold, 12 points or more; the window menu, the close button and the
        // frame beside it.
        QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        font.setBold(true);
        if (font.pointSizeF() < 12) font.setPointSizeF(12);
        const QFontMetrics metrics(font);
        const int needed = metrics.horizontalAdvance(QStringLiteral("CTarnSample")) + 3 * metrics.height();
        QVERIFY2(seen.width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(seen.width).arg(needed)));
        QCOMPARE(seen.text, text);
    }

    void withoutALauncherTheFileIsShownInstead() {
        FakeLaunchers launchers; // none
        FallbackHost fallback;
        QVERIFY(CQtSampleHost::OpenerCommand(QUrl::fromLocalFile("/d/24.htm")).isEmpty());
        fallback.host.ShellExecute(u"", u"/d/24.htm");
        QCOMPARE(fallback.shownInstead, QStringList{"/d/24.htm"});
        // "edit" without an editor falls back to the default action, and so to the view.
        FakeDesktop desktop;
        fallback.host.ShellExecute(u"edit", u"/d/25.xml");
        QCOMPARE(fallback.shownInstead, QStringList({"/d/24.htm", "/d/25.xml"}));
    }

    void aLauncherThatFailsShowsTheFileInstead_data() {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("arguments");
        const QString url = QStringLiteral("file:///d/my%20file.htm\n");
        QTest::newRow("xdg-open, no application") << "xdg-open" << QByteArray("exit 3") << false << url;
        QTest::newRow("xdg-open, action failed") << "xdg-open" << QByteArray("exit 4") << false << url;
        QTest::newRow("xdg-open killed") << "xdg-open" << QByteArray("kill -9 $$") << false << url;
        QTest::newRow("xdg-open opened it") << "xdg-open" << QByteArray("exit 0") << true << url;
        QTest::newRow("gio, no application") << "gio" << QByteArray("exit 1") << false << "open\n" + url;
        QTest::newRow("gio opened it") << "gio" << QByteArray("exit 0") << true << "open\n" + url;
    }
    void aLauncherThatFailsShowsTheFileInstead() {
        QFETCH(QString, launcher);
        QFETCH(QByteArray, body);
        QFETCH(bool, opened);
        QFETCH(QString, arguments);
        FakeLaunchers launchers;
        launchers.Add(launcher, ": > \"$0.done\"\n" + body);
        FallbackHost fallback;
        fallback.host.ShellExecute(u"", u"/d/my file.htm");
        // Never at once: the launcher's status decides, and it has not ended yet.
        QVERIFY(fallback.shownInstead.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(launchers.Args(launcher), arguments, 10000);
        if (opened) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(launchers.dir.path() + '/' + launcher + ".done"), 10000);
            QTest::qWait(500);
            QVERIFY(fallback.shownInstead.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(fallback.shownInstead, QStringList{"/d/my file.htm"}, 10000);
        }
    }

    void aLauncherStillRunningEndsQuietlyWithTheHost() {
        FakeLaunchers launchers;
        launchers.Add("xdg-open", "exec /bin/sleep 60");
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type != QtDebugMsg) warnings << message;
            });
        {
            FallbackHost fallback;
            fallback.host.ShellExecute(u"", u"/d/24.htm");
            QTRY_VERIFY_WITH_TIMEOUT(!launchers.Args("xdg-open").isEmpty(), 10000);
        }
        qInstallMessageHandler(previous);
        QCOMPARE(warnings, QStringList());
    }

    void applicationTitleIsTheExecutableName() {
        // The expected text is the name of this test's own binary, so renaming the build target
        // means changing it here.
        QCOMPARE(CQtSampleHost::ApplicationTitle(), QStringLiteral("test_desktop"));
    }

    void openWithTheDefaultAction() {
        FakeDesktopHost host;
        // An empty verb means the default action, which goes to the desktop as a file URL and
        // starts no program.
        host.ShellExecute(u"", u"/data/xml/07_2.xml");
        QCOMPARE(host.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/xml/07_2.xml"))});
        QVERIFY(host.started.isEmpty());
    }

    void editWithTheDefaultTextEditor() {
        // Has to exist before ShellExecute is called, because the search for the editor follows
        // the XDG variables it sets.
        FakeDesktop desktop;
        desktop.Write("config/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop;\n");
        desktop.Write("share/applications/editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/the-editor --new %U\n");
        FakeDesktopHost host;
        host.ShellExecute(u"edit", u"/data/xml/25.xml");
        // The list names editor.desktop, that file's Exec line gives the program and --new, and %U
        // turns into the file URL. The command arrives as three separate arguments, with no shell
        // quoting involved.
        QCOMPARE(host.started,
                 QList<QStringList>{QStringList({"/usr/bin/the-editor", "--new", "file:///data/xml/25.xml"})});
        QVERIFY(host.opened.isEmpty());
    }

    // The four cases share one host, so the counts add up: opened grows from 1 to 4, while started
    // stays empty until the last case.
    void editFallsBackToTheDefaultAction() {
        FakeDesktop desktop;
        FakeDesktopHost host;
        // No default for text/plain at all.
        host.ShellExecute(u"edit", u"/d/25.xml");
        QCOMPARE(host.opened.size(), 1);
        // A default that is not installed.
        desktop.Write("config/mimeapps.list", "[Default Applications]\ntext/plain=missing.desktop\n");
        host.ShellExecute(u"edit", u"/d/25.xml");
        QCOMPARE(host.opened.size(), 2);
        // A terminal editor.
        desktop.Write("config/mimeapps.list", "[Default Applications]\ntext/plain=vi.desktop\n");
        // The entry exists and its Exec line is usable, so Terminal=true is the one thing that
        // rules it out.
        desktop.Write("share/applications/vi.desktop", "[Desktop Entry]\nExec=vi %F\nTerminal=true\n");
        host.ShellExecute(u"edit", u"/d/25.xml");
        QCOMPARE(host.opened.size(), 3);
        QVERIFY(host.started.isEmpty());
        // An editor that cannot be started.
        desktop.Write("share/applications/ed.desktop", "[Desktop Entry]\nExec=ed %f\n");
        desktop.Write("config/mimeapps.list", "[Default Applications]\ntext/plain=ed.desktop\n");
        // Only this case gets as far as StartProgram. The attempt is recorded, it fails, and the
        // file is then opened with the desktop as well, giving one start and a fourth open.
        host.bStartWorks = false;
        host.ShellExecute(u"edit", u"/d/25.xml");
        QCOMPARE(host.started.size(), 1);
        QCOMPARE(host.opened.size(), 4);
        QCOMPARE(host.opened.back(), QUrl::fromLocalFile(QStringLiteral("/d/25.xml")));
    }

    void editStartsTheEditorForReal() {
        FakeDesktop desktop;
        const QString record = desktop.dir.path() + "/record.txt";
        const QString script = desktop.dir.path() + "/editor.sh";
        // The script prints each argument on its own line into a temporary file and then renames
        // it to record.txt. The rename makes the record appear complete in one step, so the wait
        // below cannot catch it half written.
        QVERIFY(TestSupport::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                                   record.toUtf8() + "\"\n"));
        // A newly written file is not executable, and the script is started directly as a program.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        desktop.Write("config/mimeapps.list", "[Default Applications]\ntext/plain=rec.desktop\n");
        // The quotes keep the script path one argument even if the temporary folder has a space in
        // its name.
        desktop.Write("data/applications/rec.desktop", "[Desktop Entry]\nExec=\"" + script.toUtf8() + "\" %f\n");
        CQtSampleHost host(QStringLiteral("T"));
        host.ShellExecute(u"edit", u"/data/xml/a file.xml");
        // The editor runs as a separate process that ShellExecute does not wait for, hence the
        // polling.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // One line proves that the name with a space arrived as one argument; split in two it
        // would fill two lines.
        QCOMPARE(file.readAll(), QByteArray("/data/xml/a file.xml\n"));
    }

    void expandExec_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("command");
        const QString url = QStringLiteral("file:///d/my%20file.xml");
        // The path goes in after the line has been split, so its space does not make a further
        // argument.
        QTest::newRow("file") << "gedit %f" << QStringList{"gedit", "/d/my file.xml"};
        QTest::newRow("files") << "kate -b %F" << QStringList{"kate", "-b", "/d/my file.xml"};
        QTest::newRow("url") << "editor %u" << QStringList{"editor", url};
        QTest::newRow("urls") << "editor %U" << QStringList{"editor", url};
        // Codes that are dropped leave no empty arguments behind.
        QTest::newRow("dropped codes") << "editor %i %c %k %f" << QStringList{"editor", "/d/my file.xml"};
        // Without a file code the path is added at the end, so the editor still gets the file.
        QTest::newRow("no code appends") << "editor --new" << QStringList{"editor", "--new", "/d/my file.xml"};
        QTest::newRow("quoted") << "\"/opt/my editor/bin/ed\" %f"
                                << QStringList{"/opt/my editor/bin/ed", "/d/my file.xml"};
        // Once C++ has read the literal, the quoted part is ed \"\$1\". Inside quotes a backslash
        // before a quote or a dollar sign is removed, which leaves ed "$1" as a single argument.
        QTest::newRow("quote escapes") << "sh -c \"ed \\\"\\$1\\\"\" %f"
                                       << QStringList{"sh", "-c", "ed \"$1\"", "/d/my file.xml"};
        QTest::newRow("inside an argument") << "ed --file=%f" << QStringList{"ed", "--file=/d/my file.xml"};
        QTest::newRow("percent") << "ed 100%% %f" << QStringList{"ed", "100%", "/d/my file.xml"};
        // \s is the desktop entry escape for a space and is decoded before the line is split, so
        // my\sed gives two arguments.
        QTest::newRow("string escape") << "my\\sed %f" << QStringList{"my", "ed", "/d/my file.xml"};
        // An unclosed quote rejects the whole line: the result is an empty list, not the part read
        // so far.
        QTest::newRow("open quote") << "ed \"%f" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only a code") << "%f" << QStringList{"/d/my file.xml"};
    }
    void expandExec() {
        QFETCH(QString, exec);
        QFETCH(QStringList, command);
        QCOMPARE(DesktopEditor::ExpandExec(exec, QStringLiteral("/d/my file.xml")), command);
    }

    void mimeAppsListsInOrder() {
        FakeDesktop desktop;
        const QString d = desktop.dir.path();
        const QStringList lists = DesktopEditor::MimeAppsLists(QStringLiteral("GNOME:Classic"));
        // The folder is the outer order and the desktop name the inner one: four folders with
        // three lists each make twelve paths. The names are split at the colon and lowercased, and
        // the plain list comes last in each folder. FakeDesktop creates only the folders, so the
        // paths are listed whether or not the files exist.
        const QStringList expected = {
            d + "/config/gnome-mimeapps.list",
            d + "/config/classic-mimeapps.list",
            d + "/config/mimeapps.list",
            d + "/etc/gnome-mimeapps.list",
            d + "/etc/classic-mimeapps.list",
            d + "/etc/mimeapps.list",
            d + "/data/applications/gnome-mimeapps.list",
            d + "/data/applications/classic-mimeapps.list",
            d + "/data/applications/mimeapps.list",
            d + "/share/applications/gnome-mimeapps.list",
            d + "/share/applications/classic-mimeapps.list",
            d + "/share/applications/mimeapps.list",
        };
        QCOMPARE(lists, expected);
    }

    void defaultApplicationsAcrossLists() {
        FakeDesktop desktop;
        // Adds nothing to the result: an added association is not a default, and the default given
        // here is for another type.
        desktop.Write("config/mimeapps.list", "[Added Associations]\ntext/plain=added.desktop\n"
                                              "[Default Applications]\ntext/html=browser.desktop\n");
        // Found through the desktop name Test, lowercased to form the file's prefix.
        desktop.Write("etc/test-mimeapps.list", "[Default Applications]\ntext/plain=first.desktop;second.desktop;\n");
        // The spaces around the equals sign are accepted. second.desktop is named again here but
        // keeps its earlier place, so the result has three ids and not four.
        desktop.Write("share/applications/mimeapps.list",
                      "[Default Applications]\ntext/plain = second.desktop;third.desktop\n");
        const QStringList ids = DesktopEditor::DefaultApplications(DesktopEditor::MimeAppsLists(QStringLiteral("Test")),
                                                                   QStringLiteral("text/plain"));
        QCOMPARE(ids, QStringList({"first.desktop", "second.desktop", "third.desktop"}));
    }

    void findDesktopFile() {
        FakeDesktop desktop;
        desktop.Write("share/applications/vendor/ed.desktop", "[Desktop Entry]\nExec=ed\n");
        desktop.Write("data/applications/mine.desktop", "[Desktop Entry]\nExec=mine\n");
        QCOMPARE(DesktopEditor::FindDesktopFile(QStringLiteral("mine.desktop")),
                 desktop.dir.path() + "/data/applications/mine.desktop");
        // A dash in the id can stand for a subfolder: vendor-ed.desktop is found as
        // vendor/ed.desktop.
        QCOMPARE(DesktopEditor::FindDesktopFile(QStringLiteral("vendor-ed.desktop")),
                 desktop.dir.path() + "/share/applications/vendor/ed.desktop");
        // An empty string is the answer for an id that cannot be found.
        QVERIFY(DesktopEditor::FindDesktopFile(QStringLiteral("none.desktop")).isEmpty());
        QVERIFY(DesktopEditor::FindDesktopFile(QStringLiteral("../data/applications/mine.desktop")).isEmpty());
        QVERIFY(DesktopEditor::FindDesktopFile(QString()).isEmpty());
    }

    void displayProblem_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<bool>("problem");
        // With no platform chosen, either kind of display is enough; the next two rows set one
        // each.
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "" << true;
        QTest::newRow("X display") << ""
                                   << ":0"
                                   << "" << false;
        QTest::newRow("Wayland display") << ""
                                         << ""
                                         << "wayland-0" << false;
        // Choosing xcb ties the program to DISPLAY, so a Wayland display does not help.
        QTest::newRow("xcb without DISPLAY") << "xcb"
                                             << ""
                                             << "wayland-0" << true;
        // The options after the colon are not part of the platform name, so this counts as xcb.
        QTest::newRow("xcb with options") << "xcb:nograb"
                                          << ""
                                          << "" << true;
        // The first name in the list decides, even though offscreen would need no display.
        QTest::newRow("xcb first in a list") << "xcb;offscreen"
                                             << ""
                                             << "" << true;
        QTest::newRow("xcb with DISPLAY") << "xcb"
                                          << ":5"
                                          << "" << false;
        QTest::newRow("offscreen") << "offscreen"
                                   << ""
                                   << "" << false;
        QTest::newRow("wayland decides itself") << "wayland"
                                                << ""
                                                << "" << false;
    }
    void displayProblem() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(bool, problem);
        // Named variables keep the bytes alive for the pointers passed below. Empty columns are
        // passed as null, the way getenv reports an unset variable.
        const QByteArray p = platform.toUtf8(), d = display.toUtf8(), w = wayland.toUtf8();
        const std::string text =
            Startup::DisplayProblem(p.isEmpty() ? nullptr : p.constData(), d.isEmpty() ? nullptr : d.constData(),
                                    w.isEmpty() ? nullptr : w.constData());
        QCOMPARE(!text.empty(), problem);
        if (problem) {
            // The message is expected to be a single line that starts with the program's name.
            QVERIFY(text.starts_with("CTarnSample: no display"));
            QVERIFY(text.find('\n') == std::string::npos);
        }
        // An empty value counts as unset.
        QCOMPARE(Startup::DisplayProblem("", "", "").empty(), false);
    }
};

NIMBREL_APP_TEST_MAIN(DesktopTest)
#include "test_desktop.moc"
