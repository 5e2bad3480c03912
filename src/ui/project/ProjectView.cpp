#include "ui/project/ProjectView.h"

#include "app/AppModel.h"
#include "logging/LogFiles.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteProjectAdapter.h"
#include "remote/RemoteServer.h"
#include "remote/RemoteStore.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/RunsView.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/project/BoardView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/PageSymbols.h"
#include "ui/project/ProjectLogic.h"
#include "ui/project/SignalsCard.h"
#include "ui/servers/RemoteSecretsView.h"
#include "ui/shell/Components.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "agent/ResolvedGateway.h"
#include "workflow/ServiceConfig.h"

#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace corvane {

namespace {

QWidget *miniStat(const MiniStatSpec &stat, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(stat.label);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(styledLabel(stat.label, uiFont(10), Theme::secondaryForeground(), box));
    auto *value = styledLabel(stat.value, uiFont(13, QFont::DemiBold), parent->palette().color(QPalette::WindowText), box);
    value->setObjectName(QStringLiteral("value"));
    column->addWidget(value);
    return box;
}

} // namespace

// ---- Banner ----

Banner::Banner(const Content &content, std::function<void()> action, QWidget *parent)
    : GlassCard(16, 12, content.color, false, parent), m_content(content)
{
    setObjectName(QStringLiteral("banner"));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(pageSymbolLabel(content.symbol, 20, content.color, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *title = styledLabel(content.title, uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    title->setObjectName(QStringLiteral("bannerTitle"));
    texts->addWidget(title);
    auto *message = new CrossFadeText(uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), 4, this);
    message->setObjectName(QStringLiteral("bannerMessage"));
    message->setText(content.message);
    setPlainToolTip(message, content.message);
    texts->addWidget(message);
    row->addLayout(texts, 1);
    if (!content.actionTitle.isEmpty() && action) {
        m_button = new QPushButton(content.actionTitle, this);
        m_button->setObjectName(QStringLiteral("bannerAction"));
        m_button->setAutoDefault(false);
        styleGlassButton(m_button, std::nullopt, ControlSize::Small);
        connect(m_button, &QPushButton::clicked, this, std::move(action));
        row->addWidget(m_button, 0, Qt::AlignTop);
    }
    contentLayout()->addLayout(row);
}

// ---- ProjectHeader ----

ProjectHeader::ProjectHeader(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_context(context), m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("projectHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 18, 24, 12);
    row->setSpacing(16);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(52, 52);
    row->addWidget(m_icon);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(5);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(QStringLiteral("projectName"));
    m_name->setFont(uiFont(26, QFont::Bold));
    nameRow->addWidget(m_name, 0);
    m_pill = new QWidget(this);
    m_pill->setObjectName(QStringLiteral("statusPill"));
    nameRow->addWidget(m_pill);
    nameRow->addStretch(1);
    titleBlock->addLayout(nameRow);
    m_meta = new QWidget(this);
    titleBlock->addWidget(m_meta);
    row->addLayout(titleBlock, 1);

    m_stats = new QFrame(this);
    m_stats->setObjectName(QStringLiteral("stats"));
    m_stats->setStyleSheet(QStringLiteral("#stats { background: rgba(255,255,255,0.10); border: 1px solid rgba(255,255,255,0.14); border-radius: 24px; }"));
    row->addWidget(m_stats);

    m_controls = new QWidget(this);
    row->addWidget(m_controls);
    m_actions = new QToolButton(this);
    m_actions->setObjectName(QStringLiteral("projectActions"));
    m_actions->setIcon(pageIcon(QStringLiteral("ellipsis"), Theme::secondaryForeground()));
    m_actions->setToolTip(QStringLiteral("Project actions"));
    m_actions->setPopupMode(QToolButton::InstantPopup);
    m_actions->setStyleSheet(glassButtonStyle(std::nullopt, ControlSize::Large) +
                             QStringLiteral(" QToolButton::menu-indicator { image: none; width: 0; }"));
    m_actions->setMenu(new QMenu(m_actions));
    connect(m_actions->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu *menu = m_actions->menu();
        menu->clear();
        if (!m_orchestrator)
            return;
        QPointer<Orchestrator> o = m_orchestrator;
        if (o->remote) {
            QAction *secrets = menu->addAction(QStringLiteral("Project Secrets & Test Logins…"), this, &ProjectHeader::editRequested);
            // Only the server's admins may change a project's secrets there.
            const auto *adapter = dynamic_cast<const RemoteProjectAdapter *>(o->remote.get());
            secrets->setEnabled(adapter && adapter->isAdmin());
            return;
        }
        DesktopServices &desktop = m_context.desktopServices();
        const QString repo = o->project().repoPath;
        menu->addAction(QStringLiteral("Edit Project…"), this, &ProjectHeader::editRequested);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Reveal Repository in File Manager"), this, [&desktop, repo] { revealInFileManager(repo, desktop); });
        menu->addAction(QStringLiteral("Open Repository in Terminal"), this, [&desktop, repo] { openInTerminal(repo, desktop); });
        menu->addAction(QStringLiteral("Open Repository in Editor"), this, [&desktop, repo] { openInEditor(repo, desktop); });
        menu->addAction(QStringLiteral("Open Service Log"), this, [&desktop, name = o->project().name] {
            desktop.openUrl(QUrl::fromLocalFile(projectLogURL(name)));
        });
        menu->addSeparator();
        menu->addAction(QStringLiteral("Remove from Plindor"), this, [this, o] {
            if (!o || !m_context.model)
                return;
            const Project project = o->project();
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove from Plindor"),
                                        QStringLiteral("Remove %1 from Plindor? The repository and its WORKFLOW.md stay as they are.")
                                            .arg(project.name),
                                        QMessageBox::Cancel, window());
            box->setObjectName(QStringLiteral("confirmRemove"));
            box->setTextFormat(Qt::PlainText);
            QPushButton *remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
            remove->setObjectName(QStringLiteral("confirm"));
            box->setDefaultButton(QMessageBox::Cancel);
            box->setAttribute(Qt::WA_DeleteOnClose);
            AppModel *model = m_context.model;
            connect(remove, &QPushButton::clicked, model, [model, id = project.id] { model->removeProject(id); });
            box->open();
        });
    });
    row->addWidget(m_actions);

    if (orchestrator)
        for (auto signal : {&Orchestrator::projectChanged, &Orchestrator::statusChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::totalsChanged, &Orchestrator::configChanged,
                            &Orchestrator::nextTickAtChanged, &Orchestrator::pausedChanged, &Orchestrator::trackerScopeChanged,
                            &Orchestrator::totalCostUSDChanged, &Orchestrator::historyChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    refresh();
}

void ProjectHeader::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    Orchestrator &o = *m_orchestrator;
    const Project &project = o.project();
    const QColor color = Theme::projectColor(project.colorIndex);
    m_icon->setPixmap(symbolTile(52, 14, [color](const QRectF &r) { return QBrush(Theme::standardGradient(color, r)); },
                                 pageSymbol(project.symbol), 22));
    m_name->setFullText(project.name);
    // The name keeps its whole width up to a point; longer names elide.
    m_name->setMinimumWidth(qMin(m_name->fontMetrics().horizontalAdvance(project.name) + 4, 360));

    // Status pill.
    const StatusPillSpec pill = statusPill(o.status(), !o.running().isEmpty());
    {
        auto *row = emptiedLayout<QHBoxLayout>(m_pill);
        row->setContentsMargins(8, 3, 8, 3);
        row->setSpacing(5);
        row->addWidget(new StatusDotWidget(pill.color, pill.pulsing, 6, m_pill));
        auto *text = styledLabel(pill.text, uiFont(11, QFont::DemiBold), pill.color, m_pill);
        text->setObjectName(QStringLiteral("statusText"));
        row->addWidget(text);
        m_pill->setStyleSheet(QStringLiteral("#statusPill { background: rgba(%1,%2,%3,0.14); border-radius: 10px; }")
                                  .arg(pill.color.red())
                                  .arg(pill.color.green())
                                  .arg(pill.color.blue()));
    }

    // Meta line: where the project lives, the tracker scope and the runner.
    const ServiceConfig *config = o.config();
    const std::optional<QString> scope = o.trackerScopeLabel();
    std::optional<QString> gateway;
    if (config)
        if (const auto resolved = o.resolvedGateway(*config)) {
            const QUrl url(resolved->baseURL);
            gateway = url.isValid() && !url.host().isEmpty() ? url.host() : resolved->baseURL;
        }
    const bool onServer = m_context.model && m_context.model->remote().connectionForProject(project.id);
    const QString meta = QStringList{project.repoPath, QString::number(onServer), scope.value_or(QString()), QString::number(config != nullptr),
                                     config ? QString::number(int(config->runner)) : QString(), gateway.value_or(QString())}
                             .join(QChar(1));
    if (meta != m_shownMeta) {
        m_shownMeta = meta;
        auto *row = emptiedLayout<QHBoxLayout>(m_meta);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        RemoteConnection *connection = m_context.model ? m_context.model->remote().connectionForProject(project.id) : nullptr;
        if (connection) {
            // A server's project: where it runs and how its certificate is trusted.
            const RemoteServer &server = connection->server();
            auto *where = new QWidget(m_meta);
            where->setObjectName(QStringLiteral("serverLocation"));
            auto *whereRow = new QHBoxLayout(where);
            whereRow->setContentsMargins(0, 0, 0, 0);
            whereRow->setSpacing(4);
            whereRow->addWidget(pageSymbolLabel(QStringLiteral("server.rack"), 12, Theme::secondaryForeground(), where));
            auto *address = new ElidedLabel(where);
            address->setFont(uiFont(11, QFont::Normal, true));
            setForeground(address, Theme::secondaryForeground());
            address->setFullText(server.name + QStringLiteral(" · ") + server.url);
            whereRow->addWidget(address);
            whereRow->addWidget(pageSymbolLabel(QStringLiteral("lock.shield.fill"), 12, Theme::brandMint(), where));
            auto *trust = styledLabel(server.trust == RemoteServer::Trust::pinned ? QStringLiteral("Pinned")
                                                                                  : QStringLiteral("Public certificate"),
                                      uiFont(11), Theme::brandMint(), where);
            setPlainToolTip(trust, server.trustSummary());
            whereRow->addWidget(trust);
            row->addWidget(where);
        } else {
            auto *location = new QPushButton(m_meta);
            location->setObjectName(QStringLiteral("repoPath"));
            location->setFlat(true);
            location->setCursor(Qt::PointingHandCursor);
            location->setIcon(pageIcon(QStringLiteral("folder"), Theme::secondaryForeground()));
            location->setText(Theme::abbreviatedHome(project.repoPath));
            location->setFont(uiFont(11, QFont::Normal, true));
            location->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; color: %1; }")
                                        .arg(Theme::secondaryForeground().name()));
            setPlainToolTip(location, project.repoPath);
            connect(location, &QPushButton::clicked, this, [this, repo = project.repoPath] {
                revealInFileManager(repo, m_context.desktopServices());
            });
            row->addWidget(location);
        }
        if (scope)
            row->addWidget(new PillWidget({*scope, Theme::brandSky(), pageSymbol(QStringLiteral("tray.full")), false, {}}, m_meta));
        if (config) {
            const SandboxProvider sandbox =
                config->sandbox.provider.value_or(config->docker.enabled ? SandboxProvider::docker : SandboxProvider::host);
            row->addWidget(new RunnerBadgeWidget(config->runner, sandbox, gateway, m_meta));
        }
        row->addStretch(1);
    }

    // Statistics.
    {
        auto *row = emptiedLayout<QHBoxLayout>(m_stats);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(18);
        for (const MiniStatSpec &stat :
             headerStats(o.running().size(), config ? std::optional<qint64>(config->agent.maxConcurrentAgents) : std::nullopt,
                         o.retryAttempts().size(), o.totals().total, o.liveCostUSD()))
            row->addWidget(miniStat(stat, m_stats));
        if (showsNextPoll(o.status(), o.nextTickAt())) {
            auto *box = new QWidget(m_stats);
            box->setObjectName(QStringLiteral("nextPoll"));
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            column->addWidget(styledLabel(QStringLiteral("Next poll"), uiFont(10), Theme::secondaryForeground(), box));
            auto *countdown = TickingTextLabel::countdown(*o.nextTickAt(), box);
            countdown->setFont(uiFont(13, QFont::DemiBold));
            column->addWidget(countdown);
            row->addWidget(box);
        }
    }
    rebuildControls();
}

