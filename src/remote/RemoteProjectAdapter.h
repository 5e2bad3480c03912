#pragma once

#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/WorkspaceSummary.h"
#include "platform/Result.h"
#include "remote/RemoteClient.h"

#include <QPointer>

namespace corvane {

class RemoteConnection;

// How a server project's mirror-mode orchestrator acts on the server: each action is one REST
// call through the connection's client; its effect comes back with the next mirror. Holds the
// connection weakly, so a removed server answers "Not connected to the server.".
class RemoteProjectAdapter final : public RemoteProjectLink
{
public:
    RemoteProjectAdapter(RemoteConnection *connection, QString remoteProjectName);

    const QString &remoteProjectName() const { return m_name; }
    bool isConnected() const;

    bool canOperate() const override;
    bool isAdmin() const override;
    QCoro::Task<std::optional<QString>> perform(RemoteProjectAction action) override;
    QCoro::Task<QList<BoardComment>> comments(QString issueId) override;
    QCoro::Task<std::optional<QString>> removeWorkspace(QString key) override;
    // The server's new workflow version ("" when its answer names none).
    QCoro::Task<RemoteResult<QString>> saveWorkflow(QString text, QString baseVersion, std::optional<QString> totp);
    QCoro::Task<RemoteResult<QByteArray>> artifact(QUuid run, int index);
    QCoro::Task<QList<WorkspaceSummary>> workspaces() override;
    QCoro::Task<RemoteResult<QList<TranscriptItem>>> runTranscript(QUuid run);

    // Opens a process beside a running agent; given only while signed in with a role that may
    // operate, and decided when asked.
    using ExecOpener = std::function<RemoteResult<std::shared_ptr<CloudflareProcess>>(JSONValue start,
                                                                                     RemoteClient::ByteSink onBytes)>;
    std::optional<ExecOpener> execOpener(const QString &runningEntryId) const;

private:
    QPointer<RemoteConnection> m_connection;
    QString m_name;
};

} // namespace corvane
