/*
 * Shows the application's log as a filtered list with search, level, project and follow controls
 * above it. Log changes go through a refresh schedule and filter changes refresh at once; both end
 * in refreshNow(), which filters the log, hands the result to the list model and decides whether
 * to scroll. The model turns the new list into row removals and insertions where it can, so the
 * view keeps its place. The delegate then measures and paints rows from caches keyed by entry id,
 * which hold good only while an id keeps the same message. Measuring and painting must wrap at the
 * same width, or rows get the wrong height.
 */
#include "ui/dashboard/ActivityView.h"

#include "app/AppModel.h"
#include "platform/Paths.h"
#include "ui/dashboard/DashboardCards.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/FlowLayout.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace corvane {

using namespace DashboardUi;

// ---- LogListModel ----

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return role == Qt::DisplayRole ? m_entries[index.row()].message : QVariant();
    return {};
}

Qt::ItemFlags LogListModel::flags(const QModelIndex &index) const
{
    // Editable only so that the message opens as selectable text; nothing is ever written back.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

// Looks for the first new id among the held rows; its position is the number of rows lost at the
// front. Held a b c d and new c d e give dropped = 2: rows 0 to 1 go, then row 2 is inserted.
// Anything else, such as a changed filter that takes lines from the middle, resets the model. Ids
// alone are compared, so a kept row keeps its old entry.
void LogListModel::setEntries(const QList<LogEntry> &entries)
{
    // The usual change: lines gone at the front (the log's cap) and new lines at the end.
    qsizetype dropped = -1;
    if (!entries.isEmpty() && !m_entries.isEmpty()) {
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].id == entries.first().id) {
                dropped = i;
                break;
            }
    }
    // The rows left after the drop must fit in the new list. This also keeps entries[i - dropped]
    // in range in the loop below, which runs only if this holds.
    bool tailOnly = dropped >= 0 && m_entries.size() - dropped <= entries.size();
    for (qsizetype i = dropped; tailOnly && i < m_entries.size(); ++i)
        tailOnly = m_entries[i].id == entries[i - dropped].id;
    if (!tailOnly) {
        // Empty to empty is no change, so the view is spared a reset.
        if (m_entries.isEmpty() && entries.isEmpty())
            return;
        beginResetModel();
        m_entries = entries;
        endResetModel();
        return;
    }
    // Removal comes before insertion: the insert position below is the size of the list once the
    // front is gone, and views need row numbers that are right at the moment of each signal.
    if (dropped > 0) {
        beginRemoveRows({}, 0, int(dropped - 1));
        m_entries.remove(0, dropped);
        endRemoveRows();
    }
    if (entries.size() > m_entries.size()) {
        beginInsertRows({}, int(m_entries.size()), int(entries.size() - 1));
        m_entries.append(entries.mid(m_entries.size()));
        endInsertRows();
    }
}

// ---- LogRowDelegate ----

namespace {

// messageRect() takes these off a row and rowHeight() adds them back, so the two must change
// together.
constexpr int rowPaddingV = 3;
constexpr int rowPaddingH = 6;
constexpr int rowSpacing = 2; // between rows

// A run's ink: its state colour made readable on the row (and the row's wash, if it has one), the
// secondary tone for keys, else the text's (invalid: the palette's text, in markup). The list's
// own palette is a style sheet's, transparent: the scheme is the application's.
QColor runColor(const Dashboard::TextRun &run, const std::optional<QColor> &wash)
{
    if (run.color)
        return wash ? Theme::readableOnWash(*run.color, *wash) : Theme::readableText(*run.color);
    return run.secondary ? Theme::secondaryForeground() : QColor();
}

// The ranges are offsets into the runs' texts joined in order, so the layout's text has to be
// exactly that. Runs "id=" and "42" give the ranges 0 length 3 and 3 length 2.
QList<QTextLayout::FormatRange> messageFormats(const QList<Dashboard::TextRun> &runs, const QFont &bold,
                                               const QColor &primary, const std::optional<QColor> &wash = {})
{
    QList<QTextLayout::FormatRange> formats;
    int start = 0;
    for (const Dashboard::TextRun &run : runs) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = int(run.text.size());
        const QColor color = runColor(run, wash);
        range.format.setForeground(color.isValid() ? color : primary);
        if (run.semibold)
            range.format.setFont(bold);
        formats << range;
        start += range.length;
    }
    return formats;
}

