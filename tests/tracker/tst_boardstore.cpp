/*
 * Runs a LocalBoardStore against a real board file in a temporary folder and checks both what it
 * returns and what it leaves on disk. A test usually gets the store through store(), changes the
 * board with calls such as fileIssue() or setState(), then compares load(), which may answer from
 * the store's cache, with decodeFile(), which reads the disk itself. Other programs are played by
 * writing the file directly, or by hooks the store calls in the middle of a save. The tests rely
 * on failed changes leaving the file as it was and on successful ones being built on its newest
 * content.
 */
#include "platform/Clock.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "tracker/BoardFile.h"
#include "tracker/IssueDraft.h"
#include "tracker/LocalBoardStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace corvane;

namespace {

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1738314900, Qt::UTC); // 2025-01-31T09:15:00Z

// Truncates and rewrites in place, so an existing file keeps its inode. The cache test depends on
// that; a QSaveFile would put a new inode at the path.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Goes past the store and its cache to the bytes on disk. It stops the run with qFatal because
// QVERIFY returns without a value and so cannot be used in a function that returns one.
BoardFile decodeFile(const QString &path)
{
    auto board = BoardFile::decode(test::fileBytes(path));
    if (!board.ok())
        qFatal("board on disk does not decode: %s", qPrintable(board.error()));
    return board.value();
}

IssueDraft draft(const QString &title, const QString &state = QStringLiteral("Todo"))
{
    IssueDraft d;
    d.title = title;
    d.state = state;
    return d;
}

// Kept as a timespec since the store tells file versions apart by the nanosecond, which a
// QDateTime with its milliseconds would round away.
struct timespec modificationTime(const QString &path)
{
    struct stat info;
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

void setModificationTime(const QString &path, struct timespec when)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const struct timespec times[2] = {when, when};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows. Every
// run thus has its own folder, and with it a board path that no earlier run has given to the store
// registry.
class TestBoardStore : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    // One clock serves the whole run and init() does not set it back. A test that advances it
    // shifts the time for those that run later, so comparisons with kStart hold only up to that
    // point.
    ManualClock m_clock{kStart};

    // init() does not create the subfolder. Tests that need a file there make the folder first;
    // the others leave it to the store's first write.
    QString boardPath() const { return m_dir->filePath(QStringLiteral(".roduvize/board.json")); }
    LocalBoardStore &store(const QString &prefix = QStringLiteral("crv"))
    {
        LocalBoardStore &s = LocalBoardStore::shared(boardPath(), prefix);
        // A new path means a new store, so the clock is handed over on each call and not once for
        // the class.
        s.setClock(&m_clock);
        return s;
    }
    // The store's load() is called with its lock held, while fileIssue(), setState() and the like
    // are called without it. This wrapper covers a single read; tests that load and then save take
    // the guard themselves so that both happen under one lock.
    Result<BoardFile, TrackerError> load(LocalBoardStore &s)
    {
        std::lock_guard guard(s.lock());
        return s.load();
    }
    void installFixture(const QString &name)
    {
        // QFile::copy neither creates folders nor replaces an existing file, so the folder is made
        // first and a fixture has to be installed before the test writes a board.
        QDir().mkpath(QFileInfo(boardPath()).path());
        QVERIFY(QFile::copy(QStringLiteral(PLINDOR_TEST_DATA_DIR "/boards/") + name, boardPath()));
    }

private Q_SLOTS:
    void init() { m_dir = new QTemporaryDir; }
    void cleanup()
    {
        // Deleting the QTemporaryDir also removes the folder and whatever the test left in it.
        delete m_dir;
        m_dir = nullptr;
    }

