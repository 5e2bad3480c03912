/*
 * Shows a sandbox browser live and lets the operator steer it. run() starts the browser, opens the
 * bridge and feeds each channel event to handle(), which keeps the page list, picks a page through
 * choosePage() and attach(), and publishes its frames by signal. m_currentPageId names the page
 * wanted, while m_session is set only once that page is attached; frames and page commands depend
 * on it. The coroutines can outlive the object, so they test a QPointer after waiting before they
 * touch members again.
 */
#include "browser/LiveBrowserSession.h"

#include "browser/CDPChannel.h"

#include "model/Text.h"

using corvane::text::graphemeCount;
using corvane::text::graphemePrefix;
using corvane::text::trimmed;

#include "agent/OneShot.h"

#include <QPointer>
#include <QThreadPool>

namespace corvane {

namespace {

// Counts graphemes rather than UTF-16 units, so a cut never splits a visible character. The mark
// comes on top of the limit: with a limit of 300, a text of 301 graphemes becomes 300 plus "…".
QString cutText(const QString &text, qsizetype limit)
{
    if (graphemeCount(text) <= limit)
        return text;
    return graphemePrefix(text, limit) + QStringLiteral("…");
}

std::optional<QString> textMember(const JSONValue &value, const char *key)
{
    const std::optional<JSONValue> member = value.lookup(QLatin1String(key));
    return member ? member->stringValue() : std::nullopt;
}

// An absent member reads as an empty object, so lookups on the result simply find nothing and
// callers need no extra test.
JSONValue objectMember(const JSONValue &value, const char *key)
{
    return value.lookup(QLatin1String(key)).value_or(JSONValue(JSONValue::Object{}));
}

double numberMember(const JSONValue &value, const char *key)
{
    const std::optional<JSONValue> member = value.lookup(QLatin1String(key));
    return member ? member->doubleValue().value_or(0) : 0;
}

// Pages refused here stay in m_pages and are only passed over by the automatic choice; select()
// can still show them.
bool isShowable(const BrowserPage &page)
{
    return page.url != u"about:blank" && !page.url.startsWith(u"devtools://");
}

const QString ClosedViewNote = QStringLiteral("(the operator closed the browser view)");

} // namespace

QString cleanPageText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Walks whole code points, so a character stored as a surrogate pair is judged by its own
    // category instead of being dropped as two surrogates. Dropped characters leave no space
    // behind: "a\nb" becomes "ab".
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
            continue;
        default:
            out.append(QString::fromUcs4(&c, 1));
        }
    }
    return out;
}

QString cleanPageTitle(const QString &title)
{
    // Cleaned before it is cut, so characters that are dropped do not use up the limit.
    return cutText(cleanPageText(title), 300);
}

QString cleanPageURL(const QString &url)
{
    return cutText(cleanPageText(url), 2000);
}

LiveBrowserSession::LiveBrowserSession(QString identifier, LiveBrowserTarget target, Clock &clock, QObject *parent)
    : QObject(parent), m_identifier(std::move(identifier)), m_target(std::move(target)), m_clock(clock)
{}

LiveBrowserSession::~LiveBrowserSession()
{
    // Cancelling m_connection also resolves a start step that run() is waiting for as closed; the
    // flag and the token together keep the coroutines from carrying on.
    m_stopped = true;
    m_connection.cancel();
    stopRefresher();
}

std::optional<BrowserPage> LiveBrowserSession::currentPage() const
{
    if (!m_currentPageId)
        return std::nullopt;
    // The id can name a page that is not in the list, so a set id alone does not guarantee a
    // result.
    for (const BrowserPage &page : m_pages) {
        if (page.id == *m_currentPageId)
            return page;
    }
    return std::nullopt;
}

void LiveBrowserSession::start()
{
    // m_started is not reset when the session ends, so a session connects through one run() in its
    // life.
    if (m_started)
        return;
    m_started = true;
    run();
}

