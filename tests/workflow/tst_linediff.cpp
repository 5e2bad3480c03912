#include "support/TestMain.h"
#include "workflow/LineDiff.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace corvane;

namespace {

// The length of a longest common subsequence, the slow and obvious way.
int commonLength(const QStringList &a, const QStringList &b)
{
    std::vector<std::vector<int>> table(size_t(a.size() + 1), std::vector<int>(size_t(b.size() + 1), 0));
    for (qsizetype i = a.size() - 1; i >= 0; --i)
        for (qsizetype j = b.size() - 1; j >= 0; --j)
            table[size_t(i)][size_t(j)] = a[i] == b[j] ? table[size_t(i + 1)][size_t(j + 1)] + 1
                                                       : std::max(table[size_t(i + 1)][size_t(j)], table[size_t(i)][size_t(j + 1)]);
    return table[0][0];
}

// Checks that the script turns `a` into `b` and is a shortest one.
void verifyScript(const QStringList &a, const QStringList &b)
{
    const auto diff = LineDiff::compute(a, b);
    QVERIFY(diff);
    QStringList keptA, keptB;
    int edits = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (diff->removed[size_t(i)])
            ++edits;
        else
            keptA.append(a[i]);
    }
    for (qsizetype j = 0; j < b.size(); ++j) {
        if (diff->added[size_t(j)])
            ++edits;
        else
            keptB.append(b[j]);
    }
    QCOMPARE(keptA, keptB);
    QCOMPARE(edits, int(a.size() + b.size()) - 2 * commonLength(a, b));
}

QStringList lines(const char *text)
{
    return QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts);
}

} // namespace

class LineDiffTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shortestScript_data()
    {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::newRow("equal") << lines("a,b,c") << lines("a,b,c");
        QTest::newRow("both empty") << QStringList() << QStringList();
        QTest::newRow("all added") << QStringList() << lines("a,b");
        QTest::newRow("all removed") << lines("a,b") << QStringList();
        QTest::newRow("one replaced") << lines("a,b,c") << lines("a,x,c");
        QTest::newRow("nothing in common") << lines("a,b,c") << lines("x,y");
        QTest::newRow("repeated lines") << lines("a,a,b,a,a") << lines("a,b,a,b,a");
        QTest::newRow("moved line") << lines("a,b,c,d") << lines("b,c,d,a");
        QTest::newRow("paper example") << lines("a,b,c,a,b,b,a") << lines("c,b,a,b,a,c");
    }
    void shortestScript()
    {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        verifyScript(a, b);
    }

    // Lists drawn from a few lines, so that equal lines and many alternatives abound; every
    // other round the second list draws partly from lines the first never has.
    void randomListsGetShortestScripts()
    {
        QRandomGenerator random(42);
        for (int round = 0; round < 400; ++round) {
            const auto draw = [&](char16_t first) {
                QStringList out;
                const int size = random.bounded(0, 40);
                for (int i = 0; i < size; ++i)
                    out.append(QString(QChar(first + random.bounded(0, 4))));
                return out;
            };
            const QStringList a = draw(u'a');
            const QStringList b = draw(round % 2 ? u'c' : u'a');
            verifyScript(a, b);
            if (QTest::currentTestFailed())
                qFatal("failed for %s -> %s", qPrintable(a.join(u',')), qPrintable(b.join(u',')));
        }
    }

    // Thousands of replaced lines are compared; a budget too small for the search gives up.
    void largeReplacementsAndTheBudget()
    {
        QStringList a, b;
        for (int i = 0; i < 3000; ++i) {
            a.append(QStringLiteral("old line %1").arg(i));
            b.append(QStringLiteral("new line %1").arg(i));
        }
        const auto diff = LineDiff::compute(a, b);
        QVERIFY(diff);
        QCOMPARE(std::count(diff->removed.begin(), diff->removed.end(), true), 3000);
        QCOMPARE(std::count(diff->added.begin(), diff->added.end(), true), 3000);
        // The same lines in reverse order: all are shared, so the search has to run.
        const QStringList reversed(a.rbegin(), a.rend());
        QVERIFY(LineDiff::compute(a, reversed));
        QVERIFY(!LineDiff::compute(a, reversed, 1000));
    }

    // A file replaced whole costs about its length, not its length squared: 20,000 lines each
    // way stay far under a second even unoptimised, where the search alone would take minutes.
    void wholeReplacementIsNearLinear_data()
    {
        QTest::addColumn<int>("sharedEvery"); // 0: no line in common
        QTest::newRow("every line replaced") << 0;
        QTest::newRow("blank lines kept among them") << 10;
    }
    void wholeReplacementIsNearLinear()
    {
        QFETCH(int, sharedEvery);
        const int count = 20'000;
        QStringList a, b;
        for (int i = 0; i < count; ++i) {
            const bool shared = sharedEvery && i % sharedEvery == 0;
            a.append(shared ? QString() : QStringLiteral("old line %1").arg(i));
            b.append(shared ? QString() : QStringLiteral("new line %1").arg(i));
        }
        QElapsedTimer timer;
        timer.start();
        const auto diff = LineDiff::compute(a, b);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(diff);
        const qsizetype replaced = sharedEvery ? count - count / sharedEvery : count;
        QCOMPARE(std::count(diff->removed.begin(), diff->removed.end(), true), replaced);
        QCOMPARE(std::count(diff->added.begin(), diff->added.end(), true), replaced);
        // Quadratic work took half a minute here; a slow machine stays well within this.
        QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    }
};

PLINDOR_TEST_MAIN(LineDiffTest)
#include "tst_linediff.moc"
