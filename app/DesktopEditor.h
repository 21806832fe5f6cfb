// The desktop's default text editor, found as the desktop finds it: the first installed application
// that the mimeapps.list files name as the default for text/plain.
#pragma once

#include <QString>
#include <QStringList>

namespace DesktopEditor {

// The program and arguments that open path in the default text editor; empty when there is none
// that can be started for a file (no default, not installed, no Exec line, or one for a terminal).
QStringList EditorCommand(const QString& path);

// The mimeapps.list files in the order in which they decide, for the desktops in desktops
// (XDG_CURRENT_DESKTOP, colon-separated) and the XDG folders of the environment.
QStringList MimeAppsLists(const QString& desktops);
// The desktop file ids the lists name as defaults for mimeType, in the order they decide.
QStringList DefaultApplications(const QStringList& lists, const QString& mimeType);
// The path of an installed desktop file id ("org.example.Editor.desktop"), or empty.
QString FindDesktopFile(const QString& id);
// The command of a desktop file's Exec value with path as the one file: field codes expanded,
// quoting removed. A value without a file field code gets the path appended. Empty when malformed.
QStringList ExpandExec(const QString& exec, const QString& path);

} // namespace DesktopEditor
