#include "process/LoginShellPath.h"

#include "process/BackgroundQueue.h"
#include "process/ChildProcess.h"
#include "process/ThreadResume.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <csignal>
#include <coroutine>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// What the shell prints around its environment; whatever a profile prints besides is left out.
const QByteArray BeginMarker = QByteArrayLiteral("\x1e" "login-env-begin\x1e");
const QByteArray EndMarker = QByteArrayLiteral("\x1e" "login-env-end\x1e");

// After the shell's exit, a descendant that keeps its output open is not waited for longer.
constexpr qint64 ExitGraceMs = 500;

struct ReadState;

// The answer every lookup takes, and the read under way. Guarded by `lock`.
struct Answers
{
    std::mutex lock;
    std::shared_ptr<ReadState> running; // the read under way, if any
    bool answered = false;              // a read settled since the last reset
    bool timedOut = false;              // the last read settled by running out of time
    QStringList directories;            // the last answer that named folders
    QMap<QString, QString> variables;   // and what it added to the application's environment
};

// What one read found.
struct Found
{
    QStringList directories;
    QMap<QString, QString> variables;
};

Answers &answers()
{
    static Answers shared;
    return shared;
}

// One read: started once, settled exactly once (by the shell's answer, its time limit, a failed
// start or a reset), then never changed.
struct ReadState
{
    std::mutex lock;
    bool settled = false;
    std::vector<std::pair<QObject *, std::coroutine_handle<>>> waiters;
    QByteArray output;                // the tail of what the shell printed, under `lock`
    QMap<QString, QString> inherited; // the environment the shell was started with; never changed

    void append(QByteArrayView chunk)
    {
        std::lock_guard locker(lock);
        output.append(chunk);
        // Dropped from the front in large steps, so that a long talk costs no copy per chunk.
        if (output.size() > 2 * LoginShellOutputMaxBytes)
            output.remove(0, output.size() - LoginShellOutputMaxBytes);
    }

    QByteArray text()
    {
        std::lock_guard locker(lock);
        return output;
    }

    // `found` absent: the read failed or ran out of time, and what was known before stays.
    void settle(std::shared_ptr<ReadState> self, std::optional<Found> found, bool timedOut = false)
    {
        std::vector<std::pair<QObject *, std::coroutine_handle<>>> resumed;
        {
            // The answer is in place before anyone waiting for this read goes on.
            std::scoped_lock locker(answers().lock, lock);
            if (settled)
                return;
            settled = true;
            Answers &shared = answers();
            if (shared.running == self) {
                shared.running.reset();
                shared.answered = true;
                shared.timedOut = timedOut;
                if (found) {
                    shared.directories = std::move(found->directories);
                    shared.variables = std::move(found->variables);
                }
            }
            resumed.swap(waiters);
        }
        for (const auto &[context, handle] : resumed)
            resumeOn(context, handle);
    }
};

// Variables bash sets for itself, and what a child's own start decides: not the profiles' to hand on.
bool isShellsOwn(const QString &name)
{
    static const QSet<QString> own{QStringLiteral("PATH"), QStringLiteral("PWD"), QStringLiteral("OLDPWD"),
                                   QStringLiteral("SHLVL"), QStringLiteral("_")};
    return own.contains(name);
}

// What the shell printed between the last begin marker and the end marker after it: "env -0",
// NAME=VALUE entries ended by NUL. The PATH's relative entries (".", an empty piece) would make a
// lookup depend on the working directory and are left out; an entry without a proper name (a bash
// function's) is skipped, and no more than LoginShellVariablesMax are taken besides PATH. Absent
// when the markers or a PATH are missing: the shell did not get as far as printing its environment.
std::optional<Found> parsedEnvironment(const QByteArray &output, const QMap<QString, QString> &inherited)
{
    const qsizetype begin = output.lastIndexOf(BeginMarker);
    if (begin < 0)
        return std::nullopt;
    const qsizetype start = begin + BeginMarker.size();
    const qsizetype end = output.indexOf(EndMarker, start);
    if (end < 0)
        return std::nullopt;
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    Found found;
    std::optional<QString> path;
    for (const QByteArray &entry : output.sliced(start, end - start).split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        const QString name = QString::fromUtf8(entry.first(equals));
        const QString value = QString::fromUtf8(entry.sliced(equals + 1));
        if (name == QLatin1String("PATH"))
            path = value;
        else if (found.variables.size() < LoginShellVariablesMax && validName.match(name).hasMatch()
                 && !isShellsOwn(name) && (!inherited.contains(name) || inherited.value(name) != value))
            found.variables.insert(name, value);
    }
    if (!path)
        return std::nullopt;
    for (const QString &entry : path->split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1Char('/')) && !found.directories.contains(entry))
            found.directories.append(entry);
    }
    return found;
}