// Lays the message out at `width` into at most `maxLines` lines; returns the lines used.
int layOut(QTextLayout &layout, int width, int maxLines)
{
    QTextOption option;
    // Key=value messages can hold long stretches without a space; these break inside a word rather
    // than run past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    qreal y = 0;
    // Text beyond the last allowed line gets no QTextLine and so is not drawn.
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    // At least one line, so that a row keeps its height whatever the layout gave.
    return std::max(1, lines);
}

// The editor's counterpart of messageFormats(). pre-wrap keeps repeated spaces, which HTML would
// fold into one, and a run without a colour of its own is left to the label's palette.
QString messageHtml(const QList<Dashboard::TextRun> &runs)
{
    QString html = QStringLiteral("<div style=\"white-space: pre-wrap\">");
    for (const Dashboard::TextRun &run : runs) {
        const QColor color = runColor(run, std::nullopt);
        QString style;
        if (color.isValid())
            style += QStringLiteral("color:%1;").arg(color.name(QColor::HexArgb));
        if (run.semibold)
            style += QStringLiteral("font-weight:600;");
        // The text is escaped so that < and & in a message show as typed. Both arguments go into
        // one arg() call: with two calls, a "%2" in what the first put in would be replaced by the
        // second.
        html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, run.text.toHtmlEscaped());
    }
    return html + QStringLiteral("</div>");
}

} // namespace

// The parent should be the view that shows the rows: with any other parent the fonts are fitted
// once here and no font change is followed.
LogRowDelegate::LogRowDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    fitType();
    // The rows are drawn in the fonts of now: after a change of the desktop's font they are
    // measured and laid out again.
    if (auto *view = qobject_cast<QAbstractItemView *>(parent))
        onFontChange(view, [this, view] {
            fitType();
            view->doItemsLayout();
            view->viewport()->update();
        });
}

void LogRowDelegate::fitType()
{
    m_time = uiFont(11, QFont::Normal, true);
    m_badge = uiFont(10, QFont::Bold, true);
    m_project = uiFont(11, QFont::DemiBold);
    m_message = uiFont(12, QFont::Normal, true);
    m_messageBold = uiFont(12, QFont::DemiBold, true);
    // Measured on a sample time, with 2 pixels to spare, so the columns after it start at the same
    // place in every row.
    m_timeWidth = QFontMetrics(m_time).horizontalAdvance(QStringLiteral("00:00:00")) + 2;
    m_badgeWidth = textLength(52);
    m_projectWidth = textLength(110);
    // Line counts depend on the fonts and are thrown away with them. The parsed messages stay, as
    // they hold only text, colours and weight.
    m_lines.clear();
    m_linesWidth = -1;
}

// The left edge is the sum of the columns paint() steps through, gaps included. With a time column
// of 60 and the others at 52 and 110 it is 6 + 60 + 10 + 52 + 10 + 110 + 10 = 258. Vertically it
// takes off 3 + 3 + 2 = 8 pixels, just what rowHeight() adds to the lines.
QRect LogRowDelegate::messageRect(const QRect &row) const
{
    const int left = row.left() + rowPaddingH + m_timeWidth + gap + m_badgeWidth + gap + m_projectWidth + gap;
    return QRect(QPoint(left, row.top() + rowPaddingV),
                 QPoint(row.right() - rowPaddingH, row.bottom() - rowPaddingV - rowSpacing));
}

