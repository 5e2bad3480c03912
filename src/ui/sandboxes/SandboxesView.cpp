/*
 * Shows the local Docker engine, the agent images and the containers, then a Cloudflare section
 * and a block for each server that has a connection. SandboxesContext carries the model objects
 * and the commands as functions, and the view keeps its own copy. When the Docker monitor signals
 * a change, a queued rebuild reads the monitor and pushes the values into the cards. Stopping a
 * container and starting the engine refresh the monitor when done, so their effect comes back by
 * the same path. These coroutines can outlive the page, so they test a QPointer to it after
 * waiting.
 */
#include "ui/sandboxes/SandboxesView.h"

#include "app/AppModel.h"
#include "process/LoginShell.h"
#include "process/Run.h"
#include "sandbox/docker/DockerMonitor.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "sandbox/docker/DockerOperations.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "ui/sandboxes/CloudflareSection.h"
#include "ui/sandboxes/ServerSandboxesSection.h"
#include "ui/sandboxes/SandboxCards.h"
#include "ui/sandboxes/SandboxesLogic.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Routing.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

QCoro::Task<QString> fetchContainerLogs(QString id, int tail)
{
    auto logs = runShellLine(Sandboxes::containerLogsLine(id, tail), std::nullopt, std::nullopt, 10000);
    const ShellResult result = co_await logs;
    co_return result.stdout;
}

// The context stores plain pointers and its functions capture plain pointers too, so the model,
// the remote source and the desktop services must outlive the context and the views that copied
// it.
SandboxesContext SandboxesContext::of(AppModel &model, RemoteSource &remote, DesktopServices &desktop)
{
    SandboxesContext context;
    context.model = &model;
    context.remote = &remote;
    context.docker = model.dockerMonitor();
    context.desktop = &desktop;
    context.relay = &CloudflareRelay::shared();
    RemoteStore *store = &model.remote();
    context.servers = store;
    // The list is made anew on each call, so the caller gets the connections of that moment. With
    // servers A, B and C and no connection for B it gives A, C.
    context.serverConnections = [store] {
        QList<RemoteConnection *> connections;
        for (const RemoteServer &server : store->servers())
            if (RemoteConnection *connection = store->connection(server.id))
                connections.append(connection);
        return connections;
    };
    // The namespace is spelled out because the plain name would find the context's own member
    // first, and the call would not reach the free function.
    context.removeContainer = [](QString id) { return corvane::removeContainer(std::move(id)); };
    context.containerLogs = [](QString id, int tail) { return fetchContainerLogs(std::move(id), tail); };
    // On Linux the engine is the system's Docker service; starting it asks for an administrator.
    DesktopServices *services = &desktop;
    // Gives a problem text or nothing. Without pkexec no command is run and startDockerProblem
    // gets false with an empty result; otherwise it gets true and judges what the command
    // returned.
    context.startDocker = [services]() -> QCoro::Task<std::optional<QString>> {
        const QString pkexec = services->findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            co_return Sandboxes::startDockerProblem(false, {});
        // The administrator may take a while to answer the password prompt.
        auto starting = run(pkexec, {QStringLiteral("systemctl"), QStringLiteral("start"), QStringLiteral("docker.service")},
                            std::nullopt, std::nullopt, std::nullopt, 300000);
        const ShellResult result = co_await starting;
        co_return Sandboxes::startDockerProblem(true, result);
    };
    return context;
}

namespace {

constexpr int logTail = 200;

QWidget *heading(const QString &symbol, const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbol, 20, box->palette().color(QPalette::WindowText), box));
    row->addWidget(styledLabel(text, uiFont(20, QFont::Bold), box->palette().color(QPalette::WindowText), box));
    row->addStretch();
    return box;
}

} // namespace