QCoro::Task<> LiveBrowserSession::run()
{
    QPointer<LiveBrowserSession> self(this);
    const qint64 deadline = m_clock.steadyNowMs() + connectDeadlineMs;
    // Holds the latest known cause, replaced by a failed start step or by the bridge's last error
    // line, and shown if the deadline passes before a connection is ready.
    QString reason = QStringLiteral("the browser didn't start");
    // A sandbox that is still coming up (its container not there yet, the agent's own start
    // script still busy) fails the start step; that is one more attempt, not the end.
    bool browserStarted = !m_target.ensureRunning;
    for (;;) {
        if (m_stopped)
            co_return;
        if (!browserStarted) {
            // The start step can take minutes in a sandbox that hangs: it gets the time left
            // before the deadline, and a close ends it.
            const StartOutcome started = co_await raceStart(deadline);
            if (!self || m_stopped || started.kind == StartOutcome::Kind::closed)
                co_return;
            if (started.kind == StartOutcome::Kind::late) {
                setState(State::ended(reason));
                co_return;
            }
            if (started.failure)
                reason = *started.failure;
            browserStarted = !started.failure;
        }
        if (browserStarted) {
            Result<std::shared_ptr<AgentProcess>, QString> process = m_target.openBridgeProcess();
            // Unlike a failed start step, a bridge that cannot be opened ends the session at once,
            // without another attempt.
            if (!process) {
                setState(State::ended(process.error()));
                co_return;
            }
            std::shared_ptr<CDPChannel> channel = CDPChannel::create(std::move(process).value(), m_clock);
            m_channel = channel;
            bool ready = false;
            const AsyncQueue<JSONValue> events = channel->events();
            for (;;) {
                auto next = events.next(); // named: GCC 12 destroys an awaiter temporary of a co_await twice
                std::optional<JSONValue> event = co_await next;
                if (!event)
                    break;
                if (!self || m_stopped)
                    co_return;
                // Only this line marks the connection as usable. Output that ends before it leads
                // to another attempt until the deadline; output that ends after it closes the
                // session for good.
                if (textMember(*event, "corvane") == u"ready") {
                    setState({State::Kind::WaitingForPage, {}});
                    JSONValue::Object discover{{QStringLiteral("discover"), true}};
                    co_await channel->call(QStringLiteral("Target.setDiscoverTargets"), std::move(discover));
                    if (!self || m_stopped)
                        co_return;
                    startRefresher(channel);
                    ready = true;
                    continue;
                }
                // Awaited, so events are handled one at a time in arrival order. Calls made inside
                // cannot block their own replies, because the channel routes those to the caller
                // without going through this queue.
                co_await handle(std::move(*event), channel);
                if (!self || m_stopped)
                    co_return;
            }
            // The queue can end after the session was destroyed, so this test must come before
            // stopRefresher() and the other member accesses.
            if (!self)
                co_return;
            stopRefresher();
            if (m_stopped)
                co_return;
            if (const std::optional<QString> error = channel->lastError())
                reason = *error;
            if (ready) {
                setState(State::ended(QStringLiteral("the browser closed (the agent's run ended)")));
                setInControl(false);
                co_return;
            }
        }
        if (m_clock.steadyNowMs() > deadline) {
            setState(State::ended(reason));
            co_return;
        }
        // A close during this pause is caught by the m_stopped test at the top of the loop, before
        // a new bridge is opened.
        co_await m_clock.sleep(reconnectDelayMs, m_connection);
        if (!self)
            co_return;
    }
}

namespace {

// Runs one start step and hands its answer to `outcome`; the step holds nothing of the session.
QCoro::Task<> runStart(LiveBrowserTarget::Starter starter, CancellationToken stop,
                       std::shared_ptr<OneShot<LiveBrowserSession::StartOutcome>> outcome)
{
    auto starting = starter(stop); // named: GCC 12 destroys an awaiter temporary of a co_await twice
    std::optional<QString> failed = co_await starting;
    outcome->resolve({LiveBrowserSession::StartOutcome::Kind::answered, std::move(failed)});
}

} // namespace

