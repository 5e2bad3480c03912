#include "logging/Redactor.h"

#include <QTest>

using namespace corvane;

class TestRedactor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redact_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QStringList none;
        QTest::newRow("7-character value stays") << QStringList{"abcdefg"} << "x abcdefg y" << "x abcdefg y";
        QTest::newRow("8-character value masked") << QStringList{"abcdefgh"} << "x abcdefgh y" << "x [redacted] y";
        QTest::newRow("longest first") << QStringList{"secret12", "secret1234"} << "a secret1234 b secret12"
                                       << "a [redacted] b [redacted]";
        QTest::newRow("literal match") << QStringList{"a.b+c*d?"} << "a.b+c*d? axbbc" << "[redacted] axbbc";
        QTest::newRow("case-sensitive") << QStringList{"password"} << "PASSWORD password" << "PASSWORD [redacted]";
        QTest::newRow("bearer with the word") << none << "Authorization: Bearer abcdefghij0123456789=="
                                              << "Authorization: [redacted]";
        QTest::newRow("bearer any case") << none << "bEaReR\tabcdefghij0123456789" << "[redacted]";
        QTest::newRow("short bearer stays") << none << "Bearer abcdefghij012345678" << "Bearer abcdefghij012345678";
        QTest::newRow("two PEM blocks")
            << none
            << "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nabc\n-----END RSA PRIVATE KEY-----\nb\n"
               "-----BEGIN PRIVATE KEY-----\nxyz\n-----END PRIVATE KEY-----\nc"
            << "a\n[redacted]\nb\n[redacted]\nc";
        QTest::newRow("anthropic key") << none << "key=sk-ant-api03-abcDEF_12-x end" << "key=[redacted] end";
        QTest::newRow("openai key") << none << "sk-proj-abcdefghijklmnopqrstu" << "[redacted]";
        QTest::newRow("short sk stays") << none << "sk-short" << "sk-short";
        QTest::newRow("github classic") << none << "ghp_ABCDEFGHIJKLMNOPQRSTuv and gho_123" << "[redacted] and gho_123";
        QTest::newRow("github fine-grained") << none << "github_pat_11ABCDEFG0_abcdefghijklmnop" << "[redacted]";
        QTest::newRow("slack") << none << "xoxb-1234-5678-abcd" << "[redacted]";
        QTest::newRow("aws key id") << none << "AKIAIOSFODNN7EXAMPLE" << "[redacted]";
        QTest::newRow("clickup") << none << "pk_12345_ABCDEFGHIJKLMNOPQRST12" << "[redacted]";
        QTest::newRow("empty text") << QStringList{"abcdefgh"} << "" << "";
        QTest::newRow("nothing secret") << QStringList{"abcdefgh"} << "plain words" << "plain words";
    }

    void redact()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Redactor{values}.redact(text), expected);
    }

    void valueLengthCountsUserPerceivedCharacters()
    {
        // Seven user-perceived characters, eight code units: not masked as a value.
        const QString seven = QStringLiteral("abcdef\U0001F600");
        QCOMPARE(Redactor{{seven}}.redact(seven), seven);
    }
};

QTEST_GUILESS_MAIN(TestRedactor)
#include "tst_redactor.moc"
