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
// save could overwrite it. One whose read failed for a passing reason stays as it is: every save
// reads it again first, and once it reads, the changes made meanwhile are applied to its servers.
// A failed save is reported through `saveError`.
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
    // The entries of the file; none when it could not be read for a passing reason (why, in
    // `heldBecause`): it then stays as it is.
    std::optional<QList<Entry>> readEntries(QString *heldBecause) const;
    // Applies `edit` to the servers, and keeps it while the file is held, to apply it again to
    // the servers of the file once it reads.
    void change(const std::function<void(QList<Entry> &)> &edit);
    void mergeIfReadable();
    void save();
    void createConnection(const RemoteServer &server);
    void discard(std::unique_ptr<RemoteConnection> connection);
    void log(const QString &line) const;

    Options m_options;
    QList<Entry> m_entries;
    std::map<QUuid, std::unique_ptr<RemoteConnection>> m_connections;
    OrchestratorHost *m_host = nullptr;
    std::optional<QString> m_saveError;
    // While the file could not be read: the changes made since the start, in their order.
    std::optional<QList<std::function<void(QList<Entry> &)>>> m_unsavedChanges;
    bool m_saidHeld = false;
};

} // namespace corvane
