/*
 * Runs LocalTracker and the board store beneath it against real files in a temporary folder:
 * configuration, listing, edits, agent tools, and a board file that is broken, of the wrong kind
 * or rewritten by another program. A test files issues and acts on them through the tracker's
 * coroutines, which runTask drives to their end, then checks either the returned values or the
 * board as loaded under the store's lock. Numbering starts afresh in each new folder, so literal
 * identifiers such as CRV-2 depend on the order in which a test creates its issues.
 */
#include "support/FifoWatchdog.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "tracker/TrackerFactory.h"
#include "workflow/ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// The outcome of a tracker operation; the results have no empty state to wait in.
template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    // The lambda is called on the spot and its coroutine reaches both result and task through the
    // closure, a temporary that lives only until the end of this statement. So test::runTask has
    // to see the coroutine through before it returns; the dereference after it relies on the same
    // thing.
    std::optional<T> result;
    test::runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

// For literals in tests: a typo ends the whole run with the offending text, so it cannot pass for
// a result that merely compares unequal.
JSONValue json(const char *text)
{
    const auto value = JSONValue::parse(QByteArray(text));
    if (!value)
        qFatal("bad JSON in test: %s", text);
    return *value;
}

// Sets the title and state alone; tests that need labels, a priority or blockers fill them in on
// the returned draft.
IssueDraft draft(const QString &title, const QString &state)
{
    IssueDraft d;
    d.title = title;
    d.state = state;
    return d;
}

// The error of an outcome as users see it; "ok" when there is none.
template<typename T>
QString errorOf(const Result<T, TrackerError> &result)
{
    return result.ok() ? QStringLiteral("ok") : result.error().description();
}

// The type of what is at `path` itself, links not followed; 0 when nothing is there.
mode_t fileType(const QString &path)
{
    // Left uninitialised on purpose: it is read only when lstat returned 0. The S_IFMT mask drops
    // the permission bits, so two results compare by kind of file alone.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

} // namespace

// QTest calls init and cleanup around each test function, and around each row of those with a
// _data function, so every row starts with an empty folder and a new tracker.
class TestLocalTracker : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    // Works on the board at boardPath() with the default configuration. A second tracker that a
    // test makes for the same path gets the same store, so changes through either show up in both.
    std::shared_ptr<LocalTracker> m_tracker;

    // Where a tracker puts its board when the configuration names no path; the "defaults" row of
    // configuration() checks this. Tests that prepare files by hand before the store touches them
    // depend on it.
    QString boardPath() const { return m_dir->filePath(QStringLiteral(".roduvize/board.json")); }

    // Builds the configuration as if the given tracker section stood in the front matter of a
    // WORKFLOW.md in the temporary folder. The tests do not create that file; its path is what
    // gives a relative board path its base, so "boards/main.json" ends up inside m_dir.
    ServiceConfig config(const JSONValue::Object &tracker) const
    {
        JSONValue::Object section = tracker;
        section.emplace("kind", "local");
        const JSONValue::Object frontMatter{{"tracker", section}};
        return ServiceConfig::build(frontMatter, m_dir->filePath(QStringLiteral("WORKFLOW.md")), {});
    }
    // Stops with qFatal because QVERIFY and QCOMPARE leave the function with a bare return, which
    // a function that returns a value cannot do.
    std::shared_ptr<LocalTracker> localTracker(const JSONValue::Object &tracker = {}, const Environment &environment = {})
    {
        auto made = LocalTracker::create(config(tracker), environment);
        if (!made.ok())
            qFatal("tracker: %s", qPrintable(made.error().description()));
        return made.value();
    }
    // Reads the board back from the store. The guard is released only after the returned copy has
    // been built, so the copy stays valid and unchanged whatever the store does next.
    BoardFile board() const
    {
        std::lock_guard guard(m_tracker->store().lock());
        return m_tracker->store().load().value();
    }
    // Creates an issue and hands back what the tracker reported, including the id that later calls
    // need. The state goes in as written, which the listing tests use to store odd spellings.
    Issue file(const QString &title, const QString &state = QStringLiteral("Todo"))
    {
        return runTask(m_tracker->createIssue(draft(title, state))).value();
    }
    ToolResult call(const QString &tool, const JSONValue &arguments, const Issue &issue)
    {
        return runTask(m_tracker->callTool(tool, arguments, issue));
    }
    // Leaves valid JSON that is no valid board, since the prefix is a number. The board's folder
    // must exist already, which filing an issue sees to. A failed QVERIFY in here returns only
    // from this helper, so the calling test would carry on with the failure recorded.
    void breakBoard()
    {
        QFile file(boardPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"prefix\": 1}");
    }

