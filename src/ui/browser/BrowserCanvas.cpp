/*
 * Shows the latest page picture and turns Qt mouse, wheel and key events into the Input.* messages
 * that the session sends to the page. update() stores the picture, page size, session and control
 * flag, and the event handlers work from those stored values. Nothing is sent unless the canvas is
 * interactive and the session still exists. Painting and pointer mapping both pass the current
 * widget size and m_pageSize to CanvasInput, so a click lands on what is drawn under it.
 */
#include "ui/browser/BrowserCanvas.h"

#include "browser/LiveBrowserSession.h"
#include "ui/browser/CanvasInput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

namespace corvane {

namespace {

constexpr qint64 moveThrottleMs = 30;

} // namespace

// Mouse tracking makes Qt report moves with no button held, which the page needs for hovering.
// WA_OpaquePaintEvent stops Qt from erasing the background first, so paintEvent() has to cover the
// whole widget itself.
BrowserCanvas::BrowserCanvas(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BrowserCanvas::update(const QImage &image, QSizeF pageSize, LiveBrowserSession *session, bool interactive)
{
    m_image = image;
    m_pageSize = pageSize;
    m_session = session;
    // Compared before m_interactive is overwritten. Focus is taken just on the change to
    // interactive: a repeated update() with the flag still true must not pull it away from another
    // field, such as the address line.
    const bool became = interactive && !m_interactive;
    m_interactive = interactive;
    // Only a canvas in control takes the keyboard; watching leaves keys to the window.
    setFocusPolicy(interactive ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(interactive ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    if (became)
        setFocus(Qt::OtherFocusReason);
    else if (!interactive && hasFocus())
        clearFocus();
    // The qualifier is needed because this class's four-argument update() hides the inherited one
    // that schedules a repaint.
    QWidget::update();
}

void BrowserCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRectF target = CanvasInput::imageRect(size(), m_pageSize);
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }
    if (m_interactive) {
        QColor orange(255, 149, 0);
        orange.setAlphaF(0.9);
        painter.setPen(QPen(orange, 2));
        // A pen 2 wide is centred on its line, so moving the rectangle in by 1 keeps the whole
        // frame inside the picture.
        painter.drawRect(target.adjusted(1, 1, -1, -1));
    }
}

void BrowserCanvas::sendMouse(QMouseEvent *event, const char *type, int clickCount)
{
    if (!m_interactive)
        return;
    const std::optional<QPointF> point = CanvasInput::pagePoint(event->position(), size(), m_pageSize);
    if (!point || !m_session)
        return;
    // On a press or release, button() names the button that changed; on a move it names none, so
    // buttons() is asked as well.
    const bool right = event->button() == Qt::RightButton || (event->buttons() & Qt::RightButton && !(event->buttons() & Qt::LeftButton));
    const bool press = qstrcmp(type, "mousePressed") == 0;
    const bool moving = qstrcmp(type, "mouseMoved") == 0;
    QString button = right ? QStringLiteral("right") : QStringLiteral("left");
    // The mask of held buttons: a left press sends 1, a right press 2 and a release 0. Moves
    // replace both values below: a left drag sends "left" with 1, a plain move "none" with 0.
    int buttons = press ? (right ? 2 : 1) : 0;
    if (moving) {
        const bool dragging = event->buttons() & Qt::LeftButton;
        button = dragging ? QStringLiteral("left") : QStringLiteral("none");
        buttons = dragging ? 1 : 0;
    }
    m_session->sendToPage(QStringLiteral("Input.dispatchMouseEvent"),
                          {{QStringLiteral("type"), JSONValue(type)},
                           {QStringLiteral("x"), point->x()},
                           {QStringLiteral("y"), point->y()},
                           {QStringLiteral("button"), button},
                           {QStringLiteral("buttons"), buttons},
                           {QStringLiteral("clickCount"), clickCount},
                           {QStringLiteral("modifiers"), CanvasInput::cdpModifiers(event->modifiers())}});
}

void BrowserCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_interactive)
        setFocus(Qt::MouseFocusReason);
    m_clicks = 1;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        sendMouse(event, "mousePressed", 1);
}

