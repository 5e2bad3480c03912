#pragma once

#include "terminal/PtyProcess.h"
#include "terminal/TerminalScreen.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QUrl>

#include <optional>

namespace corvane {

// A terminal emulator drawn from libvterm's screen. Either it runs a program itself on a
// pseudo-terminal (`startProcess`), or it is fed bytes and hands the user's keys out through
// `inputBytes` for a remote channel to carry.
//
// Programs in it never reach the clipboard: only the user's own copy and paste do.
class TerminalView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    // The system's monospaced font at 12.5 beside a body of 13, growing with the desktop's font.
    static QFont defaultFont();
    void setTerminalFont(const QFont &font);
    void setColors(const QColor &foreground, const QColor &background, const QColor &caret);

    // Starts `launch` sized to the view; the error when no terminal could be made.
    std::optional<QString> startProcess(PtyProcess::Launch launch);
    bool hasProcess() const { return m_process != nullptr; }
    PtyProcess *process() const { return m_process; }
    void terminateProcess();

    void feed(const QByteArray &bytes);
    void feedText(const QString &text) { feed(text.toUtf8()); }

    TerminalScreen &screen() { return m_screen; }
    const TerminalScreen &screen() const { return m_screen; }
    int columns() const { return m_screen.columns(); }
    int rows() const { return m_screen.rows(); }
    QSizeF cellSize() const { return m_cell; }

    // Selection over scrollback and screen, in absolute rows (see TerminalScreen).
    bool hasSelection() const { return m_selecting || m_anchor != m_head; }
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void copy();
    void pasteClipboard();
    // The web address written across (row, column), if any.
    std::optional<QUrl> linkAt(int row, int column) const;
    // The first row shown: the bottom of the scrollback follows new output.
    int topRow() const;

Q_SIGNALS:
    // The user's keys and the terminal's answers, for a program this view does not run.
    void inputBytes(const QByteArray &bytes);
    void sizeChanged(int columns, int rows);
    void titleChanged(const QString &title);
    void bell();
    // Ctrl+click on a web address; the owner decides whether it opens.
    void linkActivated(const QUrl &url);
    // The local program ended; its exit status when it exited normally.
    void processFinished(std::optional<int> status);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Position
    {
        int row = 0;
        int column = 0;
        friend bool operator==(const Position &, const Position &) = default;
        friend auto operator<=>(const Position &, const Position &) = default;
    };

    void fitScreen();
    void screenChanged();
    void followDroppedLines();
    void sendInput(const QByteArray &bytes);
    Position positionAt(const QPoint &point) const;
    bool isSelected(int row, int column) const;

    TerminalScreen m_screen;
    PtyProcess *m_process = nullptr;
    QFont m_font;
    QSizeF m_cell;
    qreal m_ascent = 0;
    QColor m_foreground;
    QColor m_background;
    QColor m_caret;
    bool m_sized = false;
    qint64 m_droppedSeen = 0; // the screen's dropped-line count the row numbers here refer to
    bool m_followOutput = true;
    bool m_updatingScrollBar = false;
    bool m_repaintPending = false;
    bool m_selecting = false;
    Position m_anchor;
    Position m_head;
};

} // namespace corvane
