// What the samples show, on the desktop: modal message boxes and files opened with the desktop.
#pragma once

#include "Samples.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class CQtSampleHost : public Samples::ISampleHost {
public:
    // strTitle: the caption of every message box.
    explicit CQtSampleHost(QString strTitle);
    ~CQtSampleHost() override;

    // The window the message boxes belong to (centred over it, modal for it); none: the active one.
    void SetOwner(QWidget* owner) { m_owner = owner; }
    // Where a file goes that the desktop could not open (the dialog's own view); none: nowhere.
    void SetShowInstead(std::function<void(const QString& path)> show) { m_showInstead = std::move(show); }

    void MessageBox(const std::u16string& text, unsigned type) override;
    void ShellExecute(const std::u16string& verb, const std::u16string& path) override;

    // The application's title: the executable's name without its extension.
    static QString ApplicationTitle();
    // The width in pixels a window manager's title bar needs to show title whole.
    static int TitleBarWidth(const QString& title);

    // The desktop's launcher command for url (xdg-open, else gio open), found in PATH; empty without one.
    static QStringList OpenerCommand(const QUrl& url);

protected:
    // The desktop's default action for the address; when there is no launcher, or the launcher ends
    // with a failure (no application for the file), the file goes to ShowInstead.
    virtual void OpenWithDesktop(const QUrl& url);
    // Starts the program on its own; false when it could not be started.
    virtual bool StartProgram(const QStringList& command);
    // Hands path to the function SetShowInstead gave, if any.
    void ShowInstead(const QString& path);

private:
    QString m_strTitle;
    QPointer<QWidget> m_owner;
    std::function<void(const QString&)> m_showInstead;
    QObject m_launchers; // the parent of the launchers still running
};
