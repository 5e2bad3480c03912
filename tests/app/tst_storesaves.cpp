// The saves of the application's own stores, each through the code the application saves it
// with: a file whose read failed is not written over and, once it reads, keeps what it held
// beside the changes made meanwhile; a save that fails names the file and what it did not save;
// a save is on the disk, folder entry included, once it returns.
#include "app/LifetimeStats.h"
#include "app/ProjectsFile.h"
#include "app/RunsInFlight.h"
#include "links/LinkedTaskStore.h"
#include "model/StoreFile.h"
#include "platform/Clock.h"
#include "process/LineProcess.h"
#include "process/LiveSessions.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/FailingOpens.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using namespace corvane;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

RunRecord runOf(const QString &identifier, qint64 tokens)
{
    RunRecord run;
    run.id = QUuid::createUuid();
    run.issueId = identifier.toLower();
    run.identifier = identifier;
    run.title = "Work on " + identifier;
    run.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    run.endedAt = run.startedAt.addSecs(60);
    run.outcome = RunRecord::Outcome::failed;
    run.error = RunsInFlight::cutShortError();
    run.tokens.total = tokens;
    return run;
}

LinkedTaskRecord linkedTask(const QString &toIdentifier)
{
    LinkedTaskRecord record;
    record.fromProject = "web";
    record.fromIssueId = "issue-1";
    record.fromIdentifier = "WEB-1";
    record.toProject = "api";
    record.toIdentifier = toIdentifier;
    record.title = "Needed by WEB-1";
    record.createdAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    return record;
}

RemoteServer server(const QString &name)
{
    RemoteServer server;
    server.name = name;
    server.url = "https://" + name + ".example.com";
    server.username = "me";
    server.trust = RemoteServer::Trust::publicCertificate;
    return server;
}

QByteArray bootId()
{
    QFile file("/proc/sys/kernel/random/boot_id");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// One store as the application keeps it: what its file holds to begin with, how the application
// loads it and makes its n-th change (saved at once), and whether a file holds both what it held
// and the changes made since. What the store says lands in `said`.
struct StoreUnderTest
{
    QString what; // as a failed save names it
    QByteArray stored;
    std::function<void()> load;
    std::function<void(int n)> change;
    std::function<bool(const QByteArray &file)> holdsBoth;
};

} // namespace

class StoreSavesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void storeThatFailedToReadIsNotSavedOverAndMergesOnceItReads_data() { stores(); }
    void storeThatFailedToReadIsNotSavedOverAndMergesOnceItReads();
    void failedSaveNamesTheFileAndWhatWasNotSaved_data() { stores(); }
    void failedSaveNamesTheFileAndWhatWasNotSaved();
    void damagedFileIsSetAsideBeforeItIsWrittenOver_data() { stores(); }
    void damagedFileIsSetAsideBeforeItIsWrittenOver();
    void folderIsSyncedOnceTheFileIsReplaced_data();
    void folderIsSyncedOnceTheFileIsReplaced();

private:
    void stores();
    StoreUnderTest storeAt(const QString &name, const QString &path);

    std::unique_ptr<test::TestEnvironment> m_env;
    QStringList m_said;
    // What the stores under test hold on to.
    LifetimeStatsStore m_stats;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<RunsInFlight::Writer> m_writer;
    QList<RunsInFlight::Run> m_recovered;
    std::vector<std::unique_ptr<LineProcess>> m_agents;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<SecretsVault> m_secrets;
    std::unique_ptr<RemoteTokenVault> m_vault;
    ManualClock m_clock;
    std::unique_ptr<RemoteStore> m_servers;
    QList<Project> m_projects;
};

void StoreSavesTest::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    QVERIFY(QDir().mkpath(m_env->dataDirectory()));
    m_said.clear();
    m_recovered.clear();
    m_projects.clear();
    m_context = std::make_unique<QObject>();
    m_keychain = std::make_shared<MemoryKeychain>();
    m_secrets = std::make_unique<SecretsVault>(m_keychain);
    m_vault = std::make_unique<RemoteTokenVault>(*m_secrets);
    LinkedTaskStore::logger() = [this](const QString &line) { m_said << line; };
}

