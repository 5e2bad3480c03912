#pragma once

#include "ui/shell/PageWidgets.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QString>

#include <optional>

class QLabel;
class QLayout;
class QWidget;

namespace corvane {

class ElidedLabel;

// The text styles of the agents pages, named after the sizes the views ask for.
namespace AgentsStyle {
enum class Size { caption2, caption, callout, body, title3 };
QFont font(Size size, QFont::Weight weight = QFont::Normal, bool mono = false, bool italic = false);
// A plain-text label (data is never read as markup) in the given style and colour.
QLabel *label(const QString &text, Size size, const QColor &color, QFont::Weight weight = QFont::Normal,
              bool mono = false, QWidget *parent = nullptr);
// One line of data in the given style, cut with an ellipsis at the width it gets.
ElidedLabel *elidedLabel(const QString &text, Size size, const QColor &color, QFont::Weight weight = QFont::Normal,
                         bool mono = false, QWidget *parent = nullptr);
// Lets the user select and copy the label's text.
void makeSelectable(QLabel *label);
QColor primaryText();
using corvane::clearLayout;
} // namespace AgentsStyle

} // namespace corvane

namespace corvane::AgentsStyle {
// The time of day with seconds in the user's locale, without a date or zone.
QString timeText(const QDateTime &at);
} // namespace corvane::AgentsStyle
