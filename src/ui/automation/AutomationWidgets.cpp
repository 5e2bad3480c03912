/*
 * Provides the list rows, small form controls and sheet frame from which the automation editors
 * are put together. A click in a row travels from its button through the row's own signal to the
 * list, which adds the position and emits a request; the widgets never change the data themselves.
 * New content comes back through setRows, which refills the rows in place. The sheet works in the
 * same way: it reports a wish to save, and its user fills the body, supplies the problems and
 * shows a refused write.
 */
#include "ui/automation/AutomationWidgets.h"

#include "ui/shell/Buttons.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

ItemRowWidget::ItemRowWidget(QWidget *parent) : QFrame(parent)
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(10);
    m_symbol = new QLabel(this);
    m_symbol->setFixedWidth(18);
    m_symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    h->addWidget(m_symbol, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    m_title = styledLabel(QString(), uiFont(12, QFont::Medium), palette().color(QPalette::WindowText), this);
    m_title->setObjectName(QStringLiteral("title"));
    // Eliding in the middle keeps both the start and the end of a long detail readable.
    m_detail = new ElidedLabel(this, Qt::ElideMiddle);
    m_detail->setDataText(true);
    m_detail->setObjectName(QStringLiteral("detail"));
    setUiFont(m_detail, uiFont(11, QFont::Normal, true));
    setForeground(m_detail, secondaryForeground());
    m_note = styledLabel(QString(), uiFont(10), tertiaryForeground(), this);
    m_note->setObjectName(QStringLiteral("note"));
    text->addWidget(m_title);
    text->addWidget(m_detail);
    text->addWidget(m_note);
    // The text column alone has a stretch factor, so it takes the spare width and the buttons stay
    // at the right edge.
    h->addLayout(text, 1);
    m_up = iconButton(QStringLiteral("chevron.up"), QStringLiteral("Move up"), QStringLiteral("moveUp"), secondaryForeground(), this);
    m_down = iconButton(QStringLiteral("chevron.down"), QStringLiteral("Move down"), QStringLiteral("moveDown"), secondaryForeground(), this);
    m_edit = iconButton(QStringLiteral("pencil"), QStringLiteral("Edit"), QStringLiteral("edit"), secondaryForeground(), this);
    m_remove = iconButton(QStringLiteral("trash"), QStringLiteral("Remove"), QStringLiteral("remove"), brandCoral(), this);
    for (QToolButton *button : {m_up, m_down, m_edit, m_remove})
        h->addWidget(button, 0, Qt::AlignTop);
    // Each button's click is forwarded as a signal of the row, which does not know its own
    // position; ItemRows adds that.
    connect(m_up, &QToolButton::clicked, this, &ItemRowWidget::moveUpClicked);
    connect(m_down, &QToolButton::clicked, this, &ItemRowWidget::moveDownClicked);
    connect(m_edit, &QToolButton::clicked, this, &ItemRowWidget::editClicked);
    connect(m_remove, &QToolButton::clicked, this, &ItemRowWidget::removeClicked);
}

void ItemRowWidget::setRow(const ItemRowText &row)
{
    // Must run before m_row is replaced, as it compares the old symbol with the new one. The null
    // test makes sure that the first call draws a symbol even if the names are equal; later calls
    // redraw only when the symbol changes.
    if (m_symbol->pixmap().isNull() || row.symbol != m_row.symbol)
        setSymbolPixmap(m_symbol, row.symbol, QSize(14, 14), QBrush(secondaryForeground()));
    m_row = row;
    m_title->setText(row.title);
    m_detail->setFullText(row.detail);
    m_note->setText(row.note.value_or(QString()));
    m_note->setVisible(row.note.has_value());
    // Two separate levels: a list without ordering hides both arrows, while an ordered list keeps
    // them visible and only disables the one that would lead past an end.
    m_up->setVisible(row.moves);
    m_down->setVisible(row.moves);
    m_up->setEnabled(row.canMoveUp);
    m_down->setEnabled(row.canMoveDown);
}

