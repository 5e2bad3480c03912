#include "ui/shell/ChipEditor.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace corvane {

namespace {

// Two spellings of one text (composed or not) are one chip.
QString canonicalChip(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// One entry: its text and a small cross that removes it, on a capsule of the brand gradient.
class RemovableChip : public QWidget
{
public:
    RemovableChip(const QString &text, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("chip"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        auto *label = plainLabel(text, this);
        setUiFont(label, uiFont(11, QFont::Medium));
        row->addWidget(label);
        m_remove = new QToolButton(this);
        m_remove->setObjectName(QStringLiteral("removeChip"));
        m_remove->setAutoRaise(true);
        m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
        setSymbolIcon(m_remove, QStringLiteral("xmark"), Theme::secondaryForeground());
        m_remove->setIconSize(QSize(8, 8));
        m_remove->setToolTip(plainToolTip(QStringLiteral("Remove ") + text));
        row->addWidget(m_remove);
        setToolTip(plainToolTip(text));
    }
    QToolButton *removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.setOpacity(0.18);
        painter.fillPath(capsule, Theme::brandHorizontal(bounds));
    }

private:
    QToolButton *m_remove;
};

} // namespace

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
    m_field->setFrame(false);
    setUiFont(m_field, uiFont(11));
    m_field->setFixedWidth(90);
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
        auto *chip = new RemovableChip(value, this);
        connect(chip->removeButton(), &QToolButton::clicked, this, [this, value] { removeValue(value); });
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
