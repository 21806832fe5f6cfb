#include "QtSampleHost.h"

#include "DesktopEditor.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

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
} // namespace

void CQtSampleHost::OpenWithDesktop(const QUrl& url) {
    // Without a desktop launcher Qt warns on stderr; the outcome of the open is ignored, so is its message.
    const QtMessageHandler previous = qInstallMessageHandler(Discard);
    QDesktopServices::openUrl(url);
    qInstallMessageHandler(previous);
}

bool CQtSampleHost::StartProgram(const QStringList& command) {
    return QProcess::startDetached(command.front(), command.mid(1));
}
