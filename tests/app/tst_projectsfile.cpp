/*
 * Exercises the loading and saving of the project list against real files, links, FIFOs and file
 * modes in an environment built anew for each test. A typical test writes `projects.json` by hand,
 * loads it, passes the projects and the kept entries back to save, then reads the raw JSON or
 * loads again to see what survived. Entries that cannot be used as projects travel in
 * `keptEntries`, so a save given only the projects would drop them. The later tests swap the
 * process-wide sync function to look at, fail or interfere with a save between writing its
 * temporary and replacing the file.
 */
#include "app/ProjectsFile.h"
#include "model/StoreFile.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

// Replaces any content already at the path, and the file is flushed and closed on return. A failed
// QVERIFY leaves only this helper: the test is marked failed, but its caller runs on. The folder
// must exist already.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A file that cannot be opened and one that does not parse both give a default JSONValue, so a
// caller cannot tell the two apart.
JSONValue readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return JSONValue::parse(QByteArrayView(file.readAll())).value_or(JSONValue());
}

// Builds one entry without an id or createdAt. `extra` goes in just before the closing brace, so
// it must start with a comma, as in `, "extra": 1`. Nothing is escaped: a quote or backslash in a
// name or path would break the JSON.
QByteArray entry(const QString &name, const QString &repo, const QString &extra = {})
{
    // The three-argument `arg` fills all places in one pass, so a `%1` inside a name or path is
    // not replaced again.
    return QStringLiteral("{\"name\": \"%1\", \"repoPath\": \"%2\", \"workflowPath\": \"%2/WORKFLOW.md\"%3}")
        .arg(name, repo, extra)
        .toUtf8();
}

// Follows links, so for a link this is the mode of the file it leads to. The mask drops the file
// type bits and keeps permissions, setuid, setgid and sticky; 0 also stands for a failed stat.
mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Puts `standIn` in place of the sync that makes a save's temporary durable, for one test.
class SyncStandIn
{
public:
    // The setter hands back the function it replaces, which the destructor puts back. The save
    // under test must therefore run inside this object's scope, and a QCOMPARE that returns early
    // still restores the real sync.
    explicit SyncStandIn(StoreFileSync standIn) : m_previous(setStoreFileSync(std::move(standIn))) {}
    ~SyncStandIn() { setStoreFileSync(std::move(m_previous)); }

private:
    StoreFileSync m_previous;
};

// The temporaries saves left in a folder.
QStringList temporaries(const QString &folder)
{
    // Matches a leading dot, a second dot and then four hyphens, the shape of a UUID after the
    // file name. `projects.json` itself has no leading dot and is not counted. Without
    // QDir::Hidden, dot files would be left out and the list would be empty whatever was there.
    return QDir(folder).entryList({".*.*-*-*-*-*"}, QDir::Files | QDir::Hidden);
}

} // namespace

class ProjectsFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's files.
    void init();
    void cleanup();
    void missingMembersTakeDefaultsAndSaveWritesAllNine();
    void noEntryIsLostOnSave_data();
    void noEntryIsLostOnSave();
    void generatedIdIsStable();
    void duplicateIdsAreSplit();
    void fileThatIsNotAnArrayIsMovedAside();
    void savesWriteOnlyOverARegularFile_data();
    void savesWriteOnlyOverARegularFile();
    void temporaryIsPrivateUntilWholeAndSynced_data();
    void temporaryIsPrivateUntilWholeAndSynced();
    void failedSyncKeepsTheFile();
    void linkRepointedDuringTheSaveIsRefused_data();
    void linkRepointedDuringTheSaveIsRefused();
    void splitHardLinkIsLogged();

private:
    // A project of the test's repository.
    Project shop() const
    {
        // The id is left as Project sets it. The repository folder exists, so a load after the
        // save returns this as a project rather than a kept entry.
        Project project;
        project.name = QStringLiteral("Shop");
        project.repoPath = m_repo;
        project.workflowPath = m_repo + "/WORKFLOW.md";
        return project;
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    QString m_path;
    QString m_repo;
    // Fixed, in UTC and on a whole second, so it can be compared exactly after a trip through the
    // file, where times are stored as seconds.
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
};

