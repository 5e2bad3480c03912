#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace corvane {

// `co_await nextSignal(sender, &Sender::changed)` resumes the coroutine once after the sender's
// next emission of that signal, or after the sender's end; the arguments are not kept, so a
// coroutine re-reads what it waits for. The resume comes from the event loop, never inside the
// emission.
//
// Use it in place of the signal awaiter of the coroutine library, which calls back through a
// queued connection into the awaiter inside the coroutine's frame: two emissions before that call
// both reach it, and the second resumes a frame that has moved on or is freed (a crash). Here the
// emission is seen directly, at most once, and only a shared state travels through the event loop.
// The sender lives in the thread of the awaiting coroutine.
template<typename Sender, typename Signal>
class NextSignal
{
public:
    NextSignal(Sender *sender, Signal signal) : m_sender(sender), m_signal(signal) {}

    bool await_ready() const noexcept { return m_sender.isNull(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = std::make_shared<State>();
        state->handle = handle;
        const auto fire = [state] {
            if (std::exchange(state->fired, true))
                return;
            QObject::disconnect(state->emitted);
            QObject::disconnect(state->ended);
            QTimer::singleShot(0, [state] { state->handle.resume(); });
        };
        state->emitted = QObject::connect(m_sender.data(), m_signal, m_sender.data(), fire, Qt::DirectConnection);
        state->ended = QObject::connect(m_sender.data(), &QObject::destroyed, fire);
    }

    void await_resume() const noexcept {}

private:
    struct State
    {
        std::coroutine_handle<> handle;
        QMetaObject::Connection emitted;
        QMetaObject::Connection ended;
        bool fired = false;
    };

    QPointer<Sender> m_sender;
    Signal m_signal;
};

template<typename Sender, typename Signal>
NextSignal<Sender, Signal> nextSignal(Sender *sender, Signal signal)
{
    return NextSignal<Sender, Signal>(sender, signal);
}

} // namespace corvane
