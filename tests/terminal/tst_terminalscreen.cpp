// The screen model: what a program's bytes leave on screen, in the scrollback and in the
// signals, and what keys become.
#include "terminal/TerminalScreen.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <vterm.h>

using namespace corvane;

// Row indexes passed to line(), lineText() and text() count from the oldest scrollback line, so
// row 0 is the top of the screen only while the scrollback is empty. The constructor takes rows
// before columns. Slots ending in _data fill the table for the slot of the same name, which then
// runs once per row.
class TerminalScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textColoursAndCursor();
    void linesScrollIntoTheScrollbackAndBackOnGrowth();
    void scrollbackIsBounded();
    void bellAndTitle();
    void clipboardSequencesAreSwallowedUnanswered_data();
    void clipboardSequencesAreSwallowedUnanswered();
    void keysFollowTheTerminalModes_data();
    void keysFollowTheTerminalModes();
    void pasteIsBracketedAndCannotEscapeTheBracket();
    void selectionTextSpansRowsAndWideCharacters();
};

void TerminalScreenTest::textColoursAndCursor()
{
    TerminalScreen screen(5, 20);
    QSignalSpy damaged(&screen, &TerminalScreen::damaged);
    // SGR 1 is bold, 31 a red foreground, 42 a green background, and 0 resets them all. "plain "
    // fills cells 0 to 5, so cell 6 is the first red one.
    screen.feed("plain \x1b[1;31mred\x1b[0m\r\n\x1b[42mgreen bg\x1b[0m");
    // The bytes touch two rows, yet one feed() gives one signal.
    QCOMPARE(damaged.count(), 1);
    QCOMPARE(screen.lineText(0), QStringLiteral("plain red"));
    const auto first = screen.line(0);
    QVERIFY(first[0].defaultForeground);
    QVERIFY(first[6].bold);
    QVERIFY(!first[6].defaultForeground);
    // Loose bounds on the channels leave the exact shade of the palette free to change.
    QVERIFY(qRed(first[6].foreground) > 150 && qGreen(first[6].foreground) < 100);
    const auto second = screen.line(1);
    QVERIFY(!second[0].defaultBackground);
    QVERIFY(qGreen(second[0].background) > qRed(second[0].background));
    QCOMPARE(screen.cursorRow(), 1);
    // "green bg" is eight cells wide, so the cursor rests on column 8, counted from zero.
    QCOMPARE(screen.cursorColumn(), 8);
}

void TerminalScreenTest::linesScrollIntoTheScrollbackAndBackOnGrowth()
{
    TerminalScreen screen(3, 10);
    // The last line goes without a line break. With one, the screen would scroll once more and the
    // scrollback would hold three lines instead of 5 - 3 = 2.
    for (int i = 1; i <= 5; ++i)
        screen.feed(QByteArray("line ") + QByteArray::number(i) + (i < 5 ? "\r\n" : ""));
    QCOMPARE(screen.scrollbackCount(), 2);
    QCOMPARE(screen.lineText(0), QStringLiteral("line 1"));
    QCOMPARE(screen.lineText(1), QStringLiteral("line 2"));
    QCOMPARE(screen.lineText(2), QStringLiteral("line 3"));
    QCOMPARE(screen.lineText(4), QStringLiteral("line 5"));

    // Growing the screen pulls the scrolled lines back above the ones shown.
    screen.resize(5, 10);
    QCOMPARE(screen.scrollbackCount(), 0);
    QCOMPARE(screen.lineText(0), QStringLiteral("line 1"));
    QCOMPARE(screen.lineText(4), QStringLiteral("line 5"));
    screen.resize(2, 6);
    QCOMPARE(screen.rows(), 2);
    QCOMPARE(screen.columns(), 6);
    QCOMPARE(screen.lineText(screen.totalRows() - 1), QStringLiteral("line 5"));
}

void TerminalScreenTest::scrollbackIsBounded()
{
    TerminalScreen screen(2, 10, 50);
    QByteArray many;
    for (int i = 0; i < 500; ++i)
        many += QByteArray::number(i) + "\r\n";
    screen.feed(many);
    QCOMPARE(screen.scrollbackCount(), 50);
    QCOMPARE(screen.lineText(49), QStringLiteral("498"));
}

void TerminalScreenTest::bellAndTitle()
{
    TerminalScreen screen(5, 20);
    QSignalSpy bell(&screen, &TerminalScreen::bell);
    QSignalSpy title(&screen, &TerminalScreen::titleChanged);
    // BEL has two roles here: the first one rings, the second only ends the OSC 0 title and must
    // not count as a bell. The OSC 2 title ends with ST instead.
    screen.feed("\a\x1b]0;first\a\x1b]2;second\x1b\\");
    QCOMPARE(bell.count(), 1);
    QCOMPARE(title.count(), 2);
    QCOMPARE(screen.title(), QStringLiteral("second"));
}

