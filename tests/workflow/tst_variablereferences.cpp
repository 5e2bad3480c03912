/*
 * Pins down how `$NAME` and `${NAME}` references become plain text, file paths and secrets, given
 * a table of variables. Qt Test calls each `_data` slot first and then runs the slot of the same
 * name once per row, so the rows carry the cases and the slots only compare. The table is passed
 * in as an argument, which keeps these cases apart from the machine's own variables; the last test
 * alone reads and changes the real process environment.
 */
#include "platform/Paths.h"
#include "support/TestMain.h"
#include "workflow/VariableReferences.h"

#include <QProcessEnvironment>
#include <QTest>

using namespace corvane;

namespace {

// Shared and const, so a test that needs one more variable works on a copy. `SPACES` and `PADDED`
// tell a blank value, which counts as absent for paths and secrets, from one whose outer blanks
// must survive.
const Environment environment{
    {"A", "1"}, {"B", "2"}, {"TOKEN", "secret"}, {"SPACES", "   "}, {"TILDE", "~/work"}, {"PADDED", " v "},
};

} // namespace

class TestVariableReferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("no dollar") << "plain text" << "plain text";
        QTest::newRow("dollar before a digit or space stays") << "$1 and $ x" << "$1 and $ x";
        QTest::newRow("adjacent references") << "$A$B" << "12";
        QTest::newRow("unset variable disappears") << "x${NOPE}y" << "xy";
        QTest::newRow("braced reference followed by a path") << "${A}/bin" << "1/bin";
        // A name ends at the first character that cannot belong to it, so a missing `}` costs
        // nothing: `A` ends at the slash and gives 1.
        QTest::newRow("opening brace only") << "${A/x" << "1/x";
        QTest::newRow("stray closing brace is swallowed") << "$A}x" << "1x";
        // `AB` and `A_` are both unset, so only the space between them is left; stopping at the
        // known `A` would give `1B 1_`.
        QTest::newRow("longest name") << "$AB $A_" << " ";
        QTest::newRow("inserted values are not expanded again") << "$V" << "$A";
        QTest::newRow("double dollar") << "$$A" << "$1";
    }

    void expand()
    {
        QFETCH(QString, text);
        Environment env = environment;
        env.insert("V", "$A");
        QTEST(expandVariables(text, env), "expanded");
    }

    void configuredPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path"); // null: absent
        const QString home = Paths::homeDirectory();
        QTest::newRow("relative with dot-dot") << "a/../b/./c" << "/base/b/c";
        QTest::newRow("absolute, trimmed") << "  /x/y/  " << "/x/y";
        QTest::newRow("reference holding a tilde path") << "${TILDE}" << home + "/work";
        // No path at all, although `TILDE` is set: the value is not joined with `/more`. In
        // `out/$A` below, where the reference does not come first, it is expanded.
        QTest::newRow("reference followed by a path") << "$TILDE/more" << QString();
        QTest::newRow("reference to blank value") << "$SPACES" << QString();
        QTest::newRow("reference value kept untrimmed") << "$PADDED" << "/base/ v ";
        QTest::newRow("bare tilde") << "~" << home;
        QTest::newRow("references inside expanded once") << "out/$A" << "/base/out/1";
        QTest::newRow("blank") << " \n " << QString();
        QTest::newRow("above the root stays at the root") << "/../../x" << "/x";
    }

    void configuredPath()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        const auto resolved = resolveConfiguredPath(text, QStringLiteral("/base"), environment);
        // Presence is compared first: a null column means that no path may come back, so
        // `resolved` is read only when it holds a value.
        QCOMPARE(resolved.has_value(), !path.isNull());
        if (resolved)
            QCOMPARE(*resolved, path);
        QVERIFY(!resolveConfiguredPath(std::nullopt, QStringLiteral("/base"), environment));
    }

    void secrets_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QString>("resolved"); // null: absent
        QTest::addColumn<QString>("name");     // null: absent
        QTest::newRow("number") << JSONValue(12345) << "12345" << QString();
        QTest::newRow("inline trimmed") << JSONValue(" abc ") << "abc" << QString();
        QTest::newRow("braced reference") << JSONValue(" ${TOKEN} ") << "secret" << "TOKEN";
        // Name and value are separate answers: a reference to a blank variable still reports its
        // name but yields no secret.
        QTest::newRow("reference to spaces") << JSONValue("$SPACES") << QString() << "SPACES";
        QTest::newRow("value returned untrimmed") << JSONValue("$PADDED") << " v " << "PADDED";
        // The name column is empty but not null, so a name must be present here and be empty,
        // unlike in the `QString()` rows.
        QTest::newRow("bare dollar") << JSONValue("$") << QString() << "";
        QTest::newRow("list") << JSONValue(JSONValue::Array{JSONValue("x")}) << QString() << QString();
        QTest::newRow("null") << JSONValue() << QString() << QString();
        QTest::newRow("blank") << JSONValue("  ") << QString() << QString();
    }

    void secrets()
    {
        QFETCH(JSONValue, value);
        QFETCH(QString, resolved);
        QFETCH(QString, name);
        const auto secret = resolveSecretReference(&value, environment);
        QCOMPARE(secret.has_value(), !resolved.isNull());
        if (secret)
            QCOMPARE(*secret, resolved);
        const auto reference = secretReferenceName(&value);
        QCOMPARE(reference.has_value(), !name.isNull());
        if (reference)
            QCOMPARE(*reference, name);
    }

    void bareDollarNamesTheEmptyVariable()
    {
        const JSONValue dollar("$");
        QCOMPARE(resolveSecretReference(&dollar, Environment{{"", "odd"}}), QStringLiteral("odd"));
        QVERIFY(!resolveSecretReference(nullptr, environment));
    }

    // The process's variables as the toolkit reads them, values holding "=" and non-ASCII text
    // included, and a change seen at the next read.
    void processEnvironmentIsTheProcesssOwn()
    {
        qputenv("PLINDOR_TEST_EQUALS", "a=b=c");
        // The literal is split before `e` because a hex escape takes in all hex digits that
        // follow; unsplit, `\x9fe` would be read as one character.
        qputenv("PLINDOR_TEST_TEXT", "gr\xc3\xbc\xc3\x9f" "e");
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        Environment expected;
        for (const QString &name : system.keys())
            expected.insert(name, system.value(name));
        QCOMPARE(processEnvironment(), expected);
        QCOMPARE(processEnvironment().value("PLINDOR_TEST_TEXT"), QString::fromUtf8("gr\xc3\xbc\xc3\x9f" "e"));
        qunsetenv("PLINDOR_TEST_EQUALS");
        QVERIFY(!processEnvironment().contains("PLINDOR_TEST_EQUALS"));
        qunsetenv("PLINDOR_TEST_TEXT");
    }
};

PLINDOR_TEST_MAIN(TestVariableReferences)
#include "tst_variablereferences.moc"
