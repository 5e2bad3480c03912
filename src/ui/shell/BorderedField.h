#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace corvane {

// The text fields' look: a thin grey outline with slightly rounded corners on the field's own
// background, the outline turning violet while the field has the focus and coral while it holds
// something that cannot be used (setFieldError in FormControls.h); dimmed text on a quiet
// wash while it is off.
// For line edits and multi-line text fields alike; the shell's TextField and MoneyField wear it.
QColor borderedFieldBorder();
QString borderedFieldStyle();
void styleBorderedField(QWidget *field);

} // namespace corvane
