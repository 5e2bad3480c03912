/*
 * Keeps the list of saved servers in step with a JSON file and owns one connection per server once
 * a host is given. Edits go through change(), which applies them to the list in memory and, while
 * the file can't be read, also records them for later. save() then merges those records if the
 * file reads again and writes the whole list. Entries that can't be understood stay in the list in
 * raw form, so saving doesn't lose them. Replaced and removed connections both leave through
 * discard(), which clears the token and logs out.
 */
#include "remote/RemoteStore.h"

#include "git/DataDirectory.h"
#include "model/StoreFile.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"
#include "remote/RemoteTokenVault.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace corvane {

// Defaults are filled in before load(), which already needs the path and, to set a bad file aside,
// the clock. No connection is made here; that waits for connectSavedServers().
RemoteStore::RemoteStore(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.path.isEmpty())
        m_options.path = defaultPath();
    if (!m_options.vault)
        m_options.vault = &RemoteTokenVault::shared();
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    load();
}

RemoteStore::RemoteStore(QObject *parent)
    : RemoteStore(Options{}, parent)
{
}

RemoteStore::~RemoteStore()
{
    // The connections are members and are destroyed after this body. Cutting their signals first
    // keeps a late one from reaching a store that is partly gone.
    for (const auto &[id, connection] : m_connections)
        connection->disconnect(this);
}

QString RemoteStore::defaultPath()
{
    return dataDirectory() + QStringLiteral("/servers.json");
}

void RemoteStore::log(const QString &line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        qWarning("%s", qPrintable(line));
}

namespace {

const StoreFileRead serversFile{QStringLiteral("servers.json"), 64 * 1024 * 1024, true, QStringLiteral("the saved servers")};

} // namespace

void RemoteStore::load()
{
    removeStoreTemporaries(m_options.path, serversFile);
    QString heldBecause;
    if (std::optional<QList<Entry>> entries = readEntries(&heldBecause)) {
        m_entries = std::move(*entries);
        return;
    }
    // The servers may be fine: the file stays, and no save writes over it until it reads.
    log(QStringLiteral("action=servers_load outcome=kept reason=read_failed error=") + heldBecause);
    // An engaged but empty list marks the held state: from now on change() records each edit. The
    // list in memory starts empty and isn't the content of the file.
    m_unsavedChanges.emplace();
}

// Has two outcomes that must not be mixed up. A list, even an empty one, means the caller may
// treat it as the file's content; nullopt means the file couldn't be judged, with the reason in
// heldBecause.
std::optional<QList<RemoteStore::Entry>> RemoteStore::readEntries(QString *heldBecause) const
{
    const auto read = readStoreFile(m_options.path, serversFile);
    // No file yet is the normal first start and counts as an empty list, not as a failure.
    if (!read.ok() && read.error().missing())
        return QList<Entry>{};
    // The read failed for a reason outside the file, so its content may be good. It isn't moved
    // aside.
    if (!read.ok() && !read.error().fileAtFault()) {
        *heldBecause = read.error().message;
        return std::nullopt;
    }
    std::optional<JSONValue> json;
    if (read.ok())
        json = JSONValue::parse(withoutByteOrderMark(read->bytes));
    else
        log(QStringLiteral("action=servers_load outcome=failed error=") + read.error().message);
    if (!json || !json->isArray()) {
        // Moved aside before anything could overwrite it: the servers in it stay recoverable.
        const auto aside = setStoreFileAside(m_options.path, m_options.clock->wallNow());
        if (aside.ok())
            log(QStringLiteral("action=servers_load outcome=backed_up reason=unreadable_file backup=%1").arg(*aside));
        else
            log(QStringLiteral("action=servers_load outcome=failed reason=unreadable_file backup_failed=true error=")
                + aside.error().message);
        return QList<Entry>{};
    }
    QList<Entry> entries;
    const JSONValue::Array &array = json->toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto server = RemoteServer::fromJson(array[i]);
        if (!server.ok())
            log(QStringLiteral("action=servers_load outcome=kept reason=unreadable_entry entry=%1 error=%2")
                    .arg(i + 1)
                    .arg(server.error()));
        // Kept even without a server, so that save() writes the raw value back in its old
        // position. With three entries and a bad second one, servers() returns two and the file
        // still gets three.
        entries.append(Entry{server.ok() ? std::optional(server.value()) : std::nullopt, array[i]});
    }
    return entries;
}

