/*
 * Draws an agent's transcript as a scrolling list of rows, one widget per item near the view.
 * setItems filters the items, drops rows whose item changed, and hands over to relayout, the one
 * place that makes, measures and places rows. Scrolling, resizing, showing and opening a row all
 * end in relayout too, so the heights, tops and scroll range are worked out there together. A row
 * builds its widgets once for its kind and then only opens or closes, telling the view through
 * expandedChanged so that its height is measured again. m_pendingEnd carries a wish to stand at
 * the end into the next relayout.
 */
#include "ui/agents/TranscriptView.h"

#include "ui/agents/AgentsLogic.h"
#include "ui/agents/AgentsStyle.h"
#include "ui/shell/InlineMarkdown.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace corvane {
namespace {
using Kind = TranscriptItem::Kind;
using S = AgentsStyle::Size;

// Rows are made and dropped as the list scrolls; their few icons are drawn once each.
const QPixmap &cachedPixmap(const QString &key, const std::function<QPixmap()> &make)
{
    // One cache for the whole process, without a lock, so it belongs to the GUI thread. The key
    // has to name everything that changes the picture.
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, make());
    // The reference holds only until the next insert, as a growing QHash may move its values.
    // Callers here pass it straight to setPixmap.
    return it.value();
}

// A symbol in the palette's text or a tone of it is drawn anew in the new scheme's after a change.
QLabel *symbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The role is taken from the colour once, at creation. The colour it gives now is part of the
    // cache key, so a changed scheme finds or draws its own picture.
    followPalette(label, [label, symbol, color, size, role = schemeRole(color)] {
        const QColor shown = schemeColor(role, color);
        label->setPixmap(cachedPixmap(symbol + shown.name(QColor::HexArgb) + QString::number(size), [&] {
            return QPixmap::fromImage(Symbols::image(symbol, {size, size}, shown));
        }));
    });
    // Small icons still get 18 pixels, so a 14 and a 16 pixel symbol take the same width and the
    // texts after them line up.
    label->setFixedWidth(std::max(size, 18));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *avatar(const QString &symbol, const std::function<QBrush(const QRectF &)> &fill, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The key leaves out the fill: a symbol used again gets the picture drawn first, so each
    // avatar symbol has to keep to one fill.
    label->setPixmap(cachedPixmap(QStringLiteral("avatar:") + symbol, [&] { return symbolTile(24, 12, fill, symbol, 11); }));
    label->setFixedSize(24, 24);
    return label;
}

// Changes the label it is given and returns the same one, so the call can be chained. The Minimum
// vertical policy lets the label grow but not be squeezed below the height it asks for.
QLabel *wrapped(QLabel *label)
{
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    AgentsStyle::makeSelectable(label);
    return label;
}

// The shade behind a tool's result.
QColor resultFill()
{
    // Used by paintEvent for the box and by build for the button colour that must be readable on
    // it, so both follow a change made here.
    return QColor(0, 0, 0, 31);
}

QColor alpha(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}
} // namespace

// The item is kept by value and is not replaced later: when an item changes, the view makes a new
// row. The expanded state comes from the view, so a row made again after scrolling opens as it was
// left, without a signal.
TranscriptRow::TranscriptRow(const TranscriptItem &item, const QColor &accent, bool expanded, QWidget *parent)
    : QWidget(parent), m_item(item), m_accent(accent), m_expanded(expanded)
{
    build();
}

// These are the kinds for which build makes m_header and m_arrow. Tool results fold by their
// button instead, so updateExpansion deals with them before asking this.
bool TranscriptRow::hasDisclosure() const
{
    return m_item.kind == Kind::toolCall || m_item.kind == Kind::hostTool || m_item.kind == Kind::user;
}