// The reference points into the hash and holds only until the next call, which may insert or
// clear. Callers use it up before they ask for another entry.
const LogRowDelegate::ParsedMessage &LogRowDelegate::parsed(const LogEntry &entry) const
{
    auto found = m_parsed.constFind(entry.id);
    if (found != m_parsed.constEnd())
        return *found;
    // Entries that left the log are not removed one by one, so the cache is emptied as a whole
    // once it outgrows several full logs. The rows still shown are parsed again when next needed.
    if (m_parsed.size() > 4 * AppModel::maxLogEntries)
        m_parsed.clear();
    ++m_parses;
    ParsedMessage message;
    message.runs = Dashboard::logMessageRuns(entry.message);
    message.plain = Dashboard::runsPlainText(message.runs);
    return *m_parsed.insert(entry.id, std::move(message));
}

// Measures with the formats applied because semibold runs can be wider and move the wraps; the
// black is arbitrary, since colour changes no size. The floor of 40 is the same in paint(), so
// both wrap alike even in a very narrow view.
int LogRowDelegate::linesOf(const ParsedMessage &message, int width) const
{
    QTextLayout layout(message.plain, m_message);
    layout.setFormats(messageFormats(message.runs, m_messageBold, Qt::black));
    return layOut(layout, std::max(40, width), maxMessageLines);
}

// Works from bare text with no entry id, so it parses every time and touches neither the caches
// nor the parse count.
int LogRowDelegate::messageLines(const QString &message, int width) const
{
    ParsedMessage parsedMessage;
    parsedMessage.runs = Dashboard::logMessageRuns(message);
    parsedMessage.plain = Dashboard::runsPlainText(parsedMessage.runs);
    return linesOf(parsedMessage, width);
}

// With a line spacing of 16, one line gives 16 + 6 + 2 = 24 and three lines give 56.
int LogRowDelegate::rowHeight(int lines) const
{
    return lines * QFontMetrics(m_message).lineSpacing() + 2 * rowPaddingV + rowSpacing;
}

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // Wrapping follows the viewport's width, the same one LogListView::resizeEvent() watches. The
    // option's own rectangle serves only when there is no view.
    const int width = view ? view->viewport()->width() : option.rect.width();
    // Only the width of the result is used; the height of 100 is arbitrary.
    const int messageWidth = messageRect(QRect(0, 0, width, 100)).width();
    const auto *model = qobject_cast<const LogListModel *>(index.model());
    // Another model, a proxy included, has no entry ids to look up, so its text is measured
    // without the cache.
    if (!model)
        return {width, rowHeight(messageLines(index.data().toString(), messageWidth))};
    // The cache holds counts for one width at a time: a new width makes all of them stale. The
    // size limit keeps entries long gone from the log from piling up.
    if (messageWidth != m_linesWidth || m_lines.size() > 4 * AppModel::maxLogEntries) {
        m_lines.clear();
        m_linesWidth = messageWidth;
    }
    const LogEntry &entry = model->entry(index.row());
    auto found = m_lines.constFind(entry.id);
    if (found == m_lines.constEnd())
        found = m_lines.insert(entry.id, linesOf(parsed(entry), messageWidth));
    return {width, rowHeight(*found)};
}

