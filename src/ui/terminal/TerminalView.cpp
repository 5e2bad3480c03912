/*
 * Shows a terminal screen in a scroll area and turns keys, input-method text and mouse actions
 * into input for the program behind it. Output enters through `feed`, the screen reports damage,
 * and a queued update adjusts the scroll bar and repaints from the screen's cells. Input is either
 * encoded by the screen, whose `input` signal leads to `sendInput`, or sent there directly as
 * bytes. Painting, selection and links share absolute row numbers that count the scrollback first
 * and the live screen after it. These shift when old lines are dropped, so stored positions must
 * be corrected before they are used again.
 */
#include "ui/terminal/TerminalView.h"

#include "ui/shell/Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

#include <limits>
#include <vterm.h>

namespace corvane {

namespace {

// Modifiers other than Shift, Alt and Ctrl, such as Meta or the keypad flag, have no bit in the
// mask and are dropped.
int vtermModifiers(Qt::KeyboardModifiers modifiers)
{
    int mask = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mask |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mask |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mask |= VTERM_MOD_CTRL;
    return mask;
}

// An empty result means the key is not a special one, and `keyPressEvent` goes on to treat it as a
// character. Backtab shares Tab's code here, so the caller has to supply the Shift that tells them
// apart.
std::optional<int> vtermKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    // libvterm numbers function keys from 1, hence the + 1: F1 gives VTERM_KEY_FUNCTION(1) and F5
    // gives VTERM_KEY_FUNCTION(5).
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1);
    return std::nullopt;
}

// The byte a terminal sends for Ctrl with this key, as terminals have always sent them: a letter
// gives its control character whatever Shift says (Ctrl+I is TAB, Ctrl+J LF, Ctrl+M CR), and
// @ [ \ ] ^ _ give NUL, ESC, FS, GS, RS and US; Space gives NUL, / US and ? DEL. libvterm would
// send some of them (those that collide with TAB, LF, CR and ESC) as CSI u sequences that a
// shell does not read. Keys that have no control character (1, 9, 0, the full stop and the
// comma) give the key itself, for the same reason.
std::optional<char> controlByte(int key)
{
    // Qt's letter codes are the upper-case ASCII ones, so Ctrl+C gives 0x43 - 0x41 + 1 = 3.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char(key - Qt::Key_A + 1);
    // Letters have already returned, which leaves @ and the range from [ to _. Keeping the low
    // five bits turns [ (0x5b) into 0x1b, which is ESC.
    if (key >= Qt::Key_At && key <= Qt::Key_Underscore)
        return char(key & 0x1f);
    switch (key) {
    // This is a present value that holds NUL, not an empty result. Callers must test the optional
    // and not the byte, or Ctrl+Space would be lost.
    case Qt::Key_Space: return '\0';
    case Qt::Key_Slash: return '\x1f';
    case Qt::Key_Question: return '\x7f';
    // The digits stand in for the symbols above them on old keyboards: 2 is @, 3 to 7 are
    // [ \ ] ^ _, and 8 is DEL.
    case Qt::Key_2: return '\0';
    case Qt::Key_3: return '\x1b';
    case Qt::Key_4: return '\x1c';
    case Qt::Key_5: return '\x1d';
    case Qt::Key_6: return '\x1e';
    case Qt::Key_7: return '\x1f';
    case Qt::Key_8: return '\x7f';
    case Qt::Key_1:
    case Qt::Key_9:
    case Qt::Key_0:
    case Qt::Key_Period:
    // Qt's codes for these keys equal their ASCII characters, so the cast gives the character
    // itself: Ctrl+1 sends "1".
    case Qt::Key_Comma: return char(key);
    default: return std::nullopt;
    }
}

// Return, Backspace, Escape and Tab with Shift or Ctrl, as terminals send them: the modifier
// changes nothing but Ctrl+Backspace, which is BS. libvterm would send them as CSI u sequences,
// which a shell takes for typed text. Shift+Tab stays the back-tab libvterm sends.
std::optional<char> modifiedEditingByte(int key, bool ctrl, bool shift)
{
    // Unmodified keys are left to `vtermKey`, so that libvterm encodes them for the mode the
    // terminal is in.
    if (!ctrl && !shift)
        return std::nullopt;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return '\r';
    // Ctrl decides even when Shift is held too: Ctrl+Shift+Backspace is BS, while Shift+Backspace
    // alone is DEL.
    case Qt::Key_Backspace: return ctrl ? '\b' : '\x7f';
    case Qt::Key_Escape: return '\x1b';
    case Qt::Key_Tab: return shift ? std::nullopt : std::optional('\t');
    default: return std::nullopt;
    }
}

} // namespace

