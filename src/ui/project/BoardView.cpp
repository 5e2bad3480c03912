/*
 * Draws the issue board and turns clicks, drags and menu choices into calls on the orchestrator.
 * Orchestrator signals and the filter field ask the refresh schedule for a redraw; the redraw
 * reads the state afresh, sorts the issues into columns by name, and each column hands them to
 * cards kept by issue id. Columns report drags, drops and clicks back to the board, which alone
 * asks for a move. Widgets are reused across redraws, so the order of removing, inserting and
 * retiring them matters, above all while a card is being dragged.
 */
#include "ui/project/BoardView.h"

#include "app/AppModel.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "tracker/LocalTracker.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/BoardRecord.h"
#include "orchestrator/RemoteProjectLink.h"
#include "ui/project/IssueSheets.h"
#include "ui/project/PageSymbols.h"
#include "ui/project/ProjectLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Components.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Without an orchestrator the brand colour stands in, so cards and buttons can still be built.
QColor projectColorOf(const Orchestrator *orchestrator)
{
    return orchestrator ? Theme::projectColor(orchestrator->project().colorIndex) : Theme::brandIndigo();
}

// Each map is asked for the id before its value is read, so a fact the orchestrator does not hold
// stays at its default instead of becoming an empty entry that looks set.
CardFacts cardFactsFor(const Orchestrator &o, const Issue &issue)
{
    CardFacts facts;
    facts.running = o.running().contains(issue.id);
    if (o.ledger().parked.contains(issue.id))
        facts.parked = o.ledger().parked.value(issue.id);
    if (o.retryAttempts().contains(issue.id))
        facts.retry = o.retryAttempts().value(issue.id);
    if (o.linkedWaits().contains(issue.id))
        facts.waits = o.linkedWaits().value(issue.id);
    facts.dispatchable = issue.dispatchable;
    return facts;
}

// A column's count sits in a capsule of the column's colour at this opacity.
constexpr qreal countWash = 0.18;

// The ink is chosen against the washed colour and not against the bare window, since that is what
// lies behind the digits. The capsule in an open column and the one on a folded strip both take it
// from here, so they match.
QColor countInk(const QColor &column)
{
    return Theme::readableText(column, QGuiApplication::palette(), Theme::withOpacity(column, countWash));
}

// An empty symbol or text adds no label at all. The text label is named "text" so that a caller
// can find it again and change it later; a caller that wants this must pass at least a space, as
// the card does for its turn and token counts.
QWidget *symbolAndText(const QString &symbol, const QString &text, const QColor &color, const QFont &font, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    if (!symbol.isEmpty())
        row->addWidget(pageSymbolLabel(symbol, font.pixelSize() + 1, color, box));
    if (!text.isEmpty()) {
        QLabel *label = styledLabel(text, font, color, box);
        label->setObjectName(QStringLiteral("text"));
        row->addWidget(label);
    }
    return box;
}

} // namespace

// ---- column parts ----

CountCapsule::CountCapsule(const QColor &color, QWidget *parent) : QLabel(parent), m_color(color)
{
    setTextFormat(Qt::PlainText);
    setUiFont(this, uiFont(11, QFont::Bold, true));
    setContentsMargins(7, 1, 7, 1);
    // The column's colour on its own wash, as dark or as light as the scheme needs it to read.
    followPalette(this, [this] {
        const QColor ink = countInk(m_color);
        // Setting a palette raises a palette change on this very widget. Stopping when the ink is
        // already right keeps one change from leading to another.
        if (palette().color(QPalette::WindowText) == ink)
            return;
        QPalette shown = palette();
        shown.setColor(QPalette::WindowText, ink);
        setPalette(shown);
    });
}

void CountCapsule::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QLabel's own paint starts one, because a widget
        // can have only one active painter at a time. The capsule must also come first, or it
        // would cover the number.
        QPainter p(this);
        paintTintedCapsule(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_color, countWash);
    }
    setAlignment(Qt::AlignCenter);
    QLabel::paintEvent(event);
}

void EmptySlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor stroke = Theme::secondaryForeground();
    stroke.setAlphaF(0.35);
    QPen pen(stroke, 1);
    // Dash lengths count in pen widths, so with a pen of width 1 this is 5 pixels drawn and 4 left
    // open.
    pen.setDashPattern({5, 4});
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

FoldedStrip::FoldedStrip(const QString &name, const QColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_color(color)
{
    setCursor(Qt::PointingHandCursor);
    // Gives the strip its tooltip from the start, before the column has passed any cards.
    setCount(0);
}

void FoldedStrip::setCount(qsizetype count)
{
    // The count is also part of the tooltip, so both are renewed here; paintEvent reads m_count
    // when the repaint comes.
    m_count = count;
    setPlainToolTip(this, QStringLiteral("%1 · %2 — click to open the column").arg(m_name, issueCountText(count)));
    update();
}

void FoldedStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything is centred on this line and stacked by fixed offsets: the symbol takes 0 to 14
    // and the capsule starts at 22. The offsets must agree with nameTop(): if textLength(17) gives
    // 17, the capsule ends at 39 and the name starts 11 below it, at 50.
    const int middle = width() / 2;
    Symbols::paint(p, QRectF(middle - 7, 0, 14, 14), Theme::stateSymbol(m_name), Theme::readableText(m_color, palette()));
    // The count in a capsule of the column's colour, then the name reading down the strip.
    const QFont countFont = uiFont(11, QFont::Bold, true);
    const QString count = QString::number(m_count);
    // Twelve pixels more than the digits, six on each side, so the capsule grows with the number.
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count) + 12;
    const QRectF capsule(middle - countWidth / 2.0, 22, countWidth, textLength(17));
    paintTintedCapsule(p, capsule, m_color, countWash);
    p.setFont(countFont);
    p.setPen(countInk(m_color));
    p.drawText(capsule, Qt::AlignCenter, count);
    const QFont nameFont = uiFont(14, QFont::DemiBold);
    p.setFont(nameFont);
    p.setPen(palette().color(QPalette::WindowText));
    const int top = nameTop();
    const int length = height() - top;
    // After the move and the quarter turn the x axis runs down the strip. The name is therefore
    // laid out as a normal line whose width is the height left below nameTop(), and half the line
    // height is taken off to centre it across the strip. Nothing upright can be drawn after this
    // point.
    p.translate(middle, top);
    p.rotate(90);
    const QFontMetrics metrics(nameFont);
    p.drawText(QRectF(0, -metrics.height() / 2.0, length, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(m_name, Qt::ElideRight, length));
}

