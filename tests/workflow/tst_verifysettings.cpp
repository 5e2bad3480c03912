/*
 * Checks how the `verify` block of the configuration is read and how check results are stored as
 * JSON. The two sides differ in strictness: settings are read leniently, so a bad value is
 * replaced by a usable one and at most noted in `problems`, whereas a stored result or round with
 * one wrong field is rejected as a whole. The `_data` rows give the block as JSON text, and the
 * slots compare the parsed fields and the exact list of problems, including its order.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/VerifySettings.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;
using Check = VerifySettings::Check;
using OnFailure = VerifySettings::OnFailure;

namespace {

VerifySettings parse(const QString &text)
{
    return corvane::test::parseBlock<VerifySettings>(text);
}

} // namespace

class TestVerifySettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blockSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fixTurns");
        QTest::addColumn<OnFailure>("onFailure");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QStringList>("problems");

        // This row shows the defaults that the others fall back to: 2 fix turns, `draft`, and no
        // network. A block of the wrong type gives the same, without a problem.
        QTest::newRow("missing") << QString() << 2 << OnFailure::draft << false << QStringList{};
        QTest::newRow("null") << "null" << 2 << OnFailure::draft << false << QStringList{};
        QTest::newRow("not a map") << "\"make test\"" << 2 << OnFailure::draft << false << QStringList{};
        // A number out of range is moved to the nearest limit and reported: 12 becomes 10, and -1
        // in the next row becomes 0.
        QTest::newRow("fix turns above the range")
            << R"({"fix_turns": 12})" << 10 << OnFailure::draft << false
            << QStringList{"verify.fix_turns must be between 0 and 10"};
        QTest::newRow("fix turns below the range")
            << R"({"fix_turns": -1, "network": "yes"})" << 0 << OnFailure::draft << true
            << QStringList{"verify.fix_turns must be between 0 and 10"};
        QTest::newRow("fix turns as text") << R"({"fix_turns": "3"})" << 3 << OnFailure::draft << false << QStringList{};
        // A value that cannot be read as its type falls back to the default silently; only one
        // that can be read but is not allowed is reported.
        QTest::newRow("unreadable values are silent")
            << R"({"fix_turns": "abc", "timeout_ms": "abc", "on_failure": [1], "network": "maybe"})" << 2
            << OnFailure::draft << false << QStringList{};
        QTest::newRow("on_failure trimmed and lowercased")
            << R"({"on_failure": " Block "})" << 2 << OnFailure::block << false << QStringList{};
        QTest::newRow("empty on_failure")
            << R"({"on_failure": "", "checks": null})" << 2 << OnFailure::draft << false
            << QStringList{"verify.on_failure must be draft or block", "verify.checks must be a list"};
        // The keys stand in the reverse order here to show that the problems follow a fixed order
        // and not that of the text.
        QTest::newRow("problem order: timeout, fix turns, on_failure, entries, list")
            << R"({"checks": {"a": 1}, "on_failure": "x", "fix_turns": 99, "timeout_ms": 0})" << 10 << OnFailure::draft
            << false
            << QStringList{"verify.timeout_ms must be a positive integer", "verify.fix_turns must be between 0 and 10",
                           "verify.on_failure must be draft or block", "verify.checks must be a list"};
    }

    void blockSettings()
    {
        QFETCH(QString, text);
        const VerifySettings settings = parse(text);
        QTEST(settings.fixTurns, "fixTurns");
        QTEST(settings.onFailure, "onFailure");
        QTEST(settings.network, "network");
        QTEST(settings.problems, "problems");
    }

    void checks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Check>>("checks");
        QTest::addColumn<QStringList>("problems");

        QTest::newRow("scalar entries take default names and the default limit")
            << R"({"checks": [" npm test ", true, 7]})"
            << QList<Check>{{"npm test", "npm test", 900000}, {"true", "true", 900000}, {"7", "7", 900000}}
            << QStringList{};
        // Names are compared without regard to case after trimming, and a duplicate is reported
        // but still kept. Its limit of 0 is raised to 1 ms.
        QTest::newRow("duplicate names differ only in case; both kept")
            << R"({"checks": ["npm test", {"name": " NPM TEST ", "run": "npm run test", "timeout_ms": 0}]})"
            << QList<Check>{{"npm test", "npm test", 900000}, {"NPM TEST", "npm run test", 1}}
            << QStringList{"verify.checks: duplicate name \"NPM TEST\"",
                           "verify.checks[1].timeout_ms must be a positive integer"};
        // The number in brackets is the zero-based place in the configured list, so dropped
        // entries still count and a user can find the one that is meant.
        QTest::newRow("entries without a command are dropped; positions stay")
            << R"({"checks": ["lint", null, {"name": "x"}, {"run": ["a"]}, "  ", "build"]})"
            << QList<Check>{{"lint", "lint", 900000}, {"build", "build", 900000}}
            << QStringList{"verify.checks[1] needs a run command", "verify.checks[2] needs a run command",
                           "verify.checks[3] needs a run command", "verify.checks[4] needs a run command"};
        // The block's 0 is raised to 1 and then handed to entries without a limit of their own;
        // `b` has one, given as text, and keeps 5000.
        QTest::newRow("a block limit of zero makes every default limit 1 ms")
            << R"({"timeout_ms": 0, "checks": ["a", {"run": "b", "timeout_ms": "5000"}]})"
            << QList<Check>{{"a", "a", 1}, {"b", "b", 5000}}
            << QStringList{"verify.timeout_ms must be a positive integer"};
        // The command is trimmed only at its ends, so the blanks after `make lint` stay in it,
        // while the name is the trimmed first line.
        QTest::newRow("a multi-line command is named after its first line")
            << R"({"checks": [{"run": "\n\n  make lint  \nmake test\n"}]})"
            << QList<Check>{{"make lint", "make lint  \nmake test", 900000}} << QStringList{};
    }

    void checks()
    {
        QFETCH(QString, text);
        const VerifySettings settings = parse(text);
        QTEST(settings.checks, "checks");
        QTEST(settings.problems, "problems");
    }

    void defaultNames()
    {
        // Names stop at 60 characters, and a letter with its combining accent counts as one: 70
        // accented letters are cut to 60 whole ones, which are 120 code units.
        QCOMPARE(Check::defaultName(QString(100, 'x'), 0), QString(60, 'x'));
        QCOMPARE(Check::defaultName(QStringLiteral("\r\n\u2028  first  \u2029second"), 0), QStringLiteral("first"));
        QCOMPARE(Check::defaultName(QStringLiteral("e\u0301").repeated(70), 0), QStringLiteral("e\u0301").repeated(60));
        // Empty lines at the start are skipped, but a line of spaces is not: it counts as the
        // first line and leaves no name. The fallback counts from 1, so index 2 gives Check 3.
        QCOMPARE(Check::defaultName(QStringLiteral("   \nx"), 2), QStringLiteral("Check 3"));
        QCOMPARE(Check::defaultName(QString(), 0), QStringLiteral("Check 1"));
    }

    void resultJson()
    {
        const CheckResult result{"unit tests", false, 2, false, 12.5, "FAIL x"};
        QCOMPARE(result.toJson(),
                 json(R"({"name": "unit tests", "passed": false, "exitCode": 2, "timedOut": false, "seconds": 12.5, "tail": "FAIL x"})"));
        QCOMPARE(CheckResult::fromJson(result.toJson()), result);
        QCOMPARE(CheckResult::fromJson(json(R"({"name": "a", "passed": true, "exitCode": 0, "timedOut": false, "seconds": 3, "tail": ""})"))
                     ->seconds,
                 3.0);
        // In turn: `tail` is missing, `passed` is text, the exit code is 2 to the power of 32 and
        // so too large for a 32-bit integer, and the exit code has a fraction. Here "yes" is not
        // taken for true, as it is in the settings.
        for (const char *broken : {
                 R"({"name": "a", "passed": true, "exitCode": 0, "timedOut": false, "seconds": 1})",
                 R"({"name": "a", "passed": "yes", "exitCode": 0, "timedOut": false, "seconds": 1, "tail": ""})",
                 R"({"name": "a", "passed": true, "exitCode": 4294967296, "timedOut": false, "seconds": 1, "tail": ""})",
                 R"({"name": "a", "passed": true, "exitCode": 0.5, "timedOut": false, "seconds": 1, "tail": ""})"})
            QVERIFY2(!CheckResult::fromJson(json(broken)), broken);
    }

    void roundJson()
    {
        // The 250 milliseconds are there to be lost: the time is written in whole seconds, so the
        // decoded round has 12:00:00 and cannot equal the one encoded.
        VerificationRound round{QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::UTC),
                                {{"a", true, 0, false, 1, ""}, {"b", false, 1, true, 2, "t"}}};
        const JSONValue encoded = round.toJson();
        QCOMPARE(encoded.lookup(QStringLiteral("at")), std::optional(JSONValue("2024-05-01T12:00:00Z")));
        const auto decoded = VerificationRound::fromJson(encoded);
        QVERIFY(decoded);
        QCOMPARE(decoded->at, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        QCOMPARE(decoded->results, round.results);
        QCOMPARE(decoded->failures().size(), 1);
        QCOMPARE(decoded->failures().first().name, QStringLiteral("b"));
        QVERIFY(!VerificationRound::fromJson(json(R"({"at": "yesterday", "results": []})")));
        // One unreadable result makes the whole round unreadable, rather than being left out of
        // it.
        QVERIFY(!VerificationRound::fromJson(json(R"({"at": "2024-05-01T12:00:00Z", "results": [{}]})")));
        QVERIFY(!VerificationRound::fromJson(json(R"({"results": []})")));
    }
};

PLINDOR_TEST_MAIN(TestVerifySettings)
#include "tst_verifysettings.moc"