void ProjectHeader::rebuildControls()
{
    Orchestrator &o = *m_orchestrator;
    const HeaderControls controls = headerControls(o.remote != nullptr, o.remote && o.remote->canOperate(), o.isActive());
    const QString shown = QStringLiteral("%1/%2/%3").arg(int(controls)).arg(o.paused()).arg(o.project().colorIndex);
    if (shown == m_shownControls)
        return;
    m_shownControls = shown;
    auto *row = emptiedLayout<QHBoxLayout>(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (controls == HeaderControls::pauseAndStop) {
        const PauseButtonSpec spec = pauseButton(o.paused());
        auto *pause = new QPushButton(m_controls);
        pause->setObjectName(QStringLiteral("pause"));
        pause->setIcon(pageIcon(spec.symbol, palette().color(QPalette::WindowText)));
        pause->setToolTip(spec.toolTip);
        styleGlassButton(pause, std::nullopt, ControlSize::Large);
        connect(pause, &QPushButton::clicked, this, [orchestrator] {
            if (orchestrator)
                orchestrator->setPaused(!orchestrator->paused());
        });
        row->addWidget(pause);
        auto *stop = new QPushButton(QStringLiteral("Stop"), m_controls);
        stop->setObjectName(QStringLiteral("stop"));
        stop->setIcon(pageIcon(QStringLiteral("stop.fill"), palette().color(QPalette::WindowText)));
        stop->setToolTip(QStringLiteral("Stop the project's agents and its poll loop"));
        styleGlassButton(stop, std::nullopt, ControlSize::Large);
        connect(stop, &QPushButton::clicked, this, [orchestrator] { if (orchestrator) orchestrator->stop(); });
        row->addWidget(stop);
    } else if (controls == HeaderControls::start) {
        auto *start = new QPushButton(QStringLiteral("Start"), m_controls);
        start->setObjectName(QStringLiteral("start"));
        start->setIcon(pageIcon(QStringLiteral("play.fill"), Qt::white));
        start->setToolTip(QStringLiteral("Start polling the tracker and dispatching agents"));
        styleGlassButton(start, Theme::projectColor(o.project().colorIndex), ControlSize::Large);
        connect(start, &QPushButton::clicked, this, [orchestrator] { if (orchestrator) orchestrator->start(); });
        row->addWidget(start);
    }
}

// ---- ProjectView ----

ProjectView::ProjectView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_context(context), m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("projectPage"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    m_header = new ProjectHeader(orchestrator, context, this);
    connect(m_header, &ProjectHeader::editRequested, this, &ProjectView::showEditSheet);
    page->addWidget(m_header);

    auto *bannerBox = new QWidget(this);
    m_bannerArea = new QVBoxLayout(bannerBox);
    m_bannerArea->setContentsMargins(24, 0, 24, 0);
    m_bannerArea->setSpacing(10);
    page->addWidget(bannerBox);

    // The tab picker and the refresh button, over the tab's content.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(24, 10, 24, 10);
    toolbar->addStretch(1);
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    const QList<std::pair<ProjectTab, QString>> tabs{{ProjectTab::board, "rectangle.split.3x1"},
                                                     {ProjectTab::agents, "waveform"},
                                                     {ProjectTab::runs, "clock.arrow.circlepath"},
                                                     {ProjectTab::workflow, "doc.text"},
                                                     {ProjectTab::workspaces, "folder"}};
    for (const auto &[tab, symbol] : tabs) {
        auto *button = new QPushButton(projectTabTitle(tab), this);
        button->setObjectName(QStringLiteral("tab-") + projectTabTitle(tab));
        button->setCheckable(true);
        button->setIcon(pageIcon(symbol, Theme::secondaryForeground()));
        styleGlassButton(button);
        m_tabs->addButton(button, int(tab));
        toolbar->addWidget(button);
    }
    toolbar->addStretch(1);
    auto *refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("refresh"));
    refreshButton->setIcon(pageIcon(QStringLiteral("arrow.clockwise"), Theme::secondaryForeground()));
    refreshButton->setToolTip(QStringLiteral("Poll the tracker and reconcile now"));
    styleGlassButton(refreshButton);
    connect(refreshButton, &QPushButton::clicked, this, [this] { if (m_orchestrator) m_orchestrator->requestRefresh(); });
    toolbar->addWidget(refreshButton);
    page->addLayout(toolbar);

    m_stack = new QStackedWidget(this);
    page->addWidget(m_stack, 1);

    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_context.model)
            m_context.model->setProjectTab(ProjectTab(id));
    });
    if (m_context.model)
        connect(m_context.model, &AppModel::projectTabChanged, this, &ProjectView::showTab);
    if (orchestrator)
        for (auto signal : {&Orchestrator::configErrorsChanged, &Orchestrator::preflightErrorChanged,
                            &Orchestrator::ledgerChanged, &Orchestrator::limitBlockChanged,
                            &Orchestrator::trackerErrorChanged, &Orchestrator::configChanged,
                            &Orchestrator::projectChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    refresh();
    showTab();
}

BoardView *ProjectView::board() const
{
    return qobject_cast<BoardView *>(m_tabPages.value(int(ProjectTab::board)));
}

QWidget *ProjectView::currentTab() const
{
    return m_stack->currentWidget();
}

void ProjectView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded && m_orchestrator) {
        m_loaded = true;
        m_orchestrator->loadBoard();
    }
}

