/*
 * Checks isLoopbackHost against a table of host strings, each paired with the expected verdict. Qt
 * Test calls cases_data first and then runs cases once per row, so covering another input takes
 * only a new row.
 */
#include "model/LoopbackHost.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class TestLoopbackHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cases_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("localhost, capitals and port") << "LOCALHOST:7878" << true;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.0.0.1 with port") << "127.0.0.1:8080" << true;
        QTest::newRow("elsewhere in 127/8") << "127.1.2.3" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("::1 spelled out") << "0:0:0:0:0:0:0:1" << true;
        QTest::newRow("[::1] with port") << "[::1]:7878" << true;
        QTest::newRow("[::1]") << "[::1]" << true;
        QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("another address") << "10.0.0.1" << false;
        QTest::newRow("any address") << "0.0.0.0" << false;
        QTest::newRow("IPv6 any") << "::" << false;
        QTest::newRow("IPv4-mapped elsewhere") << "::ffff:10.0.0.1" << false;
        // Matching just the start of the string would accept this name and the next one, so the
        // whole host has to match.
        QTest::newRow("loopback-looking name") << "127.0.0.1.attacker.example" << false;
        QTest::newRow("name under localhost") << "localhost.attacker.example" << false;
        QTest::newRow("short IPv4 form") << "127.1" << false;
        // Brackets go with IPv6 literals: [::1] passes above, while a name or an IPv4 address
        // inside them is refused.
        QTest::newRow("bracketed name") << "[localhost]" << false;
        QTest::newRow("bracketed IPv4") << "[127.0.0.1]" << false;
        QTest::newRow("junk after brackets") << "[::1]x" << false;
        QTest::newRow("unclosed bracket") << "[::1" << false;
        QTest::newRow("NUL inside") << QString::fromUtf16(u"127.0.0.1\u0000.attacker", 19) << false;
    }
    void cases()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(isLoopbackHost(host), loopback);
    }
};

PLINDOR_TEST_MAIN(TestLoopbackHost)
#include "tst_loopbackhost.moc"
