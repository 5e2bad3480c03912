/*
 * Keeps a set of Cloudflare cards in step with the app's state. Change signals from the model, its
 * secrets and the relay go to schedule(), which queues one rebuild(); that gathers a fresh input
 * for the cards and starts listWorkspaces(), which patches the found rows in later. A second path,
 * checkHealth(), repeats while the widget is shown: it asks the bridge over HTTP, stores the
 * answer in m_health and rebuilds. Only the folder scan leaves the GUI thread.
 */
#include "ui/sandboxes/CloudflareSection.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "store/SecretsStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace corvane {

CloudflareSandboxesSection::CloudflareSandboxesSection(AppModel &model, CloudflareRelay &relay, QWidget *parent,
                                                       int healthIntervalMs)
    : QWidget(parent)
    , m_model(model)
    , m_relay(&relay)
    , m_cards(new CloudflareCards(this))
    , m_healthTimer(new QTimer(this))
    , m_network(new QNetworkAccessManager(this))
    , m_healthIntervalMs(healthIntervalMs)
{
    setObjectName(QStringLiteral("cloudflareSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_cards);
    // Single shot: the next wait starts only after a check has ended, so timed checks don't pile
    // up on a slow bridge.
    m_healthTimer->setSingleShot(true);
    connect(m_healthTimer, &QTimer::timeout, this, &CloudflareSandboxesSection::checkHealth);

    connect(&m_model, &AppModel::sandboxDefaultsChanged, this, &CloudflareSandboxesSection::schedule);
    connect(&m_model, &AppModel::orchestratorsChanged, this, &CloudflareSandboxesSection::schedule);
    if (SecretsStore *secrets = m_model.secrets()) {
        connect(secrets, &SecretsStore::cloudflareTokenChanged, this, &CloudflareSandboxesSection::schedule);
        connect(secrets, &SecretsStore::variablesChanged, this, &CloudflareSandboxesSection::schedule);
    }
    connect(&relay, &CloudflareRelay::connectedChanged, this, &CloudflareSandboxesSection::schedule);
    connect(&relay, &CloudflareRelay::activeRoutesChanged, this, &CloudflareSandboxesSection::schedule);
    connect(&relay, &CloudflareRelay::relayedRequestsChanged, this, &CloudflareSandboxesSection::schedule);
    rebuild();
}

// Several signals in one turn of the event loop lead to one rebuild: the first sets m_queued and
// the rest return. With `this` as the context object, the queued call is dropped if the widget is
// destroyed first.
void CloudflareSandboxesSection::schedule()
{
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// Connects the orchestrators anew on each run, as projects may have been added;
// Qt::UniqueConnection keeps the repeats from stacking up, which works because the slot is a
// member function and not a lambda.
void CloudflareSandboxesSection::rebuild()
{
    // Cleared before the state is read, so that a change signalled from here on queues another
    // rebuild instead of being lost.
    m_queued = false;
    // A project's configuration may load or change at any time.
    for (Orchestrator *orchestrator : m_model.orchestrators())
        connect(orchestrator, &Orchestrator::configChanged, this, &CloudflareSandboxesSection::schedule,
                Qt::UniqueConnection);
    const QList<Orchestrator *> projects = Cloudflare::cloudflareProjects(m_model.orchestrators());
    CloudflareCardsInput input;
    input.bridgeURL = m_model.sandboxDefaults().cloudflareBridgeURL;
    input.token = Cloudflare::tokenText(m_model.secrets() ? m_model.secrets()->cloudflareToken() : QString(),
                                        m_model.globalEnvironment());
    input.health = m_health;
    input.projects = projects;
    // The relay may be destroyed before this widget; its figures then keep their defaults and only
    // the note is set.
    if (m_relay)
        input.relay = {m_relay->connected(), m_relay->activeRoutes(), m_relay->relayedRequests(), m_relay->hubID(), {}};
    input.relay.note = QStringLiteral("Model and tracker traffic from Cloudflare sandboxes comes back through this "
                                      "connection; keys are added here and never enter Cloudflare.");
    input.notConfigured =
        QStringLiteral("Add the bridge URL and token in Settings → Sandbox to run projects in Cloudflare Containers.");
    input.workspaces = m_workspaces;
    input.canDestroy = true;
    input.terminal = [this](Orchestrator *orchestrator, const RunningEntry &entry) {
        m_model.setTerminalTarget(TerminalTarget{orchestrator->project().id, entry.issue().identifier});
    };
    input.destroy = [this](CloudflareWorkspaceRow row) { return destroy(std::move(row)); };
    m_cards->setInput(std::move(input));
    // The cards show the last listing until this one is done.
    listWorkspaces();
}

QCoro::Task<> CloudflareSandboxesSection::listWorkspaces()
{
    // A call during a scan starts no second one. It asks the running loop for another pass, as the
    // folders may have changed since that pass read them; ten such calls still give one more pass.
    if (m_listing) {
        m_listAgain = true;
        co_return;
    }
    QPointer<CloudflareSandboxesSection> self(this);
    m_listing = true;
    QList<CloudflareWorkspaceRow> rows;
    do {
        m_listAgain = false;
        // Collected on the GUI thread because it goes through the orchestrators; the worker gets
        // its own copy of the list.
        const QList<Cloudflare::WorkspaceFolder> folders =
            Cloudflare::workspaceFolders(Cloudflare::cloudflareProjects(m_model.orchestrators()));
        QFuture<QList<CloudflareWorkspaceRow>> listing =
            QtConcurrent::run([folders] { return Cloudflare::listWorkspaces(folders); });
        rows = co_await listing;
        // The widget may be gone after the wait, so no member, m_listAgain included, may be read
        // before this test.
        if (!self)
            co_return;
    } while (m_listAgain);
    m_listing = false;
    // Patches the cards' input directly: going through rebuild() would start the next listing from
    // the end of this one.
    if (rows != m_workspaces) {
        m_workspaces = rows;
        CloudflareCardsInput input = m_cards->input();
        input.workspaces = rows;
        m_cards->setInput(std::move(input));
    }
    Q_EMIT workspacesListed();
}

QCoro::Task<std::optional<QString>> CloudflareSandboxesSection::destroy(CloudflareWorkspaceRow row)
{
    // By the project's id: two local projects may carry the same name.
    Orchestrator *target = nullptr;
    for (Orchestrator *orchestrator : Cloudflare::cloudflareProjects(m_model.orchestrators()))
        if (orchestrator->project().id == row.projectID) {
            target = orchestrator;
            break;
        }
    // The project may have gone since the row was drawn; nothing is removed then and no error is
    // returned.
    if (!target)
        co_return std::nullopt;
    QPointer<CloudflareSandboxesSection> self(this);
    // The orchestrator saves the branch first and keeps a workspace whose commits would be lost;
    // it logs the outcome.
    auto removal = target->removeWorkspace(row.key, false);
    co_await removal;
    if (self)
        self->schedule();
    co_return std::nullopt;
}

void CloudflareSandboxesSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the change from hidden to shown starts a check; a repeated show event would otherwise
    // begin a second one.
    if (!m_shown) {
        m_shown = true;
        checkHealth();
    }
}

void CloudflareSandboxesSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    m_healthTimer->stop();
    ++m_check; // an answer still under way is no longer wanted
}

void CloudflareSandboxesSection::checkHealth()
{
    // Numbers the check so that a late answer can be told apart: if check 4 is under way and
    // hiding the widget raises m_check to 5, the reply to 4 is deleted and otherwise ignored.
    const int check = ++m_check;
    auto next = [this] {
        if (m_shown)
            m_healthTimer->start(m_healthIntervalMs);
    };
    const std::optional<QString> base = m_model.sandboxDefaults().cloudflareBridgeURL;
    QUrl url = base ? QUrl(*base, QUrl::StrictMode) : QUrl();
    // Without a usable address the health is unknown, not bad, so m_health becomes empty. The
    // timer still goes on.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        m_health.reset();
        rebuild();
        Q_EMIT healthChecked();
        next();
        return;
    }
    // The bridge may sit below a path: "/bridge" and "/bridge/" both give "/bridge/health", and an
    // empty path gives "/health".
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("health"));
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    // No credentials: the health endpoint tells only whether the bridge answers.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, check, next] {
        reply->deleteLater();
        if (check != m_check)
            return;
        // Without an HTTP answer, as after a timeout, the attribute is missing and toInt() gives
        // 0, so the result is false.
        m_health = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        rebuild();
        Q_EMIT healthChecked();
        next();
    });
}

} // namespace corvane
