/*
 * Exercises the on-disk behaviour of RunHistoryStore: runs as JSON lines, token samples and two
 * ledgers as whole JSON files. The helpers build runs and samples at fixed offsets from one
 * reference time, and the tests either save through the store or plant raw bytes in its folder,
 * then check what loads, what bytes are on disk and which permissions they carry. The store is
 * built anew for each call, so data passes between steps through the folder rather than through a
 * kept store object. Tests share one temporary root but work in separate folders below it.
 */
#include "store/RunHistoryStore.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "support/UnusableFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

// A whole second in UTC, so times built from it survive storage, which drops fractions of a
// second.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

// A higher number starts later, so number order is also age order: run 450 is newer than run 251.
RunRecord makeRun(int number)
{
    RunRecord run;
    run.issueId = QString::number(number);
    run.identifier = QStringLiteral("CRV-%1").arg(number);
    run.title = QStringLiteral("Run %1").arg(number);
    run.startedAt = now.addSecs(number);
    run.endedAt = now.addSecs(number + 60);
    return run;
}

// One line of runs.jsonl as the store encodes it. The result of encode is dereferenced unchecked,
// so the run must be encodable.
QByteArray line(const RunRecord &run)
{
    return *RunHistoryStore::encode(run.toJson(RunHistoryStore::dates)) + '\n';
}

TranscriptItem item(const QString &title, const QString &body)
{
    return TranscriptItem{QUuid::createUuid(), now, TranscriptItem::Kind::assistant, title, body};
}

// Age counts back from the reference time; a negative age lies in the future, so -60 is one minute
// ahead.
TokenSample sample(qint64 ageSeconds, qint64 total = 0)
{
    return TokenSample{QUuid::createUuid(), now.addSecs(-ageSeconds), total, 0};
}