void StoreSavesTest::cleanup()
{
    LiveSessions::shared().recordTo(QString());
    for (const std::unique_ptr<LineProcess> &agent : m_agents)
        agent->terminate();
    m_agents.clear();
    m_writer.reset();
    m_context.reset();
    m_servers.reset();
    m_vault.reset();
    m_secrets.reset();
    LinkedTaskStore::resetTable();
    LinkedTaskStore::logger() = [](const QString &line) { qWarning("%s", qUtf8Printable(line)); };
    m_env.reset();
}

void StoreSavesTest::stores()
{
    QTest::addColumn<QString>("store");
    for (const char *store : {"stats.json", "runs-in-flight.json", "agent-sessions.json", "servers.json",
                              "linked-tasks.json", "projects.json"})
        QTest::newRow(store) << QString::fromLatin1(store);
}

StoreUnderTest StoreSavesTest::storeAt(const QString &name, const QString &path)
{
    const auto log = [this](const QString &line) { m_said << line; };
    if (name == "stats.json") {
        return {"the run statistics",
                R"({"runs":7,"succeeded":5,"failed":2,"tokens":900,"costUSD":1.5,"agentSeconds":60,"daily":{}})",
                [=, this] { m_stats.load(path, log); },
                [=, this](int n) { m_stats.record(runOf("CRV-" + QString::number(n), 50), QDateTime::currentDateTime()); },
                [](const QByteArray &file) {
                    const auto stats = LifetimeStats::fromJson(*JSONValue::parse(QByteArrayView(file)));
                    return stats && stats->runs == 9 && stats->failed == 4 && stats->tokens == 1000;
                }};
    }
    if (name == "runs-in-flight.json") {
        const QUuid project = QUuid::createUuid();
        const RunRecord crashed = runOf("CRV-1", 300);
        // The file a crashed instance left, written the way it writes it.
        const QString scratch = m_env->root() + "/left-by-a-crash.json";
        RunsInFlight::save(scratch, {RunsInFlight::Run{project, crashed}});
        const QByteArray stored = test::fileBytes(scratch);
        return {"the record of the runs under way", stored,
                [=, this] {
                    QVERIFY(RunsInFlight::load(path, log).isEmpty());
                    m_writer = std::make_unique<RunsInFlight::Writer>(
                        path, m_context.get(), log, RunsInFlight::Writer::Save{},
                        [this](const QList<RunsInFlight::Run> &runs) { m_recovered += runs; });
                },
                [=, this](int n) {
                    m_writer->save({RunsInFlight::Run{project, runOf("CRV-" + QString::number(n + 1), 10)}});
                    m_writer->waitUntilWritten();
                },
                [=, this](const QByteArray &file) {
                    // Written beside this instance's runs until it is recorded, and handed over for that.
                    QCoreApplication::processEvents();
                    return file.contains("CRV-1") && file.contains("CRV-3") && m_recovered.size() == 1 && m_recovered[0].record.id == crashed.id
                           && m_recovered[0].record.tokens.total == 300;
                }};
    }
    if (name == "agent-sessions.json") {
        // A session a crashed instance left, recorded during this boot.
        const QByteArray stored = R"({"boot":")" + bootId() + R"(","sessions":[{"session":999999,"start":"1"}]})";
        return {"the record of the agents' sessions", stored,
                [=, this] {
                    QStringList problems;
                    QCOMPARE(endRecordedSessions(path, 100, 1000, &problems), std::vector<qint32>{});
                    m_said << problems;
                    LiveSessions::shared().recordTo(path, log);
                },
                [this](int) {
                    auto agent = std::make_unique<LineProcess>(QStringLiteral("/bin/sh"), QStringList{"-c", "exec sleep 600"},
                                                               QDir::tempPath(), QMap<QString, QString>{});
                    QVERIFY(agent->start().ok());
                    m_agents.push_back(std::move(agent));
                },
                [this](const QByteArray &file) {
                    QList<qint32> sessions;
                    for (const QJsonValue &session : QJsonDocument::fromJson(file).object().value("sessions").toArray())
                        sessions << session.toObject().value("session").toInt();
                    return sessions.contains(999999) && !m_agents.empty() && sessions.contains(*m_agents.back()->pid());
                }};
    }
    if (name == "servers.json") {
        const RemoteServer stored = server("first");
        return {"the saved servers", JSONValue(JSONValue::Array{stored.toJson()}).jsonData(),
                [=, this] {
                    RemoteStore::Options options;
                    options.path = path;
                    options.vault = m_vault.get();
                    options.clock = &m_clock;
                    options.log = log;
                    m_servers = std::make_unique<RemoteStore>(options);
                },
                [this](int n) {
                    m_servers->add(server("added" + QString::number(n)));
                    if (m_servers->saveError())
                        m_said << *m_servers->saveError();
                },
                [=, this](const QByteArray &file) {
                    return file.contains(stored.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()) && file.contains("added2")
                           && m_servers->servers().size() == 3 && !m_servers->saveError();
                }};
    }
    if (name == "linked-tasks.json") {
        const LinkedTaskRecord stored = linkedTask("API-1");
        return {"the linked tasks", JSONValue(JSONValue::Array{linkedTaskRecordToJson(stored)}).jsonData(),
                [=] { LinkedTaskStore::at(path); },
                [=](int n) {
                    LinkedTaskStore &store = LinkedTaskStore::at(path);
                    store.records.append(linkedTask("API-" + QString::number(n + 1)));
                    store.save();
                },
                [](const QByteArray &file) {
                    return file.contains("\"API-1\"") && file.contains("\"API-2\"") && file.contains("\"API-3\"");
                }};
    }
    // projects.json: the application saves every project it holds at each change.
    Project stored;
    stored.name = "Stored";
    stored.repoPath = m_env->root();
    stored.workflowPath = m_env->root() + "/WORKFLOW.md";
    return {"the projects", JSONValue(JSONValue::Array{stored.toJson(DateCoding::SecondsSince2001)}).jsonData(),
            [=, this] { m_said << ProjectsFile::load(path, QDateTime::currentDateTimeUtc()).logMessages; },
            [=, this](int n) {
                Project added = stored;
                added.id = QUuid::createUuid();
                added.name = "Added" + QString::number(n);
                m_projects << added;
                if (const QString error = ProjectsFile::save(path, m_projects, {}); !error.isEmpty())
                    m_said << error;
            },
            [=](const QByteArray &) {
                QStringList names;
                for (const Project &project : ProjectsFile::load(path, QDateTime::currentDateTimeUtc()).projects)
                    names << project.name;
                names.sort();
                return names == QStringList{"Added1", "Added2", "Stored"};
            }};
}