// The edit may run twice, now on m_entries and later on the list read from the file. It must
// therefore own what it captures and look up its entries afresh, never hold iterators or indexes.
void RemoteStore::change(const std::function<void(QList<Entry> &)> &edit)
{
    edit(m_entries);
    if (m_unsavedChanges)
        m_unsavedChanges->append(edit);
}

// Ends the held state if the file reads now; otherwise changes nothing, and the records stay for
// the next save. A file that has since disappeared reads as empty, so the recorded edits alone
// make up the list.
void RemoteStore::mergeIfReadable()
{
    QString heldBecause;
    std::optional<QList<Entry>> entries = readEntries(&heldBecause);
    if (!entries)
        return;
    // The changes made since, in their order, over the servers of the file.
    const QList<std::function<void(QList<Entry> &)>> changes = *std::exchange(m_unsavedChanges, std::nullopt);
    for (const auto &edit : changes)
        edit(*entries);
    m_entries = std::move(*entries);
    m_saidHeld = false;
    log(QStringLiteral("action=servers_load outcome=merged servers=%1 detail=the servers.json file reads again; the "
                       "changes made since are applied to its servers")
            .arg(m_entries.size()));
    // Servers that came from the file have no connection yet. Those added during the hold already
    // have one, which is left alone.
    if (m_host) {
        for (const RemoteServer &server : servers()) {
            if (!m_connections.count(server.id))
                createConnection(server);
        }
        Q_EMIT connectionsChanged();
    }
    Q_EMIT serversChanged();
}

// The merge has to come before the array is built, or the servers from the file would be missing
// from what is written. A failed write leaves m_entries as it is, so the next save tries the same
// content again.
void RemoteStore::save()
{
    if (m_unsavedChanges)
        mergeIfReadable();
    JSONValue::Array array;
    for (const Entry &entry : std::as_const(m_entries))
        array.append(entry.server ? entry.server->toJson() : entry.raw);
    std::optional<QString> error;
    QDir().mkpath(QFileInfo(m_options.path).absolutePath());
    const auto written = writeStoreFile(m_options.path, JSONValue(std::move(array)).jsonData(), serversFile);
    if (!written.ok()) {
        error = QStringLiteral("servers_save_failed: ") + written.error().message;
        // A held write is logged once, until a merge resets the flag; other failures are logged
        // each time.
        if (!written.error().held())
            log(QStringLiteral("action=servers_save outcome=failed reason=") + written.error().message);
        else if (!std::exchange(m_saidHeld, true))
            log(QStringLiteral("action=servers_save outcome=held reason=") + written.error().message
                + QStringLiteral(" detail=the changes made meanwhile are kept and saved once the file reads"));
    }
    // Signals only a difference, which includes the step back to no error after a save that works.
    if (m_saveError != error) {
        m_saveError = error;
        Q_EMIT saveErrorChanged();
    }
}

QList<RemoteServer> RemoteStore::servers() const
{
    QList<RemoteServer> out;
    for (const Entry &entry : m_entries) {
        if (entry.server)
            out.append(*entry.server);
    }
    return out;
}

// Makes the connection for a server and puts it in the place of an earlier one with the same id.
// Needs m_host, so callers run it only after connectSavedServers() has set it.
void RemoteStore::createConnection(const RemoteServer &server)
{
    auto connection = std::make_unique<RemoteConnection>(server, m_host, *m_options.vault, *m_options.clock,
                                                         m_options.roots);
    for (auto signal : {&RemoteConnection::statusChanged, &RemoteConnection::roleChanged, &RemoteConnection::mirrorsChanged,
                        &RemoteConnection::projectNamesChanged, &RemoteConnection::addedFromAppChanged,
                        &RemoteConnection::feedErrorChanged})
        connect(connection.get(), signal, this, &RemoteStore::connectionsChanged);
    // The old connection must leave the map first, because emplace doesn't replace an existing key
    // and the new connection would be dropped.
    if (auto previous = m_connections.find(server.id); previous != m_connections.end()) {
        discard(std::move(previous->second));
        m_connections.erase(previous);
    }
    m_connections.emplace(server.id, std::move(connection));
}

// Can be called again: servers that already have a connection keep it, and only the others get
// one.
void RemoteStore::connectSavedServers(OrchestratorHost *host)
{
    m_host = host;
    for (const RemoteServer &server : servers()) {
        if (!m_connections.count(server.id))
            createConnection(server);
    }
    Q_EMIT connectionsChanged();
}