// Lets three parties race for one slot: the start step answers, the timer reports late, or a
// cancelled m_connection reports closed. Each holds the slot by shared_ptr, so one that finishes
// after the session is gone still resolves valid memory.
QCoro::Task<LiveBrowserSession::StartOutcome> LiveBrowserSession::raceStart(qint64 deadline)
{
    QPointer<LiveBrowserSession> self(this);
    auto outcome = std::make_shared<OneShot<StartOutcome>>();
    // Armed before the step starts: a step that fails at once still finds the slot.
    const Clock::TimerId timer =
        m_clock.schedule(qMax<qint64>(0, deadline - m_clock.steadyNowMs()), this, [outcome] {
            outcome->resolve({StartOutcome::Kind::late, std::nullopt});
        });
    const int closing = m_connection.onCancel([outcome] { outcome->resolve({StartOutcome::Kind::closed, std::nullopt}); });
    const CancellationToken stop;
    runStart(m_target.ensureRunning, stop, outcome);
    const StartOutcome result = co_await outcome->wait();
    // A step that lost the race is not waited for: it is told to stop.
    if (result.kind != StartOutcome::Kind::answered)
        stop.cancel();
    // The timer and the callback are reached through members, so they are removed only while the
    // session still exists.
    if (self) {
        m_clock.cancel(timer);
        m_connection.removeCallback(closing);
    }
    co_return result;
}

QCoro::Task<> LiveBrowserSession::handle(JSONValue event, std::shared_ptr<CDPChannel> channel)
{
    QPointer<LiveBrowserSession> self(this);
    if (textMember(event, "corvane") == u"status") {
        // A status line without a control flag counts as the operator not being in control, and
        // one without "waiting" clears the waiting text.
        const std::optional<JSONValue> control = event.lookup(QStringLiteral("control"));
        setInControl(control ? control->boolValue().value_or(false) : false);
        setAgentWaiting(textMember(event, "waiting"));
        co_return;
    }
    const std::optional<QString> method = textMember(event, "method");
    if (!method)
        co_return;
    const JSONValue params = objectMember(event, "params");
    if (*method == u"Page.screencastFrame") {
        co_await handleFrame(event, params, channel);
    } else if (*method == u"Target.targetCreated" || *method == u"Target.targetInfoChanged") {
        const std::optional<JSONValue> info = params.lookup(QStringLiteral("targetInfo"));
        // Other target types, such as workers, never enter m_pages and so can't be chosen.
        if (!info || textMember(*info, "type") != u"page")
            co_return;
        const std::optional<QString> targetId = textMember(*info, "targetId");
        if (!targetId)
            co_return;
        const QString title = cleanPageTitle(textMember(*info, "title").value_or(QString()));
        const QString url = cleanPageURL(textMember(*info, "url").value_or(QString()));
        auto known = std::find_if(m_pages.begin(), m_pages.end(), [&](const BrowserPage &page) { return page.id == *targetId; });
        if (known == m_pages.end()) {
            // The order is given once, when a page is first seen, and later title or URL changes
            // keep it. A higher number therefore means a newer page, which choosePage() prefers.
            m_pages.append(BrowserPage{*targetId, title, url, ++m_order});
            Q_EMIT pagesChanged();
        } else if (known->title != title || known->url != url) {
            known->title = title;
            known->url = url;
            Q_EMIT pagesChanged();
        }
        // Run even for a known page, because a new URL can make it showable: a tab that opened on
        // about:blank becomes a candidate once it navigates.
        co_await choosePage(channel);
    } else if (*method == u"Target.targetDestroyed") {
        const std::optional<QString> targetId = textMember(params, "targetId");
        if (!targetId)
            co_return;
        if (m_pages.removeIf([&](const BrowserPage &page) { return page.id == *targetId; }) > 0)
            Q_EMIT pagesChanged();
        // The page was removed from m_pages above, so the choice below can't return to it.
        // Clearing the pin lets the newest remaining page take over, and clearing m_session keeps
        // attach() from sending stop and detach requests for a session that is gone.
        if (m_currentPageId == *targetId) {
            setCurrentPageId(std::nullopt);
            m_session.reset();
            m_pinned = false;
            m_frame.reset();
            Q_EMIT frameChanged();
            setState({State::Kind::WaitingForPage, {}});
        }
        co_await choosePage(channel);
    }
    Q_UNUSED(self);
}