// A file that failed to read for a passing reason is not written over while it fails, and the
// store says it is held; once the file reads, the next save reads it again and keeps both what it
// held and the change made meanwhile.
void StoreSavesTest::storeThatFailedToReadIsNotSavedOverAndMergesOnceItReads()
{
    QFETCH(QString, store);
    const QString path = m_env->dataDirectory() + "/" + store;
    const StoreUnderTest under = storeAt(store, path);
    writeFile(path, under.stored);
    {
        const test::FailingOpens failing({store}, EIO);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        under.load();
        under.change(1);
        QCoreApplication::processEvents(); // what a store writing on a thread of its own says comes through the event loop
    }
    // (Read once the test itself can open it again.)
    QCOMPARE(test::fileBytes(path), under.stored);
    QCOMPARE(QDir(m_env->dataDirectory()).entryList({store + ".unreadable-*"}), QStringList());
    const QString held = "Could not save " + under.what + " to " + path + ": the " + store
                         + " file could not be read; it is kept and not saved over until it can be";
    QVERIFY2(!m_said.filter(held).isEmpty(), qPrintable(m_said.join('\n')));
    under.change(2);
    const QByteArray merged = test::fileBytes(path);
    QVERIFY2(under.holdsBoth(merged), merged.constData());
}

// A file that is no such store (cut short by hand, written by something else) is moved aside,
// whole, before the first save writes the store anew: what it held stays for the user.
void StoreSavesTest::damagedFileIsSetAsideBeforeItIsWrittenOver()
{
    QFETCH(QString, store);
    const QString path = m_env->dataDirectory() + "/" + store;
    const StoreUnderTest under = storeAt(store, path);
    const QByteArray damaged = under.stored.left(under.stored.size() / 2);
    writeFile(path, damaged);
    under.load();
    under.change(1);
    QCoreApplication::processEvents(); // what a store writing on a thread of its own says comes through the event loop
    const QStringList aside = QDir(m_env->dataDirectory()).entryList({store + ".unreadable-*"});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(test::fileBytes(m_env->dataDirectory() + "/" + aside.first()), damaged);
    // What issues wait on, torn, holds dispatch until the user lets the copy go (the store's own
    // tests show that): nothing is written in its place meanwhile.
    if (store == "linked-tasks.json") {
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY(QFile::exists(path));
    QVERIFY(test::fileBytes(path) != damaged);
}

// Saving where a file cannot be made (a file stands where its folder should): the failure names
// the file and what was not saved, not only the system's word for it.
void StoreSavesTest::failedSaveNamesTheFileAndWhatWasNotSaved()
{
    QFETCH(QString, store);
    const QString blocker = m_env->dataDirectory() + "/blocker";
    writeFile(blocker, "a file, not a folder");
    const QString path = blocker + "/" + store;
    const StoreUnderTest under = storeAt(store, path);
    under.load();
    under.change(1);
    QCoreApplication::processEvents(); // what a store writing on a thread of its own says comes through the event loop
    const QString expected = "Could not save " + under.what + " to " + path + ": Not a directory";
    QVERIFY2(!m_said.filter(expected).isEmpty(), qPrintable(m_said.join('\n')));
}

void StoreSavesTest::folderIsSyncedOnceTheFileIsReplaced_data()
{
    QTest::addColumn<int>("error"); // what the folder's sync fails with; 0: it does not
    QTest::newRow("synced") << 0;
    QTest::newRow("a file system that cannot sync folders") << int(EINVAL);
    QTest::newRow("an I/O error") << int(EIO);
}

// A save is only durable once the folder holding the new name is on disk: the folder is synced
// right after the rename. The file is replaced by then, so a folder that will not sync is a
// warning in the log and the save still counts: calling it failed would be untrue.
void StoreSavesTest::folderIsSyncedOnceTheFileIsReplaced()
{
    QFETCH(int, error);
    const QString path = m_env->dataDirectory() + "/stats.json";
    const auto log = [this](const QString &line) { m_said << line; };
    m_stats.load(path, log);
    if (error == EIO)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^action=store_save outcome=folder_not_synced file="
                                                              + QRegularExpression::escape(path)
                                                              + " detail=the file was replaced, but its folder could not "
                                                                "be synced to the disk \\(Input/output error\\)$"));
    QList<std::pair<bool, QByteArray>> synced; // a folder?, and stats.json then
    const StoreFileSync previous = setStoreFolderSync([&](int fd) {
        struct stat info;
        synced.append({::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode), test::fileBytes(path)});
        errno = error;
        return error ? -1 : ::fsync(fd);
    });
    m_stats.record(runOf("CRV-1", 5), QDateTime::currentDateTime());
    setStoreFolderSync(previous);

    QCOMPARE(synced.size(), 1);
    QVERIFY(synced[0].first);
    QCOMPARE(synced[0].second, m_stats.totals().toJsonData());
    QCOMPARE(m_said.filter("action=lifetime_stats_save outcome=failed"), QStringList());
}

PLINDOR_TEST_MAIN(StoreSavesTest)
#include "tst_storesaves.moc"