// Permission bits including setuid, setgid and sticky, or -1 when the path cannot be examined,
// which matches no expected mode.
int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Replaces what the file held, since WriteOnly truncates. The folder must exist already, which is
// why callers run mkpath first.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestRunHistoryStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_history;
    QString m_directory;

    RunHistoryStore store() const { return RunHistoryStore(m_directory); }
    QString runsFile() const { return m_directory + QStringLiteral("/runs.jsonl"); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. It picks new paths but
    // creates no folder, so a test can see the store make them itself.
    void init()
    {
        m_history = m_root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("/history"));
        m_directory = m_history + QStringLiteral("/6f9619ff-8b86-d011-b42d-00c04fc964ff");
    }

    void firstAppendCreatesPrivateFolderAndFile()
    {
        // Loading from a folder that does not exist yet yields empty lists.
        QVERIFY(store().loadRuns().isEmpty());
        QVERIFY(store().loadSamples(now).isEmpty());
        store().appendRun(makeRun(1), {});
        QCOMPARE(modeOf(m_history), 0700);
        QCOMPARE(modeOf(m_directory), 0700);
        QCOMPARE(modeOf(runsFile()), 0600);
        const QList<RunRecord> runs = store().loadRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().identifier, QStringLiteral("CRV-1"));
    }

    void widerFolderIsNarrowed()
    {
        QDir().mkpath(m_directory);
        // Sets the mode explicitly because the one mkpath gives depends on the process umask.
        QFile::setPermissions(m_directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QCOMPARE(modeOf(m_directory), 0755);
        store().saveGuardrails(GuardrailLedger());
        QCOMPARE(modeOf(m_directory), 0700);
        QCOMPARE(modeOf(m_directory + QStringLiteral("/guardrails.json")), 0600);
    }

    void loadKeepsTheNewest200AndSkipsBadLines()
    {
        QDir().mkpath(m_directory);
        QByteArray file;
        for (int i = 1; i <= 450; ++i) {
            file += line(makeRun(i));
            // This junk falls inside the newest 200. If the broken line and the two blank ones
            // took places there, the oldest run loaded would be CRV-254 instead of CRV-251.
            if (i == 420)
                file += "{not json\n\n\n";
        }
        writeFile(runsFile(), file);
        const QList<RunRecord> runs = store().loadRuns();
        QCOMPARE(runs.size(), 200);
        QCOMPARE(runs.first().identifier, QStringLiteral("CRV-450"));
        QCOMPARE(runs.last().identifier, QStringLiteral("CRV-251"));
    }

    void compactionAfterThe401stLine()
    {
        QDir().mkpath(m_directory);
        QByteArray file;
        // Blank lines follow runs 100, 200 and 300, which gives the 3 in the newline count below.
        for (int i = 1; i <= 399; ++i)
            file += line(makeRun(i)) + (i % 100 == 0 ? "\n" : ""); // blank lines do not count
        writeFile(runsFile(), file);

        store().appendRun(makeRun(400), {});
        QCOMPARE(test::fileBytes(runsFile()).count('\n'), 399 + 3 + 1); // 400 runs: left alone

        // Run 401 passes the limit of 400 and the file is rewritten with the newest 200, so the
        // oldest left is 401 - 200 + 1 = 202.
        store().appendRun(makeRun(401), {});
        const QByteArray compacted = test::fileBytes(runsFile());
        QCOMPARE(compacted.count('\n'), 200);
        QVERIFY(compacted.endsWith('\n'));
        QVERIFY(!compacted.contains("\n\n"));
        QCOMPARE(store().loadRuns().last().identifier, QStringLiteral("CRV-202"));
        QCOMPARE(modeOf(runsFile()), 0600);
    }

    // A FIFO or a link to a device where runs.jsonl should be: nothing loads, nothing waits, and
    // no run is written into it.
    void fifoOrDeviceIsNeitherReadNorWritten_data()
    {
        QTest::addColumn<bool>("fifo"); // else a link to /dev/zero
        QTest::newRow("FIFO") << true;
        QTest::newRow("link to /dev/zero") << false;
    }

    void fifoOrDeviceIsNeitherReadNorWritten()
    {
        QFETCH(bool, fifo);
        QVERIFY(QDir().mkpath(m_directory));
        const QByteArray path = QFile::encodeName(runsFile());
        const test::UnusableFile unusable(runsFile(), fifo);
        QVERIFY(unusable.made());
        // The test's own end of the FIFO: a store that opened it to read would wait on nothing
        // else, and what it writes into it shows here.
        const int reader = fifo ? ::open(path.constData(), O_RDONLY | O_NONBLOCK) : -1;
        // A failing QVERIFY returns from the test at once, so the descriptor is closed by a guard.
        const auto release = qScopeGuard([&] {
            if (reader >= 0)
                ::close(reader);
        });

        QVERIFY(store().loadRuns().isEmpty());
        for (int i = 1; i <= 3; ++i)
            store().appendRun(makeRun(i), {});
        // The odd file stays where it is; it is neither replaced by a regular file nor moved
        // aside.
        QVERIFY(unusable.isOneAt(runsFile()));
        if (fifo) {
            char byte;
            // Read gives 0 when no writer is connected and -1 when one is but has sent nothing; a
            // stray byte would give 1.
            QVERIFY(::read(reader, &byte, 1) <= 0); // nothing was written into it
        }
    }

    void appendAfterATornLineKeepsTheNewRun()
    {
        QDir().mkpath(m_directory);
        // The fragment has no newline. Run 3 has to start on a line of its own, or it would join
        // the fragment and be lost with it.
        writeFile(runsFile(), line(makeRun(1)) + line(makeRun(2)).left(40)); // a crash mid-write
        store().appendRun(makeRun(3), {});
        const QList<RunRecord> runs = store().loadRuns();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.first().identifier, QStringLiteral("CRV-3"));
        QCOMPARE(runs.last().identifier, QStringLiteral("CRV-1"));
    }

    void storedFormIsMaskedThenTrimmed()
    {
        const QString secret = QStringLiteral("hunter2-very-secret");
        const Redactor redactor{{secret}};
        RunRecord run = makeRun(1);
        run.error = QStringLiteral("failed with ") + secret;
        run.identifier = secret; // other fields are not this store's business
        // With the 400 items below this makes 401, one over the limit. The oldest goes, so item n
        // here is item n - 1 in the stored run.
        run.transcript.append(item(QStringLiteral("dropped"), QString()));
        for (int i = 0; i < 400; ++i)
            run.transcript.append(item(QStringLiteral("t"), QStringLiteral("b")));
        run.transcript[1] = item(QString(600, QLatin1Char('x')), QString(8000, QLatin1Char('y')));
        run.transcript[2] = item(secret, QString(8001, QLatin1Char('z')));
        // A secret across the cut: masked first, so no half of it survives.
        run.transcript[3] = item(QStringLiteral("t"), QString(7990, QLatin1Char('w')) + secret);
        // User-perceived characters, not code units.
        run.transcript[4] = item(QStringLiteral("t"), QString(8000, QLatin1Char('a')).replace(0, 1, QStringLiteral("👍🏽")));

        const RunRecord stored = RunHistoryStore::trimmedForStorage(run, redactor);
        QCOMPARE(stored.error, std::optional<QString>(QStringLiteral("failed with [redacted]")));
        QCOMPARE(stored.identifier, secret);
        QCOMPARE(stored.transcript.size(), 400);
        QCOMPARE(stored.transcript[0].title, QString(500, QLatin1Char('x')));
        // Exactly 8000 characters is within the limit and gets no trim mark; the 8001 of the next
        // item do.
        QCOMPARE(stored.transcript[0].body, QString(8000, QLatin1Char('y')));
        QCOMPARE(stored.transcript[1].title, QStringLiteral("[redacted]"));
        QCOMPARE(stored.transcript[1].body, QString(8000, QLatin1Char('z')) + QStringLiteral("\n… (trimmed)"));
        // The raw body is 7990 + 19 = 8009 characters, but masking shortens it to 7990 + 10 =
        // 8000, so nothing is cut.
        QCOMPARE(stored.transcript[2].body, QString(7990, QLatin1Char('w')) + QStringLiteral("[redacted]"));
        // The emoji with its skin tone takes four UTF-16 units, so the body is 8003 units long yet
        // 8000 characters, and stays whole.
        QCOMPARE(stored.transcript[3].body, run.transcript[4].body);
        QCOMPARE(run.error, std::optional<QString>(QStringLiteral("failed with ") + secret)); // caller's copy untouched

        store().appendRun(run, redactor);
        QCOMPARE(test::fileBytes(runsFile()).count(secret.toUtf8()), 1); // only in the identifier
        QCOMPARE(store().loadRuns().first().transcript.size(), 400);
    }

    void fractionsOfASecondAreDropped()
    {
        RunRecord run = makeRun(1);
        // Cut, not rounded: 12:00:00.750 comes back as 12:00:00, where rounding would give
        // 12:00:01.
        run.startedAt = now.addMSecs(750);
        store().appendRun(run, {});
        QCOMPARE(store().loadRuns().first().startedAt, now);
    }

    void unencodableRunIsNotStored()
    {
        RunRecord run = makeRun(1);
        // JSON has no form for NaN, so the whole run is skipped and the file is not even created.
        run.costUSD = std::nan("");
        store().appendRun(run, {});
        QVERIFY(!QFile::exists(runsFile()));
    }

    void samplesWindowAndLimit()
    {
        store().saveSamples({sample(86401, 1), sample(86400, 2), sample(10, 3), sample(-60, 4)}, now);
        QList<qint64> totals;
        for (const TokenSample &s : store().loadSamples(now))
            totals.append(s.total);
        QCOMPARE(totals, (QList<qint64>{2, 3, 4})); // the 24-hour edge stays, the future too
        // Loading applies the window again with its own time: the sample aged 86400 is now 86401
        // seconds old, leaving totals 3 and 4.
        QCOMPARE(store().loadSamples(now.addSecs(1)).size(), 2); // one second later the edge is gone

        QList<TokenSample> many;
        // Ages run from 3600 down to 1101, so a higher total is newer; keeping 2000 of 2500 drops
        // totals 0 to 499.
        for (int i = 0; i < 2500; ++i)
            many.append(sample(3600 - i, i));
        store().saveSamples(many, now);
        const QList<TokenSample> loaded = store().loadSamples(now);
        QCOMPARE(loaded.size(), 2000);
        QCOMPARE(loaded.first().total, 500);
    }

    void samplesAreSortedAndAllOrNothing()
    {
        QDir().mkpath(m_directory);
        const QString path = m_directory + QStringLiteral("/samples.json");
        // Written newest first; loading sorts by time, so the 20-second-old sample with total 1
        // leads.
        JSONValue::Array array{sample(10, 2).toJson(), sample(20, 1).toJson()};
        writeFile(path, JSONValue(array).jsonData());
        QCOMPARE(store().loadSamples(now).first().total, 1);

        // One element that is no sample voids the whole list, unlike runs.jsonl, where a bad line
        // costs just itself.
        array.append(JSONValue::Object{{QStringLiteral("id"), JSONValue("x")}});
        writeFile(path, JSONValue(array).jsonData());
        QVERIFY(store().loadSamples(now).isEmpty());
    }

    void ledgersAreWrittenWhole()
    {
        GuardrailLedger guardrails;
        guardrails.record(QStringLiteral("i1"), 5, now, 0.5);
        SignalLedger signals;
        signals.errors.insert(QStringLiteral("ci/main"), QStringLiteral("HTTP 500"));
        store().saveGuardrails(guardrails);
        store().saveSignals(signals);
        const auto readBack = [this](const char *name) {
            return *RunHistoryStore::decode(test::fileBytes(m_directory + QLatin1Char('/') + QLatin1String(name)));
        };
        QCOMPARE(GuardrailLedger::fromJson(readBack("guardrails.json")).value(), guardrails);
        QCOMPARE(SignalLedger::fromJson(readBack("signals.json")).value(), signals);
        QVERIFY(test::fileBytes(m_directory + QStringLiteral("/signals.json")).contains("\"ci/main\"")); // slash unescaped
    }

    void failedReplaceLeavesNoTemporaryFile()
    {
        // A folder where the file should be: the rename fails.
        const QString target = m_directory + QStringLiteral("/samples.json");
        // The subfolder keeps the target from being empty, so a rename cannot replace it.
        QDir().mkpath(target + QStringLiteral("/keep"));
        store().saveSamples({sample(1)}, now);
        QVERIFY(QFileInfo(target + QStringLiteral("/keep")).isDir());
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // show.
        QCOMPARE(QDir(m_directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("samples.json")});
    }
};

PLINDOR_TEST_MAIN(TestRunHistoryStore)
#include "tst_runhistorystore.moc"
