/*
 * Checks the launch helpers against a fake desktop that is set up with the programs, desktop
 * entries and environment a case needs, and that logs each request as a string. The tests then
 * compare that log, so order and number of launches matter as much as their text. The editor,
 * terminal and reveal helpers take the fake as an argument, while openWebLink finds it through
 * DesktopServices::setCurrent. The folder check works on a real temporary directory instead.
 */
#include "FakeDesktopServices.h"

#include "ui/shell/OpenIn.h"

#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

class OpenInTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editorChoice_data()
    {
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("call");
        // The expected winner is listed last here, so a choice that simply followed the order of
        // the installed programs would fail.
        QTest::newRow("code first") << QStringList{"zed", "code"} << QStringList{} << "start /bin/code /p @/p";
        QTest::newRow("cursor before zed") << QStringList{"zeditor", "cursor"} << QStringList{}
                                           << "start /bin/cursor /p @/p";
        // An installed desktop entry outranks a program on the path when its editor is preferred:
        // cursor.desktop beats zed and is started through gio launch.
        QTest::newRow("desktop entry counts") << QStringList{"zed"} << QStringList{"cursor.desktop"}
                                              << "start gio launch /apps/cursor.desktop /p @/p";
        QTest::newRow("none: reveal") << QStringList{} << QStringList{} << "show file:///p";
    }
    void editorChoice()
    {
        QFETCH(QStringList, programs);
        QFETCH(QStringList, entries);
        QFETCH(QString, call);
        FakeDesktopServices desktop;
        for (const QString &name : programs)
            desktop.programs.insert(name, "/bin/" + name);
        for (const QString &id : entries)
            desktop.desktopEntries.insert(id, "/apps/" + id);
        openInEditor("/p", desktop);
        // Comparing the whole list also fails if a second editor is started or the folder is
        // revealed as well.
        QCOMPARE(desktop.calls, QStringList{call});
    }

    void terminalAndReveal()
    {
        FakeDesktopServices desktop;
        openInTerminal("/p", desktop);
        QVERIFY(desktop.calls.isEmpty()); // no terminal: nothing happens
        // The log is not cleared between steps, so the final comparison covers the three later
        // calls in order. With TERMINAL unset x-terminal-emulator wins over kitty; setting it to
        // kitty reverses that.
        desktop.programs = {{"x-terminal-emulator", "/bin/xte"}, {"kitty", "/bin/kitty"}};
        openInTerminal("/p", desktop);
        desktop.environment.insert("TERMINAL", "kitty");
        openInTerminal("/p", desktop);
        // With no answer from the file manager, the reveal falls back to a plain open of the path.
        desktop.fileManagerAnswers = false;
        revealInFileManager("/p/a b", desktop);
        QCOMPARE(desktop.calls, (QStringList{"start /bin/xte @/p", "start /bin/kitty @/p", "open file:///p/a b"}));
    }

    void directoryContents()
    {
        QTemporaryDir dir;
        QVERIFY(!directoryHasContents(dir.path() + "/missing"));
        QVERIFY(!directoryHasContents(dir.path()));
        // A folder holding only .DS_Store still counts as empty, whereas the hidden .git added
        // below counts as contents.
        QFile store(dir.filePath(".DS_Store"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.close();
        QVERIFY(!directoryHasContents(dir.path()));
        QVERIFY(!directoryHasContents(store.fileName())); // a file is not a folder
        QVERIFY(QDir(dir.path()).mkdir(".git"));
        QVERIFY(directoryHasContents(dir.path()));
    }

    void webLinkGate_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("web");
        QTest::newRow("https any host") << "https://example.org/a" << true;
        QTest::newRow("capitals") << "HTTPS://EXAMPLE.ORG" << true;
        QTest::newRow("http localhost with token") << "http://localhost:8787/?token=abc" << true;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:1/x" << true;
        QTest::newRow("http ::1") << "http://[::1]:9/" << true;
        QTest::newRow("http other host") << "http://example.org" << false;
        QTest::newRow("user part") << "https://user@example.org" << false;
        QTest::newRow("user and password") << "https://u:p@example.org" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("mailto") << "mailto:a@b.c" << false;
        QTest::newRow("custom scheme") << "corvane://project/x" << false;
        QTest::newRow("https without host") << "https:///path" << false;
        QTest::newRow("no scheme") << "example.org" << false;
    }
    void webLinkGate()
    {
        QFETCH(QString, url);
        QFETCH(bool, web);
        QCOMPARE(isWebURL(QUrl(url)), web);
        // Every window goes through the shared gate; it reaches the desktop only for web links.
        FakeDesktopServices desktop;
        DesktopServices::setCurrent(&desktop);
        QCOMPARE(openWebLink(QUrl(url)), web);
        DesktopServices::setCurrent(nullptr);
        // A refused link must leave the log empty, not merely return false.
        QCOMPARE(desktop.calls.size(), web ? 1 : 0);
    }
};

PLINDOR_GUI_TEST_MAIN(OpenInTest)
#include "tst_openin.moc"