    void writtenFormat()
    {
        LocalBoardStore &s = store();
        QVERIFY(s.fileIssue(draft(QStringLiteral("Plain"))).ok());
        IssueDraft full = draft(QStringLiteral("Full"), QStringLiteral("In Progress"));
        full.description = QStringLiteral("  *why*  ");
        full.priority = 2;
        // Labels are trimmed, lower-cased and stripped of duplicates and empty entries: these
        // three end up as the single label "ui".
        full.labels = {QStringLiteral(" UI "), QStringLiteral("ui"), QString()};
        full.blockedBy = {QStringLiteral("CRV-1")};
        QVERIFY(s.fileIssue(full).ok());
        const BoardFile board = load(s).value();
        // Identifiers are random, so the one of the second issue has to be read back before a
        // comment can be added to it.
        const QString id = board.issues[1].id;
        QVERIFY(s.addComment(id, QStringLiteral("**done**"), QStringLiteral("agent")).ok());

        const QByteArray text = test::fileBytes(boardPath());
        QVERIFY(text.count('\n') > 20); // pretty-printed
        const JSONValue json = *JSONValue::parse(text);
        const JSONValue::Object issue = json.toObject().at("issues").toArray()[1].toObject();
        QStringList keys;
        for (const auto &[key, value] : issue)
            keys.append(key);
        QCOMPARE(keys, QStringList({"blocked_by", "comments", "created_at", "description", "id", "identifier",
                                    "labels", "priority", "state", "title", "updated_at"}));
        // Upper case and without braces, unlike the default form of QUuid::toString().
        QVERIFY(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(id).hasMatch());
        QCOMPARE(issue.at("created_at"), JSONValue("2025-01-31T09:15:00Z"));
        QCOMPARE(issue.at("description"), JSONValue("  *why*  "));
        QCOMPARE(issue.at("labels"), JSONValue::array({"ui"}));
        const JSONValue comment = issue.at("comments").toArray().first();
        QCOMPARE(comment.lookup("author"), JSONValue("agent"));
        QCOMPARE(comment.lookup("body"), JSONValue("**done**"));
        QCOMPARE(comment.lookup("at"), JSONValue("2025-01-31T09:15:00Z"));
        // Two issues were filed, CRV-1 and CRV-2, so the next number is 3.
        QCOMPARE(json.lookup("next_number"), JSONValue(3));

        // Absent description and priority are left out, not written as null.
        const JSONValue::Object plain = json.toObject().at("issues").toArray()[0].toObject();
        QVERIFY(!plain.contains("description") && !plain.contains("priority"));
        // What the store hands out after its own save must equal what a fresh reader gets from the
        // file.
        QCOMPARE(decodeFile(boardPath()), load(s).value());
    }

    void readableFixtures()
    {
        installFixture(QStringLiteral("camelcase.json"));
        LocalBoardStore &s = store();
        const BoardFile board = load(s).value();
        QCOMPARE(board.nextNumber, 3);
        QCOMPARE(board.issues.size(), 2);
        QCOMPARE(board.issues[0].blockedBy, QStringList{"CRV-2"});
        QCOMPARE(board.issues[0].comments.first().at, kStart);
        QCOMPARE(board.issues[1].createdAt, QDateTime::fromString("2025-01-30T06:00:00Z", Qt::ISODate));

        // Camel-case keys are accepted on reading only. Any change writes the whole board again,
        // so a single setState() turns the keys of both issues into snake case.
        QVERIFY(s.setState(QStringLiteral("board-record-2"), QStringLiteral("Todo")).ok());
        const QByteArray written = test::fileBytes(boardPath());
        QVERIFY(written.contains("\"next_number\""));
        QVERIFY(written.contains("\"blocked_by\""));
        QVERIFY(!written.contains("nextNumber") && !written.contains("blockedBy"));
    }

    // The board encoded whole and the file a save writes from per-record pieces are one text.
    void encodedBoardIsTheSavedFile()
    {
        LocalBoardStore &s = store();
        // An empty list, one record and several records differ in their brackets and separators,
        // which is where text joined from pieces could part from text encoded whole. Quotes in the
        // titles and a line break in the second description bring escaping into it.
        for (int count : {0, 1, 3}) {
            BoardFile board{QStringLiteral("CRV"), 1, {}};
            for (int i = 0; i < count; ++i) {
                IssueDraft d = draft(QStringLiteral("Issue \"%1\"").arg(i));
                if (i % 2)
                    d.description = QStringLiteral("line\nline");
                d.priority = i;
                d.blockedBy = {QStringLiteral("CRV-%1").arg(i)};
                board.appendRecord(d, kStart);
                board.issues.last().appendComment(QStringLiteral("note"), QStringLiteral("agent"), kStart);
            }
            {
                // save() compares the file with what the last load() saw, so the two calls belong
                // together under one lock.
                std::lock_guard guard(s.lock());
                (void)s.load();
                QVERIFY(s.save(board).ok());
            }
            QCOMPARE(test::fileBytes(boardPath()), board.encode());
        }
    }