// Starts a read and makes it the one under way; the caller holds no lock.
std::shared_ptr<ReadState> startRead(qint64 timeoutMs)
{
    const auto state = std::make_shared<ReadState>();
    {
        std::lock_guard locker(answers().lock);
        if (answers().running)
            return answers().running;
        answers().running = state;
    }

    // The application's own environment, as it was started: the profiles decide what to add to it.
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    state->inherited = environment;
    // env by its own path: a profile may leave PATH without /usr/bin.
    const QString line = QStringLiteral("printf '%s' '") + QString::fromLatin1(BeginMarker)
        + QStringLiteral("'; { /usr/bin/env -0 || env -0; } 2>/dev/null; printf '%s' '") + QString::fromLatin1(EndMarker)
        + QStringLiteral("'");

    const std::weak_ptr<ReadState> weak = state;
    ChildProcess::Spec spec{QStringLiteral("/bin/bash"), {QStringLiteral("-lc"), line}, std::nullopt, environment,
                            -1, -1, -1, true};
    auto piped = ChildProcess::spawnPiped(
        std::move(spec),
        [weak](QByteArrayView chunk) {
            if (auto s = weak.lock())
                s->append(chunk);
        },
        [](QByteArrayView) {}, ExitGraceMs,
        [weak](int) {
            if (auto s = weak.lock()) {
                std::optional<Found> found = parsedEnvironment(s->text(), s->inherited);
                // A shell that printed no PATH (it failed, or its profile ended it) did not answer.
                if (found && found->directories.isEmpty())
                    found.reset();
                s->settle(s, std::move(found));
            }
        });
    if (!piped) {
        qWarning("action=login_shell_path outcome=failed reason=%s", qUtf8Printable(piped.error().description()));
        state->settle(state, std::nullopt);
        return state;
    }
    // A profile that reads its input gets end of file at once instead of waiting for it.
    ::close(piped->inputFd);
    std::shared_ptr<ChildProcess> child = piped->child;
    BackgroundQueue::shared().after(timeoutMs, [weak, child, timeoutMs] {
        if (auto s = weak.lock()) {
            bool late = false;
            {
                std::lock_guard locker(s->lock);
                late = !s->settled;
            }
            if (late) {
                qWarning("action=login_shell_path outcome=timed_out after_ms=%lld", static_cast<long long>(timeoutMs));
                s->settle(s, std::nullopt, true);
            }
        }
        // The shell was only asked a question: nothing of it needs a graceful end, and one that
        // ignored a SIGTERM would outlive the application.
        if (child->isRunning()) {
            child->sendSignal(SIGKILL, true);
            child->sendSignal(SIGKILL);
        }
    });
    return state;
}

struct SettledAwaiter
{
    std::shared_ptr<ReadState> state;

    bool await_ready()
    {
        if (!state)
            return true;
        std::lock_guard locker(state->lock);
        return state->settled;
    }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        std::lock_guard locker(state->lock);
        if (state->settled)
            return false;
        state->waiters.emplace_back(threadContext(), handle);
        return true;
    }
    void await_resume() {}
};

// The first read while it is under way (nothing known yet); null when an answer stands or none runs.
std::shared_ptr<ReadState> firstReadUnderWay()
{
    std::lock_guard locker(answers().lock);
    return answers().answered ? nullptr : answers().running;
}

} // namespace

void startReadingLoginShellPath(qint64 timeoutMs)
{
    {
        std::lock_guard locker(answers().lock);
        if (answers().running || answers().answered)
            return;
    }
    startRead(timeoutMs);
}

QCoro::Task<> readLoginShellPathAgain(qint64 timeoutMs)
{
    SettledAwaiter settled{startRead(timeoutMs)};
    co_await settled;
}

LoginEnvironment LoginEnvironment::knownNow()
{
    LoginEnvironment known;
    std::lock_guard locker(answers().lock);
    known.m_directories = answers().directories;
    known.m_variables = answers().variables;
    return known;
}

QCoro::Task<LoginEnvironment> loginEnvironment()
{
    co_await loginShellPathKnown();
    co_return LoginEnvironment::knownNow();
}

bool loginShellReadTimedOut()
{
    std::lock_guard locker(answers().lock);
    return answers().timedOut;
}

QCoro::Task<> loginShellPathKnown()
{
    SettledAwaiter settled{firstReadUnderWay()};
    co_await settled;
}

void resetLoginShellPath()
{
    std::shared_ptr<ReadState> previous;
    {
        std::lock_guard locker(answers().lock);
        previous = std::exchange(answers().running, nullptr);
        answers().answered = false;
        answers().timedOut = false;
        answers().directories.clear();
        answers().variables.clear();
    }
    // Whoever waits for the forgotten read goes on with the PATH as it was.
    if (previous)
        previous->settle(previous, std::nullopt);
}

void setLoginShellPathForTesting(const QStringList &directories, const QMap<QString, QString> &variables)
{
    resetLoginShellPath();
    std::lock_guard locker(answers().lock);
    answers().answered = true;
    answers().directories = directories;
    answers().variables = variables;
}

} // namespace corvane
