/*
 * Puts a terminal view in a rounded frame and connects it to the shell its plan names. A local
 * plan starts a process inside the view; the two remote kinds call an opener, whose bytes arrive
 * on another thread and are posted to the GUI thread, while keys and size changes go back to the
 * remote process. The end of either session reaches the exit handler, and destruction terminates
 * what was started.
 */
#include "ui/terminal/TerminalHost.h"

#include "ui/shell/OpenIn.h"
#include "ui/terminal/TerminalView.h"

#include <QApplication>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Holds the view for callbacks that may outlive it; read only on the GUI thread.
struct ViewBox
{
    // Other threads copy only the shared pointer to the box; the QPointer itself is touched on the
    // GUI thread, where the view is deleted.
    QPointer<TerminalView> view;
};

constexpr int focusRetryMs = 50;
// Attempt 0 runs at once and attempts 1 to 20 wait 50 ms each, so the last one comes after about
// 1000 ms.
constexpr int lastFocusAttempt = 20;

} // namespace

TerminalHost::TerminalHost(TerminalPlan plan, ExitHandler onExit, QWidget *parent)
    : QWidget(parent)
    , m_plan(std::move(plan))
    , m_onExit(std::move(onExit))
    , m_view(new TerminalView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setObjectName(QStringLiteral("terminalView"));
    m_view->setTerminalFont(TerminalView::defaultFont());
    m_view->setColors(QColor::fromRgbF(0.92f, 0.92f, 0.92f), QColor::fromRgbF(0.07f, 0.06f, 0.10f), QColor(0xaf, 0x52, 0xde));
    connect(m_view, &TerminalView::bell, this, [] { QApplication::beep(); });
    // What a program prints is outside input: only web addresses open, through the one gate.
    connect(m_view, &TerminalView::linkActivated, this, [](const QUrl &url) { openWebLink(url); });
    focusAttempt(0);
    if (const auto *local = std::get_if<TerminalPlan::Local>(&m_plan.kind)) {
        startLocal(*local);
    } else if (const auto *cloudflare = std::get_if<TerminalPlan::Cloudflare>(&m_plan.kind)) {
        m_view->setMinimumSize(900, 520);
        m_view->resize(900, 520);
        startRemote(QStringLiteral("the Cloudflare terminal"), cloudflare->open);
    } else if (const auto *server = std::get_if<TerminalPlan::Server>(&m_plan.kind)) {
        m_view->setMinimumSize(900, 520);
        m_view->resize(900, 520);
        startRemote(QStringLiteral("the terminal on the server"), server->open);
    }
}

// The view is a child widget, deleted only by the base destructor, so it can still be told to stop
// here. The remote is null for a local plan and after a failed open.
TerminalHost::~TerminalHost()
{
    if (m_view)
        m_view->terminateProcess();
    if (m_remote)
        m_remote->terminate();
}

void TerminalHost::startLocal(const TerminalPlan::Local &local)
{
    PtyProcess::Launch launch;
    launch.executable = local.executable;
    launch.arguments = local.args;
    // Each entry becomes one KEY=value string: the key LANG with the value C gives LANG=C.
    for (auto it = local.environment.cbegin(); it != local.environment.cend(); ++it)
        launch.environment << it.key() + QLatin1Char('=') + it.value();
    launch.cwd = local.cwd;
    QPointer<TerminalHost> self(this);
    // Connected before the start, so that a program that ends at once is still reported.
    connect(m_view, &TerminalView::processFinished, this, [self](std::optional<int> status) {
        if (self && self->m_onExit)
            self->m_onExit(status);
    });
    // startProcess returns a text only on failure; it is shown in the view, where the user would
    // have seen the shell.
    if (auto failed = m_view->startProcess(launch))
        m_view->feedText(QStringLiteral("Could not start ") + local.executable + QStringLiteral(": ") + *failed
                         + QStringLiteral("\r\n"));
}

void TerminalHost::startRemote(const QString &label, const RemoteTerminalOpener &opener)
{
    auto box = std::make_shared<ViewBox>();
    box->view = m_view;
    // Called on the channel's thread: only posts, in order, to the GUI thread.
    auto onBytes = [box](const QByteArray &chunk) {
        // Copies the bytes themselves: a plain QByteArray copy would share the chunk's buffer,
        // which may not outlive this call if it wraps raw memory.
        const QByteArray bytes(chunk.constData(), chunk.size());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [box, bytes] {
                if (box->view)
                    box->view->feed(bytes);
            },
            Qt::QueuedConnection);
    };
    // A missing opener, an error and a null process all end in the same message, such as "Could
    // not open the terminal on the server: no channel". The exit handler is not called then, as no
    // session began.
    auto opened = opener ? opener(120, 32, onBytes) : Result<std::shared_ptr<RemoteTerminalProcess>, QString>(QStringLiteral("no channel"));
    if (!opened || !opened.value()) {
        const QString reason = opened ? QStringLiteral("no channel") : opened.error();
        m_view->feedText(QStringLiteral("Could not open ") + label + QStringLiteral(": ") + reason + QStringLiteral("\r\n"));
        return;
    }
    m_remote = opened.value();
    // The connections hold the process weakly, so m_remote stays the host's only strong reference
    // to it; input that comes after the process is gone is dropped.
    std::weak_ptr<RemoteTerminalProcess> weakRemote = m_remote;
    connect(m_view, &TerminalView::inputBytes, this, [weakRemote](const QByteArray &bytes) {
        if (auto remote = weakRemote.lock())
            remote->send(bytes);
    });
    connect(m_view, &TerminalView::sizeChanged, this, [weakRemote](int columns, int rows) {
        if (auto remote = weakRemote.lock())
            remote->resize(columns, rows);
    });
    QPointer<TerminalHost> self(this);
    // The handler holds no strong reference to the process that stores it, which would keep that
    // process alive in a cycle. A failure text is written to the view before the exit is reported.
    m_remote->setFinishHandler([self, box](std::optional<int> status, std::optional<QString> failure) {
        // After the last output: the byte posts queued before this one run first.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, box, status, failure] {
                if (failure && box->view)
                    box->view->feedText(QStringLiteral("\r\n[") + *failure + QStringLiteral("]\r\n"));
                if (self && self->m_onExit)
                    self->m_onExit(status);
            },
            Qt::QueuedConnection);
    });
}

// A mask is a fixed region of pixels, so it is rebuilt at each size; with the old one, the area
// gained by growing would stay cut off.
void TerminalHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 10, 10);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void TerminalHost::focusAttempt(int attempt)
{
    // The view joins a window only once the sheet has laid it out: try for about a second.
    QPointer<TerminalView> view = m_view;
    // The timer is bound to this host, so a pending attempt is dropped when the host is destroyed.
    QTimer::singleShot(attempt == 0 ? 0 : focusRetryMs, this, [this, view, attempt] {
        if (!view)
            return;
        if (view->window() && view->isVisible()) {
            view->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (attempt < lastFocusAttempt)
            focusAttempt(attempt + 1);
    });
}

} // namespace corvane
