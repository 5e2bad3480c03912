#include "ui/sandboxes/ServerSandboxesSection.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteClient.h"
#include "remote/RemoteConnection.h"
#include "ui/sandboxes/CloudflareCards.h"
#include "ui/sandboxes/SandboxesLogic.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

bool isConnected(const RemoteConnection *connection)
{
    return connection && connection->status().kind == RemoteConnection::Status::Kind::connected;
}

QString roleOf(const RemoteConnection *connection)
{
    return connection ? connection->role().value_or(QString()) : QString();
}

} // namespace

ServerSandboxesSection::ServerSandboxesSection(RemoteConnection &connection, QWidget *parent, int refreshMs,
                                               int buildingRefreshMs)
    : QWidget(parent)
    , m_connection(&connection)
    , m_refreshMs(refreshMs)
    , m_buildingRefreshMs(buildingRefreshMs)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("serverSandboxes"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(22);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(m_generation); });
    connect(&connection, &RemoteConnection::statusChanged, this, &ServerSandboxesSection::restart);
    connect(&connection, &RemoteConnection::roleChanged, this, &ServerSandboxesSection::rebuild);
    rebuild();
}

void ServerSandboxesSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        restart();
    }
}

void ServerSandboxesSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    ++m_generation;
    m_timer->stop();
}

void ServerSandboxesSection::restart()
{
    const int generation = ++m_generation;
    m_timer->stop();
    if (!isConnected(m_connection)) {
        m_snapshot.reset();
        rebuild();
        return;
    }
    rebuild();
    if (m_shown)
        poll(generation);
}

QCoro::Task<> ServerSandboxesSection::poll(int generation)
{
    QPointer<ServerSandboxesSection> self(this);
    auto fetch = reload();
    co_await fetch;
    if (!self || generation != self->m_generation || !self->m_shown)
        co_return;
    // Faster while the server builds an image, so its output follows closely.
    const bool building = self->m_snapshot && self->m_snapshot->build.building;
    self->m_timer->start(building ? self->m_buildingRefreshMs : self->m_refreshMs);
}

QCoro::Task<> ServerSandboxesSection::reload()
{
    if (!isConnected(m_connection))
        co_return;
    QPointer<ServerSandboxesSection> self(this);
    auto fetch = m_connection->client().sandboxes();
    RemoteResult<RemoteSandboxes> answer = co_await fetch;
    if (!self)
        co_return;
    if (answer.ok()) {
        self->m_snapshot = std::move(answer).value();
        self->m_fetchError.reset();
    } else {
        self->m_fetchError = answer.error().description();
    }
    self->rebuild();
    Q_EMIT self->fetched();
}

QCoro::Task<> ServerSandboxesSection::runAction(std::function<QCoro::Task<std::optional<RemoteError>>(RemoteClient &)> action)
{
    userActed();
    if (!m_connection)
        co_return;
    QPointer<ServerSandboxesSection> self(this);
    QPointer<RemoteConnection> connection(m_connection);
    auto request = action(m_connection->client());
    const std::optional<RemoteError> error = co_await request;
    if (!self)
        co_return;
    if (error) {
        self->m_actionError = error->description();
        if (connection)
            connection->handleError(*error);
    }
    if (!self)
        co_return;
    auto fetch = self->reload();
    co_await fetch;
    if (self)
        Q_EMIT self->actionFinished();
}

void ServerSandboxesSection::userActed()
{
    if (!m_actionError)
        return;
    m_actionError.reset();
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

QWidget *ServerSandboxesSection::headerTrailing()
{
    auto *box = new QWidget(this);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (const std::optional<QString> shown = error()) {
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::brandAmber(), box));
        auto *text = new ElidedLabel(box);
        text->setObjectName(QStringLiteral("error"));
        text->setFont(uiFont(11));
        setForeground(text, Theme::brandAmber());
        text->setFullText(*shown);
        text->setMaximumWidth(420);
        row->addWidget(text);
    }
    if (m_connection && m_connection->role()) {
        auto *pill = new PillWidget({*m_connection->role(), Theme::brandSky(), QStringLiteral("person.badge.key"), false, {}}, box);
        pill->setObjectName(QStringLiteral("role"));
        row->addWidget(pill);
    }
    return box;
}