int FoldedStrip::nameTop()
{
    // Under the symbol and the count's capsule.
    return 22 + textLength(17) + 11;
}

// Asks for no width, because setFolded() fixes that on the column. The height leaves room for the
// whole name plus 8 pixels, so eliding only starts when the strip is given less than this.
QSize FoldedStrip::minimumSizeHint() const
{
    return {0, nameTop() + QFontMetrics(uiFont(14, QFont::DemiBold)).horizontalAdvance(m_name) + 8};
}

// Letting go outside the strip does not count, so a press can be taken back by moving away first.
void FoldedStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

// ---- CardBadgeView ----

CardBadgeView::CardBadgeView(QWidget *parent) : QWidget(parent), m_due(std::make_shared<QDateTime>())
{
    setObjectName(QStringLiteral("badge"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    m_dot = new StatusDotWidget(Theme::brandMint(), true, 5, this);
    row->addWidget(m_dot);
    m_symbol = new QLabel(this);
    m_symbol->setFixedSize(11, 11);
    row->addWidget(m_symbol);
    m_text = styledLabel(QString(), uiFont(10, QFont::DemiBold), Theme::secondaryForeground(), this);
    row->addWidget(m_text);
    // The countdown's callback holds its own share of the date. setBadge() can then write a new
    // due time into it without making a new label, and the date lives as long as the callback
    // does.
    const std::shared_ptr<QDateTime> due = m_due;
    m_countdown = new TickingTextLabel([due](const QDateTime &now) { return countdownText(*due, now); }, this);
    setUiFont(m_countdown, uiFont(10, QFont::DemiBold));
    row->addWidget(m_countdown);
    hide();
}

// Two choices shape the badge: an agent shows the dot in place of a symbol, and a retry shows the
// ticking countdown in place of the fixed text. The two properties are set before the early
// return, so they are right for a hidden badge too; its inner widgets keep their last content
// until the next visible kind.
void CardBadgeView::setBadge(const CardBadge &badge)
{
    setProperty("badgeText", badge.text);
    setProperty("badgeKind", int(badge.kind));
    setVisible(badge.kind != CardBadge::Kind::none);
    if (badge.kind == CardBadge::Kind::none)
        return;
    const bool agent = badge.kind == CardBadge::Kind::agent;
    const bool retry = badge.kind == CardBadge::Kind::retry;
    m_dot->setVisible(agent);
    if (agent)
        m_dot->setState(badge.color, true);
    m_symbol->setVisible(!agent && !badge.symbol.isEmpty());
    // isVisibleTo() asks whether the symbol would show if the badge did. A plain isVisible() is
    // false while the card is not yet on screen, and the first picture would be skipped. The
    // picture is drawn again only for a new symbol or colour, as refreshes are frequent.
    if (m_symbol->isVisibleTo(this) && (badge.symbol != m_shownSymbol || badge.color != m_shownColor)) {
        m_shownSymbol = badge.symbol;
        m_shownColor = badge.color;
        m_symbol->setPixmap(QPixmap::fromImage(
            Symbols::image(pageSymbol(badge.symbol), {11, 11}, badge.color, m_symbol->devicePixelRatioF())));
    }
    m_text->setVisible(!retry && !badge.text.isEmpty());
    m_text->setText(badge.text);
    setUiFont(m_text, uiFont(10, agent ? QFont::Bold : QFont::DemiBold));
    setForeground(m_text, badge.color);
    m_countdown->setVisible(retry);
    if (retry) {
        *m_due = badge.dueAt;
        setForeground(m_countdown, badge.color);
        // Shows the new due time at once, without waiting for the next tick.
        m_countdown->refresh();
    }
    if (badge.toolTip.isNull())
        setToolTip(QString());
    else
        setPlainToolTip(this, badge.toolTip);
}

// ---- IssueCard ----

IssueCard::IssueCard(const Issue &issue, Orchestrator *orchestrator, QWidget *parent)
    : QFrame(parent), m_issue(issue), m_orchestrator(orchestrator), m_layout(new QVBoxLayout(this)),
      m_startedAt(std::make_shared<QDateTime>())
{
    setObjectName(QStringLiteral("issueCard"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Makes a right click emit customContextMenuRequested, which the column connects to the
    // board's menu when it makes the card.
    setContextMenuPolicy(Qt::CustomContextMenu);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(8);

    // The card's parts are made once and updated in place: a tick, a message or a hover never
    // rebuilds them, so the pointer over a card never finds a widget replaced under it.
    m_top = new QHBoxLayout;
    m_top->setSpacing(6);
    // The stretch starts at position 0 and the badge follows it. refresh() later puts the
    // identifier chip at 0 and the priority glyph at 1, which pushes the stretch along and leaves
    // the badge at the right edge.
    m_top->addStretch(1);
    m_badge = new CardBadgeView(this);
    m_top->addWidget(m_badge);
    m_layout->addLayout(m_top);

    m_title = new CrossFadeText(uiFont(13, QFont::Medium), palette().color(QPalette::WindowText), 3, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_layout->addWidget(m_title);

    m_run = new QWidget(this);
    m_run->setObjectName(QStringLiteral("run"));
    auto *run = new QVBoxLayout(m_run);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(8);
    m_shimmer = new WorkingShimmerWidget(projectColorOf(orchestrator), m_run);
    run->addWidget(m_shimmer);
    m_status = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), 2, m_run);
    m_status->setObjectName(QStringLiteral("status"));
    run->addWidget(m_status);
    auto *metrics = new QHBoxLayout;
    metrics->setSpacing(10);
    const QFont small = uiFont(10);
    auto *turn = symbolAndText(QStringLiteral("arrow.triangle.turn.up.right.circle"), QStringLiteral(" "),
                               Theme::secondaryForeground(), small, m_run);
    turn->setObjectName(QStringLiteral("turn"));
    m_turn = turn->findChild<QLabel *>(QStringLiteral("text"));
    metrics->addWidget(turn);
    auto *tokens = symbolAndText(QStringLiteral("text.word.spacing"), QStringLiteral(" "), Theme::secondaryForeground(), small, m_run);
    tokens->setObjectName(QStringLiteral("tokens"));
    m_tokens = tokens->findChild<QLabel *>(QStringLiteral("text"));
    metrics->addWidget(tokens);
    metrics->addStretch(1);
    // Shared with the ticking label in the same way as the badge's due time: refresh() writes the
    // start time into it and the label reads it on each tick.
    const std::shared_ptr<QDateTime> startedAt = m_startedAt;
    m_elapsed = new TickingTextLabel([startedAt](const QDateTime &now) { return elapsedText(*startedAt, now); }, m_run);
    setUiFont(m_elapsed, small);
    setForeground(m_elapsed, Theme::secondaryForeground());
    metrics->addWidget(m_elapsed);
    run->addLayout(metrics);
    m_run->hide();
    m_layout->addWidget(m_run);

    m_waits = new ClippedRow(4, this);
    m_waits->setObjectName(QStringLiteral("waits"));
    m_waits->hide();
    m_layout->addWidget(m_waits);
    m_labels = new ClippedRow(4, this);
    m_labels->setObjectName(QStringLiteral("labels"));
    m_labels->hide();
    m_layout->addWidget(m_labels);
    // Fills the parts just made; it has to come last because refresh() uses nearly all of them.
    refresh();
}

void IssueCard::setIssue(const Issue &issue)
{
    m_issue = issue;
    refresh();
}

// Reads the orchestrator's present state for this issue and compares it with what the card showed
// last. Text is set in place, while the chip, glyph, pills and labels are made anew only when
// their remembered value differs. Without an orchestrator the card stays as it was.
void IssueCard::refresh()
{
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    const QColor color = projectColorOf(&o);

    // Identifier and priority: replaced only when what they show changed.
    if (!m_chip || m_chipColor != color || m_chipIdentifier != m_issue.identifier) {
        // Deleting a widget also takes it out of its layout, so the new chip can go back to
        // position 0 and the glyph returns to 1. The chip must be handled before the glyph: on the
        // first run, a glyph inserted at 1 with no chip at 0 would land behind the stretch.
        delete m_chip;
        m_chip = new IdentifierChipWidget(m_issue.identifier, color, this);
        m_chipColor = color;
        m_chipIdentifier = m_issue.identifier;
        m_top->insertWidget(0, m_chip);
    }
    const std::optional<int> priority = m_issue.priority ? std::optional<int>(int(*m_issue.priority)) : std::nullopt;
    // The null test covers the first run: an issue without a priority equals the remembered value
    // while that is still empty, and would otherwise get no glyph.
    if (!m_glyph || m_glyphPriority != priority) {
        delete m_glyph;
        m_glyph = new PriorityGlyphWidget(priority, this);
        m_glyphPriority = priority;
        m_top->insertWidget(1, m_glyph);
    }
    m_badge->setBadge(cardBadge(cardFactsFor(o, m_issue)));

    m_title->setText(m_issue.title);
    setPlainToolTip(m_title, m_issue.title);

    const auto entry = o.runningEntry(m_issue.id);
    // Only the border drawn in paintEvent() depends on this flag, so a repaint is asked for just
    // when a run starts or ends.
    if (m_running != (entry != nullptr)) {
        m_running = entry != nullptr;
        update();
    }
    m_run->setVisible(entry != nullptr);
    if (entry) {
        m_status->setText(cardStatusText(entry->lastMessage(), entry->phase()));
        m_turn->setText(turnText(entry->turnCount()));
        m_tokens->setText(Theme::tokenCountText(entry->tokens().total));
        // Assigned only when another run has begun, for instance after a retry, and then shown at
        // once; in between the label ticks by itself.
        if (*m_startedAt != entry->startedAt()) {
            *m_startedAt = entry->startedAt();
            m_elapsed->refresh();
        }
    }

    const QStringList waits = o.linkedWaits().contains(m_issue.id) ? waitPillTexts(o.linkedWaits().value(m_issue.id))
                                                                   : QStringList{};
    if (waits != m_shownWaits) {
        m_shownWaits = waits;
        // Only direct children are listed, because a pill deletes its own inner widgets. A deep
        // search would list those as well and delete them a second time.
        qDeleteAll(m_waits->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        QList<QWidget *> pills;
        for (const QString &text : waits)
            pills << new PillWidget({text, Theme::brandSky(), pageSymbol(QStringLiteral("link")), false, {}}, m_waits);
        m_waits->setWidgets(pills);
        m_waits->setVisible(!pills.isEmpty());
    }

    const LabelsRow labels = labelsRow(m_issue.labels, m_issue.blockedBy.size());
    // The "more" text and the blocker text are part of the comparison, so the row is also rebuilt
    // when only the hidden labels or the blockers change. With shown labels a and b, a change of
    // the last entry alone makes the lists differ.
    const QStringList shownLabels = labels.shown + QStringList{labels.more, labels.blockers.value_or(QString())};
    if (shownLabels != m_shownLabels) {
        m_shownLabels = shownLabels;
        qDeleteAll(m_labels->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        QList<QWidget *> items;
        for (const QString &label : labels.shown)
            items << new PillWidget({label, labelColor(label), {}, false, {}}, m_labels);
        if (!labels.more.isEmpty())
            items << styledLabel(labels.more, uiFont(10), Theme::secondaryForeground(), m_labels);
        if (labels.blockers)
            items << new PillWidget({*labels.blockers, Theme::brandCoral(), pageSymbol(QStringLiteral("link")), false, {}}, m_labels);
        m_labels->setWidgets(items);
        m_labels->setVisible(labels.visible());
    }
}

void IssueCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the shadow inside the widget. In a card 100 high the body spans 2
    // to 96 and its shadow ends at 98; under the pointer the body rises to end at 95 and the
    // shadow, 5 lower, ends at 100, just at the edge. A deeper shadow needs a larger bottom inset
    // or it is cut off.
    const QRectF r = QRectF(rect()).adjusted(1, 2, -1, -4).translated(0, m_hovering ? -1 : 0);
    // A soft shadow under the card, deeper while the pointer is over it.
    QPainterPath shadow;
    shadow.addRoundedRect(r.translated(0, m_hovering ? 5 : 2), 14, 14);
    p.fillPath(shadow, QColor(0, 0, 0, m_hovering ? 30 : 12));
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    QColor base = palette().color(QPalette::Window);
    base.setAlphaF(m_hovering ? 0.75 : 0.55);
    p.fillPath(path, base);
    if (m_running) {
        p.setPen(QPen(QBrush(Theme::brandHorizontal(r)), 1.5));
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    }
    p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
}

void IssueCard::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QFrame::enterEvent(event);
}

void IssueCard::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QFrame::leaveEvent(event);
}

// Only notes where the press began. Whether it becomes a click or a drag is settled by the move
// and release handlers.
void IssueCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressAt = event->position().toPoint();
    }
    QFrame::mousePressEvent(event);
}

