#include "ui/shell/ChipEditor.h"

#include "ui/shell/ComponentWidgets.h"

#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace corvane {

namespace {

// Two spellings of one text (composed or not) are one chip.
QString canonicalChip(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::sizeHint() const
{
    const int width = geometry().width() > 0 ? geometry().width() : 400;
    return {width, arrange(QRect(0, 0, width, 0), false)};
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool place) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

ChipEditor::ChipEditor(const QString &placeholder, std::function<void(const QStringList &)> onChange, QWidget *parent)
    : QWidget(parent), m_onChange(std::move(onChange))
{
    m_chips = new FlowLayout(this);
    // The chips wrap: the row gives the editor the height its width needs.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(placeholder);
    m_field->setFixedWidth(120);
    m_chips->addWidget(m_field);
    connect(m_field, &QLineEdit::returnPressed, this, &ChipEditor::submit);
}

void ChipEditor::setValues(const QStringList &values)
{
    if (values == m_values && m_chips->count() == values.size() + 1)
        return;
    m_values = values;
    // The chips change only with the list; the field (and what is typed in it) stays.
    // A chip's own click can lead here: its button goes later, not under its own signal.
    while (QLayoutItem *item = m_chips->takeAt(0)) {
        if (item->widget() != m_field) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    for (const QString &value : values) {
        auto *chip = new QToolButton(this);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setText(value + QStringLiteral("  ×"));
        chip->setToolTip(plainToolTip(value));
        connect(chip, &QToolButton::clicked, this, [this, value] { removeValue(value); });
        m_chips->addWidget(chip);
    }
    m_chips->addWidget(m_field);
}

void ChipEditor::removeValue(const QString &value)
{
    QStringList next;
    for (const QString &item : m_values)
        if (canonicalChip(item) != canonicalChip(value))
            next.append(item);
    m_onChange(next);
}

void ChipEditor::submit()
{
    const QString text = m_field->text().trimmed();
    m_field->clear();
    if (text.isEmpty())
        return;
    for (const QString &item : m_values)
        if (canonicalChip(item) == canonicalChip(text))
            return;
    m_onChange(m_values + QStringList{text});
}

} // namespace corvane
