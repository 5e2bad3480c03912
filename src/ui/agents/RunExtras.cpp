/*
 * Builds the widgets that go with a run: a captioned value, the blocked hosts with their Allow
 * buttons, the strip of screenshots and the verification badge. The host row is redrawn whole from
 * its sets of hosts, which a click and the awaited write change. Thumbnails read and decode on the
 * screenshotDecoders() pool and take the result back on the GUI thread; a local one starts when
 * constructed, a server one when shown. The coroutines outlive the call that starts them, so they
 * hold a QPointer and check it after an await before they touch the widget.
 */
#include "ui/agents/RunExtras.h"

#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsLogic.h"
#include "ui/agents/AgentsStyle.h"
#include "ui/agents/ScreenshotFiles.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FlowLayout.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QFuture>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace corvane {
namespace {
using S = AgentsStyle::Size;

// The text label is handed out through textLabel when the caller must read it back later, as the
// title() methods do.
QWidget *symbolText(const QString &symbol, const QString &text, const QColor &color, QFont font, QWidget *parent,
                    QLabel **textLabel = nullptr)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto *icon = new QLabel(box);
    setSymbolPixmap(icon, symbol, QSize(14, 14), color);
    row->addWidget(icon);
    QLabel *label = plainLabel(text, box);
    setUiFont(label, font);
    setForeground(label, color);
    row->addWidget(label);
    row->addStretch();
    if (textLabel)
        *textLabel = label;
    return box;
}

// The wash of a host's capsule.
QColor hostChipFill()
{
    // Shared by the capsule's paint and the Allow text, whose ink is chosen for contrast against
    // this very wash.
    return Theme::withOpacity(Theme::brandAmber(), 0.14);
}

// A capsule of amber tint holding one host.
class HostChipWidget : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A radius of half the height makes the ends full half circles: a capsule 24 high gets
        // corners of 12.
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(path, hostChipFill());
    }
};
} // namespace

QWidget *miniStat(const QString &title, const QString &value, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(AgentsStyle::label(title, S::caption2, Theme::secondaryForeground(), QFont::Normal, false, box));
    QLabel *shown = AgentsStyle::label(value, S::callout, AgentsStyle::primaryText(), QFont::DemiBold, false, box);
    // The fixed name here and the title as the box's name let a statistic be found again through
    // findChild.
    shown->setObjectName(QStringLiteral("value"));
    column->addWidget(shown);
    box->setObjectName(title);
    return box;
}

// ---- blocked hosts ----

BlockedHostsRow::BlockedHostsRow(const QStringList &hosts, Orchestrator *orchestrator, QWidget *parent)
    : QWidget(parent), m_hosts(hosts), m_orchestrator(orchestrator)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(symbolText(QStringLiteral("network.badge.shield.half.filled"), blockedHostsTitle(hosts.size()),
                                 Theme::brandAmber(), AgentsStyle::font(S::caption, QFont::DemiBold), this, &m_title));
    m_chips = new QWidget(this);
    // The hosts wrap onto more lines where one would not hold them all.
    new FlowLayout(m_chips, 6);
    column->addWidget(m_chips);
    m_errorLabel = AgentsStyle::label({}, S::caption2, Theme::brandCoral(), QFont::Normal, false, this);
    m_errorLabel->setWordWrap(true);
    column->addWidget(m_errorLabel);
    m_refresh = new RefreshSchedule(this, [this] { rebuild(); });
    if (orchestrator)
        connect(orchestrator, &Orchestrator::configChanged, m_refresh, &RefreshSchedule::request);
    // Comes last because rebuild() uses the chips' layout and the error label made above.
    rebuild();
}

QString BlockedHostsRow::title() const { return m_title->text(); }