// Draws from left to right with x moving over one column and one gap at a time; the steps must add
// up to the left edge messageRect() gives. Time, badge and project stand on the first line only,
// while the message may run to three.
void LogRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const LogListModel *>(index.model());
    if (!model)
        return;
    const LogEntry &entry = model->entry(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The strip left out at the bottom is the gap between rows, so neither the level's fill nor
    // the selection reaches it.
    const QRect row = option.rect.adjusted(0, 0, 0, -rowSpacing);
    const QColor level = Dashboard::logLevelColor(entry.level);
    const std::optional<QColor> rowFill = Dashboard::logRowFill(entry.level);
    if (const auto fill = rowFill) {
        QPainterPath path;
        path.addRoundedRect(QRectF(row), 6, 6);
        painter->fillPath(path, *fill);
    }
    // A thin wash over the level's fill rather than in its place, so a selected row still shows
    // its level.
    if (option.state & QStyle::State_Selected) {
        QColor selected = option.palette.color(QPalette::Highlight);
        selected.setAlphaF(0.12f);
        QPainterPath path;
        path.addRoundedRect(QRectF(row), 6, 6);
        painter->fillPath(path, selected);
    }
    const int lineHeight = QFontMetrics(m_message).lineSpacing();
    const QRect firstLine(row.left() + rowPaddingH, row.top() + rowPaddingV, row.width(), lineHeight);
    int x = firstLine.left();

    painter->setFont(m_time);
    painter->setPen(Theme::tertiaryForeground());
    painter->drawText(QRect(x, firstLine.top(), m_timeWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      Dashboard::logTimeText(entry.at));
    x += m_timeWidth + gap;

    const QFontMetrics badgeMetrics(m_badge);
    // The capsule is 3 pixels taller than its text and starts 1.5 higher, which keeps it centred
    // on the first line.
    const QRectF badge(x, firstLine.center().y() - badgeMetrics.height() / 2.0 - 1.5, m_badgeWidth,
                       badgeMetrics.height() + 3);
    QColor badgeFill = level;
    badgeFill.setAlphaF(0.16f);
    QPainterPath capsule;
    capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    painter->fillPath(capsule, badgeFill);
    painter->setFont(m_badge);
    // The badge's tint over the row's: one wash of the level's hue, as dense as the two together.
    QColor badgeWash = level;
    // Two layers let through the product of what each lets through. With a row fill of 0.10 the
    // result is 1 - 0.84 * 0.90 = 0.244; with no row fill it is the badge's own 0.16.
    badgeWash.setAlphaF(1 - (1 - badgeFill.alphaF()) * (1 - (rowFill ? rowFill->alphaF() : 0)));
    painter->setPen(Theme::readableOnWash(level, badgeWash));
    painter->drawText(badge, Qt::AlignCenter, Dashboard::logLevelBadge(entry.level));
    x += m_badgeWidth + gap;

    painter->setFont(m_project);
    painter->setPen(Theme::secondaryForeground());
    painter->drawText(QRect(x, firstLine.top(), m_projectWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(m_project).elidedText(entry.project, Qt::ElideRight, m_projectWidth));

    // Takes the full option.rect, not the shortened row: messageRect() takes off the row spacing
    // itself.
    const QRect message = messageRect(option.rect);
    const ParsedMessage &text = parsed(entry);
    QTextLayout layout(text.plain, m_message);
    layout.setFormats(messageFormats(text.runs, m_messageBold, option.palette.color(QPalette::Text), rowFill));
    // The same floor and line limit as in linesOf(), so the lines drawn are those sizeHint() made
    // room for.
    layOut(layout, std::max(40, message.width()), maxMessageLines);
    painter->setPen(option.palette.color(QPalette::Text));
    layout.draw(painter, message.topLeft());
    painter->restore();
}

QWidget *LogRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(m_message);
    label->setAutoFillBackground(false);
    label->setContentsMargins(0, 0, 0, 0);
    // Set after the interaction flags, since setTextInteractionFlags() picks a focus policy of its
    // own.
    label->setFocusPolicy(Qt::StrongFocus);
    // The inks are written into the message's markup: a change of the scheme while the row is
    // open writes them again.
    onPaletteChange(label, [label, message = index.data().toString()] {
        // The message was copied when the editor opened, because a plain index does not stay good
        // once rows are removed or the model resets.
        label->setText(messageHtml(Dashboard::logMessageRuns(message)));
    });
    return label;
}

void LogRowDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *label = qobject_cast<QLabel *>(editor))
        label->setText(messageHtml(Dashboard::logMessageRuns(index.data().toString())));
}

// Puts the editor exactly where paint() draws the message; the time, badge and project stay
// visible beside it.
void LogRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    editor->setGeometry(messageRect(option.rect));
}

// ---- LogListView ----

QString LogListView::selectedText() const
{
    // The cast also fails when no model is set, so past this check there is a selection model to
    // ask.
    const auto *list = qobject_cast<const LogListModel *>(model());
    if (!list)
        return {};
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selection lists its rows in the order they were picked; the copied text should follow
    // the log.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &index : rows) {
        const LogEntry &e = list->entry(index.row());
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(Dashboard::logTimeText(e.at), Dashboard::logLevelBadge(e.level), e.project, e.message);
    }
    return lines.join(QLatin1Char('\n'));
}

