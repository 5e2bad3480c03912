#pragma once

#include "model/Issue.h"
#include "platform/ConnectionLimits.h"
#include "server/APIMessage.h"
#include "server/CorvaneAPIHost.h"
#include "tracker/ToolResult.h"
#include "tracker/ToolSessions.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <concepts>
#include <memory>
#include <optional>

namespace corvane {

class Clock;
class LocalListener;
class TrackerAdapter;
struct EncodedState;

// The application's one HTTP/1.1 server, on 127.0.0.1 only: the dashboard page and the JSON
// API (guarded by a per-launch token) and every run's tool endpoint "/mcp/<session token>".
// One request per connection; every response closes it. Connections are bounded by
// `connectionLimits`: when they are all taken, an idle one gives way to a new one, and further
// connections wait in the listening socket's backlog until there is room. Lives on the main
// thread.
class CorvaneServer : public QObject, public ToolSessions
{
    Q_OBJECT
    Q_PROPERTY(int port READ portNumber NOTIFY portChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(qint64 requestCount READ requestCount NOTIFY requestCountChanged)
    Q_PROPERTY(qint64 toolCallCount READ toolCallCount NOTIFY toolCallCountChanged)

public:
    // A request whose head and body have not arrived this long after the connection opened is
    // dropped, and so is a response the peer doesn't take in this time.
    static constexpr qint64 connectionTimeoutMs = 15000;
    // A body that has not arrived whole this long after its head is dropped: a connection whose
    // head is in is being served and no longer gives way, so a slow body must not hold it long.
    static constexpr qint64 bodyTimeoutMs = 5000;
    // Tool calls of one session served at once; a further one is answered "server busy", so that
    // no one agent (or whoever holds its token) takes the room of the others.
    static constexpr int maxToolCallsPerSession = 8;
    // Connections held at once, the room among them kept for tool calls, and how long a
    // connection may take to send its head: the bounds it shares with the relay that brings
    // containers' tool calls here.
    static constexpr ConnectionLimits::Bounds connectionLimits{};
    static constexpr int maxConnections = connectionLimits.maxConnections;
    static constexpr int reservedForToolCalls = connectionLimits.reservedForToolCalls;
    static constexpr qint64 headTimeoutMs = connectionLimits.headTimeoutMs;
    static constexpr qint64 evictableAfterMs = connectionLimits.evictableAfterMs;
    // Request bytes held across all connections; a read beyond it is answered 503.
    static constexpr qint64 maxHeldBytes = 64 * 1024 * 1024;

    struct ToolSession
    {
        std::shared_ptr<TrackerAdapter> tracker;
        Issue issue;
        QUuid project; // the project whose run it serves; null when not known
    };

    // The longest title (in characters) and body (in UTF-8 bytes) an agent may write through a
    // tool; a longer one fails the call with an argument_too_long error.
    static constexpr qsizetype maxToolTitleLength = 1000;
    static constexpr qsizetype maxToolBodyBytes = 64 * 1024;

    explicit CorvaneServer(QObject *parent = nullptr);
    CorvaneServer(Clock &clock, QObject *parent = nullptr);
    ~CorvaneServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port); when that fails, once more on a port
    // the system chooses. `port` then shows the port actually bound.
    void start(quint16 port);
    void stop();

    std::optional<quint16> port() const { return m_port; }
    int portNumber() const { return m_port.value_or(0); }
    std::optional<QString> lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    qint64 requestCount() const { return m_requestCount; }
    qint64 toolCallCount() const { return m_toolCallCount; }
    const QString &localToken() const { return m_localToken; }
    int openConnections() const;
    ConnectionLimits &limits() const { return *m_limits; }

    // Overrides the address handed out (for example a relay's); unset by default.
    void setExternalBaseURL(std::optional<QString> url) { m_externalBaseURL = std::move(url); }
    // The external base URL, else "http://127.0.0.1:<port>" while bound, else absent.
    std::optional<QString> baseURL() const;
    // The dashboard link: the token rides in the fragment, which browsers never send, and the
    // page's script hands it to the API in the Authorization header.
    static QString dashboardURL(quint16 port, const QString &token);
    QString dashboardURL(quint16 port) const { return dashboardURL(port, m_localToken); }

