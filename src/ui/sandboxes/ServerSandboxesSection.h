#pragma once

#include "remote/RemotePayloads.h"
#include "ui/sandboxes/SandboxCards.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace corvane {

class CloudflareCards;
class CrossFadeText;
class RemoteClient;
class RemoteConnection;
struct RemoteError;

// The sandboxes of one connected server, fed from the snapshot it sends every few seconds,
// in the same cards as this machine's. Every action is a request to the server, offered by
// the signed-in user's role. Its parts (header, sign-in card, progress, cards) are made once and
// shown or updated in place, so a button under the pointer survives the server's polls.
class ServerSandboxesSection : public QWidget
{
    Q_OBJECT
public:
    explicit ServerSandboxesSection(RemoteConnection &connection, QWidget *parent = nullptr, int refreshMs = 5000,
                                    int buildingRefreshMs = 2000);

    const std::optional<RemoteSandboxes> &snapshot() const { return m_snapshot; }
    // What the header shows: an action's failure until the user's next action, else the last
    // failed fetch's until a fetch succeeds.
    std::optional<QString> error() const { return m_actionError ? m_actionError : m_fetchError; }
    ContainerLogsSheet *logsSheet() const { return m_logs; }
    CloudflareCards *cloudflareCards() const { return m_cloudflare; }

    QCoro::Task<> reload();

Q_SIGNALS:
    void fetched();
    void actionFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void restart();
    QCoro::Task<> poll(int generation);
    QCoro::Task<> runAction(std::function<QCoro::Task<std::optional<RemoteError>>(RemoteClient &)> action);
    void userActed();
    // Shows the state as it stands now: the header, then sign-in, progress or the cards.
    void refresh();
    QWidget *buildHeader();
    QWidget *buildCards();
    void showHeader();
    void showSnapshot(const RemoteSandboxes &snapshot);
    void openLogs(const DockerContainer &container);
    void openDockerfile();

    QPointer<RemoteConnection> m_connection;
    int m_refreshMs;
    int m_buildingRefreshMs;
    std::optional<RemoteSandboxes> m_snapshot;
    std::optional<QString> m_fetchError;
    std::optional<QString> m_actionError;
    QVBoxLayout *m_column;
    SandboxHostHeader *m_header;
    QWidget *m_errorRow;
    CrossFadeText *m_error;
    QWidget *m_roleSlot;
    PillWidget *m_role = nullptr;
    QWidget *m_signIn;
    QLabel *m_signInText;
    QWidget *m_loading;
    QWidget *m_cards;
    DockerEngineCard *m_engineCard;
    AgentImageCard *m_imageCard;
    BuildLogCard *m_buildLog;
    ContainersCard *m_containers;
    CloudflareCards *m_cloudflare;
    QTimer *m_timer;
    int m_generation = 0;
    bool m_shown = false;
    QPointer<ContainerLogsSheet> m_logs;
    QPointer<Sheet> m_dockerfile;
};

} // namespace corvane