void LogListView::resizeEvent(QResizeEvent *event)
{
    const int before = viewport()->width();
    // The base class runs first, as it may change the viewport's width. A change of height alone
    // wraps nothing anew and asks for no new layout.
    QTreeView::resizeEvent(event);
    // Row heights follow the wrapping of the messages at the new width.
    if (viewport()->width() != before)
        scheduleDelayedItemsLayout();
}

void LogListView::keyPressEvent(QKeyEvent *event)
{
    // Handled here because the item view's own Copy takes only the current item's text, not all
    // selected lines with their time, level and project.
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    QTreeView::keyPressEvent(event);
}

// ---- ActivityView ----

ActivityView::ActivityView(AppModel &model, DesktopServices &desktop, QWidget *parent)
    : QWidget(parent), m_model(model), m_desktop(desktop)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(28, 28, 28, 28);
    page->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(new GradientTitle(QStringLiteral("Activity"), 30, this));
    auto *subtitle = plainLabel(
        QStringLiteral("Orchestrator decisions, hooks, agent lifecycle and tool calls — structured key=value logs."), this);
    setForeground(subtitle, Theme::secondaryForeground());
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    m_logFiles = new QPushButton(QStringLiteral("Log Files"), this);
    styleGlassButton(m_logFiles);
    setButtonSymbol(m_logFiles, QStringLiteral("folder"));
    header->addWidget(m_logFiles, 0, Qt::AlignBottom);
    page->addLayout(header);

    // The filters wrap onto a second line at a narrow window rather than ask the window for a
    // width it has not got; Follow and the count stay at the end.
    auto *bar = new FlowLayout(nullptr, 10, 8);
    bar->setTrailingAtEnd(true);
    auto *searchBox = new QFrame(this);
    searchBox->setObjectName(QStringLiteral("searchCapsule"));
    // The field's own base inside the capsule, as every field has: its placeholder then stands as
    // far from typed text as a form field's does, whatever the aurora shows around it.
    // (The page's palette: the capsule's own holds the colour its style sheet gave it.)
    followPalette(searchBox, [this, searchBox] {
        setStyleSheetOnce(searchBox, QStringLiteral("#searchCapsule { background: %1; border-radius: 15px; border: 1px solid %2; }")
                                         .arg(Theme::css(palette().color(QPalette::Base)), Theme::css(Theme::outline())));
    });
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(12, 7, 12, 7);
    searchRow->setSpacing(6);
    searchRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 13, Theme::secondaryForeground(), searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setPlaceholderText(QStringLiteral("Search logs"));
    m_search->setFrame(false);
    m_search->setFixedWidth(240);
    // Lets the capsule's background show through, so the colour is set in one place.
    m_search->setStyleSheet(QStringLiteral("background: transparent"));
    searchRow->addWidget(m_search);
    bar->addWidget(searchBox);

    auto *levels = new QWidget(this);
    // 300 wide, or what the level names take at the desktop's font.
    levels->setMinimumWidth(300);
    auto *levelRow = new QHBoxLayout(levels);
    levelRow->setContentsMargins(0, 0, 0, 0);
    levelRow->setSpacing(2);
    m_levels = new QButtonGroup(this);
    m_levels->setExclusive(true);
    for (LogLevel level : allLogLevels()) {
        auto *button = new QToolButton(levels);
        QString title = logLevelText(level);
        // Needs every level name to have at least one character.
        title[0] = title[0].toUpper();
        button->setText(title);
        button->setCheckable(true);
        button->setChecked(level == m_filter.level);
        styleGlassButton(button, std::nullopt, ControlSize::Small);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolTip(QStringLiteral("Level"));
        // The level's number is the button's id; levelButton(), setLevel() and the idClicked
        // connection all count on it.
        m_levels->addButton(button, int(level));
        levelRow->addWidget(button);
    }
    bar->addWidget(levels);

    m_projects = new Picker(this);
    m_projects->setFixedWidth(200);
    m_projects->setToolTip(QStringLiteral("Project"));
    styleScrollBars(m_projects->view(), 4);
    bar->addWidget(m_projects);

    auto *end = new QWidget(this);
    auto *endRow = new QHBoxLayout(end);
    endRow->setContentsMargins(0, 0, 0, 0);
    endRow->setSpacing(10);
    m_follow = new QToolButton(end);
    m_follow->setText(QStringLiteral("Follow"));
    m_follow->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_follow->setCheckable(true);
    m_follow->setChecked(m_followOn);
    styleGlassButton(m_follow, std::nullopt, ControlSize::Small);
    setButtonSymbol(m_follow, QStringLiteral("arrow.down.to.line"));
    endRow->addWidget(m_follow);
    m_count = plainLabel({}, end);
    setUiFont(m_count, uiFont(12));
    setForeground(m_count, Theme::secondaryForeground());
    endRow->addWidget(m_count);
    bar->addWidget(end);
    page->addLayout(bar);

    auto *card = new GlassCard(22, 0, std::nullopt, false, this);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    card->contentLayout()->addLayout(grid);
    m_list = new LogListModel(this);
    m_view = new LogListView(card);
    m_view->setModel(m_list);
    // The view is passed as parent for two reasons: setItemDelegate() takes no ownership, and the
    // delegate follows the font changes of its parent.
    m_view->setItemDelegate(new LogRowDelegate(m_view));
    m_view->setHeaderHidden(true);
    // Without root decoration the rows of this flat list have no indent, so they start at the left
    // edge and span the width sizeHint() measures for.
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    // Rows are one to three lines high; with uniform heights the view would take one row's height
    // for all.
    m_view->setUniformRowHeights(false);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    styleScrollBars(m_view, 12);
    m_view->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setStyleSheet(QStringLiteral("QTreeView { background: transparent; }"));
    m_view->viewport()->setAutoFillBackground(false);
    grid->addWidget(m_view, 0, 0);
    m_empty = new EmptyState(QStringLiteral("text.page.slash"), QStringLiteral("No log entries"),
                             QStringLiteral("Start an orchestrator to see dispatch, reconciliation and agent events stream in."),
                             {}, {}, card);
    // Shares the list's grid cell and so lies over it; refreshNow() shows it only when no line
    // passes the filter.
    grid->addWidget(m_empty, 0, 0, Qt::AlignCenter);
    page->addWidget(card, 1);

    connect(m_search, &QLineEdit::textChanged, this, &ActivityView::setSearch);
    // idClicked comes from a click, not from setChecked(), so setLevel() can check a button
    // without being called back.
    connect(m_levels, &QButtonGroup::idClicked, this, [this](int id) { setLevel(LogLevel(id)); });
    connect(m_projects, &Picker::picked, this, [this](const QVariant &value) { setProject(value.toString()); });
    connect(m_follow, &QToolButton::toggled, this, &ActivityView::setFollow);
    connect(m_logFiles, &QPushButton::clicked, this, &ActivityView::revealLogFolder);
    // Log changes can come in bursts and go through the schedule, while the filter setters call
    // refreshNow() themselves.
    connect(&m_model, &AppModel::logsChanged, this, m_scheduleRefresh);
    connect(&m_model, &AppModel::projectsChanged, this, &ActivityView::refreshProjects);

    refreshProjects();
    // The list starts at the top; Follow acts from the next new line on.
    const QList<LogEntry> &logs = m_model.logs();
    if (!logs.isEmpty())
        m_newest = logs.last().id;
    refreshNow();
}