TerminalView::TerminalView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_screen(24, 80)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt no longer clears the viewport before painting, so `paintEvent` has to cover all of it,
    // which its first fill does.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setColors(QColor::fromRgbF(0.92f, 0.92f, 0.92f), QColor::fromRgbF(0.07f, 0.06f, 0.10f), QColor(0xaf, 0x52, 0xde));
    // The cell size must be set before the first resize event, because `fitScreen` divides by it.
    // The `fitScreen` call made from here does nothing yet, as the view has no size.
    setTerminalFont(defaultFont());
    onFontChange(this, [this] { setTerminalFont(defaultFont()); });
    connect(&m_screen, &TerminalScreen::damaged, this, &TerminalView::screenChanged);
    connect(&m_screen, &TerminalScreen::input, this, &TerminalView::sendInput);
    connect(&m_screen, &TerminalScreen::titleChanged, this, &TerminalView::titleChanged);
    connect(&m_screen, &TerminalScreen::bell, this, &TerminalView::bell);
}

TerminalView::~TerminalView() = default;

QFont TerminalView::defaultFont()
{
    // The desktop's fixed face at 12.5 beside a body of 13, so it grows with the desktop's font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(uiFont(12.5).pointSizeF());
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setKerning(false);
    return font;
}

void TerminalView::setTerminalFont(const QFont &font)
{
    m_font = font;
    const QFontMetricsF metrics(m_font, this);
    // Both sides are at least 1 because `fitScreen` and `positionAt` divide by them. The height is
    // rounded up so that rows start on whole units and do not overlap, while the width keeps its
    // fraction.
    m_cell = QSizeF(qMax<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M'))), qMax<qreal>(1, std::ceil(metrics.height())));
    m_ascent = metrics.ascent();
    // A new cell size changes how many rows and columns fit. The repaint is still needed when the
    // counts stay the same, since the glyphs differ.
    fitScreen();
    viewport()->update();
}

void TerminalView::setColors(const QColor &foreground, const QColor &background, const QColor &caret)
{
    m_foreground = foreground;
    m_background = background;
    m_caret = caret;
    viewport()->update();
}

std::optional<QString> TerminalView::startProcess(PtyProcess::Launch launch)
{
    // `m_process` is never reset after a successful start, so a view runs one program in its
    // lifetime: a second start is refused even when the first program has ended.
    if (m_process)
        return QStringLiteral("pty_busy: this terminal already runs a program");
    // The grid is fitted first so that the program starts with the right size and needs no resize
    // straight away. If the view has not been laid out yet, the launch gets 80 columns by 24 rows.
    fitScreen();
    launch.columns = m_screen.columns();
    launch.rows = m_screen.rows();
    auto *process = new PtyProcess(this);
    // `m_process` is set after a successful start and not before. A failed start therefore leaves
    // the view without a process: input still goes out through `inputBytes`, and another start may
    // be tried.
    if (auto failed = process->start(launch)) {
        delete process;
        return failed;
    }
    m_process = process;
    connect(process, &PtyProcess::output, this, &TerminalView::feed);
    connect(process, &PtyProcess::finished, this, &TerminalView::processFinished);
    return std::nullopt;
}

void TerminalView::terminateProcess()
{
    if (m_process)
        m_process->terminate();
}

void TerminalView::feed(const QByteArray &bytes)
{
    m_screen.feed(bytes);
}

void TerminalView::sendInput(const QByteArray &bytes)
{
    // With a local process the bytes go to its pseudo-terminal and `inputBytes` stays silent, so
    // an owner never sees input twice.
    if (m_process)
        m_process->write(bytes);
    else
        Q_EMIT inputBytes(bytes);
}

void TerminalView::followDroppedLines()
{
    const qint64 dropped = m_screen.droppedLines();
    // The screen's count is a running total, and the difference from the last one seen is the
    // shift: 130 dropped with 100 seen gives 30. The cap keeps the conversion to int within range.
    const int shift = int(qMin<qint64>(dropped - m_droppedSeen, std::numeric_limits<int>::max() / 2));
    m_droppedSeen = dropped;
    if (shift <= 0)
        return;
    // A full scrollback dropped its oldest lines: every row number moved down by `shift`. The
    // reading position and the selection move with their text; text that is gone takes its
    // end of the selection to the first row still there.
    if (!m_followOutput) {
        // `setValue` leads to `scrollContentsBy`, which would take this correction for the user's
        // scrolling and recompute `m_followOutput`. With a shift of 30, a value of 500 becomes 470
        // and the same text stays in view.
        m_updatingScrollBar = true;
        verticalScrollBar()->setValue(qMax(0, verticalScrollBar()->value() - shift));
        m_updatingScrollBar = false;
    }
    // A button held down without a drag has equal ends but is still a live position, so it must
    // move as well.
    if (m_anchor != m_head || m_selecting) {
        // With a shift of 30, row 100 column 5 becomes row 70 column 5. Row 12 would become -18,
        // so that end goes to row 0, column 0.
        const auto moved = [shift](Position position) {
            position.row -= shift;
            return position.row < 0 ? Position{0, 0} : position;
        };
        m_anchor = moved(m_anchor);
        m_head = moved(m_head);
        if (m_anchor == m_head && !m_selecting)
            m_anchor = m_head = {};
    }
}

void TerminalView::screenChanged()
{
    // This runs on every signal, ahead of the pending check: a mouse event may use the stored
    // positions before the queued repaint runs.
    followDroppedLines();
    // One repaint and one scroll bar update per turn of the event loop, however much arrived.
    if (m_repaintPending)
        return;
    m_repaintPending = true;
    // The view is the timer's context object, so the callback is dropped if the view is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        m_repaintPending = false;
        m_updatingScrollBar = true;
        // The bar's value is the first row shown, so its maximum is the scrollback count, where
        // the live screen fills the view. Changing the range can move the value as well, which is
        // why the guard flag is already set.
        verticalScrollBar()->setRange(0, m_screen.scrollbackCount());
        verticalScrollBar()->setPageStep(m_screen.rows());
        if (m_followOutput)
            verticalScrollBar()->setValue(m_screen.scrollbackCount());
        m_updatingScrollBar = false;
        viewport()->update();
    });
}

