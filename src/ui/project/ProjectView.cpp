/*
 * Builds the page of one project: a header with status, figures and controls, a stack of notice
 * cards, and a tab picker over the tab's content. Change signals of the Orchestrator ask a
 * RefreshSchedule for a refresh, and the refresh methods then read the current state and update
 * widgets that were made once. Clicks go the other way, to the Orchestrator or the AppModel. The
 * tab to show is held by the model, so clicks and banner actions both change it there and
 * showTab() follows. projectPage() is the way in: it finds the orchestrator for a route and makes
 * the view.
 */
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
#include "ui/shell/Buttons.h"
#include "ui/shell/Components.h"
#include "ui/shell/InlineMarkdown.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/SidebarLogic.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "agent/ResolvedGateway.h"
#include "workflow/ServiceConfig.h"

#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Adds a caption over an empty value to the row and hands back the value's label, not the box,
// because the caller keeps that label to set its text later. The box takes the caption as its
// object name while each value label is called "value", so a figure is found through its box.
QLabel *miniStat(const QString &label, QWidget *parent, QHBoxLayout *row)
{
    auto *box = new QWidget(parent);
    box->setObjectName(label);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(styledLabel(label, uiFont(10), Theme::secondaryForeground(), box));
    auto *value = styledLabel(QString(), uiFont(13, QFont::DemiBold), parent->palette().color(QPalette::WindowText), box);
    value->setObjectName(QStringLiteral("value"));
    column->addWidget(value);
    row->addWidget(box);
    return value;
}

} // namespace

// The status pill: a dot and the status in the status colour on a capsule of that colour.
class StatusPillView : public QWidget
{
public:
    explicit StatusPillView(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("statusPill"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 3, 8, 3);
        row->setSpacing(5);
        m_dot = new StatusDotWidget(Theme::secondaryForeground(), false, 6, this);
        m_dot->setFixedSize(10, 10);
        row->addWidget(m_dot);
        m_text = styledLabel(QString(), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), this);
        m_text->setObjectName(QStringLiteral("statusText"));
        row->addWidget(m_text);
        onPaletteChange(this, [this] { tone(); });
    }
    // Dot and text are set on each call, but the text tone is worked out and the capsule repainted
    // only when the colour differs from the one kept in m_color. The comparison is made on
    // SchemeColor, the form that is stored, so the two sides are of the same kind.
    void setPill(const StatusPillSpec &pill)
    {
        m_dot->setState(pill.color, pill.pulsing);
        m_text->setText(pill.text);
        if (SchemeColor(pill.color) != m_color) {
            m_color = pill.color;
            tone();
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The half pixel taken off each side keeps the capsule's edge inside the widget: at 100 by
        // 24 it spans 0.5 to 99.5 across and 0.5 to 23.5 down. The colour is resolved with now()
        // at each paint, so a change of scheme needs no new setPill().
        paintTintedCapsule(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_color.now(), washOpacity);
    }

private:
    // Shared by paintEvent() and tone(): the text is made readable against the same wash that is
    // painted. Two separate values would let the text be tuned for a background that isn't there.
    static constexpr qreal washOpacity = 0.14;
    // The status's colour as readable as the capsule's wash needs: a grey state on the aurora
    // behind the header sits darker than the window the kit's tones are made for.
    void tone()
    {
        // A palette change can come before the first setPill(), when there is no status colour yet
        // to derive a tone from.
        if (!m_color.isValid())
            return;
        const QColor color = m_color.now();
        setForeground(m_text, Theme::readableOnWash(color, Theme::withOpacity(color, washOpacity)));
    }
    StatusDotWidget *m_dot;
    QLabel *m_text;
    SchemeColor m_color;
};

// The statistics in a glass capsule.
class StatsCapsule : public QWidget
{
public:
    explicit StatsCapsule(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("stats")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height turns the short sides into half circles: a widget 44 high
        // gives a rectangle of 43 and a radius of 21.5. Light or dark is told from the window
        // colour at each paint, with a lightness below 0.5 counting as dark.
        paintGlassCard(p, r, r.height() / 2, std::nullopt, palette().color(QPalette::Window).lightnessF() < 0.5);
    }
};

namespace {

} // namespace

// ---- Banner ----

Banner::Banner(const Content &content, std::function<void()> action, QWidget *parent)
    : GlassCard(16, 12, content.color, false, parent)
{
    setObjectName(QStringLiteral("banner"));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_symbol = new QLabel(this);
    m_symbol->setFixedSize(20, 20);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title = styledLabel(QString(), uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    m_title->setObjectName(QStringLiteral("bannerTitle"));
    texts->addWidget(m_title);
    m_message = new CrossFadeText(uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), CrossFadeText::wholeText, this);
    m_message->setObjectName(QStringLiteral("bannerMessage"));
    texts->addWidget(m_message);
    row->addLayout(texts, 1);
    m_button = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_button->setObjectName(QStringLiteral("bannerAction"));
    m_button->setAutoDefault(false);
    keepTitleReadableOnTint(m_button);
    // The handler looks up m_action at the moment of the click, so setContent() can swap the
    // action without connecting the button again. An empty function makes the click do nothing.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    row->addWidget(m_button, 0, Qt::AlignTop);
    contentLayout()->addLayout(row);
    m_content.symbol = QStringLiteral("\1"); // anything setContent will replace
    setContent(content, std::move(action));
}

