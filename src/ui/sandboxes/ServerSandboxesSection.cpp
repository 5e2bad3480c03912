/*
 * Shows one server's sandboxes, read over its RemoteConnection, and sends the user's builds, stops
 * and removals back over it. While the section is shown, poll fetches a snapshot through reload,
 * refresh draws it, and a single-shot timer starts the next poll. A generation number, raised by
 * restart and hideEvent, ends a chain of polls that has been overtaken. User commands go through
 * runAction, which puts a failure in the header and then reloads. The coroutines check a QPointer
 * to the section after waiting, since it can be destroyed meanwhile.
 */
#include "ui/sandboxes/ServerSandboxesSection.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteClient.h"
#include "remote/RemoteConnection.h"
#include "ui/sandboxes/CloudflareCards.h"
#include "ui/sandboxes/SandboxesLogic.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

bool isConnected(const RemoteConnection *connection)
{
    return connection && connection->status().kind == RemoteConnection::Status::Kind::connected;
}

// No connection and no role both give an empty string, which does not equal "admin", so the
// admin's controls stay off.
QString roleOf(const RemoteConnection *connection)
{
    return connection ? connection->role().value_or(QString()) : QString();
}

} // namespace

// Builds the header, the sign-in card, the spinner and the cards once; the closing refresh decides
// which of them show. Polling waits for the first show event.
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
    m_column->addWidget(buildHeader());

    auto *signIn = new GlassCard(22, 18, std::nullopt, false, this);
    signIn->setObjectName(QStringLiteral("signIn"));
    m_signInText = styledLabel(QString(), uiFont(13), Theme::secondaryForeground(), signIn);
    m_signInText->setWordWrap(true);
    signIn->contentLayout()->addWidget(m_signInText);
    m_signIn = signIn;
    m_column->addWidget(m_signIn);
    m_loading = new Spinner(18, QColor(), this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_column->addWidget(m_loading, 0, Qt::AlignHCenter);
    m_column->addWidget(buildCards());

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(m_generation); });
    connect(&connection, &RemoteConnection::statusChanged, this, &ServerSandboxesSection::restart);
    // A new role changes what is offered, not the data, so the snapshot at hand is drawn again
    // without a fetch; a new status starts polling afresh.
    connect(&connection, &RemoteConnection::roleChanged, this, &ServerSandboxesSection::refresh);
    refresh();
}

QWidget *ServerSandboxesSection::buildHeader()
{
    auto *trailing = new QWidget(this);
    auto *row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_errorRow = new QWidget(trailing);
    auto *error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(6);
    error->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::brandAmber(), m_errorRow),
                     0, Qt::AlignTop);
    // A failure takes the lines it needs.
    m_error = new CrossFadeText(uiFont(11), Theme::brandAmber(), CrossFadeText::wholeText, m_errorRow);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setMaximumWidth(480);
    error->addWidget(m_error, 1);
    row->addWidget(m_errorRow, 1);
    m_roleSlot = pillSlot(trailing);
    row->addWidget(m_roleSlot, 0, Qt::AlignTop);
    m_header = new SandboxHostHeader(QString(), QStringLiteral("server.rack"), trailing, this);
    return m_header;
}

QWidget *ServerSandboxesSection::buildCards()
{
    m_cards = new QWidget(this);
    auto *column = new QVBoxLayout(m_cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    auto *heading = new QWidget(m_cards);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(symbolLabel(QStringLiteral("shippingbox.fill"), 20, palette().color(QPalette::WindowText), heading));
    headingRow->addWidget(styledLabel(QStringLiteral("Docker"), uiFont(20, QFont::Bold), palette().color(QPalette::WindowText), heading));
    headingRow->addStretch();
    column->addWidget(heading);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(14);
    // No offer to start a server's engine from here.
    m_engineCard = new DockerEngineCard({}, m_cards);
    cards->addWidget(m_engineCard, 1, Qt::AlignTop);
    m_imageCard = new AgentImageCard(
        [this](bool browser) {
            // The flag is captured by value, as the request runs on after this callback has
            // returned. Success becomes nullopt, the form in which runAction expects it.
            runAction([browser](RemoteClient &client) -> QCoro::Task<std::optional<RemoteError>> {
                auto request = client.buildImage(browser);
                const RemoteDone done = co_await request;
                co_return done.ok() ? std::nullopt : std::optional(done.error());
            });
        },
        [this] { openDockerfile(); }, m_cards);
    cards->addWidget(m_imageCard, 1, Qt::AlignTop);
    column->addLayout(cards);

    m_buildLog = new BuildLogCard(m_cards);
    column->addWidget(m_buildLog);
    m_containers = new ContainersCard(
        {}, std::nullopt, {}, false, [this](const DockerContainer &container) { openLogs(container); },
        [this](const DockerContainer &container) {
            const QString id = container.id;
            runAction([id](RemoteClient &client) -> QCoro::Task<std::optional<RemoteError>> {
                auto request = client.stopContainer(id);
                const RemoteDone done = co_await request;
                co_return done.ok() ? std::nullopt : std::optional(done.error());
            });
        },
        m_cards);
    column->addWidget(m_containers);
    m_cloudflare = new CloudflareCards(m_cards);
    column->addWidget(m_cloudflare);
    return m_cards;
}

void ServerSandboxesSection::openLogs(const DockerContainer &container)
{
    userActed();
    if (m_logs)
        m_logs->close();
    // The sheet may ask for logs after the connection is gone, so it holds a weak pointer. A
    // missing connection and a failed request both come back as text, in place of the logs.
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
}

void ServerSandboxesSection::openDockerfile()
{
    userActed();
    if (m_dockerfile)
        return;
    m_dockerfile = new DockerfileSheet(this);
    m_dockerfile->setAttribute(Qt::WA_DeleteOnClose);
    m_dockerfile->open();
}

void ServerSandboxesSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        // Set before restart, which polls only when the section counts as shown.
        m_shown = true;
        restart();
    }
}

