#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QProcessEnvironment;

namespace corvane {

// The application's tool directories, in the order they lead every child's PATH. Worked out
// once per run (from the home directory at that moment) and never changed afterwards.
const QStringList &extraPathDirectories();

// Which answer of the login shell's PATH a child's environment takes: the one every launch takes
// (waited for off the GUI thread while the first read runs, see loginShellPathDirectories), or
// what is known now, for a view that must not wait and would rather search a shorter PATH.
enum class LoginPath { Answered, KnownNow };

// A child's environment: the application's own (read afresh), the overrides set on top, PATH
// led by extraPathDirectories() followed by the inherited entries and then the login shell's
// folders (each directory once, empty pieces dropped), TERM kept or "xterm-256color", and then
// the removals taken out.
QMap<QString, QString> childEnvironment(const QMap<QString, QString> &overrides = {},
                                        const QSet<QString> &removals = {}, LoginPath loginPath = LoginPath::Answered);

// The same variables for a QProcess.
QProcessEnvironment toProcessEnvironment(const QMap<QString, QString> &variables);

// The path of an executable file for `name`: an absolute name is answered when it is
// executable; any other name is joined to each PATH directory of `environment` (default:
// childEnvironment()) in turn. Absent when nothing qualifies.
std::optional<QString> findExecutable(const QString &name,
                                      const std::optional<QMap<QString, QString>> &environment = std::nullopt);

} // namespace corvane
