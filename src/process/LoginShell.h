#pragma once

#include "process/ShellResult.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// Every program the application looks for or starts through a login shell ("/bin/bash -lc")
// goes through this line. Such a shell re-reads the system profile, which may reset PATH: the
// line puts the application's PATH in front of what the profiles left, so a program is found
// where the application itself finds it (and the check says where that was), and else where the
// user's profile puts it.

// `line` led by that export, with the PATH of `environment` (nothing is put back when it has
// none).
QString loginShellLine(const QString &line, const QMap<QString, QString> &environment);
// The same with the child environment's PATH.
QString loginShellLine(const QString &line);

// Runs `line` through "/bin/bash -lc" as loginShellLine gives it, with `environment` (default:
// the child environment) as the whole environment, as `run` does.
QCoro::Task<ShellResult> runLoginShell(QString line, std::optional<QString> cwd = std::nullopt,
                                       std::optional<QMap<QString, QString>> environment = std::nullopt,
                                       qint64 timeoutMs = 0);

} // namespace corvane
