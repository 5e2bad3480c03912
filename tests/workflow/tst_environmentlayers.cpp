/*
 * Tests how environment values from several layers are combined and which names a front matter
 * refers to. One group covers precedence: overlay against base, gateway key against fallback, and
 * the agents' credentials against those already held. The other covers the scan for $NAME
 * references and the text form of a value's source. Every function is called directly with literal
 * values, so the real process environment plays no part in the expected results.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/EnvironmentLayers.h"

#include <QTest>

using namespace corvane;
using corvane::test::frontMatter;

class TestEnvironmentLayers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mergeSkipsReservedNamesOfTheOverlay()
    {
        const Environment base{{"X", "1"}, {"ANTHROPIC_API_KEY", "base-key"}, {"Z", "z"}};
        // X is replaced, Y is added, and Z becomes empty, because an empty value still overrides.
        // Reserved names are skipped: ANTHROPIC_API_KEY keeps the base's value, and the other two
        // don't appear at all, although the base lacks them.
        const Environment overlay{{"X", "2"}, {"Y", "3"}, {"Z", ""}, {"ANTHROPIC_API_KEY", "project-key"},
                                  {"LITELLM_API_KEY", "gw"}, {"OPENAI_API_KEY", "o"}};
        QCOMPARE(EnvironmentLayers::merge(base, overlay),
                 (Environment{{"X", "2"}, {"Y", "3"}, {"Z", ""}, {"ANTHROPIC_API_KEY", "base-key"}}));
        // Pins the number of reserved names, so adding or removing one fails here until the count
        // is changed as well.
        QCOMPARE(EnvironmentLayers::reservedNames().size(), 5);
    }

    void gatewayKey()
    {
        const Environment both{{"CORVANE_GATEWAY_API_KEY", "  "}, {"LITELLM_API_KEY", " lite \n"}};
        // The first variable is blank and is passed over, so the second one is used, trimmed to
        // "lite".
        QCOMPARE(EnvironmentLayers::gatewayKey(QStringLiteral("fallback"), both), QStringLiteral("lite"));
        // The fallback is handed back as it is, spaces included; only values from the environment
        // are trimmed.
        QCOMPARE(EnvironmentLayers::gatewayKey(QStringLiteral(" fallback "), {}), QStringLiteral(" fallback "));
        QCOMPARE(EnvironmentLayers::gatewayKey(std::nullopt, {}), std::nullopt);
        QCOMPARE(EnvironmentLayers::gatewayKey(std::nullopt, {{"CORVANE_GATEWAY_API_KEY", "c"}, {"LITELLM_API_KEY", "l"}}),
                 QStringLiteral("c"));
    }

    void agentCredentials_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<AgentCredentials>("expected");
        // Must stay equal to the base in agentCredentials() below, since the expected values are
        // worked out from it.
        const AgentCredentials base{QStringLiteral("api"), QStringLiteral("oauth"), QStringLiteral("openai")};
        QTest::newRow("nothing set keeps the base") << Environment{} << base;
        // The API key and the OAuth token are replaced as a pair: setting either one clears the
        // other from the base. The OpenAI key stands apart and stays.
        QTest::newRow("the OAuth token alone hides the base API key")
            << Environment{{"CLAUDE_CODE_OAUTH_TOKEN", " tok "}}
            << AgentCredentials{std::nullopt, QStringLiteral("tok"), QStringLiteral("openai")};
        QTest::newRow("the API key alone hides the base token")
            << Environment{{"ANTHROPIC_API_KEY", "k"}} << AgentCredentials{QStringLiteral("k"), std::nullopt, QStringLiteral("openai")};
        // A blank key must not set off the pair rule, or it would wipe the base token and leave
        // nothing in its place.
        QTest::newRow("white space counts as not set")
            << Environment{{"ANTHROPIC_API_KEY", " \t"}, {"OPENAI_API_KEY", "\n"}} << base;
        QTest::newRow("OpenAI key on its own")
            << Environment{{"OPENAI_API_KEY", "o2"}} << AgentCredentials{QStringLiteral("api"), QStringLiteral("oauth"), QStringLiteral("o2")};
    }

    void agentCredentials()
    {
        QFETCH(Environment, environment);
        const AgentCredentials base{QStringLiteral("api"), QStringLiteral("oauth"), QStringLiteral("openai")};
        QFETCH(AgentCredentials, expected);
        QVERIFY(EnvironmentLayers::agentCredentials(base, environment) == expected);
    }

    void referencedNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("references in a string, in order")
            << R"({"gateway": {"auth": "Bearer ${TOKEN} and $OTHER_1"}})" << QStringList{"TOKEN", "OTHER_1"};
        // TOKEN is found in the string first, so the docker.env item adds no second entry. The
        // number 42 is taken as text; the empty string, null and nested array are dropped.
        QTest::newRow("once each, docker.env items appended")
            << R"({"a": "$TOKEN $TOKEN", "docker": {"env": ["TOKEN", "FOO", "", 42, null, ["X"]]}})"
            << QStringList{"TOKEN", "FOO", "42"};
        QTest::newRow("docker.env as a map adds nothing") << R"({"docker": {"env": {"A": "B"}}})" << QStringList{};
        // A missing brace on either side doesn't hide the name. "$$C" yields C, and "$1" yields
        // nothing, as a name can't start with a digit.
        QTest::newRow("member names are not searched; unpaired braces; $$ and $1")
            << R"({"$KEY": ["${A", "$B}", "$$C", "$1"], "n": 5})" << QStringList{"A", "B", "C"};
    }

    void referencedNames()
    {
        QFETCH(QString, text);
        QTEST(EnvironmentLayers::referencedNames(frontMatter(text.toUtf8().constData())), "names");
    }

    void sourceTexts()
    {
        using EnvironmentLayers::Source;
        // The round trip fails if a source lacks its text in either direction; the check on
        // "global" then pins one actual spelling.
        for (Source source : {Source::project, Source::global, Source::process, Source::missing})
            QCOMPARE(EnvironmentLayers::sourceFromText(EnvironmentLayers::sourceText(source)), source);
        QCOMPARE(EnvironmentLayers::sourceText(Source::global), QStringLiteral("global"));
        // Matching is case-sensitive.
        QVERIFY(!EnvironmentLayers::sourceFromText(QStringLiteral("Global")));
    }
};

PLINDOR_TEST_MAIN(TestEnvironmentLayers)
#include "tst_environmentlayers.moc"
