#include "process/LoginShellPath.h"

#include "process/BackgroundQueue.h"
#include "process/ChildProcess.h"
#include "process/Locks.h"
#include "process/ThreadResume.h"

#include <QProcessEnvironment>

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

// One read: started at most once, settled exactly once (by the shell's answer, its time limit,
// a failed start or a reset), then never changed.
struct ReadState
{
    std::mutex lock;
    std::condition_variable settledCondition;
    bool started = false;
    bool settled = false;
    QStringList directories;
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::pair<QObject *, std::coroutine_handle<>>> waiters;
    LockedData output;

    void settle(QStringList found)
    {
        std::vector<std::pair<QObject *, std::coroutine_handle<>>> resumed;
        {
            std::lock_guard locker(lock);
            if (settled)
                return;
            settled = true;
            directories = std::move(found);
            resumed.swap(waiters);
        }
        settledCondition.notify_all();
        for (const auto &[context, handle] : resumed)
            resumeOn(context, handle);
    }
};

std::mutex currentLock;

std::shared_ptr<ReadState> &currentSlot()
{
    static std::shared_ptr<ReadState> state = std::make_shared<ReadState>();
    return state;
}

std::shared_ptr<ReadState> currentRead()
{
    std::lock_guard locker(currentLock);
    return currentSlot();
}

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

struct KnownAwaiter
{
    std::shared_ptr<ReadState> state;

    bool await_ready()
    {
        std::lock_guard locker(state->lock);
        return !state->started || state->settled;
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

} // namespace

void startReadingLoginShellPath(qint64 timeoutMs)
{
    const std::shared_ptr<ReadState> state = currentRead();
    {
        std::lock_guard locker(state->lock);
        if (state->started || state->settled)
            return;
        state->started = true;
        state->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
                s->output.append(chunk);
        },
        [](QByteArrayView) {}, ExitGraceMs,
        [weak](int) {
            if (auto s = weak.lock())
                s->settle(parsedDirectories(s->output.text()));
        });
    if (!piped) {
        qWarning("action=login_shell_path outcome=failed reason=%s", qUtf8Printable(piped.error().description()));
        state->settle({});
        return;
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
                s->settle({});
            }
        }
        // The shell was only asked a question: nothing of it needs a graceful end, and one that
        // ignored a SIGTERM would outlive the application.
        if (child->isRunning()) {
            child->sendSignal(SIGKILL, true);
            child->sendSignal(SIGKILL);
        }
    });
}

QStringList loginShellPathDirectories()
{
    const std::shared_ptr<ReadState> state = currentRead();
    std::unique_lock locker(state->lock);
    if (!state->started && !state->settled)
        return {};
    state->settledCondition.wait_until(locker, state->deadline + WaitSlack, [&] { return state->settled; });
    return state->settled ? state->directories : QStringList();
}

QCoro::Task<> loginShellPathKnown()
{
    KnownAwaiter known{currentRead()};
    co_await known;
}

void resetLoginShellPath()
{
    std::shared_ptr<ReadState> previous;
    {
        std::lock_guard locker(currentLock);
        previous = std::exchange(currentSlot(), std::make_shared<ReadState>());
    }
    // Whoever waits for the forgotten read goes on with the PATH as it was.
    previous->settle({});
}

void setLoginShellPathForTesting(const QStringList &directories)
{
    resetLoginShellPath();
    currentRead()->settle(directories);
}

} // namespace corvane
