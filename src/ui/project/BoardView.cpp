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
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Components.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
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
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int columnWidth = 300;

QColor projectColorOf(const Orchestrator *orchestrator)
{
    return orchestrator ? Theme::projectColor(orchestrator->project().colorIndex) : Theme::brandIndigo();
}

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

QWidget *symbolAndText(const QString &symbol, const QString &text, const QColor &color, const QFont &font, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    if (!symbol.isEmpty())
        row->addWidget(pageSymbolLabel(symbol, font.pixelSize() + 1, color, box));
    if (!text.isEmpty())
        row->addWidget(styledLabel(text, font, color, box));
    return box;
}

} // namespace

// ---- IssueCard ----

IssueCard::IssueCard(const Issue &issue, Orchestrator *orchestrator, QWidget *parent)
    : QFrame(parent), m_issue(issue), m_orchestrator(orchestrator), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("issueCard"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(8);
    refresh();
}

void IssueCard::setIssue(const Issue &issue)
{
    m_issue = issue;
    refresh();
}

void IssueCard::refresh()
{
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    // What the card shows, as one text: the widgets are rebuilt only when it changes, so a
    // tick that changes nothing on the card leaves its widgets (and their timers) alone.
    QStringList digest{m_issue.identifier, m_issue.title, QString::number(m_issue.priority.value_or(-1)),
                       m_issue.labels.join(QChar(1)), QString::number(m_issue.blockedBy.size()),
                       QString::number(m_issue.dispatchable), QString::number(o.project().colorIndex)};
    const CardBadge badge = cardBadge(cardFactsFor(o, m_issue));
    digest << QString::number(int(badge.kind)) << badge.toolTip << badge.dueAt.toString(Qt::ISODate)
           << badge.color.name();
    if (const auto entry = o.runningEntry(m_issue.id))
        digest << cardStatusText(entry->lastMessage(), entry->phase()) << turnText(entry->turnCount())
               << Theme::tokenCountText(entry->tokens().total) << entry->startedAt().toString(Qt::ISODate);
    if (o.linkedWaits().contains(m_issue.id))
        digest << waitPillTexts(o.linkedWaits().value(m_issue.id));
    const QString shown = digest.join(QChar(2));
    if (shown == m_shown)
        return;
    m_shown = shown;
    rebuild();
}

QWidget *IssueCard::badgeWidget()
{
    const CardBadge badge = cardBadge(cardFactsFor(*m_orchestrator, m_issue));
    QFont font = uiFont(10, QFont::DemiBold);
    QWidget *widget = nullptr;
    switch (badge.kind) {
    case CardBadge::Kind::none: return nullptr;
    case CardBadge::Kind::agent: {
        widget = new QWidget(this);
        auto *row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        row->addWidget(new StatusDotWidget(badge.color, true, 5, widget));
        row->addWidget(styledLabel(badge.text, uiFont(10, QFont::Bold), badge.color, widget));
        break;
    }
    case CardBadge::Kind::retry: {
        widget = new QWidget(this);
        auto *row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        row->addWidget(pageSymbolLabel(badge.symbol, 11, badge.color, widget));
        auto *countdown = TickingTextLabel::countdown(badge.dueAt, widget);
        countdown->setFont(font);
        setForeground(countdown, badge.color);
        row->addWidget(countdown);
        break;
    }
    case CardBadge::Kind::locked:
        font.setWeight(QFont::Normal);
        widget = symbolAndText(badge.symbol, {}, badge.color, font, this);
        break;
    default: widget = symbolAndText(badge.symbol, badge.text, badge.color, font, this); break;
    }
    widget->setObjectName(QStringLiteral("badge"));
    widget->setProperty("badgeText", badge.text);
    widget->setProperty("badgeKind", int(badge.kind));
    if (!badge.toolTip.isNull())
        setPlainToolTip(widget, badge.toolTip);
    return widget;
}

