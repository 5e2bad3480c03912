/*
 * Lays out controls in a two-column grid on a card, titles first, and makes the captions and text
 * fields that go with it. A title is remembered under its control, so the control alone is enough
 * to hide or show the row later.
 */
#include "ui/servers/SheetForm.h"

#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QGridLayout>
#include <QLabel>

namespace corvane {

SheetForm::SheetForm(QWidget *parent) : GlassCard(10, 12, std::nullopt, false, parent)
{
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(10);
    // The controls' column takes all spare width; the titles' column keeps its minimum.
    m_grid->setColumnStretch(1, 1);
    contentLayout()->addLayout(m_grid);
}

void SheetForm::addRow(const QString &title, QWidget *control)
{
    const int row = m_grid->rowCount();
    if (title.isEmpty()) {
        // Spans both columns and returns early, so an untitled control never enters m_titles.
        m_grid->addWidget(control, row, 0, 1, 2);
        return;
    }
    QLabel *label = styledLabel(title, uiFont(13), palette().color(QPalette::WindowText), this);
    m_grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The titles' column keeps the width of the widest, so the fields stay put when a row hides.
    m_titleWidth = std::max(m_titleWidth, label->sizeHint().width());
    m_grid->setColumnMinimumWidth(0, m_titleWidth);
    m_grid->addWidget(control, row, 1);
    m_titles.insert(control, label);
}

void SheetForm::setRowVisible(QWidget *control, bool visible)
{
    control->setVisible(visible);
    // The lookup gives null for an untitled control, and then only the control itself is switched.
    if (QLabel *title = m_titles.value(control))
        title->setVisible(visible);
}

QLabel *sheetCaption(const QString &text, const QColor &color, QWidget *parent)
{
    QLabel *label = styledLabel(text, uiFont(11), color, parent);
    label->setWordWrap(true);
    return label;
}

TextField *sheetField(const QString &placeholder, bool mono, QWidget *parent)
{
    auto *field = new TextField(placeholder, parent);
    if (mono)
        setUiFont(field, uiFont(13, QFont::Normal, true));
    return field;
}

} // namespace corvane