void ProjectsFileTest::init()
{
    // Must come first: every path below is derived from this environment.
    m_env = std::make_unique<test::TestEnvironment>();
    QDir().mkpath(m_env->dataDirectory());
    m_path = m_env->dataDirectory() + QStringLiteral("/projects.json");
    m_repo = m_env->root() + QStringLiteral("/repo");
    // Load sets aside an entry whose repository folder is missing, so without this folder no
    // `Shop` entry would come back as a project.
    QDir().mkpath(m_repo);
}

void ProjectsFileTest::cleanup()
{
    // Qt Test runs this after a failed test too, so the environment is destroyed in either case.
    m_env.reset();
}

void ProjectsFileTest::missingMembersTakeDefaultsAndSaveWritesAllNine()
{
    // The id is given because an entry without one makes load ask for a save. The absent createdAt
    // and other optional members do not, which the `needsSave` check below relies on.
    writeFile(m_path, "[" + entry(QStringLiteral("Shop"), m_repo,
                                  QStringLiteral(", \"id\": \"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\"")) + "]");
    const ProjectsFile::Loaded loaded = ProjectsFile::load(m_path, m_now);
    QCOMPARE(loaded.projects.size(), 1);
    QVERIFY(!loaded.needsSave);
    const Project &shop = loaded.projects.first();
    QCOMPARE(shop.symbol, QStringLiteral("square.stack.3d.up.fill"));
    QCOMPARE(shop.autoStart, false);
    QCOMPARE(shop.colorIndex, 0);
    QCOMPARE(shop.createdAt, m_now);
    QCOMPARE(shop.allowAgentsOnHost, false);

    QVERIFY(ProjectsFile::save(m_path, loaded.projects, loaded.keptEntries).isEmpty());
    const JSONValue written = readJson(m_path).toArray().first();
    // The nine are id, name, repoPath, workflowPath, symbol, autoStart, colorIndex, createdAt and
    // allowAgentsOnHost. The defaults are written out too, though the file read had only four
    // members.
    QCOMPARE(written.toObject().size(), size_t(9));
    QCOMPARE(written.lookup("id")->toString(), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    // Seconds since 2001-01-01 UTC.
    QCOMPARE(written.lookup("createdAt")->doubleValue(), double(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(m_now)));
}

void ProjectsFileTest::noEntryIsLostOnSave_data()
{
    QTest::addColumn<QString>("second");   // the entry after a good one
    QTest::addColumn<QString>("logPart");

    QTest::newRow("entry without workflowPath")
        << QStringLiteral("{\"id\": \"11111111-2222-3333-4444-555555555555\", \"name\": \"Broken\", \"repoPath\": \"/x\"}")
        << QStringLiteral("reason=unreadable_entry entry=2");
    // A member of the wrong type makes the whole entry unreadable; it does not fall back to the
    // default as an absent member does.
    QTest::newRow("member of the wrong type")
        << QStringLiteral("{\"name\": \"Odd\", \"repoPath\": \"/x\", \"workflowPath\": \"/x/W\", \"autoStart\": \"yes\"}")
        << QStringLiteral("reason=unreadable_entry entry=2");
    QTest::newRow("not an object") << QStringLiteral("42") << QStringLiteral("reason=unreadable_entry entry=2");
    // `labels` and `remote` are not among the nine members a project is saved with, and createdAt
    // has a fraction. The entry must be written back from its own JSON, not rebuilt from a
    // Project, to come out equal.
    QTest::newRow("repository folder missing, members of a later version")
        << QStringLiteral("{\"id\": \"11111111-2222-3333-4444-555555555555\", \"name\": \"Later\", "
                          "\"repoPath\": \"/media/gone/repo\", \"workflowPath\": \"/media/gone/repo/WORKFLOW.md\", "
                          "\"createdAt\": 10.25, \"labels\": [\"mobile\"], \"remote\": {\"server\": \"build-1\"}}")
        << QStringLiteral("reason=repository_missing project=Later");
    // Has all nine members with usable types, so the missing folder is the only reason it is set
    // aside.
    QTest::newRow("repository folder missing")
        << QStringLiteral("{\"id\": \"11111111-2222-3333-4444-555555555555\", \"name\": \"Unmounted\", "
                          "\"repoPath\": \"/media/gone/repo\", \"workflowPath\": \"/media/gone/repo/WORKFLOW.md\", "
                          "\"createdAt\": 10, \"colorIndex\": 3, \"symbol\": \"s\", \"autoStart\": true, \"allowAgentsOnHost\": false}")
        << QStringLiteral("reason=repository_missing project=Unmounted");
}

// The row's entry stands second in the file, hence `entry=2` in the log, which counts from 1.
// Unreadable entries come back exactly as they were, even without an id: `42` stays `42`.
void ProjectsFileTest::noEntryIsLostOnSave()
{
    QFETCH(QString, second);
    QFETCH(QString, logPart);
    writeFile(m_path, "[" + entry(QStringLiteral("Shop"), m_repo) + "," + second.toUtf8() + "]");
    // Dereferenced unchecked, so the `second` text of every row must be valid JSON by itself, even
    // where it is no valid entry.
    const JSONValue secondJson = *JSONValue::parse(QStringView(second));

    const ProjectsFile::Loaded loaded = ProjectsFile::load(m_path, m_now);
    QCOMPARE(loaded.projects.size(), 1);
    QCOMPARE(loaded.projects.first().name, QStringLiteral("Shop"));
    QCOMPARE(loaded.keptEntries.size(), 1);
    // The one message is about the second entry. `Shop` has no id either, but generating one for
    // it is not logged.
    QCOMPARE(loaded.logMessages.size(), 1);
    QVERIFY2(loaded.logMessages.first().contains(logPart), qPrintable(loaded.logMessages.first()));

    // A project is added; the entry that was not loaded survives the save.
    Project added;
    added.name = QStringLiteral("New");
    added.repoPath = m_repo;
    added.workflowPath = m_repo + QStringLiteral("/WORKFLOW.md");
    QList<Project> projects = loaded.projects;
    projects << added;
    QVERIFY(ProjectsFile::save(m_path, projects, loaded.keptEntries).isEmpty());
    const JSONValue::Array written = readJson(m_path).toArray();
    // Projects are written first and kept entries after them: Shop at 0, New at 1, the kept entry
    // at 2, although it was second in the file.
    QCOMPARE(written.size(), 3);
    QCOMPARE(written[2], secondJson);

    // And it is still there after another start and save.
    const ProjectsFile::Loaded again = ProjectsFile::load(m_path, m_now);
    QCOMPARE(again.projects.size(), 2);
    QVERIFY(ProjectsFile::save(m_path, again.projects, again.keptEntries).isEmpty());
    QCOMPARE(readJson(m_path).toArray()[2], secondJson);
}

void ProjectsFileTest::generatedIdIsStable()
{
    // Neither entry has an id. The first becomes a project and the second is kept for its missing
    // folder; both must be given an id that later loads find again.
    writeFile(m_path, "[" + entry(QStringLiteral("Shop"), m_repo) + ","
                          + entry(QStringLiteral("Unmounted"), QStringLiteral("/media/gone")) + "]");
    const ProjectsFile::Loaded first = ProjectsFile::load(m_path, m_now);
    QVERIFY(first.needsSave);
    QVERIFY(ProjectsFile::save(m_path, first.projects, first.keptEntries).isEmpty());

    // Loaded a minute later on purpose: had the first save not stored createdAt, the default would
    // now be `m_now` plus 60 seconds and the comparison below would fail.
    const ProjectsFile::Loaded second = ProjectsFile::load(m_path, m_now.addSecs(60));
    QVERIFY(!second.needsSave);
    QCOMPARE(second.projects.first().id, first.projects.first().id);
    QCOMPARE(second.projects.first().createdAt, m_now);
    QCOMPARE(second.keptEntries, first.keptEntries);
    QVERIFY(second.keptEntries.first().lookup("id").has_value());
}

// The first entry in file order keeps a shared id and each later one gets a new one, whether it
// loads as a project or is kept.
void ProjectsFileTest::duplicateIdsAreSplit()
{
    const QString id = QStringLiteral(", \"id\": \"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\"");
    writeFile(m_path, "[" + entry(QStringLiteral("Shop"), m_repo, id) + "," + entry(QStringLiteral("Copy"), m_repo, id) + ","
                          + entry(QStringLiteral("Unmounted"), QStringLiteral("/media/gone"), id + ", \"extra\": 1") + "]");
    const ProjectsFile::Loaded loaded = ProjectsFile::load(m_path, m_now);
    QVERIFY(loaded.needsSave);
    QCOMPARE(loaded.projects.size(), 2);
    const QUuid shared = QUuid::fromString(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    QCOMPARE(loaded.projects[0].id, shared);
    const QUuid copy = loaded.projects[1].id;
    QVERIFY(copy != shared && !copy.isNull());
    // The kept entry gets a new id of its own and keeps every other member.
    QCOMPARE(loaded.keptEntries.size(), 1);
    const QString keptId = loaded.keptEntries[0].lookup("id")->toString();
    QVERIFY(QUuid::fromString(keptId) != shared && QUuid::fromString(keptId) != copy);
    QCOMPARE(loaded.keptEntries[0].lookup("extra")->toInt(), 1);
    // Two messages for the new ids of Copy and Unmounted, and one for Unmounted's missing
    // repository.
    QCOMPARE(loaded.logMessages.size(), 3);
    QVERIFY2(loaded.logMessages[0].startsWith(QStringLiteral("action=projects_load outcome=new_id reason=duplicate_id project=Copy "
                                                             "id=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 new_id=")),
             qPrintable(loaded.logMessages[0]));

    // Written back, the ids stay as they are now.
    QVERIFY(ProjectsFile::save(m_path, loaded.projects, loaded.keptEntries).isEmpty());
    const ProjectsFile::Loaded again = ProjectsFile::load(m_path, m_now);
    QVERIFY(!again.needsSave);
    QCOMPARE(again.projects, loaded.projects);
    QCOMPARE(again.keptEntries, loaded.keptEntries);
    // Only the missing repository is left to report, as the ids no longer clash.
    QCOMPARE(again.logMessages.size(), 1);
}

void ProjectsFileTest::fileThatIsNotAnArrayIsMovedAside()
{
    // A whole entry followed by a comma and no closing bracket. The file does not parse as a
    // whole, so even the intact entry is not loaded.
    const QByteArray broken = "[" + entry(QStringLiteral("Shop"), m_repo) + ",";
    writeFile(m_path, broken);
    const ProjectsFile::Loaded loaded = ProjectsFile::load(m_path, m_now);
    QVERIFY(loaded.projects.isEmpty());
    QCOMPARE(loaded.logMessages.size(), 1);
    QVERIFY(loaded.logMessages.first().startsWith(QStringLiteral("action=projects_load outcome=backed_up reason=not_a_json_array backup=")));
    // Takes everything after `backup=`, so the path must stay the last thing in the message.
    const QString backup = loaded.logMessages.first().section(QStringLiteral("backup="), 1);
    QFile backupFile(backup);
    QVERIFY(backupFile.open(QIODevice::ReadOnly));
    QCOMPARE(backupFile.readAll(), broken);
    // The file is moved, not copied, which also sets up the load of a missing file below.
    QVERIFY(!QFile::exists(m_path));

    // A missing file is simply an empty list.
    const ProjectsFile::Loaded none = ProjectsFile::load(m_path, m_now);
    QVERIFY(none.projects.isEmpty() && none.logMessages.isEmpty() && none.keptEntries.isEmpty());
}

// The `standing` texts are read by the test through their beginnings and endings: a leading `link`
// makes a symbolic link, and the ending picks what is created. A new row has to keep to that
// pattern.
void ProjectsFileTest::savesWriteOnlyOverARegularFile_data()
{
    QTest::addColumn<QString>("standing"); // what is at the path before the save
    QTest::addColumn<QString>("error");    // empty: saved

    const QString notRegular = QStringLiteral("the projects.json path is not a regular file");
    QTest::newRow("nothing") << QString() << QString();
    QTest::newRow("a regular file") << "file" << QString();
    QTest::newRow("a link to a regular file") << "link to file" << QString();
    QTest::newRow("a FIFO") << "fifo" << notRegular;
    QTest::newRow("a link to a FIFO") << "link to fifo" << notRegular;
    QTest::newRow("a link to a folder") << "link to folder" << notRegular;
    QTest::newRow("a link to nothing") << "link to nothing" << QStringLiteral("the projects.json path is a symbolic link to nothing");
    QTest::newRow("a read-only file")
        << "read-only file" << QStringLiteral("the projects.json file is not writable (read-only); it is not saved over");
}

// A save replaces a regular file (also one a link leads to) and nothing else: a FIFO or a link to
// anything but a regular file stays as it was, and the save says why it did not write.
void ProjectsFileTest::savesWriteOnlyOverARegularFile()
{
    QFETCH(QString, standing);
    QFETCH(QString, error);
    const QString elsewhere = m_env->root() + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere));
    const QString target = elsewhere + "/target";
    // The object is first made at `target`, then linked to or moved to `m_path`. This branch also
    // covers `link to file` and `read-only file`, whose permissions are cut only after the content
    // is written. For `link to nothing` no branch creates a target, so the link dangles.
    if (standing.endsWith("file"))
        writeFile(target, "[]");
    if (standing == "read-only file")
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    else if (standing.endsWith("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    else if (standing.endsWith("folder"))
        QVERIFY(QDir().mkpath(target));
    if (standing.startsWith("link"))
        QVERIFY(QFile::link(target, m_path));
    else if (!standing.isEmpty())
        QVERIFY(QFile::rename(target, m_path));

    const Project project = shop();
    // A refusal names the file and what it did not save.
    QCOMPARE(ProjectsFile::save(m_path, {project}, {}),
             error.isEmpty() ? QString() : "Could not save the projects to " + m_path + ": " + error);

    struct stat info;
    if (error.isEmpty()) {
        // `value(0)` gives a default Project for an empty list, so a failed load shows up as a
        // wrong name and not as an out-of-range access.
        QCOMPARE(ProjectsFile::load(m_path, m_now).projects.value(0).name, QStringLiteral("Shop"));
        if (standing.startsWith("link")) {
            // Saving through a link replaces the file it leads to; the link itself must remain,
            // and both paths must read the same.
            QVERIFY(QFileInfo(m_path).isSymLink());
            QCOMPARE(readJson(target), readJson(m_path));
        }
        // The leading dot in the filter matters: `projects.json` does not contain
        // `.projects.json`, so only temporaries named after it are counted.
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden).filter(".projects.json").size(), 0);
        return;
    }
    // As it was: the link a link, the FIFO a FIFO, no file made where the link leads.
    QCOMPARE(::lstat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISLNK(info.st_mode), standing.startsWith("link"));
    // `stat` follows links, so this one check serves both the plain FIFO and the link to one.
    if (standing.endsWith("fifo"))
        QVERIFY(::stat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    if (standing == "link to nothing")
        QVERIFY(!QFileInfo::exists(target));
    if (standing == "read-only file")
        QCOMPARE(readJson(m_path), JSONValue(JSONValue::Array{}));
    // QDir::System adds what QDir::Files alone leaves out, such as FIFOs and dangling links, so a
    // leftover of that kind would be counted too.
    QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".projects.json").size(), 0);
}

