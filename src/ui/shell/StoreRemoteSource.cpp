/*
 * Answers the shell's questions about servers from the server client's store. Each query reads the
 * store afresh and nothing is cached here, so the store's two change signals are simply passed on
 * as one, and listeners ask again. Connections are flattened into plain facts for the views, while
 * sign-out and removal act on the store's own objects. The store is held by reference and must
 * outlive this object.
 */
#include "ui/shell/StoreRemoteSource.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"

#include <algorithm>

namespace corvane {

namespace {

ConnectionFacts::Status statusOf(RemoteConnection::Status::Kind kind)
{
    switch (kind) {
    case RemoteConnection::Status::Kind::signedOut: return ConnectionFacts::Status::signedOut;
    case RemoteConnection::Status::Kind::connecting: return ConnectionFacts::Status::connecting;
    case RemoteConnection::Status::Kind::connected: return ConnectionFacts::Status::connected;
    case RemoteConnection::Status::Kind::failed: return ConnectionFacts::Status::failed;
    }
    // Reached by a value outside the enumerators; with no default case above, the compiler can
    // warn when a kind is added.
    return ConnectionFacts::Status::failed;
}

} // namespace

StoreRemoteSource::StoreRemoteSource(RemoteStore &store, QObject *parent) : RemoteSource(parent), m_store(store)
{
    connect(&m_store, &RemoteStore::serversChanged, this, &RemoteSource::changed);
    connect(&m_store, &RemoteStore::connectionsChanged, this, &RemoteSource::changed);
}

QList<Orchestrator *> StoreRemoteSource::remoteOrchestrators() const
{
    return m_store.remoteOrchestrators();
}

QList<ServerFacts> StoreRemoteSource::servers() const
{
    QList<ServerFacts> out;
    for (const RemoteServer &server : m_store.servers()) {
        // A server without a connection keeps the empty optional, which is distinct from a
        // connection that is signed out.
        ServerFacts facts{server.id, server.name, std::nullopt};
        if (const RemoteConnection *connection = m_store.connection(server.id)) {
            ConnectionFacts live;
            live.status = statusOf(connection->status().kind);
            // No role and an empty role look the same from here on.
            live.role = connection->role().value_or(QString());
            for (const Orchestrator *mirror : connection->orchestrators())
                live.projectRunning << int(mirror->running().size());
            // A set has no order of its own; sorted, the menus stay the same from one look to the next.
            live.addedFromApp = QStringList(connection->addedFromApp().begin(), connection->addedFromApp().end());
            std::sort(live.addedFromApp.begin(), live.addedFromApp.end());
            facts.connection = live;
        }
        out << facts;
    }
    return out;
}

QList<Orchestrator *> StoreRemoteSource::orchestratorsOf(const QUuid &server) const
{
    const RemoteConnection *connection = m_store.connection(server);
    // An unknown server and one without a connection both give an empty list.
    return connection ? connection->orchestrators() : QList<Orchestrator *>();
}

std::optional<QUuid> StoreRemoteSource::serverOfProject(const QUuid &project) const
{
    // The connection remembers the projects it has seen after it lost their mirrors.
    return m_store.serverIdForProject(project);
}

void StoreRemoteSource::signOut(const QUuid &server)
{
    // The connection shows "signed out" at once; the server's logout finishes on its own.
    if (RemoteConnection *connection = m_store.connection(server))
        connection->signOut();
}

std::optional<QString> StoreRemoteSource::removeServer(const QUuid &server)
{
    m_store.removeServer(server);
    // Asked after the removal, so that a failure to save it can be reported.
    return m_store.saveError();
}

} // namespace corvane
