#include "agent/ShellQuote.h"
#include "agent/ToolCallDisplay.h"
#include "model/JSONValue.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

class TestShellQuote : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quote_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "echo" << "echo";
        QTest::newRow("ten safe characters") << "a-b_c.d/e:f=g@h%i+j,k" << "a-b_c.d/e:f=g@h%i+j,k";
        QTest::newRow("empty") << "" << "''";
        QTest::newRow("space") << "hello world" << "'hello world'";
        QTest::newRow("dollar") << "$HOME" << "'$HOME'";
        QTest::newRow("semicolon") << "a;b" << "'a;b'";
        QTest::newRow("inner quote") << "it's" << "'it'\\''s'";
        QTest::newRow("double quote") << "\"x\"" << "'\"x\"'";
        QTest::newRow("accented") << "café" << "café";
        // A combining mark is no letter of its own: quoting it costs nothing and keeps the rule simple.
        QTest::newRow("decomposed accent") << QString::fromUtf8("cafe\u0301") << QString::fromUtf8("'cafe\u0301'");
        QTest::newRow("non-latin") << "日本" << "日本";
        QTest::newRow("emoji") << "a😀" << "'a😀'";
        QTest::newRow("tab") << "a\tb" << "'a\tb'";
        QTest::newRow("glob") << "*.txt" << "'*.txt'";
        QTest::newRow("tilde") << "~/x" << "'~/x'";
        // A prepended sign joins the ";" after it into one user-perceived character.
        QTest::newRow("prepend sign before semicolon") << QString::fromUtf8("\U000111C2;id") << QString::fromUtf8("'\U000111C2;id'");
        QTest::newRow("prepend sign before space") << QString::fromUtf8("x\U000111C2 id") << QString::fromUtf8("'x\U000111C2 id'");
        QTest::newRow("letter then combining mark then pipe") << QString::fromUtf8("e\u0301|id") << QString::fromUtf8("'e\u0301|id'");
        QTest::newRow("letter outside the basic plane") << QString::fromUtf8("\U00010400x") << QString::fromUtf8("\U00010400x");
        QTest::newRow("lone surrogate") << QString(QChar(0xD801)) + "x" << "'" + QString(QChar(0xD801)) + "x'";
    }

    void quote()
    {
        QFETCH(QString, word);
        QFETCH(QString, quoted);
        QCOMPARE(shellQuote(word), quoted);
    }

    void joinIsReadBackByTheShell()
    {
        const QStringList words = {"echo", "hello world", "x"};
        QCOMPARE(shellJoin(words), QStringLiteral("echo 'hello world' x"));
        QCOMPARE(shellJoin({}), QString());

        // The shell must hand every awkward word back unchanged.
        const QStringList awkward = {"", "it's", "$(touch /nonexistent)", "a\nb", "*", "'", "\\"};
        QProcess sh;
        sh.start("/bin/sh", {"-c", "for w in " + shellJoin(awkward) + "; do printf '%s\\0' \"$w\"; done"});
        QVERIFY(sh.waitForFinished());
        QList<QByteArray> back = sh.readAllStandardOutput().split('\0');
        back.removeLast();
        QCOMPARE(back.size(), awkward.size());
        for (int i = 0; i < awkward.size(); ++i)
            QCOMPARE(QString::fromUtf8(back[i]), awkward[i]);
    }

    void wordsThatHideCommandsRunNothing_data()
    {
        // A prepended sign forms one user-perceived character with the operator after it.
        QTest::addColumn<QString>("word");
        const QString sign = QString::fromUtf8("\U000111C2");
        QTest::newRow("semicolon") << sign + ";id";
        QTest::newRow("ampersand") << sign + "&id";
        QTest::newRow("pipe") << sign + "|id";
        QTest::newRow("redirection") << sign + ">ran";
        QTest::newRow("space") << "x" + sign + " ran";
    }

    void wordsThatHideCommandsRunNothing()
    {
        // The quoted word goes through bash as a launch line does: it comes back whole, and
        // neither a command nor a redirection hidden in it takes effect.
        QFETCH(QString, word);
        QTemporaryDir dir;
        QProcess bash;
        bash.setWorkingDirectory(dir.path());
        bash.setEnvironment({"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
        bash.start("/bin/bash", {"-c", "printf '%s' " + shellQuote(word)});
        QVERIFY(bash.waitForFinished());
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()), word);
        QCOMPARE(bash.exitCode(), 0);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void summary_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("summary");
        QTest::newRow("bash description") << "Bash" << R"({"description":"List files","command":"ls"})" << "List files";
        QTest::newRow("bash blank description") << "Bash" << R"({"description":"  ","command":"ls -la"})" << "ls -la";
        QTest::newRow("bash nothing") << "Bash" << R"({})" << "";
        QTest::newRow("read") << "Read" << R"({"file_path":"/a/b/c.txt"})" << "c.txt";
        QTest::newRow("notebook") << "NotebookEdit" << R"({"file_path":"/n/book.ipynb"})" << "book.ipynb";
        QTest::newRow("write missing") << "Write" << R"({"content":"x"})" << "";
        QTest::newRow("grep with path") << "Grep" << R"({"pattern":"foo","path":"/a/b/c.txt"})" << "“foo” in c.txt";
        QTest::newRow("grep without path") << "Grep" << R"({"pattern":"foo"})" << "“foo”";
        QTest::newRow("grep no pattern") << "Grep" << R"({"path":"/a"})" << "";
        QTest::newRow("glob") << "Glob" << R"({"pattern":"**/*.swift"})" << "**/*.swift";
        QTest::newRow("webfetch") << "WebFetch" << R"({"url":"https://x.test/a"})" << "https://x.test/a";
        QTest::newRow("websearch") << "WebSearch" << R"({"query":"qt"})" << "qt";
        QTest::newRow("task") << "Agent" << R"({"description":"Explore"})" << "Explore";
        QTest::newRow("todos") << "TodoWrite" << R"({"todos":[1,2,3]})" << "3 todos";
        QTest::newRow("todos missing") << "TodoWrite" << R"({})" << "0 todos";
        QTest::newRow("todos not a list") << "TodoWrite" << R"({"todos":"x"})" << "0 todos";
        QTest::newRow("other scalar") << "mcp__roduvize__board_comment" << R"({"issue":"ABC-1"})" << "ABC-1";
        QTest::newRow("other number") << "custom" << R"({"n":42})" << "42";
        QTest::newRow("other object member") << "custom" << R"({"a":{"b":1}})" << "";
        QTest::newRow("other not object") << "custom" << R"("text")" << "";
        QTest::newRow("line breaks") << "Bash" << R"({"command":"a\nb\nc"})" << "a b c";
        QTest::newRow("case sensitive name") << "bash" << R"({"command":"ls"})" << "ls";
    }

    void summary()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(QString, summary);
        const auto json = JSONValue::parse(input);
        QVERIFY(json);
        QCOMPARE(toolCallSummary(tool, *json), summary);
    }

    void summaryIsCutAt140Characters()
    {
        const QString exact(140, QLatin1Char('x'));
        QCOMPARE(toolCallSummary("Bash", JSONValue{{"command", exact}}), exact);
        const QString longer(141, QLatin1Char('y'));
        QCOMPARE(toolCallSummary("Bash", JSONValue{{"command", longer}}), QString(140, QLatin1Char('y')) + "…");
        // Counted in user-perceived characters: 140 flags stay whole.
        QString flags;
        for (int i = 0; i < 140; ++i)
            flags += QString::fromUtf8("🇫🇷");
        QCOMPARE(toolCallSummary("Bash", JSONValue{{"command", flags}}), flags);
        QCOMPARE(toolCallSummary("Bash", JSONValue{{"command", flags + "!"}}), flags + "…");
    }

    void symbols_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("bash") << "Bash" << "terminal";
        QTest::newRow("codex command") << "commandExecution" << "terminal";
        QTest::newRow("read") << "Read" << "doc.text";
        QTest::newRow("write") << "Write" << "square.and.pencil";
        QTest::newRow("file change") << "fileChange" << "pencil.line";
        QTest::newRow("glob") << "Glob" << "magnifyingglass";
        QTest::newRow("web search") << "webSearch" << "globe";
        QTest::newRow("task") << "Task" << "person.2";
        QTest::newRow("plan") << "plan" << "checklist";
        QTest::newRow("mcp") << "mcp__roduvize__board_get_issue" << "puzzlepiece.extension";
        QTest::newRow("notebook") << "NotebookEdit" << "wrench.and.screwdriver";
        QTest::newRow("lower case") << "bash" << "wrench.and.screwdriver";
    }

    void symbols()
    {
        QFETCH(QString, tool);
        QFETCH(QString, symbol);
        QCOMPARE(toolSymbolName(tool), symbol);
    }
};

QTEST_GUILESS_MAIN(TestShellQuote)
#include "tst_shellquote.moc"