// Null stands for "no action offered". isVisibleTo(this) asks whether the button would show if the
// banner did, so the answer holds even while the banner itself or its page is off screen.
QPushButton *Banner::actionButton() const
{
    return m_button->isVisibleTo(this) ? m_button : nullptr;
}

// Replaces what the banner says without rebuilding its widgets. The pixmap is drawn again only for
// a new symbol or colour, which is why m_content must keep the old content until the end, after
// the comparison. update() merely queues a paint, so paintEvent() already finds the new colour in
// m_content when it runs.
void Banner::setContent(const Content &content, std::function<void()> action)
{
    m_action = std::move(action);
    if (content.symbol != m_content.symbol || content.color != m_content.color) {
        m_symbol->setPixmap(QPixmap::fromImage(
            Symbols::image(pageSymbol(content.symbol), {20, 20}, content.color, m_symbol->devicePixelRatioF())));
        update();
    }
    m_title->setText(content.title);
    // The message is set in the code face already: the backticks of the app's own messages
    // ("add `docker: { enabled: true }`") would only show as marks.
    const QString message = withoutCodeMarks(content.message);
    m_message->setText(message);
    setPlainToolTip(m_message, message);
    m_button->setText(content.actionTitle);
    // Both a title and an action are needed for the button to show. The test reads m_action
    // because the parameter was moved from at the top and no longer tells whether an action was
    // given.
    m_button->setVisible(!content.actionTitle.isEmpty() && m_action);
    m_content = content;
}

// Takes the colour from m_content instead of the one handed to GlassCard on construction, so one
// banner can change colour as its content changes.
void Banner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    paintGlassCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, m_content.color, dark);
}

// ---- ProjectHeader ----

