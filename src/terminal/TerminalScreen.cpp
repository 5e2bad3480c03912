/*
 * Runs a program's raw output through libvterm and keeps the resulting screen, cursor, title and
 * scrollback for reading. Bytes given to feed make the library call back into
 * TerminalScreenCallbacks, which updates the TerminalScreen registered as user data; feed then
 * emits the gathered replies and at most one damaged signal. Keys and pastes go the other way:
 * their bytes collect in m_output and leave through the input signal. Readers address scrollback
 * and live screen as one run of rows, oldest first.
 */
#include "terminal/TerminalScreen.h"

#include <cstring>
#include <limits>
#include <vterm.h>

namespace corvane {

namespace {

// Operating-system commands that reach the clipboard (52) or its relatives in other terminals'
// dialects (5522: paste requests); none is ever acted on or answered.
bool isClipboardCommand(const QByteArray &command)
{
    // The number is compared whole, up to the first semicolon: "52;c;..." matches, "520;x" does
    // not.
    const int semicolon = command.indexOf(';');
    const QByteArray number = semicolon < 0 ? command : command.left(semicolon);
    return number == "52" || number == "5522";
}

VTermColor rgbColor(double red, double green, double blue)
{
    VTermColor color;
    // Adding 0.5 rounds to the nearest step instead of cutting off: 0.92 * 255 = 234.6 becomes
    // 235.
    vterm_color_rgb(&color, uint8_t(red * 255 + 0.5), uint8_t(green * 255 + 0.5), uint8_t(blue * 255 + 0.5));
    return color;
}

} // namespace

struct TerminalScreenCallbacks
{
    static TerminalScreen *self(void *user) { return static_cast<TerminalScreen *>(user); }

    static int damage(VTermRect, void *user)
    {
        self(user)->m_dirty = true;
        return 1;
    }

    static int moveCursor(VTermPos position, VTermPos, int visible, void *user)
    {
        auto *screen = self(user);
        screen->m_cursorRow = position.row;
        screen->m_cursorColumn = position.col;
        screen->m_cursorVisible = visible != 0;
        screen->m_dirty = true;
        return 1;
    }

    static int setTermProp(VTermProp property, VTermValue *value, void *user)
    {
        auto *screen = self(user);
        if (property == VTERM_PROP_TITLE) {
            // The cut comes before the comparison, so titles that differ only after 512 UTF-16
            // units count as equal and emit nothing.
            const QString title = QString::fromUtf8(value->string ? value->string : "").left(512);
            if (title != screen->m_title) {
                screen->m_title = title;
                Q_EMIT screen->titleChanged(title);
            }
        } else if (property == VTERM_PROP_CURSORVISIBLE) {
            screen->m_cursorVisible = value->boolean != 0;
            screen->m_dirty = true;
        }
        return 1;
    }

    static int bell(void *user)
    {
        Q_EMIT self(user)->bell();
        return 1;
    }

    static int pushLine(int columns, const VTermScreenCell *cells, void *user)
    {
        auto *screen = self(user);
        if (screen->m_scrollbackLimit <= 0)
            return 1;
        // Trailing cells that are empty on the default background are not stored; a blank with a
        // colour of its own stays. A row of 80 holding just "ls" keeps 2 cells, and popLine fills
        // in the rest.
        int kept = columns;
        while (kept > 0 && cells[kept - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[kept - 1].bg))
            --kept;
        screen->m_scrollback.emplace_back(reinterpret_cast<const char *>(cells), qsizetype(kept) * qsizetype(sizeof(VTermScreenCell)));
        if (int(screen->m_scrollback.size()) > screen->m_scrollbackLimit) {
            // Dropping the oldest line lowers the row number of each remaining one by one. The
            // count records that shift, and the dirty flag has the view redrawn.
            screen->m_scrollback.pop_front();
            ++screen->m_droppedLines;
            screen->m_dirty = true;
        }
        return 1;
    }

    static int popLine(int columns, VTermScreenCell *cells, void *user)
    {
        auto *screen = self(user);
        // Zero tells libvterm that there is no line to bring back.
        if (screen->m_scrollback.empty())
            return 0;
        const QByteArray line = std::move(screen->m_scrollback.back());
        screen->m_scrollback.pop_back();
        // The line may have been stored at another width: a wider one is cut to the present
        // columns, and a shorter or trimmed one is padded below.
        const int kept = qMin(columns, int(line.size() / qsizetype(sizeof(VTermScreenCell))));
        std::memcpy(cells, line.constData(), size_t(kept) * sizeof(VTermScreenCell));
        VTermState *state = vterm_obtain_state(screen->m_vterm);
        VTermColor foreground;
        VTermColor background;
        vterm_state_get_default_colors(state, &foreground, &background);
        // The library expects all `columns` cells to be filled. With 2 stored cells and 80
        // columns, 2 to 79 become empty cells in the default colours.
        for (int column = kept; column < columns; ++column) {
            VTermScreenCell &cell = cells[column];
            std::memset(&cell, 0, sizeof cell);
            cell.width = 1;
            cell.fg = foreground;
            cell.bg = background;
        }
        return 1;
    }

