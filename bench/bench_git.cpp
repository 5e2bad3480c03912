// Populates a task workspace from a project of 10,000 commits and 5,000 files and saves task
// branches of 20 commits back, next to a plain `git clone --no-local` and `git fetch` of the same
// repository in the same run: what the hardening costs. Each pair runs in interleaved rounds
// (the order swapping every round), so a busy machine slows both alike; the minimum and median of
// each and the ratio of the medians are printed. Usage: bench_git [save rounds]

#include "BenchSupport.h"

#include "git/GitDelivery.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <vector>

using namespace corvane;

namespace {

constexpr int fileCount = 5000;
constexpr int commitCount = 10000;
constexpr int branchCommits = 20;
constexpr int populateRounds = 3;
constexpr int defaultSaveRounds = 40;

QProcessEnvironment gitEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_AUTHOR_NAME", "Bench");
    env.insert("GIT_AUTHOR_EMAIL", "bench@example.com");
    env.insert("GIT_COMMITTER_NAME", "Bench");
    env.insert("GIT_COMMITTER_EMAIL", "bench@example.com");
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    return env;
}

void git(const QString &directory, const QStringList &arguments, const QByteArray &input = {},
         const QProcessEnvironment &extra = {})
{
    QProcess process;
    QProcessEnvironment env = gitEnvironment();
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.start("git", QStringList{"-C", directory} + arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(' ')), process.readAllStandardError().constData());
}

// One fast-import stream: every file in the first commit, then one file changed per commit.
QByteArray projectHistory()
{
    QByteArray stream;
    stream.reserve(64 * 1024 * 1024);
    for (int c = 0; c < commitCount; ++c) {
        const QByteArray message = "commit " + QByteArray::number(c) + "\n";
        stream += "commit refs/heads/main\nmark :" + QByteArray::number(c + 1) + "\n";
        stream += "committer Bench <bench@example.com> " + QByteArray::number(1700000000 + c) + " +0000\n";
        stream += "data " + QByteArray::number(message.size()) + "\n" + message;
        if (c > 0)
            stream += "from :" + QByteArray::number(c) + "\n";
        const auto file = [&](int f, int version) {
            const QByteArray content = "file " + QByteArray::number(f) + " version " + QByteArray::number(version)
                                       + "\n" + QByteArray(200, 'x') + "\n";
            stream += "M 100644 inline src/dir" + QByteArray::number(f % 50) + "/file" + QByteArray::number(f)
                      + ".txt\ndata " + QByteArray::number(content.size()) + "\n" + content;
        };
        if (c == 0) {
            for (int f = 0; f < fileCount; ++f)
                file(f, 0);
        } else {
            file(c % fileCount, c);
        }
        stream += "\n";
    }
    return stream;
}

double seconds(const std::function<void()> &body)
{
    return bench::timeIt(1, body);
}

// The times of one side of a pair.
struct Samples
{
    std::vector<double> values;

    double min() const { return *std::min_element(values.begin(), values.end()); }
    double median() const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
};

// Runs `ours` and `peer` in `rounds` interleaved rounds, the order swapping every round; `prepare`
// makes round `round`'s fresh input for both beforehand, untimed.
std::pair<Samples, Samples> interleaved(int rounds, const std::function<void(int)> &prepare,
                                        const std::function<void(int)> &ours, const std::function<void(int)> &peer)
{
    Samples a, b;
    for (int round = 0; round < rounds; ++round) {
        prepare(round);
        if (round % 2 == 0) {
            a.values.push_back(seconds([&] { ours(round); }));
            b.values.push_back(seconds([&] { peer(round); }));
        } else {
            b.values.push_back(seconds([&] { peer(round); }));
            a.values.push_back(seconds([&] { ours(round); }));
        }
    }
    return {a, b};
}

void reportPair(const QString &ours, const QString &peer, const std::pair<Samples, Samples> &times)
{
    const auto &[a, b] = times;
    bench::report(ours + ", min", a.min() * 1000, "ms");
    bench::report(ours + ", median", a.median() * 1000, "ms");
    bench::report(peer + ", min", b.min() * 1000, "ms");
    bench::report(peer + ", median", b.median() * 1000, "ms");
    bench::report(ours + " / " + peer + " (medians, " + QString::number(a.values.size()) + " rounds)",
                  a.median() / b.median(), "x");
}

// Commits `count` changes of tracked files on a new branch `branch` of `workspace`, made from `start`.
void commitBranch(const QString &workspace, const QString &branch, const QString &start, int count)
{
    git(workspace, {"checkout", "--quiet", "-b", branch, start});
    for (int c = 0; c < count; ++c) {
        const int f = c * 50 + 1; // a tracked file of src/dir1
        const QString file = workspace + "/src/dir1/file" + QString::number(f) + ".txt";
        QFile out(file);
        if (!out.open(QIODevice::Append) || out.write("agent change " + branch.toUtf8() + "\n") < 0)
            qFatal("cannot write %s", qPrintable(file));
        out.close();
        git(workspace, {"commit", "--quiet", "-a", "-m", "agent " + QString::number(c)});
    }
}