    // The application; held weakly, so it is forgotten when the object is destroyed.
    template<typename App>
        requires std::derived_from<App, QObject> && std::derived_from<App, CorvaneAPIHost>
    void setApp(App *app)
    {
        setApp(static_cast<QObject *>(app), static_cast<CorvaneAPIHost *>(app));
    }
    void setApp(QObject *lifetime, CorvaneAPIHost *app);
    CorvaneAPIHost *app() const;

    // Tool sessions of runs. A session is registered only while an address is bound and the
    // tracker offers at least one tool.
    std::optional<ToolSessionRegistration> registerSession(std::shared_ptr<TrackerAdapter> tracker,
                                                           Issue issue) override;
    std::optional<ToolSessionRegistration> registerProjectSession(const QUuid &project,
                                                                  std::shared_ptr<TrackerAdapter> tracker,
                                                                  Issue issue) override;
    void unregisterSession(const QString &token) override;
    // Forgets every session of the project's runs (the project was removed or replaced).
    void unregisterProjectSessions(const QUuid &project);
    std::optional<ToolSession> session(const QString &token) const;

    // The answer to a request whose head alone shows it is refused (origin, host, access token,
    // unknown tool session); absent when its body may be read.
    std::optional<APIResponse> refusal(const APIRequest &head) const;
    // Book-keeping of the connections: bytes a connection holds, and its end.
    bool reserveBytes(qint64 bytes);
    void releaseBytes(qint64 bytes);
    // A tool call of the session is being served; false when the session has its share already.
    bool takeToolCallRoom(const QString &token);
    void giveToolCallRoomBack(const QString &token);
    // Serves a connection taken on another address, for tool calls only: any other request is
    // answered 404. The relay that brings containers' tool calls here hands its connections over
    // (having made room for them in `limits`), so that they meet the same rules as the loopback's.
    void serveToolCalls(int descriptor);

    // An admitted request (origin and host already checked): the token check, then the routes.
    QCoro::Task<APIResponse> handleRequest(APIRequest request);
    // Every admitted, authorised request ends here.
    QCoro::Task<APIResponse> route(APIRequest request);
    // The tool endpoint of one session token.
    QCoro::Task<APIResponse> handleMCP(APIRequest request, QString token);
    // One JSON-RPC message; absent when it gets no reply (a notification).
    QCoro::Task<std::optional<JSONValue>> handleJSONRPC(JSONValue message, ToolSession session);

Q_SIGNALS:
    void portChanged();
    void lastErrorChanged();
    void requestCountChanged();
    void toolCallCountChanged();

private:
    // Absent on success, else the reason the listener could not be set up.
    std::optional<QString> listen(quint16 port);
    void setPort(std::optional<quint16> port);
    void setLastError(std::optional<QString> error);
    static APIResponse unknownSession();
    // The tracker's answer to one offered tool; a tracker that does its work in the calling
    // thread is called on a pool thread.
    static QCoro::Task<ToolResult> callTool(std::shared_ptr<TrackerAdapter> tracker, QString name,
                                            JSONValue arguments, Issue issue);

    // The state of the chosen projects: compact unless the query asks for "pretty", and made
    // only when a project's document or the second the aggregate shows changed.
    APIResponse routeState(const APIRequest &request, const QList<std::shared_ptr<APIOrchestrator>> &chosen);
    APIResponse routeRefresh(const QList<std::shared_ptr<APIOrchestrator>> &chosen) const;
    APIResponse routeIssue(const QString &path, const QList<std::shared_ptr<APIOrchestrator>> &chosen) const;

    Clock &m_clock;
    std::optional<quint16> m_port;
    std::optional<QString> m_lastError;
    qint64 m_requestCount = 0;
    qint64 m_toolCallCount = 0;
    ConnectionLimits *m_limits;
    qint64 m_heldBytes = 0;
    QHash<QString, int> m_toolCallsServed; // by session token
    std::unique_ptr<LocalListener> m_listener;
    std::optional<QString> m_externalBaseURL;
    QHash<QString, ToolSession> m_sessions;
    QPointer<QObject> m_appLifetime;
    CorvaneAPIHost *m_app = nullptr;
    QString m_localToken;

    // The last state answer for each project filter, with the documents it was made of.
    struct StateAnswer
    {
        QList<std::shared_ptr<const EncodedState>> parts;
        qint64 second = 0;
        APIResponse response;
    };
    static constexpr qsizetype maxStateAnswers = 16;
    QHash<QString, StateAnswer> m_stateAnswers;
};

} // namespace corvane
