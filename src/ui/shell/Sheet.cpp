/*
 * Lays out a dialog as a growing content column above a trailing row of buttons, and paints its
 * own background. Callers fill contentLayout() and add buttons; setSheetWidth() stores the wanted
 * width, and event() works the real one out again whenever the layout, font or style changes or
 * the sheet is shown.
 */
#include "ui/shell/Sheet.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Components.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

Sheet::Sheet(QWidget *parent) : QDialog(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    m_content = new QVBoxLayout;
    m_content->setSpacing(12);
    column->addLayout(m_content, 1);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch();
    column->addLayout(m_buttons);
}

QPushButton *Sheet::addCloseButton(const QString &text, const QString &objectName, bool prominent)
{
    QPushButton *button = addButton(text, objectName, prominent);
    connect(button, &QPushButton::clicked, this, &QDialog::reject);
    return button;
}

QPushButton *Sheet::addButton(const QString &text, const QString &objectName, bool prominent)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(objectName);
    // Escape already rejects; Return must not press a button the user did not pick.
    button->setAutoDefault(false);
    styleGlassButton(button, prominent ? std::optional(Theme::brandIndigo()) : std::nullopt);
    m_buttons->addWidget(button);
    return button;
}

void Sheet::setSheetWidth(int width)
{
    m_width = width;
    fitWidth();
}

void Sheet::fitWidth()
{
    // Until a width above zero is set, the dialog sizes itself as QDialog does.
    if (m_width <= 0 || !layout())
        return;
    int needs = std::max(m_width, layout()->totalMinimumSize().width());
    // Never wider than the window under it: what still does not fit gives way there.
    if (const QWidget *over = parentWidget() ? parentWidget()->window() : nullptr)
        needs = std::max(m_width, std::min(needs, over->width()));
    // Setting a fixed width can cause another LayoutRequest, which comes back here through
    // event(); the check ends that circle.
    if (minimumWidth() != needs || maximumWidth() != needs)
        setFixedWidth(needs);
}

bool Sheet::event(QEvent *event)
{
    // The base class goes first, so the fit measures the layout after it has handled the event.
    const bool handled = QDialog::event(event);
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::Show:
        fitWidth();
        break;
    default:
        break;
    }
    return handled;
}

void Sheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    painter.fillRect(rect(), auroraBaseColor(dark));
    paintGlassCard(painter, QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5), 14, std::nullopt, dark);
}

} // namespace corvane
