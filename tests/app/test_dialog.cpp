// The dialog's logic: the tree, what a selection shows, and what Execute runs and shows.
#include "CTarnSampleDlg.h"
#include "Catalogue.h"
#include "Registry.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

#include <tuple>

using TestSupport::RecordingHost;
using TestSupport::Shown;

namespace {

// Set during static initialization, before main runs and so before a QApplication exists.
const std::u16string kAppPath = Samples::GetAppPath();

// The folder is joined on directly, so kAppPath has to end with a separator.
std::u16string DataFile(const char* name) { return kAppPath + u"xml/" + QString::fromLatin1(name).toStdU16String(); }

// Looks through the two levels of the tree for the number stored under UserRole in column 0. Group
// items are not compared. A number that is not in the tree gives null.
QTreeWidgetItem* ItemOf(QTreeWidget* tree, int number) {
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->data(0, Qt::UserRole).toInt() == number) return group->child(i);
    }
    return nullptr;
}

// Compares the whole label, which matters because the tree has both a "Node" and a "Nodes" group.
QTreeWidgetItem* GroupOf(QTreeWidget* tree, const QString& label) {
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        if (tree->topLevelItem(g)->text(0) == label) return tree->topLevelItem(g);
    return nullptr;
}

// The two overloads turn both UTF-16 string types into QString, so that QCOMPARE can print
// readable texts when a comparison fails.
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }
// The code text may hold CR LF line ends, but QPlainTextEdit gives its text back with LF only, so
// the expected text is converted before comparing.
QString Shown16(const std::u16string& text) { return Q(text).replace("\r\n", "\n"); }

} // namespace

class DialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingHost> m_host;
    // Declared after m_host, so it would be destroyed first even without cleanup.
    std::unique_ptr<CCTarnSampleDlg> m_dlg;

    // Gives null if the id is unknown or belongs to another kind of widget. Here 1001 is the
    // description, 1002 the code and 1004 the Execute button.
    QPlainTextEdit* Box(int id) { return qobject_cast<QPlainTextEdit*>(UI::FindControl(m_dlg.get(), id)); }
    QPushButton* Execute() { return qobject_cast<QPushButton*>(UI::FindControl(m_dlg.get(), 1004)); }
    // Changing the current item from code sets off the dialog's selection handling just as a click
    // or an arrow key does.
    void Select(int number) { m_dlg->GetTree()->setCurrentItem(ItemOf(m_dlg->GetTree(), number)); }
    // The address last asked for, not the one loaded, so it can be checked without waiting for the
    // browser. It is a reference into the dialog: a test that needs the earlier value has to copy
    // it.
    const std::u16string& Address() { return m_dlg->GetHtml().GetRequestedAddress(); }

