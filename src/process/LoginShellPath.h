#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

// What the user's login shell sets up. A desktop launcher starts the application with the
// session's environment, which often lacks what ~/.bash_profile or ~/.profile add (a node
// manager's folder on PATH, a model key, DOCKER_HOST, a proxy): read once in the background, it
// reaches every child the application starts for itself (childEnvironment), so a lookup, a launch
// and the system check all see what "bash -lc" would have given them, with one answer. Nothing
// waits for it on any thread: what needs the answer awaits it (loginEnvironment), and what cannot
// wait (a view, a quit) takes what is known now.

// How long the login shell may take before a read gives up: as long as the system check gives an
// agent's version command, so that a profile slow enough to pass there is slow enough to pass here.
constexpr qint64 LoginShellPathTimeoutMs = 15000;
// How much of what the shell prints is kept: its environment comes last, so only the tail counts,
// and a profile that prints without end costs no more memory than this.
constexpr qsizetype LoginShellOutputMaxBytes = 1024 * 1024;
// How many variables of the login shell's environment are taken; the rest are left out.
constexpr qsizetype LoginShellVariablesMax = 4096;

// What the login shell adds to the application's environment: the absolute folders of its PATH,
// in its order, and each variable its profiles export with a value other than the one the
// application was started with (PATH and what bash sets for itself, PWD, OLDPWD, SHLVL and _,
// left out). A variable a profile unsets stays as the application has it.
//
// One is had by awaiting loginEnvironment(), so what needs it cannot run before the answer; a view
// that must not wait takes knownNow() and makes do with less meanwhile.
class LoginEnvironment
{
public:
    // What is known now, without waiting: nothing while the first read runs.
    static LoginEnvironment knownNow();

    const QStringList &pathDirectories() const { return m_directories; }
    const QMap<QString, QString> &variables() const { return m_variables; }

private:
    friend QCoro::Task<LoginEnvironment> loginEnvironment();
    LoginEnvironment() = default;

    QStringList m_directories;
    QMap<QString, QString> m_variables;
};

// Completes with the login shell's answer once it is known (at once when it is known or no read
// runs), without holding up the thread it runs on.
QCoro::Task<LoginEnvironment> loginEnvironment();

// Whether the last read settled by running out of its time (the profiles took longer than the
// limit): nothing of them is known then.
bool loginShellReadTimedOut();

// Starts reading the login shell's environment ("/bin/bash -l" in the application's environment, so
// with the profiles of its HOME) without waiting for it; a second call while a read is known or
// running does nothing. The shell runs with its input closed, in a process group of its own that
// is killed after `timeoutMs`; only what it prints between two markers counts, so a profile that
// talks on its output changes nothing. A shell that fails, says nothing or runs out of time
// adds no folders.
void startReadingLoginShellPath(qint64 timeoutMs = LoginShellPathTimeoutMs);

// Reads the login shell's environment again (or joins the read that is running) and completes once it
// has answered; from then on every lookup takes that answer. A read that fails or runs out of time
// keeps what was known before, so the one asking and the lookups still agree.
QCoro::Task<> readLoginShellPathAgain(qint64 timeoutMs = LoginShellPathTimeoutMs);

// Completes once the first read has answered (at once when an answer is known or no read is
// running), without holding up the thread it runs on.
QCoro::Task<> loginShellPathKnown();

// Tests: forget the reads (a running one no longer counts), or give the answer outright.
void resetLoginShellPath();
void setLoginShellPathForTesting(const QStringList &directories, const QMap<QString, QString> &variables = {});

} // namespace corvane