// Redraws all chips and the error line from m_hosts, the config, m_allowed, m_pending and m_error.
// It deletes the Allow buttons, so a pointer from allowButton() is good only until the next
// rebuild, and allow(), which runs inside a button's click, asks m_refresh instead of calling
// this.
void BlockedHostsRow::rebuild()
{
    auto *chips = static_cast<FlowLayout *>(m_chips->layout());
    // takeAt only detaches an item from the layout; the widget and the item must both be deleted,
    // or old chips would stay as children of m_chips and be found by name.
    while (QLayoutItem *item = chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Stays empty when the orchestrator is gone or has no config, which hostChip can tell apart
    // from an allowlist that is there but has no entries.
    std::optional<QStringList> configured;
    if (m_orchestrator && m_orchestrator->config())
        configured = m_orchestrator->config()->sandbox.network.allow;
    const QStringList allowedHere(m_allowed.begin(), m_allowed.end());
    for (const QString &host : m_hosts) {
        auto *chip = new HostChipWidget(m_chips);
        // The host is the chip's object name, the key by which allowButton() and showsCheckmark()
        // find it.
        chip->setObjectName(host);
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(6);
        row->addWidget(AgentsStyle::label(host, S::caption, AgentsStyle::primaryText(), QFont::Normal, true, chip));
        switch (hostChip(host, configured, allowedHere)) {
        case HostChip::allowed: {
            auto *check = new QLabel(chip);
            check->setObjectName(QStringLiteral("checkmark"));
            check->setPixmap(Symbols::icon(QStringLiteral("checkmark"), Theme::brandMint()).pixmap(11, 11));
            row->addWidget(check);
            break;
        }
        case HostChip::allowButton: {
            auto *button = new QToolButton(chip);
            button->setText(QStringLiteral("Allow"));
            button->setAutoRaise(true);
            setUiFont(button, AgentsStyle::font(S::caption2, QFont::DemiBold));
            // The action's violet, as dark or as light as the capsule's wash needs it.
            followPalette(button, [button] {
                const QColor ink = Theme::readableText(Theme::brandViolet(), QGuiApplication::palette(), hostChipFill());
                setStyleSheetOnce(button, QStringLiteral("QToolButton{border:none;padding:0;color:%1}").arg(ink.name()));
            });
            setPlainToolTip(button, allowHelp(host));
            button->setCursor(Qt::PointingHandCursor);
            button->setEnabled(!m_pending.contains(host)); // one write at a time per host
            connect(button, &QToolButton::clicked, this, [this, host] { allow(host); });
            row->addWidget(button);
            break;
        }
        case HostChip::none: break;
        }
        chips->addWidget(chip);
    }
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

// Starts writing one host to the allowlist. The host enters m_pending before the refresh, so the
// rebuilt button is disabled, and a second click before that is turned away here. An earlier error
// is dropped, whichever host it was for.
void BlockedHostsRow::allow(const QString &host)
{
    if (!m_orchestrator || m_pending.contains(host))
        return;
    m_pending.insert(host);
    m_error.reset();
    m_refresh->request();
    // WORKFLOW.md is read and written off the GUI thread; the row may be gone when it is done.
    [](QPointer<BlockedHostsRow> self, QPointer<Orchestrator> orchestrator, QString host) -> QCoro::Task<> {
        // The lambda captures nothing and takes its arguments by value, so they live in the
        // coroutine's frame. That matters for the host: the caller's reference points into the
        // clicked button's connection, which the next rebuild destroys.
        auto allowing = orchestrator->allowHost(host);
        const Result<void, QString> result = co_await allowing;
        if (!self)
            co_return;
        // Leaves the pending set on success and on failure alike, so after an error the button can
        // be pressed again.
        self->m_pending.remove(host);
        if (result.ok())
            self->m_allowed.insert(host);
        else
            self->m_error = result.error();
        self->m_refresh->request();
    }(this, m_orchestrator, host);
}

QToolButton *BlockedHostsRow::allowButton(const QString &host) const
{
    // Only direct children are searched, since the chips sit right under m_chips; if a host is
    // listed twice, the first chip answers.
    QWidget *chip = m_chips->findChild<QWidget *>(host, Qt::FindDirectChildrenOnly);
    return chip ? chip->findChild<QToolButton *>() : nullptr;
}

bool BlockedHostsRow::showsCheckmark(const QString &host) const
{
    QWidget *chip = m_chips->findChild<QWidget *>(host, Qt::FindDirectChildrenOnly);
    return chip && chip->findChild<QLabel *>(QStringLiteral("checkmark"));
}

// isHidden() asks only whether the label itself was hidden, so the error can be read even while
// the row is not on screen.
QString BlockedHostsRow::errorText() const { return m_errorLabel->isHidden() ? QString() : m_errorLabel->text(); }

// ---- screenshots ----

ScreenshotThumb::ScreenshotThumb(QWidget *parent) : QToolButton(parent)
{
    setFixedSize(thumbnailSize);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

// Queued jobs share ownership of this flag, so they can still read it after the thumbnail is
// destroyed, and they skip their work once it is set.
ScreenshotThumb::~ScreenshotThumb()
{
    *m_gone = true;
}

// The loading mark matters only without an image: paintEvent draws a non-null image whatever the
// flag says.
void ScreenshotThumb::setImage(const QImage &image, bool loading)
{
    m_image = image;
    m_loading = loading;
    update();
}

void ScreenshotThumb::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = rect();
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline on pixels and keeps it inside the widget.
    shape.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (!m_image.isNull()) {
        painter.save();
        painter.setClipPath(shape);
        // Fills the frame and crops the overhang evenly. A 320 × 400 image in the 160 × 100 frame
        // scales to 160 × 200 and is drawn from y = -50, so 50 are cut off above and below.
        const QSizeF scaled = m_image.deviceIndependentSize().scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF((frame.width() - scaled.width()) / 2, (frame.height() - scaled.height()) / 2),
                                 scaled),
                          m_image);
        // The clip is lifted before the outline is drawn, as it would cut off the outer half of
        // the stroke.
        painter.restore();
        painter.setPen(QPen(QColor(255, 255, 255, 31), 1));
        painter.drawPath(shape);
        return;
    }
    painter.fillPath(shape, QColor(127, 127, 127, 30));
    if (m_loading) {
        painter.setPen(Theme::secondaryForeground());
        painter.drawText(frame, Qt::AlignCenter, QStringLiteral("…"));
        return;
    }
    Symbols::paint(painter, QRectF(frame.center() - QPointF(12, 12), QSizeF(24, 24)), QStringLiteral("photo"),
                   Theme::secondaryForeground());
}