void ProjectsFileTest::temporaryIsPrivateUntilWholeAndSynced_data()
{
    QTest::addColumn<int>("existing"); // the mode of the file replaced; 0: none
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");
    QTest::newRow("a 0644 file") << 0644 << 022 << 0644;
    QTest::newRow("a 0600 file") << 0600 << 022 << 0600;
    // The mode comes from the file replaced, not from the umask: with 077 applied, 0640 would have
    // shrunk to 0600.
    QTest::newRow("a 0640 file, a stricter umask") << 0640 << 077 << 0640;
    // With no file to copy from, the mode is 0666 less the umask: 0666 without 022 is 0644, and in
    // the next row 0666 without 077 is 0600.
    QTest::newRow("a new file") << 0 << 022 << 0644;
    QTest::newRow("a new file, umask 077") << 0 << 077 << 0600;
}

// Whatever mode the file ends with, its content is never readable by others on the way: the
// temporary is 0600 when it is whole and synced, and only then gets the file's mode.
void ProjectsFileTest::temporaryIsPrivateUntilWholeAndSynced()
{
    QFETCH(int, existing);
    QFETCH(int, mask);
    QFETCH(int, expected);
    if (existing) {
        writeFile(m_path, "[]");
        // Set explicitly, since the mode `writeFile` leaves depends on the umask the tests were
        // started with.
        QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(existing)), 0);
    }
    // The umask belongs to the whole process. The guard restores it even when a failing QCOMPARE
    // returns early, so later tests are not affected.
    const mode_t previousMask = ::umask(mode_t(mask));
    auto restoreMask = qScopeGuard([&] { ::umask(previousMask); });

    const Project project = shop();
    QList<std::pair<mode_t, off_t>> atSync;
    {
        // Save hands over the descriptor of its temporary, so mode and size can be read at that
        // moment without knowing the temporary's name. The real fsync still runs and its result
        // decides how the save goes on.
        SyncStandIn standIn([&](int fd) {
            struct stat info;
            ::fstat(fd, &info);
            atSync.append({info.st_mode & 07777, info.st_size});
            return ::fsync(fd);
        });
        QCOMPARE(ProjectsFile::save(m_path, {project}, {}), QString());
    }
    QCOMPARE(atSync.size(), 1);
    QCOMPARE(atSync.first().first, mode_t(0600));
    // Equal sizes show that nothing was written after the sync: the content was complete when it
    // was made durable.
    QCOMPARE(qint64(atSync.first().second), QFileInfo(m_path).size());
    QCOMPARE(modeOf(m_path), mode_t(expected));
}

