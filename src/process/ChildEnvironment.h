#pragma once

#include "process/LoginShellPath.h"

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

// A child's environment: the application's own (read afresh), what the login shell's profiles add
// to it (`login`, see LoginEnvironment), the overrides set on top, PATH led by
// extraPathDirectories() followed by the inherited entries and then the login shell's folders
// (each directory once, empty pieces dropped), TERM kept or "xterm-256color", and then the
// removals taken out. So a child gets what "bash -lc" would have given it, except that what the
// application sets for it wins over the profiles, and the application's own folders lead PATH.
QMap<QString, QString> childEnvironment(const LoginEnvironment &login, const QMap<QString, QString> &overrides = {},
                                        const QSet<QString> &removals = {});

// The same variables for a QProcess.
QProcessEnvironment toProcessEnvironment(const QMap<QString, QString> &variables);

// The path of an executable file for `name`: an absolute name is answered when it is
// executable; any other name is joined to each PATH directory of `environment` in turn (a child
// environment, so that the lookup and the launch agree). Absent when nothing qualifies.
std::optional<QString> findExecutable(const QString &name, const QMap<QString, QString> &environment);

} // namespace corvane
