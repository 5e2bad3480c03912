#include "process/LoginShellPath.h"

#include "process/BackgroundQueue.h"
#include "process/ChildProcess.h"
#include "process/ThreadResume.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <coroutine>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// What the shell prints around its PATH; whatever a profile prints besides is left out.
const QString BeginMarker = QStringLiteral("\x1e" "login-path-begin\x1e");
const QString EndMarker = QStringLiteral("\x1e" "login-path-end\x1e");

// After the shell's exit, a descendant that keeps its output open is not waited for longer.
constexpr qint64 ExitGraceMs = 500;
// A waiter gives up this much after the read's own time limit, should the timer be late.
constexpr std::chrono::milliseconds WaitSlack{1000};

struct ReadState;

// The answer every lookup takes, and the read under way. Guarded by `lock`.
struct Answers
{
    std::mutex lock;
    std::shared_ptr<ReadState> running; // the read under way, if any
    bool answered = false;              // a read settled since the last reset
    QStringList directories;            // the last answer that named folders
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
    std::condition_variable settledCondition;
    bool settled = false;
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::pair<QObject *, std::coroutine_handle<>>> waiters;
    QByteArray output; // the tail of what the shell printed, under `lock`

    void append(QByteArrayView chunk)
    {
        std::lock_guard locker(lock);
        output.append(chunk);
        // Dropped from the front in large steps, so that a long talk costs no copy per chunk.
        if (output.size() > 2 * LoginShellOutputMaxBytes)
            output.remove(0, output.size() - LoginShellOutputMaxBytes);
    }

    QString text()
    {
        std::lock_guard locker(lock);
        return QString::fromUtf8(output);
    }

    // `found` absent: the read failed or ran out of time, and the folders known before stay.
    void settle(std::shared_ptr<ReadState> self, std::optional<QStringList> found)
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
                if (found)
                    shared.directories = std::move(*found);
            }
            resumed.swap(waiters);
        }
        settledCondition.notify_all();
        for (const auto &[context, handle] : resumed)
            resumeOn(context, handle);
    }
};

// The folders between the last begin marker and the end marker after it; relative entries
// (".", an empty piece) would make a lookup depend on the working directory and are left out.
QStringList parsedDirectories(const QString &output)
{
    const qsizetype begin = output.lastIndexOf(BeginMarker);
    if (begin < 0)
        return {};
    const qsizetype start = begin + BeginMarker.size();
    const qsizetype end = output.indexOf(EndMarker, start);
    if (end < 0)
        return {};
    QStringList directories;
    for (const QString &entry : output.mid(start, end - start).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1Char('/')) && !directories.contains(entry))
            directories.append(entry);
    }
    return directories;
}

// Starts a read and makes it the one under way; the caller holds no lock.
std::shared_ptr<ReadState> startRead(qint64 timeoutMs)
{
    const auto state = std::make_shared<ReadState>();
    state->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
    const QString line = QStringLiteral("printf '%s%s%s' '") + BeginMarker + QStringLiteral("' \"$PATH\" '") + EndMarker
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
                const QStringList found = parsedDirectories(s->text());
                // A shell that printed no PATH (it failed, or its profile ended it) did not answer.
                s->settle(s, found.isEmpty() ? std::nullopt : std::optional<QStringList>(found));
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
                s->settle(s, std::nullopt);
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

bool onGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// A lookup that would hold up the window is a fault worth stopping for where someone can fix it:
// debug builds and the tests. A user's build goes on with what is known.
bool waitOnGuiThreadIsFatal()
{
#ifndef NDEBUG
    return true;
#else
    return qEnvironmentVariableIsSet("PLINDOR_UNDER_TEST");
#endif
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

QStringList loginShellPathDirectories()
{
    const std::shared_ptr<ReadState> first = firstReadUnderWay();
    if (first) {
        if (onGuiThread()) {
            if (waitOnGuiThreadIsFatal())
                qFatal("a lookup on the GUI thread would wait for the login shell's PATH; await loginShellPathKnown() "
                       "or take knownLoginShellPathDirectories()");
            qWarning("action=login_shell_path outcome=not_yet_known detail=a lookup on the GUI thread takes the PATH "
                     "known now");
        } else {
            std::unique_lock locker(first->lock);
            first->settledCondition.wait_until(locker, first->deadline + WaitSlack, [&] { return first->settled; });
        }
    }
    return knownLoginShellPathDirectories();
}

QStringList knownLoginShellPathDirectories()
{
    std::lock_guard locker(answers().lock);
    return answers().directories;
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
        answers().directories.clear();
    }
    // Whoever waits for the forgotten read goes on with the PATH as it was.
    if (previous)
        previous->settle(previous, std::nullopt);
}

void setLoginShellPathForTesting(const QStringList &directories)
{
    resetLoginShellPath();
    std::lock_guard locker(answers().lock);
    answers().answered = true;
    answers().directories = directories;
}

} // namespace corvane
