/*
 * Checks how a log message is split into key and value pairs and how log levels are ordered and
 * named. The parsing rows each pair one message with the exact list expected, so the order of
 * fields and repeated keys count too. The level test needs no rows: it sorts a shuffled list and
 * turns each level into text and back.
 */
#include "logging/LogFields.h"
#include "logging/LogLevel.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

using Fields = QList<std::pair<QString, QString>>;

class TestLogFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<Fields>("fields");

        QTest::newRow("free text value") << "action=dispatch issue_identifier=CRV-7 reason=no slots left"
                                         << Fields{{"action", "dispatch"}, {"issue_identifier", "CRV-7"},
                                                   {"reason", "no slots left"}};
        QTest::newRow("leading words dropped") << "hello there action=x" << Fields{{"action", "x"}};
        // Only a word whose key is all letters or underscores opens a field here; b2 has a digit,
        // so its word joins the value of a. The two spaces come back as one.
        QTest::newRow("digit in key joins the value") << "a=1  b2=c" << Fields{{"a", "1 b2=c"}};
        QTest::newRow("leading equals sign, empty value") << "=x k=" << Fields{{"k", ""}};
        QTest::newRow("only the first equals splits") << "note=a=b" << Fields{{"note", "a=b"}};
        QTest::newRow("key=value inside free text") << "reason=exit status=1"
                                                     << Fields{{"reason", "exit"}, {"status", "1"}};
        QTest::newRow("repeated key") << "k=1 k=2" << Fields{{"k", "1"}, {"k", "2"}};
        QTest::newRow("letters of any script") << QStringLiteral("größe=3 ключ=v") << Fields{{"größe", "3"}, {"ключ", "v"}};
        QTest::newRow("hyphen or dot in key") << "x=1 a-b=2 a.b=3" << Fields{{"x", "1 a-b=2 a.b=3"}};
        QTest::newRow("tab and line mark stay in the value")
            << QStringLiteral("out=a\tb ⏎ c") << Fields{{"out", QStringLiteral("a\tb ⏎ c")}};
        QTest::newRow("nothing") << "" << Fields{};
    }

    void parse()
    {
        QFETCH(QString, message);
        // The alias is needed because the comma in the full pair type would split the macro's
        // arguments.
        QFETCH(Fields, fields);
        QCOMPARE(parseLogFields(message), fields);
    }

    // Sorting uses the enum's own order, so allLogLevels() must run from debug to error. Names are
    // matched exactly: another case, a short form or empty text gives no level.
    void levels()
    {
        QList<LogLevel> shuffled{LogLevel::Error, LogLevel::Debug, LogLevel::Warning, LogLevel::Info};
        std::sort(shuffled.begin(), shuffled.end());
        QCOMPARE(shuffled, allLogLevels());
        QStringList texts;
        for (LogLevel level : allLogLevels()) {
            texts.append(logLevelText(level));
            QCOMPARE(logLevelFromText(logLevelText(level)), std::optional(level));
        }
        QCOMPARE(texts, (QStringList{"debug", "info", "warning", "error"}));
        for (const char *other : {"warn", "Warning", "", "ERROR"})
            QVERIFY(!logLevelFromText(QString::fromLatin1(other)));
    }
};

PLINDOR_TEST_MAIN(TestLogFields)
#include "tst_logfields.moc"
