/*
 * Binds the loopback listener, admits requests and routes them to the dashboard page, the JSON API
 * or a run's tool session. refusal() judges a request by its head alone; handleRequest() checks
 * the token again and passes on to route(), which counts the request and picks the answer. Tool
 * sessions are kept by token and found again from the path, while API answers are read from the
 * application's orchestrators. State answers are cached per project filter and rebuilt only when
 * their inputs change.
 */
#include "server/CorvaneServer.h"

#include "model/DateCoding.h"
#include "platform/Clock.h"
#include "platform/LocalListener.h"
#include "server/APIAccess.h"
#include "server/DashboardPage.h"
#include "server/EncodedState.h"
#include "server/HTTPConnection.h"
#include "server/HTTPRequestParser.h"
#include "tracker/TrackerAdapter.h"

#include <utility>

namespace corvane {

CorvaneServer::CorvaneServer(QObject *parent) : CorvaneServer(Clock::system(), parent) {}

CorvaneServer::CorvaneServer(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    // A child made before any connection: deleted first, when no connection accounts to it.
    , m_limits(new ConnectionLimits(clock, connectionLimits, this))
    , m_localToken(makeLocalAccessToken())
{}

CorvaneServer::~CorvaneServer() = default;

void CorvaneServer::start(quint16 port)
{
    // The old listener goes first, so restarting on the same port does not collide with it.
    // Sessions and the access token survive a restart.
    stop();
    // listen() returns an error or nothing, so an absent value means success. The first error is
    // dropped; only a failure of the second attempt is shown.
    if (!listen(port))
        return;
    // Typically the saved port is taken: fall back once to a port the system chooses.
    if (auto error = listen(0))
        setLastError(std::move(error));
}

std::optional<QString> CorvaneServer::listen(quint16 port)
{
    auto listener = LocalListener::open(QStringLiteral("127.0.0.1"), port, *m_limits, m_clock, [this](int descriptor) {
        new HTTPConnection(descriptor, this, m_clock, HTTPConnection::Reach::everything);
    });
    if (!listener.ok())
        return listener.error();
    m_listener = std::move(listener).value();
    // The bound port is read back from the listener, since a requested port of 0 says nothing
    // about the one the system chose.
    setPort(m_listener->port());
    setLastError(std::nullopt);
    return std::nullopt;
}

void CorvaneServer::stop()
{
    m_listener.reset();
    setPort(std::nullopt);
}

void CorvaneServer::serveToolCalls(int descriptor)
{
    new HTTPConnection(descriptor, this, m_clock, HTTPConnection::Reach::toolCalls);
}

int CorvaneServer::openConnections() const
{
    return m_limits->count();
}

bool CorvaneServer::reserveBytes(qint64 bytes)
{
    // A refused reservation changes nothing, so only bytes that were granted may be released;
    // releasing others would let the total drift below what is really held.
    if (m_heldBytes + bytes > maxHeldBytes)
        return false;
    m_heldBytes += bytes;
    return true;
}

void CorvaneServer::releaseBytes(qint64 bytes)
{
    m_heldBytes -= bytes;
}

bool CorvaneServer::takeToolCallRoom(const QString &token)
{
    // operator[] starts an unknown token at 0. With a limit of 8, the eighth concurrent call
    // raises the count to 8 and the ninth is refused uncounted, so a refused call must not give
    // room back.
    int &served = m_toolCallsServed[token];
    if (served >= maxToolCallsPerSession)
        return false;
    ++served;
    return true;
}

void CorvaneServer::giveToolCallRoomBack(const QString &token)
{
    const auto found = m_toolCallsServed.find(token);
    // The entry is erased once its last call ends, so the table holds only tokens with calls in
    // progress. A token without an entry is ignored.
    if (found != m_toolCallsServed.end() && --*found <= 0)
        m_toolCallsServed.erase(found);
}

void CorvaneServer::setPort(std::optional<quint16> port)
{
    if (m_port == port)
        return;
    // The new value is stored before the signal, so slots that read the port see the current one.
    // An unchanged port returns above without a signal.
    m_port = port;
    Q_EMIT portChanged();
}

void CorvaneServer::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

std::optional<QString> CorvaneServer::baseURL() const
{
    // The external address wins even while no port is bound, so sessions can then be registered
    // without a listener.
    if (m_externalBaseURL)
        return m_externalBaseURL;
    if (m_port)
        return QStringLiteral("http://127.0.0.1:") + QString::number(*m_port);
    return std::nullopt;
}

QString CorvaneServer::dashboardURL(quint16 port, const QString &token)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/#token=") + token;
}

void CorvaneServer::setApp(QObject *lifetime, CorvaneAPIHost *app)
{
    m_appLifetime = lifetime;
    m_app = app;
}

CorvaneAPIHost *CorvaneServer::app() const
{
    // CorvaneAPIHost is no QObject and cannot be tracked by itself. The QPointer beside it turns
    // null when the application object is destroyed, and from then on the raw pointer is not
    // handed out.
    return m_appLifetime ? m_app : nullptr;
}

std::optional<ToolSessionRegistration> CorvaneServer::registerSession(std::shared_ptr<TrackerAdapter> tracker,
                                                                      Issue issue)
{
    // A null project marks the session as belonging to no known project;
    // unregisterProjectSessions() does not reach it, so it has to be removed by its token.
    return registerProjectSession(QUuid(), std::move(tracker), std::move(issue));
}

std::optional<ToolSessionRegistration> CorvaneServer::registerProjectSession(const QUuid &project,
                                                                             std::shared_ptr<TrackerAdapter> tracker,
                                                                             Issue issue)
{
    const auto base = baseURL();
    if (!base || !tracker || tracker->agentToolSpecs().isEmpty())
        return std::nullopt;
    // Id128 gives 32 hexadecimal digits without braces or dashes, so the token fits into the URL
    // as one path segment. The URL is fixed here: a later change of port or external address does
    // not alter it.
    const QString token = QUuid::createUuid().toString(QUuid::Id128).toLower();
    m_sessions.insert(token, ToolSession{std::move(tracker), std::move(issue), project});
    return ToolSessionRegistration{token, *base + QStringLiteral("/mcp/") + token};
}

void CorvaneServer::unregisterSession(const QString &token)
{
    m_sessions.remove(token);
}

void CorvaneServer::unregisterProjectSessions(const QUuid &project)
{
    // Without this guard a null id would match, and drop, the sessions registered without a
    // project.
    if (project.isNull())
        return;
    m_sessions.removeIf([&](const auto &session) { return session.value().project == project; });
}

std::optional<CorvaneServer::ToolSession> CorvaneServer::session(const QString &token) const
{
    const auto found = m_sessions.constFind(token);
    if (found == m_sessions.cend())
        return std::nullopt;
    // A copy, so that a call in progress keeps its tracker and issue even if the session is
    // unregistered meanwhile.
    return *found;
}

namespace {

APIResponse unauthenticated()
{
    // Tells where the link with the token is to be found.
    return APIResponse::error(401, QStringLiteral("unauthenticated"),
                              QStringLiteral("open the dashboard from Plindor: the link with its access token is "
                                             "printed in the terminal Plindor was started from and shown in its "
                                             "in-app log"));
}

} // namespace

std::optional<APIResponse> CorvaneServer::refusal(const APIRequest &head) const
{
    if (auto rejection = checkOrigin(head))
        return rejection;
    if (!isAuthorized(head, m_localToken))
        return unauthenticated();
    // isAuthorized() lets paths under "/mcp/" through, so this lookup is what checks their
    // credential. "/mcp/" has 5 characters; the rest of the path must match a registered token
    // exactly.
    const bool toolCall = head.path.startsWith(QStringLiteral("/mcp/"));
    if (toolCall && !m_sessions.contains(head.path.mid(5)))
        return unknownSession();
    // Only the tool endpoint reads a body. Any other is refused before a byte of it is read, so
    // that no slow body holds a connection that no longer gives way.
    if (!toolCall && parseContentLength(head.headers.value(QStringLiteral("content-length"))).value_or(0) > 0)
        return APIResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("this request takes no body"));
    return std::nullopt;
}

