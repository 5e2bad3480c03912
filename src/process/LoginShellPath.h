#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

// The folders the user's login shell puts on PATH. A desktop launcher starts the application
// with the session's PATH, which often lacks what ~/.bash_profile or ~/.profile add (a node
// manager's folder, a folder of one's own): read in the background, they follow the application's
// own folders in every child's PATH (childEnvironment), so a lookup, a launch and the system
// check all search the same folders with one answer.

// How long the login shell may take before a read gives up: as long as the system check gives an
// agent's version command, so that a profile slow enough to pass there is slow enough to pass here.
constexpr qint64 LoginShellPathTimeoutMs = 15000;
// How much of what the shell prints is kept: the PATH comes last, so only the tail counts, and a
// profile that prints without end costs no more memory than this.
constexpr qsizetype LoginShellOutputMaxBytes = 1024 * 1024;

// Starts reading the login shell's PATH ("/bin/bash -l" in the application's environment, so
// with the profiles of its HOME) without waiting for it; a second call while a read is known or
// running does nothing. The shell runs with its input closed, in a process group of its own that
// is killed after `timeoutMs`; only what it prints between two markers counts, so a profile that
// talks on its output changes nothing. A shell that fails, says nothing or runs out of time
// adds no folders.
void startReadingLoginShellPath(qint64 timeoutMs = LoginShellPathTimeoutMs);

// Reads the login shell's PATH again (or joins the read that is running) and completes once it
// has answered; from then on every lookup takes that answer. A read that fails or runs out of time
// keeps the folders known before, so the one asking and the lookups still agree.
QCoro::Task<> readLoginShellPathAgain(qint64 timeoutMs = LoginShellPathTimeoutMs);

// The absolute folders of the login shell's PATH, in its order; empty when no read was started,
// or when it failed or timed out. Once a read has answered, a later read in progress does not
// hold anyone up: the last answer stands until the next one comes. While the first read is still
// running, another thread waits for it (at most until its time limit, counted from its start);
// on the GUI thread that wait is a fault, fatal in debug builds and tests: await
// loginShellPathKnown() first, or take knownLoginShellPathDirectories().
QStringList loginShellPathDirectories();

// The folders known now, without waiting: empty while the first read runs.
QStringList knownLoginShellPathDirectories();

// Completes once loginShellPathDirectories() answers without waiting (at once when an answer is
// known or no read is running); coroutines await it so that the thread they run on is not held up.
QCoro::Task<> loginShellPathKnown();

// Tests: forget the reads (a running one no longer counts), or give the folders outright.
void resetLoginShellPath();
void setLoginShellPathForTesting(const QStringList &directories);

} // namespace corvane