// A sync that fails means the content may not be on disk: the file it would have replaced stays,
// and so does no temporary.
void ProjectsFileTest::failedSyncKeepsTheFile()
{
    writeFile(m_path, "[]");
    const Project project = shop();
    {
        // Fails the way fsync does, with -1 and errno. The expected message ends in the system's
        // text for EIO, so save has to keep that errno through its own clean-up.
        SyncStandIn standIn([](int) {
            errno = EIO;
            return -1;
        });
        QCOMPARE(ProjectsFile::save(m_path, {project}, {}), "Could not save the projects to " + m_path + ": Input/output error");
    }
    QCOMPARE(readJson(m_path), JSONValue(JSONValue::Array{}));
    QCOMPARE(temporaries(m_env->dataDirectory()), QStringList());
}

void ProjectsFileTest::linkRepointedDuringTheSaveIsRefused_data()
{
    QTest::addColumn<bool>("throughFolder"); // the link that moves leads to the folder, else to the file
    QTest::newRow("a link to the file") << false;
    QTest::newRow("a link to its folder") << true;
}

// projects.json is a link another user can repoint (through a folder they can write): repointed
// between the first look and the rename, the save neither follows it to the other file nor gives
// that file the first one's mode; it replaces nothing and says why.
void ProjectsFileTest::linkRepointedDuringTheSaveIsRefused()
{
    QFETCH(bool, throughFolder);
    const QString ours = m_env->root() + "/ours";
    const QString theirs = m_env->root() + "/theirs";
    QVERIFY(QDir().mkpath(ours) && QDir().mkpath(theirs));
    writeFile(ours + "/projects.json", "[]");
    QCOMPARE(::chmod(QFile::encodeName(ours + "/projects.json").constData(), 0644), 0);
    writeFile(theirs + "/projects.json", "secret");
    // The two files differ in both content and mode, so following the link or carrying 0644 over
    // to the other file would each show.
    QCOMPARE(::chmod(QFile::encodeName(theirs + "/projects.json").constData(), 0600), 0);
    const QString hop = m_env->root() + "/hop"; // the link the other user controls
    QVERIFY(QFile::link(throughFolder ? ours : ours + "/projects.json", hop));
    // Either way the path resolves through `hop`. For the file row it is `m_path` to `hop` to
    // `ours/projects.json`; for the folder row it is `m_path` to `hop/projects.json`, with `hop`
    // leading to `ours`.
    QVERIFY(QFile::link(throughFolder ? hop + "/projects.json" : hop, m_path));

    const Project project = shop();
    QString error;
    {
        SyncStandIn standIn([&](int fd) {
            // Removes the link, not what it leads to. It has to go first, because QFile::link does
            // not replace an existing name.
            QFile::remove(hop);
            QFile::link(throughFolder ? theirs : theirs + "/projects.json", hop);
            return ::fsync(fd);
        });
        error = ProjectsFile::save(m_path, {project}, {});
    }
    QCOMPARE(error, "Could not save the projects to " + m_path
                        + ": the projects.json path leads elsewhere than when the save began; nothing was replaced");
    QCOMPARE(readJson(ours + "/projects.json"), JSONValue(JSONValue::Array{}));
    // Read as raw bytes, because the content is not JSON and `readJson` would give a default value
    // for it.
    QFile stolen(theirs + "/projects.json");
    QVERIFY(stolen.open(QIODevice::ReadOnly));
    QCOMPARE(stolen.readAll(), QByteArray("secret"));
    QCOMPARE(modeOf(theirs + "/projects.json"), mode_t(0600));
    // Both folders are searched, so a temporary left on either side of the move is found.
    QCOMPARE(temporaries(ours) + temporaries(theirs), QStringList());
}

// A save replaces the name it saves to; another name of the same file keeps the old content,
// which the log says.
void ProjectsFileTest::splitHardLinkIsLogged()
{
    writeFile(m_path, "[]");
    const QString other = m_env->root() + "/projects-copy.json";
    // Two names for one file, which gives the `links=2` expected in the log.
    QCOMPARE(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(other).constData()), 0);
    const Project project = shop();
    // Must be set before the save. Qt Test fails the test if the message never comes, so this
    // checks for the warning as well as silencing it. The path is escaped because its dots would
    // otherwise match any character.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^action=store_save outcome=hard_link_split file=" + QRegularExpression::escape(m_path) + " links=2 "));
    QCOMPARE(ProjectsFile::save(m_path, {project}, {}), QString());
    // The other name still leads to the old file, with the empty array written at the start.
    QCOMPARE(readJson(other), JSONValue(JSONValue::Array{}));

    // Split once: the next save has nothing more to say.
    QCOMPARE(ProjectsFile::save(m_path, {project}, {}), QString());
}

// The `.moc` include that follows is needed because the Q_OBJECT class is declared in a source
// file and not in a header, so its generated code has to be compiled here.
PLINDOR_TEST_MAIN(ProjectsFileTest)
#include "tst_projectsfile.moc"
