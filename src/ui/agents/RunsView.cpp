#include "ui/agents/RunsView.h"

#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsLogic.h"
#include "ui/agents/AgentsStyle.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunExtras.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {
namespace {
using S = AgentsStyle::Size;

// A cell holding `content` at its own width, or across the whole cell when it fills.
QWidget *cell(QWidget *content, QWidget *parent, bool fills = false)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(6);
    row->addWidget(content, fills ? 1 : 0);
    if (!fills)
        row->addStretch();
    content->setParent(box);
    return box;
}

QTableWidgetItem *textItem(const QString &text, bool secondary = false, bool digits = false)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (secondary)
        item->setForeground(Theme::secondaryForeground());
    if (digits)
        item->setFont(AgentsStyle::font(S::body, QFont::Normal, true));
    return item;
}
// Cells show no focus frame: a row is selected whole, and the frame around one cell reads as a
// stray box on the glass.
class NoFocusFrameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

constexpr int columnCount = 10;

// The header can tell what a heading needs also while its column is hidden.
class RunsHeader : public QHeaderView
{
public:
    using QHeaderView::QHeaderView;
    int headingWidth(int column) const { return sectionSizeFromContents(column).width(); }
};

// The header in the page's own type over the card: no stock grey bar, a divider under it. Its
// font is the header's own (see the constructor), so it follows the desktop's.
QString headerStyle()
{
    const QColor text = Theme::secondaryForeground();
    QColor line = text;
    line.setAlphaF(0.2f);
    return QStringLiteral("QHeaderView{background:transparent;border:none;}"
                          "QHeaderView::section{background:transparent;border:none;border-bottom:1px solid %1;"
                          "padding:10px 6px 8px 6px;color:%2;}")
        .arg(line.name(QColor::HexArgb), text.name(QColor::HexArgb));
}
} // namespace

RunsView::RunsView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_context(context)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(12);

    m_table = new QTableWidget(0, columnCount, this);
    m_table->setHorizontalHeader(new RunsHeader(Qt::Horizontal, m_table));
    m_table->setHorizontalHeaderLabels(runsTableHeaders());
    m_table->setSortingEnabled(false);
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setItemDelegate(new NoFocusFrameDelegate(m_table));
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setHighlightSections(false);
    styleScrollBars(m_table, 18, Qt::Vertical | Qt::Horizontal);
    // The table is a glass card of the scheme: light glass on a light window, dark on a dark one,
    // under the palette's text; its secondary cells are filled again in the scheme's tone.
    onPaletteChange(m_table, [this] { refresh(); });
    setUiFont(m_table->horizontalHeader(), uiFont(11, QFont::DemiBold));
    // The cells' own fonts and the rows' height are the desktop's of the time they were made.
    onFontChange(m_table, [this] {
        m_table->verticalHeader()->resetDefaultSectionSize();
        refresh();
    });
    followPalette(m_table, [this] {
        setStyleSheetOnce(m_table->horizontalHeader(), headerStyle());
        const bool dark = Theme::isDark(QGuiApplication::palette());
        setStyleSheetOnce(m_table, QStringLiteral("QTableWidget{background:%1;border:1px solid %2;border-radius:18px;"
                                                  "color:palette(window-text);}")
                                       .arg(dark ? QStringLiteral("rgba(255,255,255,22)") : QStringLiteral("rgba(255,255,255,140)"),
                                            dark ? QStringLiteral("rgba(255,255,255,40)") : QStringLiteral("rgba(255,255,255,20)")));
    });
    for (int i = 0; i < columnCount; ++i)
        m_table->horizontalHeader()->setSectionResizeMode(i, i == runsTitleColumn ? QHeaderView::Stretch : QHeaderView::Fixed);
    // The error's share follows the table's width.
    m_table->viewport()->installEventFilter(this);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        if (m_filling)
            return;
        const QList<QTableWidgetItem *> selected = m_table->selectedItems();
        const QTableWidgetItem *title = selected.isEmpty() ? nullptr : m_table->item(selected.first()->row(), 2);
        m_selection = title ? std::optional(title->data(Qt::UserRole).toUuid()) : std::nullopt;
    });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem *item = m_table->item(row, 2))
            openRuns({item->data(Qt::UserRole).toUuid()});
    });
    column->addWidget(m_table, 1);
    m_caption = AgentsStyle::label(QString::fromLatin1(runsTableCaption), S::caption, Theme::tertiaryForeground(),
                                   QFont::Normal, false, this);
    column->addWidget(m_caption);

    m_empty = new QWidget(this);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(24, 18, std::nullopt, false, m_empty);
    card->contentLayout()->addWidget(new EmptyState(
        QStringLiteral("clock.arrow.circlepath"), QStringLiteral("No runs yet"),
        QStringLiteral("Every worker attempt — success, failure, timeout, stall or cancellation — is recorded here "
                       "with its transcript."),
        {}, {}, card));
    emptyColumn->addWidget(card);
    emptyColumn->addStretch();
    column->addWidget(m_empty, 1);

    m_refresh = new RefreshSchedule(this, [this] { refresh(); });
    if (orchestrator)
        connect(orchestrator, &Orchestrator::historyChanged, m_refresh, &RefreshSchedule::request);
    refresh();
}

