// Load, change one issue and save on a local board of 5,000 issues with comments.
#include "BenchSupport.h"

#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>

using namespace corvane;

namespace {

constexpr int kIssues = 5000;
constexpr int kCommentsPerIssue = 3;

BoardFile makeBoard()
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1738314900, Qt::UTC);
    const QStringList states{"Backlog", "Todo", "In Progress", "Human Review", "Done", "Canceled"};
    BoardFile board{QStringLiteral("CRV"), kIssues + 1, {}};
    board.issues.reserve(kIssues);
    for (int i = 1; i <= kIssues; ++i) {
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
    const struct timespec when{1738314900 + round, 0};
    const struct timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".roduvize/board.json"));
    LocalBoardStore &store = LocalBoardStore::shared(path, QStringLiteral("CRV"));

    const BoardFile board = makeBoard();
    {
        std::lock_guard guard(store.lock());
        (void)store.load();
        if (!store.save(board).ok())
            qFatal("could not write the board");
    }
    bench::report(QStringLiteral("board of %1 issues: file size").arg(kIssues), double(QFile(path).size()) / 1e6,
                  QStringLiteral("MB"));

    constexpr int kLoads = 20;
    int round = 0;
    const double cold = bench::timeIt(kLoads, [&] {
        touch(path, ++round);
        std::lock_guard guard(store.lock());
        if (!store.load().ok())
            qFatal("load failed");
    });
    bench::report(QStringLiteral("load after a change on disk (read and decode)"), cold / kLoads * 1e3, QStringLiteral("ms/op"));

    constexpr int kCachedLoads = 2000;
    const double cached = bench::timeIt(kCachedLoads, [&] {
        std::lock_guard guard(store.lock());
        (void)store.load();
    });
    bench::report(QStringLiteral("load of an unchanged board (cache)"), cached / kCachedLoads * 1e6, QStringLiteral("us/op"));

    const double encode = bench::timeIt(kLoads, [&] { (void)board.encode(); });
    bench::report(QStringLiteral("encode the board"), encode / kLoads * 1e3, QStringLiteral("ms/op"));

    // What a poll tick does with the board: every record mapped, blockers resolved.
    constexpr int kTicks = 20;
    const double mapping = bench::timeIt(kTicks, [&] {
        BoardFile current;
        {
            std::lock_guard guard(store.lock());
            current = store.load().value();
        }
        const QList<Issue> issues = current.toIssues([](const BoardRecord &) { return true; }, store.path(),
                                                     {QStringLiteral("done"), QStringLiteral("canceled")});
        if (issues.size() != kIssues)
            qFatal("lost issues");
    });
    bench::report(QStringLiteral("map every issue into a tracker issue"), mapping / kTicks * 1e3, QStringLiteral("ms/op"));

    constexpr int kChanges = 50;
    const QString id = board.issues[kIssues / 2].id;
    int change = 0;
    const double changes = bench::timeIt(kChanges, [&] {
        if (!store.setState(id, ++change % 2 ? QStringLiteral("Done") : QStringLiteral("Todo")).ok())
            qFatal("change failed");
    });
    bench::report(QStringLiteral("change one issue and save (setState)"), changes / kChanges * 1e3, QStringLiteral("ms/op"));

    const double comments = bench::timeIt(kChanges, [&] {
        if (!store.addComment(id, QStringLiteral("one more note"), QStringLiteral("agent")).ok())
            qFatal("comment failed");
    });
    bench::report(QStringLiteral("comment on one issue and save (addComment)"), comments / kChanges * 1e3,
                  QStringLiteral("ms/op"));
    return 0;
}