// Runs once, from the constructor. Members a kind does not use stay null, and the other methods
// test for that: no m_header means no click to toggle, no m_showAll means a result that is not
// cut.
void TranscriptRow::build()
{
    const QColor secondary = Theme::secondaryForeground();
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(4);
    switch (m_item.kind) {
    case Kind::assistant: {
        outer->setContentsMargins(12, 12, 12, 12);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(avatar(QStringLiteral("sparkles"), [](const QRectF &r) { return QBrush(Theme::brandDiagonal(r)); },
                              this),
                       0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(AgentsStyle::label(m_item.title, S::caption, secondary, QFont::DemiBold, false, this));
        QTextDocument document;
        fillInlineMarkdown(document, m_item.body);
        m_body = new QLabel(this);
        m_body->setTextFormat(Qt::RichText);
        m_body->setText(document.toHtml());
        setUiFont(m_body, AgentsStyle::font(S::body));
        // With this off, QLabel emits linkActivated instead of opening the address itself, so
        // clicks go through openWebLink.
        m_body->setOpenExternalLinks(false);
        // The flags come after wrapped, so that links can be clicked as well as text selected,
        // whatever makeSelectable has set.
        wrapped(m_body)->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(m_body, &QLabel::linkActivated, this, [](const QString &link) { openWebLink(QUrl(link)); });
        showLinksReadable(m_body);
        column->addWidget(m_body);
        row->addLayout(column, 1);
        outer->addLayout(row);
        break;
    }
    case Kind::thinking: {
        outer->setContentsMargins(10, 10, 10, 10);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        QLabel *brain = symbolLabel(QStringLiteral("brain"), secondary, 14, this);
        // As wide as an avatar, so the thinking text keeps the same distance from its icon as an
        // assistant's text.
        brain->setFixedWidth(24);
        row->addWidget(brain, 0, Qt::AlignTop);
        m_body = wrapped(AgentsStyle::label(m_item.body, S::callout, secondary, QFont::Normal, false, this));
        setUiFont(m_body, AgentsStyle::font(S::callout, QFont::Normal, false, true));
        row->addWidget(m_body, 1);
        outer->addLayout(row);
        break;
    }
    case Kind::toolCall:
    case Kind::hostTool:
    case Kind::user: {
        const bool user = m_item.kind == Kind::user;
        outer->setContentsMargins(user ? 12 : 12, user ? 12 : 8, 12, user ? 12 : 8);
        outer->setSpacing(user ? 6 : 6);
        m_header = new QWidget(this);
        auto *row = new QHBoxLayout(m_header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_arrow = AgentsStyle::label({}, S::caption, secondary, QFont::Normal, false, m_header);
        m_arrow->setFixedWidth(10);
        row->addWidget(m_arrow);
        if (user) {
            row->addWidget(avatar(QStringLiteral("person.fill"),
                                  [](const QRectF &r) { return QBrush(Theme::standardGradient(Theme::brandIndigo(), r)); },
                                  m_header));
            row->addWidget(AgentsStyle::label(m_item.title, S::callout, AgentsStyle::primaryText(), QFont::DemiBold,
                                              false, m_header));
            row->addWidget(AgentsStyle::elidedLabel(userPreview(m_item.body), S::caption, secondary, QFont::Normal,
                                                    false, m_header),
                           1);
        } else {
            row->addWidget(symbolLabel(toolCallSymbol(m_item.kind, m_item.title), Theme::transcriptKindColor(m_item.kind),
                                       16, m_header));
            row->addWidget(AgentsStyle::label(toolCallTitle(m_item.title), S::callout, AgentsStyle::primaryText(),
                                              QFont::DemiBold, true, m_header));
            // The stretch of 1 gives the preview the spare width, which pushes the time to the
            // right edge.
            row->addWidget(AgentsStyle::elidedLabel(firstLine(m_item.body), S::caption, secondary, QFont::Normal,
                                                    false, m_header),
                           1);
            row->addWidget(AgentsStyle::label(AgentsStyle::timeText(m_item.at), S::caption2,
                                              Theme::tertiaryForeground(), QFont::Normal, false, m_header));
        }
        m_header->setCursor(Qt::PointingHandCursor);
        outer->addWidget(m_header);
        // Needs m_arrow and the outer layout to exist already. In a row that starts open it also
        // makes the body.
        updateExpansion();
        break;
    }
    case Kind::toolResult:
    case Kind::toolError: {
        // The first 30 is where paintEvent starts the shaded box, the 10 is the padding inside it.
        // Change 30 in both places.
        outer->setContentsMargins(30 + 10, 10, 10, 10);
        const QColor color = m_item.kind == Kind::toolError ? Theme::brandCoral() : secondary;
        m_body = wrapped(AgentsStyle::label({}, S::caption, color, QFont::Normal, true, this));
        outer->addWidget(m_body);
        // Asks for the closed form even when the row starts open: the button must exist in both
        // states, or an opened result could not be closed again.
        if (resultBody(m_item.body, false).button) {
            m_showAll = new QPushButton(this);
            m_showAll->setFlat(true);
            m_showAll->setCursor(Qt::PointingHandCursor);
            setUiFont(m_showAll, AgentsStyle::font(S::caption2));
            // The project's colour, as dark or as light as the result's shaded box needs it.
            followPalette(m_showAll, [this] {
                const QColor ink = Theme::readableOnWash(m_accent, resultFill());
                setStyleSheetOnce(m_showAll, QStringLiteral("QPushButton{border:none;padding:0;text-align:left;color:%1}")
                                                 .arg(ink.name()));
            });
            connect(m_showAll, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
            outer->addWidget(m_showAll, 0, Qt::AlignLeft);
        }
        // Comes after the button is made, because it fills in the texts of both the body and the
        // button.
        updateExpansion();
        break;
    }
    case Kind::system: {
        outer->setContentsMargins(12, 6, 12, 6);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("checkmark.seal.fill"), Theme::brandMint(), 14, this), 0, Qt::AlignTop);
        row->addWidget(AgentsStyle::label(m_item.title, S::caption, AgentsStyle::primaryText(), QFont::DemiBold, false,
                                          this),
                       0, Qt::AlignTop);
        // The session's facts (model, folder, permissions, tools) wrap onto as many lines as they
        // take: a cut would hide the folder the agent works in.
        m_body = wrapped(AgentsStyle::label(systemBodyText(m_item.body), S::caption, secondary, QFont::Normal, false, this));
        // Ignored lets the text take whatever width is left between title and time, rather than
        // asking for the width of its longest line.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        // A new QSizePolicy has height-for-width off. Without it the layout would not ask how tall
        // the wrapped text is at its real width.
        policy.setHeightForWidth(true);
        m_body->setSizePolicy(policy);
        row->addWidget(m_body, 1);
        row->addWidget(AgentsStyle::label(AgentsStyle::timeText(m_item.at), S::caption2, Theme::tertiaryForeground(),
                                          QFont::Normal, false, this),
                       0, Qt::AlignTop);
        outer->addLayout(row);
        break;
    }
    case Kind::error: {
        outer->setContentsMargins(12, 12, 12, 12);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Theme::brandCoral(), 14, this), 0,
                       Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(AgentsStyle::label(m_item.title, S::callout, AgentsStyle::primaryText(), QFont::DemiBold,
                                             false, this));
        m_body = wrapped(AgentsStyle::label(m_item.body, S::caption, secondary, QFont::Normal, true, this));
        column->addWidget(m_body);
        row->addLayout(column, 1);
        outer->addLayout(row);
        break;
    }
    }
}

