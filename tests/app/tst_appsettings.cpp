#include "app/AppSettings.h"
#include "app/UserDefaults.h"
#include "model/JSONValue.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace corvane;

class AppSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyDefaultsGiveTheBuiltInValues();
    void valuesKeepTheirTypesAcrossASave();
    void valuesOfTheWrongFormReadAsDefaults_data();
    void valuesOfTheWrongFormReadAsDefaults();
    void portIsClamped_data();
    void portIsClamped();
};

void AppSettingsTest::emptyDefaultsGiveTheBuiltInValues()
{
    test::TestEnvironment env;
    const UserDefaults defaults;
    QVERIFY(defaults.filePath().startsWith(env.settingsDirectory()));
    QCOMPARE(AppSettings::savedServerPort(defaults), 7878);
    QCOMPARE(AppSettings::notificationsEnabled(defaults), true);
    const SandboxDefaults sandbox = AppSettings::readSandboxDefaults(defaults);
    QCOMPARE(sandbox.allow.size(), 18);
    QVERIFY(!sandbox.cloudflareBridgeURL);
    QCOMPARE(AppSettings::readHostLimits(defaults), HostLimits{});
    QCOMPARE(AppSettings::readGatewaySettings(defaults), GatewaySettings{});
    QCOMPARE(GatewaySettings{}.authHeader, QStringLiteral("bearer"));
}

void AppSettingsTest::valuesKeepTheirTypesAcrossASave()
{
    test::TestEnvironment env;
    UserDefaults defaults;
    SandboxDefaults sandbox;
    sandbox.allow = {QStringLiteral("example.com")};
    sandbox.cloudflareBridgeURL = QStringLiteral("https://bridge.example.com");
    HostLimits limits;
    limits.dailyBudgetUSD = 12.5;
    GatewaySettings gateway;
    gateway.enabledByDefault = true;
    gateway.baseURL = QStringLiteral("https://gateway.example.com");
    gateway.tagRequests = false;
    AppSettings::write(defaults, sandbox);
    AppSettings::write(defaults, limits);
    AppSettings::write(defaults, gateway);
    QVERIFY(defaults.setValue(AppSettings::serverPortKey, 9000));
    QVERIFY(defaults.setValue(AppSettings::notificationsEnabledKey, false));

    const UserDefaults reread(defaults.filePath());
    QCOMPARE(AppSettings::savedServerPort(reread), 9000);
    QCOMPARE(AppSettings::notificationsEnabled(reread), false);
    QCOMPARE(AppSettings::readSandboxDefaults(reread), sandbox);
    QCOMPARE(AppSettings::readHostLimits(reread), limits);
    QCOMPARE(AppSettings::readGatewaySettings(reread), gateway);
    // Only the limit that is set is stored.
    QCOMPARE(reread.value(AppSettings::hostLimitsKey)->jsonText(), QStringLiteral("{\"daily_budget_usd\":12.5}"));
    QCOMPARE(reread.value(AppSettings::serverPortKey)->kind(), JSONValue::Kind::Int);
    QCOMPARE(reread.value(AppSettings::notificationsEnabledKey)->kind(), JSONValue::Kind::Bool);
}

void AppSettingsTest::valuesOfTheWrongFormReadAsDefaults_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("setAside"); // the file as a whole is unusable
    QTest::newRow("texts instead of numbers and Booleans")
        << QByteArray("{\"serverPort\": \"9000\", \"notificationsEnabled\": \"no\", \"gatewaySettings\": \"{not json\","
                      " \"hostLimits\": {\"daily_budget_usd\": \"ten\"}, \"sandboxDefaults\": {\"allow\": 3}}")
        << false;
    QTest::newRow("file not JSON") << QByteArray("serverPort=9000") << true;
    QTest::newRow("file not an object") << QByteArray("[1, 2]") << true;
    QTest::newRow("a trailing comma") << QByteArray("{\"serverPort\": 9000,}") << true;
}

void AppSettingsTest::valuesOfTheWrongFormReadAsDefaults()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, setAside);
    test::TestEnvironment env;
    UserDefaults defaults;
    QStringList said;
    defaults.setLog([&](const QString &line) { said << line; });
    QDir().mkpath(env.settingsDirectory());
    QFile out(defaults.filePath());
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    QCOMPARE(AppSettings::savedServerPort(defaults), 7878);
    QCOMPARE(AppSettings::notificationsEnabled(defaults), true);
    QCOMPARE(AppSettings::readGatewaySettings(defaults), GatewaySettings{});
    QCOMPARE(AppSettings::readHostLimits(defaults), HostLimits{});
    QCOMPARE(AppSettings::readSandboxDefaults(defaults), SandboxDefaults{});

    // The first assignment replaces what was stored; a file that could not be read at all is
    // set aside first, with a word, so that nothing it held is lost.
    GatewaySettings gateway;
    gateway.baseURL = QStringLiteral("https://gw");
    AppSettings::write(defaults, gateway);
    QCOMPARE(AppSettings::readGatewaySettings(defaults), gateway);
    const QStringList aside = QDir(env.settingsDirectory()).entryList({"Plindor.json.unreadable-*"});
    QCOMPARE(aside.size(), setAside ? 1 : 0);
    QCOMPARE(said.isEmpty(), !setAside);
    if (setAside) {
        QFile kept(env.settingsDirectory() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), file);
        QVERIFY2(said.last().startsWith("action=settings_load outcome=backed_up"), qPrintable(said.join('\n')));
    }
}

void AppSettingsTest::portIsClamped_data()
{
    QTest::addColumn<qint64>("saved");
    QTest::addColumn<int>("port");
    QTest::newRow("in range") << qint64(7878) << 7878;
    QTest::newRow("too large") << qint64(70000) << 65535;
    QTest::newRow("negative") << qint64(-5) << 0;
    QTest::newRow("beyond 32 bits") << (qint64(1) << 40) << 65535;
}

void AppSettingsTest::portIsClamped()
{
    QFETCH(qint64, saved);
    QFETCH(int, port);
    QCOMPARE(int(AppSettings::clampedPort(saved)), port);
}

PLINDOR_TEST_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
