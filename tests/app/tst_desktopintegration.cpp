#include "app/AppModel.h"
#include "app/DBusNotifier.h"
#include "app/DesktopEntry.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// Stands in for the desktop's notification service on the bus.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList received;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
};

uint FakeNotificationService::Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
                                     const QString &body, const QStringList &, const QVariantMap &hints, int)
{
    received << QStringList{appName, QString::number(replacesId), summary, body,
                            hints.value("sound-name").toString()}.join('|');
    return uint(received.size());
}

} // namespace

class DesktopIntegrationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void desktopEntryIsInstalledOnceAndKeepsOtherHandlers();
    void notificationsGoToTheSessionBusService();
    void runScriptPassesOnlyTheAppsArguments_data();
    void runScriptPassesOnlyTheAppsArguments();
};

void DesktopIntegrationTest::desktopEntryIsInstalledOnceAndKeepsOtherHandlers()
{
    test::TestEnvironment env;
    const QString mimeapps = env.home() + "/.config/mimeapps.list";
    QDir().mkpath(env.home() + "/.config");
    {
        QFile file(mimeapps);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/corvane=old.desktop\n"
                   "[Added Associations]\nimage/png=viewer.desktop\n");
    }
    QVERIFY(DesktopEntry::install("/opt/My Apps/plindor").isEmpty());
    const QString entryPath = env.home() + "/.local/share/applications/plindor.desktop";
    const QByteArray entry = test::fileBytes(entryPath);
    QVERIFY(entry.contains("Exec=\"/opt/My Apps/plindor\" %u\n"));
    QVERIFY(entry.contains("MimeType=x-scheme-handler/corvane;\n"));
    const QByteArray expected = "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/corvane=plindor.desktop\n"
                                "[Added Associations]\nimage/png=viewer.desktop\n";
    QCOMPARE(test::fileBytes(mimeapps), expected);

    // A second start changes nothing.
    const QDateTime modified = QFileInfo(entryPath).lastModified();
    QVERIFY(DesktopEntry::install("/opt/My Apps/plindor").isEmpty());
    QCOMPARE(test::fileBytes(mimeapps), expected);
    QCOMPARE(QFileInfo(entryPath).lastModified(), modified);
}

void DesktopIntegrationTest::notificationsGoToTheSessionBusService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus (make test provides a private one)");
    const QString service = QStringLiteral("org.corvane.test.Notifications%1").arg(QCoreApplication::applicationPid());
    FakeNotificationService fake;
    QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(service));

    DBusNotifier notifier(bus, service);
    notifier.post("Daily limit reached", "Shop: spend 10.00 of 10.00 USD");
    QVERIFY(test::waitUntil([&] { return fake.received.size() == 1; }));
    QCOMPARE(fake.received.first(), "Plindor|0|Daily limit reached|Shop: spend 10.00 of 10.00 USD|message-new-instant");

    // The body may be read as markup by the service: what the app posts reaches it escaped.
    {
        test::TestEnvironment env;
        SecretsVault vault(std::make_shared<MemoryKeychain>());
        AppModel::Dependencies deps;
        deps.secrets = std::make_shared<SecretsStore>(vault);
        deps.notifier = std::make_shared<DBusNotifier>(bus, service);
        deps.testHost = true;
        AppModel model(deps);
        model.notify("Run failed <b>", "CRV-7: <a href=\"https://x.example\">fix</a> & <img src=x> done");
        QVERIFY(test::waitUntil([&] { return fake.received.size() == 2; }));
    }
    QCOMPARE(fake.received.last(), "Plindor|0|Run failed <b>|CRV-7: &lt;a href=\"https://x.example\"&gt;fix&lt;/a&gt; "
                                   "&amp; &lt;img src=x&gt; done|message-new-instant");

    bus.unregisterService(service);
    bus.unregisterObject("/org/freedesktop/Notifications");
}

void DesktopIntegrationTest::runScriptPassesOnlyTheAppsArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("received");

    // Without a display the script says it starts the app offscreen; not when the app only prints a text.
    const QByteArray offscreen = "No display found: starting Plindor on the offscreen platform (no window will be visible).\n";
    QTest::newRow("build folder alone (make run)") << QStringList{} << offscreen;
    QTest::newRow("build folder and a link") << QStringList{"corvane://agents"} << offscreen + "corvane://agents\n";
    QTest::newRow("help") << QStringList{"--help"} << QByteArray("--help\n");
    QTest::newRow("version") << QStringList{"-v"} << QByteArray("-v\n");
}

void DesktopIntegrationTest::runScriptPassesOnlyTheAppsArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, received);
    QTemporaryDir build;
    QVERIFY(QDir().mkpath(build.path() + "/bin"));
    // Stands in for the app: writes each argument it gets on a line of its own.
    const QString app = build.path() + "/bin/plindor";
    {
        QFile file(app);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    }
    QVERIFY(QFile::setPermissions(app, QFile::permissions(app) | QFileDevice::ExeOwner));

    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    script.setProcessEnvironment(environment);
    script.start(PLINDOR_SOURCE_DIR "/scripts/run-app.sh", QStringList{build.path()} + arguments);
    QVERIFY(script.waitForFinished(10000));
    QCOMPARE(script.exitCode(), 0);
    QCOMPARE(script.readAllStandardOutput(), received);
}

PLINDOR_TEST_MAIN(DesktopIntegrationTest)
#include "tst_desktopintegration.moc"
