#pragma once

#include "workflow/AgentSettings.h"
#include "workflow/SandboxSettings.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <array>
#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace corvane {

// The small building blocks every page is assembled from: what each one shows is decided by the
// plain functions here; the painters draw it; the widgets in ComponentWidgets.h are thin shells.

struct PillSpec
{
    QString text;
    QColor color;
    QString symbol; // empty: none
    bool filled = false;
    QString toolTip;

    friend bool operator==(const PillSpec &, const PillSpec &) = default;
};

// The runner pill, the sandbox pill (none for the host) and the gateway pill, in that order.
QList<PillSpec> runnerBadgePills(RunnerKind runner, std::optional<SandboxProvider> sandbox,
                                 const std::optional<QString> &gateway);

struct PriorityBars
{
    QColor color;
    std::array<bool, 4> lit{};
    QString toolTip;
};
// Nothing for a priority that is absent or outside 1…4.
std::optional<PriorityBars> priorityBars(std::optional<int> priority);
inline qreal priorityBarHeight(int index) { return 4 + 2.5 * index; }

// `durationText` of now − since, 0s for a start in the future.
QString elapsedText(const QDateTime &since, const QDateTime &now);
// "in 59s" while time remains, "due" once it is reached.
QString countdownText(const QDateTime &until, const QDateTime &now);

// The action button shows only with both its title and its action.
inline bool emptyStateShowsAction(const QString &actionTitle, bool hasAction)
{
    return !actionTitle.isNull() && hasAction;
}

// ---- status dot ----
// The dot and its ring share a square of 2.6 × size, whether it pulses or not.
inline qreal statusDotFrameSide(qreal size) { return 2.6 * size; }
inline constexpr int statusDotPulseMs = 1400;
// The ring at `progress` (0…1) through one pulse: scale from 1 to 2.6, opacity from 1 to 0, eased out.
struct RingState { qreal scale; qreal opacity; };
RingState statusDotRing(qreal progress);
void paintStatusDot(QPainter &painter, const QPointF &centre, const QColor &color, bool pulsing, qreal size,
                    qreal pulseProgress);

// ---- shimmer ----
inline constexpr int shimmerPeriodMs = 1600;
// The highlight's phase, −1.0 → 1.2 eased in and out, at `progress` (0…1) through one sweep.
qreal shimmerPhase(qreal progress);
void paintWorkingShimmer(QPainter &painter, const QRectF &bar, const QColor &color, qreal phase);

// ---- aurora ----
QColor auroraBaseColor(bool dark);
qreal auroraOpacity(double intensity, bool dark);
// The 3 × 3 mesh points row by row from the top-left, in unit coordinates, at `t` seconds since
// 1 January 2001; the corners stay put.
std::array<QPointF, 9> auroraMeshPoints(double t);
std::array<QColor, 9> auroraMeshColors();
// What the aurora can show at its strongest: its base, then each coloured point of the mesh at full
// strength over it. The blur only mixes these, so text that reads on each reads wherever the mesh
// drifts.
std::array<QColor, 6> auroraGrounds(bool dark, double intensity = 1.0);
// Seconds since 1 January 2001 of a point in time.
double referenceSeconds(const QDateTime &at);
// The mesh drawn into a small image (bilinear colour interpolation between the moved points)
// and blurred; callers scale it smoothly to the window.
QImage renderAuroraMesh(QSize size, double t);

// ---- painters of the fixed shapes ----
// Draws what `draw` paints inside `bounds` (in the painter's coordinates) through a picture kept
// per thread under `look`, the bounds' size and their position within a device pixel. Shapes the
// raster engine smooths cost many times their copy; where a copy would not match a direct drawing
// (a scaled or rotated painter, a fractional pixel ratio, opacity, another composition mode) or
// the picture would be very large, `draw` paints directly. `draw` sets every pen, brush, font
// and hint it uses.
void paintCached(QPainter &painter, const QRectF &bounds, const QByteArray &look,
                 const std::function<void(QPainter &)> &draw);
// From the painter's coordinates to its device's pixels, when that is a translation at a whole
// pixel ratio (the ratio's scale included, whether or not the painter's transform holds it):
// then a picture made in device pixels can be copied in place of drawing. None otherwise.
std::optional<QTransform> wholePixelMapping(const QPainter &painter);
// The glass of cards, sheets and capsules: in a light scheme a frost that lifts what is behind it
// toward white; in a dark one a veil that takes it toward the aurora's dark base, so that light
// text on it keeps its contrast wherever the aurora glows brightest. A tint lies over it at
// glassTintOpacity.
QColor glassFill(bool dark);
inline constexpr qreal glassTintOpacity = 0.18;
void paintGlassCard(QPainter &painter, const QRectF &rect, qreal radius, const std::optional<QColor> &tint,
                    bool dark = false);
// Whether `widget` sits on a dark window: its glass, fills and washes take their dark looks.
bool darkWindow(const QWidget *widget);
QFont pillFont();
QSizeF pillSize(const PillSpec &pill);
void paintPill(QPainter &painter, const QPointF &topLeft, const PillSpec &pill);
QFont chipFont();
QSizeF identifierChipSize(const QString &identifier);
void paintIdentifierChip(QPainter &painter, const QPointF &topLeft, const QString &identifier, const QColor &color);
// Bars bottom-aligned in a 12-high frame starting at `topLeft`.
void paintPriorityGlyph(QPainter &painter, const QPointF &topLeft, const PriorityBars &bars);

} // namespace corvane
