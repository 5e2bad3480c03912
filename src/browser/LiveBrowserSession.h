#pragma once

#include "browser/LiveBrowserTarget.h"
#include "model/JSONValue.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class CDPChannel; // kept out of this header: moc cannot read the headers it pulls in

// One page target of the sandbox browser, as the live view lists it.
struct BrowserPage
{
    QString id;
    QString title; // cleaned, at most 300 characters and an ellipsis
    QString url;   // cleaned, at most 2000 characters and an ellipsis
    int order = 0; // 1 for the first page the session saw, then 2, 3...

    friend bool operator==(const BrowserPage &, const BrowserPage &) = default;
};

// The last accepted screencast frame.
struct BrowserFrame
{
    QByteArray jpeg;
    double width = 0;  // the page's device width, 0 when unknown
    double height = 0;
};

// Page titles and addresses come from a browser the agent drives: line and paragraph
// separators, controls, format characters (bidi marks), surrogates, private-use and unassigned
// code points are dropped; the rest is cut to `limit` characters followed by "…".
QString cleanPageText(const QString &text);
QString cleanPageTitle(const QString &title);
QString cleanPageURL(const QString &url);

// The operator's live view of one run's sandbox browser: follows the page targets, shows the
// newest real page as a stream of JPEG frames and takes the browser from the agent and hands it
// back. Lives on the main thread; one per open Browser window.
class LiveBrowserSession : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        enum class Kind { Ended, Connecting, WaitingForPage, Live };
        Kind kind = Kind::Connecting;
        QString reason; // for Ended

        static State ended(QString reason) { return {Kind::Ended, std::move(reason)}; }
        friend bool operator==(const State &, const State &) = default;
    };

    static constexpr qint64 connectDeadlineMs = 45'000;
    static constexpr qint64 reconnectDelayMs = 2'000;
    static constexpr qint64 refreshIntervalMs = 1'500;
    static constexpr qsizetype maxFrameBytes = 16 * 1024 * 1024;

    LiveBrowserSession(QString identifier, LiveBrowserTarget target, Clock &clock = Clock::system(),
                       QObject *parent = nullptr);
    ~LiveBrowserSession() override;

    const QString &identifier() const { return m_identifier; }
    const State &state() const { return m_state; }
    const std::optional<BrowserFrame> &frame() const { return m_frame; }
    const QList<BrowserPage> &pages() const { return m_pages; }
    const std::optional<QString> &currentPageId() const { return m_currentPageId; }
    std::optional<BrowserPage> currentPage() const;
    bool inControl() const { return m_inControl; }
    const std::optional<QString> &agentWaiting() const { return m_agentWaiting; }
    const std::shared_ptr<CDPChannel> &channel() const { return m_channel; }
    const std::optional<QString> &pageSession() const { return m_session; }
    bool isPinned() const { return m_pinned; }

    // How the start step of a connection attempt ended: with its answer (a failure text or
    // none), at the connect deadline, or by a close.
    struct StartOutcome
    {
        enum class Kind { answered, late, closed };
        Kind kind = Kind::answered;
        std::optional<QString> failure;
    };

    // Called with (true, none) when the operator takes control and (false, note) on hand-back.
    std::function<void(bool taken, std::optional<QString> note)> onControlChange;

    // Starts connecting; does nothing the second time.
    void start();
    // Stops the session, handing back first when the operator still holds the browser.
    void close();
    void takeControl();
    void handBack(const std::optional<QString> &note);
    // Shows the chosen page and keeps it shown (no control needed).
    void select(const BrowserPage &page);
    void navigate(const QString &text);
    void goHistory(int offset);
    void reload();
    // Sends to the shown page, only while in control with a page attached.
    void sendToPage(const QString &method, JSONValue::Object params = {});

Q_SIGNALS:
    void stateChanged();
    void frameChanged();
    void pagesChanged();
    void currentPageIdChanged();
    void inControlChanged();
    void agentWaitingChanged();

private:
    QCoro::Task<> run();
    QCoro::Task<StartOutcome> raceStart(qint64 deadline);
    QCoro::Task<> handle(JSONValue event, std::shared_ptr<CDPChannel> channel);
    QCoro::Task<> handleFrame(JSONValue event, JSONValue params, std::shared_ptr<CDPChannel> channel);
    QCoro::Task<> choosePage(std::shared_ptr<CDPChannel> channel);
    QCoro::Task<> attach(QString targetId, std::shared_ptr<CDPChannel> channel);
    QCoro::Task<> refreshLoop(std::shared_ptr<CDPChannel> channel, CancellationToken token);
    QCoro::Task<> stepHistory(int offset, std::shared_ptr<CDPChannel> channel, QString session);
    void startRefresher(const std::shared_ptr<CDPChannel> &channel);
    void stopRefresher();

    void setState(State state);
    void setInControl(bool value);
    void setAgentWaiting(std::optional<QString> value);
    void setCurrentPageId(std::optional<QString> value);

    QString m_identifier;
    LiveBrowserTarget m_target;
    Clock &m_clock;
    State m_state;
    std::optional<BrowserFrame> m_frame;
    QList<BrowserPage> m_pages;
    std::optional<QString> m_currentPageId;
    bool m_inControl = false;
    std::optional<QString> m_agentWaiting;
    std::shared_ptr<CDPChannel> m_channel;
    std::optional<QString> m_session;
    bool m_pinned = false;
    int m_order = 0;
    bool m_started = false;
    bool m_stopped = false;
    CancellationToken m_connection; // cancelled by close: ends the waits of the connection task
    std::optional<CancellationToken> m_refresher;
};

} // namespace corvane
