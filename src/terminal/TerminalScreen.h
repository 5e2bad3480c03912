#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>

#include <deque>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace corvane {

// The screen a terminal program draws on, worked out by libvterm from the bytes it writes, plus
// the lines that scrolled off the top. Rows are counted over both: the scrollback's oldest line
// is 0 and the screen's first row is `scrollbackCount()`.
//
// Programs get no way to the clipboard: the escape sequences that set or query it are swallowed
// here, unanswered, whatever the emulator would otherwise do with them.
class TerminalScreen : public QObject
{
    Q_OBJECT
public:
    struct Cell
    {
        QString text;          // empty for a blank and for the right half of a wide character
        QRgb foreground = 0;
        QRgb background = 0;
        bool defaultForeground = true;
        bool defaultBackground = true;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool reverse = false;
        bool strike = false;
        int width = 1;
    };
    using Line = std::vector<Cell>;

    TerminalScreen(int rows, int columns, int scrollbackLimit = 10000, QObject *parent = nullptr);
    ~TerminalScreen() override;

    // Bytes the program wrote; `damaged` follows once when anything changed.
    void feed(const QByteArray &bytes);
    void resize(int rows, int columns);
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int scrollbackCount() const { return int(m_scrollback.size()); }
    int totalRows() const { return scrollbackCount() + m_rows; }
    // How many of the oldest scrollback lines were dropped since the start to stay within the
    // limit. Each drop moves every row number down by one: a view that holds row numbers (its
    // scroll position, a selection) moves them by the growth of this count to stay on its text.
    qint64 droppedLines() const { return m_droppedLines; }
    // The cells of a row (scrollback rows may be shorter or longer than the screen is wide).
    Line line(int row) const;
    // A row's text without trailing blanks.
    QString lineText(int row) const;
    // The text from (row, column) up to but not including (endRow, endColumn): rows joined by
    // line feeds, each without its trailing blanks.
    QString text(int row, int column, int endRow, int endColumn) const;
    QString title() const { return m_title; }
    int cursorRow() const { return m_cursorRow; }
    int cursorColumn() const { return m_cursorColumn; }
    bool cursorVisible() const { return m_cursorVisible; }
    // What the program asked about its clipboard, and was refused; for the curious and for tests.
    int refusedClipboardRequests() const { return m_refusedClipboard; }

    // Keys and pastes, encoded for the program as the terminal's modes ask; the bytes come out
    // through `input`. `modifiers` is a mask of VTermModifier values.
    void sendKey(int vtermKey, int modifiers);
    void sendCharacter(char32_t character, int modifiers);
    void paste(const QString &text);

Q_SIGNALS:
    void damaged();
    void bell();
    void titleChanged(const QString &title);
    // Bytes for the program: encoded keys and the terminal's answers to its queries.
    void input(const QByteArray &bytes);

private:
    friend struct TerminalScreenCallbacks;
    Cell convert(const void *vtermCell) const;
    void flushOutput();

    VTerm *m_vterm = nullptr;
    VTermScreen *m_screen = nullptr;
    int m_rows;
    int m_columns;
    int m_scrollbackLimit;
    // libvterm's own cells, copied as they scroll off: converting costs only when a line is shown.
    std::deque<QByteArray> m_scrollback;
    qint64 m_droppedLines = 0;
    QString m_title;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_cursorVisible = true;
    bool m_dirty = false;
    int m_refusedClipboard = 0;
    QByteArray m_output;
};

} // namespace corvane