// Stopping the timer ends a wait between polls; the new generation ends a poll whose answer is
// still on its way, which could otherwise start the timer again.
void ServerSandboxesSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    ++m_generation;
    m_timer->stop();
}

// Begins a new chain of polls and retires the old one. If poll 4 is waiting for its answer when
// the status changes, the number becomes 5 and poll 4 ends without starting the timer, so two
// chains do not run side by side.
void ServerSandboxesSection::restart()
{
    const int generation = ++m_generation;
    m_timer->stop();
    if (!isConnected(m_connection)) {
        // The old snapshot is dropped, so after signing in again the spinner shows until a fetch
        // succeeds.
        m_snapshot.reset();
        refresh();
        return;
    }
    refresh();
    if (m_shown)
        poll(generation);
}

// One round: fetch and show, then start the timer if this chain is still the current one and the
// section is shown. The wait counts from the answer, so polls do not pile up on a slow server.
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
        // The last good snapshot stays, so the cards keep their values while the header shows the
        // error; the next successful fetch clears it.
        self->m_fetchError = answer.error().description();
    }
    self->refresh();
    Q_EMIT self->fetched();
}

// Runs one user command, then reloads so that its effect shows without waiting for the timer,
// whether it worked or failed. The action is taken by value and lives in this coroutine's frame;
// the coroutine it returns can read its captures from there until the request ends.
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
        // Kept apart from m_fetchError, which the reload below clears on success; the message
        // would be gone before the user could read it.
        self->m_actionError = error->description();
        if (connection)
            connection->handleError(*error);
    }
    // handleError runs code outside this section, so the section is checked again before it is
    // used.
    if (!self)
        co_return;
    auto fetch = self->reload();
    co_await fetch;
    if (self)
        Q_EMIT self->actionFinished();
}

// Drops the failure of the previous command once the user does something new. The redraw is
// queued, so it comes after the current handler has returned.
void ServerSandboxesSection::userActed()
{
    if (!m_actionError)
        return;
    m_actionError.reset();
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

// One of three parts shows below the header: the sign-in card when not connected, the spinner when
// connected without a snapshot, the cards when connected with one.
void ServerSandboxesSection::refresh()
{
    showHeader();
    const bool connected = isConnected(m_connection);
    m_signIn->setVisible(!connected);
    m_loading->setVisible(connected && !m_snapshot);
    m_cards->setVisible(connected && m_snapshot);
    if (!connected) {
        const QString name = m_connection ? m_connection->server().name : QString();
        m_signInText->setText(QStringLiteral("Sign in to ") + name + QStringLiteral(" (in the sidebar) to see its sandboxes."));
        return;
    }
    if (m_snapshot)
        showSnapshot(*m_snapshot);
}

void ServerSandboxesSection::showHeader()
{
    m_header->setTitle(m_connection ? m_connection->server().name : QString());
    const std::optional<QString> shown = error();
    m_errorRow->setVisible(shown.has_value());
    // An unchanged message is left alone, so a poll that fails the same way twice does not set the
    // text again.
    if (shown && m_error->text() != *shown) {
        m_error->setText(*shown);
        setPlainToolTip(m_error, *shown);
    }
    const std::optional<QString> role = m_connection ? m_connection->role() : std::nullopt;
    m_roleSlot->setVisible(role.has_value());
    if (role)
        m_role = showPill(m_roleSlot, m_role, {*role, Theme::brandSky(), QStringLiteral("person.badge.key"), false, {}},
                          QStringLiteral("role"));
}

// Relies on refresh having seen a live connection, as m_connection is used here without a check.
// Stopping containers follows canOperate; building images and removing workspaces need the admin
// role.
void ServerSandboxesSection::showSnapshot(const RemoteSandboxes &snapshot)
{
    const QString role = roleOf(m_connection);
    const bool admin = role == QLatin1String("admin");
    const bool canOperate = m_connection->canOperate();

    m_engineCard->display(snapshot.docker, snapshot.checked, int(snapshot.runningContainers), int(snapshot.containers.size()));
    // Building needs both an available engine and an admin, but the note is about the role alone:
    // an admin whose engine is down gets no note.
    m_imageCard->display(snapshot.agentImage, snapshot.browserImage, snapshot.build.building,
                         snapshot.docker.available && admin,
                         admin ? std::nullopt : std::optional(QStringLiteral("Only the server's admins can build images.")));
    m_buildLog->setLog(snapshot.build.log, snapshot.build.succeeded);
    m_buildLog->setVisible(Sandboxes::showsBuildLog(snapshot.build.building, snapshot.build.log));
    // The rows' buttons follow the role.
    m_containers->setCanStop(canOperate);
    m_containers->setContainers(snapshot.containers, std::nullopt);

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
    // The cards keep this function and may call it later, so it holds a weak pointer and does
    // nothing once the section is gone.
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
        // Going through runAction gives the removal the same reload and error handling as the
        // other commands, so the workspace list is up to date when this returns.
        auto action = self->runAction(std::move(removal));
        co_await action;
        // The section shows the failure in its header.
        co_return std::nullopt;
    };
    m_cloudflare->setInput(std::move(input));
}

} // namespace corvane