void IssueCard::rebuild()
{
    clearLayout(m_layout);
    const Orchestrator &o = *m_orchestrator;
    const QColor color = projectColorOf(&o);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(new IdentifierChipWidget(m_issue.identifier, color, this));
    top->addWidget(new PriorityGlyphWidget(m_issue.priority ? std::optional<int>(int(*m_issue.priority)) : std::nullopt, this));
    top->addStretch(1);
    if (QWidget *badge = badgeWidget())
        top->addWidget(badge);
    m_layout->addLayout(top);

    auto *title = new CrossFadeText(uiFont(13, QFont::Medium), palette().color(QPalette::WindowText), 3, this);
    title->setObjectName(QStringLiteral("title"));
    title->setText(m_issue.title);
    setPlainToolTip(title, m_issue.title);
    m_layout->addWidget(title);

    const auto entry = o.runningEntry(m_issue.id);
    m_running = entry != nullptr;
    if (entry) {
        m_layout->addWidget(new WorkingShimmerWidget(color, this));
        auto *status = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), 2, this);
        status->setObjectName(QStringLiteral("status"));
        status->setText(cardStatusText(entry->lastMessage(), entry->phase()));
        m_layout->addWidget(status);
        auto *metrics = new QHBoxLayout;
        metrics->setSpacing(10);
        const QFont small = uiFont(10);
        auto *turn = symbolAndText(QStringLiteral("arrow.triangle.turn.up.right.circle"), turnText(entry->turnCount()),
                                   Theme::secondaryForeground(), small, this);
        turn->setObjectName(QStringLiteral("turn"));
        metrics->addWidget(turn);
        auto *tokens = symbolAndText(QStringLiteral("text.word.spacing"), Theme::tokenCountText(entry->tokens().total),
                                     Theme::secondaryForeground(), small, this);
        tokens->setObjectName(QStringLiteral("tokens"));
        metrics->addWidget(tokens);
        metrics->addStretch(1);
        auto *elapsed = TickingTextLabel::elapsed(entry->startedAt(), this);
        elapsed->setFont(small);
        setForeground(elapsed, Theme::secondaryForeground());
        metrics->addWidget(elapsed);
        m_layout->addLayout(metrics);
    }

    if (o.linkedWaits().contains(m_issue.id)) {
        auto *waits = new ClippedRow(4, this);
        waits->setObjectName(QStringLiteral("waits"));
        QList<QWidget *> pills;
        for (const QString &text : waitPillTexts(o.linkedWaits().value(m_issue.id)))
            pills << new PillWidget({text, Theme::brandSky(), pageSymbol(QStringLiteral("link")), false, {}}, waits);
        waits->setWidgets(pills);
        if (!pills.isEmpty())
            m_layout->addWidget(waits);
        else
            waits->deleteLater();
    }

    const LabelsRow labels = labelsRow(m_issue.labels, m_issue.blockedBy.size());
    if (labels.visible()) {
        auto *row = new ClippedRow(4, this);
        row->setObjectName(QStringLiteral("labels"));
        QList<QWidget *> items;
        for (const QString &label : labels.shown)
            items << new PillWidget({label, labelColor(label), {}, false, {}}, row);
        if (!labels.more.isEmpty())
            items << styledLabel(labels.more, uiFont(10), Theme::secondaryForeground(), row);
        if (labels.blockers)
            items << new PillWidget({*labels.blockers, Theme::brandCoral(), pageSymbol(QStringLiteral("link")), false, {}}, row);
        row->setWidgets(items);
        m_layout->addWidget(row);
    }
    update();
}

void IssueCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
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
    if (!m_pressed || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    m_pressed = false;
    // The drag carries the issue's id as plain text, under a picture of the card.
    auto *mime = new QMimeData;
    mime->setText(m_issue.id);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap picture = grab();
    QPixmap faded(picture.size());
    faded.setDevicePixelRatio(picture.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        QPainter p(&faded);
        p.setOpacity(0.9);
        p.drawPixmap(0, 0, picture);
    }
    drag->setPixmap(faded);
    drag->setHotSpot(m_pressAt);
    m_dragging = true;
    drag->exec(Qt::MoveAction | Qt::CopyAction);
    m_dragging = false;
    if (m_retired)
        deleteLater();
}