ProjectHeader::ProjectHeader(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_context(context), m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    // The widgets are all made here, empty or hidden where their content depends on the project,
    // and refresh() at the end fills them in. That call must stay last, since it touches nearly
    // every member set up above it.
    setObjectName(QStringLiteral("projectHeader"));
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(24, 18, 24, 12);
    lines->setSpacing(10);
    auto *row = m_row = new QHBoxLayout;
    row->setSpacing(16);
    lines->addLayout(row);
    // Where the statistics go when the row cannot hold them whole (see fitStats): under the title.
    m_statsLine = new QHBoxLayout;
    // Lines the capsule up with the title: the icon's width of 52 plus the row's spacing of 16
    // makes an indent of 68. The icon's fixed size below and this 52 have to change together.
    m_statsLine->setContentsMargins(52 + row->spacing(), 0, 0, 0);
    m_statsLine->addStretch(1);
    lines->addLayout(m_statsLine);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(52, 52);
    row->addWidget(m_icon);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(5);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    m_name = new ElidedLabel(this);
    m_name->setDataText(true);
    m_name->setObjectName(QStringLiteral("projectName"));
    setUiFont(m_name, uiFont(26, QFont::Bold));
    nameRow->addWidget(m_name, 0);
    m_pill = new StatusPillView(this);
    nameRow->addWidget(m_pill);
    nameRow->addStretch(1);
    titleBlock->addLayout(nameRow);
    m_meta = new QWidget(this);
    m_metaRow = new QHBoxLayout(m_meta);
    m_metaRow->setContentsMargins(0, 0, 0, 0);
    m_metaRow->setSpacing(8);
    {
        // A server's project: where it runs and how its certificate is trusted.
        m_serverLocation = new QWidget(m_meta);
        m_serverLocation->setObjectName(QStringLiteral("serverLocation"));
        auto *whereRow = new QHBoxLayout(m_serverLocation);
        whereRow->setContentsMargins(0, 0, 0, 0);
        whereRow->setSpacing(4);
        whereRow->addWidget(pageSymbolLabel(QStringLiteral("server.rack"), 12, Theme::secondaryForeground(), m_serverLocation));
        m_serverAddress = new ElidedLabel(m_serverLocation);
        m_serverAddress->setDataText(true);
        setUiFont(m_serverAddress, uiFont(11, QFont::Normal, true));
        setForeground(m_serverAddress, Theme::secondaryForeground());
        whereRow->addWidget(m_serverAddress);
        whereRow->addWidget(pageSymbolLabel(QStringLiteral("lock.shield.fill"), 12, Theme::brandMint(), m_serverLocation));
        m_serverTrust = styledLabel(QString(), uiFont(11), Theme::brandMint(), m_serverLocation);
        whereRow->addWidget(m_serverTrust);
        m_serverLocation->hide();
        m_metaRow->addWidget(m_serverLocation);
        // A local project: its folder, a click reveals it.
        m_location = new Button(QString(), ButtonKind::Plain, Theme::secondaryForeground(), ControlSize::Small, m_meta);
        m_location->setObjectName(QStringLiteral("repoPath"));
        m_location->setSymbol(QStringLiteral("folder"));
        setUiFont(m_location, uiFont(11, QFont::Normal, true));
        m_location->setAutoDefault(false);
        m_location->setElidesText(true);
        m_location->hide();
        // The path is read from the orchestrator at the click, not captured, so the button follows
        // a project whose repository path has changed since the header was built.
        connect(m_location, &QPushButton::clicked, this, [this] {
            if (m_orchestrator)
                revealInFileManager(m_orchestrator->project().repoPath, m_context.desktopServices());
        });
        m_metaRow->addWidget(m_location);
        // Positions in this row matter to refresh(): the server location is item 0 and the folder
        // button item 1, even while hidden, so the scope pill goes in at index 2. The stretch
        // stays last, and the runner badge is put just before it.
        m_metaRow->addStretch(1);
    }
    titleBlock->addWidget(m_meta);
    row->addLayout(titleBlock, 1);

    // The statistics and the controls are made once and updated in place: a tick never replaces
    // the button under the pointer.
    m_stats = new StatsCapsule(this);
    {
        auto *stats = new QHBoxLayout(m_stats);
        stats->setContentsMargins(16, 10, 16, 10);
        stats->setSpacing(18);
        // The order has to match that of the list headerStats() returns, because refresh() copies
        // the values across by index and not by label.
        for (const QString &label : {QStringLiteral("Running"), QStringLiteral("Retrying"), QStringLiteral("Tokens"), QStringLiteral("Spend")})
            m_statValues << miniStat(label, m_stats, stats);
        m_nextPoll = new QWidget(m_stats);
        m_nextPoll->setObjectName(QStringLiteral("nextPoll"));
        auto *column = new QVBoxLayout(m_nextPoll);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(styledLabel(QStringLiteral("Next poll"), uiFont(10), Theme::secondaryForeground(), m_nextPoll));
        // The countdown's function holds its own share of the time instead of capturing the
        // header. refresh() writes a new time through m_nextTick and the label reads it at its
        // next tick, with nothing to reconnect.
        const std::shared_ptr<QDateTime> nextTick = m_nextTick;
        m_countdown = new TickingTextLabel([nextTick](const QDateTime &now) { return countdownText(*nextTick, now); }, m_nextPoll);
        setUiFont(m_countdown, uiFont(13, QFont::DemiBold));
        column->addWidget(m_countdown);
        stats->addWidget(m_nextPoll);
    }
    row->addWidget(m_stats);

    m_controls = new QWidget(this);
    {
        auto *controls = new QHBoxLayout(m_controls);
        controls->setContentsMargins(0, 0, 0, 0);
        controls->setSpacing(8);
        // The control buttons capture this guarded pointer by value. It turns null when the
        // orchestrator is destroyed, and a later click then does nothing.
        QPointer<Orchestrator> o = orchestrator;
        m_pause = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Large, m_controls);
        m_pause->setObjectName(QStringLiteral("pause"));
        connect(m_pause, &QPushButton::clicked, this, [o] {
            if (o)
                o->setPaused(!o->paused());
        });
        controls->addWidget(m_pause);
        m_stop = new Button(QStringLiteral("Stop"), ButtonKind::Glass, std::nullopt, ControlSize::Large, m_controls);
        m_stop->setObjectName(QStringLiteral("stop"));
        m_stop->setSymbol(QStringLiteral("stop.fill"));
        m_stop->setToolTip(QStringLiteral("Stop the project's agents and its poll loop"));
        connect(m_stop, &QPushButton::clicked, this, [o] { if (o) o->stop(); });
        controls->addWidget(m_stop);
        // Falls back to colour index 0 when there is no orchestrator. With one, showControls()
        // gives the button a new tint whenever the project's colour changes.
        m_start = new Button(QStringLiteral("Start"), ButtonKind::Filled, Theme::projectColor(orchestrator ? orchestrator->project().colorIndex : 0),
                             ControlSize::Large, m_controls);
        m_start->setObjectName(QStringLiteral("start"));
        m_start->setSymbol(QStringLiteral("play.fill"));
        m_start->setToolTip(QStringLiteral("Start polling the tracker and dispatching agents"));
        connect(m_start, &QPushButton::clicked, this, [o] { if (o) o->start(); });
        controls->addWidget(m_start);
    }
    row->addWidget(m_controls);
    m_actions = menuButton(QString(), new QMenu(this), ButtonKind::Glass, ControlSize::Large, this);
    m_actions->setObjectName(QStringLiteral("projectActions"));
    m_actions->setSymbol(QStringLiteral("ellipsis"));
    m_actions->setMenuIndicatorShown(false);
    m_actions->setToolTip(QStringLiteral("Project actions"));
    m_actions->setAccessibleName(QStringLiteral("Project actions"));
    // The menu is emptied and filled again each time it opens, so its entries match the project as
    // it is now: its path, its name and whether the user is an admin of its server. Without an
    // orchestrator it stays empty.
    connect(m_actions->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu *menu = m_actions->menu();
        menu->clear();
        if (!m_orchestrator)
            return;
        QPointer<Orchestrator> o = m_orchestrator;
        // A server's project gets the one entry and leaves here, because the entries below act on
        // a local repository, a local log and the local project list.
        if (o->remote) {
            QAction *secrets = menu->addAction(QStringLiteral("Project Secrets & Test Logins…"), this, &ProjectHeader::editRequested);
            // Only the server's admins may change a project's secrets there.
            secrets->setEnabled(o->remote->isAdmin());
            return;
        }
        // The entries below keep a reference to these services but a copy of the path and name, so
        // the services must live as long as the menu, while a project change after opening does
        // not alter what an entry acts on.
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
            // Copied, because the dialog below is opened without waiting: the answer comes after
            // this function has returned, when the orchestrator may hold something else or be
            // gone.
            const Project project = o->project();
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove from Plindor"),
                                        QStringLiteral("Remove %1 from Plindor? The repository and its WORKFLOW.md stay as they are.")
                                            .arg(project.name),
                                        QMessageBox::Cancel, window());
            box->setObjectName(QStringLiteral("confirmRemove"));
            box->setTextFormat(Qt::PlainText);
            QPushButton *remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
            remove->setObjectName(QStringLiteral("confirm"));
            // Cancel is the default, so pressing Enter right after the dialog opens does not
            // remove the project.
            box->setDefaultButton(QMessageBox::Cancel);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // The model is the receiver of the connection below, not the header: the header can be
            // destroyed by the very removal the click starts, and the rest of the handler still
            // has to run. For the same reason the handler captures the id, the model and a guarded
            // window pointer, and nothing of this object.
            AppModel *model = m_context.model;
            // The page goes with the project: a failed save is told over the window that stays.
            connect(remove, &QPushButton::clicked, model, [model, id = project.id, window = QPointer<QWidget>(window())] {
                if (const auto unsaved = model->removeProject(id); unsaved && window)
                    showNotSavedAlert(window, projectRemovalUnsavedText(*unsaved));
            });
            // Returns at once with the dialog shown. Nobody holds on to the box afterwards, so
            // WA_DeleteOnClose is what frees it.
            box->open();
        });
    });
    row->addWidget(m_actions);

    // The braced list needs one common type, so a signal with other parameters won't compile here
    // and would need a connect of its own. Any state that refresh() starts to read should have its
    // signal in this list, or the header shows it late.
    if (orchestrator)
        for (auto signal : {&Orchestrator::projectChanged, &Orchestrator::statusChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::totalsChanged, &Orchestrator::configChanged,
                            &Orchestrator::nextTickAtChanged, &Orchestrator::pausedChanged, &Orchestrator::trackerScopeChanged,
                            &Orchestrator::totalCostUSDChanged, &Orchestrator::historyChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    refresh();
}

// Brings the header in line with the orchestrator. Labels are simply set again, while the icon,
// the scope pill and the runner badge are rebuilt only when a remembered key differs, which keeps
// frequent signals from replacing widgets. Without an orchestrator the last shown state is left
// standing.
void ProjectHeader::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    Orchestrator &o = *m_orchestrator;
    const Project &project = o.project();
    const QColor color = Theme::projectColor(project.colorIndex);
    // Symbol and colour make one key: "star" in pure red gives "star#ff0000". A change to either
    // part redraws the tile, and any other refresh leaves it alone.
    if (const QString icon = project.symbol + color.name(); icon != m_shownIcon) {
        m_shownIcon = icon;
        m_icon->setPixmap(symbolTile(52, 14, [color](const QRectF &r) { return QBrush(Theme::standardGradient(color, r)); },
                                     pageSymbol(project.symbol), 22));
    }
    // The minimum set below is the text's width plus 4, capped at 360: a name 200 wide asks for
    // 204, one 500 wide gets 360 and elides. fitStats() counts this minimum, so a longer name can
    // send the statistics to their own line.
    m_name->setFullText(project.name);
    // The name keeps its whole width up to a point; longer names elide.
    m_name->setMinimumWidth(qMin(m_name->fontMetrics().horizontalAdvance(project.name) + 4, 360));

    m_pill->setPill(statusPill(o.status(), !o.running().isEmpty()));

    // Meta line: where the project lives, the tracker scope and the runner.
    const ServiceConfig *config = o.config();
    const std::optional<QString> scope = o.trackerScopeLabel();
    std::optional<QString> gateway;
    if (config)
        if (const auto resolved = o.resolvedGateway(*config)) {
            // Shows the bare host where there is one, dropping scheme, port and path. A base such
            // as "localhost" parses as a path with no host, so the text is shown as configured
            // instead of an empty badge.
            const QUrl url(resolved->baseURL);
            gateway = url.isValid() && !url.host().isEmpty() ? url.host() : resolved->baseURL;
        }
    // Each piece of the line is made once; the pills are replaced only when what they say changed.
    RemoteConnection *connection = m_context.model ? m_context.model->remote().connectionForProject(project.id) : nullptr;
    // At most one of the two locations shows. A connection brings up the server's address and
    // trust; without one the folder button appears, provided the project has a path. With neither,
    // both stay hidden.
    m_serverLocation->setVisible(connection != nullptr);
    if (connection) {
        const RemoteServer &server = connection->server();
        m_serverAddress->setFullText(server.name + QStringLiteral(" · ") + server.url);
        m_serverTrust->setText(server.trust == RemoteServer::Trust::pinned ? QStringLiteral("Pinned")
                                                                           : QStringLiteral("Public certificate"));
        setPlainToolTip(m_serverTrust, server.trustSummary());
    }
    // A server project whose connection is gone has no folder here to show.
    m_location->setVisible(!connection && !project.repoPath.isEmpty());
    m_location->setText(Theme::abbreviatedHome(project.repoPath));
    setPlainToolTip(m_location, project.repoPath);
    // A missing scope and an empty one both read as an empty string here. The second half of the
    // condition below covers the difference: a scope that is present but has no pill yet still
    // gets one, though the texts compare equal.
    const QString scopeShown = scope.value_or(QString());
    if (scopeShown != m_scopeShown || (scope && !m_scope)) {
        m_scopeShown = scopeShown;
        delete m_scope;
        if (scope) {
            m_scope = new PillWidget({*scope, Theme::brandSky(), pageSymbol(QStringLiteral("tray.full")), false, {}}, m_meta);
            m_metaRow->insertWidget(2, m_scope);
        }
    }
    // An explicitly configured provider wins. Without one, the docker switch decides between
    // docker and host. The result holds a value exactly when there is a config, which is what
    // allows *sandbox to be read under the config checks below.
    const std::optional<SandboxProvider> sandbox =
        config ? std::optional(config->sandbox.provider.value_or(config->docker.enabled ? SandboxProvider::docker : SandboxProvider::host))
               : std::nullopt;
    // Character 1 separates the parts so that different settings can't run together: without it,
    // runner 1 with sandbox 12 would read the same as runner 11 with sandbox 2. With a config the
    // key contains at least the two numbers, so it can't be mistaken for the empty key of no
    // config.
    const QString runnerShown = config ? QStringList{QString::number(int(config->runner)), QString::number(int(*sandbox)),
                                                     gateway.value_or(QString())}
                                             .join(QChar(1))
                                       : QString();
    if (runnerShown != m_runnerShown) {
        m_runnerShown = runnerShown;
        delete m_runner;
        if (config) {
            m_runner = new RunnerBadgeWidget(config->runner, *sandbox, gateway, m_meta);
            // One before the end is the place in front of the stretch. With a scope pill the row
            // has four items and the badge goes in at 3; without one it has three and the badge
            // goes in at 2, and a pill added later at 2 pushes it along.
            m_metaRow->insertWidget(m_metaRow->count() - 1, m_runner);
        }
    }

    // Statistics.
    const QList<MiniStatSpec> stats =
        headerStats(o.running().size(), config ? std::optional<qint64>(config->agent.maxConcurrentAgents) : std::nullopt,
                    o.retryAttempts().size(), o.totals().total, o.liveCostUSD());
    for (qsizetype i = 0; i < stats.size() && i < m_statValues.size(); ++i)
        m_statValues.at(i)->setText(stats.at(i).value);
    // showsNextPoll() must answer false when no next tick is set, because the time is dereferenced
    // below on the strength of its answer alone.
    const bool nextPoll = showsNextPoll(o.status(), o.nextTickAt());
    m_nextPoll->setVisible(nextPoll);
    // The new time is written into the shared value, then the label is refreshed so that it
    // doesn't show the old countdown until its next tick. An unchanged time is left to the label's
    // own ticking.
    if (nextPoll && *m_nextTick != *o.nextTickAt()) {
        *m_nextTick = *o.nextTickAt();
        m_countdown->refresh();
    }
    // These two come last and in this order. fitStats() measures the row, so the texts, pills and
    // the visibility of the buttons must be settled before it, or it would decide on widths that
    // no longer apply.
    showControls();
    fitStats();
}

void ProjectHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitStats();
}

void ProjectHeader::fitStats()
{
    // A figure must never lose characters: the capsule stands in the row while the row holds it
    // and everything else at their smallest, else it takes a line of its own under the title.
    // Only the width decides, never where the capsule is now, so the choice cannot flip back and forth.
    const QMargins margins = m_row->contentsMargins();
    int needs = margins.left() + margins.right();
    int items = 0;
    for (int i = 0; i < m_row->count(); ++i) {
        QLayoutItem *item = m_row->itemAt(i);
        // The capsule is left out here because it may or may not be in the row at the moment; its
        // width is added once below in either case. Hidden widgets count as empty items, so
        // buttons that aren't shown take up neither width nor spacing.
        if (item->widget() == m_stats || item->isEmpty())
            continue;
        needs += item->minimumSize().width();
        ++items;
    }
    // Each counted item brings one gap, as the capsule would be one more item. With items of 52,
    // 300, 180 and 40, gaps of 4 times 16 and a capsule of 360, the row needs 996. A header 1100
    // wide offers 1052 after its margins of 24 and keeps the capsule; one 1000 wide offers 952 and
    // moves it down.
    needs += m_stats->minimumSizeHint().width() + m_row->spacing() * items;
    const QMargins outer = layout()->contentsMargins();
    const bool inRow = needs <= width() - outer.left() - outer.right();
    // The indexOf() tests make a repeated call with the same outcome do nothing, so a resize
    // doesn't shuffle the layout each time. Going back in front of the controls restores the order
    // of title, statistics and buttons.
    if (inRow && m_row->indexOf(m_stats) < 0) {
        m_statsLine->removeWidget(m_stats);
        m_row->insertWidget(m_row->indexOf(m_controls), m_stats);
    } else if (!inRow && m_statsLine->indexOf(m_stats) < 0) {
        m_row->removeWidget(m_stats);
        // Index 0 is ahead of the line's stretch, which keeps the capsule at the left, under the
        // title.
        m_statsLine->insertWidget(0, m_stats);
    }
}

