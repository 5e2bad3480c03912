/*
 * Keeps a wheel from changing a combo box, spin box or slider that lacks the focus. An event
 * filter on the application climbs from the widget that receives a wheel to the control around it;
 * if that control has no focus, copies of the event go to its parents until one accepts, and the
 * original is withheld. The same filter narrows the controls' focus policy as they are polished.
 */
#include "ui/shell/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace corvane::WheelGuard {

namespace {

bool holdsFocus(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

// A scroll bar is a QAbstractSlider too, but it moves a page rather than holding a setting, so it
// stays out.
bool isControl(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
           || (qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget));
}

class Filter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // WheelFocus contains the bits of StrongFocus, so the whole mask is compared: a bare &
        // would also match a control that has StrongFocus already.
        if (event->type() == QEvent::Polish) {
            // The stock controls take the focus from a wheel passing over them (and would then
            // take the wheel too); by click or Tab is enough.
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && isControl(widget)
                && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        // The copies sent by forwardToParents pass through this filter as well and must reach
        // their targets undiverted.
        if (event->type() != QEvent::Wheel || m_forwarding)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        QWidget *control = widget ? guardedControl(widget) : nullptr;
        if (!control || holdsFocus(control))
            return false;
        forwardToParents(control, widget, static_cast<QWheelEvent *>(event));
        return true;
    }

private:
    // As the toolkit does with a wheel the widget under the pointer did not take: each parent in
    // turn, up to the window, until one takes it.
    void forwardToParents(QWidget *control, QWidget *receiver, QWheelEvent *wheel)
    {
        m_forwarding = true;
        QPointF position = receiver->mapTo(control, wheel->position());
        QPointer<QWidget> target = control;
        bool taken = false;
        while (target && !target->isWindow() && !target->testAttribute(Qt::WA_NoMousePropagation)) {
            // Moves the point into the parent's coordinates: (5, 3) in a control placed at (10,
            // 40) becomes (15, 43).
            position += target->pos();
            target = target->parentWidget();
            if (!target)
                break;
            QWheelEvent copy(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                             wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            copy.setTimestamp(wheel->timestamp());
            copy.setAccepted(true);
            QCoreApplication::sendEvent(target, &copy);
            if (copy.isAccepted()) {
                taken = true;
                break;
            }
        }
        m_forwarding = false;
        wheel->setAccepted(taken);
    }

    bool m_forwarding = false;
};

QPointer<Filter> &installed()
{
    // The filter is a child of the application and dies with it; the pointer then turns null, so
    // install() can serve a later application.
    static QPointer<Filter> filter;
    return filter;
}

void installOnStart()
{
    install();
}

} // namespace

void install()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || installed())
        return;
    auto *filter = new Filter(app);
    app->installEventFilter(filter);
    installed() = filter;
}

void installWhenApplicationStarts()
{
    qAddPreRoutine(installOnStart);
}

bool isInstalled()
{
    return !installed().isNull();
}

// The climb ends at the window, so the drop-down list of a combo box, a popup window of its own,
// does not count as the box.
QWidget *guardedControl(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget()) {
        if (isControl(at))
            return at;
        if (at->isWindow())
            break;
    }
    return nullptr;
}

} // namespace corvane::WheelGuard