// Builds the fixed widgets once, then fills them. The argument has been moved from by the time the
// body runs, so the body reads m_context. The closing rebuild shows the monitor's present state
// without waiting for a change.
SandboxesView::SandboxesView(SandboxesContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context)), m_loop(new QTimer(this))
{
    setObjectName(QStringLiteral("sandboxesPage"));
    // Single shot, because loopRefresh starts the next wait itself once its refresh has ended; a
    // repeating timer could fire again while a slow refresh is still running.
    m_loop->setSingleShot(true);
    connect(m_loop, &QTimer::timeout, this, [this] { loopRefresh(); });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    styleScrollBars(scroll);
    outer->addWidget(scroll);
    auto *canvas = new QWidget(scroll);
    canvas->setAttribute(Qt::WA_TranslucentBackground);
    // Only the canvas itself: a bare rule would reach every sheet opened below it, which would
    // then paint no window behind its text.
    canvas->setObjectName(QStringLiteral("sandboxesCanvas"));
    canvas->setStyleSheet(QStringLiteral("#sandboxesCanvas { background: transparent; }"));
    scroll->setWidget(canvas);
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(28, 28, 28, 28);
    auto *content = new QWidget(canvas);
    content->setMaximumWidth(1400);
    centre->addWidget(content);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(22);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(new GradientTitle(QStringLiteral("Sandboxes"), 30, content));
    auto *subtitle = plainLabel(QStringLiteral("Where agents run: disposable Docker containers on this computer or on your "
                                               "servers, or Cloudflare Containers through a bridge."),
                                content);
    subtitle->setWordWrap(true);
    setForeground(subtitle, Theme::secondaryForeground());
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    m_refresh = new Button(QStringLiteral("Refresh"), ButtonKind::Glass, std::nullopt, ControlSize::Large, content);
    setSymbolIcon(m_refresh, QStringLiteral("arrow.clockwise"), Theme::secondaryForeground());
    m_refresh->setObjectName(QStringLiteral("refresh"));
    // This refresh runs beside the timed loop and does not move its timer. The returned task is
    // dropped: a QCoro task starts at the call and runs on without being awaited.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_context.docker)
            m_context.docker->refresh();
    });
    header->addWidget(m_refresh, 0, Qt::AlignBottom);
    m_column->addLayout(header);

    m_hostHeader = new SandboxHostHeader(QStringLiteral("This computer"), QStringLiteral("laptopcomputer"), nullptr, content);
    m_column->addWidget(m_hostHeader);
    m_column->addWidget(heading(QStringLiteral("shippingbox.fill"), QStringLiteral("Docker"), content));
    auto *cardsRow = new QHBoxLayout;
    cardsRow->setSpacing(14);
    m_engineCard = new DockerEngineCard([this] { openDocker(); }, content);
    cardsRow->addWidget(m_engineCard, 1, Qt::AlignTop);
    m_imageCard = new AgentImageCard(
        [this](bool browser) {
            if (m_context.docker)
                m_context.docker->build(browser);
        },
        [this] { openDockerfile(); }, content);
    cardsRow->addWidget(m_imageCard, 1, Qt::AlignTop);
    m_column->addLayout(cardsRow);
    m_buildLog = new BuildLogCard(content);
    m_column->addWidget(m_buildLog);
    // Keeps the place of the containers card in the column, since the first rebuild creates that
    // card after the widgets below it have been added.
    m_containersSlot = new QWidget(content);
    auto *slotLayout = new QVBoxLayout(m_containersSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_containersSlot);
    if (m_context.model && m_context.relay) {
        m_column->addWidget(divider(content));
        m_cloudflare = new CloudflareSandboxesSection(*m_context.model, *m_context.relay, content, m_context.healthIntervalMs);
        m_column->addWidget(m_cloudflare);
    }
    m_serversSlot = new QWidget(content);
    auto *serversLayout = new QVBoxLayout(m_serversSlot);
    serversLayout->setContentsMargins(0, 0, 0, 0);
    serversLayout->setSpacing(22);
    m_column->addWidget(m_serversSlot);
    m_column->addStretch();
    if (m_context.servers) {
        connect(m_context.servers, &RemoteStore::serversChanged, this, &SandboxesView::rebuildServers);
        connect(m_context.servers, &RemoteStore::connectionsChanged, this, &SandboxesView::rebuildServers);
    }
    rebuildServers();

    // Every change of what the cards read redraws them, once per turn of the event loop.
    auto schedule = [this] {
        // A refresh can raise several signals in a row. If info, containers and images change
        // together, the first queues a rebuild and the other two return here, so the cards are
        // redrawn once.
        if (m_queued)
            return;
        m_queued = true;
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    };
    if (DockerMonitor *docker = m_context.docker) {
        for (auto signal : {&DockerMonitor::infoChanged, &DockerMonitor::containersChanged, &DockerMonitor::imagesChanged,
                            &DockerMonitor::buildingChanged, &DockerMonitor::buildLogChanged,
                            &DockerMonitor::lastBuildSucceededChanged, &DockerMonitor::checkedOnceChanged})
            connect(docker, signal, this, schedule);
        connect(docker, &DockerMonitor::isRefreshingChanged, this, [this] { showRefreshing(m_context.docker->isRefreshing()); });
    }
    if (m_context.model)
        connect(m_context.model, &AppModel::claudeCredentialsChanged, this, schedule);
    if (m_context.remote)
        connect(m_context.remote, &RemoteSource::changed, this, schedule);
    rebuild();
}

