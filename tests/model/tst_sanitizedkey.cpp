/*
 * Tests sanitizedKey, which turns free text into a restricted key, and normalizedNames, which
 * cleans a list of names. A key that had to be altered or shortened ends in a hash of the input,
 * so inputs that reduce to the same characters still get different keys.
 */
#include "model/SanitizedKey.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class TestSanitizedKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Letters, digits, dot, underscore and hyphen pass through, and input made only of these gets
    // no suffix. The exceptions are the empty string and the names "." and "..", which file
    // systems reserve for directories; three dots are an ordinary name again.
    void keys_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "CRV-42" << "CRV-42";
        QTest::newRow("all kinds kept") << "Ab.c_d-9" << "Ab.c_d-9";
        QTest::newRow("space") << "CRV 42" << "CRV_42-99ab86dba42ca9b9";
        QTest::newRow("slash") << "a/b" << "a_b-c14cddc033f64b9d";
        QTest::newRow("branch") << "feature/login-page" << "feature_login-page-a0e5be533ef68eac";
        QTest::newRow("project") << "My Project" << "My_Project-51e38ecc92f52af6";
        QTest::newRow("precomposed") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << "_t_-bd010c64132bf5ca";
        QTest::newRow("empty") << "" << "_-e3b0c44298fc1c14";
        QTest::newRow("dot") << "." << "__-cdb4ee2aea69cc6a";
        QTest::newRow("two dots") << ".." << "___-5ec1f7e700f37c3d";
        QTest::newRow("three dots kept") << "..." << "...";
    }
    void keys()
    {
        QFETCH(QString, input);
        QFETCH(QString, key);
        QCOMPARE(sanitizedKey(input), key);
    }

    void oneUnderscorePerUserPerceivedCharacter()
    {
        // e + combining acute, a ZWJ family emoji, CR LF and the Kelvin sign each count once.
        const QString input = QString::fromUtf8("e\xcc\x81|\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9|\r\n|\xe2\x84\xaa");
        const QString key = sanitizedKey(input);
        // Drops the hyphen and 16 hex digits of the suffix. The four characters and the three bars
        // between them make seven underscores.
        QCOMPARE(key.left(key.size() - 17), u"_______");
        // Both inputs reduce to a_b, so only the hash tells them apart.
        QVERIFY(sanitizedKey("a/b") != sanitizedKey("a b"));
    }

    void longInputsAreCutBeforeTheSuffix_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kept");
        QTest::newRow("allowed characters") << QString(300, u'a') << QString(200, u'a');
        QTest::newRow("replaced characters") << QString::fromUtf8("\xc3\xa9").repeated(300) << QString(200, u'_');
        // The limit of 200 applies after replacement: 150 accented letters become 150 underscores,
        // leaving room for 50 of the x. Cutting the input at 200 code units would keep only 100
        // letters.
        QTest::newRow("combining marks") << QString::fromUtf8("e\xcc\x81").repeated(150) + QString(100, u'x')
                                         << QString(150, u'_') + QString(50, u'x');
    }
    void longInputsAreCutBeforeTheSuffix()
    {
        QFETCH(QString, input);
        QFETCH(QString, kept);
        const QString key = sanitizedKey(input);
        QCOMPARE(key.left(200), kept);
        QVERIFY(key.mid(200).startsWith(u'-'));
        // 200 kept characters plus the 17 of the suffix, all ASCII, so bytes and characters agree.
        QCOMPARE(key.toUtf8().size(), 217);
        // The suffix hashes the whole input, so inputs that differ only past the cut stay apart.
        QVERIFY(sanitizedKey(input + u'y') != key);
        // An input of exactly the kept length is still its own key.
        QCOMPARE(sanitizedKey(QString(200, u'b')), QString(200, u'b'));
    }

    // Names are trimmed and lowercased first; then empty ones and repeats are dropped, keeping
    // first-seen order. Thus " Ready" and "ready " become one entry.
    void normalizesNames()
    {
        QCOMPARE(normalizedNames({" Ready", "ready ", "In Progress", "", "DONE"}),
                 QStringList({"ready", "in progress", "done"}));
        // Trimming covers Unicode spaces such as the leading em space. Lowercasing leaves the
        // sharp s alone, so the two spellings stay separate entries. The literal is split before
        // "e" because e would be read as another hex digit.
        QCOMPARE(normalizedNames({QString::fromUtf8("\xe2\x80\x83Stra\xc3\x9f" "e\n"), " \t", "STRASSE"}),
                 QStringList({QString::fromUtf8("stra\xc3\x9f" "e"), "strasse"}));
        QVERIFY(normalizedNames({}).isEmpty());
    }
};

PLINDOR_TEST_MAIN(TestSanitizedKey)
#include "tst_sanitizedkey.moc"