// Setting the state it already has does nothing and emits nothing, which spares the view a layout.
void TranscriptRow::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    updateExpansion();
    // Emitted last, since the view measures the row inside this signal and must find the new body
    // and visibility in place.
    Q_EMIT expandedChanged(expanded);
}

// Brings the widgets in line with m_expanded. Results swap the text of a body that is there from
// the start, while rows with a header make their body at the first opening and afterwards only
// show or hide it.
void TranscriptRow::updateExpansion()
{
    if (m_item.kind == Kind::toolResult || m_item.kind == Kind::toolError) {
        const ResultBody shown = resultBody(m_item.body, m_expanded);
        m_body->setText(shown.text);
        if (m_showAll)
            m_showAll->setText(shown.button.value_or(QString()));
        return;
    }
    if (!hasDisclosure())
        return;
    m_arrow->setText(m_expanded ? QStringLiteral("▾") : QStringLiteral("▸"));
    // The body is made only when first opened, so long output is never laid out unasked.
    if (m_expanded && !m_body) {
        const bool user = m_item.kind == Kind::user;
        m_body = wrapped(AgentsStyle::label(m_item.body, user ? S::callout : S::caption, AgentsStyle::primaryText(),
                                            QFont::Normal, !user, this));
        if (!user) {
            m_body->setContentsMargins(10, 10, 10, 10);
            m_body->setAutoFillBackground(false);
            m_body->setStyleSheet(QStringLiteral("QLabel{background:rgba(0,0,0,46);border-radius:8px;}"));
        }
        // The cast holds because build gave the row a QVBoxLayout. Appending puts the body below
        // the header.
        static_cast<QVBoxLayout *>(layout())->addWidget(m_body);
    }
    // A hidden widget takes no room in a layout, so closing gives the row back its header-only
    // height. A row never opened has no body to hide.
    if (m_body)
        m_body->setVisible(m_expanded);
}

