#pragma once

#include <QString>
#include <QUrl>

namespace corvane {

class DesktopServices;

// Opening folders and links from any window. None of them reports a failure: a missing editor
// falls back to the file manager, a missing terminal does nothing, a refused link is dropped.

// The first editor found, in order: VS Code, Cursor, Zed (on PATH or as a desktop entry).
void openInEditor(const QString &folder, DesktopServices &services);
// $TERMINAL, else x-terminal-emulator, started in the folder.
void openInTerminal(const QString &folder, DesktopServices &services);
// The file manager with the item selected, else the folder opened.
void revealInFileManager(const QString &path, DesktopServices &services);
// True when the folder lists an entry other than ".DS_Store"; unreadable counts as empty.
bool directoryHasContents(const QString &folder);
// https to any host; http only to the loopback names; never with a user part.
bool isWebURL(const QUrl &url);
// The one gate every link of every window goes through; returns whether it was handed on.
bool openWebLink(const QUrl &url, DesktopServices &services);
bool openWebLink(const QUrl &url);

} // namespace corvane