    // Only what libvterm leaves unrecognised reaches here: the clipboard commands are taken out,
    // the rest (working directory, links, colour queries) ignored.
    static int osc(const char *command, size_t length, void *user)
    {
        auto *screen = self(user);
        // Sixteen bytes are enough to decide on the number, so a long clipboard payload is not
        // copied.
        if (isClipboardCommand(QByteArray(command, int(qMin<size_t>(length, 16)))))
            ++screen->m_refusedClipboard;
        return 1;
    }

    static void output(const char *bytes, size_t length, void *user)
    {
        // Only gathered here; flushOutput emits it once the library call has returned.
        self(user)->m_output.append(bytes, qsizetype(length));
    }
};

namespace {

// The entries are matched by position, so their order must stay that of libvterm's struct. The
// library keeps a pointer to this table and to the next, so both must outlive the terminals using
// them.
const VTermScreenCallbacks screenCallbacks = {
    &TerminalScreenCallbacks::damage,
    nullptr, // moverect: a damage of the moved region follows
    &TerminalScreenCallbacks::moveCursor,
    &TerminalScreenCallbacks::setTermProp,
    &TerminalScreenCallbacks::bell,
    nullptr, // resize
    &TerminalScreenCallbacks::pushLine,
    &TerminalScreenCallbacks::popLine,
};

const VTermParserCallbacks fallbackCallbacks = {
    nullptr, nullptr, nullptr, nullptr, &TerminalScreenCallbacks::osc, nullptr, nullptr,
};

} // namespace

TerminalScreen::TerminalScreen(int rows, int columns, int scrollbackLimit, QObject *parent)
    : QObject(parent)
    , m_rows(qMax(1, rows))
    , m_columns(qMax(1, columns))
    , m_scrollbackLimit(scrollbackLimit)
{
    // The callbacks are registered with `this` before the reset, which already runs through them.
    // The default colours are also set first, so that the cleared screen takes them.
    m_vterm = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, &TerminalScreenCallbacks::output, this);
    m_screen = vterm_obtain_screen(m_vterm);
    vterm_screen_set_callbacks(m_screen, &screenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(m_screen, &fallbackCallbacks, this);
    // Merged damage is held back by the library until it is flushed, hence the explicit flush in
    // feed and resize.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(m_screen, 1);
    VTermColor foreground = rgbColor(0.92, 0.92, 0.92);
    VTermColor background = rgbColor(0.07, 0.06, 0.10);
    vterm_state_set_default_colors(vterm_obtain_state(m_vterm), &foreground, &background);
    vterm_screen_reset(m_screen, 1);
}

TerminalScreen::~TerminalScreen()
{
    // This also frees the screen and state obtained from it; m_screen must not be freed
    // separately.
    vterm_free(m_vterm);
}

void TerminalScreen::feed(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    vterm_input_write(m_vterm, bytes.constData(), size_t(bytes.size()));
    // Without this flush, held-back damage would not have reached m_dirty before the test below.
    vterm_screen_flush_damage(m_screen);
    flushOutput();
    if (m_dirty) {
        // Cleared before the signal, so that damage caused by a connected slot is not wiped out
        // afterwards.
        m_dirty = false;
        Q_EMIT damaged();
    }
}

void TerminalScreen::flushOutput()
{
    if (m_output.isEmpty())
        return;
    // The buffer is emptied before the signal, so a slot that feeds or types again cannot send the
    // same bytes twice.
    const QByteArray bytes = std::exchange(m_output, {});
    Q_EMIT input(bytes);
}

void TerminalScreen::resize(int rows, int columns)
{
    rows = qBound(1, rows, 1000);
    columns = qBound(1, columns, 1000);
    if (rows == m_rows && columns == m_columns)
        return;
    m_rows = rows;
    m_columns = columns;
    vterm_set_size(m_vterm, rows, columns);
    vterm_screen_flush_damage(m_screen);
    // The signal below goes out whatever was flagged; clearing the flag spares the next feed a
    // needless repaint.
    m_dirty = false;
    Q_EMIT damaged();
}

TerminalScreen::Cell TerminalScreen::convert(const void *vtermCell) const
{
    const auto &source = *static_cast<const VTermScreenCell *>(vtermCell);
    Cell cell;
    // A first value of -1 marks the right half of a wide character; like an empty cell, it gets no
    // text. Otherwise the base character and its combining marks follow one another up to a zero
    // or the cell's limit.
    if (source.chars[0] != 0 && source.chars[0] != uint32_t(-1)) {
        char32_t codepoints[VTERM_MAX_CHARS_PER_CELL];
        int count = 0;
        while (count < VTERM_MAX_CHARS_PER_CELL && source.chars[count] != 0) {
            codepoints[count] = source.chars[count];
            ++count;
        }
        cell.text = QString::fromUcs4(codepoints, count);
    }
    cell.width = qMax(1, int(source.width));
    cell.bold = source.attrs.bold;
    cell.italic = source.attrs.italic;
    cell.underline = source.attrs.underline != 0;
    cell.reverse = source.attrs.reverse;
    cell.strike = source.attrs.strike;
    VTermColor foreground = source.fg;
    VTermColor background = source.bg;
    // Must be asked before the conversion to RGB, which drops the mark of a default colour.
    cell.defaultForeground = VTERM_COLOR_IS_DEFAULT_FG(&foreground);
    cell.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&background);
    vterm_screen_convert_color_to_rgb(m_screen, &foreground);
    vterm_screen_convert_color_to_rgb(m_screen, &background);
    cell.foreground = qRgb(foreground.rgb.red, foreground.rgb.green, foreground.rgb.blue);
    cell.background = qRgb(background.rgb.red, background.rgb.green, background.rgb.blue);
    return cell;
}

