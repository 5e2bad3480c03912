/*
 * Holds the session with one server: it restores or takes a sign-in, lists the server's projects,
 * builds a local orchestrator as the mirror of each and polls the server to keep the mirrors
 * current. Both ways of signing in lead to `refreshProjects`, which starts one `runMirrorFeed`
 * task per project, and those start transcript tasks for the live runs. The tasks are not awaited
 * and share the connection's maps, so after a request they check for a cancelled token or a
 * vanished connection before touching anything. `stopFeeds` is the common way down, and two
 * counters let a late answer notice that its session is over.
 */
#include "remote/RemoteConnection.h"

#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "platform/Clock.h"
#include "platform/NextSignal.h"
#include "remote/MirrorApply.h"
#include "remote/ProjectMirror.h"
#include "remote/RemoteFormats.h"
#include "remote/RemoteProjectAdapter.h"
#include "remote/RemoteTokenVault.h"

#include <qcoro/qcorofuture.h>

namespace corvane {

namespace {

// A connection that was destroyed, or is being destroyed, is left alone by its tasks.
bool gone(const QPointer<RemoteConnection> &connection)
{
    // The null test alone would not do: a QPointer is cleared only once ~QObject runs, which is
    // after the body of ~RemoteConnection. A task woken by the calls aborted there still sees a
    // pointer, and `isDying` covers that stretch.
    return !connection || connection->isDying();
}

} // namespace

RemoteConnection::RemoteConnection(RemoteServer server, OrchestratorHost *host, RemoteTokenVault &vault, Clock &clock,
                                   PinnedTrust::RootProvider roots, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_client(std::make_unique<RemoteClient>(m_server, std::nullopt, std::move(roots)))
    , m_host(host)
    , m_vault(vault)
    , m_clock(clock)
{
    // The task starts running inside this call, up to its first real wait, so it comes after every
    // member is set.
    connectSaved();
}

RemoteConnection::~RemoteConnection()
{
    // Calls still in flight end here, while the connection is still whole; they see it as gone
    // and touch nothing. Nobody is told about the mirrors of a connection that is going away.
    m_dying = true;
    blockSignals(true);
    stopFeeds();
    m_client.reset();
}

Orchestrator *RemoteConnection::mirror(const QString &projectName) const
{
    // Null for an unknown name, and also for a mirror that has been deleted, since the map holds
    // QPointers.
    return m_mirrors.value(projectName);
}

QList<Orchestrator *> RemoteConnection::orchestrators() const
{
    QList<Orchestrator *> out;
    // Walks the name list and not the map, because a QMap iterates in key order: for a server that
    // lists "web" then "api", the map would give "api" first. Names without a mirror are skipped.
    for (const QString &name : m_projectNames) {
        if (Orchestrator *o = m_mirrors.value(name))
            out.append(o);
    }
    return out;
}

bool RemoteConnection::canOperate() const
{
    // An absent role compares unequal to both, so nobody can operate before a role is known.
    return m_role == QLatin1String("admin") || m_role == QLatin1String("operator");
}

QString RemoteConnection::tokenAccount() const
{
    return remoteTokenAccount(m_server.id);
}

// Builds the record in memory, with no repository path. The workflow path is a label made of the
// two names: server "lab" and project "api" give "/lab/api/WORKFLOW.md". `createdAt` is the time
// of the call, so two records of one project differ there.
Project RemoteConnection::remoteProject(const RemoteServer &server, const QString &name)
{
    const RemoteProjectIdentity identity = remoteProjectIdentity(server.id, name);
    Project project;
    project.id = identity.id;
    project.name = name;
    project.repoPath = QString();
    project.workflowPath = QLatin1Char('/') + server.name + QLatin1Char('/') + name + QStringLiteral("/WORKFLOW.md");
    project.colorIndex = identity.colorIndex;
    project.symbol = QStringLiteral("server.rack");
    project.autoStart = false;
    project.createdAt = QDateTime::currentDateTimeUtc();
    project.allowAgentsOnHost = false;
    return project;
}

QCoro::Task<> RemoteConnection::launched()
{
    // The signal is emitted once per launch check, so a caller that comes after it must be let
    // through by the flag or it would wait for good.
    if (!m_launched)
        co_await nextSignal(this, &RemoteConnection::launchFinished);
}

void RemoteConnection::setStatus(const Status &status)
{
    // The comparison includes the message, so a second failure with another text is still
    // announced. As in the other setters, the value is stored before the signal, and a listener
    // reads the new state.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void RemoteConnection::setRole(const std::optional<QString> &role)
{
    if (m_role == role)
        return;
    m_role = role;
    Q_EMIT roleChanged();
}

void RemoteConnection::setFeedError(const std::optional<QString> &error)
{
    if (m_feedError == error)
        return;
    m_feedError = error;
    Q_EMIT feedErrorChanged();
}

void RemoteConnection::forgetToken()
{
    m_vault.write(tokenAccount(), QString());
    setSessionKept(true); // no session left to keep
}

void RemoteConnection::setSessionKept(bool kept)
{
    if (m_sessionKept == kept)
        return;
    m_sessionKept = kept;
    Q_EMIT sessionKeptChanged();
}

QCoro::Task<> RemoteConnection::connectSaved()
{
    QPointer<RemoteConnection> self(this);
    // Called on the exits where the connection may still exist; without it `launched` would leave
    // its callers waiting.
    const auto finish = [self] {
        if (self) {
            self->m_launched = true;
            Q_EMIT self->launchFinished();
        }
    };
    const QString account = tokenAccount();
    const std::optional<QString> stored = co_await m_vault.read(account);
    if (gone(self) || !stored || stored->isEmpty()) {
        finish();
        co_return;
    }
    const auto token = tokenFromStoredValue(stored, m_server);
    if (!token) {
        // Bound to another definition (or not in the bound form): it is of no use to this one.
        forgetToken();
        finish();
        co_return;
    }
    m_client->setToken(*token);
    setStatus(Status::connecting());
    const auto who = co_await m_client->whoami();
    if (gone(self))
        co_return;
    if (who.ok()) {
        const auto role = who.value().lookup(QStringLiteral("role"));
        // An answer without a role leaves it empty: the user is connected but `canOperate` is
        // false. The role is set before the feeds start because `syncTranscriptFeeds` depends on
        // it.
        setRole(role ? role->stringValue() : std::nullopt);
        // Must come before `refreshProjects`: a mirror feed whose request fails gives up unless
        // the status is connected.
        setStatus(Status::connected());
        co_await refreshProjects();
        finish();
        co_return;
    }
    // The client's copy goes after either kind of failure, while the vault's copy goes only when
    // the server rejected the session.
    m_client->setToken(std::nullopt);
    if (who.error().isUnauthenticated()) {
        forgetToken();
        setStatus(Status::signedOut());
    } else {
        // An unreachable server says nothing about the session: the token stays for the next
        // launch, and signing in again replaces it.
        setStatus(Status::failed(who.error().description()));
    }
    finish();
}

QCoro::Task<RemoteDone> RemoteConnection::signIn(QString password, std::optional<QString> totp)
{
    QPointer<RemoteConnection> self(this);
    const quint64 signOuts = m_signOuts;
    const auto login = co_await m_client->login(password, totp);
    // A failed login leaves role, status and the stored token as they were.
    if (!login.ok())
        co_return login.error();
    if (gone(self) || m_retired)
        co_return {};
    if (m_signOuts != signOuts) {
        // Signed out while the server was answering: the user's last word stands. The client
        // drops the late token unless a newer sign-in has already put its own there.
        if (m_client->token() == login.value().token)
            m_client->setToken(std::nullopt);
        co_return {};
    }
    setRole(login.value().role);
    // Started before the project list is awaited, so that a sign-out during that wait queues its
    // deletion behind this write. The result is collected further down.
    QFuture<bool> keeping = m_vault.write(tokenAccount(), storedTokenValue(m_server, login.value().token));
    setStatus(Status::connected());
    co_await refreshProjects();
    const bool kept = co_await keeping;
    // A sign-out meanwhile deleted the token in its turn: there is no session to speak of.
    if (!gone(self) && m_signOuts == signOuts)
        setSessionKept(kept);
    co_return {};
}

QCoro::Task<> RemoteConnection::signOut()
{
    QPointer<RemoteConnection> self(this);
    // Counted before anything else, so that a `signIn` still waiting for its answer finds the
    // number changed and stores nothing.
    ++m_signOuts;
    stopFeeds();
    // A terminal or browser bridge opened on the session ends with it, as on removal.
    m_client->endExecChannels();
    // The deletion takes its place in the vault's line now, after any write a sign-in queued.
    forgetToken();
    setRole(std::nullopt);
    setStatus(Status::signedOut());
    // Comes last because it waits for the server: by now the connection already shows itself
    // signed out, however long the answer takes.
    co_await m_client->logout();
    if (gone(self))
        co_return;
}

// Cancels all feeds and drops all mirrors, but leaves status, role and token to the caller.
// Calling it again with nothing running emits no signal.
void RemoteConnection::stopFeeds()
{
    // Raised even when no feed is running, since a `refreshProjects` waiting for its list must
    // still discard it.
    ++m_feedStops;
    for (const CancellationToken &feed : std::as_const(m_feeds))
        feed.cancel();
    for (const CancellationToken &feed : std::as_const(m_transcriptFeeds))
        feed.cancel();
    m_feeds.clear();
    m_transcriptFeeds.clear();
    const bool hadMirrors = !m_mirrors.isEmpty();
    for (const QPointer<Orchestrator> &o : std::as_const(m_mirrors)) {
        // Deferred deletion, so that code further up the call stack that is still using a mirror
        // can finish with it.
        if (o)
            o->deleteLater();
    }
    // The maps are emptied before the signals go out, so a listener that asks for the mirrors
    // finds none.
    m_mirrors.clear();
    m_links.clear();
    if (!m_projectNames.isEmpty()) {
        m_projectNames.clear();
        Q_EMIT projectNamesChanged();
    }
    if (hadMirrors)
        Q_EMIT mirrorsChanged();
}

// The flag is not taken back, so a retired connection ignores the answer of any later `signIn`
// too. Status and role stay as they are.
void RemoteConnection::retire()
{
    m_retired = true;
    stopFeeds();
    // A removed server keeps no terminal or browser bridge open on the old session.
    m_client->endExecChannels();
}

void RemoteConnection::handleError(const RemoteError &error)
{
    // The stored token and the role are kept here, as a changed certificate says nothing about
    // whether the session is still good.
    if (error.kind == RemoteError::Kind::certificateMismatch) {
        stopFeeds();
        setStatus(Status::failed(error.description()));
        return;
    }
    // The client drops a session the server rejected; one it still holds was signed in after
    // the rejected call went out, and stays.
    if (error.isUnauthenticated() && !m_client->token()) {
        forgetToken();
        setRole(std::nullopt);
        stopFeeds();
        setStatus(Status::signedOut());
    }
}

// Fetches the project list and brings names, mirrors and feeds in line with it. It can be
// repeated: projects already mirrored keep their orchestrator and their running feed.
QCoro::Task<> RemoteConnection::refreshProjects()
{
    QPointer<RemoteConnection> self(this);
    const quint64 feedStops = m_feedStops;
    const auto listed = co_await m_client->projects();
    // Signed out, rejected or removed while the list was loading: the list belongs to a session
    // that is over.
    if (gone(self) || m_feedStops != feedStops)
        co_return;
    if (!listed.ok()) {
        handleError(listed.error());
        co_return;
    }
    QStringList names;
    QSet<QString> fromApp;
    for (const JSONValue &element : listed.value()) {
        // An element that is not an object or has no text name is left out, without failing the
        // rest of the list.
        if (!element.isObject())
            continue;
        const auto name = element.lookup(QStringLiteral("name"));
        const auto text = name ? name->stringValue() : std::nullopt;
        if (!text)
            continue;
        names << *text;
        const auto source = element.lookup(QStringLiteral("source"));
        if (source && source->stringValue() == QStringLiteral("corvane"))
            fromApp.insert(*text);
    }
    if (m_projectNames != names) {
        m_projectNames = names;
        Q_EMIT projectNamesChanged();
    }
    if (m_addedFromApp != fromApp) {
        m_addedFromApp = fromApp;
        Q_EMIT addedFromAppChanged();
    }

    bool changed = false;
    for (const QString &name : std::as_const(names)) {
        // Without a host no mirror is built, yet the name stays in the list.
        if (m_mirrors.contains(name) || !m_host)
            continue;
        auto link = std::make_shared<RemoteProjectAdapter>(this, name);
        m_links.insert(name, link);
        const Project project = remoteProject(m_server, name);
        // Ids are added and not taken out, so the set also covers projects that have since left
        // the server.
        m_knownProjectIDs.insert(project.id);
        auto *orchestrator = new Orchestrator(project, m_host, /*loadsLocalState=*/false, m_clock, this);
        orchestrator->remote = link;
        m_mirrors.insert(name, orchestrator);
        changed = true;
    }
    // `keys()` returns a copy, which is what allows entries to be taken out of the map inside the
    // loop.
    for (const QString &name : m_mirrors.keys()) {
        if (names.contains(name))
            continue;
        // Transcript feeds of the project need no cancelling here: they look up the mirror on each
        // round and end when it is missing.
        if (m_feeds.contains(name))
            m_feeds.take(name).cancel();
        if (Orchestrator *o = m_mirrors.take(name))
            o->deleteLater();
        m_links.remove(name);
        changed = true;
    }
    for (const QString &name : std::as_const(names)) {
        if (m_feeds.contains(name))
            continue;
        CancellationToken cancel;
        // Stored before the task starts, because the task runs at once and `stopFeeds` can reach
        // it only through this map.
        m_feeds.insert(name, cancel);
        runMirrorFeed(name, cancel);
    }
    if (changed)
        Q_EMIT mirrorsChanged();
}

// Asks for the project's state again and again, passing the version it last applied. After a
// success the next request follows without a pause; after a failure it waits `retryPauseMs`. With
// version "7" applied, a failed request is followed three seconds later by another with since=7,
// so no change is skipped.
QCoro::Task<> RemoteConnection::runMirrorFeed(QString project, CancellationToken cancel)
{
    QPointer<RemoteConnection> self(this);
    // Taken as a reference up front, so that the sleep does not go through the connection's
    // members.
    Clock &clock = m_clock; // outlives the connection
    std::optional<QString> since;
    const QString path = QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(project) + QStringLiteral("/mirror");
    for (;;) {
        if (cancel.isCancelled() || gone(self))
            co_return;
        QMap<QString, QString> query;
        if (since)
            query.insert(QStringLiteral("since"), *since);
        const auto answer = co_await self->m_client->send(QStringLiteral("GET"), path, query, std::nullopt, true, cancel);
        if (cancel.isCancelled() || gone(self))
            co_return;
        std::optional<RemoteError> failure;
        if (answer.ok()) {
            const auto json = JSONValue::parse(QByteArrayView(answer.value()));
            auto envelope = json ? ProjectMirror::envelopeFromJson(*json)
                                 : Result<ProjectMirror::Envelope, QString>(QStringLiteral("mirror_unreadable: not JSON"));
            if (envelope.ok()) {
                if (Orchestrator *o = self->m_mirrors.value(project))
                    applyMirror(*o, *envelope.value().mirror);
                self->setFeedError(std::nullopt);
                self->syncTranscriptFeeds(project);
                if (cancel.isCancelled())
                    co_return;
                // Moves on only after the envelope was read and handled; an unreadable answer
                // leaves the old version in place.
                since = envelope.value().version;
                continue;
            }
            failure = RemoteError::badResponse();
        } else {
            failure = answer.error();
        }
        self->setFeedError(failure->description());
        self->handleError(*failure);
        // `handleError` has ended the session if the status is no longer connected. It has then
        // also emptied `m_feeds`, so a later `refreshProjects` can start a fresh feed for this
        // name.
        if (gone(self) || self->m_status.kind != Status::Kind::connected)
            co_return;
        co_await clock.sleep(retryPauseMs, cancel);
    }
}

void RemoteConnection::syncTranscriptFeeds(const QString &project)
{
    if (!canOperate())
        return;
    Orchestrator *orchestrator = m_mirrors.value(project);
    if (!orchestrator)
        return;
    QSet<QUuid> live;
    // Gathers the runs of all mirrors, since `m_transcriptFeeds` is shared between projects.
    // Looking at `project` alone would cancel the feeds of the others: with run 1 in A and run 2
    // in B, a call for A must keep both.
    for (const QPointer<Orchestrator> &o : std::as_const(m_mirrors)) {
        if (!o)
            continue;
        for (const auto &entry : o->running())
            live.insert(entry->runToken());
    }
    for (const QUuid &token : m_transcriptFeeds.keys()) {
        if (!live.contains(token))
            m_transcriptFeeds.take(token).cancel();
    }
    for (const auto &entry : orchestrator->running()) {
        // A feed that ended by itself leaves its token in the map, so it is not started a second
        // time while the mirror still lists the run.
        if (m_transcriptFeeds.contains(entry->runToken()))
            continue;
        CancellationToken cancel;
        m_transcriptFeeds.insert(entry->runToken(), cancel);
        runTranscriptFeed(project, entry->id(), entry->runToken(), cancel);
    }
}

QCoro::Task<> RemoteConnection::runTranscriptFeed(QString project, QString issueId, QUuid runToken,
                                                  CancellationToken cancel)
{
    QPointer<RemoteConnection> self(this);
    Clock &clock = m_clock;
    const QString path = QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(project) + QStringLiteral("/running/")
                         + percentEncodedPathSegment(issueId) + QStringLiteral("/transcript");
    // The entry holds at most the cap's worth of items; the position on the server also counts
    // the ones the cap dropped, or a long run would be asked for the same items again and again.
    qsizetype dropped = 0;
    for (;;) {
        if (cancel.isCancelled() || gone(self))
            co_return;
        // Looked up anew on each round, as the mirror or its entry may have gone during the wait.
        // The token is compared because the same issue can be running again as another run.
        Orchestrator *orchestrator = self->m_mirrors.value(project);
        const auto entry = orchestrator ? orchestrator->runningEntry(issueId) : nullptr;
        if (!entry || entry->runToken() != runToken)
            co_return;
        // With 500 items held and 20 dropped so far, the request says after=520.
        QMap<QString, QString> query{{QStringLiteral("after"), QString::number(entry->transcript().size() + dropped)}};
        const auto answer = co_await self->m_client->send(QStringLiteral("GET"), path, query, std::nullopt, true, cancel);
        if (cancel.isCancelled() || gone(self))
            co_return;
        if (!answer.ok()) {
            // The failure is not reported from here; the project's mirror feed does that for the
            // connection.
            co_await clock.sleep(retryPauseMs, cancel);
            continue;
        }
        const JSONValue json = lenientJSON(answer.value());
        QList<TranscriptItem> items;
        // One time for the whole answer, used for items that carry no usable date.
        const QDateTime now = clock.wallNow();
        if (const auto list = json.lookup(QStringLiteral("items")); list && list->isArray()) {
            for (const JSONValue &element : list->toArray())
                items.append(remoteTranscriptItem(element, now));
        }
        if (Orchestrator *o = self->m_mirrors.value(project))
            dropped += appendMirroredTranscript(*o, issueId, items);
        const auto running = json.lookup(QStringLiteral("running"));
        // Checked after the items are added, so the last ones of a finished run are kept. A
        // missing or non-boolean `running` also ends the feed.
        if (!running || running->boolValue() != true)
            co_return;
    }
}

} // namespace corvane
