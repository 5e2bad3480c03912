#pragma once

#include "ui/shell/RemoteSource.h"

namespace corvane {

class RemoteStore;

// The shell's view of the saved servers, read from the server client's store.
class StoreRemoteSource : public RemoteSource
{
    Q_OBJECT
public:
    explicit StoreRemoteSource(RemoteStore &store, QObject *parent = nullptr);

    QList<Orchestrator *> remoteOrchestrators() const override;
    QList<ServerFacts> servers() const override;
    QList<Orchestrator *> orchestratorsOf(const QUuid &server) const override;
    std::optional<QUuid> serverOfProject(const QUuid &project) const override;
    void signOut(const QUuid &server) override;
    std::optional<QString> removeServer(const QUuid &server) override;

private:
    RemoteStore &m_store;
};

} // namespace corvane