    void outOfRangePriorityAndForeignKeys()
    {
        installFixture(QStringLiteral("priority-out-of-range.json"));
        LocalBoardStore &s = store();
        const BoardRecord record = load(s).value().issues.first();
        // The priority is passed on as it stands in the file, without being clamped to a range.
        QCOMPARE(record.priority, 9);
        // Hand-edited labels read as they are, map normalised, and are stored normalised once the
        // record changes.
        QCOMPARE(record.labels, QStringList({" Needs Review", "needs review "}));
        // Both spellings reduce to "needs review" and collapse into one label.
        QCOMPARE(record.toIssue(s, {}).labels, QStringList{"needs review"});
        QCOMPARE(record.toIssue(s, {}).priority, 9);

        QVERIFY(s.addComment(record.id, QStringLiteral("noted"), QStringLiteral("you")).ok());
        const QByteArray written = test::fileBytes(boardPath());
        QVERIFY(written.contains("\"priority\" : 9"));
        // A record holds only the fields the store knows, so keys added by another tool are gone
        // after the first write.
        QVERIFY(!written.contains("kept_by_another_tool") && !written.contains("estimate"));
        QCOMPARE(decodeFile(boardPath()).issues.first().labels, QStringList{"needs review"});
    }

    void unreadableBoardIsNeverOverwritten_data()
    {
        // A row names a fixture file or gives the bytes in contents, and detail is the part of the
        // message after the common prefix.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("contents"); // used when there is no fixture
        QTest::addColumn<QString>("detail");
        QTest::newRow("fractional seconds") << "fractional-seconds.json" << QByteArray()
                                            << R"(issues[0]: key "updated_at" is not an ISO 8601 date-time with whole seconds)";
        QTest::newRow("missing key") << "missing-labels.json" << QByteArray() << R"(issues[0]: key "labels" is missing)";
        QTest::newRow("comment id") << "comment-id-not-uuid.json" << QByteArray()
                                    << R"(issues[0]: comments[0]: key "id" is not a UUID)";
        QTest::newRow("priority beyond 64 bits") << "priority-too-large.json" << QByteArray()
                                                 << R"(issues[0]: key "priority" is not an integer)";
        QTest::newRow("not JSON") << QString() << QByteArray("{\"prefix\": ") << "the file is not valid JSON";
        QTest::newRow("wrong type") << QString() << QByteArray(R"({"prefix": "CRV", "next_number": "3", "issues": []})")
                                    << R"(key "next_number" is not an integer)";
        QTest::newRow("null required") << QString() << QByteArray(R"({"prefix": null, "next_number": 3, "issues": []})")
                                       << R"(key "prefix" is null)";
        QTest::newRow("top level array") << QString() << QByteArray("[]") << "not a JSON object";
        // Records are decoded while the file is read; the error still names the first problem in
        // the order the fields are checked, and broken text still wins over any field.
        QTest::newRow("top-level key before a bad record")
            << QString() << QByteArray(R"({"issues": [{}], "next_number": 3, "prefix": 1})") << R"(key "prefix" is not a string)";
        // The closing brace is missing. The empty record is met before that point, but the message
        // must be about the text.
        QTest::newRow("bad record, then broken text")
            << QString() << QByteArray(R"({"issues": [{}], "next_number": 3, "prefix": "CRV")") << "the file is not valid JSON";
        // The later duplicate wins, so the valid empty array is forgotten and the 5 is what gets
        // checked.
        QTest::newRow("issues replaced by a later member")
            << QString() << QByteArray(R"({"issues": [], "issues": 5, "next_number": 3, "prefix": "CRV"})")
            << R"(key "issues" is not an array)";
    }
    void unreadableBoardIsNeverOverwritten()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, contents);
        QFETCH(QString, detail);
        if (fixture.isEmpty()) {
            QDir().mkpath(QFileInfo(boardPath()).path());
            writeFile(boardPath(), contents);
        } else {
            installFixture(fixture);
        }
        const QByteArray before = test::fileBytes(boardPath());
        LocalBoardStore &s = store();
        // Failures to read the board are reported as tracker_response and failures to write it as
        // tracker_request; the tests below tell the two apart by this prefix.
        const QString expected = QStringLiteral("tracker_response: board file unreadable: ") + detail;

        QCOMPARE(load(s).error().description(), expected);
        // Each change starts from the current board, so it stops with the load error before
        // anything is written. The id does not matter here, because it is not looked up until the
        // board has been read.
        QCOMPARE(s.setState(QStringLiteral("board-record-1"), QStringLiteral("Done")).error().description(), expected);
        QCOMPARE(s.addComment(QStringLiteral("board-record-1"), QStringLiteral("x"), QStringLiteral("you")).error().description(),
                 expected);
        QCOMPARE(s.fileIssue(draft(QStringLiteral("new"))).error().description(), expected);
        QCOMPARE(s.deleteIssue(QStringLiteral("board-record-1")).error().description(), expected);
        {
            // Even a caller that ignores the failed load cannot write over the file.
            std::lock_guard guard(s.lock());
            QVERIFY(!s.load().ok());
            QVERIFY(s.save(BoardFile{QStringLiteral("CRV"), 1, {}}).error().description().startsWith("tracker_request: board write failed: "));
        }
        QCOMPARE(test::fileBytes(boardPath()), before);
        // Hidden files are listed as well, so that a leftover temporary file with a leading dot
        // would be counted.
        QCOMPARE(QDir(QFileInfo(boardPath()).path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temp left
    }

    void laterIssuesMemberWins()
    {
        installFixture(QStringLiteral("camelcase.json"));
        const QByteArray fixture = test::fileBytes(boardPath());
        // Takes the valid issues array out of the fixture as text, to be placed after a broken one
        // in the same object.
        const auto records = JSONValue::parse(QByteArrayView(fixture))->lookup("issues")->jsonData();
        // A hand-merged file: the earlier array, even one holding a broken record, is replaced.
        writeFile(boardPath(), R"({"issues": [{}], "next_number": 3, "prefix": "CRV", "issues": )" + records + "}");
        LocalBoardStore &s = store();
        const auto board = load(s);
        QVERIFY(board.ok());
        QCOMPARE(board->issues, decodeFile(QStringLiteral(PLINDOR_TEST_DATA_DIR "/boards/camelcase.json")).issues);
        // Without this, two empty lists would satisfy the comparison above.
        QVERIFY(!board->issues.isEmpty());
    }

    // A missing file reads as an empty board with the configured prefix in upper case and
    // numbering from 1. Changes to an unknown issue fail without creating even the folder. The
    // path at the end differs in spelling only: cleaned as text it is the same path, so the
    // registry must return the same store and ignore the new prefix.
    void missingBoard()
    {
        LocalBoardStore &s = store(QStringLiteral("crv"));
        const BoardFile empty = load(s).value();
        QCOMPARE(empty, (BoardFile{QStringLiteral("CRV"), 1, {}}));
        QCOMPARE(s.setState(QStringLiteral("X1"), QStringLiteral("Done")).error().description(),
                 QStringLiteral("tracker_response: issue X1 not found"));
        QCOMPARE(s.addComment(QStringLiteral("X1"), QStringLiteral("hi"), QStringLiteral("you")).error().description(),
                 QStringLiteral("tracker_response: issue X1 not found"));
        QVERIFY(!QFileInfo::exists(QFileInfo(boardPath()).path()));

        // The first filing creates the folder and the file.
        QCOMPARE(s.fileIssue(draft(QStringLiteral("First"))).value().identifier, QStringLiteral("CRV-1"));
        const BoardFile board = decodeFile(boardPath());
        QCOMPARE(board.prefix, QStringLiteral("CRV"));
        QCOMPARE(board.nextNumber, 2);
        // The store of a path keeps its first prefix.
        QCOMPARE(&LocalBoardStore::shared(boardPath() + QStringLiteral("/../board.json"), QStringLiteral("OTHER")), &s);
    }

    // Deletion treats an unknown id as already done, where setState() and addComment() report it
    // as not found. It still saves, so on a missing board it creates an empty file, and repeating
    // it gives the same bytes.
    void deletingAnUnknownIdWritesTheBoard()
    {
        LocalBoardStore &s = store();
        QVERIFY(s.deleteIssue(QStringLiteral("nope")).ok());
        QCOMPARE(decodeFile(boardPath()), (BoardFile{QStringLiteral("CRV"), 1, {}}));
        const QByteArray before = test::fileBytes(boardPath());
        QVERIFY(s.deleteIssue(QStringLiteral("nope")).ok());
        QCOMPARE(test::fileBytes(boardPath()), before);
    }

    void numbersAreNeverReused()
    {
        QDir().mkpath(QFileInfo(boardPath()).path());
        // The file's own prefix wins over the configured one.
        writeFile(boardPath(), R"({"prefix": "ABC", "next_number": 7, "issues": []})");
        LocalBoardStore &s = store(QStringLiteral("crv"));
        QStringList identifiers;
        for (const char *title : {"a", "b", "c"})
            identifiers.append(s.fileIssue(draft(QString::fromLatin1(title))).value().identifier);
        QCOMPARE(identifiers, QStringList({"ABC-7", "ABC-8", "ABC-9"}));
        QCOMPARE(load(s).value().nextNumber, 10);
        // Removes ABC-9, the highest number on the board. The next issue must still be ABC-10: the
        // number comes from the stored counter and not from the issues that remain.
        QVERIFY(s.deleteIssue(load(s).value().issues.last().id).ok());
        QCOMPARE(s.fileIssue(draft(QStringLiteral("d"))).value().identifier, QStringLiteral("ABC-10"));
        QCOMPARE(decodeFile(boardPath()).nextNumber, 11);
    }

    void failedWriteConsumesNothing()
    {
        // A file where the board's folder should be: the folder cannot be created.
        writeFile(m_dir->filePath(QStringLiteral(".roduvize")), "not a folder");
        LocalBoardStore &s = store();
        const auto result = s.fileIssue(draft(QStringLiteral("lost?")));
        QVERIFY(result.error().description().startsWith(QStringLiteral("tracker_request: board write failed: ")));

        QFile::remove(m_dir->filePath(QStringLiteral(".roduvize")));
        // The failed filing had been given a number on a board that was not saved. Getting CRV-1
        // now shows that neither the counter nor the cached board kept anything of it.
        QCOMPARE(s.fileIssue(draft(QStringLiteral("kept"))).value().identifier, QStringLiteral("CRV-1"));
    }

    // The cache is keyed on the file's identity: a hit hands out the last board without reading;
    // any change of modification time (to the nanosecond), size or inode reads the file again.
    void cacheFollowsTheFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reread");
        // The content is replaced in this row too. Only size, inode and modification time stay the
        // same, so the store is expected to answer from its cache.
        QTest::newRow("untouched") << "none" << false;
        QTest::newRow("one nanosecond later") << "nanosecond" << true;
        QTest::newRow("other size") << "size" << true;
        QTest::newRow("replaced by rename") << "rename" << true;
    }
    void cacheFollowsTheFile()
    {
        QFETCH(QString, change);
        QFETCH(bool, reread);
        LocalBoardStore &s = store();
        QVERIFY(s.fileIssue(draft(QStringLiteral("cached"))).ok());
        const BoardFile saved = load(s).value();
        // Time and size are recorded while the cache is current, so that each row can restore
        // everything except the one property it is about.
        const struct timespec stamp = modificationTime(boardPath());
        const qsizetype size = test::fileBytes(boardPath()).size();

        // Garbage in place of the board, with the original time put back: only a re-read sees it.
        const QByteArray garbage(size + (change == QLatin1String("size") ? 1 : 0), ' ');
        // Committing a QSaveFile renames a new file over the path. Size and time match the old
        // board, which leaves the inode as the only difference.
        if (change == QLatin1String("rename")) {
            QSaveFile replacement(boardPath());
            QVERIFY(replacement.open(QIODevice::WriteOnly));
            replacement.write(garbage);
            QVERIFY(replacement.commit());
        } else {
            writeFile(boardPath(), garbage);
        }
        struct timespec when = stamp;
        // The remainder keeps tv_nsec within its valid range: 999999999 wraps to 0. The time then
        // moves backwards, which is enough, as any difference counts.
        if (change == QLatin1String("nanosecond"))
            when.tv_nsec = (when.tv_nsec + 1) % 1000000000;
        // Has to come after the write, which sets the modification time itself.
        setModificationTime(boardPath(), when);

        const auto loaded = load(s);
        // Blanks are not valid JSON, so a load that really reads the file fails, while one served
        // from the cache succeeds.
        QCOMPARE(loaded.ok(), !reread);
        if (loaded.ok())
            QCOMPARE(loaded.value(), saved);
    }

    void externalEditIsReadAgain()
    {
        LocalBoardStore &s = store();
        QVERIFY(s.fileIssue(draft(QStringLiteral("mine"))).ok());
        BoardFile edited = load(s).value();
        edited.issues.first().title = QStringLiteral("edited elsewhere, and longer");
        QSaveFile other(boardPath());
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(edited.encode());
        QVERIFY(other.commit());
        // The store must drop its cached board for a file it did not write itself.
        QCOMPARE(load(s).value(), edited);
    }

    // Another program writing between our read and our rename: the change is made again on the
    // fresh board, so neither edit is lost; when the file keeps changing we give up, still
    // without writing over it.
    void editBetweenLoadAndRename()
    {
        LocalBoardStore &s = store();
        QVERIFY(s.fileIssue(draft(QStringLiteral("ours"))).ok());
        const QString id = load(s).value().issues.first().id;

        int edits = 0;
        // Builds a hook that retitles the first issue on disk until the shared counter reaches
        // limit. Setting edits back to 0 arms it again, and the number in the title tells how many
        // times it ran.
        auto editElsewhere = [&](int limit) {
            return [&, limit] {
                if (edits >= limit)
                    return;
                ++edits;
                BoardFile board = decodeFile(boardPath());
                board.issues.first().title = QStringLiteral("retitled elsewhere %1").arg(edits);
                QSaveFile other(boardPath());
                QVERIFY(other.open(QIODevice::WriteOnly));
                other.write(board.encode());
                QVERIFY(other.commit());
            };
        };

        s.setBeforeReplaceForTesting(editElsewhere(1));
        // The hook changes the file during the first attempt, so the store reads it again and sets
        // the state on that version. On the second attempt the hook does nothing and the save goes
        // through, leaving the other title and our state together.
        QVERIFY(s.setState(id, QStringLiteral("Done")).ok());
        BoardRecord record = decodeFile(boardPath()).issues.first();
        QCOMPARE(record.title, QStringLiteral("retitled elsewhere 1"));
        QCOMPARE(record.state, QStringLiteral("Done"));

        edits = 0;
        // The limit is far out of reach, so the file changes under each attempt. The title ending
        // in 2 shows that the hook ran twice before the store gave up.
        s.setBeforeReplaceForTesting(editElsewhere(100));
        const auto result = s.addComment(id, QStringLiteral("lost?"), QStringLiteral("you"));
        QVERIFY(result.error().description().startsWith(QStringLiteral("tracker_request: board write failed: ")));
        record = decodeFile(boardPath()).issues.first();
        QCOMPARE(record.title, QStringLiteral("retitled elsewhere 2"));
        QVERIFY(record.comments.isEmpty());

        // A caller's own save of a board read before the edit is refused.
        edits = 0;
        s.setBeforeReplaceForTesting({});
        std::lock_guard guard(s.lock());
        BoardFile stale = s.load().value();
        // Called directly, not installed as a hook, so that the edit falls between the load and
        // the save of this test.
        editElsewhere(1)();
        stale.issues.first().state = QStringLiteral("Todo");
        // save() is given a finished board, not a change it could repeat on newer content, so it
        // has to refuse. The state on disk is still "Done" from the first part of the test.
        QVERIFY(!s.save(stale).ok());
        QCOMPARE(decodeFile(boardPath()).issues.first().state, QStringLiteral("Done"));
    }

    // A second write by another program that lands on our board in the instant it stands in
    // place: the newest version keeps the path, the one we displaced is kept beside it, and the
    // change reports the conflict instead of being made.
    void twoEditsElsewhereWhileReplacing()
    {
        LocalBoardStore &s = store();
        QVERIFY(s.fileIssue(draft(QStringLiteral("ours"))).ok());
        const QString id = load(s).value().issues.first().id;
        // Builds a hook that acts on its first call only: std::exchange returns the old flag while
        // setting it. The flag lives inside the lambda, so the two hooks below count separately.
        auto retitleOnce = [this](const QString &title) {
            return [this, title, done = false]() mutable {
                if (std::exchange(done, true))
                    return;
                BoardFile board = decodeFile(boardPath());
                board.issues.first().title = title;
                QSaveFile other(boardPath());
                QVERIFY(other.open(QIODevice::WriteOnly));
                other.write(board.encode());
                QVERIFY(other.commit());
            };
        };
        // The first edit lands just before our board takes the path, so it is the version we
        // displace. The second lands on top of our board once that is in place.
        s.setBeforeReplaceForTesting(retitleOnce(QStringLiteral("first elsewhere")));
        s.setAfterExchangeForTesting(retitleOnce(QStringLiteral("second elsewhere")));
        const QString error = s.setState(id, QStringLiteral("Done")).error().description();
        s.setBeforeReplaceForTesting({});
        s.setAfterExchangeForTesting({});

        const QString prefix = QStringLiteral("tracker_request: board write failed: the board file changed on disk twice "
                                              "while it was being saved; one version is kept as ");
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        // The message ends with the name of the kept file, so cutting off the fixed part leaves a
        // name to look up beside the board.
        const QString kept = QFileInfo(boardPath()).dir().filePath(error.mid(prefix.size()));
        QVERIFY(QFileInfo(kept).fileName().startsWith(QStringLiteral("board.json.conflict-")));
        QCOMPARE(decodeFile(boardPath()).issues.first().title, QStringLiteral("second elsewhere"));
        QCOMPARE(decodeFile(kept).issues.first().title, QStringLiteral("first elsewhere"));
        QCOMPARE(decodeFile(kept).issues.first().state, QStringLiteral("Todo"));
        QCOMPARE(QFileInfo(boardPath()).dir().entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file
    }

    // A link that appears at the board path while a change is being made is refused like one
    // that was there from the start: nothing is written through it or over it.
    void linkAppearingAtTheBoardPath()
    {
        LocalBoardStore &s = store();
        const QString target = m_dir->filePath(QStringLiteral("target.json"));
        writeFile(target, "not the board");
        // The link is made under another name and renamed over the board path, because QFile::link
        // does not replace an existing file, while rename swaps the entry in one step and leaves
        // the link's target alone. For the first filing this also needs the folder, which the
        // store has created by the time the hook runs.
        auto linkOnce = [&] {
            return [&, done = false]() mutable {
                if (std::exchange(done, true))
                    return;
                const QString link = boardPath() + QStringLiteral(".link");
                QVERIFY(QFile::link(target, link));
                QCOMPARE(::rename(QFile::encodeName(link).constData(), QFile::encodeName(boardPath()).constData()), 0);
            };
        };
        const QString refused = QStringLiteral(
            "tracker_response: board file unreadable: the board path is a symbolic link, not a regular file");

        // While the board is still to be created, and in place of an existing board.
        s.setBeforeReplaceForTesting(linkOnce());
        QCOMPARE(s.fileIssue(draft(QStringLiteral("first"))).error().description(), refused);
        // The link is still there and was not replaced by the new board.
        QCOMPARE(QFile::symLinkTarget(boardPath()), target);
        // Removes the link itself and not the file it points to, so the target can still be
        // checked at the end.
        QVERIFY(QFile::remove(boardPath()));
        s.setBeforeReplaceForTesting({});
        QVERIFY(s.fileIssue(draft(QStringLiteral("first"))).ok());

        s.setBeforeReplaceForTesting(linkOnce());
        QCOMPARE(s.fileIssue(draft(QStringLiteral("second"))).error().description(), refused);
        // The hook refers to a local variable of this test, so it is taken out before the function
        // ends.
        s.setBeforeReplaceForTesting({});
        QCOMPARE(QFile::symLinkTarget(boardPath()), target);
        QCOMPARE(test::fileBytes(target), QByteArray("not the board"));
        // The only entry left is the link at the board path: no temporary file, and no ".link"
        // since the rename used it up.
        QCOMPARE(QFileInfo(boardPath()).dir().entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"board.json"});
    }

    void concurrentWritersLoseNothing()
    {
        LocalBoardStore &s = store();
        QVERIFY(s.fileIssue(draft(QStringLiteral("shared"))).ok());
        const QString sharedId = load(s).value().issues.first().id;

        constexpr int kThreads = 8;
        constexpr int kRounds = 15;
        std::vector<std::thread> threads;
        // Failures are counted in the threads and checked after the join, since a QVERIFY inside
        // the lambda would only leave the lambda.
        std::atomic<int> failures = 0;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread asks the registry itself, as separate trackers would.
                LocalBoardStore &mine = LocalBoardStore::shared(boardPath(), QStringLiteral("crv"));
                for (int i = 0; i < kRounds; ++i) {
                    const QString tag = QStringLiteral("%1/%2").arg(t).arg(i);
                    if (!mine.addComment(sharedId, tag, QStringLiteral("agent")).ok())
                        ++failures;
                    if (!mine.fileIssue(draft(tag)).ok())
                        ++failures;
                    // The function edits the record as the store has just read it, not a copy
                    // loaded earlier, which is why labels from other threads survive. The tags are
                    // distinct and unaffected by trimming or lower-casing, so none of them merge.
                    if (!mine.updateIssue(sharedId, [&](BoardRecord &r) { r.labels.append(tag); }).ok())
                        ++failures;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);

        const BoardFile board = decodeFile(boardPath());
        QCOMPARE(board, load(s).value());
        constexpr int kTotal = kThreads * kRounds;
        // 8 threads with 15 rounds make 120 filings. With the shared issue that is 121 issues, the
        // highest being CRV-121, and the next number is 122.
        QCOMPARE(board.issues.size(), kTotal + 1);
        QCOMPARE(board.nextNumber, kTotal + 2);
        QSet<QString> identifiers;
        for (const BoardRecord &record : board.issues)
            identifiers.insert(record.identifier);
        // A set drops duplicates, so its full size proves that no identifier was given out twice.
        QCOMPARE(identifiers.size(), kTotal + 1);
        QVERIFY(identifiers.contains(QStringLiteral("CRV-%1").arg(kTotal + 1)));
        QCOMPARE(board.issues.first().comments.size(), kTotal);
        QCOMPARE(board.issues.first().labels.size(), kTotal);
    }

    void blockersAndDispatchability_data()
    {
        QTest::addColumn<QString>("blockerState"); // empty: the blocker is not on the board
        QTest::addColumn<QStringList>("terminal");
        QTest::addColumn<bool>("dispatchable");
        const QStringList terminal{"done", "canceled"};
        // The spaces are trimmed for the comparison with the terminal states only; the blocker
        // entry of the mapped issue keeps the state as it was filed.
        QTest::newRow("blocker done, with spaces") << " done " << terminal << true;
        QTest::newRow("blocker in progress") << "In Progress" << terminal << false;
        // A blocker that cannot be found does not hold the issue back.
        QTest::newRow("blocker not on the board") << "" << terminal << true;
        // With no terminal states configured, a blocker that is on the board counts as open
        // whatever its state.
        QTest::newRow("no terminal states") << "Done" << QStringList() << false;
    }
    void blockersAndDispatchability()
    {
        QFETCH(QString, blockerState);
        QFETCH(QStringList, terminal);
        QFETCH(bool, dispatchable);
        LocalBoardStore &s = store();
        IssueDraft blocked = draft(QStringLiteral("Blocked"));
        // The blocked issue is filed first and names CRV-2 before it exists; the next filing then
        // takes that number. CRV-404 stays unknown in every row, so its entry has neither id nor
        // state.
        blocked.blockedBy = {QStringLiteral("CRV-2"), QStringLiteral("CRV-404")};
        QCOMPARE(s.fileIssue(blocked).value().identifier, QStringLiteral("CRV-1"));
        if (!blockerState.isEmpty())
            QCOMPARE(s.fileIssue(draft(QStringLiteral("blocker"), blockerState)).value().identifier, QStringLiteral("CRV-2"));

        const BoardFile board = load(s).value();
        const Issue issue = board.issues.first().toIssue(s, QSet<QString>(terminal.begin(), terminal.end()));
        QCOMPARE(issue.dispatchable, dispatchable);
        QCOMPARE(issue.blockedBy.size(), 2);
        if (blockerState.isEmpty())
            QCOMPARE(issue.blockedBy.first(), (BlockerRef{std::nullopt, QStringLiteral("CRV-2"), std::nullopt}));
        else
            QCOMPARE(issue.blockedBy.first(), (BlockerRef{board.issues.last().id, QStringLiteral("CRV-2"), blockerState}));
        QCOMPARE(issue.blockedBy.last(), (BlockerRef{std::nullopt, QStringLiteral("CRV-404"), std::nullopt}));
    }

    void mappingIntoAnIssue()
    {
        LocalBoardStore &s = store();
        IssueDraft d = draft(QStringLiteral("Map me"), QStringLiteral(" In Review "));
        d.description = QStringLiteral("   \n ");
        d.priority = 3;
        d.labels = {QStringLiteral("Bug")};
        QVERIFY(s.fileIssue(d).ok());
        // The clock counts in milliseconds, so this is five seconds. The state change that follows
        // must move updatedAt by that much and leave createdAt alone.
        m_clock.advance(5000);
        const QString id = load(s).value().issues.first().id;
        QVERIFY(s.setState(id, QStringLiteral("Todo")).ok());

        const Issue issue = load(s).value().issues.first().toIssue(s, {});
        QCOMPARE(issue.id, id);
        QCOMPARE(issue.nativeRef, JSONValue({{"board", QDir::cleanPath(boardPath())}}));
        QCOMPARE(issue.identifier, QStringLiteral("CRV-1"));
        QCOMPARE(issue.description, std::nullopt); // a blank description is not kept
        QCOMPARE(issue.priority, 3);
        QCOMPARE(issue.state, QStringLiteral("Todo"));
        // The branch name is the identifier in lower case behind a fixed folder: CRV-1 becomes
        // roduvize/crv-1.
        QCOMPARE(issue.branchName, QStringLiteral("roduvize/crv-1"));
        QCOMPARE(issue.url, std::nullopt);
        QCOMPARE(issue.labels, QStringList{"bug"});
        QVERIFY(issue.dispatchable);
        QCOMPARE(issue.createdAt, kStart);
        QCOMPARE(issue.updatedAt, kStart.addSecs(5));
    }

    void mappingSurvivesAnUnreadableBoard()
    {
        LocalBoardStore &s = store();
        IssueDraft blocked = draft(QStringLiteral("Blocked"));
        blocked.blockedBy = {QStringLiteral("CRV-1")};
        QVERIFY(s.fileIssue(draft(QStringLiteral("blocker"), QStringLiteral("Todo"))).ok());
        QVERIFY(s.fileIssue(blocked).ok());
        // The record is taken while the board can still be read; the broken text written next has
        // another size, so the cached board no longer applies.
        const BoardRecord record = load(s).value().issues.last();
        writeFile(boardPath(), "{ broken");
        const Issue issue = record.toIssue(s, {QStringLiteral("done")});
        QCOMPARE(issue.blockedBy, QList<BlockerRef>{(BlockerRef{std::nullopt, QStringLiteral("CRV-1"), std::nullopt})});
        QVERIFY(issue.dispatchable);
    }
};

PLINDOR_TEST_MAIN(TestBoardStore)
#include "tst_boardstore.moc"