QCoro::Task<APIResponse> CorvaneServer::handleRequest(APIRequest request)
{
    if (!isAuthorized(request, m_localToken))
        co_return unauthenticated();
    auto routed = route(std::move(request));
    co_return co_await routed;
}

QCoro::Task<APIResponse> CorvaneServer::route(APIRequest request)
{
    // Counted after the token check in handleRequest(), so unauthorised requests do not show in
    // the number.
    ++m_requestCount;
    Q_EMIT requestCountChanged();

    if (request.path.startsWith(QStringLiteral("/mcp/"))) {
        // The token is copied out before the request is moved. Taken within the call itself, it
        // could be read from a path already moved away, as the order of arguments is unspecified.
        const QString token = request.path.mid(5);
        auto answer = handleMCP(std::move(request), token);
        co_return co_await answer;
    }

    CorvaneAPIHost *host = app();
    if (!host)
        co_return APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("app not ready"));

    // The filter compares whole names, and several projects of the same name all stay. A name that
    // matches none leaves an empty list, not an error. Null entries are dropped here because the
    // routes below dereference each one unchecked.
    QList<std::shared_ptr<APIOrchestrator>> chosen = host->orchestrators();
    const auto project = request.query.constFind(QStringLiteral("project"));
    chosen.removeIf([&](const std::shared_ptr<APIOrchestrator> &orchestrator) {
        return !orchestrator || (project != request.query.cend() && orchestrator->projectName() != *project);
    });

    const QString &path = request.path;
    const bool isGet = request.method == u"GET";
    if (isGet && (path == u"/" || path == u"/index.html"))
        co_return APIResponse::html(200, dashboardPageHTML());
    if (path == u"/")
        co_return APIResponse::methodNotAllowed();
    // The two fixed paths have to be tested before the "/api/v1/" prefix, or "state" and "refresh"
    // would be looked up as issue identifiers.
    if (path == u"/api/v1/state")
        co_return isGet ? routeState(request, chosen) : APIResponse::methodNotAllowed();
    if (path == u"/api/v1/refresh")
        co_return request.method == u"POST" ? routeRefresh(chosen) : APIResponse::methodNotAllowed();
    if (path.startsWith(QStringLiteral("/api/v1/")))
        co_return isGet ? routeIssue(path, chosen) : APIResponse::methodNotAllowed();
    co_return APIResponse::error(404, QStringLiteral("not_found"), QStringLiteral("no route for ") + path);
}