int TerminalView::topRow() const
{
    // The bar is updated later than the screen, so its value may briefly exceed a scrollback that
    // has shrunk. The minimum keeps the top row within the current contents.
    return m_followOutput ? m_screen.scrollbackCount() : qMin(verticalScrollBar()->value(), m_screen.scrollbackCount());
}

void TerminalView::scrollContentsBy(int, int)
{
    // Scrolling to the very bottom resumes following new output, and any other position stops it.
    // Moves made by this class under the guard flag leave the choice alone.
    if (!m_updatingScrollBar)
        m_followOutput = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    viewport()->update();
}

void TerminalView::fitScreen()
{
    // Until the view has its first real size the terminal keeps its 80 by 24.
    if (!m_sized)
        return;
    const QSize area = viewport()->size();
    // Partial cells are cut off: an area of 805 by 490 with cells of 8.4 by 17 gives 95 columns
    // and 28 rows. The lower bounds keep the grid from becoming empty in a tiny view.
    const int columns = qMax(2, int(area.width() / m_cell.width()));
    const int rows = qMax(1, int(area.height() / m_cell.height()));
    // Most resize steps do not change the grid, and stopping here spares the program needless size
    // changes.
    if (columns == m_screen.columns() && rows == m_screen.rows())
        return;
    // The screen changes before the program is told, so what the program redraws for the new size
    // meets a grid that already has it.
    m_screen.resize(rows, columns);
    if (m_process)
        m_process->resize(columns, rows);
    Q_EMIT sizeChanged(columns, rows);
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // This must be set before `fitScreen`, which otherwise returns at once and keeps the 80 by 24
    // grid.
    m_sized = true;
    fitScreen();
}

