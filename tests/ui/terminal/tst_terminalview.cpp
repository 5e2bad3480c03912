// The emulator widget on the offscreen platform, with a real shell on a real terminal.
#include "ui/terminal/TerminalView.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// A plain shell with a fixed environment. PS1 pins the prompt to "$ ", which the tests wait for
// before typing and, in one case, count.
PtyProcess::Launch shell()
{
    return {QStringLiteral("/bin/sh"), {}, {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("PS1=$ ")}, std::nullopt};
}

// Rows are joined by line breaks, and the tests use that: "\n42" matches only at the start of a
// row, so it finds a command's output and not the echoed command line, which begins with the
// prompt.
QString screenText(const TerminalView &view)
{
    const TerminalScreen &screen = view.screen();
    return screen.text(0, 0, screen.totalRows() - 1, screen.columns());
}

// Returns as soon as the text is there and gives false when the time runs out. Text left by an
// earlier command matches at once, so each search needs a text that nothing before it has shown.
bool showsText(const TerminalView &view, const QString &text, int timeoutMs = generousWaitMs)
{
    return waitUntil([&] { return screenText(view).contains(text); }, timeoutMs);
}

} // namespace

class TerminalViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void typedCommandRunsAndTheExitStatusArrives();
    void resizingTheViewResizesTheTerminal();
    void controlKeysReachTheShell();
    void modifiedEditingKeysWorkInBash();
    void selectAndCopyWithTheMouse();
    void clipboardEscapesNeitherWriteNorReadIt();
    void pasteGoesToTheProgram();
    void scrollbackCanBeScrolledAndFollowsNewOutput();
    void aFullScrollbackKeepsTheReadingPositionAndSelectionOnTheirText();
    void fedViewHandsKeysOut();
    void keysAreEncodedAsATerminalSendsThem_data();
    void keysAreEncodedAsATerminalSendsThem();
    void controlClickOnAWebAddress();
};

// Qt Test calls this before every test function. The clipboard is shared by the whole process, so
// a known text is put there first, and a copy made by one test cannot pass for the result of
// another.
void TerminalViewTest::init()
{
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
}

void TerminalViewTest::typedCommandRunsAndTheExitStatusArrives()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QCOMPARE(view.startProcess(shell()), std::nullopt);
    // Set up while the shell still waits for input; it exits only after "exit 5" is typed, so the
    // signal cannot be missed.
    QSignalSpy finished(&view, &TerminalView::processFinished);
    QVERIFY(showsText(view, QStringLiteral("$")));
    // The arithmetic keeps the answer out of the typed line: "42" can only appear once the shell
    // has worked it out.
    QTest::keyClicks(&view, QStringLiteral("echo $((6*7))"));
    QTest::keyClick(&view, Qt::Key_Return);
    QVERIFY(showsText(view, QStringLiteral("\n42")));
    QTest::keyClicks(&view, QStringLiteral("exit 5"));
    QTest::keyClick(&view, Qt::Key_Return);
    // wait() reports only a signal that arrives while it waits. The count covers one that came
    // before, during the key presses.
    QVERIFY(finished.wait(30000) || finished.count() == 1);
    QCOMPARE(finished.first().first().value<std::optional<int>>(), std::optional<int>(5));
    // The last output stays on screen after the end.
    QVERIFY(screenText(view).contains(QStringLiteral("42")));
}

