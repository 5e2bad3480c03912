#include "ui/shell/BorderedField.h"

#include "ui/shell/Theme.h"

#include <QWidget>

namespace corvane {

QColor borderedFieldBorder()
{
    return Theme::standardGray();
}

QString borderedFieldStyle()
{
    return QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: palette(base); border: 1px solid %1; "
                          "border-radius: 6px; padding: 2px 7px; }"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %2; }"
                          "QLineEdit[fieldError=\"true\"], QPlainTextEdit[fieldError=\"true\"], "
                          "QTextEdit[fieldError=\"true\"] { border-color: %3; }"
                          // Off, the field is a quiet wash like the painted controls' half-strength
                          // base, whether it was turned off itself or through its form: never the
                          // editable field's colour.
                          "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %4; "
                          "background: %5; border-color: %6; }")
        .arg(borderedFieldBorder().name(), Theme::accent().name(), Theme::errorColor().name(),
             Theme::css(Theme::disabledText()), Theme::css(Theme::quietFill()), Theme::css(Theme::outline()));
}

void styleBorderedField(QWidget *field)
{
    field->setStyleSheet(borderedFieldStyle());
}

} // namespace corvane
