#pragma once

#include "agent/OneShot.h"
#include "browser/AsyncQueue.h"
#include "model/JSONValue.h"
#include "platform/Clock.h"
#include "process/AgentProcess.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// The line protocol with the sandbox's bridge program: numbered DevTools requests out, their
// replies routed back to the callers that wait for them, every other line handed to the owner
// as an event. The channel never stops its process; its owner does.
class CDPChannel : public std::enable_shared_from_this<CDPChannel>
{
public:
    // A reply that has not come after this long counts as missing, so no caller waits on a
    // browser that stopped answering while its bridge stays up.
    static constexpr qint64 defaultCallTimeoutMs = 30'000;

    // Starts reading the process's output at once. Never fails.
    static std::shared_ptr<CDPChannel> create(std::shared_ptr<AgentProcess> process, Clock &clock = Clock::system(),
                                              qint64 callTimeoutMs = defaultCallTimeoutMs);
    ~CDPChannel();

    // Sends one request and waits for its reply: the reply's "result", the JSON null value for
    // an error reply, an empty object when it has neither; absent when the bridge's output
    // ends first, when the channel has already ended, or after the call time-out.
    QCoro::Task<std::optional<JSONValue>> call(QString method, JSONValue::Object params = {},
                                               std::optional<QString> session = std::nullopt);
    // Sends one request without waiting; its reply is dropped.
    void send(const QString &method, JSONValue::Object params = {}, const std::optional<QString> &session = std::nullopt);

    // Every parsed line that is not a reply, in arrival order; ends with the bridge's output.
    const AsyncQueue<JSONValue> &events() const { return m_events; }
    // The last non-empty line the bridge wrote to standard error.
    std::optional<QString> lastError() const;
    bool hasEnded() const;

    AgentProcess &process() const { return *m_process; }

    // The request line as written: compact, keys sorted (id, method, params, sessionId).
    static QString requestLine(qint64 id, const QString &method, JSONValue::Object params,
                               const std::optional<QString> &session);

private:
    using Reply = OneShot<std::optional<JSONValue>>;

    CDPChannel(std::shared_ptr<AgentProcess> process, Clock &clock, qint64 callTimeoutMs);
    static QCoro::Task<> read(std::shared_ptr<CDPChannel> self);
    void handle(const LineEvent &event);
    void endPending();

    std::shared_ptr<AgentProcess> m_process;
    Clock &m_clock;
    qint64 m_callTimeoutMs;
    mutable std::mutex m_lock; // guards the four members below
    qint64 m_nextId = 0;
    QHash<qint64, std::shared_ptr<Reply>> m_pending;
    std::optional<QString> m_lastError;
    bool m_ended = false;
    AsyncQueue<JSONValue> m_events;
};

} // namespace corvane
