#include "process/Run.h"

#include "process/BackgroundQueue.h"
#include "process/ChildEnvironment.h"
#include "process/ChildProcess.h"
#include "process/Locks.h"
#include "process/LoginShellPath.h"
#include "process/PipeWriter.h"
#include "process/ThreadResume.h"

#include <csignal>
#include <limits>
#include <mutex>

namespace corvane {

namespace {

// Everything one run shares between the awaiting caller, the reader threads and the timers.
// Only the awaiting coroutine holds it strongly; readers and timers hold it weakly, so once
// the answer is delivered whatever they still read or do is dropped with it.
struct RunState
{
    LockedData out;
    LockedData err;
    LockedFlag timedOut;

    std::mutex lock;
    std::optional<ShellResult> result;
    std::coroutine_handle<> waiter;
    QObject *waiterContext = nullptr;

    void deliver(ShellResult answer)
    {
        std::coroutine_handle<> handle;
        QObject *context = nullptr;
        {
            std::lock_guard locker(lock);
            result = std::move(answer);
            std::swap(handle, waiter);
            context = waiterContext;
        }
        if (handle)
            resumeOn(context, handle);
    }
};

struct ResultAwaiter
{
    std::shared_ptr<RunState> state;

    bool await_ready()
    {
        std::lock_guard locker(state->lock);
        return state->result.has_value();
    }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        std::lock_guard locker(state->lock);
        if (state->result)
            return false;
        state->waiter = handle;
        state->waiterContext = threadContext();
        return true;
    }
    ShellResult await_resume()
    {
        std::lock_guard locker(state->lock);
        return std::move(*state->result);
    }
};

// Ends the child of a run that has run out of time (its own, or a bound it shares).
void endOverdue(const std::weak_ptr<RunState> &weakState, const std::shared_ptr<ChildProcess> &child, qint64 killAfterMs)
{
    auto state = weakState.lock();
    if (!state || !child->isRunning())
        return;
    state->timedOut.set();
    child->sendSignal(SIGTERM, true);
    child->sendSignal(SIGTERM);
    BackgroundQueue::shared().after(killAfterMs, [child] { child->sendSignal(SIGKILL); });
}

void armTimeout(std::weak_ptr<RunState> weakState, std::shared_ptr<ChildProcess> child, qint64 timeoutMs,
                qint64 killAfterMs)
{
    BackgroundQueue::shared().after(timeoutMs, [weakState, child, killAfterMs] { endOverdue(weakState, child, killAfterMs); });
}

} // namespace

QCoro::Task<ShellResult> run(QString executable, QStringList arguments, std::optional<QString> cwd,
                             std::optional<QMap<QString, QString>> env, std::optional<QByteArray> input,
                             qint64 timeoutMs, ProcessDelays delays, CancellationToken cancel)
{
    // The default environment's PATH is whole only once the login shell's folders are known.
    if (!env) {
        const LoginEnvironment login = co_await loginEnvironment();
        env = childEnvironment(login);
    }
    // Cancelled before it could start: it is over as one cut short would be.
    if (cancel.isCancelled())
        co_return ShellResult{SIGTERM, QString(), QString(), true};
    auto state = std::make_shared<RunState>();
    const std::weak_ptr<RunState> weakState = state;
    auto piped = ChildProcess::spawnPiped(
        {executable, arguments, cwd, *env, -1, -1, -1, true},
        [weakState](QByteArrayView chunk) {
            if (auto s = weakState.lock())
                s->out.append(chunk);
        },
        [weakState](QByteArrayView chunk) {
            if (auto s = weakState.lock())
                s->err.append(chunk);
        },
        delays.exitGraceMs,
        [weakState](int status) {
            if (auto s = weakState.lock())
                s->deliver(ShellResult{status, s->out.text(), s->err.text(), s->timedOut.isSet()});
        });
    if (!piped)
        co_return ShellResult{127, QString(), piped.error().description(), false};

    {
        // A child that reads slowly (or never) cannot hold up the caller: the writer finishes
        // on a thread of its own, then closes the input.
        PipeWriter writer(piped->inputFd, std::numeric_limits<qsizetype>::max());
        if (input)
            writer.write(std::move(*input));
    }
    if (timeoutMs >= 1)
        armTimeout(weakState, piped->child, timeoutMs, delays.timeoutKillMs);
    const int cancelled = cancel.onCancel([weakState, child = piped->child, killAfterMs = delays.timeoutKillMs] {
        endOverdue(weakState, child, killAfterMs);
    });

    // A named awaiter: GCC 12 destroys brace-initialised temporaries of a co_await twice.
    ResultAwaiter answer{state};
    ShellResult result = co_await answer;
    cancel.removeCallback(cancelled);
    co_return result;
}

} // namespace corvane
