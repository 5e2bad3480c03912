#pragma once

#include "model/Project.h"
#include "platform/CancellationToken.h"
#include "remote/RemoteClient.h"
#include "remote/RemoteServer.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {

class Clock;
class Orchestrator;
class OrchestratorHost;
class RemoteProjectAdapter;
class RemoteTokenVault;

// The live link to one saved server: its client, whether and as whom the user is signed in,
// the session token kept in the vault, and one mirror-mode orchestrator per server project
// kept current by a mirror feed. The one place that reacts to a certificate that stopped
// matching its pin and to a session the server no longer accepts.
class RemoteConnection : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        enum class Kind { signedOut, connecting, connected, failed };
        Kind kind = Kind::signedOut;
        QString message; // failed

        static Status signedOut() { return {}; }
        static Status connecting() { return {Kind::connecting, {}}; }
        static Status connected() { return {Kind::connected, {}}; }
        static Status failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const Status &, const Status &) = default;
    };

    static constexpr qint64 retryPauseMs = 3000;

    // Starts the launch check at once. `host` and `vault` must outlive the connection.
    RemoteConnection(RemoteServer server, OrchestratorHost *host, RemoteTokenVault &vault, Clock &clock,
                     PinnedTrust::RootProvider roots = {}, QObject *parent = nullptr);
    ~RemoteConnection() override;

    const RemoteServer &server() const { return m_server; }
    // The application the connection works for (its keyring among the rest); may be null.
    OrchestratorHost *host() const { return m_host; }
    RemoteClient &client() { return *m_client; }
    const Status &status() const { return m_status; }
    const std::optional<QString> &role() const { return m_role; }
    const QStringList &projectNames() const { return m_projectNames; }
    const QSet<QString> &addedFromApp() const { return m_addedFromApp; }
    const std::optional<QString> &feedError() const { return m_feedError; }
    const QSet<QUuid> &knownProjectIDs() const { return m_knownProjectIDs; }
    Orchestrator *mirror(const QString &projectName) const;
    // The mirrors in the server's project order.
    QList<Orchestrator *> orchestrators() const;
    bool canOperate() const;
    bool isAdmin() const { return m_role == QLatin1String("admin"); }
    QString tokenAccount() const;
    bool isDying() const { return m_dying; }
    // False after a sign-in whose session token the keyring did not keep: the session lasts
    // until quit, and the next start asks for the password again.
    bool sessionKept() const { return m_sessionKept; }

    // Resolves when the launch check has finished.
    QCoro::Task<> launched();
    QCoro::Task<RemoteDone> signIn(QString password, std::optional<QString> totp = std::nullopt);
    QCoro::Task<> signOut();
    QCoro::Task<> refreshProjects();
    void stopFeeds();
    // The server was removed: feeds stop and a sign-in still in flight stores no token.
    void retire();
    // A certificate that no longer matches its pin, or a rejected session, ends what the
    // connection shows; every other error is the caller's to show.
    void handleError(const RemoteError &error);

    // The record of a server project: its id and colour follow from the server id and name.
    static Project remoteProject(const RemoteServer &server, const QString &name);

    // Brings the transcript feeds in line with the running entries of the mirrors.
    void syncTranscriptFeeds(const QString &project);

Q_SIGNALS:
    void statusChanged();
    void roleChanged();
    void mirrorsChanged();
    void projectNamesChanged();
    void addedFromAppChanged();
    void feedErrorChanged();
    void launchFinished();
    void sessionKeptChanged();

private:
    QCoro::Task<> connectSaved();
    QCoro::Task<> runMirrorFeed(QString project, CancellationToken cancel);
    QCoro::Task<> runTranscriptFeed(QString project, QString issueId, QUuid runToken, CancellationToken cancel);
    void setStatus(const Status &status);
    void setRole(const std::optional<QString> &role);
    void setFeedError(const std::optional<QString> &error);
    void forgetToken();
    void setSessionKept(bool kept);

    RemoteServer m_server;
    std::unique_ptr<RemoteClient> m_client;
    OrchestratorHost *m_host;
    RemoteTokenVault &m_vault;
    Clock &m_clock;
    Status m_status;
    std::optional<QString> m_role;
    QMap<QString, QPointer<Orchestrator>> m_mirrors;
    QStringList m_projectNames;
    QSet<QUuid> m_knownProjectIDs;
    QSet<QString> m_addedFromApp;
    std::optional<QString> m_feedError;
    QHash<QString, CancellationToken> m_feeds;
    QHash<QUuid, CancellationToken> m_transcriptFeeds;
    QMap<QString, std::shared_ptr<RemoteProjectAdapter>> m_links;
    bool m_launched = false;
    bool m_retired = false;
    // Counts sign-outs, so that a sign-in answered after one stores nothing.
    quint64 m_signOuts = 0;
    // Counts the times the feeds were stopped, so that a project list answered after that
    // mirrors nothing.
    quint64 m_feedStops = 0;
    bool m_dying = false;
    bool m_sessionKept = true;
};

} // namespace corvane