void RemoteStore::add(RemoteServer server)
{
    // Puts the fingerprint into one form, so that the comparison below doesn't see a change in
    // mere spelling. A pinned text without exactly 64 hex digits is stored as empty, and a public
    // certificate stores none.
    if (server.trust == RemoteServer::Trust::pinned)
        server.fingerprint = normalizedFingerprint(server.fingerprint).value_or(QString());
    else
        server.fingerprint.clear();
    // The same server again (Add pressed once more after its save failed) is saved again in its
    // place, not added twice; its connection is made anew only if the definition changed.
    const auto same = std::find_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry &entry) { return entry.server && entry.server->id == server.id; });
    // Worked out before change(), since the edit can append to the list or overwrite the entry and
    // so invalidate what the iterator shows.
    const bool changed = same == m_entries.end() || same->server->toJson() != server.toJson();
    // Searches again instead of using the result above: on a replay the list is the one from the
    // file, which may hold this id although memory didn't.
    change([server](QList<Entry> &entries) {
        const auto saved = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry &entry) { return entry.server && entry.server->id == server.id; });
        if (saved == entries.end())
            entries.append(Entry{server, server.toJson()});
        else
            *saved = Entry{server, server.toJson()};
    });
    if (m_host && (changed || !m_connections.count(server.id)))
        createConnection(server);
    save();
    Q_EMIT serversChanged();
}

void RemoteStore::removeServer(const QUuid &id)
{
    if (auto it = m_connections.find(id); it != m_connections.end()) {
        // Taken out of the map before discard(), so that lookups no longer find a connection that
        // is being retired.
        std::unique_ptr<RemoteConnection> connection = std::move(it->second);
        m_connections.erase(it);
        discard(std::move(connection));
    } else {
        // No connection (never attached): its token still goes.
        m_options.vault->write(remoteTokenAccount(id), QString());
    }
    // The id is captured by value, as the edit may be replayed long after the caller's reference
    // has gone. Unreadable entries have no server and are never removed here.
    change([id](QList<Entry> &entries) {
        entries.removeIf([&](const Entry &entry) { return entry.server && entry.server->id == id; });
    });
    save();
    Q_EMIT serversChanged();
    Q_EMIT connectionsChanged();
}

// Takes ownership and returns without waiting for the logout. The coroutine's parameter keeps the
// connection alive until then, and the lambda captures nothing because the lambda object itself is
// gone after this statement. The signals are cut since the connection can outlive its place in the
// store.
void RemoteStore::discard(std::unique_ptr<RemoteConnection> connection)
{
    connection->retire();
    // Queued after any token write of this server, so nothing is left behind.
    m_options.vault->write(connection->tokenAccount(), QString());
    connection->disconnect(this);
    // The logout runs on its own; the connection goes once it has been sent.
    [](std::unique_ptr<RemoteConnection> owned) -> QCoro::Task<> {
        co_await owned->client().logout();
    }(std::move(connection));
}

// Walks the saved servers rather than the map, so the result follows the order of the list and not
// that of the ids.
QList<Orchestrator *> RemoteStore::remoteOrchestrators() const
{
    QList<Orchestrator *> out;
    for (const RemoteServer &server : servers()) {
        if (auto it = m_connections.find(server.id); it != m_connections.end())
            out.append(it->second->orchestrators());
    }
    return out;
}

RemoteConnection *RemoteStore::connection(const QUuid &serverId) const
{
    const auto it = m_connections.find(serverId);
    return it == m_connections.end() ? nullptr : it->second.get();
}

// Finds only projects that have an orchestrator now. The pointer belongs to the store and ends
// when that connection is replaced or removed.
RemoteConnection *RemoteStore::connectionForProject(const QUuid &projectId) const
{
    for (const auto &[id, connection] : m_connections) {
        for (Orchestrator *o : connection->orchestrators()) {
            if (o->project().id == projectId)
                return connection.get();
        }
    }
    return nullptr;
}

// Asks for the ids a connection knows, not for its orchestrators, so the two project lookups
// needn't agree.
std::optional<QUuid> RemoteStore::serverIdForProject(const QUuid &projectId) const
{
    for (const auto &[id, connection] : m_connections) {
        if (connection->knownProjectIDs().contains(projectId))
            return id;
    }
    return std::nullopt;
}

} // namespace corvane
