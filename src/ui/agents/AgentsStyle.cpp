/*
 * Turns the agents pages' named sizes, weights and colours into fonts and ready-made labels, so
 * the pages set no point sizes of their own. Both label makers go through font() and then apply
 * the colour. A time formatter in the user's locale completes the set.
 */
#include "ui/agents/AgentsStyle.h"

#include "ui/shell/ComponentWidgets.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPalette>

namespace corvane::AgentsStyle {

QFont font(Size size, QFont::Weight weight, bool mono, bool italic)
{
    QFont font = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    int pixels = 13;
    switch (size) {
    case Size::caption2: pixels = 10; break;
    case Size::caption: pixels = 11; break;
    case Size::callout: pixels = 12; break;
    case Size::body: pixels = 13; break;
    case Size::title3: pixels = 17; break;
    }
    // Only the size is taken from uiFont; the family stays that of the font chosen above.
    font.setPointSizeF(uiFont(pixels).pointSizeF());
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

QLabel *label(const QString &text, Size size, const QColor &color, QFont::Weight weight, bool mono, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    setUiFont(label, font(size, weight, mono));
    setForeground(label, color);
    return label;
}

ElidedLabel *elidedLabel(const QString &text, Size size, const QColor &color, QFont::Weight weight, bool mono,
                         QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    label->setDataText(true);
    setUiFont(label, font(size, weight, mono));
    setForeground(label, color);
    // An ignored width lets the layout make the label narrower than its text.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setFullText(text);
    return label;
}

void makeSelectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
}

QColor primaryText() { return QApplication::palette().color(QPalette::WindowText); }

} // namespace corvane::AgentsStyle

namespace corvane::AgentsStyle {
QString timeText(const QDateTime &at)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // The t stands for the time zone. Removing it can leave a space behind, so "HH:mm:ss t" needs
    // the trim to become "HH:mm:ss".
    format.remove(QLatin1Char('t'));
    return QLocale().toString(at.toLocalTime().time(), format.trimmed());
}
} // namespace corvane::AgentsStyle