void saveOrDie(const GitDelivery &delivery, const QString &workspace, const Issue &issue)
{
    const auto outcome = QCoro::waitFor(delivery.saveTaskBranch(workspace, issue));
    if (outcome.kind != GitDelivery::SaveOutcome::Kind::saved || !outcome.updated)
        qFatal("save failed: %s", qPrintable(outcome.summary()));
}

// The git commands one save starts, through a wrapper on the delivery's PATH that notes each one;
// printed by subcommand, in order.
void reportProcessCount(GitDelivery delivery, const QString &workspace, Issue issue, const QString &root)
{
    const QString folder = root + "/counting";
    const QString log = root + "/counting.log";
    QDir().mkpath(folder);
    QFile wrapper(folder + "/git");
    const QString real = QStandardPaths::findExecutable("git");
    if (!wrapper.open(QIODevice::WriteOnly)
        || wrapper.write(("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexec '" + real + "' \"$@\"\n").toUtf8()) < 0)
        qFatal("cannot write the counting wrapper");
    wrapper.close();
    wrapper.setPermissions(wrapper.permissions() | QFile::ExeOwner);
    delivery.environment.insert("PATH", folder + ":" + delivery.environment.value("PATH"));

    saveOrDie(delivery, workspace, issue);

    QFile noted(log);
    if (!noted.open(QIODevice::ReadOnly))
        qFatal("the counting wrapper noted nothing");
    QStringList commands;
    for (const QString &line : QString::fromUtf8(noted.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // Past the -c settings and -C <folder>, the first word is the subcommand.
        const QStringList words = line.split(' ');
        qsizetype i = 0;
        while (i < words.size() && (words[i] == "-c" || words[i] == "-C"))
            i += 2;
        commands << words.value(i);
    }
    bench::report("git processes per save (" + commands.join(", ") + ")", commands.size(), "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int saveRounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : defaultSaveRounds;
    QTemporaryDir tmp;
    const QString project = tmp.path() + "/project";
    QDir().mkpath(project);
    git(project, {"init", "--quiet", "-b", "main"});
    // fast-import grows and trims its heap for every object; a large top pad spares it hundreds
    // of thousands of brk calls, which cost more than the import itself on a busy machine.
    QProcessEnvironment padded;
    padded.insert("MALLOC_TOP_PAD_", "268435456");
    padded.insert("MALLOC_TRIM_THRESHOLD_", "536870912");
    const double imported = seconds([&] { git(project, {"fast-import", "--quiet"}, projectHistory(), padded); });
    git(project, {"checkout", "--quiet", "main"});
    bench::report("project: fast-import of 10000 commits, 5000 files", imported, "s");

    // The plain fetches go to a copy of the project, so that they have as much to fetch as the saves.
    const QString baseline = tmp.path() + "/baseline.git";
    git(project, {"clone", "--quiet", "--bare", "--no-local", "--", project, baseline});

    GitDelivery delivery;
    delivery.projectDirectory = project;
    const QProcessEnvironment env = gitEnvironment();
    for (const QString &key : env.keys())
        delivery.environment.insert(key, env.value(key));

    const auto workspaceOf = [&](int round) { return tmp.path() + "/ws/BENCH-" + QString::number(round); };
    const auto issueOf = [](const QString &key, const std::optional<QString> &branch = std::nullopt) {
        Issue issue;
        issue.identifier = key;
        issue.branchName = branch;
        return issue;
    };
    reportPair("populate a workspace (hardened clone + checkout)", "plain git clone --no-local",
               interleaved(
                   populateRounds, [&](int round) { QDir().mkpath(workspaceOf(round)); },
                   [&](int round) {
                       const QString key = "BENCH-" + QString::number(round);
                       if (!QCoro::waitFor(delivery.createTaskWorkspace(workspaceOf(round), issueOf(key))).ok())
                           qFatal("populate failed");
                   },
                   [&](int round) {
                       git(project, {"clone", "--no-local", "--quiet", "--", project,
                                     tmp.path() + "/plain-" + QString::number(round)});
                   }));

    // Every save round saves a branch of its own, 20 commits beyond main, from one workspace.
    const QString workspace = workspaceOf(0);
    const auto branchOf = [](int round) { return "bench/save-" + QString::number(round); };
    const QString start = "origin/main";
    commitBranch(workspace, "bench/count", start, branchCommits);
    reportProcessCount(delivery, workspace, issueOf("BENCH-0", "bench/count"), tmp.path());

    reportPair("save a 20-commit branch (checked import + record)", "plain git fetch of the branch",
               interleaved(
                   saveRounds, [&](int round) { commitBranch(workspace, branchOf(round), start, branchCommits); },
                   [&](int round) { saveOrDie(delivery, workspace, issueOf("BENCH-0", branchOf(round))); },
                   [&](int round) {
                       const QString ref = "refs/heads/" + branchOf(round);
                       git(baseline, {"fetch", "--quiet", "--no-tags", workspace, "+" + ref + ":" + ref});
                   }));
    return 0;
}