QStringList TranscriptRow::shownTexts() const
{
    QStringList texts;
    // isVisibleTo asks whether the label would show if the row did, so this works for a row not
    // yet on screen. The arrow is left out as it is no text to read.
    for (QLabel *label : findChildren<QLabel *>())
        if (label->isVisibleTo(this) && !label->text().isEmpty() && label != m_arrow)
            texts << (label->textFormat() == Qt::RichText ? label->text() : label->text());
    if (m_showAll)
        texts << m_showAll->text();
    return texts;
}

void TranscriptRow::mousePressEvent(QMouseEvent *event)
{
    // The header's geometry and the event position are both in the row's coordinates. A press on
    // the opened body falls outside the header, so selecting text there does not close the row.
    if (m_header && m_header->geometry().contains(event->position().toPoint())) {
        setExpanded(!m_expanded);
        return;
    }
    QWidget::mousePressEvent(event);
}

// Paints only the ground behind the child widgets, in a tint and corner radius that depend on the
// kind. Thinking rows get none.
void TranscriptRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF r = rect();
    auto fill = [&](const QColor &color, qreal radius) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        painter.fillPath(path, color);
    };
    switch (m_item.kind) {
    case Kind::assistant: fill(alpha(Theme::brandViolet(), 0.08), 14); break;
    case Kind::thinking: break;
    case Kind::toolCall:
    case Kind::hostTool: {
        const QColor color = Theme::transcriptKindColor(m_item.kind);
        fill(alpha(color, 0.07), 12);
        QPainterPath bar;
        // A strip 3 pixels wide, inset by 8 above and below: a row 36 high gets a bar of 20. The
        // lower bound keeps a row under 16 high from giving a negative height.
        bar.addRoundedRect(QRectF(0, 8, 3, std::max(0.0, r.height() - 16)), 1.5, 1.5);
        painter.fillPath(bar, color);
        break;
    }
    case Kind::toolResult:
    case Kind::toolError:
        r.setLeft(30);
        fill(resultFill(), 10);
        break;
    // A radius of half the height gives round ends, also when the text wraps and the row grows.
    case Kind::system: fill(alpha(Theme::brandMint(), 0.08), r.height() / 2); break;
    case Kind::user: fill(alpha(Theme::brandIndigo(), 0.08), 14); break;
    case Kind::error: fill(alpha(Theme::brandCoral(), 0.1), 12); break;
    }
}

// ---- the list ----

TranscriptView::TranscriptView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    styleScrollBars(this, 16);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    // The working line is a child of the viewport but not in m_rows, so relayout places it
    // separately and never drops it.
    m_tail = new QWidget(viewport());
    auto *tail = new QHBoxLayout(m_tail);
    tail->setContentsMargins(6, 0, 0, 0);
    tail->setSpacing(8);
    tail->addWidget(new Spinner(12, Theme::secondaryForeground(), m_tail));
    tail->addWidget(AgentsStyle::label(QStringLiteral("Agent is working…"), S::caption, Theme::secondaryForeground(),
                                       QFont::Normal, false, m_tail));
    tail->addStretch();
    m_tail->hide();

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(200);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    m_scroll->setStartValue(0.0);
    m_scroll->setEndValue(1.0);
    // The end moves while rows come into view and are measured, so each frame aims at the
    // current end, and the last one lands on it.
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        QScrollBar *bar = verticalScrollBar();
        // Starting at 100 with a maximum of 500, the halfway value 0.5 sets 300. Setting the bar
        // runs relayout through scrollContentsBy, which may move the maximum before the next
        // frame.
        bar->setValue(m_scrollFrom + int((bar->maximum() - m_scrollFrom) * value.toDouble()));
    });
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        // The last frame's own relayout may have measured new rows and moved the end, so one more
        // layout settles on it.
        m_pendingEnd = true;
        relayout();
    });
}

