#include "process/Run.h"

#include "process/BackgroundQueue.h"
#include "process/ChildEnvironment.h"
#include "process/ChildProcess.h"
#include "process/Locks.h"
#include "process/ThreadResume.h"

#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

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

// Writes what fits into the pipe now; a larger input is finished by a thread of its own, so
// that a child that reads slowly (or never) cannot hold up the caller.
void writeInput(int fd, QByteArray input)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    qsizetype written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fd, input.constData() + written, size_t(input.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    if (written == input.size() || errno != EAGAIN) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, flags);
    input.remove(0, written);
    const auto finish = [fd, rest = std::move(input)] {
        writeAll(fd, rest);
        ::close(fd);
    };
    try {
        std::thread(finish).detach();
    } catch (const std::system_error &) {
        finish();
    }
}

void armTimeout(std::weak_ptr<RunState> weakState, std::shared_ptr<ChildProcess> child, qint64 timeoutMs,
                qint64 killAfterMs)
{
    BackgroundQueue::shared().after(timeoutMs, [weakState, child, killAfterMs] {
        auto state = weakState.lock();
        if (!state || !child->isRunning())
            return;
        state->timedOut.set();
        child->sendSignal(SIGTERM, true);
        child->sendSignal(SIGTERM);
        BackgroundQueue::shared().after(killAfterMs, [child] { child->sendSignal(SIGKILL); });
    });
}

} // namespace

QCoro::Task<ShellResult> run(QString executable, QStringList arguments, std::optional<QString> cwd,
                             std::optional<QMap<QString, QString>> env, std::optional<QByteArray> input,
                             qint64 timeoutMs, ProcessDelays delays)
{
    auto state = std::make_shared<RunState>();
    const std::weak_ptr<RunState> weakState = state;
    auto piped = ChildProcess::spawnPiped(
        {executable, arguments, cwd, env ? *env : childEnvironment(), -1, -1, -1, true},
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

    if (input)
        writeInput(piped->inputFd, std::move(*input));
    else
        ::close(piped->inputFd);
    if (timeoutMs >= 1)
        armTimeout(weakState, piped->child, timeoutMs, delays.timeoutKillMs);

    // A named awaiter: GCC 12 destroys brace-initialised temporaries of a co_await twice.
    ResultAwaiter answer{state};
    co_return co_await answer;
}

} // namespace corvane
