#pragma once

#include <QString>

namespace corvane {

// The desktop entry that makes the desktop open "corvane://" links with this program, installed
// for the current user: plindor.desktop under $XDG_DATA_HOME/applications, and the scheme's
// default handler in $XDG_CONFIG_HOME/mimeapps.list. Installing is idempotent: files already
// right are not touched, and other lines of mimeapps.list are kept as they are.
namespace DesktopEntry {

inline const QString fileName = QStringLiteral("plindor.desktop");
inline const QString schemeMimeType = QStringLiteral("x-scheme-handler/corvane");

// The entry's text for an executable path.
QString contents(const QString &executablePath);

// Gives an error text, empty on success (also when nothing had to change).
QString install(const QString &executablePath);

} // namespace DesktopEntry
} // namespace corvane