void IssueCard::mouseMoveEvent(QMouseEvent *event)
{
    // Movement shorter than the platform's drag distance is taken as an unsteady click and starts
    // nothing.
    if (!m_pressed || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag runs, so that the release is not taken for a click and further moves
    // do not start a second drag.
    m_pressed = false;
    // The drag carries the issue's id as plain text, under a picture of the card.
    auto *mime = new QMimeData;
    mime->setText(m_issue.id);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap picture = grab();
    QPixmap faded(picture.size());
    // The copy keeps the pixel ratio of the grabbed picture; without it the picture would appear
    // too large on a scaled display.
    faded.setDevicePixelRatio(picture.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        QPainter p(&faded);
        p.setOpacity(0.9);
        p.drawPixmap(0, 0, picture);
    }
    drag->setPixmap(faded);
    drag->setHotSpot(m_pressAt);
    // exec() runs an event loop of its own until the drag ends, and a refresh inside it may drop
    // this card from its column. The flag tells retire() to leave the object alive, since this
    // method still needs it. The deletion put off there is made up for once exec() returns.
    m_dragging = true;
    drag->exec(Qt::MoveAction | Qt::CopyAction);
    m_dragging = false;
    if (m_retired)
        deleteLater();
}

// Takes the card out of use for good. It vanishes at once, but is deleted here only when no drag
// runs from it; otherwise mouseMoveEvent() deletes it at the end of the drag. The caller must
// already have dropped its own pointer to the card.
void IssueCard::retire()
{
    m_retired = true;
    hide();
    if (!m_dragging)
        deleteLater();
}

// A click is a left press that did not grow into a drag. The signal goes out last, after the
// pressed state is cleared and the base class is done.
void IssueCard::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton;
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (click)
        Q_EMIT clicked(m_issue.id);
}

