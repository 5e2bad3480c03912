/*
 * Tests how projects are read from and written to JSON, and how dates are converted under each
 * DateCoding. The project tests go through Project::fromJson, whose result holds either a project
 * or an error text, and through toJson; the date tests call the coding functions directly. The
 * tests share no state: each builds its own input, and those with a _data partner run once per row
 * of its table.
 */
#include "model/DateCoding.h"
#include "model/Project.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

// Give the literal a zone: Qt reads a string without one as local time, and the result would then
// depend on the machine.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// The parse result is dereferenced unchecked, so the text must be valid JSON.
JSONValue parsed(const char *text)
{
    return *JSONValue::parse(QByteArrayView(text));
}

} // namespace

class TestProject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the three required keys carry values. A null symbol counts as absent and takes the
    // default, and the unknown key "other" is ignored.
    void minimalObjectTakesDefaults()
    {
        const JSONValue json = parsed("{\"name\":\"Web\",\"repoPath\":\"/r\",\"workflowPath\":\"/r/WORKFLOW.md\","
                                      "\"symbol\":null,\"other\":1}");
        const QDateTime readAt = utc("2025-06-01T10:00:00.250Z");
        const auto first = Project::fromJson(json, DateCoding::SecondsSince2001, readAt);
        // Without the optional arguments, a missing createdAt falls back to the current time,
        // which is why the last check allows a minute of slack.
        const auto second = Project::fromJson(json);
        // QVERIFY returns from the test on failure, so the dereferences below run only when both
        // reads succeeded.
        QVERIFY(first.ok() && second.ok());
        QCOMPARE(first->name, u"Web");
        QCOMPARE(first->repoPath, u"/r");
        QCOMPARE(first->workflowPath, u"/r/WORKFLOW.md");
        QCOMPARE(first->colorIndex, 0);
        QCOMPARE(first->symbol, u"square.stack.3d.up.fill");
        QVERIFY(!first->autoStart && !first->allowAgentsOnHost);
        QCOMPARE(first->createdAt, readAt);
        QVERIFY(!first->id.isNull());
        // A missing id is replaced by a fresh one on each read, so the same JSON read twice gives
        // two distinct projects.
        QVERIFY(first->id != second->id);
        QVERIFY(qAbs(second->createdAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    // The exact text pins the output format: keys in alphabetical order, the id in upper case
    // without braces, and defaults such as symbol and allowAgentsOnHost written out even though
    // they were not set here. The date is 1 minute 40.5 seconds after the start of 2001, hence
    // 100.5.
    void writesAllNineKeys()
    {
        Project project;
        project.id = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
        project.name = "Web";
        project.repoPath = "/r";
        project.workflowPath = "/r/WORKFLOW.md";
        project.colorIndex = 3;
        project.autoStart = true;
        project.createdAt = utc("2001-01-01T00:01:40.5Z");
        QCOMPARE(project.toJson().jsonText(),
                 u"{\"allowAgentsOnHost\":false,\"autoStart\":true,\"colorIndex\":3,\"createdAt\":100.5,"
                 "\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"name\":\"Web\",\"repoPath\":\"/r\","
                 "\"symbol\":\"square.stack.3d.up.fill\",\"workflowPath\":\"/r/WORKFLOW.md\"}");
    }

    // Uses values that are easy to lose on the way: non-ASCII text, an emoji outside the 16-bit
    // range, a negative colorIndex that must not be clamped, and a leap-day time whose .999 has to
    // survive being stored as fractional seconds.
    void roundTripsAtFullPrecision()
    {
        Project project;
        project.name = QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x9a\x80");
        project.repoPath = "/home/u/caf\xc3\xa9";
        project.workflowPath = "/home/u/caf\xc3\xa9/WORKFLOW.md";
        project.colorIndex = -2;
        project.symbol = "leaf";
        project.allowAgentsOnHost = true;
        project.createdAt = utc("2024-02-29T23:59:59.999Z");
        const auto back = Project::fromJson(*JSONValue::parse(QByteArrayView(project.toJson().jsonData())));
        QVERIFY(back.ok());
        QVERIFY(*back == project);
        // Equal projects must hash alike, or lookups in a QHash or QSet would miss them.
        QCOMPARE(qHash(*back), qHash(project));
        Project other = project;
        other.symbol = "star";
        QVERIFY(other != project);
    }

    // Each patch is the source text of one JSON member, and the error is compared word for word,
    // so rewording a message in Project means updating this table.
    void rejectsBadMembers_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("error");
        QTest::newRow("id not a UUID") << QByteArray("\"id\":\"abc\"") << "\"id\" is not a UUID";
        // QUuid::fromString accepts braces by itself, so this row holds fromJson to a stricter
        // form.
        QTest::newRow("id in braces") << QByteArray("\"id\":\"{6f9619ff-8b86-d011-b42d-00c04fc964ff}\"")
                                      << "\"id\" is not a UUID";
        QTest::newRow("id as number") << QByteArray("\"id\":5") << "key \"id\" has the wrong type";
        // For a required key, null is a wrong type rather than a missing key or a default, unlike
        // the null symbol above.
        QTest::newRow("name missing") << QByteArray("\"name\":null") << "key \"name\" has the wrong type";
        QTest::newRow("colour as text") << QByteArray("\"colorIndex\":\"1\"") << "key \"colorIndex\" has the wrong type";
        QTest::newRow("autoStart as text") << QByteArray("\"autoStart\":\"yes\"") << "key \"autoStart\" has the wrong type";
        QTest::newRow("date as text") << QByteArray("\"createdAt\":\"today\"") << "key \"createdAt\" has the wrong type";
    }
    void rejectsBadMembers()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, error);
        // The base members are all valid, so the error can come only from the patch. In the null
        // name row the key occurs twice, and the expected error relies on the later one winning.
        const QByteArray text = "{\"name\":\"Web\",\"repoPath\":\"/r\",\"workflowPath\":\"/w\"," + patch + "}";
        const auto project = Project::fromJson(*JSONValue::parse(QByteArrayView(text)));
        QVERIFY(!project.ok());
        QCOMPARE(project.error(), error);
    }

    void readsIdInEitherCaseAndRequiresPaths()
    {
        const auto project = Project::fromJson(parsed(
            "{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"name\":\"W\",\"repoPath\":\"/r\",\"workflowPath\":\"/w\"}"));
        QVERIFY(project.ok());
        QCOMPARE(project->id, QUuid::fromString(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        // A key that is absent altogether gets its own message, distinct from the wrong-type one.
        QCOMPARE(Project::fromJson(parsed("{\"name\":\"W\",\"repoPath\":\"/r\"}")).error(),
                 u"missing key \"workflowPath\"");
    }

    // An empty optional stands for a refused value. The rows cover numeric seconds, then ISO text
    // with no fraction allowed, then ISO text where a fraction may appear.
    void decodesDates_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<DateCoding>("coding");
        QTest::addColumn<std::optional<QDateTime>>("expected");
        const auto at = [](const char *iso) { return std::optional<QDateTime>(utc(iso)); };
        const std::optional<QDateTime> none;
        QTest::newRow("seconds int") << JSONValue(0) << DateCoding::SecondsSince2001 << at("2001-01-01T00:00:00Z");
        // Values before 2001 are valid: half a second before the epoch falls on the last day of
        // 2000.
        QTest::newRow("seconds negative") << JSONValue(-0.5) << DateCoding::SecondsSince2001
                                          << at("2000-12-31T23:59:59.500Z");
        QTest::newRow("seconds as text") << JSONValue("1") << DateCoding::SecondsSince2001 << none;
        // This many seconds is far beyond what a 64-bit millisecond count can hold, so it must be
        // refused before conversion.
        QTest::newRow("seconds huge") << JSONValue(1e300) << DateCoding::SecondsSince2001 << none;
        QTest::newRow("iso Z") << JSONValue("2026-03-01T09:15:00Z") << DateCoding::ISO8601 << at("2026-03-01T09:15:00Z");
        QTest::newRow("iso offset") << JSONValue("2026-03-01T10:15:00+01:00") << DateCoding::ISO8601
                                    << at("2026-03-01T09:15:00Z");
        QTest::newRow("iso fraction refused") << JSONValue("2026-03-01T09:15:00.5Z") << DateCoding::ISO8601 << none;
        QTest::newRow("iso no zone") << JSONValue("2026-03-01T09:15:00") << DateCoding::ISO8601 << none;
        // 30 February is refused, not rolled over into March.
        QTest::newRow("iso bad day") << JSONValue("2026-02-30T09:15:00Z") << DateCoding::ISO8601 << none;
        QTest::newRow("iso trailing") << JSONValue("2026-03-01T09:15:00Zx") << DateCoding::ISO8601 << none;
        // QDateTime holds milliseconds, so .123456 comes back as .123.
        QTest::newRow("fraction") << JSONValue("2026-03-01T09:15:00.123456Z") << DateCoding::ISO8601WithFractionalSeconds
                                  << at("2026-03-01T09:15:00.123Z");
        // The fraction may be left out and the offset may lack its colon. 09:15 at -02:30 is 11:45
        // UTC.
        QTest::newRow("fraction optional") << JSONValue("2026-03-01T09:15:00-0230")
                                           << DateCoding::ISO8601WithFractionalSeconds << at("2026-03-01T11:45:00Z");
        // Once the dot is there, at least one digit must follow.
        QTest::newRow("fraction empty") << JSONValue("2026-03-01T09:15:00.Z") << DateCoding::ISO8601WithFractionalSeconds
                                        << none;
    }
    void decodesDates()
    {
        QFETCH(JSONValue, value);
        QFETCH(DateCoding, coding);
        QFETCH(std::optional<QDateTime>, expected);
        QCOMPARE(decodeDate(value, coding), expected);
    }

    void encodesDates()
    {
        const QDateTime date = utc("2026-03-01T09:15:00.120Z");
        QCOMPARE(encodeDate(date, DateCoding::ISO8601).toString(), u"2026-03-01T09:15:00Z");
        QCOMPARE(encodeDate(date, DateCoding::ISO8601WithFractionalSeconds).toString(), u"2026-03-01T09:15:00.120Z");
        // The same instant shown as 10:15+01:00 is still written in UTC with a Z.
        QCOMPARE(encodeDate(date.toOffsetFromUtc(3600), DateCoding::ISO8601).toString(), u"2026-03-01T09:15:00Z");
        // Fractions are cut, not rounded: 07.9 stays 07, where rounding would give 08.
        QCOMPARE(iso8601WholeSeconds(utc("2025-03-04T05:06:07.9Z")), u"2025-03-04T05:06:07Z");
    }
};

PLINDOR_TEST_MAIN(TestProject)
#include "tst_project.moc"
