#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QObject;
class QPainter;
class QWidget;

namespace corvane {

// The token chart's axes, grid and labels, drawn by Qt Charts in a module of their own
// (plindor_charts). Qt Charts and the OpenGL libraries it needs cost about 2 ms to load, which a
// program linked against them pays before `main`, that is before the window's first paint; the
// module is opened when the first chart is made instead (see ChartModule.h). It links Qt alone:
// with a second copy of our libraries, their singletons and meta-objects would be doubled.
// The areas and lines are drawn by the chart's owner over the axes, in `plotArea()`.
class ChartCanvas
{
public:
    // An axis' ticks: a label at a value, in order.
    using Ticks = QList<std::pair<QString, double>>;
    struct Style
    {
        QColor labelColor;
        QColor gridColor;
    };
    // Paints the plots over a fresh rendering of the axes, in the view's coordinates.
    using PlotPainter = std::function<void(QPainter &)>;

    virtual ~ChartCanvas() = default;
    // The view, a child of the parent it was made with: deleting it deletes the canvas.
    virtual QWidget *widget() = 0;
    // The chart item, which lays itself out on a LayoutRequest event.
    virtual QObject *chartItem() = 0;
    virtual void setTokenAxis(const Ticks &ticks, double top) = 0;
    virtual void setTimeAxis(const Ticks &ticks, double first, double last) = 0;
    virtual QStringList tokenLabels() const = 0;
    virtual double tokenAxisTop() const = 0;
    virtual QStringList timeLabels() const = 0;
    virtual QFont labelFont() const = 0;
    // The plot area in the view's coordinates.
    virtual QRectF plotArea() const = 0;
    // Drops the view's picture of its last rendering: the next paint draws axes and plots again.
    virtual void invalidate() = 0;
};

// The module's one entry point, looked up by name. The name carries the version of this header,
// so that a module built from another version (one left beside an executable of a later build)
// is refused when it is opened instead of crashing later.
inline constexpr char chartCanvasFactoryName[] = "plindor_create_chart_canvas_v1";
using ChartCanvasFactory = ChartCanvas *(*)(const ChartCanvas::Style &style, const ChartCanvas::PlotPainter &plots,
                                            QWidget *parent);

} // namespace corvane