// Needs an orchestrator: it is dereferenced without a check, which refresh() has made before
// calling. Pause and Stop show together, Start shows in their place, and any other answer from
// headerControls() hides all three. Admin rights are asked for only when the project is remote.
void ProjectHeader::showControls()
{
    Orchestrator &o = *m_orchestrator;
    const HeaderControls controls = headerControls(o.remote != nullptr, o.remote && o.remote->isAdmin(), o.isActive());
    m_pause->setVisible(controls == HeaderControls::pauseAndStop);
    m_stop->setVisible(controls == HeaderControls::pauseAndStop);
    m_start->setVisible(controls == HeaderControls::start);
    const PauseButtonSpec pause = pauseButton(o.paused());
    m_pause->setSymbol(pause.symbol);
    m_pause->setToolTip(pause.toolTip);
    const QColor tint = Theme::projectColor(o.project().colorIndex);
    if (tint != m_start->tint())
        m_start->setKind(ButtonKind::Filled, tint);
}

// ---- ProjectView ----

ProjectView::ProjectView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_context(context), m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    // Lays out the header, the cards, the toolbar and the tab stack from top to bottom, then
    // connects the signals. refresh() and showTab() close the constructor because they need all of
    // these in place; no tab page exists until showTab() makes the first.
    setObjectName(QStringLiteral("projectPage"));
    // A small window and a large desktop font may leave the header, its cards and the tab less
    // height than they need together: the page scrolls then, rather than squeeze the tab (an
    // empty state's sentence, the board) below what it needs. Given the room, it fills the page.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *scroll = new PageScroll(content, this);
    scroll->setObjectName(QStringLiteral("projectScroll"));
    outer->addWidget(scroll);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    m_header = new ProjectHeader(orchestrator, context, this);
    connect(m_header, &ProjectHeader::editRequested, this, &ProjectView::showEditSheet);
    page->addWidget(m_header);

    auto *bannerBox = new QWidget(this);
    m_bannerArea = new QVBoxLayout(bannerBox);
    m_bannerArea->setContentsMargins(24, 0, 24, 0);
    m_bannerArea->setSpacing(10);
    // The banner, the signals card and the parked card are made once and shown as they apply.
    m_banner = new Banner({}, {}, bannerBox);
    m_banner->hide();
    m_bannerArea->addWidget(m_banner);
    m_signals = new SignalsCard(orchestrator, context, bannerBox);
    m_signals->hide();
    m_bannerArea->addWidget(m_signals);
    m_parked = new GlassCard(16, 12, Theme::brandAmber(), false, bannerBox);
    m_parked->setObjectName(QStringLiteral("parkedCard"));
    m_parked->contentLayout()->setSpacing(8);
    {
        auto *heading = new QWidget(m_parked);
        auto *headingRow = new QHBoxLayout(heading);
        headingRow->setContentsMargins(0, 0, 0, 0);
        headingRow->addWidget(pageSymbolLabel(QStringLiteral("parkingsign.circle.fill"), 14, Theme::brandAmber(), heading));
        m_parkedHeading = styledLabel(QString(), uiFont(13, QFont::DemiBold), Theme::brandAmber(), heading);
        m_parkedHeading->setObjectName(QStringLiteral("parkedHeading"));
        headingRow->addWidget(m_parkedHeading);
        headingRow->addStretch(1);
        m_parked->contentLayout()->addWidget(heading);
    }
    m_parked->hide();
    m_bannerArea->addWidget(m_parked);
    page->addWidget(bannerBox);

    // The tab picker and the refresh button, over the tab's content.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(24, 10, 24, 10);
    toolbar->addStretch(1);
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    // The enum's number serves as the button's id in the group and as the key in m_tabPages. That
    // lets a click's id be cast straight back to a ProjectTab, and showTab() find both button and
    // page from the model's value.
    const QList<std::pair<ProjectTab, QString>> tabs{{ProjectTab::board, "rectangle.split.3x1"},
                                                     {ProjectTab::agents, "waveform"},
                                                     {ProjectTab::runs, "clock.arrow.circlepath"},
                                                     {ProjectTab::workflow, "doc.text"},
                                                     {ProjectTab::workspaces, "folder"}};
    for (const auto &[tab, symbol] : tabs) {
        auto *button = new Button(projectTabTitle(tab), this);
        button->setObjectName(QStringLiteral("tab-") + projectTabTitle(tab));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setSymbol(symbol);
        m_tabs->addButton(button, int(tab));
        toolbar->addWidget(button);
    }
    toolbar->addStretch(1);
    auto *refreshButton = new Button(QStringLiteral("Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("refresh"));
    refreshButton->setSymbol(QStringLiteral("arrow.clockwise"));
    refreshButton->setAutoDefault(false);
    refreshButton->setToolTip(QStringLiteral("Poll the tracker and reconcile now"));
    connect(refreshButton, &QPushButton::clicked, this, [this] { if (m_orchestrator) m_orchestrator->requestRefresh(); });
    toolbar->addWidget(refreshButton);
    page->addLayout(toolbar);

    m_stack = new QStackedWidget(this);
    page->addWidget(m_stack, 1);

    // The click doesn't touch the stack. It sets the tab in the model, and projectTabChanged then
    // brings showTab(), the same path a banner action takes when it opens the workflow tab.
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_context.model)
            m_context.model->setProjectTab(ProjectTab(id));
    });
    if (m_context.model)
        connect(m_context.model, &AppModel::projectTabChanged, this, &ProjectView::showTab);
    // Covers what refresh() below reads for the banner, the signals card and the parked card. The
    // header listens to the orchestrator by itself and isn't refreshed from here.
    if (orchestrator)
        for (auto signal : {&Orchestrator::configErrorsChanged, &Orchestrator::preflightErrorChanged,
                            &Orchestrator::ledgerChanged, &Orchestrator::limitBlockChanged,
                            &Orchestrator::trackerErrorChanged, &Orchestrator::configChanged,
                            &Orchestrator::projectChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    refresh();
    showTab();
}

// Like the two accessors after it, gives null for a card that exists but isn't shown at present,
// so callers can take a pointer to mean the card applies. It stays correct while the page as a
// whole is off screen.
Banner *ProjectView::banner() const
{
    return m_banner->isVisibleTo(this) ? m_banner : nullptr;
}

GlassCard *ProjectView::parkedCard() const
{
    return m_parked->isVisibleTo(this) ? m_parked : nullptr;
}

SignalsCard *ProjectView::signalsCard() const
{
    return m_signals->isVisibleTo(this) ? m_signals : nullptr;
}

// Null until the board tab has been opened once, since pages are made on first use: the lookup
// then yields a null pointer, which the cast passes through.
BoardView *ProjectView::board() const
{
    return qobject_cast<BoardView *>(m_tabPages.value(int(ProjectTab::board)));
}

QWidget *ProjectView::currentTab() const
{
    return m_stack->currentWidget();
}

// The board is loaded when the page first appears, not when it is built, so a page that is made
// but not shown asks for nothing. m_loaded stays set, and hiding and showing the page again
// doesn't load a second time.
void ProjectView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded && m_orchestrator) {
        m_loaded = true;
        m_orchestrator->loadBoard();
    }
}

