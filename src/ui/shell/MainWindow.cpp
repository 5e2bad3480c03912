#include "ui/shell/MainWindow.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/SidebarView.h"
#include "ui/shell/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace corvane {

QString appVersionText(const std::optional<QString> &version, const std::optional<QString> &build)
{
    return QStringLiteral("%1 (%2)").arg(version.value_or(QStringLiteral("1.2")), build.value_or(QStringLiteral("3")));
}

TrayLabel trayLabel(int runningTotal)
{
    if (runningTotal < 1)
        return {QStringLiteral("Plindor"), QStringLiteral("waveform.path")};
    return {QString::number(runningTotal), QStringLiteral("waveform")};
}

namespace {

// A hairline between the columns, as a sidebar has, rather than a grip. Painted here rather than
// through a style sheet: a sheet on the splitter puts every widget of the window under the
// style-sheet style, which makes each one slower to polish and lay out.
class HairlineHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor line = Theme::standardGray();
        line.setAlpha(60);
        QPainter(this).fillRect(rect(), line);
    }
};

class HairlineSplitter : public QSplitter
{
public:
    explicit HairlineSplitter(QWidget *parent) : QSplitter(Qt::Horizontal, parent) { setHandleWidth(1); }

protected:
    QSplitterHandle *createHandle() override { return new HairlineHandle(orientation(), this); }
};


QString pageTitle(Route::Page page)
{
    switch (page) {
    case Route::Page::dashboard: return QStringLiteral("Mission Control");
    case Route::Page::agents: return QStringLiteral("Live Agents");
    case Route::Page::activity: return QStringLiteral("Activity");
    case Route::Page::docker: return QStringLiteral("Sandboxes");
    case Route::Page::project: return QStringLiteral("Project");
    case Route::Page::server: return QStringLiteral("Server");
    case Route::Page::emptyState: break;
    }
    return {};
}

// The page without a background of its own, so that the aurora under it stays in the fade.
QPixmap pictureOf(QWidget *page)
{
    const qreal ratio = page->devicePixelRatioF();
    QPixmap picture(page->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    page->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

// A sheet that only tells something: a centred notice over a "Close" button named "close",
// which the caller connects.
QDialog *noticeSheet(const QString &symbol, const QString &title, const QString &message, QWidget *parent)
{
    auto *sheet = new Sheet(parent);
    sheet->setSheetWidth(420);
    sheet->contentLayout()->addWidget(new EmptyState(symbol, title, message, {}, {}, sheet));
    sheet->addCloseButton(QStringLiteral("Close"), QStringLiteral("close"));
    return sheet;
}

} // namespace

// Cross-fades two pictures of the detail pane: the leaving page fades out while shrinking
// slightly towards the centre, the arriving one fades in growing back to full size. The live
// page is shown again when the fade ends, so a page never runs its own animations twice over.
class PageCrossFade : public QWidget
{
public:
    explicit PageCrossFade(QWidget *pane) : QWidget(pane)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        pane->installEventFilter(this);
    }

    void start(QPixmap from, QPixmap to, std::function<void()> done)
    {
        m_from = std::move(from);
        m_to = std::move(to);
        m_done = std::move(done);
        m_startMs = AnimationTicker::instance().nowMs();
        setGeometry(parentWidget()->rect());
        raise();
        show();
        AnimationTicker::instance().subscribe(this, 16, [this] {
            if (progress() >= 1)
                finish();
            else
                update();
        });
    }

    // The picture the running fade arrives at: where a fade started meanwhile takes off from.
    const QPixmap &arriving() const { return m_to; }

    void finish()
    {
        if (!isVisible())
            return;
        AnimationTicker::instance().unsubscribe(this);
        hide();
        m_from = m_to = QPixmap();
        if (m_done)
            std::exchange(m_done, {})();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A resize makes both pictures wrong: the new page takes over at once.
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            finish();
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress());
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        auto draw = [&](const QPixmap &picture, qreal opacity, qreal scale) {
            if (picture.isNull() || opacity <= 0)
                return;
            const QPointF centre = QRectF(rect()).center();
            painter.save();
            painter.setOpacity(opacity);
            painter.translate(centre);
            painter.scale(scale, scale);
            painter.translate(-centre);
            painter.drawPixmap(rect(), picture);
            painter.restore();
        };
        draw(m_from, 1 - eased, 1 - 0.005 * eased);
        draw(m_to, eased, 0.995 + 0.005 * eased);
    }

