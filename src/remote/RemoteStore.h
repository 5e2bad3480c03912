#pragma once

#include "model/JSONValue.h"
#include "remote/PinnedTrust.h"
#include "remote/RemoteServer.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Clock;
class Orchestrator;
class OrchestratorHost;
class RemoteConnection;
class RemoteTokenVault;

// The user's saved servers, kept in servers.json, and one live connection per server.
// The file never loses a server: an entry this version cannot read is kept and written back
// as it was, and a file that cannot be read at all is moved aside (and logged) before the next
// save could overwrite it. A failed save is reported through `saveError`.
class RemoteStore : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString path;                        // default: <data directory>/servers.json
        RemoteTokenVault *vault = nullptr;   // default: the application's vault
        Clock *clock = nullptr;              // default: the system clock
        PinnedTrust::RootProvider roots;     // default: the system's shipped roots
        std::function<void(const QString &)> log; // "action=... outcome=..." lines
    };

    explicit RemoteStore(Options options, QObject *parent = nullptr);
    explicit RemoteStore(QObject *parent = nullptr);
    ~RemoteStore() override;

    static QString defaultPath();

    // The readable saved servers, in the order they were added.
    QList<RemoteServer> servers() const;
    void connectSavedServers(OrchestratorHost *host);
    // Saves a copy with its fingerprint in normal form (empty for public trust); a server already
    // saved under its id is replaced and saved again.
    void add(RemoteServer server);
    void removeServer(const QUuid &id);

    QList<Orchestrator *> remoteOrchestrators() const;
    RemoteConnection *connection(const QUuid &serverId) const;
    RemoteConnection *connectionForProject(const QUuid &projectId) const;
    std::optional<QUuid> serverIdForProject(const QUuid &projectId) const;

    // Why the last save failed; absent after a good one.
    const std::optional<QString> &saveError() const { return m_saveError; }

Q_SIGNALS:
    void serversChanged();
    // A connection's status, role, projects or feed error changed.
    void connectionsChanged();
    void saveErrorChanged();

private:
    struct Entry
    {
        std::optional<RemoteServer> server;
        JSONValue raw; // the entry as read, written back when it could not be read
    };

    void load();
    void save();
    void createConnection(const RemoteServer &server);
    void discard(std::unique_ptr<RemoteConnection> connection);
    void log(const QString &line) const;

    Options m_options;
    QList<Entry> m_entries;
    std::map<QUuid, std::unique_ptr<RemoteConnection>> m_connections;
    OrchestratorHost *m_host = nullptr;
    std::optional<QString> m_saveError;
};

} // namespace corvane
