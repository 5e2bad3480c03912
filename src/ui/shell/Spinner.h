#pragma once

#include "ui/shell/ComponentWidgets.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace corvane {

// The indeterminate progress indicator: twelve spokes around a centre, the brightest one
// stepping round once a second. It animates through the shared AnimationTicker only while shown,
// so a hidden spinner (a covered page, a minimised window) costs nothing.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    static constexpr int spokes = 12;
    static constexpr int stepMs = 1000 / spokes;

    explicit Spinner(int diameter = 20, const QColor &color = QColor(), QWidget *parent = nullptr);

    // An invalid colour follows the palette's text colour.
    void setColor(const QColor &color);
    bool isAnimating() const { return m_animating; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws the spinner into `rect` with the spoke `step` (0 to spokes - 1) brightest.
    static void paint(QPainter &painter, const QRectF &rect, const QColor &color, int step);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_diameter;
    SchemeColor m_color;
    bool m_animating = false;
};

} // namespace corvane