private:
    qreal progress() const
    {
        return std::clamp(qreal(AnimationTicker::instance().nowMs() - m_startMs) / MainWindow::pageTransitionMs, 0.0, 1.0);
    }

    QPixmap m_from;
    QPixmap m_to;
    std::function<void()> m_done;
    qint64 m_startMs = 0;
};

MainWindow::MainWindow(AppModel &model, RemoteSource &remote, DesktopServices &desktop, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_remote(remote),
      m_sidebar(new SidebarView(model, remote, desktop)), m_detail(new AuroraBackground(0.9))
{
    setWindowTitle(QStringLiteral("Plindor"));
    setMinimumSize(1100, 700);
    keepPaletteReadable();
    auto *split = new HairlineSplitter(this);
    split->setChildrenCollapsible(false);
    m_sidebar->setMinimumWidth(230);
    m_sidebar->setMaximumWidth(320);
    split->addWidget(m_sidebar);
    // The page gives way, never the sidebar: without a minimum of its own the pane would ask for
    // its page's, and the splitter would take that from the sidebar, cutting its names and counts.
    // Each page lays itself out to read whole in what the smallest window leaves it.
    m_detail->setMinimumWidth(1);
    split->addWidget(m_detail);
    split->setStretchFactor(1, 1);
    split->setSizes({250, 1150});
    m_stack = new QStackedLayout(m_detail);
    m_blank = new QWidget(m_detail);
    m_stack->addWidget(m_blank);
    m_fade = new PageCrossFade(m_detail);
    setCentralWidget(split);
    buildMenus();
    connect(m_sidebar, &SidebarView::settingsRequested, this, &MainWindow::showSettings);

    connect(&m_model, &AppModel::selectionChanged, this, &MainWindow::reroute);
    connect(&m_model, &AppModel::orchestratorsChanged, this, &MainWindow::reroute);
    connect(&m_remote, &RemoteSource::changed, this, &MainWindow::reroute);
    for (auto field : {&AppModel::showingAddProjectChanged, &AppModel::showingAddServerChanged,
                       &AppModel::serverProjectTargetChanged, &AppModel::removeServerProjectChanged,
                       &AppModel::terminalTargetChanged})
        connect(&m_model, field, this, &MainWindow::syncSheets);
    // What the keyring could not do (a removed project's secrets it keeps for now) stays in sight
    // until the user has read it.
    connect(&m_model, &AppModel::keyringNotice, this, [this](const QString &message) { showNotSavedAlert(this, message); });
    reroute();
}

void MainWindow::setPageFactory(PageFactory factory)
{
    m_pages = std::move(factory);
    m_routed = false;
    reroute();
}

void MainWindow::setSheetFactory(SheetFactory factory)
{
    setSheetFactories({std::move(factory)});
}

void MainWindow::setSheetFactories(QList<SheetFactory> factories)
{
    m_sheets = std::move(factories);
    syncSheets();
}

void MainWindow::setSettingsFactory(SettingsFactory factory)
{
    m_settingsFactory = std::move(factory);
}

void MainWindow::showSettings()
{
    if (!m_settings) {
        m_settings = m_settingsFactory ? m_settingsFactory() : nullptr;
        if (!m_settings)
            m_settings = new SettingsWindow(appVersionText(QCoreApplication::applicationVersion().isEmpty()
                                                               ? std::nullopt
                                                               : std::optional(QCoreApplication::applicationVersion())));
        // A window of its own, which lives until the main window goes.
        m_settings->setParent(this, Qt::Window);
        // Closed from the keyboard as any window of its kind: Escape, Ctrl+W, or the platform's Close.
        auto *close = new QAction(m_settings);
        QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
        for (const QKeySequence &platform : QKeySequence::keyBindings(QKeySequence::Close)) {
            if (!keys.contains(platform))
                keys.append(platform);
        }
        close->setShortcuts(keys);
        close->setShortcutContext(Qt::WindowShortcut);
        connect(close, &QAction::triggered, m_settings, &QWidget::close);
        m_settings->addAction(close);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void MainWindow::showSettingsFor(const QString &message)
{
    showSettings();
    if (auto *pages = dynamic_cast<SettingsPages *>(m_settings.data()))
        pages->showTabNamedIn(message);
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

bool MainWindow::isTransitioning() const
{
    return m_fade->isVisible();
}

QAction *MainWindow::command(const QString &title) const
{
    return m_commands.value(title);
}

void MainWindow::buildMenus()
{
    auto add = [this](QMenu *menu, const QString &title, const QKeySequence &keys, std::function<void()> effect) {
        QAction *action = menu->addAction(title);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        connect(action, &QAction::triggered, this, [effect] { effect(); });
        m_commands.insert(title, action);
    };
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("New Project…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
        [this] { m_model.setShowingAddProject(true); });
    file->addSeparator();
    add(file, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showSettings(); });
    file->addSeparator();
    // Quitting runs the application's shutdown, as the tray panel's Quit does.
    add(file, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QApplication::quit(); });
    QMenu *orchestrator = menuBar()->addMenu(QStringLiteral("Orchestrator"));
    add(orchestrator, QStringLiteral("Start All Projects"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] {
        for (Orchestrator *o : m_model.orchestrators())
            o->start();
    });
    add(orchestrator, QStringLiteral("Stop All Projects"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period), [this] {
        for (Orchestrator *o : m_model.orchestrators())
            o->stop();
    });
    orchestrator->addSeparator();
    add(orchestrator, QStringLiteral("Refresh Now"), QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        for (Orchestrator *o : m_model.orchestrators() + m_remote.remoteOrchestrators())
            o->requestRefresh();
    });
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    const std::pair<const char *, SidebarItem::Kind> destinations[] = {
        {"Mission Control", SidebarItem::Kind::dashboard},
        {"Live Agents", SidebarItem::Kind::agents},
        {"Activity", SidebarItem::Kind::activity},
        {"Docker", SidebarItem::Kind::docker},
    };
    int key = Qt::Key_1;
    for (const auto &[title, kind] : destinations)
        add(view, QString::fromUtf8(title), QKeySequence(Qt::CTRL | Qt::Key(key++)),
            [this, kind = kind] { m_model.setSelection(SidebarItem::of(kind)); });
}

void MainWindow::reroute()
{
    RoutingFacts facts;
    facts.hasOrchestrator = [this](const QUuid &id) {
        if (m_model.orchestratorFor(id))
            return true;
        for (Orchestrator *o : m_remote.remoteOrchestrators())
            if (o->project().id == id)
                return true;
        return false;
    };
    facts.hasConnection = [this](const QUuid &id) {
        for (const ServerFacts &server : m_remote.servers())
            if (server.id == id)
                return server.connection.has_value();
        return false;
    };
    facts.serverOfProject = [this](const QUuid &id) { return m_remote.serverOfProject(id); };
    const Route route = routeFor(m_model.selection(), facts);
    // The same page (same project or server) stays, with its own state.
    if (m_routed && route == m_route && m_page)
        return;
    m_route = route;
    if (!m_pages) {
        // The pages are yet to come (the application sets them once the window has painted):
        // the backdrop alone rather than a stand-in that would flash by.
        m_routed = false;
        return;
    }
    m_routed = true;
    QWidget *page = m_pages(route, m_detail);
    if (!page) {
        if (route.page == Route::Page::emptyState)
            page = new EmptyState(route.symbol, route.title, route.message, {}, {}, m_detail);
        else
            page = new EmptyState(QStringLiteral("square.stack.3d.up.fill"), pageTitle(route.page),
                                  QStringLiteral("This page is on its way."), {}, {}, m_detail);
    }
    page->setObjectName(QStringLiteral("page"));
    // Only a window on screen animates; the first page and a hidden window switch at once.
    const bool animate = m_page && AnimationTicker::isSeen(m_detail);
    QPixmap leaving;
    if (animate)
        leaving = isTransitioning() ? m_fade->arriving() : pictureOf(m_page);
    m_fade->finish();
    if (m_page) {
        m_stack->removeWidget(m_page);
        m_page->deleteLater();
    }
    m_page = page;
    m_stack->addWidget(page);
    if (!animate) {
        m_stack->setCurrentWidget(page);
        return;
    }
    page->setGeometry(m_detail->rect());
    if (page->layout())
        page->layout()->activate();
    const QPixmap arriving = pictureOf(page);
    m_stack->setCurrentWidget(m_blank);
    m_fade->start(leaving, arriving, [this] {
        if (m_page)
            m_stack->setCurrentWidget(m_page);
    });
}

void MainWindow::clearSheetField(const QString &sheet)
{
    if (sheet == u"addProject")
        m_model.setShowingAddProject(false);
    else if (sheet == u"addServer")
        m_model.setShowingAddServer(false);
    else if (sheet == u"serverProject")
        m_model.setServerProjectTarget(std::nullopt);
    else if (sheet == u"removeServerProject")
        m_model.setRemoveServerProject(std::nullopt);
    else if (sheet == u"terminal")
        m_model.setTerminalTarget(std::nullopt);
}

void MainWindow::syncSheets()
{
    // The first field that asks for a sheet is shown; clearing the field closes it.
    QString wanted;
    QUuid item;
    if (m_model.showingAddProject()) {
        wanted = QStringLiteral("addProject");
    } else if (m_model.showingAddServer()) {
        wanted = QStringLiteral("addServer");
    } else if (const auto &target = m_model.serverProjectTarget()) {
        wanted = QStringLiteral("serverProject");
        item = target->id;
    } else if (const auto &removal = m_model.removeServerProject()) {
        wanted = QStringLiteral("removeServerProject");
        item = removal->id;
    } else if (const auto &terminal = m_model.terminalTarget()) {
        wanted = QStringLiteral("terminal");
        // Another run's terminal is another sheet.
        item = QUuid::createUuidV5(terminal->projectID, terminal->identifier);
    }
    if (wanted == m_sheetName && item == m_sheetItem && (m_sheet || wanted.isEmpty()))
        return;
    if (m_sheet) {
        m_sheet->disconnect(this);
        m_sheet->close();
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    m_sheetName = wanted;
    m_sheetItem = item;
    if (wanted.isEmpty())
        return;
    QDialog *sheet = nullptr;
    for (const SheetFactory &factory : std::as_const(m_sheets))
        if (factory && (sheet = factory(wanted, this)))
            break;
    if (!sheet && wanted == u"terminal") {
        const auto target = m_model.terminalTarget();
        if (!m_model.orchestratorFor(target->projectID)) {
            sheet = noticeSheet(QStringLiteral("terminal"), QStringLiteral("The project isn't available"),
                                QStringLiteral("Its server may have signed you out. The terminal has closed."), this);
        }
    }
    if (!sheet) {
        // A field nothing shows would hide every later sheet: it is cleared, which shows the next
        // one asked for, if any.
        m_model.appendAppLog(LogLevel::Warning, AppModel::appLogName(),
                             QStringLiteral("No sheet for \"%1\"; the request was dropped").arg(wanted));
        m_sheetName.clear();
        m_sheetItem = QUuid();
        clearSheetField(wanted);
        return;
    }
    m_sheet = sheet;
    // Dismissing the sheet (Escape included) clears the field that opened it.
    connect(sheet, &QDialog::finished, this, [this, wanted] { clearSheetField(wanted); });
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace corvane