QToolButton *ActivityView::levelButton(LogLevel level) const
{
    // Only QToolButtons are added to the group, so the cast holds; a level without a button gives
    // null.
    return static_cast<QToolButton *>(m_levels->button(int(level)));
}

// Serves both clicks and callers in code. The button is brought into line before the early return,
// so it matches even when the filter already has this level.
void ActivityView::setLevel(LogLevel level)
{
    if (QAbstractButton *button = m_levels->button(int(level)); button && !button->isChecked())
        button->setChecked(true);
    if (m_filter.level == level)
        return;
    m_filter.level = level;
    refreshNow();
}

void ActivityView::setProject(const QString &project)
{
    if (m_filter.project == project)
        return;
    m_filter.project = project;
    // The picker is filled again first, so that a project it does not list gets an entry of its
    // own and can be shown as chosen.
    refreshProjects();
    refreshNow();
}

void ActivityView::setSearch(const QString &search)
{
    // While the user types, the field already holds this text and is left alone, which keeps the
    // cursor in place. Text set from code is put in with signals blocked, or textChanged would
    // call this method again from within.
    if (m_search->text() != search) {
        const QSignalBlocker blocker(m_search);
        m_search->setText(search);
    }
    if (m_filter.search == search)
        return;
    m_filter.search = search;
    refreshNow();
}

