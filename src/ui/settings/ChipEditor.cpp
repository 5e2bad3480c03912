#include "ui/settings/ChipEditor.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace corvane {

namespace {

constexpr int chipSpacing = 6;
constexpr int fieldWidth = 160;

} // namespace

ChipEditor::ChipEditor(const QString &placeholder, QWidget *parent) : QWidget(parent)
{
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(placeholder);
    m_field->setFixedWidth(fieldWidth);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        const QString text = m_field->text();
        if (text.trimmed().isEmpty())
            return;
        m_field->clear();
        Q_EMIT itemsEdited(m_items + QStringList{text});
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QWidget *ChipEditor::makeChip(const QString &text)
{
    auto *chip = new QFrame(this);
    chip->setObjectName(QStringLiteral("chip"));
    chip->setStyleSheet(QStringLiteral("QFrame#chip { background: rgba(124, 92, 255, 36); border-radius: 9px; }"));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 2, 3, 2);
    row->setSpacing(3);
    auto *label = plainLabel(text, chip);
    label->setFont(uiFont(12, QFont::Normal, true));
    row->addWidget(label);
    auto *remove = new QToolButton(chip);
    remove->setObjectName(QStringLiteral("removeChip"));
    remove->setAutoRaise(true);
    remove->setIcon(Symbols::icon(QStringLiteral("xmark"), Theme::secondaryForeground()));
    remove->setIconSize(QSize(9, 9));
    remove->setAccessibleName(QStringLiteral("Remove ") + text);
    remove->setCursor(Qt::PointingHandCursor);
    row->addWidget(remove);
    connect(remove, &QToolButton::clicked, this, [this, chip] {
        const int index = int(m_chips.indexOf(chip));
        if (index < 0)
            return;
        QStringList items = m_items;
        items.removeAt(index);
        Q_EMIT itemsEdited(items);
    });
    chip->show();
    return chip;
}

void ChipEditor::setItems(const QStringList &items)
{
    if (items == m_items)
        return;
    // Chips are rebuilt only from the first difference on; the common start keeps its widgets.
    int same = 0;
    while (same < m_items.size() && same < items.size() && m_items.at(same) == items.at(same))
        ++same;
    for (int index = int(m_chips.size()) - 1; index >= same; --index)
        delete m_chips.takeAt(index);
    for (int index = same; index < items.size(); ++index)
        m_chips.append(makeChip(items.at(index)));
    m_items = items;
    updateGeometry();
    place(width(), true);
}

QToolButton *ChipEditor::removeButton(int index) const
{
    QWidget *chip = m_chips.value(index);
    return chip ? chip->findChild<QToolButton *>(QStringLiteral("removeChip")) : nullptr;
}

int ChipEditor::place(int width, bool move) const
{
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    auto put = [&](QWidget *widget) {
        const QSize size = widget->sizeHint();
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += lineHeight + chipSpacing;
            lineHeight = 0;
        }
        if (move)
            widget->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + chipSpacing;
        lineHeight = std::max(lineHeight, size.height());
    };
    for (QWidget *chip : m_chips)
        put(chip);
    put(m_field);
    return y + lineHeight;
}

int ChipEditor::heightForWidth(int width) const
{
    return place(width, false);
}

QSize ChipEditor::sizeHint() const
{
    return {400, heightForWidth(400)};
}

QSize ChipEditor::minimumSizeHint() const
{
    return {fieldWidth, m_field->sizeHint().height()};
}

void ChipEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width(), true);
}

} // namespace corvane
