#include "QtSampleHost.h"

#include "DesktopEditor.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

CQtSampleHost::CQtSampleHost(QString strTitle) : m_strTitle(std::move(strTitle)) {}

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
    box.exec();
}

void CQtSampleHost::ShellExecute(const std::u16string& verb, const std::u16string& path) {
    const QString file = QString::fromStdU16String(path);
    if (verb == u"edit") {
        const QStringList command = DesktopEditor::EditorCommand(file);
        if (!command.isEmpty() && StartProgram(command)) return;
    }
    OpenWithDesktop(QUrl::fromLocalFile(file));
}

namespace {
void Discard(QtMsgType, const QMessageLogContext&, const QString&) {}

// While it lives, the standard output and error lead to /dev/null: what a program started meanwhile
// (the desktop's launcher and what it runs) writes never reaches the terminal of this one.
class OutputSilenced {
public:
    OutputSilenced() noexcept {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        m_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        m_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_out >= 0) ::dup2(null, STDOUT_FILENO);
        if (m_err >= 0) ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~OutputSilenced() {
        if (m_out >= 0) {
            ::dup2(m_out, STDOUT_FILENO);
            ::close(m_out);
        }
        if (m_err >= 0) {
            ::dup2(m_err, STDERR_FILENO);
            ::close(m_err);
        }
    }
    OutputSilenced(const OutputSilenced&) = delete;
    OutputSilenced& operator=(const OutputSilenced&) = delete;

private:
    int m_out = -1;
    int m_err = -1;
};
} // namespace

void CQtSampleHost::OpenWithDesktop(const QUrl& url) {
    // The program prints nothing: without a launcher Qt warns, and a launcher (xdg-open) that finds no
    // application says so on the output it inherits. The outcome of the open is ignored, so is its text.
    const QtMessageHandler previous = qInstallMessageHandler(Discard);
    {
        const OutputSilenced silenced;
        QDesktopServices::openUrl(url);
    }
    qInstallMessageHandler(previous);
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