// Qt replaces the second press of a double click with this event. The page therefore gets pressed
// 1, released 1, pressed 2, released 2, the last count coming from m_clicks.
void BrowserCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_clicks = 2;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        sendMouse(event, "mousePressed", 2);
}

void BrowserCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        sendMouse(event, "mouseReleased", m_clicks);
}

void BrowserCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::RightButton)
        return; // right-button drags are not forwarded
    if (!(event->buttons() & Qt::LeftButton)) {
        // Plain moves are thinned out, while left drags skip this check so that selections and
        // sliders follow closely. The timer restarts just for a move that passes, so a steady
        // stream still gets through about every 30 ms.
        if (m_lastMove.isValid() && m_lastMove.elapsed() <= moveThrottleMs)
            return;
        m_lastMove.start();
    }
    sendMouse(event, "mouseMoved", 0);
}

void BrowserCanvas::wheelEvent(QWheelEvent *event)
{
    if (!m_interactive)
        return;
    const std::optional<QPointF> point = CanvasInput::pagePoint(event->position(), size(), m_pageSize);
    if (!point || !m_session)
        return;
    // Touchpads give pixels; a wheel gives notches of 120, one line of 40 pixels each.
    const bool precise = !event->pixelDelta().isNull();
    // One notch of 120 becomes 40 pixels. Qt counts scrolling up as positive and the page counts
    // down as positive, so a notch up is sent below as deltaY -40.
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0 * 40.0;
    m_session->sendToPage(QStringLiteral("Input.dispatchMouseEvent"),
                          {{QStringLiteral("type"), JSONValue("mouseWheel")},
                           {QStringLiteral("x"), point->x()},
                           {QStringLiteral("y"), point->y()},
                           {QStringLiteral("deltaX"), -delta.x()},
                           {QStringLiteral("deltaY"), -delta.y()}});
    event->accept();
}

void BrowserCanvas::sendKey(QKeyEvent *event, bool down)
{
    if (!m_interactive || !m_session)
        return;
    // A paste sends the text of this machine's clipboard instead of the key press, as the sandbox
    // browser has a clipboard of its own.
    if (down && CanvasInput::isPaste(event->key(), event->modifiers())) {
        const QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty())
            m_session->sendToPage(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), text}});
        return;
    }
    const auto key = CanvasInput::describeKey(event->key(), event->text(), event->modifiers(),
                                              event->modifiers() & Qt::KeypadModifier);
    if (key)
        m_session->sendToPage(QStringLiteral("Input.dispatchKeyEvent"), CanvasInput::keyEventParams(*key, down));
}

// QWidget's own handler is not called: it would ignore the event, and the key would travel on to
// the parent widgets.
void BrowserCanvas::keyPressEvent(QKeyEvent *event)
{
    sendKey(event, true);
}

void BrowserCanvas::keyReleaseEvent(QKeyEvent *event)
{
    // Releases that Qt makes up while a key repeats are dropped, so a held key reaches the page as
    // repeated downs and one final up.
    if (!event->isAutoRepeat())
        sendKey(event, false);
}

bool BrowserCanvas::event(QEvent *event)
{
    // While in control, Ctrl shortcuts go to the page, except closing the window and quitting.
    if (event->type() == QEvent::ShortcutOverride && m_interactive) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!CanvasInput::isApplicationShortcut(key->key(), key->modifiers())) {
            // Accepting the override tells Qt to deliver the keys as an ordinary key press, which
            // then reaches sendKey(), instead of triggering a shortcut of the window.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool BrowserCanvas::focusNextPrevChild(bool next)
{
    // While in control Tab and Shift+Tab move through the page's fields, not the window's
    // buttons: leaving the canvas would send the next keys to the toolbar (a Space on Hand Back
    // would give the browser back).
    if (m_interactive)
        return false;
    return QWidget::focusNextPrevChild(next);
}

} // namespace corvane
