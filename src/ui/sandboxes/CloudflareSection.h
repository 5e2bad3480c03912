#pragma once

#include "ui/sandboxes/CloudflareCards.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace corvane {

class AppModel;
class CloudflareRelay;

// This machine's Cloudflare setup for the Cloudflare cards: the bridge and where its token is
// set, the relay's figures, the local Cloudflare projects with their agents and workspaces.
// While shown it asks the bridge's health endpoint every `healthIntervalMs`. The workspace
// folders are listed off the GUI thread, again with every redraw (one listing at a time).
class CloudflareSandboxesSection : public QWidget
{
    Q_OBJECT
public:
    CloudflareSandboxesSection(AppModel &model, CloudflareRelay &relay, QWidget *parent = nullptr,
                               int healthIntervalMs = 15000);
    CloudflareCards *cards() const { return m_cards; }
    std::optional<bool> health() const { return m_health; }

Q_SIGNALS:
    void healthChecked();
    // A listing of the workspace folders reached the cards.
    void workspacesListed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void schedule();
    void rebuild();
    void checkHealth();
    QCoro::Task<> listWorkspaces();
    QCoro::Task<std::optional<QString>> destroy(CloudflareWorkspaceRow row);

    AppModel &m_model;
    QPointer<CloudflareRelay> m_relay;
    CloudflareCards *m_cards;
    std::optional<bool> m_health;
    QTimer *m_healthTimer;
    QNetworkAccessManager *m_network;
    int m_healthIntervalMs;
    int m_check = 0;
    bool m_shown = false;
    bool m_queued = false;
    QList<CloudflareWorkspaceRow> m_workspaces; // the last listing
    bool m_listing = false;
    bool m_listAgain = false;
};

} // namespace corvane
