/*
 * Animates a scroll area's vertical bar until a child widget, found by object name, is at the top.
 * The model's change signal and the area's Show event both lead to take(), which consumes the
 * model's anchor and schedules scrollTo().
 */
#include "ui/editor/AnchorScroll.h"

#include "app/AppModel.h"
#include "ui/shell/Motion.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace corvane {

AnchorScroll::AnchorScroll(AppModel *model, QScrollArea *scroll) : QObject(scroll), m_model(model), m_scroll(scroll)
{
    m_animation = new Animation(scroll->viewport(), [this] {
        m_scroll->verticalScrollBar()->setValue(int(std::lround(m_animation->value())));
    });
    scroll->installEventFilter(this);
    if (m_model)
        connect(m_model, &AppModel::workflowAnchorChanged, this, &AnchorScroll::take);
}

bool AnchorScroll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll && event->type() == QEvent::Show)
        take();
    return QObject::eventFilter(watched, event);
}

void AnchorScroll::take()
{
    if (!m_model || !m_scroll->isVisible())
        return;
    const auto anchor = m_model->workflowAnchor();
    if (!anchor)
        return;
    // Cleared first so that one request scrolls once; a change signal raised from here finds no
    // anchor in take() and returns.
    m_model->setWorkflowAnchor(std::nullopt);
    QTimer::singleShot(delayMs, this, [this, name = *anchor] { scrollTo(name); });
}

void AnchorScroll::scrollTo(const QString &anchor)
{
    QWidget *content = m_scroll->widget();
    QWidget *target = content ? content->findChild<QWidget *>(anchor) : nullptr;
    if (!target)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // A target near the end may have no room to reach the top; the clamp then stops at the bar's
    // maximum.
    const int top = std::clamp(target->mapTo(content, QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    m_animation->start(bar->value(), top, Motion::springDurationMs(0.5), Motion::spring());
}

} // namespace corvane