// ---- BoardColumn ----

BoardColumn::BoardColumn(const QString &name, BoardView *board, QWidget *parent) : QFrame(parent), m_name(name), m_board(board)
{
    setObjectName(QStringLiteral("column"));
    setProperty("columnName", name);
    setAcceptDrops(true);
    setFixedWidth(boardColumnMaxWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    const QColor color = Theme::stateColor(name);
    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(4, 0, 4, 0);
    header->setSpacing(6);
    auto *symbol = tintedSymbolLabel(pageSymbol(Theme::stateSymbol(name)), 14, color, m_header);
    symbol->setObjectName(QStringLiteral("columnSymbol"));
    header->addWidget(symbol);
    auto *title = new ElidedLabel(m_header);
    title->setDataText(true);
    title->setObjectName(QStringLiteral("columnTitle"));
    setUiFont(title, uiFont(13, QFont::DemiBold));
    title->setFullText(name);
    header->addWidget(title, 0);
    m_count = new CountCapsule(color, m_header);
    m_count->setObjectName(QStringLiteral("count"));
    header->addWidget(m_count);
    m_bolt = pageSymbolLabel(QStringLiteral("bolt.fill"), 10, Theme::brandAmber(), m_header);
    m_bolt->setToolTip(QStringLiteral("Active state — agents pick these up"));
    header->addWidget(m_bolt);
    header->addStretch(1);
    m_add = iconButton(QStringLiteral("plus"), QStringLiteral("New issue in this column"), QStringLiteral("addToColumn"),
                       Theme::secondaryForeground(), m_header);
    connect(m_add, &QAbstractButton::clicked, this, [this] { m_board->showNewIssue(m_name); });
    header->addWidget(m_add);
    layout->addWidget(m_header);

    // Folded, the column is a strip with its symbol, count and name; a click opens it again.
    m_strip = new FoldedStrip(name, color, this);
    m_strip->setObjectName(QStringLiteral("foldedStrip"));
    connect(m_strip, &FoldedStrip::clicked, this, [this] { m_board->unfold(m_name); });
    m_strip->hide();
    layout->addWidget(m_strip, 1);

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(transparentScrollStyle());
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(2, 2, 2, 2);
    m_list->setSpacing(10);
    m_empty = new EmptySlot(content);
    m_empty->setObjectName(QStringLiteral("emptySlot"));
    m_empty->setFixedHeight(70);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    m_emptyText = styledLabel(QString(), uiFont(11), Theme::tertiaryForeground(), m_empty);
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    m_list->addWidget(m_empty);
    m_list->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

// Walks the layout and not the hash, because only the layout knows the order on screen. The cast
// passes over the empty slot and the stretch, which has no widget.
QList<IssueCard *> BoardColumn::cards() const
{
    QList<IssueCard *> ordered;
    for (int i = 0; i < m_list->count(); ++i)
        if (auto *card = qobject_cast<IssueCard *>(m_list->itemAt(i)->widget()))
            ordered << card;
    return ordered;
}

// Hides the parts not in use and keeps them, so cards survive folding. The side margins drop to 0
// when folded, which gives the strip the whole of boardStripWidth; the width argument counts only
// for an open column.
void BoardColumn::setFolded(bool folded, int width)
{
    m_header->setVisible(!folded);
    m_scroll->setVisible(!folded);
    m_strip->setVisible(folded);
    layout()->setContentsMargins(folded ? 0 : 12, 12, folded ? 0 : 12, 12);
    setFixedWidth(folded ? boardStripWidth : width);
}

// Brings the column to the given list and order. The counts are those of the list passed in, so
// with a filter they show the matching issues only. Cards whose id is gone are retired first;
// after that the remaining ones are updated or made, and moved where needed.
void BoardColumn::setCards(const QList<Issue> &cards, bool active, bool canEdit)
{
    m_cardCount = cards.size();
    m_count->setText(QString::number(cards.size()));
    m_strip->setCount(cards.size());
    m_bolt->setVisible(active);
    m_add->setVisible(canEdit);
    m_emptyText->setText(canEdit ? QStringLiteral("Drop here") : QStringLiteral("Empty"));
    m_empty->setVisible(cards.isEmpty());

    // Cards are kept by issue id and only put in their new order: a refresh never rebuilds them.
    QSet<QString> keep;
    for (const Issue &issue : cards)
        keep.insert(issue.id);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!keep.contains(it.key())) {
            // Out of the layout, then retired, then out of the hash: a card still waiting for its
            // drag to end can no longer be found by cards() or by id.
            m_list->removeWidget(it.value());
            it.value()->retire();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    QWidget *content = m_list->parentWidget();
    for (int index = 0; index < cards.size(); ++index) {
        const Issue &issue = cards.at(index);
        IssueCard *card = m_cards.value(issue.id);
        if (!card) {
            card = new IssueCard(issue, m_board->orchestrator(), content);
            connect(card, &IssueCard::clicked, m_board, &BoardView::showIssue);
            // The card is the connection's context, so the handler goes when the card does. It
            // asks for card->issue() at the moment of the click and so gets the latest data, not
            // the issue the card was made with.
            connect(card, &QWidget::customContextMenuRequested, card, [this, card](const QPoint &at) {
                // The menu belongs to the board, not to the card: a refresh that moves the issue to
                // another column (and so retires its card) leaves the open menu where it is.
                QMenu *menu = m_board->contextMenu(card->issue(), m_board);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(card->mapToGlobal(at));
                Q_EMIT m_board->contextMenuOpened(menu);
            });
            m_cards.insert(issue.id, card);
        } else {
            card->setIssue(issue);
        }
        // After each step the positions up to index are final. With A, B, C shown and C, A wanted,
        // B is retired, C moves from 1 to 0, and A is then found at 1 and left alone. Cards
        // already in place are not touched.
        if (m_list->indexOf(card) != index) {
            m_list->removeWidget(card);
            m_list->insertWidget(index, card);
        }
        card->show();
    }
}

void BoardColumn::setTargeted(bool targeted)
{
    // updateTargets() calls this on each column for each change, so only those whose state really
    // changes repaint.
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
}

void BoardColumn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    std::optional<QColor> tint;
    if (m_targeted) {
        QColor c = Theme::stateColor(m_name);
        c.setAlphaF(0.25);
        tint = c;
    }
    paintGlassCard(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, tint, darkWindow(this));
}

// Accepts whatever carries text, which is how a card's drag travels. Whether that text names an
// issue that may move here is decided only at the drop. A drag without text is left unaccepted and
// does not light up the column.
void BoardColumn::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasText())
        return;
    event->acceptProposedAction();
    m_board->dragEntered(m_name);
}

