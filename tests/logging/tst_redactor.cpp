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

    // redact() skips a credential shape whose fixed characters the text lacks; that must never
    // change the outcome. Pairs of fragments (matches, near misses, secret values, plain text)
    // in a few settings, each checked against looking for every shape everywhere.
    void precheckNeverChangesTheOutcome()
    {
        const QStringList fragments{
            "plain words of agent output, with punctuation: a-b c_d",
            "-----BEGIN RSA PRIVATE KEY-----\nMIIEabc\n-----END RSA PRIVATE KEY-----",
            "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", "-----BEGIN CERTIFICATE-----",
            "sk-ant-api03-abcDEF_12-x", "sk-ant-short", "sk-proj-abcdefghijklmnopqrstu", "sk-", "sk_abcdefghijklmnopqrstuvwxyz",
            "ghp_ABCDEFGHIJKLMNOPQRSTuv", "ghs_ABCDEFGHIJKLMNOPQRSTUV", "gha_ABCDEFGHIJKLMNOPQRSTUV", "gh_", "gh",
            "github_pat_11ABCDEFG0_abcdefghijklmnop", "github_pat_", "github-pat-11ABCDEFG0abcdefghijklmnop",
            "xoxb-1234-5678-abcd", "xoxz-1234-5678-abcd", "xox", "AKIAIOSFODNN7EXAMPLE", "AKIA", "akiaiosfodnn7example",
            "pk_12345_ABCDEFGHIJKLMNOPQRST12", "pk_", "pk_x_ABCDEFGHIJKLMNOPQRST12",
            "Bearer abcdefghij0123456789==", "bEaReR\tabcdefghij0123456789", "BEARER\nabcdefghij0123456789",
            "Bearer abcdefghij012345678", "bearer", "beareR ", "Bear er abcdefghij0123456789",
            "my-secret-value-1", "hunter2-hunter2", "[redacted]", "-", "_", "\n", "é\u0301 👍🏽 ümlaut",
        };
        const QStringList values{"my-secret-value-1", "hunter2-hunter2", "sk-proj-abcdefghij", "short"};
        const CompiledRedactor compiled(values);
        const Redactor redactor{values};
        int checked = 0;
        int changed = 0;
        for (const QString &a : fragments) {
            for (const QString &b : fragments) {
                for (const QString &line : {a + b, a + ' ' + b, "x " + a + "\t" + b + " y", a + "sk" + b + "-"}) {
                    const QString full = compiled.redactFully(line);
                    QCOMPARE(compiled.redact(line), full);
                    QCOMPARE(redactor.redact(line), full);
                    ++checked;
                    changed += full != line;
                }
            }
        }
        // The corpus is worth its time only if it holds both kinds of line in number.
        QVERIFY2(changed > checked / 4 && changed < checked * 3 / 4, qPrintable(QString::number(changed)));
    }

    void followsChangedValues()
    {
        Redactor redactor{{"first-secret"}};
        QCOMPARE(redactor.redact("first-secret second-secret"), "[redacted] second-secret");
        const Redactor copy = redactor;
        redactor.values = {"second-secret"};
        QCOMPARE(redactor.redact("first-secret second-secret"), "first-secret [redacted]");
        redactor.values.append("first-secret");
        QCOMPARE(redactor.redact("first-secret second-secret"), "[redacted] [redacted]");
        QCOMPARE(copy.redact("first-secret second-secret"), "[redacted] second-secret");
        redactor.values.clear();
        QCOMPARE(redactor.redact("first-secret"), "first-secret");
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