QCoro::Task<> LiveBrowserSession::handleFrame(JSONValue event, JSONValue params, std::shared_ptr<CDPChannel> channel)
{
    QPointer<LiveBrowserSession> self(this);
    // Two different values are called sessionId: this outer one is the DevTools session and
    // filters out frames of a page shown earlier, while the one inside params is the integer that
    // the acknowledgement must return.
    if (textMember(event, "sessionId") != m_session)
        co_return;
    const std::optional<JSONValue> frameNumber = params.lookup(QStringLiteral("sessionId"));
    const std::optional<qint64> number = frameNumber ? frameNumber->intValue() : std::nullopt;
    if (!number)
        co_return;
    // Acknowledged before decoding, so the browser keeps producing while we work.
    channel->send(QStringLiteral("Page.screencastFrameAck"), {{QStringLiteral("sessionId"), *number}}, m_session);
    const QByteArray data = textMember(params, "data").value_or(QString()).toLatin1();
    const JSONValue metadata = objectMember(params, "metadata");
    const double width = numberMember(metadata, "deviceWidth");
    const double height = numberMember(metadata, "deviceHeight");
    auto decoding = std::make_shared<OneShot<QByteArray::FromBase64Result>>();
    // Decoded on a pool thread so that large frames don't hold up this one; the lambda owns copies
    // of the data and the slot and touches nothing of the session.
    QThreadPool::globalInstance()->start([data, decoding] {
        decoding->resolve(QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors));
    });
    const QByteArray::FromBase64Result decoded = co_await decoding->wait();
    // A frame is dropped if the session is gone, the base64 is invalid, the size is over the limit
    // or the bytes lack a JPEG start, the format attach() asks for. The previous frame then stays
    // on show.
    if (!self || !decoded || decoded.decoded.size() > maxFrameBytes || !decoded.decoded.startsWith("\xFF\xD8\xFF"))
        co_return;
    m_frame = BrowserFrame{decoded.decoded, width, height};
    Q_EMIT frameChanged();
    setState({State::Kind::Live, {}});
}

QCoro::Task<> LiveBrowserSession::choosePage(std::shared_ptr<CDPChannel> channel)
{
    // A page picked by the operator stays until it is destroyed, however many newer ones open.
    if (m_pinned && m_currentPageId)
        co_return;
    const BrowserPage *best = nullptr;
    for (const BrowserPage &page : std::as_const(m_pages)) {
        if (isShowable(page) && (!best || page.order > best->order))
            best = &page;
    }
    if (!best || best->id == m_currentPageId)
        co_return;
    co_await attach(best->id, channel);
}

QCoro::Task<> LiveBrowserSession::attach(QString targetId, std::shared_ptr<CDPChannel> channel)
{
    QPointer<LiveBrowserSession> self(this);
    if (m_session) {
        channel->send(QStringLiteral("Page.stopScreencast"), {}, m_session);
        channel->send(QStringLiteral("Target.detachFromTarget"), {{QStringLiteral("sessionId"), *m_session}});
    }
    setCurrentPageId(targetId);
    // Cleared before the wait, so sendToPage() and goHistory() do nothing while no page is
    // attached, instead of reaching the page just left.
    m_session.reset();
    JSONValue::Object attachParams{{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}};
    const std::optional<JSONValue> reply = co_await channel->call(QStringLiteral("Target.attachToTarget"), std::move(attachParams));
    if (!self)
        co_return;
    const std::optional<QString> session = reply ? textMember(*reply, "sessionId") : std::nullopt;
    // Another attach() or the page's end may have changed m_currentPageId during the wait. This
    // reply then belongs to a page no longer wanted and must not replace the session.
    if (!session || m_currentPageId != targetId)
        co_return;
    // Set before the screencast is started, since handleFrame() would reject the first frames of a
    // session it doesn't know.
    m_session = session;
    const JSONValue::Object noParams;
    co_await channel->call(QStringLiteral("Page.enable"), noParams, session);
    if (!self)
        co_return;
    JSONValue::Object screencast{{QStringLiteral("format"), JSONValue("jpeg")},
                                 {QStringLiteral("quality"), 70},
                                 {QStringLiteral("maxWidth"), 1600},
                                 {QStringLiteral("maxHeight"), 1200},
                                 {QStringLiteral("everyNthFrame"), 1}};
    co_await channel->call(QStringLiteral("Page.startScreencast"), std::move(screencast), session);
}