void BoardColumn::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void BoardColumn::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_board->dragLeft(m_name);
    QFrame::dragLeaveEvent(event);
}

void BoardColumn::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the highlight has to be taken off here, whatever
    // the drop leads to.
    m_board->dragLeft(m_name);
    // Plain text arrives as one item per line when several were dragged together.
    const QStringList items = event->mimeData()->hasText()
                                  ? event->mimeData()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  : QStringList{};
    if (m_board->dropped(m_name, items))
        event->acceptProposedAction();
    else
        event->ignore();
}

// ---- BoardView ----

BoardView::BoardView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_context(context), m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("board"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *headerBox = new QWidget(this);
    m_headerRow = new QHBoxLayout(headerBox);
    m_headerRow->setContentsMargins(24, 0, 24, 10);
    m_headerRow->setSpacing(12);
    m_filter = new TextField(QStringLiteral("Filter issues"), headerBox);
    m_filter->setObjectName(QStringLiteral("filter"));
    QAction *magnifier = m_filter->addAction(QIcon(), QLineEdit::LeadingPosition);
    followPalette(m_filter, [magnifier] { magnifier->setIcon(pageIcon(QStringLiteral("magnifyingglass"), Theme::secondaryForeground())); });
    m_filter->setClearButtonEnabled(true);
    m_filter->setFixedWidth(240);
    m_headerRow->addWidget(m_filter);
    m_count = styledLabel(QString(), uiFont(13), Theme::secondaryForeground(), headerBox);
    m_count->setObjectName(QStringLiteral("issueCount"));
    m_headerRow->addWidget(m_count);
    m_active = new ElidedLabel(headerBox);
    m_active->setDataText(true);
    m_active->setObjectName(QStringLiteral("activeStates"));
    setUiFont(m_active, uiFont(11));
    setForeground(m_active, Theme::tertiaryForeground());
    m_headerRow->addWidget(m_active, 0);
    m_requires = new PillWidget({}, headerBox);
    m_requires->setObjectName(QStringLiteral("requires"));
    m_requires->hide();
    m_headerRow->addWidget(m_requires);
    m_headerRow->addStretch(1);
    m_newIssue = new Button(QStringLiteral("New Issue"), ButtonKind::Filled, projectColorOf(orchestrator), ControlSize::Regular,
                            headerBox);
    m_newIssue->setObjectName(QStringLiteral("newIssue"));
    m_newIssue->setSymbol(QStringLiteral("plus"));
    m_newIssue->setToolTip(QStringLiteral("File a new issue (Ctrl+N)"));
    connect(m_newIssue, &QPushButton::clicked, this, [this] { showNewIssue(QStringLiteral("Todo")); });
    m_headerRow->addWidget(m_newIssue);
    // The button's shortcut, for the whole window while the button shows: not only while the
    // focus is inside the board. A read-only board hides the button and so has no shortcut.
    m_newIssueShortcut = new QShortcut(QKeySequence::New, m_newIssue);
    m_newIssueShortcut->setContext(Qt::WindowShortcut);
    connect(m_newIssueShortcut, &QShortcut::activated, this, [this] { showNewIssue(QStringLiteral("Todo")); });
    auto *readOnly = symbolAndText(QStringLiteral("lock"), QStringLiteral("Read-only · edit in your tracker"),
                                   Theme::secondaryForeground(), uiFont(11), headerBox);
    readOnly->setObjectName(QStringLiteral("readOnly"));
    readOnly->hide();
    m_headerRow->addWidget(readOnly);
    layout->addWidget(headerBox);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("boardScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(transparentScrollStyle());
    styleScrollBars(m_scroll, 24, Qt::Horizontal);
    auto *rowBox = new QWidget(m_scroll);
    rowBox->setAutoFillBackground(false);
    m_row = new QHBoxLayout(rowBox);
    m_row->setContentsMargins(24, 0, 24, 24);
    m_row->setSpacing(14);
    // Keeps the columns to the left. refresh() inserts them by index from 0, so this stretch stays
    // behind the last one.
    m_row->addStretch(1);
    m_scroll->setWidget(rowBox);
    layout->addWidget(m_scroll, 1);
    // A board with no columns at all (no states configured, no issues yet, as a server project
    // before its first issue) says so instead of showing an empty page.
    m_noColumns = new EmptyState(QStringLiteral("rectangle.split.3x1"), QStringLiteral("No issues yet"),
                                 QStringLiteral("The tracker's issues show here, one column per state."), {}, {}, this);
    m_noColumns->setObjectName(QStringLiteral("noColumns"));
    m_noColumns->hide();
    layout->addWidget(m_noColumns, 1);

    connect(m_filter, &QLineEdit::textChanged, this, [this] { m_refresh->request(); });
    if (orchestrator) {
        // These signals have the same signature, so one loop can connect them all. Each merely
        // asks the schedule for a redraw; none carries data, since refresh() reads the whole state
        // itself.
        for (auto signal : {&Orchestrator::boardIssuesChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::ledgerChanged,
                            &Orchestrator::linkedWaitsChanged, &Orchestrator::configChanged,
                            &Orchestrator::projectChanged, &Orchestrator::mirrorCanEditBoardChanged,
                            &Orchestrator::mirrorColumnsChanged, &Orchestrator::statusChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
        // A live run's phase, message and tokens change on the entry itself.
        connect(orchestrator, &Orchestrator::runningChanged, this, &BoardView::watchRunningEntries);
        // Runs already under way when the board opens have sent their signal before, so they are
        // picked up here.
        watchRunningEntries();
    }
    // The first drawing is done directly, so the board has its columns as soon as it is made.
    refresh();
}

// Drops the old connections and makes one for each entry now running. Without the first step, an
// entry that stays through several changes of the running set would gain a connection each time
// and ask for several redraws per change.
void BoardView::watchRunningEntries()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_entryConnections))
        disconnect(connection);
    m_entryConnections.clear();
    if (!m_orchestrator)
        return;
    for (const auto &entry : m_orchestrator->running())
        m_entryConnections << connect(entry.get(), &RunningEntry::changed, this, [this] { m_refresh->request(); });
}

