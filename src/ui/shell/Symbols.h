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

// Shapes drawn by an earlier run and kept in `path`, so that the first window's symbols need not
// be drawn from their SVG again: read on the GUI thread before it draws any symbol. A shape whose
// icon has changed since is drawn anew; a file that is not one of ours, or is cut short, gives
// nothing (or what came before the damage).
void readKeptShapes(const QString &path);
// Writes what this thread drew, with what the file had, when it drew a shape the file lacked.
void keepShapes(const QString &path);

} // namespace Symbols
} // namespace corvane