void LiveBrowserSession::startRefresher(const std::shared_ptr<CDPChannel> &channel)
{
    // Each loop has its own token, so the earlier loop stops even if it is in the middle of a
    // wait, and two loops never keep polling side by side.
    stopRefresher();
    CancellationToken token;
    m_refresher = token;
    refreshLoop(channel, token);
}

void LiveBrowserSession::stopRefresher()
{
    if (m_refresher)
        m_refresher->cancel();
    m_refresher.reset();
}

QCoro::Task<> LiveBrowserSession::refreshLoop(std::shared_ptr<CDPChannel> channel, CancellationToken token)
{
    QPointer<LiveBrowserSession> self(this);
    Clock &clock = m_clock;
    while (!token.isCancelled()) {
        co_await clock.sleep(refreshIntervalMs, token);
        if (!self || token.isCancelled() || m_stopped)
            co_return;
        if (!m_currentPageId)
            continue;
        // Copied, because the current page can change while the call waits. The answer is applied
        // to the page that was asked about, and that page is looked up only afterwards, as m_pages
        // may have changed and made an earlier iterator invalid.
        const QString asked = *m_currentPageId;
        JSONValue::Object infoParams{{QStringLiteral("targetId"), asked}};
        const std::optional<JSONValue> reply = co_await channel->call(QStringLiteral("Target.getTargetInfo"), std::move(infoParams));
        if (!self || token.isCancelled())
            co_return;
        const std::optional<JSONValue> info = reply ? reply->lookup(QStringLiteral("targetInfo")) : std::nullopt;
        auto page = std::find_if(m_pages.begin(), m_pages.end(), [&](const BrowserPage &p) { return p.id == asked; });
        if (!info || page == m_pages.end())
            continue;
        // A member missing from the answer falls back to the known value, so it doesn't blank the
        // title or URL.
        const QString title = cleanPageTitle(textMember(*info, "title").value_or(page->title));
        const QString url = cleanPageURL(textMember(*info, "url").value_or(page->url));
        if (title != page->title || url != page->url) {
            page->title = title;
            page->url = url;
            Q_EMIT pagesChanged();
        }
    }
}

void LiveBrowserSession::close()
{
    // Set first, so that run() returns quietly when the bridge's output ends instead of reporting
    // an ended state. Control is handed back before the input is closed, because the release line
    // still has to be written to the bridge.
    m_stopped = true;
    stopRefresher();
    if (m_inControl)
        handBack(ClosedViewNote);
    if (m_channel) {
        m_channel->process().closeInput();
        m_channel->process().terminate();
    }
    m_connection.cancel();
}

void LiveBrowserSession::takeControl()
{
    if (!m_channel || m_inControl)
        return;
    m_channel->process().write(JSONValue{{QStringLiteral("corvane"), JSONValue("take")}}.jsonText());
    // Set at once without waiting for the bridge to confirm; its next status line overwrites the
    // value in handle().
    setInControl(true);
    if (onControlChange)
        onControlChange(true, std::nullopt);
}