// Touches no member after the await, so it may finish after the thumbnail is gone; the caller must
// check that before using the image.
QCoro::Task<QImage> ScreenshotThumb::decoded(std::function<std::optional<QByteArray>()> read)
{
    // Read here on the GUI thread, because the worker must not touch the widget.
    const qreal ratio = std::max<qreal>(1, devicePixelRatioF());
    const std::shared_ptr<const std::atomic_bool> gone = m_gone;
    // The future is made in its own statement: a lambda temporary inside the awaited expression
    // is destroyed twice by this compiler.
    QFuture<QImage> decoding = QtConcurrent::run(&screenshotDecoders(), [read = std::move(read), gone, ratio] {
        if (*gone)
            return QImage();
        // The flag is checked again after the read, so a thumbnail that went meanwhile costs no
        // decoding.
        const std::optional<QByteArray> bytes = read();
        return bytes && !*gone ? screenshotThumbnail(*bytes, thumbnailSize, ratio) : QImage();
    });
    co_return co_await decoding;
}

// The arguments are taken by value because the click that passes them returns long before the copy
// is written.
QCoro::Task<> ScreenshotThumb::openCopy(std::function<std::optional<QByteArray>()> read, QUuid run, int index,
                                        AgentsContext context)
{
    QPointer<ScreenshotThumb> self(this);
    const std::shared_ptr<const std::atomic_bool> gone = m_gone;
    const QString tempRoot = context.tempRoot;
    QFuture<std::optional<QString>> writing =
        QtConcurrent::run(&screenshotDecoders(), [read = std::move(read), gone, run, index, tempRoot]() -> std::optional<QString> {
            // This is the one check of the flag here: once reading has begun, the copy is written
            // even if the thumbnail goes, but it is then not opened and no signal is sent.
            const std::optional<QByteArray> bytes = *gone ? std::nullopt : read();
            const std::optional<QByteArray> png = bytes ? pngData(*bytes) : std::nullopt;
            if (!png)
                return std::nullopt;
            const auto written = writeScreenshotCopy(*png, run, index, tempRoot);
            return written ? std::optional(written.value()) : std::nullopt;
        });
    const std::optional<QString> path = co_await writing;
    if (!self)
        co_return;
    // Without a path nothing is opened, and copyFinished reports false, as it does when openUrl
    // fails.
    const bool opened = path && context.desktopServices().openUrl(QUrl::fromLocalFile(*path));
    Q_EMIT copyFinished(opened);
}

