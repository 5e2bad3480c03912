/*
 * Checks how the environment for a child process is put together and how a program is looked up in
 * it. The first tests pin the fixed list of tool directories and the way PATH and TERM are formed
 * from that list, the inherited values, the overrides and the removals. The last one builds a
 * small directory tree and searches it with findExecutable. The environment of this process is an
 * input to childEnvironment, so tests that change it do so before the call and put it back before
 * they compare.
 */
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using Env = QMap<QString, QString>;

// The start of each PATH expected below, except where PATH is removed; inherited or overriding
// entries follow it.
QString tools() { return extraPathDirectories().join(QLatin1Char(':')); }

// Returns void because QVERIFY leaves its function with a plain return.
void makeFile(const QString &path, bool executable)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // Set explicitly in both cases, so that the umask has no say in whether the file can be
    // executed.
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

class TestChildEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolDirectoriesLeadWithTheHome()
    {
        const QStringList &dirs = extraPathDirectories();
        QCOMPARE(dirs.size(), 11);
        QCOMPARE(dirs.at(0), QDir::homePath() + QStringLiteral("/.local/bin"));
        QCOMPARE(dirs.at(2), QDir::homePath() + QStringLiteral("/.bun/bin"));
        // Entries 7 to 10, the last of the 11, are the system directories, so the ones before them
        // take precedence.
        QCOMPARE(dirs.mid(7), (QStringList{"/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
    }

    void pathAndTerm_data()
    {
        // An empty optional stands for a variable that is not set, which is not the same as one
        // set to an empty string.
        QTest::addColumn<std::optional<QString>>("inheritedPath");
        QTest::addColumn<std::optional<QString>>("inheritedTerm");
        QTest::addColumn<Env>("overrides");
        QTest::addColumn<QStringList>("removals");
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<std::optional<QString>>("term");

        const auto none = std::optional<QString>();
        // The type streamed into a row must be exactly that of its column, so a plain QString has
        // to be wrapped.
        const auto s = [](const QString &v) { return std::optional<QString>(v); };
        // The four inherited entries are already in the list, so nothing is appended; TERM, not
        // being set, gets its default.
        QTest::newRow("inherited entries all among the tools") << s("/usr/bin:/bin:/usr/sbin:/sbin") << none << Env{}
                                                              << QStringList{} << s(tools()) << s("xterm-256color");
        // Splits into /custom/bin, an empty piece and /usr/bin. The last is already a tool
        // directory, so /custom/bin alone is appended. An empty piece would mean the current
        // directory to a shell.
        QTest::newRow("custom entry after the tools, empty piece dropped")
            << s("/custom/bin::/usr/bin") << s("vt100") << Env{} << QStringList{} << s(tools() + ":/custom/bin")
            << s("vt100");
        QTest::newRow("repeated inherited entry kept once") << s("/x:/y:/x") << none << Env{} << QStringList{}
                                                            << s(tools() + ":/x:/y") << s("xterm-256color");
        // An overriding PATH does not replace the tool directories: "/x" comes after them, just as
        // an inherited entry would.
        QTest::newRow("PATH override") << s("/usr/bin") << none << Env{{"PATH", "/x"}} << QStringList{}
                                       << s(tools() + ":/x") << s("xterm-256color");
        QTest::newRow("no inherited PATH") << none << none << Env{} << QStringList{} << s(tools())
                                           << s("xterm-256color");
        // A removal also beats the defaults: neither the tool directories nor the default TERM
        // bring the variable back.
        QTest::newRow("PATH and TERM removed") << s("/usr/bin") << s("dumb") << Env{} << QStringList{"PATH", "TERM"}
                                               << none << none;
    }

    void pathAndTerm()
    {
        QFETCH(std::optional<QString>, inheritedPath);
        QFETCH(std::optional<QString>, inheritedTerm);
        QFETCH(Env, overrides);
        QFETCH(QStringList, removals);
        QFETCH(std::optional<QString>, path);
        QFETCH(std::optional<QString>, term);

        const QByteArray savedPath = qgetenv("PATH");
        const QByteArray savedTerm = qgetenv("TERM");
        const auto set = [](const char *name, const std::optional<QString> &value) {
            if (value)
                qputenv(name, value->toUtf8());
            else
                qunsetenv(name);
        };
        set("PATH", inheritedPath);
        set("TERM", inheritedTerm);
        const Env env = childEnvironment(LoginEnvironment::knownNow(), overrides, QSet<QString>(removals.begin(), removals.end()));
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the row's values to later tests.
        qputenv("PATH", savedPath);
        qputenv("TERM", savedTerm);

        // Tells a missing variable from an empty one, which value() alone would not.
        const auto valueOf = [&](const QString &name) {
            return env.contains(name) ? std::optional<QString>(env.value(name)) : std::nullopt;
        };
        QCOMPARE(valueOf(QStringLiteral("PATH")), path);
        QCOMPARE(valueOf(QStringLiteral("TERM")), term);
    }

    void overridesAndRemovals()
    {
        qputenv("PLINDOR_PROBE", "inherited");
        // PLINDOR_BOTH is both set and removed, and the removal wins; PLINDOR_PROBE is inherited
        // and overridden, and the override wins.
        const Env env = childEnvironment(LoginEnvironment::knownNow(), {{"PLINDOR_NEW", "1"}, {"PLINDOR_BOTH", "x"}, {"PLINDOR_PROBE", "over"}},
                                         {QStringLiteral("PLINDOR_BOTH")});
        qunsetenv("PLINDOR_PROBE");
        QCOMPARE(env.value(QStringLiteral("PLINDOR_PROBE")), QStringLiteral("over"));
        QCOMPARE(env.value(QStringLiteral("PLINDOR_NEW")), QStringLiteral("1"));
        QVERIFY(!env.contains(QStringLiteral("PLINDOR_BOTH")));
        // A variable named in neither list passes through unchanged.
        QCOMPARE(env.value(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));
    }

    void findExecutableSearchesPathInOrder()
    {
        QTemporaryDir root;
        const QString a = root.filePath(QStringLiteral("a"));
        const QString b = root.filePath(QStringLiteral("b"));
        QDir().mkpath(a);
        QDir().mkpath(b + QStringLiteral("/sub"));
        // A directory with the name of a program, placed in the first PATH entry to stand in front
        // of the file made in b later.
        QDir().mkpath(a + QStringLiteral("/tool-dir"));
        // The double colon leaves an empty piece between a and b, which the search has to get
        // past.
        const Env env{{QStringLiteral("PATH"), a + QStringLiteral("::") + b}};

        QVERIFY(!findExecutable(QStringLiteral("git"), env));
        makeFile(b + QStringLiteral("/git"), true);
        QCOMPARE(findExecutable(QStringLiteral("git"), env), std::optional<QString>(b + QStringLiteral("/git")));
        makeFile(a + QStringLiteral("/git"), false); // not executable: skipped
        QCOMPARE(findExecutable(QStringLiteral("git"), env), std::optional<QString>(b + QStringLiteral("/git")));
        // The same file now counts as a program and a comes before b, so the answer changes; a
        // result remembered from the earlier calls would be wrong here.
        QFile::setPermissions(a + QStringLiteral("/git"), QFile::ReadOwner | QFile::ExeOwner);
        QCOMPARE(findExecutable(QStringLiteral("git"), env), std::optional<QString>(a + QStringLiteral("/git")));

        // A directory is no program; a name with a slash is joined like any other.
        makeFile(b + QStringLiteral("/tool-dir"), true);
        QCOMPARE(findExecutable(QStringLiteral("tool-dir"), env), std::optional<QString>(b + QStringLiteral("/tool-dir")));
        makeFile(b + QStringLiteral("/sub/x"), true);
        QCOMPARE(findExecutable(QStringLiteral("sub/x"), env), std::optional<QString>(b + QStringLiteral("/sub/x")));

        // Absolute names ignore PATH.
        QCOMPARE(findExecutable(b + QStringLiteral("/git"), Env{}), std::optional<QString>(b + QStringLiteral("/git")));
        QVERIFY(!findExecutable(root.filePath(QStringLiteral("missing")), env));
        // Without a PATH in the given environment a bare name is not found; the search does not
        // fall back on the PATH of this process.
        QVERIFY(!findExecutable(QStringLiteral("git"), Env{}));
    }
};

PLINDOR_TEST_MAIN(TestChildEnvironment)
#include "tst_childenvironment.moc"