void IssueCard::retire()
{
    m_retired = true;
    hide();
    if (!m_dragging)
        deleteLater();
}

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
    setFixedWidth(columnWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    const QColor color = Theme::stateColor(name);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    header->setSpacing(8);
    header->addWidget(pageSymbolLabel(Theme::stateSymbol(name), 14, color, this));
    auto *title = new ElidedLabel(this);
    title->setFont(uiFont(14, QFont::DemiBold));
    title->setFullText(name);
    header->addWidget(title, 0);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(uiFont(11, QFont::Bold, true));
    m_count->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,0.18); border-radius: 8px; padding: 1px 7px; }")
                               .arg(color.name())
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue()));
    header->addWidget(m_count);
    m_bolt = pageSymbolLabel(QStringLiteral("bolt.fill"), 10, Theme::brandAmber(), this);
    m_bolt->setToolTip(QStringLiteral("Active state — agents pick these up"));
    header->addWidget(m_bolt);
    header->addStretch(1);
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("addToColumn"));
    m_add->setFlat(true);
    m_add->setIcon(pageIcon(QStringLiteral("plus"), Theme::secondaryForeground()));
    m_add->setToolTip(QStringLiteral("New issue in this column"));
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px; }"));
    connect(m_add, &QPushButton::clicked, this, [this] { m_board->showNewIssue(m_name); });
    header->addWidget(m_add);
    layout->addLayout(header);

    auto *scroll = new QScrollArea(this);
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
    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("emptySlot"));
    m_empty->setFixedHeight(70);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    m_emptyText = styledLabel(QString(), uiFont(11), Theme::tertiaryForeground(), m_empty);
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    m_empty->setStyleSheet(QStringLiteral("#emptySlot { border: 1px dashed rgba(128,128,128,0.35); border-radius: 14px; }"));
    m_list->addWidget(m_empty);
    m_list->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

QList<IssueCard *> BoardColumn::cards() const
{
    QList<IssueCard *> ordered;
    for (int i = 0; i < m_list->count(); ++i)
        if (auto *card = qobject_cast<IssueCard *>(m_list->itemAt(i)->widget()))
            ordered << card;
    return ordered;
}

void BoardColumn::setCards(const QList<Issue> &cards, bool active, bool canEdit)
{
    m_count->setText(QString::number(cards.size()));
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
            connect(card, &QWidget::customContextMenuRequested, card, [this, card](const QPoint &at) {
                QMenu *menu = m_board->contextMenu(card->issue(), card);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(card->mapToGlobal(at));
            });
            m_cards.insert(issue.id, card);
        } else {
            card->setIssue(issue);
        }
        if (m_list->indexOf(card) != index) {
            m_list->removeWidget(card);
            m_list->insertWidget(index, card);
        }
        card->show();
    }
}