// Makes the picker and the stack follow the model's tab, or the board when there is no model. A
// page is built the first time its tab is wanted and then kept, so it holds its state while other
// tabs are shown. Checking the button from code doesn't emit idClicked, so this can't set off
// another round through the model.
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
        // This page and the workspaces page take the orchestrator by reference and can't be made
        // without one, so a blank widget fills their place. The other three accept the pointer as
        // it is.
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

// The number is a BannerSpec::Action that refresh() captured when it last set the banner. State an
// action needs, such as the preflight error for the settings tab, is read here at the click and
// may be newer than the banner's text.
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
    // On the tab the error names ("… (Settings → Model Gateway)") when it names one.
    case BannerSpec::Action::openSettings:
        // Works when the page sits in a MainWindow; in any other window the cast gives null and
        // the click has no effect. With no preflight error an empty text is passed on.
        if (auto *main = qobject_cast<MainWindow *>(window()))
            main->showSettingsFor(m_orchestrator->preflightError().value_or(QString()));
        break;
    case BannerSpec::Action::editProject: showEditSheet(); break;
    // Assigned even when already false: the pause handling also lifts an automatic pause.
    case BannerSpec::Action::resume: m_orchestrator->setPaused(false); break;
    case BannerSpec::Action::retry: m_orchestrator->requestRefresh(); break;
    case BannerSpec::Action::unlockKeyring:
        if (m_context.model)
            m_context.model->secrets()->unlockKeyring();
        break;
    }
}

