/*
 * Builds a foldable section from a self-painted checkable button and a content widget beneath it.
 * The button's checked state is the one record of whether the section is open: when it changes,
 * the toggled signal runs showExpanded and then sends expandedChanged. Content may be set before
 * or after the section is opened, as setContent applies the current state to it.
 */
#include "ui/shell/DisclosureGroup.h"

#include "ui/shell/FormControls.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Typography.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvane {

DisclosureButton::DisclosureButton(const QString &title, QWidget *parent) : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize DisclosureButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A title 80 wide in a font 16 high gives 10 + 6 + 80 + 4 = 100 by 22, which leaves the text
    // 84, enough not to be elided.
    return {chevronSide + gap + metrics.horizontalAdvance(text()) + 4, std::max(metrics.height(), chevronSide) + 6};
}

void DisclosureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = isEnabled() ? palette().color(QPalette::WindowText) : Theme::disabledText();
    const QColor mark = isEnabled() ? Theme::secondaryForeground() : Theme::disabledText();
    const qreal middle = height() / 2.0;
    // Pointing down, the chevron is 8 wide around x = 5, so its path runs from 1 to 9 in the
    // 10-wide column.
    paintChevron(painter, QPointF(chevronSide / 2.0, middle), chevronSide - 2, isChecked() ? Qt::DownArrow : Qt::RightArrow, mark);
    painter.setPen(text);
    painter.setFont(font());
    const QRect textRect(chevronSide + gap, 0, width() - chevronSide - gap, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(this->text(), Qt::ElideRight, textRect.width()));
    if (m_keyboardFocus && hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setPen(QPen(Theme::withOpacity(Theme::accent(), 0.8), 1.5));
        painter.drawPath(ring);
    }
}

void DisclosureButton::focusInEvent(QFocusEvent *event)
{
    // Focus that comes by a click, or by the window becoming active again, clears the flag, so the
    // ring shows only after Tab or Shift+Tab.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void DisclosureButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

DisclosureGroup::DisclosureGroup(const QString &title, const QFont &titleFont, QWidget *parent)
    : QWidget(parent), m_header(new DisclosureButton(title, this)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_header->setObjectName(QStringLiteral("disclosureHeader"));
    setUiFont(m_header, titleFont);
    m_layout->addWidget(m_header, 0, Qt::AlignLeft);
    connect(m_header, &QAbstractButton::toggled, this, [this](bool expanded) {
        // The content is shown or hidden before the signal goes out, so a listener finds the
        // section already in its new state.
        showExpanded(expanded);
        Q_EMIT expandedChanged(expanded);
    });
    showExpanded(false);
}

void DisclosureGroup::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    content->setParent(this);
    m_layout->addWidget(content);
    showExpanded(isExpanded());
}

bool DisclosureGroup::isExpanded() const
{
    return m_header->isChecked();
}

void DisclosureGroup::setExpanded(bool expanded)
{
    // When the value is unchanged the button emits no toggled, so expandedChanged is not sent
    // either.
    m_header->setChecked(expanded);
}

void DisclosureGroup::showExpanded(bool expanded)
{
    m_header->update();
    if (m_content)
        m_content->setVisible(expanded);
}

} // namespace corvane
