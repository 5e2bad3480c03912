#pragma once

#include <QFont>

#include <functional>

class QWidget;

namespace corvane {

// The views' type, sized from the desktop's font. Every size is given as it reads beside a body
// text of `bodyTypeSize` pixels, and grows with the application's font past that: at a desktop
// font of 13 pt headings, bodies and captions are all a third larger, also when the font changes
// while the app runs. Below it they keep their sizes, the smallest at which the captions read.
inline constexpr qreal bodyTypeSize = 13;

// The application's font against that body size, and never below 1: 4/3 for a 17 px (13 pt) one.
qreal typeScale();

// The views' font of `size` at the desktop's font as it is now.
QFont uiFont(qreal size, QFont::Weight weight = QFont::Normal, bool mono = false);

// `length`, a height or width made to hold a line of text (a row, a field, a badge), at the
// desktop's font.
int textLength(int length);

// Gives `widget` a font made by uiFont (or changed from one: a weight, an italic), and gives it
// again at its new size after each change of the application's font. A font set on the widget
// afterwards by other means is left as it is from then on.
void setUiFont(QWidget *widget, const QFont &font);

// Runs `refit` after each change of the application's font, once the fonts of the views have
// taken it: for what is worked out from font metrics (a fixed height, a row's size hint).
void onFontChange(QWidget *widget, std::function<void()> refit);
// The same, and once now.
void followFont(QWidget *widget, std::function<void()> refit);

} // namespace corvane
