#include "QtSampleHost.h"

#include "DesktopEditor.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

CQtSampleHost::CQtSampleHost(QString strTitle) : m_strTitle(std::move(strTitle)) {}

CQtSampleHost::~CQtSampleHost() {
    // A launcher still running (one that waits for the application it started) ends with the host,
    // quietly; the application goes on.
    for (QProcess* launcher : m_launchers.findChildren<QProcess*>()) {
        launcher->disconnect();
        launcher->kill();
        launcher->waitForFinished(2000);
    }
}

QString CQtSampleHost::ApplicationTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void CQtSampleHost::MessageBox(const std::u16string& text, unsigned type) {
    // The active window is unknown once a box has closed and nothing was clicked since: without an owner
    // the next box would be transient for no window of ours and open in the middle of the screen.
    QWidget* owner = m_owner;
    if (!owner) owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    QMessageBox box(type == Samples::MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon, m_strTitle,
                    QString::fromStdU16String(text), QMessageBox::Ok, owner);
    // Names and values from documents are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // A box for a short text would be narrower than its title; the box's own allowance for the title
    // assumes a title font no larger than the dialog's.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleBarWidth(m_strTitle), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, qMax(1, grid->columnCount()));
    box.exec();
}

int CQtSampleHost::TitleBarWidth(const QString& title) {
    // Window managers write titles in a bold face, often larger than the desktop's title font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    if (font.pointSizeF() < 12) font.setPointSizeF(12);
    const QFontMetrics metrics(font);
    // Beside the text: the window menu, the close button and the frame, a square of the bar each.
    return metrics.horizontalAdvance(title) + 4 * (metrics.height() + 8);
}

void CQtSampleHost::ShellExecute(const std::u16string& verb, const std::u16string& path) {
    const QString file = QString::fromStdU16String(path);
    if (verb == u"edit") {
        const QStringList command = DesktopEditor::EditorCommand(file);
        if (!command.isEmpty() && StartProgram(command)) return;
    }
    OpenWithDesktop(QUrl::fromLocalFile(file));
}

QStringList CQtSampleHost::OpenerCommand(const QUrl& url) {
    const QString address = QString::fromUtf8(url.toEncoded());
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) return {xdgOpen, address};
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty()) return {gio, QStringLiteral("open"), address};
    return {};
}

void CQtSampleHost::OpenWithDesktop(const QUrl& url) {
    const QString path = url.toLocalFile();
    const QStringList command = OpenerCommand(url);
    if (command.isEmpty()) {
        ShowInstead(path);
        return;
    }
    // The launcher's exit status is the only word on whether the file was opened (the desktop's own
    // open call reports success once a launcher started), so it is waited for without blocking the
    // dialog. It writes nowhere of this program's.
    auto* launcher = new QProcess(&m_launchers);
    launcher->setProgram(command.front());
    launcher->setArguments(command.mid(1));
    launcher->setStandardOutputFile(QProcess::nullDevice());
    launcher->setStandardErrorFile(QProcess::nullDevice());
    launcher->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(launcher, &QProcess::finished, launcher,
                     [this, launcher, path](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) ShowInstead(path);
                         launcher->deleteLater();
                     });
    QObject::connect(launcher, &QProcess::errorOccurred, launcher,
                     [this, launcher, path](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         ShowInstead(path);
                         launcher->deleteLater();
                     });
    launcher->start();
}

void CQtSampleHost::ShowInstead(const QString& path) {
    if (m_showInstead) m_showInstead(path);
}

bool CQtSampleHost::StartProgram(const QStringList& command) {
    // The editor writes nowhere of this program's either.
    QProcess process;
    process.setProgram(command.front());
    process.setArguments(command.mid(1));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
