#pragma once

#include "platform/Clock.h"
#include "sandbox/docker/SharedResult.h"

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QProcess;

namespace corvane {

// The channel through which this process hands the egress proxy its model routes: a docker exec
// of the proxy script's lease end, whose standard input this process holds open. The proxy keeps
// the routes only while the channel stands. However this process ends (kill -9 included), the
// kernel closes that input, the lease ends, and the proxy drops them at once; nothing of them is
// ever written down. Lives on the GUI thread.
class EgressLease
{
public:
    // `command` is the program and its arguments; the child leads a session of its own, so that
    // a signal to this process's group leaves the lease to this process's own end.
    EgressLease(QStringList command, QProcessEnvironment environment, Clock &clock);
    // Closes the channel without waiting. A hand-over still waiting gets its failure from the
    // event loop, like every answer: a waiter resumed at once could end a lease whose handlers run.
    ~EgressLease();
    EgressLease(const EgressLease &) = delete;
    EgressLease &operator=(const EgressLease &) = delete;

    void start();
    bool running() const;
    // Whether the proxy took a document on this channel. One that never got that far was
    // refused (no container, an exec that cannot reach it): not to be opened again at once.
    bool held() const { return m_held; }

    // Hands one routes document over; absent once the proxy holds it, else why not (the channel
    // ended first, or no answer came within `timeoutMs`).
    QCoro::Task<std::optional<QString>> hand(QByteArray document, qint64 timeoutMs);

    // Closes the channel and waits at most `waitMs` for the proxy to let go, then ends the
    // docker client. Blocks the calling thread: for a quit, whose event loop is gone.
    void end(int waitMs);

    // Called once, from the event loop, when the channel ends by itself (the proxy restarted,
    // the exec was refused); never for `end` or the destructor.
    std::function<void()> onEnded;

private:
    struct Waiting
    {
        SharedResult<std::optional<QString>> answer;
        Clock::TimerId timeout = 0;
    };

    void readAnswers();
    void settle(qint64 id, std::optional<QString> failure);
    void settleAll(const QString &failure);
    QString exitText() const;

    QStringList m_command;
    QProcessEnvironment m_environment;
    Clock &m_clock;
    QProcess *m_process = nullptr;
    QByteArray m_output;
    QByteArray m_errors; // the last of what the docker client said, for messages
    QMap<qint64, Waiting> m_waiting;
    qint64 m_next = 0;
    bool m_held = false;
    bool m_ended = false;
    bool m_ending = false; // ended by `end`: no onEnded
};

} // namespace corvane
