#include "DesktopEditor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace DesktopEditor {

namespace {

// An unset or empty variable takes the fallback, but a value holding only relative folders gives
// an empty list, since those are dropped after the choice.
QStringList FoldersOf(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    QStringList folders;
    for (const QString& folder : (value.isEmpty() ? fallback : value).split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder)) folders << QDir::cleanPath(folder);
    return folders;
}

// An unset, empty or relative value fails the absolute-path test, so one check sends all three to
// the folder below home.
QString HomeFolder(const char* variable, const QString& below) {
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + below;
}

// The value of key in group of a desktop or list file; the file's own escapes are left as they are.
QString ValueOf(const QString& file, const QString& group, const QString& key) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream stream(&input);
    bool inGroup = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // The whole header must match, so another group's Exec, such as that of a desktop
            // action, is never taken for the main one.
            inGroup = line == u'[' + group + u']';
            continue;
        }
        if (!inGroup || line.startsWith(u'#')) continue;
        const qsizetype equals = line.indexOf(u'=');
        // The first match wins. The key is compared whole, so Name[de] does not answer for Name.
        if (equals > 0 && line.left(equals).trimmed() == key) return line.mid(equals + 1).trimmed();
    }
    return {};
}

// text with each pair of lead and the character after it replaced by decode(that character); a lead
// at the very end stays as it is.
template <typename Decode> QString Decoded(const QString& text, QChar lead, Decode decode) {
    QString decoded;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != lead || i + 1 == text.size())
            decoded += text[i];
        else
            decoded += decode(text[++i]);
    }
    return decoded;
}

// The string escapes of a desktop entry value (\s, \n, \t, \r, \\).
QString Unescape(const QString& value) {
    return Decoded(value, u'\\', [](QChar next) -> QString {
        if (next == u's') return QStringLiteral(" ");
        if (next == u'n') return QStringLiteral("\n");
        if (next == u't') return QStringLiteral("\t");
        if (next == u'r') return QStringLiteral("\r");
        if (next == u'\\') return QStringLiteral("\\");
        return QString(u'\\') + next;
    });
}

// Splits an Exec value into arguments; nullopt-like empty list with ok false when a quote is open.
QStringList SplitArguments(const QString& command, bool& ok) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    ok = true;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < command.size() && QStringLiteral("\"`$\\").contains(command[i + 1])) {
                current += command[++i];
            } else {
                current += c;
            }
        } else if (c == u'"') {
            quoted = true;
            // Set at the quote itself, so that an empty pair of quotes still counts as an
            // argument.
            inArgument = true;
        } else if (c == u' ' || c == u'\t') {
            if (inArgument) arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) {
        ok = false;
        return {};
    }
    if (inArgument) arguments << current;
    return arguments;
}

} // namespace

// Folders outrank prefixes: with "ubuntu:GNOME" each folder gives ubuntu-mimeapps.list,
// gnome-mimeapps.list and then mimeapps.list before the next folder has its turn.
QStringList MimeAppsLists(const QString& desktops) {
    QStringList prefixes;
    for (const QString& desktop : desktops.split(u':', Qt::SkipEmptyParts)) prefixes << desktop.toLower() + u'-';
    prefixes << QString();

    QStringList folders;
    folders << HomeFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    folders << FoldersOf("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders << HomeFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications");
    for (const QString& data : FoldersOf("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        folders << data + QStringLiteral("/applications");

    QStringList lists;
    for (const QString& folder : folders)
        for (const QString& prefix : prefixes) lists << folder + u'/' + prefix + QStringLiteral("mimeapps.list");
    return lists;
}

QStringList DefaultApplications(const QStringList& lists, const QString& mimeType) {
    QStringList ids;
    // An unreadable list or absent key gives one empty piece, which is skipped; a repeated id
    // keeps its first, stronger place.
    for (const QString& list : lists)
        for (const QString& id : ValueOf(list, QStringLiteral("Default Applications"), mimeType).split(u';'))
            if (!id.trimmed().isEmpty() && !ids.contains(id.trimmed())) ids << id.trimmed();
    return ids;
}

QString FindDesktopFile(const QString& id) {
    if (id.isEmpty() || id.contains(u'/')) return {};
    QString found = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (!found.isEmpty()) return found;
    // "vendor-editor.desktop" may also live in a vendor folder: applications/vendor/editor.desktop.
    for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
        // Each try starts from the original id and changes one dash: a-b-c.desktop is sought as
        // a/b-c.desktop, then as a-b/c.desktop.
        QString nested = id;
        nested[dash] = u'/';
        found = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, nested);
        if (!found.isEmpty()) return found;
    }
    return {};
}

QStringList ExpandExec(const QString& exec, const QString& path) {
    bool ok = false;
    const QStringList arguments = SplitArguments(Unescape(exec), ok);
    if (!ok || arguments.isEmpty()) return {};
    QStringList command;
    bool fileGiven = false;
    for (const QString& argument : arguments) {
        // A field code alone in its argument may stand for several arguments, or for none.
        if (argument == QLatin1String("%f") || argument == QLatin1String("%F")) {
            command << path;
            fileGiven = true;
            continue;
        }
        if (argument == QLatin1String("%u") || argument == QLatin1String("%U")) {
            command << QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
            fileGiven = true;
            continue;
        }
        if (argument == QLatin1String("%i") || argument == QLatin1String("%c") || argument == QLatin1String("%k"))
            continue;
        const QString expanded = Decoded(argument, u'%', [&](QChar code) -> QString {
            if (code == u'%') return QStringLiteral("%");
            if (code == u'f' || code == u'F') {
                fileGiven = true;
                return path;
            }
            if (code == u'u' || code == u'U') {
                fileGiven = true;
                return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
            }
            // Every other code, deprecated ones included, stands for nothing.
            return {};
        });
        command << expanded;
    }
    if (command.isEmpty() || command.front().isEmpty()) return {};
    if (!fileGiven) command << path;
    return command;
}

QStringList EditorCommand(const QString& path) {
    const QStringList lists = MimeAppsLists(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    // Only ids that are not installed pass the turn on. The first one found decides, even when its
    // Exec value is unusable.
    for (const QString& id : DefaultApplications(lists, QStringLiteral("text/plain"))) {
        const QString file = FindDesktopFile(id);
        if (file.isEmpty()) continue;
        // A terminal program would need a terminal around it; the default action serves better.
        if (ValueOf(file, QStringLiteral("Desktop Entry"), QStringLiteral("Terminal")) == QLatin1String("true"))
            return {};
        return ExpandExec(ValueOf(file, QStringLiteral("Desktop Entry"), QStringLiteral("Exec")), path);
    }
    return {};
}

} // namespace DesktopEditor