void BoardColumn::setTargeted(bool targeted)
{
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
    paintGlassCard(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, tint);
}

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
    auto *filterBox = new QFrame(headerBox);
    filterBox->setObjectName(QStringLiteral("filterBox"));
    filterBox->setStyleSheet(QStringLiteral("#filterBox { background: rgba(255,255,255,0.10); border: 1px solid rgba(255,255,255,0.14); border-radius: 15px; }"));
    auto *filterRow = new QHBoxLayout(filterBox);
    filterRow->setContentsMargins(12, 5, 12, 5);
    filterRow->setSpacing(6);
    filterRow->addWidget(pageSymbolLabel(QStringLiteral("magnifyingglass"), 13, Theme::secondaryForeground(), filterBox));
    m_filter = new QLineEdit(filterBox);
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter issues"));
    m_filter->setFrame(false);
    m_filter->setFixedWidth(220);
    m_filter->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    filterRow->addWidget(m_filter);
    m_headerRow->addWidget(filterBox);
    m_count = styledLabel(QString(), uiFont(13), Theme::secondaryForeground(), headerBox);
    m_count->setObjectName(QStringLiteral("issueCount"));
    m_headerRow->addWidget(m_count);
    m_active = new ElidedLabel(headerBox);
    m_active->setObjectName(QStringLiteral("activeStates"));
    m_active->setFont(uiFont(11));
    setForeground(m_active, Theme::tertiaryForeground());
    m_headerRow->addWidget(m_active, 0);
    m_headerRow->addStretch(1);
    m_newIssue = new QPushButton(QStringLiteral("New Issue"), headerBox);
    m_newIssue->setObjectName(QStringLiteral("newIssue"));
    m_newIssue->setIcon(pageIcon(QStringLiteral("plus"), Qt::white));
    m_newIssue->setToolTip(QStringLiteral("File a new issue (Ctrl+N)"));
    styleGlassButton(m_newIssue, projectColorOf(orchestrator));
    connect(m_newIssue, &QPushButton::clicked, this, [this] { showNewIssue(QStringLiteral("Todo")); });
    m_headerRow->addWidget(m_newIssue);
    auto *shortcut = new QShortcut(QKeySequence::New, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_newIssue->isVisible())
            showNewIssue(QStringLiteral("Todo"));
    });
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
    m_row->addStretch(1);
    m_scroll->setWidget(rowBox);
    layout->addWidget(m_scroll, 1);

    connect(m_filter, &QLineEdit::textChanged, this, [this] { m_refresh->request(); });
    if (orchestrator) {
        for (auto signal : {&Orchestrator::boardIssuesChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::ledgerChanged,
                            &Orchestrator::linkedWaitsChanged, &Orchestrator::configChanged,
                            &Orchestrator::projectChanged, &Orchestrator::mirrorCanEditBoardChanged,
                            &Orchestrator::mirrorColumnsChanged, &Orchestrator::statusChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
        // A live run's phase, message and tokens change on the entry itself.
        connect(orchestrator, &Orchestrator::runningChanged, this, &BoardView::watchRunningEntries);
        watchRunningEntries();
    }
    refresh();
}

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

IssueCard *BoardView::card(const QString &issueId) const
{
    for (BoardColumn *column : m_columns)
        if (IssueCard *card = column->card(issueId))
            return card;
    return nullptr;
}

void BoardView::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    const bool canEdit = o.canEditBoard();
    const ServiceConfig *config = o.config();

    m_count->setText(QStringLiteral("%1 issues").arg(o.boardIssues().size()));
    m_active->setVisible(config != nullptr);
    if (config)
        m_active->setFullText(QStringLiteral("Active: ") + config->tracker.activeStates.join(QStringLiteral(", ")));
    if (m_requires) {
        m_requires->deleteLater();
        m_requires = nullptr;
    }
    if (config && !config->tracker.requiredLabels.isEmpty()) {
        m_requires = new PillWidget({QStringLiteral("requires ") + config->tracker.requiredLabels.join(QStringLiteral(", ")),
                                     Theme::brandViolet(), pageSymbol(QStringLiteral("tag")), false, {}},
                                    m_count->parentWidget());
        m_requires->setObjectName(QStringLiteral("requires"));
        m_headerRow->insertWidget(m_headerRow->indexOf(m_active) + 1, m_requires);
    }
    m_newIssue->setVisible(canEdit);
    if (auto *readOnly = m_count->parentWidget()->findChild<QWidget *>(QStringLiteral("readOnly")))
        readOnly->setVisible(!canEdit);

    const QStringList names = boardColumnNames(o.boardColumns(), o.boardIssues());
    const QList<Issue> filtered = filterIssues(o.boardIssues(), m_filter->text());
    // Columns are kept by name; those no longer named go, new ones are made, all put in order.
    for (auto it = m_columns.begin(); it != m_columns.end();) {
        if (!names.contains(it.key())) {
            m_row->removeWidget(it.value());
            // A card being dragged outlives its column until its drag ends.
            for (IssueCard *card : it.value()->cards())
                if (card->dragging()) {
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
        if (m_row->indexOf(column) != index) {
            m_row->removeWidget(column);
            m_row->insertWidget(index, column);
        }
        const bool active = config && config->isActiveState(name);
        column->setCards(columnCards(filtered, name), active, canEdit);
        column->show();
        for (IssueCard *card : column->cards())
            card->refresh();
    }
    m_order = names;
    updateTargets();
}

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

void BoardView::dragLeft(const QString &column)
{
    m_dropTarget = dropTargetAfterLeave(m_dropTarget, column);
    updateTargets();
}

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

QMenu *BoardView::contextMenu(const Issue &issue, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("issueMenu"));
    if (!m_orchestrator)
        return menu;
    QPointer<Orchestrator> o = m_orchestrator;
    const Orchestrator &orch = *o;
    IssueMenuFacts facts;
    facts.canEditBoard = orch.canEditBoard();
    facts.parked = orch.ledger().parked.contains(issue.id);
    facts.running = orch.running().contains(issue.id);
    facts.statusRunning = orch.status().is(ServiceStatus::Kind::running);
    facts.hasConfig = orch.config() != nullptr;
    facts.activeState = orch.config() && orch.config()->isActiveState(issue.state);
    facts.hasWaits = orch.linkedWaits().contains(issue.id);
    facts.hasUrl = issue.url.has_value();
    QString folder;
    if (const auto manager = orch.makeWorkspaceManager()) {
        folder = QDir::cleanPath(manager->root + QLatin1Char('/') + sanitizedKey(issue.identifier));
        facts.workspaceExists = QFileInfo::exists(folder);
        facts.workspaceHasContents = facts.workspaceExists && directoryHasContents(folder);
    }
    facts.remote = orch.remote != nullptr;
    facts.remoteCanOperate = orch.remote && orch.remote->canOperate();
    facts.localBoard = std::dynamic_pointer_cast<LocalTracker>(orch.tracker()) != nullptr;

    const QString id = issue.id;
    auto terminal = [this, o, issue] {
        if (o && m_context.model)
            m_context.model->setTerminalTarget(TerminalTarget{o->project().id, issue.identifier});
    };
    for (IssueMenuItem item : issueMenuItems(facts)) {
        const QString title = issueMenuTitle(item);
        switch (item) {
        case IssueMenuItem::moveTo: {
            QMenu *move = menu->addMenu(title);
            for (const QString &column : orch.boardColumns())
                move->addAction(column, this, [o, issue, column] {
                    if (o)
                        o->moveIssue(issue, column);
                });
            break;
        }
        case IssueMenuItem::resumeRetries:
            menu->addAction(title, this, [o, id] { if (o) o->resumeIssue(id); });
            break;
        case IssueMenuItem::stopAgent:
            menu->addAction(title, this, [o, id] { if (o) o->stopRun(id); });
            break;
        case IssueMenuItem::dispatchNow:
            menu->addAction(title, this, [o, issue] { if (o) o->dispatchNow(issue); });
            break;
        case IssueMenuItem::stopWaiting:
            menu->addAction(title, this, [o, id] { if (o) o->releaseLinkedWaits(id); });
            break;
        case IssueMenuItem::openInTracker:
            menu->addAction(title, this, [this, url = *issue.url] { openIssueLink(url, m_context.desktopServices()); });
            break;
        case IssueMenuItem::copyIdentifier:
            menu->addAction(title, this, [identifier = issue.identifier] {
                QClipboard *clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(identifier);
            });
            break;
        case IssueMenuItem::revealWorkspace:
            menu->addSeparator();
            menu->addAction(title, this, [this, folder] { revealInFileManager(folder, m_context.desktopServices()); });
            break;
        case IssueMenuItem::openTerminal:
            if (!facts.workspaceHasContents)
                menu->addSeparator();
            menu->addAction(title, this, terminal);
            break;
        case IssueMenuItem::openServerTerminal:
            menu->addSeparator();
            menu->addAction(title, this, terminal);
            break;
        case IssueMenuItem::deleteIssue:
            menu->addSeparator();
            menu->addAction(title, this, [this, o, issue] { confirmDeleteIssue(o, issue, this); });
            break;
        }
    }
    return menu;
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