void TranscriptView::setItems(const QList<TranscriptItem> &items, bool follow, bool showThinking, bool showResults,
                              const QColor &accent, bool live)
{
    const bool first = m_itemCount < 0;
    // Counts all items, not the visible ones, so switching thinking or results on or off does not
    // scroll to the end.
    const bool countChanged = !first && items.size() != m_itemCount;
    m_itemCount = items.size();
    m_follow = follow;
    m_live = live;
    // Rows take the accent when they are made, so a new colour means making them all again, which
    // relayout does below.
    if (accent != m_accent) {
        m_accent = accent;
        qDeleteAll(m_rows);
        m_rows.clear();
    }
    m_visible = visibleItems(items, showThinking, showResults);
    // Rows of items that left or changed go; the rest keep their state.
    QSet<QUuid> kept;
    if (!m_rows.isEmpty()) {
        for (const TranscriptItem &item : std::as_const(m_visible)) {
            const auto row = m_rows.constFind(item.id);
            // The same id is not enough: a streamed item keeps its id while its body grows, and
            // its row then has to be built anew.
            if (row != m_rows.cend() && row.value()->item() == item)
                kept.insert(item.id);
        }
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!kept.contains(it.key())) {
            // The measured height goes along with the row, so that the new row is measured rather
            // than given the old text's height.
            m_heights.remove(it.key());
            m_estimates.remove(it.key());
            delete it.value();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    if (first && follow)
        m_pendingEnd = true;
    relayout();
    // Scrolls smoothly only when someone can see it; a hidden view jumps straight to the end.
    if (countChanged && follow)
        scrollToEnd(isVisible());
}

bool TranscriptView::atEnd() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

// With neither a working line nor an item there is nothing to show, and the call does nothing. A
// jump leaves the scrolling to relayout, while an animated call lays out first so that the bar's
// range is current.
void TranscriptView::scrollToEnd(bool animated)
{
    if (!m_live && m_visible.isEmpty())
        return;
    if (!animated) {
        m_scroll->stop();
        m_pendingEnd = true;
        relayout();
        return;
    }
    relayout();
    // Stopping before the end does not emit finished, so the view stays where it is and the new
    // run starts from there.
    m_scroll->stop();
    m_scrollFrom = verticalScrollBar()->value();
    m_scroll->start();
}

void TranscriptView::layoutNow()
{
    m_scroll->stop();
    relayout();
}

// Guesses a height from the text alone, without making a widget. At a width of 700 a line is taken
// as 100 characters, so an assistant body of 250 with one line break counts 1 + 2 + 1 = 4 lines
// and gives 42 + 17 * 4 = 110.
int TranscriptView::estimate(const TranscriptItem &item) const
{
    const int charsPerLine = std::max(20, m_width / 7);
    auto lines = [&](const QString &text) { return int(text.count(QLatin1Char('\n'))) + int(text.size() / charsPerLine) + 1; };
    switch (item.kind) {
    case Kind::assistant: return 42 + 17 * lines(item.body);
    case Kind::thinking: return 20 + 16 * lines(item.body);
    case Kind::toolResult:
    // Only the first 400 characters count, with 18 added for the button: 1000 characters without
    // breaks at width 700 give 24 + 15 * 5 + 18 = 117.
    case Kind::toolError: return 24 + 15 * lines(item.body.left(400)) + (item.body.size() > 400 ? 18 : 0);
    case Kind::error: return 44 + 15 * lines(item.body);
    case Kind::system: return 30;
    case Kind::toolCall:
    case Kind::hostTool: return 36;
    case Kind::user: return 48;
    }
    return 36;
}

// A measured height wins over a guess, so the positions get more exact as rows come into view.
int TranscriptView::heightOf(int index) const
{
    const TranscriptItem &item = m_visible.at(index);
    if (const auto measured = m_heights.constFind(item.id); measured != m_heights.cend())
        return measured.value();
    // Estimates are kept per width, so a long list is not re-read on every update.
    auto estimated = m_estimates.constFind(item.id);
    if (estimated == m_estimates.cend())
        estimated = m_estimates.insert(item.id, estimate(item));
    return estimated.value();
}

// Finds which rows are in range, makes and measures them, and repeats while a measurement differs
// from the height the positions were based on.
void TranscriptView::relayout()
{
    // Setting the bar's range or value below calls scrollContentsBy, which comes back here. The
    // outer call reads the bar again anyway, so the inner one can leave.
    if (m_laying)
        return;
    m_laying = true;
    const int width = std::max(100, viewport()->width() - 2 * padding);
    // Text wraps differently at another width, so neither measured nor guessed heights can be
    // kept.
    if (width != m_width) {
        m_width = width;
        m_heights.clear();
        m_estimates.clear();
    }
    QScrollBar *bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    const int margin = std::max(200, viewHeight / 2);
    int first = 0, last = -1, tailTop = 0;
    // Limited to four passes, so heights that keep shifting the range cannot hold up the GUI.
    for (int pass = 0; pass < 4; ++pass) {
        m_tops.resize(m_visible.size());
        int y = padding;
        for (int i = 0; i < m_visible.size(); ++i) {
            m_tops[i] = y;
            y += heightOf(i) + spacing;
        }
        tailTop = y;
        if (m_live)
            y += tailHeight + spacing;
        // Takes off the gap after the last entry and adds the bottom padding. Rows of 36 and 48
        // start at 18 and 64 and leave y at 122; the working line makes it 154, so the total is
        // 162. An empty list gives 36.
        const int total = (y > padding ? y - spacing : y) + padding;
        bar->setRange(0, std::max(0, total - viewHeight));
        bar->setPageStep(viewHeight);
        // Repeated in each pass, because newly measured rows move the maximum.
        if (m_pendingEnd)
            bar->setValue(bar->maximum());
        const int top = bar->value() - margin;
        const int bottom = bar->value() + viewHeight + margin;
        // The tops rise, so both ends are found by binary search: the last row starting at or
        // above the upper edge, and below, the last one starting before the lower edge. An empty
        // list gives 0 and -1, and the loops do not run.
        first = int(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin()) - 1;
        first = std::max(0, first);
        last = int(std::lower_bound(m_tops.begin(), m_tops.end(), bottom) - m_tops.begin()) - 1;
        bool changed = false;
        for (int i = first; i <= last; ++i) {
            const TranscriptItem &item = m_visible.at(i);
            TranscriptRow *row = m_rows.value(item.id);
            if (!row) {
                row = new TranscriptRow(item, m_accent, m_expanded.contains(item.id), viewport());
                connect(row, &TranscriptRow::expandedChanged, this, [this, id = item.id](bool expanded) {
                    if (expanded)
                        m_expanded.insert(id);
                    else
                        m_expanded.remove(id);
                    // Forgetting the height makes the relayout that follows measure the row in its
                    // new state.
                    m_heights.remove(id);
                    relayout();
                });
                m_rows.insert(item.id, row);
            }
            if (!m_heights.contains(item.id)) {
                const int h = row->hasHeightForWidth() ? row->heightForWidth(m_width) : row->sizeHint().height();
                // Compare before storing: until then heightOf still gives the guess that the tops
                // were computed with.
                if (h != heightOf(i))
                    changed = true;
                m_heights.insert(item.id, h);
            }
        }
        if (!changed)
            break;
    }
    m_pendingEnd = false;
    // Rows far from view go; their opened state stays in m_expanded.
    QSet<QUuid> inRange;
    for (int i = first; i <= last; ++i)
        inRange.insert(m_visible.at(i).id);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!inRange.contains(it.key())) {
            it.value()->hide();
            // Deleted later, not at once, since this may be running inside a signal of that very
            // row.
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // The tops count from the start of the list, so the scroll offset is taken off to get places
    // in the viewport.
    const int offset = bar->value();
    for (int i = first; i <= last; ++i) {
        TranscriptRow *row = m_rows.value(m_visible.at(i).id);
        row->setGeometry(padding, m_tops[i] - offset, m_width, heightOf(i));
        row->show();
    }
    m_tail->setVisible(m_live);
    if (m_live)
        m_tail->setGeometry(padding, tailTop - offset, m_width, tailHeight);
    m_laying = false;
}

// The end is tested before relayout gives the bar its new range, and a reader who has scrolled up
// is not pulled down.
void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool wasAtEnd = atEnd();
    m_pendingEnd = m_follow && wasAtEnd;
    relayout();
}

// While following, each time the view is shown it goes to the end, including what arrived while it
// was hidden.
void TranscriptView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    m_pendingEnd = m_follow;
    relayout();
}

// Moves no pixels and ignores the distances: relayout places the rows from the bar's value and
// makes those that come into range.
void TranscriptView::scrollContentsBy(int, int)
{
    relayout();
}

} // namespace corvane