void ProjectView::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;

    // The banner is one card updated in place: its button under the pointer survives a change.
    const auto spec = dispatchBanner(bannerFacts(o));
    m_banner->setVisible(spec.has_value());
    // The braces fill Banner's content by position: colour, symbol, title, message, button title.
    // Two of the texts swapped would still compile. The action is captured as a plain number, so
    // the spec itself needn't outlive this call.
    if (spec)
        m_banner->setContent({spec->color, spec->symbol, spec->title, spec->message, spec->actionTitle},
                             [this, action = int(spec->action)] { runBannerAction(action); });

    m_signals->setVisible(o.config() != nullptr);
    showParked(o);
    // Leaves 10 below the cards when at least one shows and nothing otherwise, so an empty area
    // adds no gap. It has to follow showParked(), which sets the parked card's visibility.
    // isVisibleTo(this) is needed because the first refresh runs in the constructor, when
    // isVisible() would still be false for every card.
    m_bannerArea->setContentsMargins(24, 0, 24, (spec || o.config() || m_parked->isVisibleTo(this)) ? 10 : 0);
}

// The parked issues, one row per issue kept by its id.
ProjectView::ParkedRow ProjectView::parkedRow(const QString &issueId)
{
    // Builds the parts that stay the same for the row's whole life. The identifier chip is missing
    // on purpose: it depends on the identifier and the project colour, so showParked() adds it at
    // the front and swaps it when either changes.
    ParkedRow row;
    row.row = new QWidget(m_parked);
    row.row->setObjectName(QStringLiteral("parkedRow"));
    row.layout = new QHBoxLayout(row.row);
    row.layout->setContentsMargins(0, 0, 0, 0);
    row.layout->setSpacing(10);
    row.reason = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), CrossFadeText::wholeText, row.row);
    row.layout->addWidget(row.reason, 1);
    // The secondary tone, not the tertiary: small figures on the card's amber wash over the
    // aurora fell short of reading with it.
    row.cost = styledLabel(QString(), uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), row.row);
    row.cost->setObjectName(QStringLiteral("parkedCost"));
    row.layout->addWidget(row.cost, 0, Qt::AlignTop);
    auto *resume = new Button(QStringLiteral("Resume"), ButtonKind::Glass, std::nullopt, ControlSize::Small, row.row);
    resume->setObjectName(QStringLiteral("resume-") + issueId);
    resume->setToolTip(QStringLiteral("Let this task be retried again"));
    resume->setAutoDefault(false);
    keepTitleReadableOnTint(resume);
    // The id is captured by value because the row outlives this call. The click doesn't remove the
    // row; that is left to showParked(), which matches the rows to the ledger at a refresh.
    connect(resume, &QPushButton::clicked, this, [this, issueId] { if (m_orchestrator) m_orchestrator->resumeIssue(issueId); });
    row.layout->addWidget(resume, 0, Qt::AlignTop);
    return row;
}

