// What the samples show, on the desktop: modal message boxes and files opened with the desktop.
#pragma once

#include "Samples.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class CQtSampleHost : public Samples::ISampleHost {
public:
    // strTitle: the caption of every message box.
    explicit CQtSampleHost(QString strTitle);

    // The window the message boxes belong to (centred over it, modal for it); none: the active one.
    void SetOwner(QWidget* owner) { m_owner = owner; }

    void MessageBox(const std::u16string& text, unsigned type) override;
    void ShellExecute(const std::u16string& verb, const std::u16string& path) override;

    // The application's title: the executable's name without its extension.
    static QString ApplicationTitle();

protected:
    // The desktop's default action for the address.
    virtual void OpenWithDesktop(const QUrl& url);
    // Starts the program on its own; false when it could not be started.
    virtual bool StartProgram(const QStringList& command);

private:
    QString m_strTitle;
    QPointer<QWidget> m_owner;
};
