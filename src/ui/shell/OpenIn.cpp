/*
 * Hands folders, files and links over to other programs of the desktop: editors, a terminal, the
 * file manager, the browser. Each function looks for its target through the DesktopServices it is
 * given and starts the first one it finds; an editor search that finds nothing ends in
 * revealInFileManager. Links pass isWebURL before openUrl sees them. No state is kept between
 * calls apart from the constant table of editors.
 */
#include "ui/shell/OpenIn.h"

#include "ui/shell/DesktopServices.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace corvane {

namespace {

// One editor under the names it may be installed as; the program names are tried before the
// desktop ids.
struct EditorCandidate
{
    QStringList programs;
    QStringList desktopIds;
};

const QList<EditorCandidate> &editorCandidates()
{
    static const QList<EditorCandidate> editors = {
        {{QStringLiteral("code")}, {QStringLiteral("code.desktop")}},
        {{QStringLiteral("cursor")}, {QStringLiteral("cursor.desktop")}},
        {{QStringLiteral("zed"), QStringLiteral("zeditor")}, {QStringLiteral("dev.zed.Zed.desktop")}},
    };
    return editors;
}

} // namespace

void openInEditor(const QString &folder, DesktopServices &services)
{
    // Both ways of finding an editor are tried before the next editor is, so Cursor with just a
    // desktop entry still wins over a Zed that is on PATH.
    for (const EditorCandidate &editor : editorCandidates()) {
        for (const QString &program : editor.programs)
            if (const QString path = services.findExecutable(program); !path.isEmpty()) {
                services.startDetached(path, {folder}, folder);
                return;
            }
        for (const QString &id : editor.desktopIds)
            if (const QString entry = services.findDesktopEntry(id); !entry.isEmpty()) {
                services.startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), entry, folder}, folder);
                return;
            }
    }
    revealInFileManager(folder, services);
}

void openInTerminal(const QString &folder, DesktopServices &services)
{
    // A $TERMINAL that findExecutable can't find leaves the string empty, so it falls through to
    // x-terminal-emulator just as an unset one does.
    QString terminal = services.environmentValue(QStringLiteral("TERMINAL")).trimmed();
    if (!terminal.isEmpty())
        terminal = services.findExecutable(terminal);
    if (terminal.isEmpty())
        terminal = services.findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty())
        return;
    // Terminals disagree on a working-directory option; all of them start in their own.
    services.startDetached(terminal, {}, folder);
}

void revealInFileManager(const QString &path, DesktopServices &services)
{
    const QUrl item = QUrl::fromLocalFile(path);
    if (services.showItems({item}))
        return;
    services.openUrl(item);
}

bool directoryHasContents(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    // The first entry answers; a large workspace is never listed whole.
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        if (entries.fileName() != u".DS_Store")
            return true;
    }
    return false;
}

bool isWebURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return false;
    // What stands before the "@" can look like a host, while the link leads to the one after it.
    if (!url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@')))
        return false;
    if (scheme == u"https")
        return true;
    if (scheme == u"http")
        return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
    return false;
}

bool openWebLink(const QUrl &url, DesktopServices &services)
{
    if (!isWebURL(url))
        return false;
    services.openUrl(url);
    return true;
}

bool openWebLink(const QUrl &url)
{
    return openWebLink(url, DesktopServices::current());
}

} // namespace corvane