// Matches the card to the ledger in two steps: first the set of rows by issue id, then the content
// of each. With nothing parked the card is hidden, but the rows are still synchronised with the
// empty list.
void ProjectView::showParked(const Orchestrator &o)
{
    const QList<ParkedIssue> parked = parkedNewestFirst(o.ledger());
    m_parked->setVisible(!parked.isEmpty());
    m_parkedHeading->setText(parkedHeading(parked.size()));
    QList<QString> ids;
    for (const ParkedIssue &p : parked)
        ids << p.issueId;
    // After the heading, one row per parked issue.
    syncKeyedRows(m_parkedRows, ids, m_parked->contentLayout(), 1, [this](const QString &id) { return parkedRow(id); },
                  [](const ParkedRow &row) { return row.row; });
    const QColor color = Theme::projectColor(o.project().colorIndex);
    for (const ParkedIssue &p : parked) {
        // Must come after the synchronising above, which is what makes the row for a new id;
        // indexing an unknown id would put a row without widgets in the map, and the calls below
        // would go through null pointers.
        ParkedRow &row = m_parkedRows[p.issueId];
        // A new row has no chip yet, and an existing chip is replaced when the identifier or the
        // colour differs from what it was made with. Index 0 puts it ahead of the reason, also
        // when it replaces an earlier one.
        if (!row.chip || row.chipShown != p.identifier + color.name()) {
            delete row.chip;
            row.chip = new IdentifierChipWidget(p.identifier, color, row.row);
            row.chipShown = p.identifier + color.name();
            row.layout->insertWidget(0, row.chip, 0, Qt::AlignTop);
        }
        row.reason->setText(p.reason);
        setPlainToolTip(row.reason, p.reason);
        row.cost->setText(Theme::costText(p.costUSD));
    }
}

// Lets one sheet be open at a time: while m_editSheet is set, further requests are ignored. Both
// the header's edit entries and the banner's edit action end up here.
void ProjectView::showEditSheet()
{
    if (!m_orchestrator || m_editSheet)
        return;
    // Starts from the orchestrator's copy and prefers the model's stored project with the same id,
    // so the sheet edits what the project list holds. If the model has no such project, the
    // orchestrator's copy is used.
    Project project = m_orchestrator->project();
    if (m_context.model)
        for (const Project &stored : m_context.model->projects())
            if (stored.id == project.id)
                project = stored;
    QDialog *sheet = nullptr;
    RemoteConnection *connection =
        m_orchestrator->remote && m_context.model ? m_context.model->remote().connectionForProject(project.id) : nullptr;
    if (connection) {
        // A server project keeps its secrets on its server.
        const auto *adapter = dynamic_cast<const RemoteProjectAdapter *>(m_orchestrator->remote.get());
        // The sheet is given the name the adapter reports for the project on its server. The local
        // name is used when the remote link is of another type and the cast gives null.
        sheet = new RemoteProjectSecretsSheet(*connection, adapter ? adapter->remoteProjectName() : project.name, window());
    } else {
        // A local project, or a server project whose connection is gone: the local sheet.
        sheet = new EditProjectSheet(project, m_context.model, window());
    }
    m_editSheet = sheet;
    // open() returns immediately and the sheet lives on by itself as a child of the window, so
    // closing it has to delete it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// Gives null both for a route to another kind of page and for a project id that no orchestrator
// has, so the caller must be ready for no page. The first orchestrator with a matching id is used,
// and the new view belongs to the parent passed in.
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