QStringList BoardView::columnNames() const
{
    return m_order;
}

// Gives null when no column shows the issue, which is also the case while the filter hides it.
IssueCard *BoardView::card(const QString &issueId) const
{
    for (BoardColumn *column : m_columns)
        if (IssueCard *card = column->card(issueId))
            return card;
    return nullptr;
}

// Brings the header, columns and cards in line with the orchestrator. The steps build on each
// other: column names first, then unwanted columns out, the rest filled and ordered, and only then
// widths and drop target.
void BoardView::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    const bool canEdit = o.canEditBoard();
    const ServiceConfig *config = o.config();

    // Counts the issues on the whole board. The filter changes the counts on the columns but not
    // this one.
    m_count->setText(issueCountText(o.boardIssues().size()));
    m_active->setVisible(config != nullptr);
    if (config)
        m_active->setFullText(QStringLiteral("Active: ") + config->tracker.activeStates.join(QStringLiteral(", ")));
    // The pill is replaced only when its text changes, never on a refresh that leaves it alone.
    const QString required = config && !config->tracker.requiredLabels.isEmpty()
                                 ? QStringLiteral("requires ") + config->tracker.requiredLabels.join(QStringLiteral(", "))
                                 : QString();
    if (required != m_requires->pill().text) {
        // The position has to be read before the deletion, which removes the pill from the row.
        // The new one gets the same object name, so a search by name still finds it.
        const int at = m_headerRow->indexOf(m_requires);
        delete m_requires;
        m_requires = new PillWidget({required, Theme::brandViolet(), pageSymbol(QStringLiteral("tag")), false, {}},
                                    m_count->parentWidget());
        m_requires->setObjectName(QStringLiteral("requires"));
        m_headerRow->insertWidget(at, m_requires);
    }
    m_requires->setVisible(!required.isEmpty());
    m_newIssue->setVisible(canEdit);
    if (m_newIssue->tint() != projectColorOf(&o))
        m_newIssue->setKind(ButtonKind::Filled, projectColorOf(&o));
    if (auto *readOnly = m_count->parentWidget()->findChild<QWidget *>(QStringLiteral("readOnly")))
        readOnly->setVisible(!canEdit);

    // Names come from the unfiltered issues, so typing in the filter empties columns but does not
    // make them vanish.
    const QStringList names = boardColumnNames(o.boardColumns(), o.boardIssues());
    const QList<Issue> filtered = filterIssues(o.boardIssues(), m_filter->text());
    // Columns are kept by name; those no longer named go, new ones are made, all put in order.
    for (auto it = m_columns.begin(); it != m_columns.end();) {
        if (!names.contains(it.key())) {
            m_row->removeWidget(it.value());
            // A card being dragged outlives its column until its drag ends.
            for (IssueCard *card : it.value()->cards())
                if (card->dragging()) {
                    // The card is a child of the column and would be destroyed with it while its
                    // exec() is still running. Giving it to the board first keeps it alive, and
                    // retire() leaves its deletion to the end of the drag.
                    card->setParent(this);
                    card->retire();
                }
            it.value()->deleteLater();
            it = m_columns.erase(it);
        } else {
            ++it;
        }
    }
    QWidget *rowBox = m_scroll->widget();
    for (int index = 0; index < names.size(); ++index) {
        const QString &name = names.at(index);
        BoardColumn *column = m_columns.value(name);
        if (!column) {
            column = new BoardColumn(name, this, rowBox);
            m_columns.insert(name, column);
        }
        // Works like the ordering of the cards: everything before index is already final, so a
        // column moves only when it is out of place.
        if (m_row->indexOf(column) != index) {
            m_row->removeWidget(column);
            m_row->insertWidget(index, column);
        }
        // Without a configuration no column counts as active, and the bolt stays hidden.
        const bool active = config && config->isActiveState(name);
        column->setCards(columnCards(filtered, name), active, canEdit);
        column->show();
        for (IssueCard *card : column->cards())
            card->refresh();
    }
    // Must be set before fitColumns(), which goes by this list, and after the columns are filled,
    // since the fit also depends on their card counts.
    m_order = names;
    fitColumns();
    m_scroll->setVisible(!names.isEmpty());
    m_noColumns->setVisible(names.isEmpty());
    // A column made during a drag has not been told about the target yet, so the highlight is set
    // again for all.
    updateTargets();
}