SandboxesView::~SandboxesView() = default;

void SandboxesView::rebuild()
{
    // Cleared before the monitor is read, so a change signalled from here on queues another
    // rebuild instead of being lost.
    m_queued = false;
    if (!m_context.docker)
        return;
    const DockerMonitor &docker = *m_context.docker;

    m_hostHeader->setVisible(m_context.remote && !m_context.remote->servers().isEmpty());

    // The cards show the new values in their widgets: a refresh leaves the buttons under the
    // pointer alone.
    const bool credentials = !m_context.model || m_context.model->hasClaudeCredentials();
    m_engineCard->display(docker.info(), docker.checkedOnce(), Sandboxes::runningCount(docker.containers()),
                          int(docker.managedContainers().size()));
    m_imageCard->display(Sandboxes::imageStatus(docker.images(), DockerMonitor::agentImage),
                         Sandboxes::imageStatus(docker.images(), DockerMonitor::browserImage), docker.building(),
                         docker.info().available,
                         credentials ? std::nullopt : std::optional(Sandboxes::credentialsWarning()));

    m_buildLog->setVisible(Sandboxes::showsBuildLog(docker.building(), docker.buildLog()));
    m_buildLog->setLog(docker.buildLog(), docker.lastBuildSucceeded());

    const QList<DockerContainer> &containers = m_showAll ? docker.containers() : docker.managedContainers();
    if (m_containers) {
        m_containers->setContainers(containers, m_showAll);
    } else {
        m_containers = new ContainersCard(
            containers, m_showAll, [this](bool on) { setShowAll(on); }, true,
            [this](const DockerContainer &container) { openLogs(container); },
            [this](const DockerContainer &container) { requestStop(container); }, m_containersSlot);
        m_containersSlot->layout()->addWidget(m_containers);
    }
}

void SandboxesView::rebuildServers()
{
    const QList<RemoteConnection *> connections =
        m_context.serverConnections ? m_context.serverConnections() : QList<RemoteConnection *>();
    // Compares pointers in order: A, B against A, B ends here, while B, A or a new connection goes
    // on. A change inside a connection is left to its section, which listens to the connection
    // itself.
    if (connections == m_serverConnections)
        return;
    m_serverConnections = connections;
    // Each section keeps its snapshot, sheets and buttons while its server stays; the others go.
    auto *layout = static_cast<QVBoxLayout *>(m_serversSlot->layout());
    // Entries whose block has been destroyed hold a null pointer; they go first, so syncKeyedRows
    // does not meet a key without a widget.
    m_serverSections.removeIf([](auto it) { return !it.value(); });
    const auto make = [this](RemoteConnection *connection) -> QPointer<QWidget> {
        // A divider, then the server's section.
        auto *block = new QWidget(m_serversSlot);
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(22);
        column->addWidget(divider(block));
        column->addWidget(new ServerSandboxesSection(*connection, block));
        return block;
    };
    syncKeyedRows(m_serverSections, connections, layout, 0, make, [](const QPointer<QWidget> &block) { return block.data(); });
}