void ProjectView::showTab()
{
    const ProjectTab tab = m_context.model ? m_context.model->projectTab() : ProjectTab::board;
    if (QAbstractButton *button = m_tabs->button(int(tab)))
        button->setChecked(true);
    QWidget *content = m_tabPages.value(int(tab));
    if (!content) {
        switch (tab) {
        case ProjectTab::board: content = new BoardView(m_orchestrator, m_context, m_stack); break;
        case ProjectTab::agents: content = new AgentsView(m_context, m_orchestrator, m_stack); break;
        case ProjectTab::runs: content = new RunsView(m_orchestrator, m_context, m_stack); break;
        case ProjectTab::workflow:
            content = m_orchestrator ? static_cast<QWidget *>(new WorkflowEditorView(*m_orchestrator, m_context.model, m_stack))
                                     : new QWidget(m_stack);
            break;
        case ProjectTab::workspaces:
            content = m_orchestrator ? static_cast<QWidget *>(new WorkspacesView(*m_orchestrator, m_context.model,
                                                                                 m_context.desktopServices(), m_stack))
                                     : new QWidget(m_stack);
            break;
        }
        m_tabPages.insert(int(tab), content);
        m_stack->addWidget(content);
    }
    m_stack->setCurrentWidget(content);
}

void ProjectView::runBannerAction(int action)
{
    if (!m_orchestrator)
        return;
    switch (BannerSpec::Action(action)) {
    case BannerSpec::Action::openWorkflow:
        if (m_context.model)
            m_context.model->setProjectTab(ProjectTab::workflow);
        break;
    case BannerSpec::Action::openSandboxes:
        if (m_context.model)
            m_context.model->setSelection(SidebarItem::of(SidebarItem::Kind::docker));
        break;
    case BannerSpec::Action::openSettings: Q_EMIT settingsRequested(); break;
    // Assigned even when already false: the pause handling also lifts an automatic pause.
    case BannerSpec::Action::resume: m_orchestrator->setPaused(false); break;
    case BannerSpec::Action::retry: m_orchestrator->requestRefresh(); break;
    }
}

