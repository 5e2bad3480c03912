#pragma once

#include <QColor>
#include <QString>

class QLineEdit;

namespace corvane {

// The wizard's text fields: a thin grey outline with slightly rounded corners on the field's own
// background, the outline turning violet while the field has the focus.
QColor borderedFieldBorder();
QString borderedFieldStyle();
void styleBorderedField(QLineEdit *field);

} // namespace corvane
