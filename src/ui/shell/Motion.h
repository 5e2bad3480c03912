#pragma once

#include <QEasingCurve>
#include <QObject>

#include <functional>

class QWidget;

namespace corvane {

namespace Motion {
// A spring with a damping fraction of 1 (critically damped: it settles without overshoot), as an
// easing curve over `springDurationMs(response)`, the time it takes to come within half a percent.
QEasingCurve spring();
int springDurationMs(double responseSeconds);
// The toolkit's default ease-in-out: a cubic Bézier from (0.42, 0) to (0.58, 1) over 350 ms.
QEasingCurve easeInOut();
constexpr int easeInOutMs = 350;
// The breathe effect of a symbol: 1 at rest, swelling to `breatheScaleTop` and back once a period.
constexpr int breathePeriodMs = 2400;
constexpr double breatheScaleTop = 1.06;
double breatheScale(qint64 elapsedMs);
// How far along a breath is, 0 at rest and 1 at its fullest.
double breatheLevel(qint64 elapsedMs);
// The repeating pulse of a symbol: how deep into its dip it is (0 to 1), once a period.
constexpr int pulsePeriodMs = 1400;
double pulseLevel(qint64 elapsedMs);
} // namespace Motion

// A number moving from one value to another on a curve, advanced by the shared animation ticker
// while it runs and while its widget is shown: started on a hidden widget, or when the widget
// hides, it is at its end at once. `changed` runs on every step (to repaint or move something).
class Animation : public QObject
{
    Q_OBJECT
public:
    Animation(QWidget *widget, std::function<void()> changed);
    ~Animation() override;
    void start(double from, double to, int durationMs, const QEasingCurve &curve);
    // Goes on from wherever the animation is now.
    void retarget(double to, int durationMs, const QEasingCurve &curve) { start(value(), to, durationMs, curve); }
    void finish();
    double value() const;
    double target() const { return m_to; }
    bool isRunning() const { return m_running; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void step();
    QWidget *m_widget;
    std::function<void()> m_changed;
    double m_from = 0;
    double m_to = 0;
    int m_durationMs = 0;
    QEasingCurve m_curve;
    qint64 m_startMs = 0;
    bool m_running = false;
};

} // namespace corvane
