/*
 * Checks how an Issue is written to JSON and read back, what it offers to templates, which of two
 * issues is dispatched first, and that equality and hashing take in its fields. Two fixtures mark
 * the ends of the range, one with the optional fields set and one with none, and the tests start
 * from these or from JSON text. Reading gives a result that holds either an issue or an error
 * text, so ok() is checked before the issue is used. A function ending in _data fills the rows for
 * the test of the same name, which Qt Test then runs once per row. The slots share no state and
 * can run in any order.
 */
#include "model/Issue.h"
#include "support/TestMain.h"

#include <QSet>
#include <QTest>

using namespace corvane;

namespace {

// The text must be valid ISO 8601: anything else gives an invalid QDateTime rather than a failure
// here.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// The values are chosen to show losses: quotes, a line break and a non-ASCII character need
// correct escaping, the second blocker has only an identifier, and both dates have milliseconds.
// With 900 ms the creation time also tells cutting from rounding, which would give second 08
// instead of 07.
Issue fullIssue()
{
    Issue issue;
    issue.id = "abc-1";
    // The 7 is an integer, which equalityCoversEveryField() relies on when it swaps in 7.0.
    issue.nativeRef = JSONValue{{"list", 7}, {"url", "https://x/y"}};
    issue.identifier = "CRV-42";
    issue.title = QString::fromUtf8("Fix the \"login\" page \xe2\x9c\x85");
    issue.description = "line one\nline two";
    issue.priority = 2;
    issue.state = "In Progress";
    issue.branchName = "crv-42-fix";
    issue.url = "https://tracker.example/CRV-42";
    issue.assigneeId = "u1";
    issue.labels = {"bug", "ui"};
    issue.blockedBy = {BlockerRef{"b1", "CRV-1", "Done"}, BlockerRef{std::nullopt, "CRV-2", std::nullopt}};
    issue.dispatchable = true;
    issue.createdAt = utc("2025-03-04T05:06:07.900Z");
    issue.updatedAt = utc("2025-03-05T00:00:00.125Z");
    return issue;
}

// Leaves the optional fields unset, the lists empty and dispatchable at its default of false, so
// tests can add just the field they are about.
Issue minimalIssue()
{
    Issue issue;
    issue.id = "1";
    issue.identifier = "CRV-1";
    issue.title = "t";
    issue.state = "Todo";
    return issue;
}

// Takes valid JSON only, as the optional that parse() gives is dereferenced at once.
JSONValue parsed(const char *text)
{
    return *JSONValue::parse(QByteArrayView(text));
}

} // namespace