private slots:
    // Runs before each test and each data row, so none inherits a selection or a recorded box from
    // another. The host is not passed to the dialog; it only has to exist before a sample runs.
    void init() {
        m_host = std::make_unique<RecordingHost>();
        m_dlg = std::make_unique<CCTarnSampleDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    }
    void cleanup() {
        m_dlg.reset();
        m_host.reset();
    }

    void treeOrderAndNumbers() {
        QTreeWidget* tree = m_dlg->GetTree();
        const auto groups = Samples::SampleGroups();
        QCOMPARE(tree->topLevelItemCount(), int(groups.size()));
        std::size_t next = 0;
        const auto entries = Samples::SampleEntries();
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = tree->topLevelItem(g);
            QCOMPARE(group->text(0), Q(groups[std::size_t(g)]));
            QCOMPARE(group->data(0, Qt::UserRole).toInt(), 0);
            QVERIFY(group->isExpanded());
            for (int i = 0; i < group->childCount(); ++i, ++next) {
                QCOMPARE(group->child(i)->text(0), Q(entries[next].strLabel));
                QCOMPARE(group->child(i)->data(0, Qt::UserRole).toInt(), entries[next].nNumber);
                QCOMPARE(group->child(i)->childCount(), 0);
            }
        }
        QCOMPARE(next, entries.size());
        // Nothing is selected at start, and nothing shown.
        QVERIFY(tree->selectedItems().isEmpty());
        QCOMPARE(m_dlg->GetSample(), 0);
        QVERIFY(Box(1001)->toPlainText().isEmpty());
        QVERIFY(Box(1002)->toPlainText().isEmpty());
    }

    void selectionShowsTheEntry_data() {
        QTest::addColumn<int>("number");
        for (const Samples::SampleEntry& entry : Samples::SampleEntries())
            QTest::addRow("%d", entry.nNumber) << entry.nNumber;
    }
    void selectionShowsTheEntry() {
        QFETCH(int, number);
        Select(number);
        const Samples::SampleEntry* entry = Samples::FindSample(number);
        QCOMPARE(m_dlg->GetSample(), number);
        QCOMPARE(Q(m_dlg->GetDescription()), Q(entry->strDescription));
        QCOMPARE(Q(m_dlg->GetCode()), Q(Catalogue::CodeText(number)));
        QCOMPARE(Box(1001)->toPlainText(), Q(entry->strDescription));
        QCOMPARE(Box(1002)->toPlainText(), Shown16(Catalogue::CodeText(number)));
        QCOMPARE(Q(Address()), Q(Catalogue::AddressOf(number, kAppPath)));
    }

    void selectionLoadsTheFile() {
        Select(26);
        QCOMPARE(Q(Address()), Q(DataFile("26.xsl")));
        QWebEngineView& view = *m_dlg->GetHtml().GetBrowser();
        QVERIFY(TestSupport::WaitForLoaded(view, QUrl::fromLocalFile(Q(DataFile("26.xsl")))));
        // Polled because the page's text may come a little later than its address. The script
        // allows for a document that has no body yet.
        QTRY_VERIFY(TestSupport::RunScript(*view.page(), "document.body ? document.body.innerText : ''")
                        .contains("xsl:stylesheet"));
        // Sample 25 returns a path when it runs, so there is nothing to show before Execute and
        // the view is blanked.
        Select(25);
        QCOMPARE(Q(Address()), QStringLiteral("about:blank"));
        QVERIFY(TestSupport::WaitForLoaded(view, QUrl("about:blank")));
    }

    void groupItemEmptiesTheBoxes() {
        Select(5);
        m_dlg->GetTree()->setCurrentItem(GroupOf(m_dlg->GetTree(), "Nodes"));
        QVERIFY(Box(1001)->toPlainText().isEmpty());
        QVERIFY(Box(1002)->toPlainText().isEmpty());
        QVERIFY(m_dlg->GetDescription().empty() && m_dlg->GetCode().empty());
        QCOMPARE(Q(Address()), QStringLiteral("about:blank"));
        // The texts and the view are cleared but the number stays, so Execute still has a sample
        // to run after a click on a group.
        QCOMPARE(m_dlg->GetSample(), 5);
    }

    void twoLabelsQueryByXPath() {
        Select(5);
        QCOMPARE(ItemOf(m_dlg->GetTree(), 5)->parent()->text(0), QStringLiteral("Node"));
        QCOMPARE(Q(Address()), Q(DataFile("05.xml")));
        QCOMPARE(Q(m_dlg->GetDescription()), Q(Samples::FindSample(5)->strDescription));
        Select(16);
        QCOMPARE(ItemOf(m_dlg->GetTree(), 16)->parent()->text(0), QStringLiteral("Nodes"));
        QCOMPARE(Q(Address()), Q(DataFile("16.xml")));
        QCOMPARE(Q(m_dlg->GetDescription()), Q(Samples::FindSample(16)->strDescription));
    }

    void arrowKeysNavigateAtEveryStep() {
        QTreeWidget* tree = m_dlg->GetTree();
        m_dlg->activateWindow();
        tree->setFocus();
        // Key events and focus checks depend on the window being active, so this comes before the
        // first key.
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        tree->setCurrentItem(ItemOf(tree, 4));
        // The order on screen, not the order of the numbers: 17 stands between 8 and 9. Landing on
        // a group item would leave GetSample at the previous number and fail the step.
        const int steps[] = {5, 6, 7, 8, 17, 9};
        for (const int number : steps) {
            QTest::keyClick(tree, Qt::Key_Down);
            QCOMPARE(m_dlg->GetSample(), number);
            QCOMPARE(Q(Address()), Q(Catalogue::AddressOf(number, kAppPath)));
            // The view never takes the focus from the tree.
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree));
        }
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(m_dlg->GetSample(), 17);
    }

    void executeRunsItsOwnSample_data() {
        QTest::addColumn<int>("number");
        for (const Samples::SampleEntry& entry : Samples::SampleEntries())
            QTest::addRow("%d", entry.nNumber) << entry.nNumber;
    }
    void executeRunsItsOwnSample() {
        // Item n runs sample n: it shows what sample n's routine shows when called alone, writes its file,
        // and the view goes where that routine's path points. No two samples show and write the same.
        QFETCH(int, number);
        const Samples::SampleEntry* entry = Samples::FindSample(number);
        const QString output =
            entry->strOutput.empty() ? QString() : Q(kAppPath + u"xml/" + std::u16string(entry->strOutput));
        if (!output.isEmpty()) QFile::remove(output);
        Select(number);
        const std::u16string selected = Address();
        Execute()->click();
        const std::vector<Shown> shown = m_host->shown;
        QVERIFY(output.isEmpty() || QFile::exists(output));
        m_host->shown.clear();
        const std::u16string returned = entry->pfnRun ? (entry->pfnRun(), std::u16string()) : entry->pfnRunForPath();
        QCOMPARE(shown, m_host->shown);
        QCOMPARE(Q(Address()), Q(entry->pfnRun ? selected : returned));
        // What tells the samples apart: what they show, the file they write, the file the view shows.
        static std::vector<std::tuple<std::vector<Shown>, QString, std::u16string>> seen;
        const auto outcome = std::make_tuple(shown, output, Address());
        for (const auto& other : seen) QVERIFY(other != outcome);
        seen.push_back(outcome);
    }

    void executeBeforeAnySelectionDoesNothing() {
        // A copy, because Address returns a reference that would follow a change made by the
        // click.
        const std::u16string before = Address();
        Execute()->click();
        QVERIFY(m_host->shown.empty());
        QCOMPARE(Q(Address()), Q(before));
        // A group item selected first changes nothing about that.
        m_dlg->GetTree()->setCurrentItem(GroupOf(m_dlg->GetTree(), "Xsl"));
        Execute()->click();
        QVERIFY(m_host->shown.empty());
        QCOMPARE(m_dlg->GetSample(), 0);
    }

    void executeRunsTheSelectedSample() {
        Select(4);
        Execute()->click();
        QCOMPARE(m_host->shown, std::vector<Shown>({{Shown::Box, u"The name of the root is:xmlRoot", 0, {}}}));
        // The view keeps the input file; the texts stay.
        QCOMPARE(Q(Address()), Q(DataFile("04.xml")));
        QCOMPARE(m_dlg->GetSample(), 4);
        QCOMPARE(Q(m_dlg->GetDescription()), Q(Samples::FindSample(4)->strDescription));
        // Twice runs it twice.
        Execute()->click();
        QCOMPARE(m_host->shown.size(), std::size_t(2));
    }

    void executeAfterAGroupItemRunsTheLastSample() {
        Select(4);
        m_dlg->GetTree()->setCurrentItem(GroupOf(m_dlg->GetTree(), "Generic"));
        Execute()->click();
        QCOMPARE(m_host->shown, std::vector<Shown>({{Shown::Box, u"The name of the root is:xmlRoot", 0, {}}}));
        // The sample runs, but the view stays as the group item left it; only samples that return
        // a path move it.
        QCOMPARE(Q(Address()), QStringLiteral("about:blank"));
    }

    void executeKeepsTheStylesheetShown() {
        Select(26);
        Execute()->click();
        QCOMPARE(Q(Address()), Q(DataFile("26.xsl")));
        QVERIFY(!m_host->shown.empty());
        // Only the last thing shown is checked: the sample ends by opening its result through the
        // shell, while the view still holds the stylesheet.
        QCOMPARE(m_host->shown.back().kind, Shown::Shell);
        QCOMPARE(Q(m_host->shown.back().text), Q(DataFile("26_2.htm")));
    }

    void executeShowsTheReturnedPath_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("file");
        // The same six numbers as the path samples in dispatchTable.
        QTest::newRow("1") << 1 << "01.xml";
        QTest::newRow("2") << 2 << "02.xml";
        QTest::newRow("3") << 3 << "03.xml";
        QTest::newRow("21") << 21 << "21.xml";
        QTest::newRow("23") << 23 << "23.xml";
        QTest::newRow("25") << 25 << "25.xml";
    }
    void executeShowsTheReturnedPath() {
        QFETCH(int, number);
        QFETCH(QString, file);
        Select(number);
        QCOMPARE(Q(Address()), QStringLiteral("about:blank"));
        Execute()->click();
        const QString path = Q(kAppPath) + "xml/" + file;
        // The address is kept as the plain path the sample returned; the browser then loads it as
        // a file URL.
        QCOMPARE(Q(Address()), path);
        QVERIFY(TestSupport::WaitForLoaded(*m_dlg->GetHtml().GetBrowser(), QUrl::fromLocalFile(path)));
        QVERIFY(QFile::exists(path));
    }

    void executeShowsAnEmptyPath() {
        // Without 01.xml sample 1 reports the missing file and returns an empty path.
        const QString input = Q(DataFile("01.xml"));
        // Moved away so that the sample cannot find its input.
        QVERIFY(QFile::rename(input, input + ".away"));
        Select(1);
        Execute()->click();
        // Put back before the checks, because a failing check leaves the function at once and
        // later tests would then be without the file.
        QVERIFY(QFile::rename(input + ".away", input));
        QCOMPARE(m_host->shown.size(), std::size_t(1));
        QCOMPARE(m_host->shown[0].type, Samples::MB_ICONERROR);
        // Selecting the sample had set about:blank, so an empty address shows that the empty path
        // was passed on and not skipped.
        QVERIFY(Address().empty());
    }

    void enterAndEscape() {
        m_dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        Select(4);
        // The boxes take Enter; on the button it runs the sample.
        Box(1002)->setFocus();
        QTest::keyClick(Box(1002), Qt::Key_Return);
        QVERIFY(m_dlg->isVisible());
        Execute()->setFocus();
        QTest::keyClick(Execute(), Qt::Key_Return);
        // A count of one also shows that Enter in the code box did not run the sample.
        QCOMPARE(m_host->shown.size(), std::size_t(1));
        QVERIFY(m_dlg->isVisible());
        // Where no control takes it, Enter ends the dialog, and so does Esc.
        m_dlg->GetTree()->setFocus();
        QTest::keyClick(m_dlg->GetTree(), Qt::Key_Return);
        QVERIFY(!m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
        // The same dialog is shown again after being accepted, so Esc has to change the stored
        // result to Rejected.
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        m_dlg->GetTree()->setFocus();
        QTest::keyClick(m_dlg->GetTree(), Qt::Key_Escape);
        QVERIFY(!m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    }

    void withoutABrowserTheDialogStillWorks() {
        m_dlg.reset();
        const QByteArray old = qgetenv("QTWEBENGINEPROCESS_PATH");
        qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
        m_dlg = std::make_unique<CCTarnSampleDlg>();
        if (old.isEmpty())
            qunsetenv("QTWEBENGINEPROCESS_PATH");
        else
            qputenv("QTWEBENGINEPROCESS_PATH", old);
        QVERIFY(!m_dlg->GetHtml().GetBrowser());
        QVERIFY(!UI::FindControl(m_dlg.get(), 1003));
        Select(4);
        QCOMPARE(Q(m_dlg->GetDescription()), Q(Samples::FindSample(4)->strDescription));
        Execute()->click();
        QCOMPARE(m_host->shown.size(), std::size_t(1));
        // A path sample runs; only the navigation is skipped.
        Select(3);
        Execute()->click();
        QVERIFY(QFile::exists(Q(DataFile("03.xml"))));
        QVERIFY(Address().empty());
    }
};

NIMBREL_APP_TEST_MAIN(DialogTest)
#include "test_dialog.moc"
