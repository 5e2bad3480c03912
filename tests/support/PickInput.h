#pragma once

// A user's choice in a picker for widget tests: the focus, then the arrow keys until the choice
// shows, as a user picks with the keyboard. Each step is a pick the picker reports, the way a
// user's would be; nothing is set behind the widget's back.

#include <QComboBox>
#include <QTest>
#include <QVariant>

namespace corvane::test {

// False when the picker offers no choice of `value`.
inline bool pickChoice(QComboBox *picker, const QVariant &value)
{
    const int wanted = picker->findData(value);
    if (wanted < 0)
        return false;
    picker->setFocus(Qt::TabFocusReason);
    for (int presses = 0; picker->currentIndex() != wanted && presses < picker->count() + 1; ++presses)
        QTest::keyClick(picker, picker->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    return picker->currentIndex() == wanted;
}

} // namespace corvane::test
