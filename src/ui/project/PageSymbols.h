#pragma once

#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"

#include <QHash>
#include <QIcon>
#include <QLabel>

namespace corvane {

// The project page names its symbols as everywhere else; those the bundled icon set does not
// carry are drawn with the nearest icon it has instead of the question-mark fallback.
inline QString pageSymbol(const QString &symbol)
{
    static const QHash<QString, QString> nearest{
        {QStringLiteral("rectangle.split.3x1"), QStringLiteral("list.bullet.rectangle.portrait")},
        {QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("xmark.octagon.fill")},
        {QStringLiteral("pause.octagon.fill"), QStringLiteral("pause.circle.fill")},
        {QStringLiteral("dollarsign.gauge.chart.leftthird.topane.rightthird"), QStringLiteral("dollarsign.circle")},
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("waveform.slash")},
        {QStringLiteral("parkingsign.circle.fill"), QStringLiteral("pause.circle.fill")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("checkmark.seal.fill")},
        {QStringLiteral("tray.full"), QStringLiteral("tray.full.fill")},
        {QStringLiteral("pause.fill"), QStringLiteral("pause.circle.fill")},
        {QStringLiteral("ellipsis"), QStringLiteral("gearshape")},
        {QStringLiteral("lock"), QStringLiteral("key.fill")},
        {QStringLiteral("lock.fill"), QStringLiteral("key.fill")},
        {QStringLiteral("tag"), QStringLiteral("text.badge.star")},
        {QStringLiteral("link"), QStringLiteral("point.3.connected.trianglepath.dotted")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("arrow.forward.circle")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("arrow.forward.circle")},
        {QStringLiteral("folder.badge.questionmark"), QStringLiteral("questionmark.folder")},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("person.fill")},
        {QStringLiteral("trash"), QStringLiteral("xmark.circle")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("play.fill")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("waveform.path")},
        {QStringLiteral("chevron.up"), QStringLiteral("chevron.left")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron.right")},
        {QStringLiteral("calendar.badge.clock"), QStringLiteral("clock.fill")},
        {QStringLiteral("checkmark.circle.badge.xmark"), QStringLiteral("xmark.seal.fill")},
        {QStringLiteral("ant"), QStringLiteral("exclamationmark.circle")},
        {QStringLiteral("minus.circle"), QStringLiteral("xmark.circle")},
        {QStringLiteral("info.circle"), QStringLiteral("exclamationmark.circle")},
        // The project icons to choose from.
        {QStringLiteral("app.badge.fill"), QStringLiteral("square.on.square")},
        {QStringLiteral("iphone"), QStringLiteral("macwindow.badge.plus")},
        {QStringLiteral("leaf.fill"), QStringLiteral("sparkle")},
        {QStringLiteral("flame.fill"), QStringLiteral("bolt.horizontal.circle.fill")},
        {QStringLiteral("cube.fill"), QStringLiteral("shippingbox")},
        {QStringLiteral("paintbrush.fill"), QStringLiteral("pencil.line")},
        {QStringLiteral("gamecontroller.fill"), QStringLiteral("puzzlepiece.extension")},
        {QStringLiteral("chart.bar.fill"), QStringLiteral("chart.xyaxis.line")},
    };
    if (Symbols::has(symbol))
        return symbol;
    return nearest.value(symbol, symbol);
}

inline QIcon pageIcon(const QString &symbol, const QColor &color)
{
    return Symbols::icon(pageSymbol(symbol), color);
}

inline QLabel *pageSymbolLabel(const QString &symbol, int side, const QBrush &fill, QWidget *parent)
{
    return symbolLabel(pageSymbol(symbol), side, fill, parent);
}

// Scroll areas over glass: no background of their own, nor of the widget they scroll.
inline QString transparentScrollStyle()
{
    return QStringLiteral("QScrollArea { background: transparent; border: none; }"
                          " QScrollArea > QWidget > QWidget { background: transparent; }");
}

} // namespace corvane
