#pragma once

#include "ui/shell/SidebarLogic.h"

#include <QList>
#include <QObject>

namespace corvane {

class Orchestrator;

// What the shell reads of the saved servers and asks of them.
// The server client fills it in; until then `NoRemoteSource` has no servers.
class RemoteSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<Orchestrator *> remoteOrchestrators() const = 0;
    // The saved servers in list order, with what the sidebar shows of each connection.
    virtual QList<ServerFacts> servers() const { return {}; }
    // A connected server's mirror orchestrators in the server's project order.
    virtual QList<Orchestrator *> orchestratorsOf(const QUuid &server) const { Q_UNUSED(server); return {}; }
    // The server a project belongs to, also while that server has no mirrors (signed out, or
    // reconnecting): its page stands in for the project's.
    virtual std::optional<QUuid> serverOfProject(const QUuid &project) const;
    virtual void signOut(const QUuid &server) { Q_UNUSED(server); }
    // Forgets the server; gives why the saved servers could not be written.
    virtual std::optional<QString> removeServer(const QUuid &server) { Q_UNUSED(server); return std::nullopt; }

Q_SIGNALS:
    void changed();
};

class NoRemoteSource : public RemoteSource
{
    Q_OBJECT
public:
    using RemoteSource::RemoteSource;
    QList<Orchestrator *> remoteOrchestrators() const override { return {}; }
};

} // namespace corvane