void TerminalViewTest::resizingTheViewResizesTheTerminal()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QCOMPARE(view.startProcess(shell()), std::nullopt);
    QVERIFY(showsText(view, QStringLiteral("$")));
    // Created after the view has its first size, so only the resize below is counted, and that
    // must give a single signal although both dimensions change.
    QSignalSpy sized(&view, &TerminalView::sizeChanged);
    // The two spare pixels make up for cutting the product down to whole pixels. With a cell 8.4
    // wide, 57 columns need 478.8: cut to 478 they would hold only 56, while 480 holds 57 and is
    // far from 58.
    view.resize(int(view.cellSize().width() * 57) + 2, int(view.cellSize().height() * 19) + 2);
    QCOMPARE(sized.count(), 1);
    QCOMPARE(view.columns(), 57);
    QCOMPARE(view.rows(), 19);
    // Asks the terminal device itself, so the new size must have reached the kernel and not just
    // the widget. stty prints rows before columns.
    QTest::keyClicks(&view, QStringLiteral("stty size"));
    QTest::keyClick(&view, Qt::Key_Return);
    QVERIFY(showsText(view, QStringLiteral("19 57")));
    // The shell is still at its prompt and would not end by itself.
    view.terminateProcess();
}

void TerminalViewTest::controlKeysReachTheShell()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QCOMPARE(view.startProcess(shell()), std::nullopt);
    QVERIFY(showsText(view, QStringLiteral("$")));
    // Ctrl+C interrupts the program in the foreground, not the shell.
    QTest::keyClicks(&view, QStringLiteral("echo started; sleep 30; echo not-interrupted"));
    QTest::keyClick(&view, Qt::Key_Return);
    QVERIFY2(showsText(view, QStringLiteral("\nstarted")), qPrintable(screenText(view)));
    // The interrupt flushes what was typed ahead: type on once the shell prompts again. On a busy
    // machine the first Ctrl+C can land between the echo and the start of sleep, while the shell
    // itself is in the foreground and lets the list go on; press it again, as a user would, until
    // the prompt is back.
    QElapsedTimer pressing;
    pressing.start();
    bool prompted = false;
    while (!prompted && pressing.elapsed() < corvane::test::generousWaitMs) {
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        // The typed command contains no dollar sign, so the first one on the screen is the prompt
        // it was typed at and a second one means the shell is prompting again. Each press gets two
        // seconds before the next.
        prompted = waitUntil([&] { return screenText(view).count(u'$') >= 2; }, 2000);
    }
    QVERIFY2(prompted, qPrintable(screenText(view)));
    QTest::keyClicks(&view, QStringLiteral("echo after"));
    QTest::keyClick(&view, Qt::Key_Return);
    QVERIFY(showsText(view, QStringLiteral("\nafter")));
    // The echoed command line contains this word too, but after "echo ", so the leading line break
    // limits the check to real output.
    QVERIFY(!screenText(view).contains(QStringLiteral("\nnot-interrupted")));
    // Ctrl+M ends a line like Return does.
    QTest::keyClicks(&view, QStringLiteral("echo ran-$((40+2))"));
    QTest::keyClick(&view, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(showsText(view, QStringLiteral("\nran-42")));
    // Ctrl+D on an empty line ends the shell.
    QSignalSpy finished(&view, &TerminalView::processFinished);
    // Only works because nothing has been typed since the last prompt: in the middle of a line the
    // terminal's end-of-file key does not end the input.
    QTest::keyClick(&view, Qt::Key_D, Qt::ControlModifier);
    QVERIFY(finished.wait(30000) || finished.count() == 1);
}

// What Shift or Ctrl with an editing key sends is what bash's line editor knows: the
// characters are rubbed out and the line runs.
void TerminalViewTest::modifiedEditingKeysWorkInBash()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    // Startup files and the user's key bindings are kept out, so the keys are tested against
    // bash's own defaults and not against the machine's settings. TERM is what its line editor
    // goes by.
    const PtyProcess::Launch bash{QStringLiteral("/bin/bash"),
                                  {QStringLiteral("--norc"), QStringLiteral("--noprofile")},
                                  {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("PS1=$ "),
                                   QStringLiteral("INPUTRC=/dev/null"), QStringLiteral("TERM=xterm-256color")},
                                  std::nullopt};
    QCOMPARE(view.startProcess(bash), std::nullopt);
    QVERIFY(showsText(view, QStringLiteral("$")));
    QTest::keyClicks(&view, QStringLiteral("echo bs-abXY"));
    QTest::keyClick(&view, Qt::Key_Backspace, Qt::ShiftModifier);
    // The line goes from bs-abXY to bs-abX with the first key and to bs-ab with this one. The two
    // keys send different bytes, and both have to rub out one character.
    QTest::keyClick(&view, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
    // The line break after the text matters as well: "bs-abX", left by a key that did nothing,
    // would not match.
    QVERIFY2(showsText(view, QStringLiteral("\nbs-ab\n")), qPrintable(screenText(view)));
    QTest::keyClicks(&view, QStringLiteral("echo ctrl-$((40+2))"));
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY2(showsText(view, QStringLiteral("\nctrl-42\n")), qPrintable(screenText(view)));
    QVERIFY(!screenText(view).contains(QStringLiteral("u:")));
    view.terminateProcess();
}