// Row 0 is the oldest scrollback line, and the screen follows the scrollback: with 100 stored
// lines, row 103 is screen row 3. A row out of range gives an empty line. Scrollback lines can
// have fewer or more cells than m_columns, so callers must go by the size of the result.
TerminalScreen::Line TerminalScreen::line(int row) const
{
    if (row < 0 || row >= totalRows())
        return {};
    Line cells;
    if (row < scrollbackCount()) {
        const QByteArray &stored = m_scrollback[size_t(row)];
        const auto *raw = reinterpret_cast<const VTermScreenCell *>(stored.constData());
        const int count = int(stored.size() / qsizetype(sizeof(VTermScreenCell)));
        cells.reserve(size_t(count));
        for (int column = 0; column < count; ++column)
            cells.push_back(convert(&raw[column]));
        return cells;
    }
    cells.reserve(size_t(m_columns));
    const int screenRow = row - scrollbackCount();
    for (int column = 0; column < m_columns; ++column) {
        VTermScreenCell cell;
        vterm_screen_get_cell(m_screen, VTermPos{screenRow, column}, &cell);
        cells.push_back(convert(&cell));
    }
    return cells;
}

QString TerminalScreen::lineText(int row) const
{
    return text(row, 0, row, std::numeric_limits<int>::max());
}

// `endRow` is included, `endColumn` is not; the columns limit just the first and last row. From
// (2, 5) to (4, 3) this takes row 2 from cell 5 on, all of row 3 and cells 0 to 2 of row 4.
// Trailing spaces are removed from each row.
QString TerminalScreen::text(int row, int column, int endRow, int endColumn) const
{
    QStringList lines;
    for (int current = qMax(0, row); current <= endRow && current < totalRows(); ++current) {
        const Line cells = line(current);
        const int from = current == row ? column : 0;
        const int to = current == endRow ? qMin<qsizetype>(endColumn, qsizetype(cells.size())) : int(cells.size());
        QString piece;
        for (int index = qMax(0, from); index < to; ++index) {
            const Cell &cell = cells[size_t(index)];
            piece += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
            // Skips the cells a wide character also covers, which would otherwise add a space:
            // width 2 at index 4 continues at 6.
            if (cell.width > 1)
                index += cell.width - 1;
        }
        while (piece.endsWith(u' '))
            piece.chop(1);
        lines.append(piece);
    }
    return lines.join(u'\n');
}

void TerminalScreen::sendKey(int vtermKey, int modifiers)
{
    // libvterm picks the byte sequence, which depends on modes the program has set, and delivers
    // it through the output callback into m_output.
    vterm_keyboard_key(m_vterm, VTermKey(vtermKey), VTermModifier(modifiers));
    flushOutput();
}

void TerminalScreen::sendCharacter(char32_t character, int modifiers)
{
    vterm_keyboard_unichar(m_vterm, uint32_t(character), VTermModifier(modifiers));
    flushOutput();
}

void TerminalScreen::paste(const QString &text)
{
    QString normalised = text;
    // Pairs go first; otherwise "\r\n" would turn into two carriage returns. "a\r\nb\nc" becomes
    // "a\rb\rc".
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    normalised.replace(u'\n', u'\r');
    // A pasted escape could end the bracket early and run the rest as typed commands.
    normalised.remove(QChar(0x1b));
    // The start and end markers are written to m_output only if the program asked for bracketed
    // paste. Appending the text between the two calls puts it inside them, and a single flush
    // sends everything in one signal.
    vterm_keyboard_start_paste(m_vterm);
    m_output += normalised.toUtf8();
    vterm_keyboard_end_paste(m_vterm);
    flushOutput();
}

} // namespace corvane