void ServerSandboxesSection::rebuild()
{
    // The Cloudflare cards keep their destroys and confirmation across redraws.
    if (m_cloudflare)
        m_cloudflare->setParent(nullptr);
    // The engine and image cards, the build log and the containers card outlive the snapshots:
    // a button under the pointer stays while the server's figures move.
    for (QWidget *kept : {m_cards, static_cast<QWidget *>(m_buildLog), static_cast<QWidget *>(m_containers)})
        if (kept) {
            m_column->removeWidget(kept);
            kept->hide();
        }
    clearLayout(m_column);
    const QString name = m_connection ? m_connection->server().name : QString();
    m_column->addWidget(new SandboxHostHeader(name, QStringLiteral("server.rack"), headerTrailing(), this));

    if (!isConnected(m_connection)) {
        auto *card = new GlassCard(22, 18, std::nullopt, false, this);
        card->setObjectName(QStringLiteral("signIn"));
        auto *text = styledLabel(QStringLiteral("Sign in to ") + name + QStringLiteral(" (in the sidebar) to see its sandboxes."),
                                 uiFont(13), Theme::secondaryForeground(), card);
        text->setWordWrap(true);
        card->contentLayout()->addWidget(text);
        m_column->addWidget(card);
        return;
    }
    if (!m_snapshot) {
        auto *progress = new QProgressBar(this);
        progress->setObjectName(QStringLiteral("loading"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(120, 6);
        m_column->addWidget(progress, 0, Qt::AlignHCenter);
        return;
    }
    const RemoteSandboxes &snapshot = *m_snapshot;
    const QString role = roleOf(m_connection);
    const bool admin = role == QLatin1String("admin");
    const bool canOperate = m_connection->canOperate();

    auto *heading = new QWidget(this);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(symbolLabel(QStringLiteral("shippingbox.fill"), 20, palette().color(QPalette::WindowText), heading));
    headingRow->addWidget(styledLabel(QStringLiteral("Docker"), uiFont(20, QFont::Bold), palette().color(QPalette::WindowText), heading));
    headingRow->addStretch();
    m_column->addWidget(heading);

    const Sandboxes::EngineCardsInput inputs{
        snapshot.docker,
        snapshot.checked,
        snapshot.runningContainers,
        snapshot.containers.size(),
        snapshot.agentImage,
        snapshot.browserImage,
        snapshot.build.building,
        snapshot.docker.available && admin,
        admin ? std::nullopt : std::optional(QStringLiteral("Only the server's admins can build images."))};
    if (m_cardInputs != inputs) {
        m_cardInputs = inputs;
        delete m_cards;
        m_cards = new QWidget(this);
        auto *cards = new QHBoxLayout(m_cards);
        cards->setContentsMargins(0, 0, 0, 0);
        cards->setSpacing(14);
        cards->addWidget(new DockerEngineCard(inputs.info, inputs.checked, int(inputs.running), int(inputs.managed), {}, m_cards),
                         1, Qt::AlignTop);
        cards->addWidget(new AgentImageCard(
                             inputs.agent, inputs.browser, inputs.building, inputs.canBuild,
                             [this](bool browser) {
                                 runAction([browser](RemoteClient &client) -> QCoro::Task<std::optional<RemoteError>> {
                                     auto request = client.buildImage(browser);
                                     const RemoteDone done = co_await request;
                                     co_return done.ok() ? std::nullopt : std::optional(done.error());
                                 });
                             },
                             [this] {
                                 userActed();
                                 if (m_dockerfile)
                                     return;
                                 m_dockerfile = new DockerfileSheet(this);
                                 m_dockerfile->setAttribute(Qt::WA_DeleteOnClose);
                                 m_dockerfile->open();
                             },
                             inputs.warning, m_cards),
                         1, Qt::AlignTop);
    }
    m_column->addWidget(m_cards);
    m_cards->show();

    if (!m_buildLog)
        m_buildLog = new BuildLogCard(this);
    m_buildLog->setLog(snapshot.build.log, snapshot.build.succeeded);
    m_column->addWidget(m_buildLog);
    m_buildLog->setVisible(Sandboxes::showsBuildLog(snapshot.build.building, snapshot.build.log));

    // The rows' buttons follow the role: a new role makes a new card.
    if (m_containers && m_containersCanStop != canOperate) {
        delete m_containers;
        m_containers = nullptr;
    }
    if (m_containers) {
        m_containers->setContainers(snapshot.containers, std::nullopt);
    } else {
        m_containersCanStop = canOperate;
        m_containers = new ContainersCard(
            snapshot.containers, std::nullopt, {}, canOperate,
            [this](const DockerContainer &container) {
                userActed();
                if (m_logs)
                    m_logs->close();
                QPointer<RemoteConnection> connection(m_connection);
                const QString id = container.id;
                m_logs = new ContainerLogsSheet(
                    container,
                    [connection, id]() -> QCoro::Task<QString> {
                        if (!connection)
                            co_return QStringLiteral("Not connected to the server.");
                        auto request = connection->client().containerLogs(id);
                        const RemoteResult<QString> answer = co_await request;
                        co_return answer.ok() ? answer.value() : answer.error().description();
                    },
                    this);
                m_logs->setAttribute(Qt::WA_DeleteOnClose);
                m_logs->open();
            },
            [this](const DockerContainer &container) {
                const QString id = container.id;
                runAction([id](RemoteClient &client) -> QCoro::Task<std::optional<RemoteError>> {
                    auto request = client.stopContainer(id);
                    const RemoteDone done = co_await request;
                    co_return done.ok() ? std::nullopt : std::optional(done.error());
                });
            },
            this);
    }
    m_column->addWidget(m_containers);
    m_containers->show();

    CloudflareCardsInput input;
    input.bridgeURL = snapshot.cloudflare.bridgeURL;
    input.token = snapshot.cloudflare.tokenSet ? QStringLiteral("set on the server") : QStringLiteral("not set");
    input.health = snapshot.cloudflare.healthy;
    input.projects = Cloudflare::cloudflareProjects(m_connection->orchestrators());
    input.relay = {snapshot.cloudflare.relayConnected, int(snapshot.cloudflare.relayRoutes),
                   int(snapshot.cloudflare.relayedRequests), snapshot.cloudflare.hub,
                   QStringLiteral("Model and tracker traffic from the server's Cloudflare sandboxes comes back through the "
                                  "server; keys are added there and never enter Cloudflare.")};
    input.notConfigured = QStringLiteral("Add the bridge URL and token in the server's Settings → Sandbox to run its "
                                         "projects in Cloudflare Containers.");
    for (const RemoteSandboxes::Workspace &workspace : snapshot.workspaces)
        input.workspaces.append({workspace.project, workspace.key, workspace.modified, {}});
    input.canDestroy = admin;
    QPointer<ServerSandboxesSection> self(this);
    input.destroy = [self](CloudflareWorkspaceRow row) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        const QString project = row.project, key = row.key;
        std::function<QCoro::Task<std::optional<RemoteError>>(RemoteClient &)> removal =
            [project, key](RemoteClient &client) -> QCoro::Task<std::optional<RemoteError>> {
            auto request = client.removeWorkspace(project, key);
            const RemoteDone done = co_await request;
            co_return done.ok() ? std::nullopt : std::optional(done.error());
        };
        auto action = self->runAction(std::move(removal));
        co_await action;
        // The section shows the failure in its header.
        co_return std::nullopt;
    };
    if (!m_cloudflare)
        m_cloudflare = new CloudflareCards(this);
    m_cloudflare->setParent(this);
    m_cloudflare->setInput(std::move(input));
    m_column->addWidget(m_cloudflare);
    m_cloudflare->show();
}

} // namespace corvane