void TerminalViewTest::selectAndCopyWithTheMouse()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    view.feed("first line\r\nsecond words here\r\n");
    QTest::qWait(1);
    const QSizeF cell = view.cellSize();
    // Turns a cell into a point just inside its left edge and halfway down. With cells of 8 by 16,
    // column 6 in row 1 becomes (49, 24). Aiming near the left edge keeps the end of a drag before
    // that cell's character.
    const auto at = [&](int column, int row) {
        return QPoint(int(column * cell.width() + 1), int(row * cell.height() + cell.height() / 2));
    };
    // Column 6 of row 0 is the "l" of "line", and column 6 of row 1 is the space after "second".
    // The end cell is not part of the selection, and the blank rest of the first row is not
    // copied.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(6, 0));
    QTest::mouseMove(view.viewport(), at(6, 1));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at(6, 1));
    QCOMPARE(view.selectedText(), QStringLiteral("line\nsecond"));
    // Shift makes this a copy; Ctrl+C alone belongs to the program as its interrupt.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("line\nsecond"));

    // Column 8 is the "o" of "words", which fills columns 7 to 11, so the selection has to grow in
    // both directions.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at(8, 1));
    QCOMPARE(view.selectedText(), QStringLiteral("words"));
}

void TerminalViewTest::clipboardEscapesNeitherWriteNorReadIt()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QCOMPARE(view.startProcess(shell()), std::nullopt);
    QVERIFY(showsText(view, QStringLiteral("$")));
    // The program sets the clipboard, asks for it, then shows whatever came back on its input.
    QTest::keyClicks(&view, QStringLiteral("printf '\\033]52;c;cHduZWQ=\\a\\033]52;c;?\\a'; "
                                          "stty -icanon -echo min 0 time 5; head -c 64 | od -c | head -2; "
                                          "stty sane; echo done-reading"));
    QTest::keyClick(&view, Qt::Key_Return);
    QVERIFY(showsText(view, QStringLiteral("\ndone-reading")));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    // od -c prints each byte in a column four wide, so a reply beginning with the same 52 would
    // show up as "5   2". The typed command has the digits side by side and does not match.
    QVERIFY2(!screenText(view).contains(QStringLiteral("5   2")), qPrintable(screenText(view)));
    // One refusal for the attempt to set the clipboard and one for the attempt to read it.
    QCOMPARE(view.screen().refusedClipboardRequests(), 2);
    view.terminateProcess();
}