void ProjectView::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    QWidget *area = m_bannerArea->parentWidget();

    const auto spec = dispatchBanner(bannerFacts(o));
    const QString bannerShown = spec ? QStringList{spec->title, spec->message}.join(QChar(1)) : QString();
    if (bannerShown != m_bannerShown) {
        m_bannerShown = bannerShown;
        if (m_banner) {
            m_banner->deleteLater();
            m_banner = nullptr;
        }
        if (spec) {
            m_banner = new Banner({spec->color, spec->symbol, spec->title, spec->message, spec->actionTitle},
                                  [this, action = int(spec->action)] { runBannerAction(action); }, area);
            m_bannerArea->insertWidget(0, m_banner);
        }
    }

    if (o.config() && !m_signals) {
        m_signals = new SignalsCard(m_orchestrator, m_context, area);
        connect(static_cast<SignalsCard *>(m_signals), &SignalsCard::settingsRequested, this, &ProjectView::settingsRequested);
        m_bannerArea->insertWidget(m_banner ? 1 : 0, m_signals);
    } else if (!o.config() && m_signals) {
        m_signals->deleteLater();
        m_signals = nullptr;
    }

    const QList<ParkedIssue> parked = parkedNewestFirst(o.ledger());
    QStringList digest;
    for (const ParkedIssue &p : parked)
        digest << p.issueId << p.identifier << p.reason << QString::number(p.costUSD);
    digest << QString::number(o.project().colorIndex);
    const QString parkedShown = parked.isEmpty() ? QString() : digest.join(QChar(1));
    if (parkedShown != m_parkedShown) {
        m_parkedShown = parkedShown;
        if (m_parked) {
            m_parked->deleteLater();
            m_parked = nullptr;
        }
        if (!parked.isEmpty()) {
            auto *card = new GlassCard(16, 12, Theme::brandAmber(), false, area);
            card->setObjectName(QStringLiteral("parkedCard"));
            card->contentLayout()->setSpacing(8);
            auto *heading = new QWidget(card);
            auto *headingRow = new QHBoxLayout(heading);
            headingRow->setContentsMargins(0, 0, 0, 0);
            headingRow->addWidget(pageSymbolLabel(QStringLiteral("parkingsign.circle.fill"), 14, Theme::brandAmber(), heading));
            auto *headingText = styledLabel(parkedHeading(parked.size()), uiFont(13, QFont::DemiBold), Theme::brandAmber(), heading);
            headingText->setObjectName(QStringLiteral("parkedHeading"));
            headingRow->addWidget(headingText);
            headingRow->addStretch(1);
            card->contentLayout()->addWidget(heading);
            const QColor color = Theme::projectColor(o.project().colorIndex);
            for (const ParkedIssue &p : parked) {
                auto *row = new QHBoxLayout;
                row->setSpacing(10);
                row->addWidget(new IdentifierChipWidget(p.identifier, color, card), 0, Qt::AlignTop);
                auto *reason = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), 2, card);
                reason->setText(p.reason);
                setPlainToolTip(reason, p.reason);
                row->addWidget(reason, 1);
                auto *cost = styledLabel(Theme::costText(p.costUSD), uiFont(11, QFont::Normal, true), Theme::tertiaryForeground(), card);
                cost->setObjectName(QStringLiteral("parkedCost"));
                row->addWidget(cost, 0, Qt::AlignTop);
                auto *resume = new QPushButton(QStringLiteral("Resume"), card);
                resume->setObjectName(QStringLiteral("resume-") + p.issueId);
                resume->setToolTip(QStringLiteral("Let this task be retried again"));
                styleGlassButton(resume, std::nullopt, ControlSize::Small);
                connect(resume, &QPushButton::clicked, this, [this, id = p.issueId] { if (m_orchestrator) m_orchestrator->resumeIssue(id); });
                row->addWidget(resume, 0, Qt::AlignTop);
                card->contentLayout()->addLayout(row);
            }
            m_parked = card;
            m_bannerArea->addWidget(card);
        }
    }
    m_bannerArea->setContentsMargins(24, 0, 24, (m_banner || m_signals || m_parked) ? 10 : 0);
}

void ProjectView::showEditSheet()
{
    if (!m_orchestrator || m_editSheet)
        return;
    Project project = m_orchestrator->project();
    if (m_context.model)
        for (const Project &stored : m_context.model->projects())
            if (stored.id == project.id)
                project = stored;
    QDialog *sheet = nullptr;
    if (m_orchestrator->remote) {
        // A server project keeps its secrets on its server.
        RemoteConnection *connection = m_context.model ? m_context.model->remote().connectionForProject(project.id) : nullptr;
        if (!connection)
            return;
        const auto *adapter = dynamic_cast<const RemoteProjectAdapter *>(m_orchestrator->remote.get());
        sheet = new RemoteProjectSecretsSheet(*connection, adapter ? adapter->remoteProjectName() : project.name, window());
    } else {
        sheet = new EditProjectSheet(project, m_context.model, window());
    }
    m_editSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

QWidget *projectPage(const Route &route, const AgentsContext &context, QWidget *parent)
{
    if (route.page != Route::Page::project)
        return nullptr;
    for (Orchestrator *orchestrator : context.allOrchestrators())
        if (orchestrator->project().id == route.id) {
            auto *page = new ProjectView(orchestrator, context, parent);
            return page;
        }
    return nullptr;
}

} // namespace corvane