void SandboxesView::setShowAll(bool on)
{
    if (m_showAll == on)
        return;
    m_showAll = on;
    rebuild();
}

// One logs sheet at a time: an open one is closed first and deletes itself, while m_logs moves on
// to the new one.
void SandboxesView::openLogs(const DockerContainer &container)
{
    if (m_logs)
        m_logs->close();
    // The sheet gets copies of the function and the id, because a refresh may replace the list the
    // container came from while the sheet is open.
    auto loader = m_context.containerLogs;
    const QString id = container.id;
    m_logs = new ContainerLogsSheet(container, [loader, id]() { return loader(id, logTail); }, this);
    m_logs->setAttribute(Qt::WA_DeleteOnClose);
    m_logs->open();
}

void SandboxesView::openDockerfile()
{
    // A sheet that is already open stays as it is. Once closed it is deleted, the QPointer turns
    // null and the next click opens a new one.
    if (m_dockerfile)
        return;
    m_dockerfile = new DockerfileSheet(this);
    m_dockerfile->setAttribute(Qt::WA_DeleteOnClose);
    m_dockerfile->open();
}

void SandboxesView::requestStop(const DockerContainer &container)
{
    if (!Sandboxes::stopNeedsConfirmation(container)) {
        stop(container);
        return;
    }
    // Another program's container: removing it could lose someone's work, so ask first.
    if (m_confirm)
        m_confirm->close();
    auto *sheet = new Sheet(this);
    sheet->setObjectName(QStringLiteral("confirmStop"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setSheetWidth(440);
    auto *title = styledLabel(QStringLiteral("Stop and remove %1?").arg(container.name), uiFont(15, QFont::Bold),
                              palette().color(QPalette::WindowText), sheet);
    title->setWordWrap(true);
    sheet->contentLayout()->addWidget(title);
    auto *message = plainLabel(QStringLiteral("Plindor did not start this container. It is stopped and removed with "
                                              "everything inside it."),
                               sheet);
    message->setWordWrap(true);
    setForeground(message, Theme::secondaryForeground());
    sheet->contentLayout()->addWidget(message);
    sheet->addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    QPushButton *confirm = sheet->addCloseButton(QStringLiteral("Stop and remove"), QStringLiteral("confirm"), true);
    // The container is captured by value, as a refresh may have replaced the list it came from
    // before the user answers.
    connect(confirm, &QPushButton::clicked, this, [this, container] { stop(container); });
    m_confirm = sheet;
    sheet->open();
}

// Removes the container, refreshes the monitor so the list follows at once, then emits
// stopFinished whether or not the removal succeeded. The container is taken by value, as the
// coroutine goes on after its caller has returned.
QCoro::Task<> SandboxesView::stop(DockerContainer container)
{
    // The page may be closed during either wait. The function is copied and the monitor gets a
    // pointer of its own, so the refresh after the removal still runs without the page.
    QPointer<SandboxesView> self(this);
    auto remove = m_context.removeContainer;
    DockerMonitor *monitor = m_context.docker;
    QPointer<DockerMonitor> docker(monitor);
    // By the engine's id: names can be reused by another container meanwhile.
    auto removal = remove(container.id);
    co_await removal;
    if (docker) {
        auto refresh = docker->refresh();
        co_await refresh;
    }
    if (self)
        Q_EMIT self->stopFinished(container.id);
}

// Starts the loop with a refresh right away, so a reopened page does not show old values for a
// whole interval. The flag keeps a further show event from starting it again while it runs.
void SandboxesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loopRunning) {
        m_loopRunning = true;
        loopRefresh();
    }
}

// Stopping the timer ends a wait; clearing the flag ends a loop that is in the middle of its
// refresh, which would otherwise start the timer again on a hidden page.
void SandboxesView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_loopRunning = false;
    m_loop->stop();
}