void TerminalViewTest::pasteGoesToTheProgram()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QCOMPARE(view.startProcess(shell()), std::nullopt);
    QVERIFY(showsText(view, QStringLiteral("$")));
    // The line break at the end of the text runs the command, so no Return is pressed afterwards.
    QApplication::clipboard()->setText(QStringLiteral("echo pasted-$((1+1))\n"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(showsText(view, QStringLiteral("\npasted-2")));
    view.terminateProcess();
}

void TerminalViewTest::scrollbackCanBeScrolledAndFollowsNewOutput()
{
    TerminalView view;
    // About ten rows high, so that a hundred lines overflow it well and the size of a page is
    // small.
    view.resize(640, int(view.cellSize().height() * 10));
    view.show();
    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        lines += "row " + QByteArray::number(i) + "\r\n";
    view.feed(lines);
    // A hundred lines and the empty one after them, less some ten in view, leave about ninety to
    // scroll through. Waiting for the scroll bar makes sure the view has taken in the fed bytes.
    QVERIFY(waitUntil([&] { return view.verticalScrollBar()->maximum() > 80; }));
    // The top row counts from the oldest line kept, so being equal to the scrollback count means
    // that the view is at the very bottom.
    QCOMPARE(view.topRow(), view.screen().scrollbackCount());
    QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);
    // Shift+PageUp moves by one full page, with no overlapping row.
    QCOMPARE(view.topRow(), view.screen().scrollbackCount() - view.rows());
    // Output while scrolled back leaves the view where the reader put it.
    view.feed("more\r\n");
    QTest::qWait(1);
    QVERIFY(view.topRow() < view.screen().scrollbackCount());
    // Typing returns to the newest output.
    QTest::keyClick(&view, Qt::Key_A);
    QCOMPARE(view.topRow(), view.screen().scrollbackCount());
}

// Past the 10,000 lines of scrollback every new line drops the oldest one: what the reader
// looks at and what is selected stay where they are in the text.
void TerminalViewTest::aFullScrollbackKeepsTheReadingPositionAndSelectionOnTheirText()
{
    TerminalView view;
    view.resize(640, int(view.cellSize().height() * 10));
    view.show();
    QByteArray lines;
    // A hundred lines more than the scrollback can keep. Even with some ten of them still on the
    // screen, about ninety have been dropped by the time the bar reaches its maximum.
    for (int i = 0; i < 10100; ++i)
        lines += "row " + QByteArray::number(i) + "\r\n";
    view.feed(lines);
    QVERIFY(waitUntil([&] { return view.verticalScrollBar()->maximum() == 10000; }));
    QVERIFY(view.screen().droppedLines() > 0);
    // Halfway up, so the view is neither at the bottom, where it would follow new output, nor near
    // the lines that are about to be dropped.
    view.verticalScrollBar()->setValue(5000);
    // Remembers the text and not the row number, because the number of a given line goes down by
    // one whenever the oldest line is dropped.
    const QString read = view.screen().lineText(view.topRow());
    QVERIFY(read.startsWith(QStringLiteral("row ")));
    const QSizeF cell = view.cellSize();
    const auto at = [&](int column, int row) {
        return QPoint(int(column * cell.width() + 1), int(row * cell.height() + cell.height() / 2));
    };
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(0, 2));
    QTest::mouseMove(view.viewport(), at(3, 4));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at(3, 4));
    const QString selected = view.selectedText();
    // The drag goes from view row 2 to view row 4, so three lines are touched and two line breaks
    // lie between them.
    QVERIFY(selected.count(u'\n') == 2);

    for (int i = 0; i < 3; ++i) {
        // Fed one at a time with a turn of the event loop between them, so the position has to be
        // put right again after each dropped line.
        view.feed("another line\r\n");
        QTest::qWait(1);
    }
    // Each of the three new lines pushed out an old one, so the same text now sits three rows
    // lower in number, for example 4997 where it was 5000.
    QCOMPARE(view.screen().lineText(view.topRow()), read);
    QCOMPARE(view.selectedText(), selected);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), selected);
}

