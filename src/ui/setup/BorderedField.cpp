/*
 * Builds the line edit style sheet from theme colours read at each call; a styled field keeps its
 * string until it is styled again.
 */
#include "ui/setup/BorderedField.h"

#include "ui/shell/Theme.h"

#include <QLineEdit>

namespace corvane {

QColor borderedFieldBorder()
{
    return Theme::standardGray();
}

QString borderedFieldStyle()
{
    // Only the disabled text is written as HexArgb, since plain name() would drop its alpha.
    return QStringLiteral("QLineEdit { background: palette(base); border: 1px solid %1; border-radius: 6px; padding: 2px 7px; }"
                          "QLineEdit:focus { border-color: %2; }"
                          "QLineEdit:disabled { color: %3; }")
        .arg(borderedFieldBorder().name(), Theme::brandViolet().name(), Theme::tertiaryForeground().name(QColor::HexArgb));
}

void styleBorderedField(QLineEdit *field)
{
    field->setStyleSheet(borderedFieldStyle());
}

} // namespace corvane