// Draws just a half-transparent rounded background. The QFrame painting is not called, so a frame
// style set on the row would not show.
void ItemRowWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.5);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, fill);
}

ItemRows::ItemRows(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
}

void ItemRows::setRows(const QList<ItemRowText> &rows)
{
    // Kept by position: a row's own Remove or move shortens or reorders the list from within its click.
    syncKeyedRows(m_rows, rowPositions(rows.size()), m_layout, 0, [this](int index) {
        auto *row = new ItemRowWidget(this);
        row->setObjectName(QStringLiteral("row%1").arg(index));
        // The captured index stays right because a row belongs to a position, not to an item.
        // After item 1 of three is removed, the row at position 1 is refilled with the former item
        // 2, and its clicks correctly report 1.
        connect(row, &ItemRowWidget::moveUpClicked, this, [this, index] { Q_EMIT moveRequested(index, -1); });
        connect(row, &ItemRowWidget::moveDownClicked, this, [this, index] { Q_EMIT moveRequested(index, 1); });
        connect(row, &ItemRowWidget::editClicked, this, [this, index] { Q_EMIT editRequested(index); });
        connect(row, &ItemRowWidget::removeClicked, this, [this, index] { Q_EMIT removeRequested(index); });
        return row;
    });
    // Needs the sync above to have created a row for each position: operator[] on the hash would
    // insert a null pointer for a missing key, and setRow would then be called on it.
    for (int i = 0; i < rows.size(); ++i)
        m_rows[i]->setRow(rows[i]);
    // Hiding the empty list also removes the space it would take in the surrounding layout.
    setVisible(!rows.isEmpty());
}

QList<ItemRowWidget *> ItemRows::rows() const
{
    // A QHash has no order, so the positions are counted up to return the rows from top to bottom.
    // This relies on the keys being exactly 0 to size - 1.
    QList<ItemRowWidget *> shown;
    for (int i = 0; i < m_rows.size(); ++i)
        shown << m_rows.value(i);
    return shown;
}

Button *addButton(const QString &title, QWidget *parent)
{
    auto *button = new Button(title, ButtonKind::Glass, std::nullopt, ControlSize::Small, parent);
    button->setTrailingSymbol(QStringLiteral("plus"));
    return button;
}

QWidget *labelledSwitch(const QString &text, ToggleSwitch *&toggle, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // Hands the switch back through the reference parameter. The row is its parent and deletes it,
    // so the caller's pointer is valid only as long as the row.
    toggle = new ToggleSwitch(row);
    // The sentence is a separate label, so the switch needs its own name for screen readers.
    toggle->setAccessibleName(text);
    h->addWidget(toggle, 0, Qt::AlignTop);
    // The sentence wraps where the form runs short (a desktop's larger font in a small window)
    // rather than widen the form past its card.
    auto *label = plainLabel(text, row);
    label->setBuddy(toggle);
    label->setWordWrap(true);
    h->addWidget(label, 1);
    return row;
}

QWidget *symbolText(const QString &symbol, const QString &text, const QColor &color, int pixelSize, QWidget *parent, bool wrap)
{
    auto *line = new QWidget(parent);
    auto *h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    // An empty symbol name leaves out the icon and its spacing. Otherwise the icon is one pixel
    // larger than the text, such as 12 beside text of 11.
    if (!symbol.isEmpty())
        h->addWidget(symbolLabel(symbol, pixelSize + 1, QBrush(color), line), 0, Qt::AlignTop);
    auto *label = styledLabel(text, uiFont(pixelSize), color, line);
    label->setObjectName(QStringLiteral("text"));
    label->setWordWrap(wrap);
    h->addWidget(label, 1);
    return line;
}

void copyPlainText(const QString &text)
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