void TerminalViewTest::fedViewHandsKeysOut()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QByteArray sent;
    // A view without a process of its own gives the encoded keys out through this signal, and its
    // owner sends them on.
    connect(&view, &TerminalView::inputBytes, this, [&](const QByteArray &bytes) { sent += bytes; });
    // Switches on application cursor keys, the mode in which Up sends ESC O A where it would
    // otherwise send ESC [ A. The expected bytes below depend on it.
    view.feed("\x1b[?1h");
    QTest::keyClicks(&view, QStringLiteral("ls"));
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_F2);
    QTest::keyClick(&view, Qt::Key_Tab);
    QTest::keyClick(&view, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(sent, QByteArray("ls\x1bOA\x1bOQ\t\x0c"));
    sent.clear();
    // Composed text arrives as an input method event and not as a key press, so it takes another
    // way into the view. U+3042 has to leave it as its three UTF-8 bytes.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("\u3042"));
    QApplication::sendEvent(&view, &composed);
    QCOMPARE(sent, QByteArray("\xe3\x81\x82"));
}

void TerminalViewTest::keysAreEncodedAsATerminalSendsThem_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("bytes");
    // Plain integers, because the column type is int and the flags have to be combined with |
    // before they are streamed into a row.
    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    const int shift = Qt::ShiftModifier;
    // Ctrl with a letter or bracket keeps the low five bits of the character: M is 0x4d and gives
    // 0x0d, [ is 0x5b and gives 0x1b.
    QTest::newRow("Ctrl+I is TAB") << int(Qt::Key_I) << ctrl << QByteArray("\t");
    QTest::newRow("Ctrl+J is LF") << int(Qt::Key_J) << ctrl << QByteArray("\n");
    QTest::newRow("Ctrl+M is CR") << int(Qt::Key_M) << ctrl << QByteArray("\r");
    QTest::newRow("Ctrl+[ is ESC") << int(Qt::Key_BracketLeft) << ctrl << QByteArray("\x1b");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QByteArray("\x03");
    QTest::newRow("Ctrl+Shift+D") << int(Qt::Key_D) << (ctrl | shift) << QByteArray("\x04");
    QTest::newRow("Ctrl+]") << int(Qt::Key_BracketRight) << ctrl << QByteArray("\x1d");
    // Built from a count and a character, since a QByteArray made from the literal "\0" would be
    // empty and the row would then expect nothing to be sent.
    QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << ctrl << QByteArray(1, '\0');
    QTest::newRow("Ctrl+/") << int(Qt::Key_Slash) << ctrl << QByteArray("\x1f");
    QTest::newRow("Ctrl+Alt+M") << int(Qt::Key_M) << (ctrl | alt) << QByteArray("\x1b\r");
    // The literal is split because "a" is a hex digit: written in one piece, "\x1ba" would be read
    // as a single escape.
    QTest::newRow("Alt+a") << int(Qt::Key_A) << alt << QByteArray("\x1b" "a");
    QTest::newRow("Alt+Shift+A") << int(Qt::Key_A) << (alt | shift) << QByteArray("\x1b" "A");
    QTest::newRow("Alt+.") << int(Qt::Key_Period) << alt << QByteArray("\x1b.");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << QByteArray("\t");
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, so the row uses that key and not
    // Key_Tab.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << shift << QByteArray("\x1b[Z");
    QTest::newRow("Return") << int(Qt::Key_Return) << 0 << QByteArray("\r");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << QByteArray("\x7f");
    // Shift or Ctrl leave Return, Backspace, Escape and Tab as they are (Ctrl+Backspace is BS).
    QTest::newRow("Shift+Return is CR") << int(Qt::Key_Return) << shift << QByteArray("\r");
    QTest::newRow("Ctrl+Return is CR") << int(Qt::Key_Return) << ctrl << QByteArray("\r");
    QTest::newRow("Ctrl+Shift+Enter is CR") << int(Qt::Key_Enter) << (ctrl | shift) << QByteArray("\r");
    QTest::newRow("Shift+Backspace is DEL") << int(Qt::Key_Backspace) << shift << QByteArray("\x7f");
    QTest::newRow("Ctrl+Backspace is BS") << int(Qt::Key_Backspace) << ctrl << QByteArray("\b");
    QTest::newRow("Alt+Shift+Backspace") << int(Qt::Key_Backspace) << (alt | shift) << QByteArray("\x1b\x7f");
    QTest::newRow("Shift+Escape is ESC") << int(Qt::Key_Escape) << shift << QByteArray("\x1b");
    QTest::newRow("Ctrl+Tab is TAB") << int(Qt::Key_Tab) << ctrl << QByteArray("\t");
    // Ctrl with the digits 2 to 8.
    QTest::newRow("Ctrl+2 is NUL") << int(Qt::Key_2) << ctrl << QByteArray(1, '\0');
    // The digits 3 to 7 give the unbroken run 0x1b to 0x1f; 2 and 8 lie outside it with 0x00 and
    // 0x7f.
    QTest::newRow("Ctrl+3 is ESC") << int(Qt::Key_3) << ctrl << QByteArray("\x1b");
    QTest::newRow("Ctrl+4 is FS") << int(Qt::Key_4) << ctrl << QByteArray("\x1c");
    QTest::newRow("Ctrl+5 is GS") << int(Qt::Key_5) << ctrl << QByteArray("\x1d");
    QTest::newRow("Ctrl+6 is RS") << int(Qt::Key_6) << ctrl << QByteArray("\x1e");
    QTest::newRow("Ctrl+7 is US") << int(Qt::Key_7) << ctrl << QByteArray("\x1f");
    QTest::newRow("Ctrl+8 is DEL") << int(Qt::Key_8) << ctrl << QByteArray("\x7f");
    // Keys without a control character give the key itself, not a CSI u sequence.
    QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << QByteArray("1");
    QTest::newRow("Ctrl+9") << int(Qt::Key_9) << ctrl << QByteArray("9");
    QTest::newRow("Ctrl+0") << int(Qt::Key_0) << ctrl << QByteArray("0");
    QTest::newRow("Ctrl+.") << int(Qt::Key_Period) << ctrl << QByteArray(".");
    QTest::newRow("Ctrl+,") << int(Qt::Key_Comma) << ctrl << QByteArray(",");
    QTest::newRow("Ctrl+Alt+1") << int(Qt::Key_1) << (ctrl | alt) << QByteArray("\x1b" "1");
}