// Decides which columns fold and how wide the open ones are, from the width of the scroll area,
// the card counts and the columns opened by hand. The facts and the answer are matched by position
// in m_order, so a name without a column still adds an entry; leaving it out would shift the
// answers of those after it.
void BoardView::fitColumns()
{
    if (!m_orchestrator)
        return;
    QList<BoardColumnFacts> facts;
    for (const QString &name : std::as_const(m_order)) {
        BoardColumn *column = m_columns.value(name);
        facts.append({column ? column->cardCount() : 0, m_unfolded.contains(name)});
    }
    const BoardFit fit = fitBoardColumns(m_scroll->width(), facts);
    for (qsizetype i = 0; i < m_order.size(); ++i)
        if (BoardColumn *column = m_columns.value(m_order.at(i)))
            column->setFolded(fit.folded.value(i), fit.columnWidth);
}

// The name is remembered, so later fits after a resize or refresh still know that the column was
// opened by hand. The fit comes before the scrolling, because only then does the column have its
// open width.
void BoardView::unfold(const QString &column)
{
    m_unfolded.insert(column);
    fitColumns();
    if (BoardColumn *opened = m_columns.value(column))
        m_scroll->ensureWidgetVisible(opened, 0, 0);
}

// A new width can change which columns fit open, so the fit is worked out again without a full
// refresh.
void BoardView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumns();
}

// At most one column matches, as there is a single target name; with no target all are cleared.
void BoardView::updateTargets()
{
    for (BoardColumn *column : m_columns)
        column->setTargeted(m_dropTarget && *m_dropTarget == column->name());
}

void BoardView::dragEntered(const QString &column)
{
    m_dropTarget = column;
    updateTargets();
}

// The column's name is passed along so that the outcome can depend on whether the one left is
// still the target. dropEvent() calls this too.
void BoardView::dragLeft(const QString &column)
{
    m_dropTarget = dropTargetAfterLeave(m_dropTarget, column);
    updateTargets();
}

// Returns whether the drop is accepted. A refusal gives false; a move is started and gives true;
// any other outcome gives true and changes nothing. The column answers the drag source
// accordingly.
bool BoardView::dropped(const QString &column, const QStringList &items)
{
    if (!m_orchestrator)
        return false;
    const DropDecision decision = dropDecision(m_orchestrator->canEditBoard(), items, m_orchestrator->boardIssues(), column);
    if (decision.outcome == DropDecision::Outcome::refused)
        return false;
    if (decision.outcome == DropDecision::Outcome::move)
        m_orchestrator->moveIssue(decision.issue, column); // runs on; the board redraws from the orchestrator
    return true;
}

