#pragma once

#include "model/JSONValue.h"
#include "orchestrator/WorkspaceSummary.h"
#include "platform/CancellationToken.h"
#include "platform/Result.h"
#include "remote/PinnedTrust.h"
#include "remote/RemoteError.h"
#include "remote/RemotePayloads.h"
#include "remote/RemoteServer.h"
#include "store/TranscriptItem.h"
#include "tracker/IssueDraft.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class CloudflareProcess;

template<typename T>
using RemoteResult = Result<T, RemoteError>;
using RemoteDone = Result<void, RemoteError>;

// The HTTPS and JSON client of one server daemon. Every call goes through `send`, which signs
// the request, lets the certificate judge decide each handshake, follows no redirect and turns
// every failure into a `RemoteError`. Main thread; a call in flight keeps what it needs alive,
// and destroying the client aborts every call still in flight.
class RemoteClient
{
public:
    explicit RemoteClient(RemoteServer server, std::optional<QString> token = std::nullopt,
                          PinnedTrust::RootProvider roots = {});
    ~RemoteClient();
    RemoteClient(const RemoteClient &) = delete;
    RemoteClient &operator=(const RemoteClient &) = delete;

    const RemoteServer &server() const;
    std::optional<QString> token() const;
    void setToken(std::optional<QString> token);
    PinnedTrust &trust();

    // One request. `path` is already encoded (variable segments through
    // percentEncodedPathSegment); query items are written in name order. Returns the body of a
    // 2xx answer. Cancelling the token aborts the request (a network error).
    QCoro::Task<RemoteResult<QByteArray>> send(QString method, QString path, QMap<QString, QString> query = {},
                                               std::optional<JSONValue> body = std::nullopt, bool authorized = true,
                                               CancellationToken cancel = {});

    // --- Sign-in ------------------------------------------------------------------------
    struct Login
    {
        QString token;
        QString role;
    };
    QCoro::Task<RemoteResult<Login>> login(QString password, std::optional<QString> totp = std::nullopt);
    QCoro::Task<> logout();
    QCoro::Task<RemoteResult<JSONValue>> whoami();
    QCoro::Task<RemoteResult<JSONValue>> serverInfo();
    QCoro::Task<RemoteResult<RemoteServerSettings>> settings();

    // --- Server administration ----------------------------------------------------------
    QCoro::Task<RemoteResult<RemoteServerSettings>> updateSettings(RemoteSettingsChange change);
    struct GatewayTest
    {
        QStringList models;
        qint64 latencyMs = 0;
    };
    QCoro::Task<RemoteResult<GatewayTest>> testGateway(QString baseURL, QString authHeader, std::optional<QString> key);
    struct BridgeTest
    {
        bool ok = false;
        QString message;
    };
    QCoro::Task<RemoteResult<BridgeTest>> testSandboxBridge(std::optional<QString> bridgeURL);
    QCoro::Task<RemoteResult<JSONValue>> secrets(std::optional<QString> project);
    QCoro::Task<RemoteResult<RemoteSandboxes>> sandboxes();
    QCoro::Task<RemoteDone> buildImage(bool browser);
    QCoro::Task<RemoteDone> stopContainer(QString id);
    QCoro::Task<RemoteResult<QString>> containerLogs(QString id);

    // --- Server projects ----------------------------------------------------------------
    QCoro::Task<RemoteResult<JSONValue>> addProject(RemoteAddProject project);
    QCoro::Task<RemoteDone> removeProject(QString name, QString totp);
    QCoro::Task<RemoteResult<QList<WorkspaceSummary>>> workspaces(QString project);
    QCoro::Task<RemoteDone> removeWorkspace(QString project, QString key);
    QCoro::Task<RemoteResult<QList<TranscriptItem>>> runTranscript(QString project, QUuid run);

    // --- Projects and issues ------------------------------------------------------------
    QCoro::Task<RemoteResult<QList<JSONValue>>> projects();
    QCoro::Task<RemoteResult<JSONValue>> issue(QString project, QString id);
    QCoro::Task<RemoteResult<QString>> createIssue(QString project, IssueDraft draft);
    QCoro::Task<RemoteDone> setIssueState(QString project, QString id, QString state);
    QCoro::Task<RemoteDone> addComment(QString project, QString id, QString body);
    QCoro::Task<RemoteDone> dispatchIssue(QString project, QString id);
    QCoro::Task<RemoteDone> releaseWaits(QString project, QString id);
    QCoro::Task<RemoteDone> resumeIssue(QString project, QString id);
    QCoro::Task<RemoteDone> runSignal(QString project, QString name);
    QCoro::Task<RemoteDone> stopRun(QString id);
    // `command` is one of "start", "stop", "pause", "resume" and goes into the path as is.
    QCoro::Task<RemoteDone> projectCommand(QString project, QString command);
    QCoro::Task<RemoteResult<JSONValue>> saveLogin(QString project, QString name, std::optional<TestLogin> login,
                                                   QString totp);

    // --- Exec channel -------------------------------------------------------------------
    // Opens the WebSocket of a process beside a running agent and sends `start` as its first
    // message. The server speaks the sandbox bridge's exec frames, so the process is the same
    // object a Cloudflare sandbox gives; the caller owns it. Fails before any network activity
    // on a bad URL or when signed out.
    using ByteSink = std::function<void(const QByteArray &)>;
    RemoteResult<std::shared_ptr<CloudflareProcess>> openExec(QString project, QString run, JSONValue start,
                                                              ByteSink onBytes = {});
    // The wss/ws URL of that channel (exposed for the views' diagnostics and tests).
    std::optional<QUrl> execURL(const QString &project, const QString &run) const;
    // Ends every exec channel this client opened that is still open ("Not connected to the
    // server."); the end of the client does the same.
    void endExecChannels();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// A 2xx body read leniently: empty or not JSON is null.
JSONValue lenientJSON(const QByteArray &body);
// One transcript row from the server; unusable members take the defaults (new id, now, system, "").
TranscriptItem remoteTranscriptItem(const JSONValue &element, const QDateTime &now);
// A date in ISO 8601 with whole seconds only; absent otherwise.
std::optional<QDateTime> remoteDate(const JSONValue &value);

} // namespace corvane
