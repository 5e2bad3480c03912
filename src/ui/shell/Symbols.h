#pragma once

#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

class QPainter;

namespace corvane {

// The one table from the symbol names the views use to the bundled icon set. An unknown name
// draws a neutral fallback icon, so a missing entry shows as a question mark, never as a gap.
namespace Symbols {

bool has(const QString &symbol);
QStringList names();
// The resource path of the symbol's icon, or of the fallback.
QString iconPath(const QString &symbol);
// The icon filled with `fill` (a colour or a gradient over the image's rectangle).
QImage image(const QString &symbol, QSize size, const QBrush &fill, qreal devicePixelRatio = 1.0);
void paint(QPainter &painter, const QRectF &rect, const QString &symbol, const QBrush &fill);
QIcon icon(const QString &symbol, const QColor &color);

} // namespace Symbols
} // namespace corvane
