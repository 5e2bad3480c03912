#pragma once

#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>

namespace corvane {

// The project page's symbols are in the shell's table like every other page's.
inline QString pageSymbol(const QString &symbol)
{
    return symbol;
}

inline QIcon pageIcon(const QString &symbol, const QColor &color)
{
    return Symbols::icon(pageSymbol(symbol), color);
}

inline QLabel *pageSymbolLabel(const QString &symbol, int side, const QBrush &fill, QWidget *parent)
{
    return symbolLabel(pageSymbol(symbol), side, fill, parent);
}

// A capsule filled with `color` at `opacity`: the ground of a count or a status.
inline void paintTintedCapsule(QPainter &painter, const QRectF &rect, QColor color, qreal opacity)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    color.setAlphaF(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.restore();
}

// Scroll areas over glass: no background of their own, nor of the widget they scroll.
inline QString transparentScrollStyle()
{
    return QStringLiteral("QScrollArea { background: transparent; border: none; }"
                          " QScrollArea > QWidget > QWidget { background: transparent; }");
}

} // namespace corvane