class TestIssue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both codings here keep milliseconds. The whole-second one can't give back an equal issue
    // from fullIssue(), so it has its own test below.
    void roundTripsThroughJsonText_data()
    {
        QTest::addColumn<DateCoding>("coding");
        QTest::newRow("seconds since 2001") << DateCoding::SecondsSince2001;
        QTest::newRow("ISO 8601 with fraction") << DateCoding::ISO8601WithFractionalSeconds;
    }
    void roundTripsThroughJsonText()
    {
        QFETCH(DateCoding, coding);
        const Issue issue = fullIssue();
        // Goes through the written bytes, not just the JSONValue tree, so the writer and the
        // parser take part as well. Both directions must use the same coding.
        const auto back = Issue::fromJson(*JSONValue::parse(QByteArrayView(issue.toJson(coding).jsonData())), coding);
        // The message may be evaluated when the check passes too, so error() is asked for only
        // when there is one.
        QVERIFY2(back.ok(), qPrintable(back.ok() ? QString() : back.error()));
        QVERIFY(*back == issue);
        QCOMPARE(qHash(*back), qHash(issue));
    }

    // The fraction is cut, not rounded: 05:06:07.900 is written and read back as 05:06:07.
    void wholeSecondDatesDropTheFraction()
    {
        const auto back = Issue::fromJson(fullIssue().toJson(DateCoding::ISO8601), DateCoding::ISO8601);
        QVERIFY(back.ok());
        QCOMPARE(back->createdAt, std::optional<QDateTime>(utc("2025-03-04T05:06:07Z")));
        QCOMPARE(fullIssue().toJson(DateCoding::ISO8601).lookup("createdAt")->toString(), u"2025-03-04T05:06:07Z");
    }

    // toJson() omits a field without a value but still writes empty lists and false.
    // templateValue() has snake_case keys and gives null instead, so a template finds each key
    // whether or not the issue has a value for it.
    void absentFieldsAreLeftOutButTemplatedAsNull()
    {
        const Issue issue = minimalIssue();
        QCOMPARE(issue.toJson().jsonText(),
                 u"{\"blockedBy\":[],\"dispatchable\":false,\"id\":\"1\",\"identifier\":\"CRV-1\","
                 "\"labels\":[],\"state\":\"Todo\",\"title\":\"t\"}");
        QCOMPARE(issue.templateValue().jsonText(),
                 u"{\"assignee_id\":null,\"blocked_by\":[],\"branch_name\":null,\"created_at\":null,"
                 "\"description\":null,\"dispatchable\":false,\"id\":\"1\",\"identifier\":\"CRV-1\",\"labels\":[],"
                 "\"native_ref\":null,\"priority\":null,\"state\":\"Todo\",\"title\":\"t\",\"updated_at\":null,"
                 "\"url\":null}");
    }

    void templateValueOfAFullIssue()
    {
        Issue issue = fullIssue();
        issue.priority = 9; // stored values outside 1-4 are still shown
        const JSONValue value = issue.templateValue();
        // The same 15 keys that the minimal issue gives above: the number of keys doesn't depend
        // on which fields are set.
        QCOMPARE(value.toObject().size(), size_t(15));
        QCOMPARE(value.lookup("created_at")->toString(), u"2025-03-04T05:06:07Z");
        QCOMPARE(value.lookup("updated_at")->toString(), u"2025-03-05T00:00:00Z");
        // Shown as stored, although dispatchOrder() ranks such a priority like none at all.
        QCOMPARE(value.lookup("priority"), std::optional<JSONValue>(9));
        QVERIFY(*value.lookup("native_ref") == *issue.nativeRef);
        QCOMPARE(value.lookup("blocked_by")->jsonText(),
                 u"[{\"id\":\"b1\",\"identifier\":\"CRV-1\",\"state\":\"Done\"},"
                 "{\"id\":null,\"identifier\":\"CRV-2\",\"state\":null}]");
        QCOMPARE(value.lookup("labels")->jsonText(), u"[\"bug\",\"ui\"]");
        QCOMPARE(value.lookupPath(u"branch_name")->toString(), u"crv-42-fix");
    }

    // For optional members null means the same as leaving the key out. A blocker whose only member
    // is null still counts as an entry, with nothing set, and the unknown key "extra" is ignored.
    void nullMembersReadAsAbsent()
    {
        const auto issue = Issue::fromJson(parsed(
            "{\"id\":\"1\",\"identifier\":\"CRV-1\",\"title\":\"t\",\"state\":\"Todo\",\"labels\":[],"
            "\"blockedBy\":[{\"id\":null}],\"dispatchable\":true,\"nativeRef\":null,\"description\":null,"
            "\"priority\":null,\"createdAt\":null,\"extra\":5}"));
        QVERIFY(issue.ok());
        QVERIFY(!issue->nativeRef && !issue->description && !issue->priority && !issue->createdAt);
        QCOMPARE(issue->blockedBy, QList<BlockerRef>({BlockerRef{}}));
        QVERIFY(issue->templateValue().lookup("native_ref")->isNull());
        QVERIFY(issue->dispatchable);
    }

    // Each patch spoils one member. Null for a required key is reported as a wrong type, not as a
    // missing key, and an error inside a blocker is prefixed with the key of the list that holds
    // it.
    void rejectsMissingOrMistypedMembers_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing id") << QByteArray("\"id\":null") << "key \"id\" has the wrong type";
        QTest::newRow("labels not strings") << QByteArray("\"labels\":[1]") << "key \"labels\" has the wrong type";
        QTest::newRow("dispatchable as text") << QByteArray("\"dispatchable\":\"yes\"")
                                              << "key \"dispatchable\" has the wrong type";
        QTest::newRow("fractional priority") << QByteArray("\"priority\":2.5") << "key \"priority\" has the wrong type";
        QTest::newRow("numeric description") << QByteArray("\"description\":3")
                                             << "key \"description\" has the wrong type";
        QTest::newRow("blocker id as number") << QByteArray("\"blockedBy\":[{\"id\":1}]")
                                              << "key \"blockedBy\": key \"id\" has the wrong type";
        QTest::newRow("blockers not a list") << QByteArray("\"blockedBy\":{}") << "key \"blockedBy\" has the wrong type";
        // The test passes no date coding, and the default one doesn't accept dates as text.
        QTest::newRow("date as text") << QByteArray("\"createdAt\":\"2025-01-01T00:00:00Z\"")
                                      << "key \"createdAt\" has the wrong type";
    }
    void rejectsMissingOrMistypedMembers()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, error);
        // The patch member comes last, so it replaces the good one.
        const QByteArray text = "{\"id\":\"1\",\"identifier\":\"CRV-1\",\"title\":\"t\",\"state\":\"Todo\",\"labels\":[],"
                                "\"blockedBy\":[],\"dispatchable\":true,"
                                + patch + "}";
        // Apart from the patch the object has the required members with their right types, so the
        // error can only come from the patch.
        const auto issue = Issue::fromJson(*JSONValue::parse(QByteArrayView(text)));
        QVERIFY(!issue.ok());
        QCOMPARE(issue.error(), error);
    }

    // Labels, blockedBy and dispatchable are absent here too, yet the error names just "state".
    void rejectsMissingRequiredKeys()
    {
        const auto issue = Issue::fromJson(parsed("{\"id\":\"1\",\"identifier\":\"CRV-1\",\"title\":\"t\"}"));
        QVERIFY(!issue.ok());
        QCOMPARE(issue.error(), u"missing key \"state\"");
        QCOMPARE(Issue::fromJson(JSONValue::array({})).error(), u"not a JSON object");
    }

    // In each row "first" must be dispatched before "second". Priority decides, then creation
    // time, then identifier. Rows for the earlier criteria give the winner the larger identifier
    // "B", so a comparison that skipped to the identifier would fail them.
    void dispatchOrder_data()
    {
        QTest::addColumn<Issue>("first");
        QTest::addColumn<Issue>("second");
        const auto make = [](std::optional<qint64> priority, std::optional<QDateTime> created, QString identifier) {
            Issue issue = minimalIssue();
            issue.priority = priority;
            issue.createdAt = created;
            issue.identifier = identifier;
            return issue;
        };
        const QDateTime early = utc("2025-01-01T00:00:00Z");
        const QDateTime late = utc("2025-01-02T00:00:00Z");
        QTest::newRow("priority 1 before 2") << make(1, late, "B") << make(2, early, "A");
        QTest::newRow("priority 4 before none") << make(4, late, "B") << make(std::nullopt, early, "A");
        // 0 and no priority tie, so the earlier creation time decides. If 0 ranked by its number
        // this row would pass as well, but the row for -1 against 99 shows both ends treated
        // alike.
        QTest::newRow("0 ranks as none") << make(0, early, "B") << make(std::nullopt, late, "A");
        QTest::newRow("5 ranks as none") << make(std::nullopt, early, "B") << make(5, late, "A");
        QTest::newRow("-1 ranks as none") << make(-1, early, "B") << make(99, late, "A");
        QTest::newRow("earlier creation") << make(3, early, "B") << make(3, late, "A");
        QTest::newRow("known creation first") << make(3, late, "B") << make(3, std::nullopt, "A");
        // Compared as text, "CRV-10" comes first because '1' sorts before '9'; the numbers 10 and
        // 9 play no part.
        QTest::newRow("identifier as text") << make(3, early, "CRV-10") << make(3, early, "CRV-9");
        QTest::newRow("identifier without dates") << make(3, std::nullopt, "A") << make(3, std::nullopt, "B");
        // U+FF41 comes before U+1F600 by code point. By UTF-16 unit the order would be reversed,
        // since the second starts with the surrogate D83D, which is less than FF41.
        QTest::newRow("scalar order past the BMP")
            << make(3, early, QString::fromUtf8("\xef\xbd\x81")) << make(3, early, QString::fromUtf8("\xf0\x9f\x98\x80"));
    }
    // Checks what sorting asks of a comparison: it holds one way only, and never between an issue
    // and itself.
    void dispatchOrder()
    {
        QFETCH(Issue, first);
        QFETCH(Issue, second);
        QVERIFY(Issue::dispatchOrder(first, second));
        QVERIFY(!Issue::dispatchOrder(second, first));
        QVERIFY(!Issue::dispatchOrder(first, first));
    }

    // Each variant differs from the base in a single field. A new field in Issue needs a higher
    // loop bound, a line of its own and a higher set size below.
    void equalityCoversEveryField()
    {
        const Issue base = fullIssue();
        QList<Issue> variants;
        for (int field = 0; field < 15; ++field)
            variants.append(base);
        variants[0].id = "other";
        variants[1].nativeRef = JSONValue{{"list", 7.0}, {"url", "https://x/y"}}; // 7 != 7.0
        variants[2].identifier = "CRV-43";
        variants[3].title = "other";
        variants[4].description.reset();
        variants[5].priority = 3;
        variants[6].state = "Done";
        variants[7].branchName = "other";
        variants[8].url.reset();
        variants[9].assigneeId = "u2";
        // The same labels in another order make a different issue.
        variants[10].labels = {"ui", "bug"};
        variants[11].blockedBy[1].state = "Done";
        variants[12].dispatchable = false;
        variants[13].createdAt = base.createdAt->addMSecs(1);
        variants[14].updatedAt.reset();
        QSet<Issue> set{base};
        for (const Issue &variant : variants) {
            QVERIFY(variant != base);
            set.insert(variant);
        }
        // The base and its 15 variants: the variants must also differ from one another, or the set
        // would drop one.
        QCOMPARE(set.size(), 16);
        Issue copy = base;
        QVERIFY(copy == base);
        // Found only if equal issues also hash alike.
        QVERIFY(set.contains(copy));
    }
};

PLINDOR_TEST_MAIN(TestIssue)
#include "tst_issue.moc"
