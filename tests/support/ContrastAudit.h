#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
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
// 18.66 px bold). Each run of text is measured where it is drawn: every widget is painted once
// more on a device that notes the runs of text it paints (a label's, a button's caption, a line
// edit's placeholder, each coloured run of a painted row or cell), and a run is read over the box
// its glyphs take, so a border, an icon or a dark neighbour beside it lends it nothing. What is
// behind a run is the commonest colour around its glyphs; its ink is the pixel there that differs
// most from it (glyph stems at ordinary sizes reach the ink's colour). Where no pixel differs from
// the background (a text the colour of what is behind it), the ink is the pen it was drawn with.
// A run of punctuation alone, whose glyphs are too thin to reach their ink at small sizes, is read
// by the pen it was drawn with. A widget that paints its text as a picture (no runs) is read over
// its whole text area.
// Disabled widgets are left out, as the guidelines leave out inactive controls. A text is read
// only where a user sees it: within its widget's and its ancestors' edges and its painter's clip,
// and not where a widget painted after it (a bar laid over it, a sibling stacked above) covers it;
// a line less than half of whose height shows is out of sight, not dim. A translucent window is
// read over its palette's window colour.
QList<ContrastFinding> auditContrast(QWidget *window);
// The same on a picture of `window` taken beforehand (of its size, at a pixel ratio of 1).
QList<ContrastFinding> auditContrast(QWidget *window, const QImage &picture);

// How far apart, as a contrast ratio, an empty field's placeholder and the text typed in it must
// look at the least for the field to look empty.
inline constexpr double placeholderApart = 1.5;
// How far apart the form's fields put them in `group` of `palette`: the placeholder and the text
// over the field's base, as a bordered field of the form shows them.
double formPlaceholderApart(const QPalette &palette, QPalette::ColorGroup group = QPalette::Active);
// The empty fields of `window` (line and text edits, enabled and in sight) whose placeholder looks
// like typed text, or nearer it than the form's fields put theirs (formPlaceholderApart of the
// window's palette in the colours it is drawn in, active or in the back, less what a glyph's edge takes off what is measured: a field on glass or
// the aurora, or drawn apart from the form, stands as far): each placeholder is measured as
// shown, then the same words typed into the field with no signal going out, measured again and
// taken out. A finding's ink is the placeholder's, its background the typed text's, its ratio
// theirs. That the placeholder reads is auditContrast's to judge.
QList<ContrastFinding> auditPlaceholders(QWidget *window);

// One line for each finding: class, object name, text, the ratio and what it needed.
QString describe(const QList<ContrastFinding> &findings);

} // namespace corvane::test