private Q_SLOTS:
    // The folder comes first: config() derives the path of the workflow file, and with it the
    // board path, from m_dir.
    void init()
    {
        m_dir = new QTemporaryDir;
        m_tracker = localTracker();
    }
    // The tracker is let go before the folder, because deleting the QTemporaryDir removes the
    // files the tracker works on.
    void cleanup()
    {
        m_tracker.reset();
        delete m_dir;
        m_dir = nullptr;
    }

    // Each row gives the provider section and the board path and prefix it should lead to. The
    // prefix column means nothing in rows with an empty path, as the test returns before it looks
    // at it.
    void configuration_data()
    {
        QTest::addColumn<QString>("provider"); // JSON
        QTest::addColumn<QString>("expectedPath"); // relative to the workflow folder; empty: invalid
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("defaults") << "{}" << ".roduvize/board.json" << "CRV";
        QTest::newRow("relative path, prefix upper-cased") << R"({"path": "boards/main.json", "prefix": "web"})"
                                                           << "boards/main.json" << "WEB";
        QTest::newRow("whole value a variable") << R"({"path": "${BOARD_FILE}"})" << "from-env/b.json" << "CRV";
        QTest::newRow("variable inside") << R"({"path": "boards/$BOARD_NAME.json"})" << "boards/named.json" << "CRV";
        QTest::newRow("whole value an unset variable") << R"({"path": "$UNSET_BOARD"})" << "" << "";
        // BOARD_NAME is set in the test's environment and still the row must be refused: a
        // variable is expanded inside a path, as in boards/$BOARD_NAME.json, but a value that
        // begins with one and then goes on is invalid.
        QTest::newRow("whole value a variable, then more") << R"({"path": "$BOARD_NAME/b.json"})" << "" << "";
        QTest::newRow("blank path") << R"({"path": "  "})" << "" << "";
        // A number is taken as its text, 7 becoming "7". The next row shows that an empty prefix
        // is a choice of its own and does not fall back to CRV.
        QTest::newRow("numeric prefix") << R"({"path": "n.json", "prefix": 7})" << "n.json" << "7";
        QTest::newRow("empty prefix stays empty") << R"({"path": "e.json", "prefix": ""})" << "e.json" << "";
    }
    void configuration()
    {
        QFETCH(QString, provider);
        QFETCH(QString, expectedPath);
        QFETCH(QString, expectedPrefix);
        // BOARD_FILE holds an absolute path into the temporary folder, so its row can be checked
        // like the others, against m_dir joined with from-env/b.json.
        const Environment environment{{QStringLiteral("BOARD_FILE"), m_dir->filePath(QStringLiteral("from-env/b.json"))},
                                      {QStringLiteral("BOARD_NAME"), QStringLiteral("named")}};
        const auto made = LocalTracker::create(config({{"provider", *JSONValue::parse(provider)}}), environment);
        // An empty expected path marks a row that must be refused. The early return keeps the
        // checks below from asking a failed result for its value.
        if (expectedPath.isEmpty()) {
            QCOMPARE(made.error().description(), QStringLiteral("invalid_tracker_config: tracker.provider.path is invalid"));
            return;
        }
        QCOMPARE(made.value()->store().path(), m_dir->filePath(expectedPath));
        QCOMPARE(made.value()->store().prefix(), expectedPrefix);
        // The label is the bare file name: boards/main.json shows as main.json.
        QCOMPARE(made.value()->scopeLabel(), QFileInfo(expectedPath).fileName());
        QCOMPARE(made.value()->kind(), QStringLiteral("local"));
        QVERIFY(made.value()->canEdit());
    }

    void builtByTheFactory()
    {
        // The refusal checked at the end proves something only if the process itself lacks this
        // variable; were it set there, the path could resolve and the last check would fail for a
        // reason outside the code.
        QVERIFY(qEnvironmentVariableIsEmpty("PLINDOR_TEST_UNSET_BOARD"));
        const auto built = makeTracker(config({}), {});
        QCOMPARE(built.value()->kind(), QStringLiteral("local"));
        QVERIFY(dynamic_cast<LocalTracker *>(built.value().get()));
        // The path is resolved in the application's environment, never in the project's.
        const auto refused = makeTracker(config({{"provider", JSONValue{{"path", "$PLINDOR_TEST_UNSET_BOARD"}}}}),
                                         Environment{{QStringLiteral("PLINDOR_TEST_UNSET_BOARD"), m_dir->filePath(QStringLiteral("b.json"))}});
        QCOMPARE(refused.error().description(), QStringLiteral("invalid_tracker_config: tracker.provider.path is invalid"));
    }

    // Board states keep their spelling, while terminal states are trimmed and lower-cased into a
    // set for matching. Thus " Shipped " stays as it is among the columns and becomes "shipped"
    // among the terminal states.
    void statesFromTheConfiguration()
    {
        QCOMPARE(m_tracker->boardStates(), LocalTracker::defaultBoardStates());
        QCOMPARE(m_tracker->terminalStates(), (QSet<QString>{"done", "canceled"}));
        const auto custom = localTracker({{"board_states", JSONValue::array({"Open", " Shipped "})},
                                         {"terminal_states", JSONValue::array({" Shipped "})}});
        QCOMPARE(custom->boardStates(), QStringList({"Open", " Shipped "}));
        QCOMPARE(custom->terminalStates(), QSet<QString>{"shipped"});
    }

    // Makes a second tracker for the same path, as a configuration reload would, and compares the
    // two stores by address. The comment goes in through one tracker and the move through the
    // other; both must be present in the single record, so neither may overwrite the other's
    // change.
    void trackersOfOnePathShareTheStore()
    {
        const Issue first = file(QStringLiteral("one"));
        const auto reloaded = localTracker({{"provider", JSONValue{{"prefix", "OTHER"}}}});
        QCOMPARE(&reloaded->store(), &m_tracker->store());
        QVERIFY(runTask(reloaded->addComment(QStringLiteral("from the reload"), first)).ok());
        QVERIFY(runTask(m_tracker->moveIssue(first, QStringLiteral("Done"))).ok());
        const BoardRecord record = board().issues.first();
        QCOMPARE(record.state, QStringLiteral("Done"));
        QCOMPARE(record.comments.size(), 1);
        // The store keeps the prefix it was made with.
        QCOMPARE(runTask(reloaded->createIssue(draft(QStringLiteral("two"), QStringLiteral("Todo")))).value().identifier,
                 QStringLiteral("CRV-2"));
    }

    void listingByState()
    {
        file(QStringLiteral("a"), QStringLiteral("Todo"));
        file(QStringLiteral("b"), QStringLiteral(" TODO "));
        file(QStringLiteral("c"), QStringLiteral("Done"));
        file(QStringLiteral("d"), QStringLiteral("todo"));
        QStringList titles;
        const QList<Issue> listed = runTask(m_tracker->fetchIssuesInStates({QStringLiteral("todo ")})).value();
        for (const Issue &issue : listed)
            titles.append(issue.title);
        QCOMPARE(titles, QStringList({"a", "b", "d"}));
        QCOMPARE(runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Human Review")})).value().size(), 0);

        // With the file broken, a request that succeeds shows it never needed the file, and one
        // that does need it must report the failure instead of an empty list.
        breakBoard();
        QCOMPARE(runTask(m_tracker->fetchIssuesInStates({})).value().size(), 0); // the file is not read
        QVERIFY(runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Todo")})).error().description().startsWith(
            QStringLiteral("tracker_response: board file unreadable: ")));
    }

    void listingResolvesBlockers()
    {
        const Issue blocker = file(QStringLiteral("blocker"), QStringLiteral("In Progress"));
        IssueDraft blocked = draft(QStringLiteral("blocked"), QStringLiteral("Todo"));
        // A draft names its blockers by identifier, here CRV-1; the issue that comes back refers
        // to them by id, as the check on blockedBy shows.
        blocked.blockedBy = {blocker.identifier};
        const Issue created = runTask(m_tracker->createIssue(blocked)).value();
        QVERIFY(!created.dispatchable);
        QCOMPARE(created.blockedBy.first().id, blocker.id);

        // Only the blocker is moved, yet the listing of the blocked issue must show the new state
        // and turn dispatchable, because Done is a terminal state. A blocker's state copied at
        // creation would still read "In Progress" here.
        QVERIFY(runTask(m_tracker->moveIssue(blocker, QStringLiteral("Done"))).ok());
        const QList<Issue> listed = runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Todo")})).value();
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().dispatchable);
        QCOMPARE(listed.first().blockedBy.first().state, QStringLiteral("Done"));
    }

    void rereadingByIds()
    {
        const Issue a = file(QStringLiteral("a"));
        const Issue b = file(QStringLiteral("b"));
        const Issue c = file(QStringLiteral("c"));
        QStringList titles;
        // Ids that are not on the board are left out without an error, and the rest come in board
        // order, not in the order asked for: c, gone, a gives a, c.
        const QList<Issue> reread = runTask(m_tracker->fetchIssues({c.id, QStringLiteral("gone"), a.id})).value();
        for (const Issue &issue : reread)
            titles.append(issue.title);
        QCOMPARE(titles, QStringList({"a", "c"}));
        Q_UNUSED(b);
        // As with listing by state, an empty request is answered without the file, while a request
        // for a real id has to fail.
        breakBoard();
        QCOMPARE(runTask(m_tracker->fetchIssues({})).value().size(), 0);
        QVERIFY(!runTask(m_tracker->fetchIssues({a.id})).ok());
    }

    // Creation accepts a blank title, a state that is no column and a priority of 9, though the
    // agent tool's schema allows only 1 to 4. Labels are the exception: they are trimmed,
    // lower-cased and freed of duplicates, so " Signal " and "signal" leave one.
    void creatingKeepsTheStateAsGiven()
    {
        IssueDraft d = draft(QStringLiteral("  "), QStringLiteral("Someday"));
        d.labels = {QStringLiteral(" Signal "), QStringLiteral("signal")};
        d.priority = 9;
        const Issue issue = runTask(m_tracker->createIssue(d)).value();
        QCOMPARE(issue.identifier, QStringLiteral("CRV-1"));
        QCOMPARE(issue.title, QStringLiteral("  "));
        QCOMPARE(issue.state, QStringLiteral("Someday"));
        QCOMPARE(issue.labels, QStringList{"signal"});
        QCOMPARE(issue.priority, 9);
        // The issue is on the board, but "Someday" is none of the columns, so a listing of all
        // columns does not find it.
        QCOMPARE(runTask(m_tracker->fetchIssuesInStates(m_tracker->boardStates())).value().size(), 0);
    }

    void commentsMovesAndVanishedIssues()
    {
        const Issue issue = file(QStringLiteral("talk"));
        QVERIFY(runTask(m_tracker->addComment(QStringLiteral("  *hello*\n"), issue)).ok());
        // Takes the state as given, unlike the board_set_state tool, which turns a loose spelling
        // into the column's own.
        QVERIFY(runTask(m_tracker->transitionIssue(issue, QStringLiteral("in review"))).ok());
        const QList<BoardComment> comments = runTask(m_tracker->fetchComments(issue)).value();
        QCOMPARE(comments.size(), 1);
        QCOMPARE(comments.first().author, QStringLiteral("you"));
        QCOMPARE(comments.first().body, QStringLiteral("  *hello*\n"));
        QCOMPARE(board().issues.first().state, QStringLiteral("in review")); // not matched to a column

        // Deleted straight through the store, so the test is left holding an issue that no longer
        // exists. Changes to it must fail and name its id; reads treat it as absent and return
        // empty lists.
        QVERIFY(m_tracker->store().deleteIssue(issue.id).ok());
        const QString notFound = QStringLiteral("tracker_response: issue %1 not found").arg(issue.id);
        QCOMPARE(runTask(m_tracker->moveIssue(issue, QStringLiteral("Done"))).error().description(), notFound);
        QCOMPARE(runTask(m_tracker->transitionIssue(issue, QStringLiteral("Done"))).error().description(), notFound);
        QCOMPARE(runTask(m_tracker->addComment(QStringLiteral("x"), issue)).error().description(), notFound);
        QCOMPARE(runTask(m_tracker->fetchComments(issue)).value().size(), 0);
        QCOMPARE(runTask(m_tracker->fetchIssues({issue.id})).value().size(), 0);

        // An unreadable board is an error even where a missing issue is not, so an empty list of
        // comments cannot hide a broken file.
        breakBoard();
        QVERIFY(!runTask(m_tracker->fetchComments(issue)).ok());
    }

    // Whatever sits at the board path, only a regular file of a sane size is read, and nothing
    // else is ever replaced by a board: a link stays a link, its target untouched.
    void boardPathThatIsNoRegularFile_data()
    {
        // The setup is a keyword, or "link:" followed by the link's target, taken relative to the
        // temporary folder unless it starts with a slash.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("detail");
        const QString link = QStringLiteral("the board path is a symbolic link, not a regular file");
        QTest::newRow("FIFO") << "fifo" << "the board path is not a regular file";
        QTest::newRow("folder") << "folder" << "the board path is not a regular file";
        QTest::newRow("link to a FIFO") << "link:pipe" << link;
        QTest::newRow("link to /dev/zero") << "link:/dev/zero" << link;
        QTest::newRow("link to a board") << "link:elsewhere.json" << link;
        QTest::newRow("dangling link") << "link:missing.json" << link;
        QTest::newRow("larger than the cap") << "large" << "the board file is larger than 64 MiB";
    }
    void boardPathThatIsNoRegularFile()
    {
        QFETCH(QString, setup);
        QFETCH(QString, detail);
        // No issue has been filed yet, so the store has not made the folder that the entry is to
        // be placed in.
        QVERIFY(QDir().mkpath(QFileInfo(boardPath()).path()));
        const QByteArray path = QFile::encodeName(boardPath());
        // The pipe and the second board are made for every row, not just for the links to them,
        // which lets the checks at the end be the same for all rows.
        const QString pipe = m_dir->filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.json"));
        {
            QFile other(elsewhere);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write(R"({"prefix": "CRV", "next_number": 1, "issues": []})");
        }
        const QByteArray elsewhereBefore = test::fileBytes(elsewhere);
        QString linkTarget;
        if (setup == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (setup == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(boardPath()));
        } else if (setup == QLatin1String("large")) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            // One byte past the limit, the smallest size that has to be refused.
            QCOMPARE(::ftruncate(fd, LocalBoardStore::kMaxFileBytes + 1), 0); // sparse: costs no disk
            ::close(fd);
        } else {
            // Drops the five characters of "link:", so "link:pipe" gives "pipe" and then the full
            // path in m_dir. A relative target left as it is would be looked up from the link's
            // own folder, .roduvize, and miss the pipe and the second board.
            linkTarget = setup.mid(5);
            if (!linkTarget.startsWith(u'/'))
                linkTarget = m_dir->filePath(linkTarget);
            QCOMPARE(::symlink(QFile::encodeName(linkTarget).constData(), path.constData()), 0);
        }
        // Taken before the tracker runs, so that the entry can be shown to be of the same kind
        // afterwards.
        const mode_t type = fileType(boardPath());
        const QString expected = QStringLiteral("tracker_response: board file unreadable: ") + detail;

        {
            // Opening a FIFO to read waits until someone opens it to write, so a store that did so
            // would hang the test. The watchdog is given the FIFO this row could lead to, either
            // the board path itself or the pipe behind a link, and lives just for these two calls.
            test::FifoWatchdog watchdog(setup == QLatin1String("fifo") ? boardPath() : pipe);
            QCOMPARE(errorOf(runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Todo")}))), expected);
            // Creating has to read the board first, so it reports the same read error as listing
            // and not a failed write.
            QCOMPARE(errorOf(runTask(m_tracker->createIssue(draft(QStringLiteral("new"), QStringLiteral("Todo"))))), expected);
        }
        QCOMPARE(fileType(boardPath()), type);
        if (!linkTarget.isEmpty())
            QCOMPARE(QFile::symLinkTarget(boardPath()), linkTarget);
        // A write that followed the link would have changed this file, or, for the dangling link,
        // created missing.json, which the next check rules out.
        QCOMPARE(test::fileBytes(elsewhere), elsewhereBefore);
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing.json"))));
        // The folder holds the one entry and no leftover temporary file. QDir::System is needed
        // for the listing to include a FIFO or a dangling link.
        QCOMPARE(QDir(QFileInfo(boardPath()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("board.json")});
    }

    // A store killed in the middle of a write leaves its temporary file behind; the next write
    // sweeps up such files, and only those: old, unlocked and named the way the store names them.
    void staleTemporaryFilesAreSwept()
    {
        const QDir folder(QFileInfo(boardPath()).path());
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        // Both names end in hex digits, and a single digit counts as well as sixteen. They are old
        // and unlocked, so nothing speaks for keeping them.
        const QStringList swept{".board.json.tmp-1a2b3c4d5e6f7a8b", ".board.json.tmp-0"};
        const QStringList kept{".board.json.tmp-9f8e",    // young: a writer may still be at it
                               ".board.json.tmp-7c7c",    // old but locked by a live writer
                               ".board.json.tmp-zz",      // not the store's naming
                               ".board.json.tmp-",
                               "board.json.tmp-1a2b",
                               ".other.json.tmp-1a2b",
                               ".board.json.tmp-1a2b.keep"};
        // An hour back, well past the age at which the store takes a temporary file for abandoned.
        const struct timespec hourAgo{::time(nullptr) - 3600, 0};
        const struct timespec times[2] = {hourAgo, hourAgo};
        for (const QString &name : swept + kept) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("partial board");
            file.close();
            // This one file keeps its fresh time, which makes its age the only reason to spare it.
            // All the others are aged, so each of them has to be spared for its lock or its name.
            if (name != QLatin1String(".board.json.tmp-9f8e"))
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file.fileName()).constData(), times, 0), 0);
        }
        // Stands in for a live writer. An flock lock belongs to the open file, not to the process,
        // so it also blocks the store's own attempt although both run in this process; a lock made
        // with fcntl would not.
        const int held = ::open(QFile::encodeName(folder.filePath(QStringLiteral(".board.json.tmp-7c7c"))).constData(),
                                O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX), 0);

        // Any change to the board will do here: the sweep happens as part of writing it.
        file(QStringLiteral("after a crash"));
        ::close(held);
        QStringList left = folder.entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected = kept + QStringList{QStringLiteral("board.json")};
        expected.sort();
        QCOMPARE(left, expected);
    }

    // Another program writing the board over and over while the store changes it: the store
    // may refuse a change when the file keeps changing, but it never puts its board in place of
    // a version it has not read.
    void outsideWritesAreNeverLostSilently()
    {
        // The two sides work on different issues: the store moves only the first, the outside
        // thread labels only the second, at index 1. A missing label therefore means that a whole
        // version of the file was written over.
        const Issue ours = file(QStringLiteral("ours"));
        file(QStringLiteral("theirs"));
        const QString path = boardPath();
        // Lies in the board's own folder so that the rename replaces the board in one step, within
        // one file system. Its name does not fit the store's temporary files, so the sweep passes
        // it by.
        const QByteArray outsideTemp = QFile::encodeName(m_dir->filePath(QStringLiteral(".roduvize/outside-editor.tmp")));

        constexpr int kOutsideWrites = 1000;
        // The flag and the counters are atomic because both threads use them while they run.
        // lastLabel is a plain string: only the outside thread touches it until join() hands it
        // over.
        std::atomic<bool> outsideDone = false;
        std::atomic<int> lost = 0;
        std::atomic<int> badReads = 0;
        QString lastLabel;
        std::thread outside([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Each round reads the board, looks for the label of the round before, adds one of its
            // own and puts the new version in place. It ends after 1000 writes or 20 seconds,
            // whichever comes first, so a slow machine shortens the test instead of stalling it.
            for (int i = 0; i < kOutsideWrites && std::chrono::steady_clock::now() < deadline; ++i) {
                // The store shows a displaced version for an instant while it checks it (longer
                // when the machine is busy and the store's thread waits for a core); a version
                // that was really written over stays missing.
                std::optional<BoardFile> board;
                const auto givenUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::generousWaitMs);
                for (;;) {
                    auto read = BoardFile::decode(test::fileBytes(path));
                    // Whatever lies at the path must decode at any moment; a half-written board
                    // would be counted here and fail the test after the join.
                    if (!read.ok()) {
                        ++badReads;
                        break;
                    }
                    board = std::move(read).value();
                    // The first round has no earlier label to look for. Later ones need check only
                    // the latest, since each version is built on a board that was read with the
                    // earlier labels in it.
                    if (lastLabel.isEmpty() || board->issues[1].labels.contains(lastLabel))
                        break;
                    // Still missing after the full wait, so the version that carried the label was
                    // really replaced. One such case is enough to fail the test.
                    if (std::chrono::steady_clock::now() > givenUp) {
                        ++lost;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!board)
                    break;
                lastLabel = QStringLiteral("outside-%1").arg(i);
                board->issues[1].labels.append(lastLabel);
                const QByteArray bytes = board->encode();
                const int fd = ::open(outsideTemp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != ssize_t(bytes.size())) {
                    ++badReads;
                    break;
                }
                // Each version gets a time of its own: the store tells versions apart by inode,
                // size and modification time, and the file system's clock ticks too coarsely
                // for writes this rapid.
                struct timespec now;
                ::clock_gettime(CLOCK_REALTIME, &now);
                // Set before the rename, so the version already carries its own time when it first
                // appears at the board path.
                const struct timespec times[2] = {now, now};
                ::futimens(fd, times);
                ::close(fd);
                ::rename(outsideTemp.constData(), QFile::encodeName(path).constData());
            }
            // Reached from every way out of the loop, early breaks included; otherwise the main
            // thread would go on saving forever.
            outsideDone = true;
        });

        int saved = 0;
        int refused = 0;
        while (!outsideDone) {
            const QString state = (saved + refused) % 2 ? QStringLiteral("Todo") : QStringLiteral("In Progress");
            const auto result = runTask(m_tracker->moveIssue(ours, state));
            // A refusal is a fair outcome as long as it is the write that was refused. Any other
            // error fails the test at once.
            if (result.ok())
                ++saved;
            else if (result.error().description().startsWith(QStringLiteral("tracker_request: board write failed: ")))
                ++refused;
            else
                QFAIL(qPrintable(result.error().description()));
        }
        outside.join();
        QCOMPARE(badReads.load(), 0);
        QCOMPARE(lost.load(), 0);
        // Without this, a store that refused every change would pass, having lost nothing.
        QVERIFY(saved > 0);
        // The outside loop checks a label only in the following round, so the last one written has
        // to be looked for here.
        QVERIFY(board().issues[1].labels.contains(lastLabel));
        QCOMPARE(QDir(QFileInfo(path).path()).entryList({QStringLiteral(".board.json.tmp-*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        qInfo("%d saves, %d refused while the file kept changing", saved, refused);
    }

    void toolSpecs()
    {
        // Uses its own states to show that the allowed ones, in the description as well as in the
        // schema, come from the configuration.
        const auto custom = localTracker({{"board_states", JSONValue::array({"Open", "Closed"})}});
        const QList<AgentToolSpec> specs = custom->agentToolSpecs();
        QStringList names;
        for (const AgentToolSpec &spec : specs)
            names.append(spec.name);
        QCOMPARE(names, QStringList({"board_get_issue", "board_set_state", "board_comment", "board_create_issue"}));
        QCOMPARE(specs[0].mutates, false);
        QVERIFY(specs[1].mutates && specs[2].mutates && specs[3].mutates);
        QCOMPARE(specs[0].inputSchema, json(R"({"type": "object", "properties": {}})"));
        QCOMPARE(specs[1].description,
                 QStringLiteral("Move the current issue to another workflow state. Allowed states: Open, Closed."));
        QCOMPARE(specs[1].inputSchema, json(R"({"type": "object", "required": ["state"],
            "properties": {"state": {"type": "string", "enum": ["Open", "Closed"]}}})"));
        QCOMPARE(specs[2].inputSchema, json(R"({"type": "object", "required": ["body"],
            "properties": {"body": {"type": "string"}}})"));
        // The state is free text here, without the enum that board_set_state has, which fits
        // followUps(), where " someday " is stored as given.
        QCOMPARE(specs[3].inputSchema, json(R"({"type": "object", "required": ["title"], "properties": {
            "title": {"type": "string"}, "description": {"type": "string"},
            "priority": {"type": "integer", "minimum": 1, "maximum": 4}, "state": {"type": "string"}}})"));
    }

    void toolCalls_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("output");
        QTest::newRow("get issue") << "board_get_issue" << "null" << true
                                   << R"({"identifier": "CRV-1", "title": "Current", "description": "", "state": "Todo",
                                          "priority": null, "labels": [], "comments": []})";
        QTest::newRow("set state, loose spelling") << "board_set_state" << R"({"state": " in progress "})" << true
                                                   << R"({"ok": true, "state": "In Progress"})";
        // An unknown state is quoted trimmed, and the message lists the columns so that the caller
        // can pick a valid one.
        QTest::newRow("set state, unknown") << "board_set_state" << R"({"state": " Shipped "})" << false
                                            << R"({"error": "unknown state 'Shipped'. Allowed: Backlog, Todo, In Progress, Human Review, Done, Canceled"})";
        // A state that is blank after trimming counts as missing, and so does one that is not
        // text, as in the array row below.
        QTest::newRow("set state, blank") << "board_set_state" << R"({"state": " \n "})" << false
                                          << R"({"error": "missing 'state'"})";
        QTest::newRow("set state, array") << "board_set_state" << R"({"state": ["Done"]})" << false
                                          << R"({"error": "missing 'state'"})";
        QTest::newRow("comment") << "board_comment" << R"({"body": " notes "})" << true << R"({"ok": true})";
        // A number is accepted as text, unlike null, an array or an object;
        // toolEffectsOnTheBoard() checks that "42" is what gets stored.
        QTest::newRow("comment, number") << "board_comment" << R"({"body": 42})" << true << R"({"ok": true})";
        QTest::newRow("comment, null") << "board_comment" << R"({"body": null})" << false << R"({"error": "missing 'body'"})";
        QTest::newRow("comment, no arguments") << "board_comment" << "null" << false << R"({"error": "missing 'body'"})";
        QTest::newRow("create") << "board_create_issue" << R"({"title": "Follow up"})" << true
                                << R"({"ok": true, "identifier": "CRV-2"})";
        QTest::newRow("create, object title") << "board_create_issue" << R"({"title": {}})" << false
                                              << R"({"error": "missing 'title'"})";
        // Names must match exactly: the right letters in another case are still an unsupported
        // tool.
        QTest::newRow("unknown tool") << "Board_Get_Issue" << "{}" << false << R"({"error": "unsupported tool 'Board_Get_Issue'"})";
    }
    void toolCalls()
    {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QFETCH(bool, success);
        QFETCH(QString, output);
        const Issue current = file(QStringLiteral("Current"));
        // The raw bytes are read past the store, so even a rewrite with the same content in
        // another layout would show up after a failed call.
        const QByteArray before = [&] {
            QFile f(boardPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const ToolResult result = call(tool, *JSONValue::parse(arguments), current);
        QCOMPARE(result.output, *JSONValue::parse(output));
        QCOMPARE(result.success, success);
        if (!success) {
            QFile f(boardPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before); // a failed call changes nothing
        }
    }

    void toolEffectsOnTheBoard()
    {
        const Issue current = file(QStringLiteral("Current"));
        QVERIFY(call(QStringLiteral("board_comment"), json(R"({"body": 42})"), current).success);
        // The loose spelling is answered and also stored as the column's own, "Human Review", so
        // the issue stays in a column.
        QVERIFY(call(QStringLiteral("board_set_state"), json(R"({"state": "human review"})"), current).success);
        const BoardRecord record = board().issues.first();
        QCOMPARE(record.state, QStringLiteral("Human Review"));
        // Comments made by the tool are signed "agent", while those made through addComment() are
        // signed "you".
        QCOMPARE(record.comments.first().author, QStringLiteral("agent"));
        QCOMPARE(record.comments.first().body, QStringLiteral("42"));

        const JSONValue got = call(QStringLiteral("board_get_issue"), {}, current).output;
        QCOMPARE(got.lookupPath(u"comments")->toArray().first().lookup(u"author"_s), JSONValue("agent"));
        // The closing Z marks the time as UTC.
        QVERIFY(got.lookupPath(u"comments")->toArray().first().lookup(u"at"_s)->toString().endsWith(u'Z'));
    }

    // Shows what a new issue gets from loosely typed arguments. A priority that is no whole
    // number, such as 2.5 or true, is dropped without failing the call, while "2" is read as 2.
    // Without a state the issue goes to Backlog.
    void followUps_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<std::optional<qint64>>("priority");
        QTest::addColumn<QString>("state");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::newRow("title only") << R"({"title": " Only a title "})" << std::optional<qint64>() << "Backlog"
                                    << std::optional<QString>();
        QTest::newRow("priority as text") << R"({"title": "t", "priority": "2"})" << std::optional<qint64>(2) << "Backlog"
                                          << std::optional<QString>();
        QTest::newRow("fractional priority dropped") << R"({"title": "t", "priority": 2.5})" << std::optional<qint64>()
                                                     << "Backlog" << std::optional<QString>();
        QTest::newRow("state and description kept as given")
            << R"({"title": "t", "state": " someday ", "description": " why ", "priority": true})"
            << std::optional<qint64>() << " someday " << std::optional<QString>(" why ");
    }
    void followUps()
    {
        QFETCH(QString, arguments);
        QFETCH(std::optional<qint64>, priority);
        QFETCH(QString, state);
        QFETCH(std::optional<QString>, description);
        const Issue current = file(QStringLiteral("Current"));
        QVERIFY(call(QStringLiteral("board_create_issue"), *JSONValue::parse(arguments), current).success);
        const BoardFile after = board();
        // The current issue took number 1 and the follow-up 2, which leaves 3 as the next.
        QCOMPARE(after.nextNumber, 3);
        const BoardRecord record = after.issues.last();
        QCOMPARE(record.identifier, QStringLiteral("CRV-2"));
        QCOMPARE(record.priority, priority);
        QCOMPARE(record.state, state);
        QCOMPARE(record.description, description);
        QCOMPARE(record.labels, QStringList{"follow-up"});
        QVERIFY(record.blockedBy.isEmpty());
        QVERIFY(after.issues.first().comments.isEmpty()); // the current issue is not touched
        // Just the first row has a title with blanks around it, and they must survive; the other
        // rows use "t".
        if (arguments.contains(QLatin1String("Only a title")))
            QCOMPARE(record.title, QStringLiteral(" Only a title "));
    }

    void toolsOnAVanishedIssueOrBrokenBoard()
    {
        const Issue current = file(QStringLiteral("Current"));
        QVERIFY(m_tracker->store().deleteIssue(current.id).ok());
        const QString notFound = QStringLiteral("tracker_response: issue %1 not found").arg(current.id);
        // board_get_issue finds nothing and has a short message of its own; the tools that change
        // the issue pass on the tracker's error, id included.
        QCOMPARE(call(QStringLiteral("board_get_issue"), {}, current).output, JSONValue({{"error", "issue not found"}}));
        QCOMPARE(call(QStringLiteral("board_set_state"), json(R"({"state": "Done"})"), current).output,
                 JSONValue({{"error", notFound}}));
        QCOMPARE(call(QStringLiteral("board_comment"), json(R"({"body": "x"})"), current).output,
                 JSONValue({{"error", notFound}}));

        breakBoard();
        // One set of arguments holds what each of the four tools requires, so none can fail for a
        // missing argument and the error has to come from the board file.
        for (const char *tool : {"board_get_issue", "board_set_state", "board_comment", "board_create_issue"}) {
            const ToolResult result = call(QString::fromLatin1(tool), json(R"({"state": "Done", "body": "b", "title": "t"})"), current);
            QVERIFY2(!result.success, tool);
            QVERIFY2(result.output.lookup(u"error"_s)->toString().startsWith(
                         QStringLiteral("tracker_response: board file unreadable: ")),
                     tool);
        }
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file and
// not in a header.
PLINDOR_TEST_MAIN(TestLocalTracker)
#include "tst_localtracker.moc"
