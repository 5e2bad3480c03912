#pragma once

#include "platform/CancellationToken.h"
#include "process/ProcessDelays.h"
#include "process/ShellResult.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// Runs a program to completion and answers its exit code and whole output; it never fails:
// a program that cannot start answers 127 with the reason in `stderr`.
// - `executable` is a path (turn names into paths with findExecutable).
// - `env`, when given, is the complete environment; else the child gets childEnvironment().
// - `input`, when given (even empty), is written to the child's standard input, which is
//   then closed; without it the input is closed at once.
// - `timeoutMs` of 1 or more arms a time-out: SIGTERM to the child's process group and to
//   the child, SIGKILL to the child if it still runs `delays.timeoutKillMs` later.
// - `cancel` ends the child the same way at once when it is cancelled (a bound shared by several
//   steps, say), and the answer is that of a run that timed out. The token is the awaiting
//   thread's.
// The answer comes when both output pipes reached end of file after the exit, or
// `delays.exitGraceMs` after the exit when a descendant keeps a pipe open.
// The awaiting coroutine resumes on its own thread's event loop.
QCoro::Task<ShellResult> run(QString executable, QStringList arguments, std::optional<QString> cwd = std::nullopt,
                             std::optional<QMap<QString, QString>> env = std::nullopt,
                             std::optional<QByteArray> input = std::nullopt, qint64 timeoutMs = 0,
                             ProcessDelays delays = {}, CancellationToken cancel = {});

} // namespace corvane