void LiveBrowserSession::handBack(const std::optional<QString> &note)
{
    if (!m_channel || !m_inControl)
        return;
    // A note of spaces only is sent to the bridge as an empty string, while onControlChange gets
    // nullopt for it. The URL is empty when no current page is known.
    const QString trimmedNote = trimmed(note.value_or(QString()));
    const std::optional<BrowserPage> page = currentPage();
    m_channel->process().write(JSONValue{{QStringLiteral("corvane"), JSONValue("release")},
                                         {QStringLiteral("note"), trimmedNote},
                                         {QStringLiteral("url"), page ? page->url : QString()}}
                                   .jsonText());
    setInControl(false);
    if (onControlChange)
        onControlChange(false, trimmedNote.isEmpty() ? std::nullopt : std::optional<QString>(trimmedNote));
}

void LiveBrowserSession::select(const BrowserPage &page)
{
    if (!m_channel)
        return;
    // Pinned before attaching, so page events that arrive during the attach don't switch to a
    // newer page.
    m_pinned = true;
    attach(page.id, m_channel);
}

void LiveBrowserSession::navigate(const QString &text)
{
    QString url = trimmed(text);
    if (url.isEmpty())
        return;
    if (!url.contains(u"://") && !url.startsWith(u"about:"))
        url.prepend(QStringLiteral("http://"));
    sendToPage(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
}

void LiveBrowserSession::goHistory(int offset)
{
    if (!m_inControl || !m_channel || !m_session)
        return;
    stepHistory(offset, m_channel, *m_session);
}

// Takes the channel and session id by value and uses no members, so it can finish even if the
// LiveBrowserSession is destroyed meanwhile. The step goes to the page that was attached when it
// was asked for.
QCoro::Task<> LiveBrowserSession::stepHistory(int offset, std::shared_ptr<CDPChannel> channel, QString session)
{
    const JSONValue::Object noParams;
    const std::optional<JSONValue> history = co_await channel->call(QStringLiteral("Page.getNavigationHistory"), noParams, session);
    if (!history)
        co_return;
    const std::optional<JSONValue> current = history->lookup(QStringLiteral("currentIndex"));
    const std::optional<qint64> index = current ? current->intValue() : std::nullopt;
    const std::optional<JSONValue> entries = history->lookup(QStringLiteral("entries"));
    if (!index || !entries || !entries->isArray())
        co_return;
    const qint64 target = *index + offset;
    // With three entries and index 2, an offset of -1 gives entry 1, while +1 gives 3 and is
    // ignored, as is any step before entry 0.
    if (target < 0 || target >= entries->toArray().size())
        co_return;
    const std::optional<JSONValue> entryId = entries->toArray().at(target).lookup(QStringLiteral("id"));
    const std::optional<qint64> id = entryId ? entryId->intValue() : std::nullopt;
    if (!id)
        co_return;
    channel->send(QStringLiteral("Page.navigateToHistoryEntry"), {{QStringLiteral("entryId"), *id}}, session);
}

void LiveBrowserSession::reload()
{
    sendToPage(QStringLiteral("Page.reload"));
}

void LiveBrowserSession::sendToPage(const QString &method, JSONValue::Object params)
{
    // Page commands are dropped without notice unless the operator has control and a page is
    // attached; navigate() and reload() rely on this test alone.
    if (!m_inControl || !m_channel || !m_session)
        return;
    m_channel->send(method, std::move(params), m_session);
}

void LiveBrowserSession::setState(State state)
{
    // handleFrame() sets Live for every accepted frame, so without this test each frame would emit
    // stateChanged. The value is stored before the signal, so slots read the new one.
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void LiveBrowserSession::setInControl(bool value)
{
    if (m_inControl == value)
        return;
    m_inControl = value;
    Q_EMIT inControlChanged();
}

void LiveBrowserSession::setAgentWaiting(std::optional<QString> value)
{
    if (m_agentWaiting == value)
        return;
    m_agentWaiting = std::move(value);
    Q_EMIT agentWaitingChanged();
}

void LiveBrowserSession::setCurrentPageId(std::optional<QString> value)
{
    if (m_currentPageId == value)
        return;
    m_currentPageId = std::move(value);
    Q_EMIT currentPageIdChanged();
}

} // namespace corvane
