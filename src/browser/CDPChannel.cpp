/*
 * Sends numbered JSON requests to the bridge process and pairs each reply with the coroutine that
 * waits for it. call() puts a Reply in m_pending under its id, and whoever takes it out first
 * resolves it: handle() when the answer arrives, the timer when it is late, or endPending() when
 * the output ends. The reading coroutine passes other parsed output on to m_events. Writes and
 * resolves happen with m_lock released.
 */
#include "browser/CDPChannel.h"

namespace corvane {

std::shared_ptr<CDPChannel> CDPChannel::create(std::shared_ptr<AgentProcess> process, Clock &clock, qint64 callTimeoutMs)
{
    // Plain new, because make_shared cannot reach the private constructor. read() starts only once
    // a shared_ptr exists: its copy keeps the channel alive until the output ends.
    std::shared_ptr<CDPChannel> channel(new CDPChannel(std::move(process), clock, callTimeoutMs));
    read(channel);
    return channel;
}

CDPChannel::CDPChannel(std::shared_ptr<AgentProcess> process, Clock &clock, qint64 callTimeoutMs)
    : m_process(std::move(process)), m_clock(clock), m_callTimeoutMs(callTimeoutMs)
{}

CDPChannel::~CDPChannel() = default;

QString CDPChannel::requestLine(qint64 id, const QString &method, JSONValue::Object params,
                                const std::optional<QString> &session)
{
    JSONValue::Object request{
        {QStringLiteral("id"), JSONValue(id)},
        {QStringLiteral("method"), JSONValue(method)},
        {QStringLiteral("params"), JSONValue(std::move(params))},
    };
    if (session)
        request.emplace(QStringLiteral("sessionId"), JSONValue(*session));
    return JSONValue(std::move(request)).jsonText();
}

QCoro::Task<std::optional<JSONValue>> CDPChannel::call(QString method, JSONValue::Object params,
                                                       std::optional<QString> session)
{
    std::shared_ptr<CDPChannel> keep = shared_from_this();
    auto reply = std::make_shared<Reply>();
    qint64 id;
    {
        std::lock_guard guard(m_lock);
        id = ++m_nextId;
        // Nothing will ever answer once the output has ended.
        if (m_ended)
            co_return std::nullopt;
        // Registered before the write, so even an immediate reply finds its entry. The m_ended
        // test and this insert share one locked section, so a call is either refused here or
        // resolved by endPending().
        m_pending.insert(id, reply);
    }
    // Weak, so a timer still pending does not prolong the channel's life. If the reply was already
    // removed, take() yields null and the timer has nothing to do.
    std::weak_ptr<CDPChannel> weak = keep;
    const Clock::TimerId deadline = m_clock.schedule(m_callTimeoutMs, nullptr, [weak, id] {
        if (auto self = weak.lock()) {
            std::shared_ptr<Reply> late;
            {
                std::lock_guard guard(self->m_lock);
                late = self->m_pending.take(id);
            }
            if (late)
                late->resolve(std::nullopt);
        }
    });
    m_process->write(requestLine(id, method, std::move(params), session));
    std::optional<JSONValue> result = co_await reply->wait();
    m_clock.cancel(deadline);
    co_return result;
}

void CDPChannel::send(const QString &method, JSONValue::Object params, const std::optional<QString> &session)
{
    qint64 id;
    {
        std::lock_guard guard(m_lock);
        id = ++m_nextId;
    }
    m_process->write(requestLine(id, method, std::move(params), session));
}

std::optional<QString> CDPChannel::lastError() const
{
    std::lock_guard guard(m_lock);
    return m_lastError;
}

bool CDPChannel::hasEnded() const
{
    std::lock_guard guard(m_lock);
    return m_ended;
}

QCoro::Task<> CDPChannel::read(std::shared_ptr<CDPChannel> self)
{
    const LineEventStream stream = self->m_process->events();
    for (;;) {
        auto next = stream.next(); // named: GCC 12 destroys an awaiter temporary of a co_await twice
        const std::optional<LineEvent> event = co_await next;
        if (!event)
            break;
        self->handle(*event);
    }
    self->endPending();
}

void CDPChannel::handle(const LineEvent &event)
{
    if (event.kind == LineEvent::Kind::Stderr) {
        const QString text = event.text().trimmed();
        if (!text.isEmpty()) {
            std::lock_guard guard(m_lock);
            m_lastError = text;
        }
        return;
    }
    if (event.kind != LineEvent::Kind::Stdout)
        return;
    std::optional<JSONValue> value = JSONValue::parse(QByteArrayView(event.utf8()));
    if (!value)
        return;
    if (value->isObject() && !value->lookup(QStringLiteral("method"))) {
        const std::optional<JSONValue> idMember = value->lookup(QStringLiteral("id"));
        if (const std::optional<qint64> id = idMember ? idMember->intValue() : std::nullopt) {
            std::shared_ptr<Reply> reply;
            {
                std::lock_guard guard(m_lock);
                reply = m_pending.take(*id);
            }
            // Replies to send() end here, since send() never adds its id to m_pending, and so do
            // replies that come after the time-out.
            if (!reply)
                return;
            // An error gives an engaged optional holding JSON null, so the caller can tell a
            // refused request from an absent answer.
            if (value->lookup(QStringLiteral("error")))
                reply->resolve(JSONValue());
            else if (std::optional<JSONValue> result = value->lookup(QStringLiteral("result")))
                reply->resolve(std::move(result));
            else
                reply->resolve(JSONValue(JSONValue::Object{}));
            return;
        }
    }
    m_events.push(std::move(*value));
}

void CDPChannel::endPending()
{
    QHash<qint64, std::shared_ptr<Reply>> taken;
    {
        std::lock_guard guard(m_lock);
        m_ended = true;
        taken.swap(m_pending);
    }
    // Resolved from the swapped-out map with the lock released: m_lock is not recursive, and a
    // resumed caller may use the channel again.
    for (const std::shared_ptr<Reply> &reply : std::as_const(taken))
        reply->resolve(std::nullopt);
    m_events.finish();
}

} // namespace corvane
