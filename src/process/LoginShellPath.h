#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

// The folders the user's login shell puts on PATH. A desktop launcher starts the application
// with the session's PATH, which often lacks what ~/.bash_profile or ~/.profile add (a node
// manager's folder, a folder of one's own): read once per run, they follow the application's own
// folders in every child's PATH (childEnvironment), so a lookup, a launch and the system check
// all search the same folders.

// How long the login shell may take before the application keeps the PATH it has.
constexpr qint64 LoginShellPathTimeoutMs = 4000;

// Starts reading the login shell's PATH ("/bin/bash -l" in the application's environment, so
// with the profiles of its HOME) without waiting for it; a second call while a read is known or
// running does nothing. The shell runs with its input closed, in a process group of its own that
// is killed after `timeoutMs`; only what it prints between two markers counts, so a profile that
// talks on its output changes nothing. A shell that fails, says nothing or runs out of time
// leaves no folders: the PATH stays as the application has it.
void startReadingLoginShellPath(qint64 timeoutMs = LoginShellPathTimeoutMs);

// The absolute folders of the login shell's PATH, in its order; empty when no read was started,
// or when it failed or timed out. A read still running is waited for, at most until its own
// time limit (counted from its start): at the first lookups of a run the answer comes late
// rather than differently from the lookups that follow.
QStringList loginShellPathDirectories();

// Completes once loginShellPathDirectories() answers without waiting (at once when no read is
// running); coroutines await it so that the thread they run on is not held up meanwhile.
QCoro::Task<> loginShellPathKnown();

// Tests: forget the read (a running one no longer counts), or give the folders outright.
void resetLoginShellPath();
void setLoginShellPathForTesting(const QStringList &directories);

} // namespace corvane