// Builds the menu in two stages. What the orchestrator already knows is added before returning;
// the workspace items follow when a worker has looked at the disk. The "complete" property tells
// when nothing more will come. The caller shows the menu and sees to its deletion.
QMenu *BoardView::contextMenu(const Issue &issue, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("issueMenu"));
    if (!m_orchestrator)
        return menu;
    const Orchestrator &orch = *m_orchestrator;
    IssueMenuFacts facts;
    facts.canEditBoard = orch.canEditBoard();
    facts.parked = orch.ledger().parked.contains(issue.id);
    facts.running = orch.running().contains(issue.id);
    facts.statusRunning = orch.status().is(ServiceStatus::Kind::running);
    facts.hasConfig = orch.config() != nullptr;
    facts.activeState = orch.config() && orch.config()->isActiveState(issue.state);
    facts.hasWaits = orch.linkedWaits().contains(issue.id);
    facts.hasUrl = issue.url.has_value();
    facts.remote = orch.remote != nullptr;
    facts.remoteCanOperate = orch.remote && orch.remote->canOperate();
    facts.localBoard = std::dynamic_pointer_cast<LocalTracker>(orch.tracker()) != nullptr;
    QAction *deleteGroup = nullptr;
    for (IssueMenuItem item : issueMenuItems(facts)) {
        QAction *first = addMenuItem(menu, item, issue, QString(), false, nullptr);
        // For the delete item this is the separator above it, not the item itself, so the late
        // items go in ahead of that line and "Delete Issue" keeps its own group.
        if (item == IssueMenuItem::deleteIssue)
            deleteGroup = first;
    }
    const std::optional<QString> root = orch.workspaceRoot();
    if (!root) {
        // Here the property is set without the contextMenuCompleted signal, so look at the
        // property before waiting for the signal.
        menu->setProperty("complete", true);
        return menu;
    }
    // The workspace items need a look at the disk: a worker looks while the menu is already open,
    // and the items join it (before "Delete Issue") when the answer comes.
    const QString folder = QDir::cleanPath(*root + QLatin1Char('/') + sanitizedKey(issue.identifier));
    // Owned by the menu, so closing and deleting the menu early removes the watcher too and the
    // late answer reaches nobody.
    auto *watcher = new QFutureWatcher<WorkspaceLook>(menu);
    const QPointer<QMenu> guard(menu);
    // Null when the menu has no delete item; inserting before null simply appends, so the
    // workspace items then come last.
    const QPointer<QAction> before(deleteGroup);
    connect(watcher, &QFutureWatcher<WorkspaceLook>::finished, menu, [this, guard, before, watcher, facts, issue, folder] {
        if (!guard)
            return;
        const WorkspaceLook look = watcher->result();
        // The full item list is worked out again with the two disk answers added, but only the two
        // workspace items are taken from it, as the others are in the menu already.
        IssueMenuFacts withWorkspace = facts;
        withWorkspace.workspaceExists = look.exists;
        withWorkspace.workspaceHasContents = look.hasContents;
        bool first = true;
        for (IssueMenuItem item : issueMenuItems(withWorkspace))
            if (item == IssueMenuItem::revealWorkspace || item == IssueMenuItem::openTerminal) {
                addMenuItem(guard, item, issue, folder, first, before);
                // Only the first workspace item brings a separator. With both present the order is
                // line, reveal, terminal; with one alone, that one gets the line.
                first = false;
            }
        guard->setProperty("complete", true);
        Q_EMIT contextMenuCompleted(guard);
    });
    // Started only after the signal is connected, so a quick answer cannot be missed. The worker
    // gets its own copy of the path and touches no widget.
    watcher->setFuture(QtConcurrent::run([folder] { return lookAtWorkspace(folder); }));
    return menu;
}

// Adds one item in front of "before", or at the end when that is null, and returns the first
// action it inserted: the separator if there is one, else the item. Callers use that to insert
// ahead of the whole group.
QAction *BoardView::addMenuItem(QMenu *menu, IssueMenuItem item, const Issue &issue, const QString &folder,
                                bool separatorFirst, QAction *before)
{
    // A menu can stay open while the orchestrator goes away. The actions hold this guarded
    // pointer, and those that call the orchestrator test it when triggered.
    QPointer<Orchestrator> o = m_orchestrator;
    const QString id = issue.id;
    const QString title = issueMenuTitle(item);
    QAction *separator = nullptr;
    const auto separate = [&] { separator = menu->insertSeparator(before); };
    const auto add = [&](auto &&run) {
        auto *action = new QAction(title, menu);
        connect(action, &QAction::triggered, this, run);
        menu->insertAction(before, action);
        return separator ? separator : action;
    };
    // Only sets the target in the app model, naming the project and issue; no terminal is started
    // here. Both terminal items share it.
    auto terminal = [this, o, issue] {
        if (o && m_context.model)
            m_context.model->setTerminalTarget(TerminalTarget{o->project().id, issue.identifier});
    };
    switch (item) {
    case IssueMenuItem::moveTo: {
        // The columns are read now, so the submenu lists those that exist as the menu is built.
        // Each entry keeps its own copy of the issue and column name.
        auto *move = new QMenu(title, menu);
        if (o)
            for (const QString &column : o->boardColumns())
                move->addAction(column, this, [o, issue, column] {
                    if (o)
                        o->moveIssue(issue, column);
                });
        menu->insertMenu(before, move);
        return move->menuAction();
    }
    case IssueMenuItem::resumeRetries: return add([o, id] { if (o) o->resumeIssue(id); });
    case IssueMenuItem::stopAgent: return add([o, id] { if (o) o->stopRun(id); });
    case IssueMenuItem::dispatchNow: return add([o, issue] { if (o) o->dispatchNow(issue); });
    case IssueMenuItem::stopWaiting: return add([o, id] { if (o) o->releaseLinkedWaits(id); });
    case IssueMenuItem::openInTracker:
        return add([this, url = issue.url.value_or(QString())] { openIssueLink(url, m_context.desktopServices()); });
    case IssueMenuItem::copyIdentifier:
        return add([identifier = issue.identifier] {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(identifier);
        });
    case IssueMenuItem::revealWorkspace:
        if (separatorFirst)
            separate();
        return add([this, folder] { revealInFileManager(folder, m_context.desktopServices()); });
    case IssueMenuItem::openTerminal:
        if (separatorFirst)
            separate();
        return add(terminal);
    case IssueMenuItem::openServerTerminal:
        // Always gets its own line, unlike the workspace items, which follow separatorFirst.
        separate();
        return add(terminal);
    case IssueMenuItem::deleteIssue:
        separate();
        return add([this, o, issue] { confirmDeleteIssue(o, issue, this); });
    }
    return nullptr;
}

void BoardView::showNewIssue(const QString &state)
{
    if (!m_orchestrator || m_sheet)
        return;
    auto *sheet = new NewIssueSheet(m_orchestrator, state, window());
    m_sheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    Q_EMIT sheetOpened(sheet);
}

// A card passes only an id, and the issue is looked up in the current list, so the sheet starts
// from the latest data. If the issue has left the board in the meantime, no sheet opens.
void BoardView::showIssue(const QString &issueId)
{
    if (!m_orchestrator || m_sheet)
        return;
    for (const Issue &issue : m_orchestrator->boardIssues()) {
        if (issue.id != issueId)
            continue;
        auto *sheet = new IssueDetailSheet(m_orchestrator, issue, m_context, window());
        m_sheet = sheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        Q_EMIT sheetOpened(sheet);
        return;
    }
}

} // namespace corvane