void TerminalView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_background);
    painter.setFont(m_font);
    const int top = topRow();
    // Rounding up includes a row that is cut off at the bottom edge, and the screen's row count
    // limits the result.
    const int visible = qMin(m_screen.rows(), int(std::ceil(viewport()->height() / m_cell.height())));
    const QColor selection = QColor(0x5b, 0x4b, 0xd6, 0xb0);
    for (int r = 0; r < visible; ++r) {
        const int row = top + r;
        if (row >= m_screen.totalRows())
            break;
        const TerminalScreen::Line cells = m_screen.line(row);
        const qreal y = r * m_cell.height();
        int column = 0;
        while (column < int(cells.size())) {
            const TerminalScreen::Cell &first = cells[size_t(column)];
            const bool selected = isSelected(row, column);
            // A run: neighbouring cells that look alike are drawn as one string.
            QString text;
            int end = column;
            while (end < int(cells.size())) {
                const TerminalScreen::Cell &cell = cells[size_t(end)];
                // The first cell is always accepted, so the run cannot be empty and the outer loop
                // moves on. A cell wider than one column forms a run alone, which lets the text
                // after it start at its exact column however wide the font draws the glyph.
                if (end > column
                    && (cell.foreground != first.foreground || cell.background != first.background
                        || cell.defaultForeground != first.defaultForeground
                        || cell.defaultBackground != first.defaultBackground || cell.bold != first.bold
                        || cell.italic != first.italic || cell.underline != first.underline
                        || cell.reverse != first.reverse || cell.width != 1 || first.width != 1
                        || isSelected(row, end) != selected))
                    break;
                // An empty cell becomes a space so that the characters after it in the run keep
                // their columns.
                text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
                // Stepping by at least one column means that a cell of width 0 cannot stall the
                // loop.
                end += qMax(1, cell.width);
            }
            QColor foreground = first.defaultForeground ? m_foreground : QColor(first.foreground);
            QColor background = first.defaultBackground ? m_background : QColor(first.background);
            // The swap comes after the defaults are resolved, so a reversed cell with default
            // colours shows the view's background colour as text on its foreground colour.
            if (first.reverse)
                std::swap(foreground, background);
            const QRectF box(column * m_cell.width(), y, (end - column) * m_cell.width(), m_cell.height());
            // A selected run gets the translucent selection colour in place of its own background.
            // A run on the view's background needs no fill, as the whole viewport already has that
            // colour.
            if (selected)
                painter.fillRect(box, selection);
            else if (background != m_background)
                painter.fillRect(box, background);
            if (!text.trimmed().isEmpty()) {
                QFont font = m_font;
                font.setBold(first.bold);
                font.setItalic(first.italic);
                font.setUnderline(first.underline);
                font.setStrikeOut(first.strike);
                painter.setFont(font);
                painter.setPen(foreground);
                // `drawText` with a point takes the baseline, so the ascent is added to the top of
                // the row.
                painter.drawText(QPointF(box.left(), y + m_ascent), text);
            }
            column = end;
        }
        // The cursor's row counts from the top of the live screen: with 200 scrollback lines,
        // cursor row 5 is absolute row 205. When the user has scrolled far enough back, no painted
        // row matches and no caret is drawn.
        if (row == m_screen.scrollbackCount() + m_screen.cursorRow() && m_screen.cursorVisible()) {
            const QRectF caret(m_screen.cursorColumn() * m_cell.width(), y, m_cell.width(), m_cell.height());
            if (hasFocus()) {
                QColor fill = m_caret;
                fill.setAlphaF(0.7f);
                painter.fillRect(caret, fill);
            } else {
                painter.setPen(m_caret);
                // The inset of half a unit keeps the outline's pen inside the cell instead of
                // straddling its edge.
                painter.drawRect(caret.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
    }
}

// The order of the tests matters. The view's own shortcuts come first and never reach the program,
// then the editing keys with fixed bytes, then the keys libvterm encodes, then Ctrl and Alt
// combinations, and last plain text.
void TerminalView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        // Pressing a modifier on its way to a combination is no typing yet.
        return;
    default: break;
    }
    const auto modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Shift is required, so plain Ctrl+C passes on and reaches the program as byte 3.
    if (ctrl && shift && event->key() == Qt::Key_C) {
        copy();
        return;
    }
    if ((ctrl && shift && event->key() == Qt::Key_V) || (shift && event->key() == Qt::Key_Insert)) {
        pasteClipboard();
        return;
    }
    if (shift && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        const int step = event->key() == Qt::Key_PageUp ? -m_screen.rows() : m_screen.rows();
        // The bar clamps the value to its range, and `scrollContentsBy` then decides about
        // following. Returning here skips the typing step below, which would jump back to the
        // bottom and drop the selection.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        return;
    }
    // Typing brings the newest output back into view and ends a selection.
    m_followOutput = true;
    clearSelection();
    const bool alt = modifiers & Qt::AltModifier;
    // This has to precede `vtermKey`, which knows the same keys and would hand them to libvterm
    // with their modifiers.
    if (const std::optional<char> byte = modifiedEditingByte(event->key(), ctrl, shift)) {
        // Alt puts ESC in front, as it does for every key.
        sendInput(alt ? QByteArray("\x1b") + *byte : QByteArray(1, *byte));
        return;
    }
    if (auto key = vtermKey(event->key())) {
        int mask = vtermModifiers(modifiers);
        // Shift is added whether or not the event reports it, because Backtab and Tab share one
        // libvterm key.
        if (event->key() == Qt::Key_Backtab)
            mask |= VTERM_MOD_SHIFT;
        m_screen.sendKey(*key, mask);
        return;
    }
    if (ctrl || alt) {
        // Control and Alt combinations go by the key, not by the control character in the text.
        // Alt puts ESC in front of what the key gives without it.
        const int key = event->key();
        if (ctrl) {
            if (const std::optional<char> control = controlByte(key)) {
                // The constructor with a count and a character is used because the byte may be
                // NUL, which must still be sent as one byte.
                sendInput(alt ? QByteArray("\x1b") + *control : QByteArray(1, *control));
                return;
            }
        }
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            // Alt+Shift+A is ESC A, not ESC a.
            const char32_t letter = char32_t((shift ? 'A' : 'a') + (key - Qt::Key_A));
            // The letter's case already carries Shift, so Shift is taken out of the mask. Letters
            // with Ctrl have returned above, so this serves Alt without Ctrl.
            m_screen.sendCharacter(letter, vtermModifiers(modifiers & ~Qt::ShiftModifier));
            return;
        }
        if (key >= 0x20 && key < 0x7f) {
            const QString text = event->text();
            // The event's text is preferred because it reflects the keyboard layout and Shift. If
            // it is empty or starts with a control character, the key code is used as the
            // character.
            const char32_t character = !text.isEmpty() && text.at(0).unicode() >= 0x20 ? text.toUcs4().value(0) : char32_t(key);
            m_screen.sendCharacter(character, vtermModifiers(modifiers & ~Qt::ShiftModifier));
            return;
        }
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Converting to UCS-4 makes a surrogate pair, such as an emoji, one character and not two
    // halves.
    for (char32_t character : text.toUcs4())
        m_screen.sendCharacter(character, 0);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // One commit may hold several characters, and each is sent as if typed without modifiers. Text
    // still being composed is not sent to the program.
    if (!event->commitString().isEmpty()) {
        m_followOutput = true;
        for (char32_t character : event->commitString().toUcs4())
            m_screen.sendCharacter(character, 0);
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle) {
        // The input method needs the caret relative to the view: with 200 scrollback lines, cursor
        // row 5 and top row 190, it is on view row 15.
        const int row = m_screen.scrollbackCount() + m_screen.cursorRow() - topRow();
        return QRectF(m_screen.cursorColumn() * m_cell.width(), row * m_cell.height(), m_cell.width(), m_cell.height())
            .toRect();
    }
    if (query == Qt::ImFont)
        return m_font;
    if (query == Qt::ImEnabled)
        return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

bool TerminalView::focusNextPrevChild(bool)
{
    // Tab belongs to the shell.
    return false;
}

TerminalView::Position TerminalView::positionAt(const QPoint &point) const
{
    // A drag may leave the viewport, so the row is held between the first and last existing rows.
    const int row = qBound(0, topRow() + int(point.y() / m_cell.height()), m_screen.totalRows() - 1);
    // The column is the nearest boundary between cells and not the cell itself, so it may equal
    // the column count. With cells 8 wide, x = 18 gives 2 and x = 21 gives 3.
    const int column = qBound(0, int(std::lround(point.x() / m_cell.width())), m_screen.columns());
    return {row, column};
}

bool TerminalView::isSelected(int row, int column) const
{
    if (m_anchor == m_head)
        return false;
    // Positions compare by row and then column, so dragging upwards works like dragging down. The
    // end is exclusive: from row 3 column 5 to row 4 column 2 covers row 3 from column 5 on, and
    // columns 0 and 1 of row 4.
    const Position from = std::min(m_anchor, m_head);
    const Position to = std::max(m_anchor, m_head);
    const Position here{row, column};
    return from <= here && here < to;
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        pasteClipboard();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    // Equal ends mean no selection, so a simple click also removes the previous one.
    m_anchor = m_head = positionAt(event->position().toPoint());
    m_selecting = true;
    viewport()->update();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return;
    m_head = positionAt(event->position().toPoint());
    viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selecting || event->button() != Qt::LeftButton)
        return;
    m_head = positionAt(event->position().toPoint());
    m_selecting = false;
    // Equal ends at release mean that the pointer did not select anything, so dragging with Ctrl
    // held selects text and opens no link.
    if (m_anchor == m_head && (event->modifiers() & Qt::ControlModifier)) {
        const int row = m_head.row;
        // A link needs the cell under the pointer, so this rounds down where `positionAt` rounds
        // to the nearest boundary: x = 21 with cells 8 wide is cell 2, not 3.
        const int column = qBound(0, int(event->position().x() / m_cell.width()), m_screen.columns() - 1);
        if (auto url = linkAt(row, column))
            Q_EMIT linkActivated(*url);
    }
    viewport()->update();
}

