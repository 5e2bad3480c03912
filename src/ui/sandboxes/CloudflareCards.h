#pragma once

#include "ui/sandboxes/CloudflareLogic.h"
#include "ui/shell/Sheet.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QVBoxLayout;

namespace corvane {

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
// Cloudflare workspaces, with a confirmed destroy per workspace. The widget outlives its
// inputs, so a destroy under way keeps its row disabled across redraws, and its error stays
// until the user does something else here.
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
    void rebuild();
    void scheduleRebuild();
    void userActed();
    QCoro::Task<> destroy(CloudflareWorkspaceRow row);
    QWidget *bridgeCard();
    QWidget *relayCard();
    QWidget *agentsCard(const QList<CloudflareAgentRow> &running);
    QWidget *workspacesCard(const QList<CloudflareAgentRow> &running);

    CloudflareCardsInput m_input;
    QVBoxLayout *m_body;
    QSet<QString> m_destroying;
    QString m_error;
    QPointer<Sheet> m_confirm;
    bool m_queued = false;
};

} // namespace corvane
