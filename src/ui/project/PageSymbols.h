#pragma once

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Symbols.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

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

// A glass button on a tinted card: in a dark scheme its title in white rather than the palette's
// softer text, since the card's wash and the button's own lift the aurora behind them further
// than the kit's text is made for (a pink stretch of it under an amber banner).
inline void keepTitleReadableOnTint(QPushButton *button)
{
    followPalette(button, [button] {
        QPalette palette = button->palette();
        const QPalette &under = button->parentWidget() ? button->parentWidget()->palette() : QApplication::palette();
        palette.setColor(QPalette::WindowText, Theme::isDark(under) ? QColor(Qt::white) : under.color(QPalette::WindowText));
        if (palette != button->palette())
            button->setPalette(palette);
    });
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