void RunsView::refresh()
{
    const QList<RunRecord> history = m_orchestrator ? m_orchestrator->history() : QList<RunRecord>{};
    const bool empty = history.isEmpty();
    m_table->setVisible(!empty);
    m_caption->setVisible(!empty);
    m_empty->setVisible(empty);
    const QColor color = m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();
    m_filling = true;
    m_table->clearContents();
    m_table->setRowCount(int(history.size()));
    for (int row = 0; row < history.size(); ++row) {
        const RunRecord &run = history.at(row);
        auto *outcome = new QWidget;
        auto *outcomeRow = new QHBoxLayout(outcome);
        outcomeRow->setContentsMargins(0, 0, 0, 0);
        outcomeRow->setSpacing(6);
        outcomeRow->addWidget(new StatusDotWidget(outcomeColor(run.outcome), false, 8, outcome));
        auto *label = new ElidedLabel(outcome);
        label->setFullText(outcomeLabel(run.outcome));
        outcomeRow->addWidget(label, 1);
        m_table->setItem(row, 0, textItem({}));
        // The word takes what the column has beside its dot, and is cut only when that is too little.
        m_table->setCellWidget(row, 0, cell(outcome, m_table, true));
        m_table->setItem(row, 1, textItem({}));
        m_table->setCellWidget(row, 1, cell(new IdentifierChipWidget(run.identifier, color), m_table));
        QTableWidgetItem *title = textItem(run.title);
        title->setData(Qt::UserRole, run.id);
        m_table->setItem(row, 2, title);
        m_table->setItem(row, 3, textItem(QString::number(run.turns), false, true));
        m_table->setItem(row, 4, textItem({}));
        m_table->setCellWidget(row, 4, cell(new ChecksBadge(run.checks), m_table));
        m_table->setItem(row, 5, textItem(Theme::durationText(double(run.startedAt.msecsTo(run.endedAt)) / 1000.0), false, true));
        m_table->setItem(row, 6, textItem(Theme::tokenCountText(run.tokens.total), false, true));
        m_table->setItem(row, 7, textItem(Theme::costText(run.costUSD), false, true));
        m_table->setItem(row, 8, textItem(Theme::relativeTimeText(run.endedAt), true));
        m_table->setItem(row, 9, textItem(run.error.value_or(QString()).split(QLatin1Char('\n')).value(0), true));
        if (m_selection == run.id)
            m_table->selectRow(row);
    }
    fitColumns();
    m_filling = false;
}

bool RunsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void RunsView::fitColumns()
{
    // What each column needs at the desktop's font, its heading or its widest cell; the titles
    // keep at least two dozen characters' room (or all they need) before anything but the error
    // gives way to them.
    auto *header = static_cast<RunsHeader *>(m_table->horizontalHeader());
    QList<int> needs;
    for (int i = 0; i < columnCount; ++i)
        needs << std::max(header->headingWidth(i), static_cast<QAbstractItemView *>(m_table)->sizeHintForColumn(i));
    const int titleFloor = std::min(needs[runsTitleColumn], std::max(header->headingWidth(runsTitleColumn),
                                                                      24 * m_table->fontMetrics().averageCharWidth()));
    const RunsColumns fit = fitRunsColumns(m_table->viewport()->width(), needs, header->headingWidth(runsErrorColumn), titleFloor);
    for (int i = 0; i < columnCount; ++i) {
        if (m_table->isColumnHidden(i) != fit.hidden[i])
            m_table->setColumnHidden(i, fit.hidden[i]);
        if (i != runsTitleColumn && !fit.hidden[i] && m_table->columnWidth(i) != fit.widths[i])
            m_table->setColumnWidth(i, fit.widths[i]);
    }
}

bool RunsView::showsEmptyState() const { return !m_empty->isHidden(); }

void RunsView::openRuns(const QList<QUuid> &ids)
{
    const std::optional<RunRecord> run = runToOpen(m_orchestrator ? m_orchestrator->history() : QList<RunRecord>{}, ids);
    if (!run)
        return;
    if (m_sheet)
        m_sheet->close();
    // The sheet keeps its copy of the run even when the history moves on or drops it.
    auto *sheet = new Sheet(this);
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->setModal(true);
    m_sheetView = new PastRunView(*run, m_orchestrator, m_context, sheet);
    sheet->contentLayout()->addWidget(m_sheetView, 1);
    // Escape reaches the sheet's own cancel (reject), the same as Done.
    sheet->addCloseButton(QStringLiteral("Done"), QStringLiteral("done"), true);
    sheet->setFixedSize(820 + 2 * 11, 680 + 2 * 11);
    m_sheet = sheet;
    sheet->open();
}

} // namespace corvane