LocalScreenshot::LocalScreenshot(const QString &path, const QUuid &run, int index, const AgentsContext &context,
                                 QWidget *parent)
    : ScreenshotThumb(parent), m_path(path), m_run(run), m_index(index), m_context(context)
{
    setPlainToolTip(this, QFileInfo(path).fileName());
    // Only bytes that decode as an image are ever shown or handed on, as our own PNG copy.
    connect(this, &QToolButton::clicked, this, [this] {
        // Does nothing while loading or after a failed decode. The file is read anew, so the copy
        // shows its content at the time of the click, not of the thumbnail.
        if (hasImage())
            openCopy([path = m_path] { return readScreenshotFile(path); }, m_run, m_index, m_context);
    });
    setImage({}, true);
    load();
}

QCoro::Task<> LocalScreenshot::load()
{
    QPointer<LocalScreenshot> self(this);
    // The task is made in its own statement: a lambda temporary inside the awaited expression is
    // destroyed twice by this compiler.
    auto decoding = decoded([path = m_path] { return readScreenshotFile(path); });
    const QImage thumbnail = co_await decoding;
    if (!self)
        co_return;
    // A null image with loading off gives the photo placeholder, so an unreadable file ends here
    // too.
    setImage(thumbnail, false);
    Q_EMIT loadFinished();
}

RemoteScreenshot::RemoteScreenshot(const QString &name, const QUuid &run, int index, Orchestrator *orchestrator,
                                   const AgentsContext &context, QWidget *parent)
    : ScreenshotThumb(parent), m_name(name), m_run(run), m_index(index), m_orchestrator(orchestrator),
      m_context(context)
{
    connect(this, &QToolButton::clicked, this, [this] {
        // Uses the bytes already held, so opening needs no second fetch.
        if (m_picture)
            openCopy([picture = *m_picture] { return std::optional(picture); }, m_run, m_index, m_context);
    });
    refresh();
}

// Derives all that shows from m_picture and m_failed: with a picture the thumbnail, clickable;
// with neither, the busy mark; after a failure alone, the placeholder. Without a picture the
// button is disabled.
void RemoteScreenshot::refresh()
{
    const bool loaded = m_picture.has_value();
    setEnabled(loaded);
    // Once an image is here, an earlier failure is history and says nothing about what shows.
    setPlainToolTip(this, remoteScreenshotHelp(m_name, m_failed && !loaded));
    setImage(loaded ? m_thumbnail : QImage(), !loaded && !m_failed);
}

void RemoteScreenshot::showEvent(QShowEvent *event)
{
    ScreenshotThumb::showEvent(event);
    load();
}

// Fetches the bytes, decodes them, and keeps them only if they gave an image. No files source, an
// answer without bytes and bytes that do not decode all count as failure.
QCoro::Task<> RemoteScreenshot::load()
{
    QPointer<RemoteScreenshot> self(this);
    // Each load outdates the ones before it. If the thumbnail is shown again during load 1, load 2
    // sets the counter to 2, and load 1 then finds 1 != 2 and ends without changing anything or
    // emitting loadFinished.
    const int generation = ++m_generation;
    std::shared_ptr<RemoteRunFiles> files =
        m_context.remoteFiles && m_orchestrator ? m_context.remoteFiles(m_orchestrator) : nullptr;
    std::optional<QByteArray> picture;
    QImage thumbnail;
    if (files) {
        // Copies in the coroutine's frame stay valid during the request even if the thumbnail is
        // destroyed.
        const QUuid run = m_run;
        const int index = m_index;
        const RemoteRunFiles::ArtifactAnswer answer = co_await files->artifact(run, index);
        if (!self || generation != self->m_generation)
            co_return;
        if (const auto *bytes = std::get_if<QByteArray>(&answer)) {
            auto decoding = decoded([bytes = *bytes] { return std::optional(bytes); });
            thumbnail = co_await decoding;
            if (!self || generation != self->m_generation)
                co_return;
            if (!thumbnail.isNull())
                picture = *bytes;
        }
    }
    if (picture) {
        m_picture = std::move(picture);
        m_thumbnail = thumbnail;
    } else {
        // An earlier picture is kept when a later fetch fails; refresh() then goes on showing it.
        m_failed = true;
    }
    refresh();
    Q_EMIT loadFinished();
}

