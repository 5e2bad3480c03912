#pragma once

#include "ui/sandboxes/CloudflareLogic.h"
#include "ui/shell/Sheet.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace corvane {

class GlassCard;
class KeyValueRow;
class PillWidget;

// What the Cloudflare cards show and may do; the caller decides every value.
struct CloudflareCardsInput
{
    std::optional<QString> bridgeURL;
    QString token;
    std::optional<bool> health;
    QList<Orchestrator *> projects;
    CloudflareRelayFigures relay;
    QString notConfigured;
    QList<CloudflareWorkspaceRow> workspaces;
    bool canDestroy = false;
    std::function<void(Orchestrator *, const RunningEntry &)> terminal; // empty: no terminal control
    // Saves the workspace's task branch and destroys its sandbox; an error text when it failed.
    std::function<QCoro::Task<std::optional<QString>>(CloudflareWorkspaceRow)> destroy;
};

// The Cloudflare block: the bridge, the relay, the agents running in Cloudflare and the
// Cloudflare workspaces, with a confirmed destroy per workspace. The cards and their rows stay
// while their inputs change: agent rows are kept by run and workspace rows by workspace, and
// show new values in place, so a button under the pointer (stop, terminal, trash) survives a
// relayed request, a health check or a server's poll. The agents follow their runs' phases. A
// destroy under way keeps its row disabled, and its error stays until the user does something
// else here.
class CloudflareCards : public QWidget
{
    Q_OBJECT
public:
    explicit CloudflareCards(QWidget *parent = nullptr);
    void setInput(CloudflareCardsInput input);
    const CloudflareCardsInput &input() const { return m_input; }
    Sheet *confirmation() const { return m_confirm; }
    bool destroying(const CloudflareWorkspaceRow &row) const { return m_destroying.contains(row.identity()); }
    QString error() const { return m_error; }

    // Asks to destroy the row; ignored while one of it runs.
    void requestDestroy(const CloudflareWorkspaceRow &row);

Q_SIGNALS:
    void destroyFinished(const QString &identity);

private:
    class AgentRow;
    class WorkspaceRow;
    void buildBridgeCard(QVBoxLayout *column);
    void buildRelayCard(QVBoxLayout *column);
    void refresh();
    void scheduleRefresh();
    void watchRuns();
    void showBridge();
    void showRelay();
    void showAgents(const QList<CloudflareAgentRow> &running);
    void showWorkspaces(const QList<CloudflareAgentRow> &running);
    void userActed();
    QCoro::Task<> destroy(CloudflareWorkspaceRow row);

    CloudflareCardsInput m_input;
    QSet<QString> m_destroying;
    QString m_error;
    QPointer<Sheet> m_confirm;
    bool m_queued = false;

    QLabel *m_bridgeSymbol;
    QWidget *m_bridgePillSlot;
    PillWidget *m_bridgePill = nullptr;
    KeyValueRow *m_url;
    KeyValueRow *m_token;
    QLabel *m_notConfigured;
    KeyValueRow *m_projects;
    QLabel *m_relaySymbol;
    QWidget *m_relayPillSlot;
    PillWidget *m_relayPill = nullptr;
    KeyValueRow *m_routes;
    KeyValueRow *m_relayed;
    KeyValueRow *m_hub;
    QLabel *m_relayNote;
    QLabel *m_noAgents;
    QVBoxLayout *m_agentRows;
    QHash<QString, AgentRow *> m_agentsByKey;
    GlassCard *m_workspacesCard;
    QVBoxLayout *m_workspaceRows;
    QHash<QString, WorkspaceRow *> m_workspacesByKey;
    QWidget *m_errorRow;
    QLabel *m_errorText;
};

} // namespace corvane
