/*
 * Draws a ring of fading spokes whose step is worked out from the shared ticker's clock, so
 * spinners painted at the same moment show the same step. The widget keeps no step itself: showing
 * and hiding subscribe and unsubscribe it, each tick asks for a repaint, and the paint handler
 * derives the step and passes it to the static paint.
 */
#include "ui/shell/Spinner.h"

#include "ui/shell/AnimationTicker.h"

#include <QPainter>
#include <QtMath>

namespace corvane {

Spinner::Spinner(int diameter, const QColor &color, QWidget *parent) : QWidget(parent), m_diameter(diameter), m_color(color)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::paint(QPainter &painter, const QRectF &rect, const QColor &color, int step)
{
    const qreal radius = qMin(rect.width(), rect.height()) / 2;
    const qreal width = qMax<qreal>(1.5, radius * 0.18);
    const qreal inner = radius * 0.5;
    // The round cap reaches half the pen's width past the line's end; ending that much earlier
    // keeps it inside the circle.
    const qreal outer = radius - width / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // The brightest spoke leads; the ones behind it fade to a quarter.
        const int behind = (step - spoke + spokes) % spokes;
        QColor shade = color;
        // At step 0, spoke 0 keeps its full alpha, spoke 11 is one behind with about 0.93 of it,
        // and spoke 1 is eleven behind with 0.25.
        shade.setAlphaF(color.alphaF() * (1.0 - 0.75 * behind / (spokes - 1)));
        QPen pen(shade, width, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top.
        const qreal angle = qDegreesToRadians(spoke * 360.0 / spokes - 90.0);
        painter.drawLine(QPointF(qCos(angle) * inner, qSin(angle) * inner), QPointF(qCos(angle) * outer, qSin(angle) * outer));
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int step = int((AnimationTicker::instance().nowMs() / stepMs) % spokes);
    paint(painter, QRectF(rect()), m_color.isValid() ? m_color.now() : palette().color(QPalette::WindowText), step);
}

void Spinner::showEvent(QShowEvent *)
{
    m_animating = true;
    AnimationTicker::instance().subscribe(this, stepMs, [this] { update(); });
}

void Spinner::hideEvent(QHideEvent *)
{
    m_animating = false;
    AnimationTicker::instance().unsubscribe(this);
}

} // namespace corvane
