#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace corvane {

class LiveBrowserSession;

// The picture of the sandbox browser: draws the latest frame fitted into the widget and, while
// the operator is in control, sends mouse, wheel and keyboard input to the page.
class BrowserCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit BrowserCanvas(QWidget *parent = nullptr);

    void update(const QImage &image, QSizeF pageSize, LiveBrowserSession *session, bool interactive);
    bool isInteractive() const { return m_interactive; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void sendMouse(QMouseEvent *event, const char *type, int clickCount);
    void sendKey(QKeyEvent *event, bool down);

    QImage m_image;
    QSizeF m_pageSize;
    QPointer<LiveBrowserSession> m_session;
    bool m_interactive = false;
    QElapsedTimer m_lastMove; // invalid until a plain move passed the throttle
    int m_clicks = 1;         // the click count of the last press, for its release
};

} // namespace corvane
