#pragma once

// A user's mouse wheel for widget tests. Qt Test has no wheel of its own, and a wheel event sent
// to a widget reaches that widget alone; the toolkit gives a user's wheel to the widget under the
// pointer, first handing the focus to a widget there that takes it by the wheel, and then to each
// parent in turn until one takes it. turnWheel does the same, so a test sees what a user sees.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace corvane::test {

// Turns the wheel by `notches` (negative: towards the user, which scrolls down) with the pointer at
// `position` of `over`. Returns the widget that took the wheel, or null when none did.
inline QWidget *turnWheel(QWidget *over, QPoint position, int notches = -1)
{
    QWidget *window = over->window();
    const QPoint inWindow = over->mapTo(window, position);
    const QPointF global = window->mapToGlobal(QPointF(inWindow));
    QWidget *target = window->childAt(inWindow);
    if (!target)
        target = window;

    // The focus goes to the first widget from the one under the pointer up that takes it by wheel.
    QPoint local = target->mapFrom(window, inWindow);
    for (QWidget *at = target; at; at = at->parentWidget()) {
        if (at->isEnabled() && at->rect().contains(local) && (at->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            at->setFocus(Qt::MouseFocusReason);
            break;
        }
        if (at->isWindow() || at->hasFocus())
            break;
        local += at->pos();
    }

    local = target->mapFrom(window, inWindow);
    for (QWidget *at = target; at;) {
        QWheelEvent wheel(QPointF(local), global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setAccepted(true);
        const bool handled = QApplication::sendEvent(at, &wheel);
        if (handled && wheel.isAccepted())
            return at;
        if (at->isWindow() || at->testAttribute(Qt::WA_NoMousePropagation))
            break;
        local += at->pos();
        at = at->parentWidget();
    }
    return nullptr;
}

inline QWidget *turnWheel(QWidget *over, int notches = -1)
{
    return turnWheel(over, over->rect().center(), notches);
}

} // namespace corvane::test
