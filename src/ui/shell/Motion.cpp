/*
 * Turns elapsed time into eased numbers for widgets: curves for one-off moves and levels that
 * cycle with the clock. An Animation stores its two ends, curve and start time; value() computes
 * the current number from the ticker's clock, while each tick merely calls the owner back to read
 * it again. A run that reaches its end or loses its visible widget goes through finish(), after
 * which value() rests at the target.
 */
#include "ui/shell/Motion.h"

#include "ui/shell/AnimationTicker.h"

#include <QEvent>
#include <QWidget>

#include <cmath>
#include <numbers>

namespace corvane {

namespace Motion {

namespace {

// The curve runs for 1.2 responses: a critically damped spring is then within half a percent.
constexpr double springSpan = 1.2;

double springCurve(qreal progress)
{
    // x(t) = 1 - (1 + ωt)·e^(-ωt) with ω = 2π / response, scaled so that it ends at exactly 1.
    const double a = 2 * std::numbers::pi * springSpan;
    const auto at = [a](double p) { return 1 - (1 + a * p) * std::exp(-a * p); };
    // Unscaled, the curve ends near 0.9955 (a is about 7.54), so the switch to the resting value
    // would show a tiny jump.
    return at(progress) / at(1);
}

// A smooth rise from 0 to 1 and back once a period.
double cycleLevel(qint64 elapsedMs, int periodMs)
{
    // The period must not be zero. A quarter of the way through, the level is 0.5; halfway, it
    // peaks at 1.
    const double phase = double(elapsedMs % periodMs) / periodMs;
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);
}

} // namespace

QEasingCurve spring()
{
    QEasingCurve curve;
    curve.setCustomType(springCurve);
    return curve;
}

int springDurationMs(double responseSeconds)
{
    // Matches the stretch spring() covers: a response of 0.5 s gives 600 ms.
    return int(std::lround(responseSeconds * springSpan * 1000));
}

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

double breatheLevel(qint64 elapsedMs)
{
    return cycleLevel(elapsedMs, breathePeriodMs);
}

double pulseLevel(qint64 elapsedMs)
{
    return cycleLevel(elapsedMs, pulsePeriodMs);
}

double breatheScale(qint64 elapsedMs)
{
    return 1 + (breatheScaleTop - 1) * breatheLevel(elapsedMs);
}

} // namespace Motion

Animation::Animation(QWidget *widget, std::function<void()> changed)
    : QObject(widget), m_widget(widget), m_changed(std::move(changed))
{
    widget->installEventFilter(this);
}

Animation::~Animation()
{
    AnimationTicker::instance().unsubscribe(this);
}

void Animation::start(double from, double to, int durationMs, const QEasingCurve &curve)
{
    m_from = from;
    m_to = to;
    m_durationMs = durationMs;
    m_curve = curve;
    m_startMs = AnimationTicker::instance().nowMs();
    // Nothing moves where nobody looks.
    if (!AnimationTicker::isSeen(m_widget) || durationMs <= 0 || from == to) {
        m_running = false;
        m_from = to;
        AnimationTicker::instance().unsubscribe(this);
        m_changed();
        return;
    }
    m_running = true;
    AnimationTicker::instance().subscribe(this, 16, [this] { step(); });
    m_changed();
}

void Animation::finish()
{
    const bool was = m_running;
    // The state settles before the callback, which therefore already reads the target.
    m_running = false;
    m_from = m_to;
    AnimationTicker::instance().unsubscribe(this);
    if (was)
        m_changed();
}

double Animation::value() const
{
    if (!m_running)
        return m_to;
    // A late tick may pass the end, hence the clamp; start() has ruled out a zero duration.
    const double progress = std::clamp(double(AnimationTicker::instance().nowMs() - m_startMs) / m_durationMs, 0.0, 1.0);
    return m_from + (m_to - m_from) * m_curve.valueForProgress(progress);
}

void Animation::step()
{
    if (AnimationTicker::instance().nowMs() - m_startMs >= m_durationMs) {
        finish();
        return;
    }
    m_changed();
}

bool Animation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget && event->type() == QEvent::Hide && m_running)
        finish();
    return false;
}

} // namespace corvane