// Through the widget, fed (no program of its own): what a remote shell would be sent.
void TerminalViewTest::keysAreEncodedAsATerminalSendsThem()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, bytes);
    // A new view for every row, so no terminal mode or leftover input from another row can change
    // the encoding.
    TerminalView view;
    view.resize(640, 400);
    view.show();
    QByteArray sent;
    connect(&view, &TerminalView::inputBytes, this, [&](const QByteArray &chunk) { sent += chunk; });
    QTest::keyClick(&view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Compared as hex so that a failure prints readable bytes such as "1b 7f" and not raw control
    // characters.
    QCOMPARE(sent.toHex(' '), bytes.toHex(' '));
}

void TerminalViewTest::controlClickOnAWebAddress()
{
    TerminalView view;
    view.resize(640, 400);
    view.show();
    // By columns: the web address fills 4 to 29, the full stop is at 30, and the file address
    // starts at 35. The clicks below at 10, 30 and 40 are aimed at these three.
    view.feed("see https://example.test/a?b=1. or file:///etc/passwd\r\n");
    QTest::qWait(1);
    QSignalSpy links(&view, &TerminalView::linkActivated);
    const QSizeF cell = view.cellSize();
    const auto at = [&](int column) { return QPoint(int(column * cell.width() + 2), int(cell.height() / 2)); };
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, at(10));
    QCOMPARE(links.count(), 1);
    QCOMPARE(links.first().first().toUrl(), QUrl(QStringLiteral("https://example.test/a?b=1")));
    // A plain click, the sentence's full stop and other schemes open nothing.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(10));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, at(30));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, at(40));
    // Still the one signal from the first click, so none of the three clicks after it opened
    // anything.
    QCOMPARE(links.count(), 1);
}

PLINDOR_GUI_TEST_MAIN(TerminalViewTest)
#include "tst_terminalview.moc"
