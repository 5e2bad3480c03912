#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>

class QImage;
class QWidget;

namespace corvane::test {

// A text that does not stand out enough from what is behind it, as a window shows it.
struct ContrastFinding
{
    QString widgetClass;
    QString objectName;
    QString text;
    QRect rect;        // in the window's coordinates
    QColor ink;        // the glyphs' colour as measured
    QColor background; // the commonest colour behind them
    double ratio = 0;
    double required = 0;
};

// Reads every visible text of `window` (a top-level widget) on its rendered picture and lists
// those under the accessibility guidelines' contrast: 4.5:1, or 3:1 for large text (24 px, or
// 18.66 px bold). The texts are those of labels, buttons, line edits (their placeholder when
// empty), the sections of item views' headers and their visible cells, and the design kit's
// painted titles. What is behind a text is the commonest colour in its rectangle; its ink is the
// pixel there that differs most from it (glyph stems at ordinary sizes reach the ink's colour).
// Where no pixel differs from the background (a text the colour of what is behind it), the ink is
// the colour the widget's palette gives its text. Disabled widgets are left out, as the
// guidelines leave out inactive controls, and so are texts hidden or scrolled out of sight.
// A translucent window is read over its palette's window colour.
QList<ContrastFinding> auditContrast(QWidget *window);
// The same on a picture of `window` taken beforehand (of its size, at a pixel ratio of 1).
QList<ContrastFinding> auditContrast(QWidget *window, const QImage &picture);

// One line for each finding: class, object name, text, the ratio and what it needed.
QString describe(const QList<ContrastFinding> &findings);

} // namespace corvane::test
