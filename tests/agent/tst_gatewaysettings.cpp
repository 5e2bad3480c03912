#include "agent/GatewaySettings.h"
#include "model/JSONValue.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class TestGatewaySettings : public QObject
{
    Q_OBJECT

    static Result<GatewaySettings, QString> read(const char *json)
    {
        const auto value = JSONValue::parse(QByteArrayView(json));
        Q_ASSERT(value);
        return GatewaySettings::fromJson(*value);
    }

private Q_SLOTS:
    void emptyObjectGivesDefaults()
    {
        const auto settings = read("{}");
        QVERIFY(settings.ok());
        QCOMPARE(*settings, GatewaySettings());
        QCOMPARE(settings->authHeader, QStringLiteral("bearer"));
        QCOMPARE(settings->wireAPI, QStringLiteral("responses"));
        QVERIFY(settings->tagRequests);
        QVERIFY(!settings->enabledByDefault);
    }

    void roundTripUsesSnakeCase()
    {
        GatewaySettings s;
        s.enabledByDefault = true;
        s.baseURL = "https://gw.example";
        s.authHeader = "x-api-key";
        s.sonnetModel = "claude-sonnet";
        s.codexModel = "gpt";
        s.tagRequests = false;
        s.disableExperimentalBetas = true;
        s.wireAPI = "chat";
        const JSONValue json = s.toJson();
        const QString expectedText = QString::fromUtf8("{\"auth_header\":\"x-api-key\",\"base_url\":\"https://gw.example\",\"codex_model\":\"gpt\",\"disable_experimental_betas\":true,\"enabled_by_default\":true,\"haiku_model\":\"\",\"opus_model\":\"\",\"sonnet_model\":\"claude-sonnet\",\"tag_requests\":false,\"wire_api\":\"chat\"}");
        QCOMPARE(json.jsonText(), expectedText);
        QCOMPARE(*GatewaySettings::fromJson(json), s);
    }

    void camelCaseKeysAreAccepted()
    {
        const auto camel = read("{\"enabledByDefault\":true,\"baseURL\":\"https://a\",\"authHeader\":\"x-api-key\",\"opusModel\":\"o\",\"sonnetModel\":\"s\",\"haikuModel\":\"h\",\"codexModel\":\"c\",\"tagRequests\":false,\"disableExperimentalBetas\":true,\"wireAPI\":\"chat\"}");
        QVERIFY(camel.ok());
        GatewaySettings expected{true, "https://a", "x-api-key", "o", "s", "h", "c", false, true, "chat"};
        QCOMPARE(*camel, expected);
        // A null snake_case key falls back to the older key.
        const auto nullKey = read("{\"base_url\":null,\"baseURL\":\"https://b\"}");
        QCOMPARE(nullKey->baseURL, QStringLiteral("https://b"));
        // The snake_case key wins over the older one.
        const auto both = read("{\"base_url\":\"https://new\",\"baseURL\":\"https://old\"}");
        QCOMPARE(both->baseURL, QStringLiteral("https://new"));
    }

    void wrongTypeFails_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("flag as text") << QByteArray("{\"enabled_by_default\":\"yes\"}");
        QTest::newRow("text as number") << QByteArray("{\"base_url\":3}");
        QTest::newRow("older key wrong type") << QByteArray("{\"tagRequests\":1}");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void wrongTypeFails()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!read(json.constData()).ok());
    }
};

PLINDOR_TEST_MAIN(TestGatewaySettings)
#include "tst_gatewaysettings.moc"