ChipEditor *keptChips(const QString &placeholder, const QString &name, QWidget *parent, std::function<void(const QStringList &)> onChange)
{
    // The callback needs the editor, which does not exist until its constructor returns, so it
    // shares a holder that is filled afterwards. The QPointer inside turns null when the editor is
    // destroyed, and the callback then skips the update but still calls onChange.
    auto editor = std::make_shared<QPointer<ChipEditor>>();
    auto *chips = new ChipEditor(placeholder, [editor, onChange = std::move(onChange)](const QStringList &list) {
        if (*editor)
            (*editor)->setValues(list);
        onChange(list);
    }, parent);
    *editor = chips;
    chips->setObjectName(name);
    return chips;
}

// Replaces the control's whole size policy, so any policy set earlier is lost, and one set later
// undoes this.
void takeRowWidth(QWidget *control)
{
    // The form row stretches controls whose height follows their width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    control->setSizePolicy(policy);
}

EditorSheet::EditorSheet(const QString &symbol, const QString &title, int width, QWidget *parent) : Sheet(parent)
{
    setWindowModality(Qt::WindowModal);
    // Closing destroys the sheet, and so does Cancel, because QDialog deletes itself on reject
    // with this attribute. A pointer kept past that point must be guarded.
    setAttribute(Qt::WA_DeleteOnClose);
    setSheetWidth(width);
    auto *column = contentLayout();
    column->setSpacing(14);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(symbolLabel(symbol, 18, QBrush(brandIndigo()), this));
    auto *titleLabel = styledLabel(title, uiFont(17, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    titleLabel->setObjectName(QStringLiteral("sheetTitle"));
    heading->addWidget(titleLabel, 1);
    column->addLayout(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    // The body takes the spare height, which keeps the problems, the error line and the buttons
    // together at the bottom.
    column->addLayout(m_body, 1);
    m_problems = new ProblemList(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    column->addWidget(m_problems);
    m_error = styledLabel(QString(), uiFont(11), brandCoral(), this);
    m_error->setObjectName(QStringLiteral("saveError"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new Button(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // An auto-default button becomes the default while it has focus, so without this Return could
    // cancel instead of save.
    m_cancel->setAutoDefault(false);
    m_save = new Button(QStringLiteral("Save"), ButtonKind::Filled, brandIndigo(), ControlSize::Regular, this);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Saving only emits a request and leaves the sheet open, so a refused write can still be shown
    // in it.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_save->isEnabled())
            Q_EMIT saveRequested();
    });
}

bool EditorSheet::event(QEvent *event)
{
    // The base class goes first so that the layout has dealt with the event before the height is
    // measured. Its result is returned unchanged, as the resize does not consume the event.
    const bool handled = Sheet::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        fitHeight();
    return handled;
}

void EditorSheet::fitHeight()
{
    // As tall as the form at the sheet's width, also after fields, hints or problems came or went:
    // a window's layout only ever grows it, which left a blank band under a form that got shorter
    // (or was first measured at a narrower width, its texts wrapped to more lines).
    QLayout *column = layout();
    if (!column || !column->hasHeightForWidth())
        return;
    // The minimum height is included because resize cannot go below it: a form needing 200 in a
    // sheet with a minimum of 300 would otherwise differ from the real height on each event.
    // Resizing only on a difference lets the chain of layout events come to rest.
    const int needs = std::max(column->totalHeightForWidth(width()), minimumHeight());
    if (needs != height())
        resize(width(), needs);
}

void EditorSheet::setProblems(const QStringList &problems)
{
    m_problems->setProblems(problems);
    // Save follows the latest list alone, so an empty list must be passed to enable it again once
    // the problems are solved.
    m_save->setEnabled(problems.isEmpty());
}

void EditorSheet::showSaveError(const QString &message)
{
    m_error->setText(message);
    // An empty message hides the line, which clears the error of an earlier attempt.
    m_error->setVisible(!message.isEmpty());
}

} // namespace corvane
