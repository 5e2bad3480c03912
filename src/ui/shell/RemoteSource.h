#pragma once

#include <QList>
#include <QObject>

namespace corvane {

class Orchestrator;

// What the shell reads of the saved servers: their mirror orchestrators in the servers' order.
// The server client fills it in; until then `NoRemoteSource` has no servers.
class RemoteSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<Orchestrator *> remoteOrchestrators() const = 0;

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