namespace {

// "?pretty" (any value but "0" or "false") asks for the indented form, for people reading the
// answer; by default it is compact.
bool wantsPretty(const APIRequest &request)
{
    const auto value = request.query.constFind(QStringLiteral("pretty"));
    return value != request.query.cend() && *value != u"0" && *value != u"false";
}

} // namespace

APIResponse CorvaneServer::routeState(const APIRequest &request, const QList<std::shared_ptr<APIOrchestrator>> &chosen)
{
    // Unchanged state comes back as the same object, so comparing pointers is enough to detect a
    // change. The cache owns the parts it was built from, so a new document cannot turn up at the
    // address of a cached one.
    QList<std::shared_ptr<const EncodedState>> parts;
    parts.reserve(chosen.size());
    for (const auto &orchestrator : chosen)
        parts.append(orchestrator->encodedState());
    // One project's document is the answer as it is; the aggregate also shows the time.
    const QDateTime now = m_clock.wallNow();
    // A single document does not depend on the time here, so a constant 0 keeps its answer valid
    // across seconds. No project or several give the aggregate, which expires when the second
    // changes.
    const qint64 second = parts.size() == 1 ? 0 : wholeSecondOf(now);

    const auto filter = request.query.constFind(QStringLiteral("project"));
    // The "=" keeps a missing filter apart from an empty one: no "project" gives the key "",
    // "?project=" gives "=", and "?project=demo" gives "=demo".
    const QString key = filter == request.query.cend() ? QString() : QStringLiteral("=") + *filter;
    auto cached = m_stateAnswers.find(key);
    if (cached == m_stateAnswers.end() || cached->parts != parts || cached->second != second) {
        // The filter is the client's text: keep only a few answers.
        if (cached == m_stateAnswers.end() && m_stateAnswers.size() >= maxStateAnswers)
            m_stateAnswers.clear();
        if (cached == m_stateAnswers.end())
            cached = m_stateAnswers.insert(key, StateAnswer{});
        // With live runs the answer changes every tenth of a second. Made over the memory of
        // the last one when no reader holds it any more, a large answer costs a copy rather
        // than fresh pages each time.
        APIResponse &response = cached->response;
        // Taking the buffers out of the cached response leaves it without a reference of its own.
        // If an answer still being sent shares them, writing detaches and that answer keeps its
        // bytes.
        QByteArray body = std::exchange(response.body, {});
        QByteArray wire = std::exchange(response.wire, {});
        if (parts.size() == 1)
            body = parts.first()->document;
        else
            encodeAggregateInto(body, parts, iso8601WholeSeconds(now));
        response = APIResponse{200, QStringLiteral("application/json"), std::move(body), {}, {}};
        response.serializeInto(wire);
        response.wire = std::move(wire);
        cached->parts = parts;
        cached->second = second;
    }
    // The indented form is parsed from the cached compact body on each request and is not cached
    // itself.
    if (wantsPretty(request))
        return APIResponse::json(200, JSONValue::parse(QByteArrayView(cached->response.body)).value_or(JSONValue()));
    return cached->response;
}

APIResponse CorvaneServer::routeRefresh(const QList<std::shared_ptr<APIOrchestrator>> &chosen) const
{
    bool coalesced = false;
    // The call stands left of "||" so that every project is asked; the other way round, the first
    // true would skip the rest. Results of false, true, false give true: one merged request is
    // enough.
    for (const auto &orchestrator : chosen)
        coalesced = orchestrator->requestRefresh() || coalesced;
    const JSONValue::Object answer{
        {QStringLiteral("queued"), true},
        {QStringLiteral("coalesced"), coalesced},
        {QStringLiteral("requested_at"), iso8601WholeSeconds(m_clock.wallNow())},
        {QStringLiteral("operations"), JSONValue::array({QStringLiteral("poll"), QStringLiteral("reconcile")})}};
    return APIResponse::json(202, answer);
}

APIResponse CorvaneServer::routeIssue(const QString &path, const QList<std::shared_ptr<APIOrchestrator>> &chosen) const
{
    // "/api/v1/" has 8 characters, so "/api/v1/AB-12" leaves "AB-12".
    const QString identifier = strictPercentDecoded(path.mid(8)).value_or(QString());
    // The first project that knows the identifier answers. Where two projects share one, the later
    // is reached only through the "project" filter.
    for (const auto &orchestrator : chosen) {
        if (auto document = orchestrator->apiIssue(identifier))
            return APIResponse::json(200, *document);
    }
    return APIResponse::error(404, QStringLiteral("issue_not_found"),
                              QStringLiteral("issue '") + identifier + QStringLiteral("' is not in the current runtime state"));
}

} // namespace corvane