void TerminalScreenTest::clipboardSequencesAreSwallowedUnanswered_data()
{
    QTest::addColumn<QByteArray>("sequence");
    QTest::newRow("set, BEL") << QByteArray("\x1b]52;c;aGVsbG8=\a");
    QTest::newRow("set, ST") << QByteArray("\x1b]52;c;aGVsbG8=\x1b\\");
    QTest::newRow("query") << QByteArray("\x1b]52;c;?\a");
    QTest::newRow("primary selection") << QByteArray("\x1b]52;p;?\a");
    QTest::newRow("paste request") << QByteArray("\x1b]5522;type=read\a");
}

void TerminalScreenTest::clipboardSequencesAreSwallowedUnanswered()
{
    QFETCH(QByteArray, sequence);
    TerminalScreen screen(3, 40);
    QSignalSpy input(&screen, &TerminalScreen::input);
    screen.feed("before" + sequence + "after");
    // The joined text shows that the parser took the terminator too and resumed right after it. An
    // input signal would be an answer to the program, so there must be none, even for the queries.
    QCOMPARE(screen.lineText(0), QStringLiteral("beforeafter"));
    QCOMPARE(input.count(), 0);
    QCOMPARE(screen.refusedClipboardRequests(), 1);
}

void TerminalScreenTest::keysFollowTheTerminalModes_data()
{
    QTest::addColumn<QByteArray>("modes");
    // Zero in this column means that the row sends a character instead of a special key.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("character");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("letter") << QByteArray() << 0 << int('a') << 0 << QByteArray("a");
    // Ctrl keeps the low five bits of the letter: 0x63 becomes 0x03.
    QTest::newRow("ctrl-c") << QByteArray() << 0 << int('c') << int(VTERM_MOD_CTRL) << QByteArray("\x03");
    QTest::newRow("alt-x") << QByteArray() << 0 << int('x') << int(VTERM_MOD_ALT) << QByteArray("\x1bx");
    QTest::newRow("umlaut") << QByteArray() << 0 << 0xe4 << 0 << QByteArray("\xc3\xa4");
    QTest::newRow("enter") << QByteArray() << int(VTERM_KEY_ENTER) << 0 << 0 << QByteArray("\r");
    QTest::newRow("up") << QByteArray() << int(VTERM_KEY_UP) << 0 << 0 << QByteArray("\x1b[A");
    QTest::newRow("up, application cursor") << QByteArray("\x1b[?1h") << int(VTERM_KEY_UP) << 0 << 0 << QByteArray("\x1bOA");
    // The modifier parameter is one plus the modifier bits, and Ctrl is 4, hence the 5.
    QTest::newRow("ctrl-right") << QByteArray() << int(VTERM_KEY_RIGHT) << 0 << int(VTERM_MOD_CTRL) << QByteArray("\x1b[1;5C");
    QTest::newRow("F5") << QByteArray() << int(VTERM_KEY_FUNCTION(5)) << 0 << 0 << QByteArray("\x1b[15~");
    QTest::newRow("backspace") << QByteArray() << int(VTERM_KEY_BACKSPACE) << 0 << 0 << QByteArray("\x7f");
}

void TerminalScreenTest::keysFollowTheTerminalModes()
{
    QFETCH(QByteArray, modes);
    QFETCH(int, key);
    QFETCH(int, character);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, bytes);
    TerminalScreen screen(3, 40);
    screen.feed(modes);
    QByteArray sent;
    connect(&screen, &TerminalScreen::input, this, [&](const QByteArray &out) { sent += out; });
    if (key)
        screen.sendKey(key, modifiers);
    else
        screen.sendCharacter(char32_t(character), modifiers);
    QCOMPARE(sent, bytes);
}

void TerminalScreenTest::pasteIsBracketedAndCannotEscapeTheBracket()
{
    TerminalScreen screen(3, 40);
    QByteArray sent;
    connect(&screen, &TerminalScreen::input, this, [&](const QByteArray &out) { sent += out; });
    screen.paste(QStringLiteral("one\ntwo"));
    QCOMPARE(sent, QByteArray("one\rtwo"));
    sent.clear();
    screen.feed("\x1b[?2004h");
    // The pasted text carries its own end marker. Dropping its ESC leaves the harmless characters
    // "[201~", so the only real end marker is the one paste() adds after the last carriage return.
    screen.paste(QStringLiteral("x\x1b[201~rm -rf ~\n"));
    QCOMPARE(sent, QByteArray("\x1b[200~x[201~rm -rf ~\r\x1b[201~"));
}

void TerminalScreenTest::selectionTextSpansRowsAndWideCharacters()
{
    TerminalScreen screen(4, 20);
    // Each of the two ideographs covers two cells, and the second cell must not add a space to the
    // text. The blanks after "beta" are dropped, and the end column 3 is exclusive, which gives
    // "gam".
    screen.feed("alpha beta   \r\n\xe6\xbc\xa2\xe5\xad\x97 wide\r\ngamma");
    QCOMPARE(screen.text(0, 6, 2, 3), QStringLiteral("beta\n\u6f22\u5b57 wide\ngam"));
    QCOMPARE(screen.lineText(1), QStringLiteral("\u6f22\u5b57 wide"));
}

PLINDOR_TEST_MAIN(TerminalScreenTest)
#include "tst_terminalscreen.moc"
