// Load, encode, map, change one issue and save on local boards of 500, 5,000 and 50,000 issues
// with comments. Each figure is also given per issue, with its growth from the board ten times
// smaller: near 1x the work grows with the board, well above it something is worse than linear.
#include "BenchSupport.h"

#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>

using namespace corvane;

namespace {

// Ascending and ten times apart, because GrowthReport compares a size with the figure stored for a
// tenth of it.
constexpr int kSizes[] = {500, 5000, 50000};
constexpr int kCommentsPerIssue = 3;
// Every round does about this many issues' worth of work, whatever the board's size, so the
// rounds of the small boards are not lost in the timer's noise.
constexpr int kIssuesPerRound = 50000;
constexpr int kRounds = 5;

// Builds the board in memory; apart from the random ids its content depends on the issue count
// alone, so runs are comparable. Identifiers run from CRV-1 to CRV-n, and `issues + 1` is the
// first number not taken.
BoardFile makeBoard(int issues)
{
    // One fixed time for all issues and comments, rather than the clock, keeps the content the
    // same from run to run.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1738314900, Qt::UTC);
    const QStringList states{"Backlog", "Todo", "In Progress", "Human Review", "Done", "Canceled"};
    BoardFile board{QStringLiteral("CRV"), issues + 1, {}};
    board.issues.reserve(issues);
    for (int i = 1; i <= issues; ++i) {
        BoardRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.identifier = QStringLiteral("CRV-%1").arg(i);
        record.title = QStringLiteral("Issue number %1 with a title of ordinary length").arg(i);
        record.description = QStringLiteral("## Goal\n\nMake part %1 of the app do what the user expects, "
                                            "with tests. Keep the change small and explain it in the PR.\n")
                                 .arg(i);
        record.priority = 1 + i % 4;
        record.state = states[i % states.size()];
        record.labels = {QStringLiteral("backend"), QStringLiteral("follow-up")};
        // Every tenth issue is blocked by the one before it, CRV-10 by CRV-9, which gives the
        // mapping 50 links to resolve on a board of 500.
        if (i > 1 && i % 10 == 0)
            record.blockedBy = {QStringLiteral("CRV-%1").arg(i - 1)};
        record.createdAt = at;
        record.updatedAt = at;
        for (int c = 0; c < kCommentsPerIssue; ++c)
            record.appendComment(QStringLiteral("Progress note %1: ran the checks, all green. Opened a pull request.").arg(c),
                                 c % 2 ? QStringLiteral("agent") : QStringLiteral("you"), at);
        board.issues.append(std::move(record));
    }
    return board;
}

// Moves the file's modification time so that the next load reads and decodes it again.
void touch(const QString &path, int round)
{
    // Steps by a whole second per round, so two successive times differ even on a file system that
    // stores coarse timestamps. The content of the file is untouched.
    const struct timespec when{1738314900 + round, 0};
    const struct timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    // The reports live outside the loop over sizes, since each needs the figure of the smaller
    // board to print its growth.
    bench::GrowthReport loads(QStringLiteral("load after a change on disk (read and decode)"), QStringLiteral("issue"));
    bench::GrowthReport cachedLoads(QStringLiteral("load of an unchanged board (cache)"), QStringLiteral("issue"));
    bench::GrowthReport encodes(QStringLiteral("encode the board"), QStringLiteral("issue"));
    bench::GrowthReport mappings(QStringLiteral("map every issue into a tracker issue"), QStringLiteral("issue"));
    bench::GrowthReport changes(QStringLiteral("change one issue and save (setState)"), QStringLiteral("issue"));
    bench::GrowthReport comments(QStringLiteral("comment on one issue and save (addComment)"), QStringLiteral("issue"));

    for (const int size : kSizes) {
        // A folder per size gives each board its own file and store, so no size starts from the
        // data of another.
        const QString path = dir.filePath(QStringLiteral("%1/.roduvize/board.json").arg(size));
        LocalBoardStore &store = LocalBoardStore::shared(path, QStringLiteral("CRV"));
        const BoardFile board = makeBoard(size);
        {
            // load() and save() are called with the store's lock held by the caller. The inner
            // block releases it before the measurements, which take it again for each operation.
            std::lock_guard guard(store.lock());
            (void)store.load();
            if (!store.save(board).ok())
                qFatal("could not write the board of %d issues", size);
        }
        bench::report(QStringLiteral("board of %1 issues: file size").arg(size), double(QFile(path).size()) / 1e6,
                      QStringLiteral("MB"));
        // Gives 100 operations a round at 500 issues, 10 at 5000 and 1 at 50000.
        const int repeats = std::max(1, kIssuesPerRound / size);

        // Counts on through all rounds, up to 500 on the smallest board, so no load meets a
        // modification time used before.
        int round = 0;
        loads.add(size, bench::medianSecondsPerOperation(kRounds, repeats, [&] {
                      touch(path, ++round);
                      std::lock_guard guard(store.lock());
                      if (!store.load().ok())
                          qFatal("load failed");
                  }));
        // Runs after the loads above, whose last touch was followed by a load, so the file is
        // unchanged here. It repeats a fixed 1000 times because `repeats` would be 1 on the
        // largest board, too few for such a short operation.
        cachedLoads.add(size, bench::medianSecondsPerOperation(kRounds, 1000, [&] {
                            std::lock_guard guard(store.lock());
                            (void)store.load();
                        }));
        // Works on the board in memory, without store or lock, so the figure has no file access in
        // it.
        encodes.add(size, bench::medianSecondsPerOperation(kRounds, repeats, [&] { (void)board.encode(); }));

        // What a poll tick does with the board: every record mapped, blockers resolved.
        mappings.add(size, bench::medianSecondsPerOperation(kRounds, repeats, [&] {
                         BoardFile current;
                         {
                             // The lock covers fetching the board only; the mapping runs on the
                             // local BoardFile after it is released. The figure therefore includes
                             // a load of the unchanged file.
                             std::lock_guard guard(store.lock());
                             current = store.load().value();
                         }
                         const QList<Issue> issues = current.toIssues([](const BoardRecord &) { return true; },
                                                                      store.path(),
                                                                      {QStringLiteral("done"), QStringLiteral("canceled")});
                         // The filter accepts every record, so a different count means the mapping
                         // dropped or added issues.
                         if (issues.size() != size)
                             qFatal("lost issues");
                     }));

        // Takes an issue from the middle, CRV-251 on the board of 500, so a search from either end
        // would pass about half of the list.
        const QString id = board.issues[size / 2].id;
        int change = 0;
        changes.add(size, bench::medianSecondsPerOperation(kRounds, repeats, [&] {
                        if (!store.setState(id, ++change % 2 ? QStringLiteral("Done") : QStringLiteral("Todo")).ok())
                            qFatal("change failed");
                    }));
        // Comes last because the notes stay: the 500 calls on the smallest board add 500 comments
        // to one issue, which would otherwise weigh on the other figures.
        comments.add(size, bench::medianSecondsPerOperation(kRounds, repeats, [&] {
                         if (!store.addComment(id, QStringLiteral("one more note"), QStringLiteral("agent")).ok())
                             qFatal("comment failed");
                     }));
    }
    return 0;
}
