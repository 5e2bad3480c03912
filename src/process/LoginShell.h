#pragma once

#include "process/ShellResult.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// Command lines the application runs for itself (docker, git, gh, tar) and the agents it starts
// on this machine go through "/bin/bash -c" with the environment we computed. Its PATH already
// holds what the user's login shell puts there, read once in the background, so the System check,
// a lookup and a launch search the same folders. A login shell would read the profiles again at
// every start: a slow profile would add its seconds to each docker call and each launch, past
// their time-outs (a docker probe of 10 s, codex's first answer), and a system profile may reset
// PATH on the way.
QStringList shellArguments(const QString &line);

// Runs `line` through "/bin/bash -c" with `environment` (default: the child environment, once the
// login shell's PATH is known, without holding up this thread meanwhile) as the whole environment,
// as `run` does.
QCoro::Task<ShellResult> runShellLine(QString line, std::optional<QString> cwd = std::nullopt,
                                      std::optional<QMap<QString, QString>> environment = std::nullopt,
                                      qint64 timeoutMs = 0);

// A user's own scripts run on this machine (the hooks and checks of a project) get their login
// shell ("/bin/bash -lc"), with all their profiles set up, as in a terminal of theirs. Such a
// shell re-reads the system profile, which may reset PATH: the line puts the application's PATH in
// front of what the profiles left, so a program is found where the application itself finds it,
// and else where the user's profile puts it.

// `line` led by that export, with the PATH of `environment` (nothing is put back when it has
// none).
QString loginShellLine(const QString &line, const QMap<QString, QString> &environment);

// Runs `line` through "/bin/bash -lc" as loginShellLine gives it, with `environment` as the whole
// environment, as `run` does.
QCoro::Task<ShellResult> runLoginShell(QString line, std::optional<QString> cwd, QMap<QString, QString> environment,
                                       qint64 timeoutMs);

} // namespace corvane
