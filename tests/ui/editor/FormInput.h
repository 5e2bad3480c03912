#pragma once
#include "support/TestDeadlines.h" // first, so that every check waits long enough

// A user's hands on the settings form's controls, for widget tests: a choice is picked from the
// picker's open list with a click, a number or text is typed and committed with Return, a stepper
// is stepped with its arrow keys. Nothing here sets a value or emits a signal itself.

#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>

namespace corvane::test {

// Chooses the entry titled `text` as a user does: opens the picker's list and clicks the entry.
inline void pick(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->showPopup();
    QAbstractItemView *list = box->view();
    QTRY_VERIFY(list->isVisible());
    const QRect rect = list->visualRect(list->model()->index(index, box->modelColumn()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTRY_VERIFY(!list->isVisible());
}

// Replaces what a stepper or field shows by typing `text`, then presses Return.
inline void typeAndCommit(QWidget *field, const QString &text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Steps a stepper by `steps` with its arrow keys (negative: down).
inline void stepWithKeys(QAbstractSpinBox *box, int steps)
{
    box->setFocus();
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(box, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
}

// Clicks a stepper's up or down arrow where its style draws it.
inline void clickStepperArrow(QAbstractSpinBox *box, bool up)
{
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.rect = box->rect();
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxEditField;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, box);
    QVERIFY(arrow.isValid());
    QTest::mouseClick(box, Qt::LeftButton, {}, arrow.center());
}

} // namespace corvane::test
