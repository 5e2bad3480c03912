/*
 * Checks that TestEnvironment redirects the home folder and the path roots while it lives and puts
 * the outer environment back when it goes. The test sets up known outer values, compares Paths
 * with the object's own answers inside a scope, then compares again after the scope ends.
 */
#include "platform/Paths.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestTestEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overridesHomeAndRootsThenRestoresThem()
    {
        // One variable is set and one unset, so that both kinds of restoring are tested.
        qputenv("XDG_CONFIG_HOME", "/outer/config");
        qunsetenv("XDG_CACHE_HOME");
        qputenv("PLINDOR_PROBE", "outer");
        const QByteArray homeBefore = qgetenv("HOME");
        const QString dataBefore = Paths::dataDirectory();
        const QString settingsBefore = Paths::settingsDirectory();
        QCOMPARE(settingsBefore, QStringLiteral("/outer/config/Corvane"));
        {
            TestEnvironment environment;
            QCOMPARE(Paths::homeDirectory(), environment.home());
            QVERIFY(QFileInfo(environment.home()).isDir());
            QCOMPARE(Paths::dataDirectory(), environment.dataDirectory());
            QCOMPARE(Paths::logsRoot(), environment.logsRoot());
            QCOMPARE(Paths::settingsDirectory(), environment.settingsDirectory());
            // The added slash rules out a sibling folder whose name merely begins with the root's.
            QVERIFY(environment.dataDirectory().startsWith(environment.root() + '/'));
            QCOMPARE(qEnvironmentVariable("XDG_CACHE_HOME"), environment.home() + "/.cache");

            // No value means unset, not empty.
            environment.setVariable("PLINDOR_PROBE", std::nullopt);
            QVERIFY(!qEnvironmentVariableIsSet("PLINDOR_PROBE"));
            environment.setVariable("PLINDOR_PROBE", QStringLiteral("inner"));
            QCOMPARE(qgetenv("PLINDOR_PROBE"), QByteArray("inner"));
        }
        QCOMPARE(qgetenv("HOME"), homeBefore);
        QCOMPARE(qgetenv("XDG_CONFIG_HOME"), QByteArray("/outer/config"));
        // A variable that was unset before must be unset again, not left as an empty string.
        QVERIFY(!qEnvironmentVariableIsSet("XDG_CACHE_HOME"));
        // Changed twice inside the scope, the variable returns to its value from before the first
        // change.
        QCOMPARE(qgetenv("PLINDOR_PROBE"), QByteArray("outer"));
        QCOMPARE(Paths::dataDirectory(), dataBefore);
        QCOMPARE(Paths::settingsDirectory(), settingsBefore);
    }
};

PLINDOR_TEST_MAIN(TestTestEnvironment)
#include "tst_testsupport_environment.moc"
