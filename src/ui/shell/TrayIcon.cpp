/*
 * Keeps a system tray icon painted with the number of running agents and drops a panel of details
 * when it is clicked. Signals from the local orchestrators, the remote ones and their running
 * entries ask for a queued refresh, which takes a new snapshot, repaints the icon if the count
 * moved and feeds the panel if it is open. The panel is made at the first click and then reused.
 * The model and the remote source are held by reference, so both must outlive this object.
 */
#include "ui/shell/TrayIcon.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/PanelLogic.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "ui/shell/TrayPanel.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace corvane {

TrayIcon::TrayIcon(AppModel &model, RemoteSource &remote, std::function<void()> openMainWindow,
                   std::function<void()> openSettings, QObject *parent)
    : QObject(parent), m_model(model), m_remote(remote), m_openMainWindow(std::move(openMainWindow)),
      m_openSettings(std::move(openSettings)), m_icon(new QSystemTrayIcon(this))
{
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            showPanel();
    });
    connect(&m_model, &AppModel::orchestratorsChanged, this, [this] { watchOrchestrators(); });
    connect(&m_remote, &RemoteSource::changed, this, [this] { watchOrchestrators(); });
    watchOrchestrators();
    // Run directly, not queued, so that the icon has its picture before show(). The shown count
    // starts at -1, so even a count of 0 differs from it and gets painted.
    refresh();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->show();
}

TrayIcon::~TrayIcon()
{
    // The panel is made without a parent, so it is deleted here; if it was never made the pointer
    // is null and the delete does nothing.
    delete m_panel;
}

TrayPanel *TrayIcon::panel() const
{
    return m_panel;
}

QIcon TrayIcon::iconFor(int working)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 16, 16);
    painter.fillPath(tile, Theme::brandDiagonal(QRectF(2, 2, 60, 60)));
    Symbols::paint(painter, QRectF(14, 14, 36, 36), QStringLiteral("point.3.filled.connected.trianglepath.dotted"),
                   Qt::white);
    if (working > 0) {
        const QString count = working > 99 ? QStringLiteral("99+") : QString::number(working);
        QFont font;
        font.setPixelSize(26);
        font.setBold(true);
        painter.setFont(font);
        // At least as wide as it is tall, so one digit sits in a full circle of 34. Text measuring
        // 40 gives a badge of 52 starting at x = 12, its right edge still at 64.
        const qreal width = std::max<qreal>(34, QFontMetricsF(font).horizontalAdvance(count) + 12);
        const QRectF badge(64 - width, 30, width, 34);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brandPink());
        painter.drawRoundedRect(badge, 17, 17);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, count);
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

void TrayIcon::watchOrchestrators()
{
    // Running counts change often; one queued refresh takes a burst of changes at once.
    for (Orchestrator *orchestrator : m_model.orchestrators() + m_remote.remoteOrchestrators()) {
        // This method runs again for each change of the lists or runs, and the unique connections
        // keep that from doubling earlier ones. Qt can only tell duplicates apart for member
        // functions, so a lambda would not do as the slot here.
        for (auto signal : {&Orchestrator::retryAttemptsChanged, &Orchestrator::totalsChanged,
                            &Orchestrator::totalCostUSDChanged, &Orchestrator::statusChanged})
            connect(orchestrator, signal, this, &TrayIcon::scheduleRefresh, Qt::UniqueConnection);
        // New runs bring entries to watch: a run's last message and phase show in the panel.
        connect(orchestrator, &Orchestrator::runningChanged, this, &TrayIcon::watchOrchestrators,
                Qt::UniqueConnection);
        for (const auto &entry : orchestrator->running())
            connect(entry.get(), &RunningEntry::changed, this, &TrayIcon::scheduleRefresh, Qt::UniqueConnection);
    }
    scheduleRefresh();
}

void TrayIcon::scheduleRefresh()
{
    m_refresh->request();
}

void TrayIcon::refresh()
{
    const PanelFacts facts = panelFacts(m_model, m_remote);
    if (facts.working != m_shownCount) {
        m_shownCount = facts.working;
        m_icon->setIcon(iconFor(facts.working));
        m_icon->setToolTip(trayToolTip(facts.working));
    }
    if (m_panel && m_panel->isVisible())
        m_panel->setFacts(facts);
}

void TrayIcon::showPanel()
{
    if (!m_panel) {
        std::function<void()> openSettings;
        // Left empty when there is no handler: a lambda around nothing would still test true, and
        // the panel would show its Settings button.
        if (m_openSettings)
            openSettings = [this] {
                if (m_panel)
                    m_panel->hide();
                m_openSettings();
            };
        m_panel = new TrayPanel(panelActions(
            m_model, m_remote,
            [this] {
                if (m_panel)
                    m_panel->hide();
                m_openMainWindow();
            },
            [] { QApplication::quit(); }, openSettings));
        m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    }
    // Facts go in before the size is read, as the rows decide the height used for placing the
    // panel. A hidden panel gets no facts from refresh(), so its old ones may be stale.
    m_panel->setFacts(panelFacts(m_model, m_remote));
    m_panel->adjustSize();
    const QRect iconArea = m_icon->geometry();
    const QPoint anchor = iconArea.isValid() ? iconArea.bottomLeft() : QCursor::pos();
    QRect placed(anchor, m_panel->size());
    if (const QScreen *screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        // No room below, so the panel goes above the icon: with the icon's top at 1040 and a
        // height of 300, it covers 740 to 1039.
        if (placed.bottom() > area.bottom())
            placed.moveBottom((iconArea.isValid() ? iconArea.top() : anchor.y()) - 1);
        if (placed.right() > area.right())
            placed.moveRight(area.right());
        // Top and left are held last, so a panel larger than the screen loses its far edges and
        // keeps its header in view.
        placed.moveTop(std::max(placed.top(), area.top()));
        placed.moveLeft(std::max(placed.left(), area.left()));
    }
    m_panel->move(placed.topLeft());
    m_panel->show();
    m_panel->raise();
}

} // namespace corvane