std::optional<QUrl> TerminalView::linkAt(int row, int column) const
{
    static const QRegularExpression address(QStringLiteral(R"(https?://[^\s<>"'`]+)"));
    const QString text = m_screen.lineText(row);
    for (auto match = address.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        QString candidate = found.captured();
        // Closing punctuation after an address belongs to the sentence around it.
        while (!candidate.isEmpty() && QStringLiteral(".,;:!?)]}").contains(candidate.back()))
            candidate.chop(1);
        // The range ends where the shortened address ends, so a click on the punctuation that was
        // cut off finds no link.
        if (column >= found.capturedStart() && column < found.capturedStart() + candidate.size()) {
            const QUrl url(candidate, QUrl::StrictMode);
            if (url.isValid())
                return url;
        }
    }
    return std::nullopt;
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A word: the run of non-blank cells under the pointer.
    const Position at = positionAt(event->position().toPoint());
    const TerminalScreen::Line cells = m_screen.line(at.row);
    // Columns outside the line count as blank, which stops both searches below at the line's ends
    // and covers an empty line.
    const auto blank = [&](int column) {
        return column < 0 || column >= int(cells.size()) || cells[size_t(column)].text.trimmed().isEmpty();
    };
    // `positionAt` may return the boundary after the last cell, which is no cell, so it is brought
    // back to the last one.
    int column = qMin(at.column, int(cells.size()) - 1);
    if (blank(column))
        return;
    int start = column;
    while (!blank(start - 1))
        --start;
    int end = column;
    while (!blank(end + 1))
        ++end;
    m_anchor = {at.row, start};
    // The end is exclusive, hence the + 1: a word in cells 4 to 8 is stored as columns 4 and 9.
    m_head = {at.row, end + 1};
    // The button release that follows a double click would otherwise move the head to the pointer
    // and cut the word short.
    m_selecting = false;
    viewport()->update();
}

QString TerminalView::selectedText() const
{
    if (m_anchor == m_head)
        return {};
    const Position from = std::min(m_anchor, m_head);
    const Position to = std::max(m_anchor, m_head);
    return m_screen.text(from.row, from.column, to.row, to.column);
}

void TerminalView::selectAll()
{
    m_anchor = {0, 0};
    // The last row is paired with the column after its last cell, because the end of a selection
    // is exclusive.
    m_head = {m_screen.totalRows() - 1, m_screen.columns()};
    viewport()->update();
}

void TerminalView::clearSelection()
{
    // This runs on nearly every key press, so it returns without a repaint when there is nothing
    // to clear.
    if (m_anchor == m_head && !m_selecting)
        return;
    m_anchor = m_head = {};
    m_selecting = false;
    viewport()->update();
}

void TerminalView::copy()
{
    const QString text = selectedText();
    // Copying without a selection leaves the clipboard's contents as they were.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard()
{
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    m_followOutput = true;
    m_screen.paste(text);
}

} // namespace corvane