// Only records the choice and matches the button. Switching it on does not scroll by itself;
// refreshNow() reads it at the next refresh.
void ActivityView::setFollow(bool on)
{
    m_followOn = on;
    if (m_follow->isChecked() != on) {
        const QSignalBlocker blocker(m_follow);
        m_follow->setChecked(on);
    }
}

void ActivityView::refreshProjects()
{
    QStringList names;
    for (const Project &project : m_model.projects())
        names << project.name;
    auto items = Dashboard::logProjectItems(names);
    // A project renamed or removed while chosen stays chosen under its old name.
    bool known = false;
    for (const auto &item : items)
        known = known || item.second == m_filter.project;
    // With projects A and B and the filter on C, the list ends in an extra C, so the picker keeps
    // showing what the log is really filtered by.
    if (!known)
        items.append({m_filter.project, m_filter.project});
    // Emptying and refilling the picker must not be taken for a choice of the user, which would
    // change the filter.
    const QSignalBlocker blocker(m_projects);
    m_projects->clear();
    for (const auto &[title, value] : items)
        m_projects->addChoice(title, value);
    m_projects->showValue(m_filter.project);
}

void ActivityView::refreshNow()
{
    // Whatever refresh was scheduled is done right here.
    m_batch->clear();
    const QList<LogEntry> &logs = m_model.logs();
    const QList<LogEntry> filtered = Dashboard::filteredLogs(logs, m_filter);
    m_list->setEntries(filtered);
    m_count->setText(Dashboard::logCountText(filtered.size()));
    m_empty->setVisible(filtered.isEmpty());

    // Taken from the whole log, not the filtered list: changing a filter leaves it as it is and so
    // does not pass for a new line.
    const std::optional<QUuid> newest = logs.isEmpty() ? std::nullopt : std::optional<QUuid>(logs.last().id);
    const bool scroll = Dashboard::followScrolls(m_newest, newest, m_followOn, filtered.isEmpty());
    // Stored after the comparison that needs the old value, and also while the page is hidden, so
    // lines that came in meanwhile do not count as new at a later refresh.
    m_newest = newest;
    if (scroll && isVisible())
        m_view->scrollTo(m_list->index(int(filtered.size() - 1)), QAbstractItemView::PositionAtBottom);
}

int ActivityView::lastVisibleRow() const
{
    const QRect area = m_view->viewport()->rect();
    // Climbs from the bottom edge until a point hits a row, since a short list leaves empty space
    // below its last one. Steps of 2 pixels cannot skip a row, whose padding and spacing alone
    // take 8.
    for (int y = area.bottom(); y >= 0; y -= 2) {
        const QModelIndex index = m_view->indexAt(QPoint(area.width() / 2, y));
        if (index.isValid())
            return index.row();
    }
    return -1;
}

void ActivityView::revealLogFolder()
{
    // cleanPath() drops a trailing slash, on which the fallback depends: path() of "/x/logs/" is
    // "/x/logs", the folder itself, while path() of "/x/logs" is its parent "/x".
    const QString folder = QDir::cleanPath(Paths::logsRoot());
    // If the folder cannot be shown as an item, its parent is opened instead.
    if (!m_desktop.showItems({QUrl::fromLocalFile(folder)}))
        m_desktop.openUrl(QUrl::fromLocalFile(QFileInfo(folder).path()));
}

} // namespace corvane