ScreenshotStrip::ScreenshotStrip(const QStringList &paths, const QUuid &run, Orchestrator *orchestrator,
                                 const AgentsContext &context, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(symbolText(QStringLiteral("camera.viewfinder"), screenshotsTitle(paths.size()),
                                 Theme::secondaryForeground(), AgentsStyle::font(S::caption, QFont::DemiBold), this,
                                 &m_title));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll, 6, Qt::Horizontal);
    // The thumbnails are 100 high; the scroll bar's height is added so that it does not cover
    // them.
    scroll->setFixedHeight(100 + scroll->horizontalScrollBar()->sizeHint().height());
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget(scroll);

    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const bool remote = orchestrator && orchestrator->remote;
    // The position in paths is also the artifact's index on the server and the number in the
    // copy's file name, so the order must stay as given.
    for (int index = 0; index < paths.size(); ++index) {
        const QString name = QFileInfo(paths.at(index)).fileName();
        ScreenshotThumb *thumb = nullptr;
        // A server run's paths give only the file name for the tooltip; without an orchestrator
        // they are taken as local files.
        if (remote)
            thumb = new RemoteScreenshot(name, run, index, orchestrator, context, strip);
        else
            thumb = new LocalScreenshot(paths.at(index), run, index, context, strip);
        m_thumbs.append(thumb);
        row->addWidget(thumb);
    }
    row->addStretch();
    scroll->setWidget(strip);
    strip->setAutoFillBackground(false); // setWidget turned it on
    column->addWidget(scroll);
}

QString ScreenshotStrip::title() const { return m_title->text(); }

ChecksBadge::ChecksBadge(const std::optional<QList<VerificationRound>> &rounds, QWidget *parent) : QLabel(parent)
{
    const ChecksBadgeFacts facts = checksBadge(rounds);
    setTextFormat(Qt::PlainText);
    setPlainToolTip(this, facts.help);
    setUiFont(this, AgentsStyle::font(S::callout));
    if (!facts.symbol.isEmpty()) {
        // paintFacts() shows a pixmap when there is a symbol, so the figures must be given to
        // assistive tools as text here.
        setAccessibleName(facts.text);
        setObjectName(facts.symbol);
    }
    // The facts are captured by value, since the callback runs again on palette changes, long
    // after the constructor's local is gone.
    followPalette(this, [this, facts] { paintFacts(facts); });
}

void ChecksBadge::paintFacts(const ChecksBadgeFacts &facts)
{
    QColor color = Theme::tertiaryForeground();
    if (facts.tone == ChecksBadgeFacts::Tone::red)
        color = Theme::readableText(QColor(0xFF, 0x3B, 0x30));
    else if (facts.tone == ChecksBadgeFacts::Tone::green)
        color = Theme::readableText(QColor(0x34, 0xC7, 0x59));
    setForeground(this, color);
    if (facts.symbol.isEmpty()) {
        setText(facts.text);
        return;
    }
    // Icon and digits side by side in one label keep the table cell a single widget.
    const QPixmap icon = Symbols::icon(facts.symbol, color).pixmap(12, 12);
    // The width is 14 for the icon plus the text's advance plus 4. Digits 21 wide give 39; they
    // start at x = 16, which leaves 23 for them.
    QPixmap picture(QSize(14, 14) + QSize(fontMetrics().horizontalAdvance(facts.text) + 4, 0));
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(0, 1, icon);
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(QRect(16, 0, picture.width() - 16, 14), Qt::AlignVCenter | Qt::AlignLeft, facts.text);
    // Painting must end before the pixmap is handed to the label, which copies it.
    painter.end();
    setPixmap(picture);
}

} // namespace corvane