void SandboxesView::showRefreshing(bool refreshing)
{
    // A repeated value is ignored, so the ticker gets no second subscription and the turn does not
    // start over.
    if (refreshing == m_refreshTurning)
        return;
    m_refreshTurning = refreshing;
    AnimationTicker &ticker = AnimationTicker::instance();
    if (!refreshing) {
        ticker.unsubscribe(m_refresh);
        m_refreshAngle = 0;
        setSymbolIcon(m_refresh, QStringLiteral("arrow.clockwise"), Theme::secondaryForeground());
        return;
    }
    // The arrow turns once a second for as long as the refresh runs.
    const qint64 startMs = ticker.nowMs();
    ticker.subscribe(m_refresh, 33, [this, startMs] {
        // The remainder restarts the turn after 1000 ms, and 360 degrees over 1000 ms is 0.36 per
        // ms: 250 ms after the start gives 90 degrees, and so does 1250 ms.
        m_refreshAngle = double((AnimationTicker::instance().nowMs() - startMs) % 1000) * 0.36;
        const QSize size = m_refresh->iconSize();
        const qreal ratio = m_refresh->devicePixelRatioF();
        const QImage arrow = Symbols::image(QStringLiteral("arrow.clockwise"), size, QBrush(Theme::secondaryForeground()), ratio);
        QPixmap turned(arrow.size());
        turned.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents; without the fill they would show around the arrow.
        turned.fill(Qt::transparent);
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rotation is about the origin, so the origin is moved to the icon's centre, turned and
        // moved back. For a 16 by 16 icon the point 8, 8 stays in place.
        painter.translate(size.width() / 2.0, size.height() / 2.0);
        painter.rotate(m_refreshAngle);
        painter.translate(-size.width() / 2.0, -size.height() / 2.0);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), arrow);
        painter.end();
        m_refresh->setIcon(QIcon(turned));
    });
}

// One round of the loop: refresh, wait for the end, start the timer, whose timeout calls this
// again. Without a monitor there is nothing to wait for and the timer starts at once.
QCoro::Task<> SandboxesView::loopRefresh()
{
    QPointer<SandboxesView> self(this);
    QPointer<DockerMonitor> docker(m_context.docker);
    if (docker) {
        auto refresh = docker->refresh();
        co_await refresh;
    }
    // The next refresh counts from the end of this one, and only while the page is shown.
    if (self && self->m_loopRunning)
        self->m_loop->start(self->m_context.refreshIntervalMs);
}

// Runs from the engine card's start button. m_startingDocker covers the whole wait, so a second
// click does not bring up a second password prompt.
QCoro::Task<> SandboxesView::openDocker()
{
    if (!m_context.startDocker || m_startingDocker)
        co_return;
    QPointer<SandboxesView> self(this);
    m_startingDocker = true;
    m_engineCard->setStartProblem(std::nullopt);
    if (QPushButton *start = m_engineCard->startButton())
        start->setEnabled(false);
    auto starting = m_context.startDocker();
    const std::optional<QString> problem = co_await starting;
    if (!self)
        co_return;
    m_startingDocker = false;
    // Asked for again instead of kept from before the wait, since the card may have been redrawn
    // meanwhile and may have no button now.
    if (QPushButton *start = m_engineCard->startButton())
        start->setEnabled(true);
    // A failure stays in the card until the engine runs or the user tries again.
    m_engineCard->setStartProblem(problem);
    // Runs after a failure as well, so the cards show the engine's present state without waiting
    // for the loop.
    if (m_context.docker)
        m_context.docker->refresh();
}

// The view copies the context, so the caller's may go away afterwards. The widget belongs to the
// parent; with a null parent the caller owns it.
QWidget *sandboxesPage(const Route &route, const SandboxesContext &context, QWidget *parent)
{
    if (route.page != Route::Page::docker)
        return nullptr;
    return new SandboxesView(context, parent);
}

} // namespace corvane
