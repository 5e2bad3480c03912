// Populates a task workspace from a project of 10,000 commits and 5,000 files and saves a task
// branch of 20 commits back, next to a plain `git clone --no-local` and `git fetch` of the same
// repository in the same run, and prints the ratios: what the hardening costs.

#include "BenchSupport.h"

#include "git/GitDelivery.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

using namespace corvane;

namespace {

constexpr int fileCount = 5000;
constexpr int commitCount = 10000;
constexpr int branchCommits = 20;
constexpr int rounds = 3;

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    double populate = 0, clone = 0, save = 0, fetch = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString key = "BENCH-" + QString::number(round);
        const QString workspace = tmp.path() + "/ws/" + key;
        QDir().mkpath(workspace);
        Issue issue;
        issue.identifier = key;
        populate += seconds([&] {
            if (!QCoro::waitFor(delivery.createTaskWorkspace(workspace, issue)).ok())
                qFatal("populate failed");
        });
        clone += seconds([&] { git(project, {"clone", "--no-local", "--quiet", "--", project, tmp.path() + "/plain-" + key}); });

        for (int c = 0; c < branchCommits; ++c) {
            const int f = c * 50 + 1; // a tracked file of src/dir1
            const QString file = workspace + "/src/dir1/file" + QString::number(f) + ".txt";
            QFile out(file);
            if (!out.open(QIODevice::Append) || out.write("agent change\n") < 0)
                qFatal("cannot write %s", qPrintable(file));
            out.close();
            git(workspace, {"commit", "--quiet", "-a", "-m", "agent " + QString::number(c)});
        }
        save += seconds([&] {
            const auto outcome = QCoro::waitFor(delivery.saveTaskBranch(workspace, issue));
            if (outcome.kind != GitDelivery::SaveOutcome::Kind::saved)
                qFatal("save failed: %s", qPrintable(outcome.summary()));
        });
        const QString branch = "roduvize/" + key.toLower();
        fetch += seconds([&] {
            git(baseline, {"fetch", "--quiet", "--no-tags", workspace, "+refs/heads/" + branch + ":refs/heads/" + branch});
        });
    }

    bench::report("populate a workspace (hardened clone + checkout), mean", populate / rounds, "s");
    bench::report("plain git clone --no-local, mean", clone / rounds, "s");
    bench::report("populate / plain clone", populate / clone, "x");
    bench::report("save a 20-commit branch (checked fetch + record), mean", save / rounds, "s");
    bench::report("plain git fetch of the branch, mean", fetch / rounds, "s");
    bench::report("save / plain fetch", save / fetch, "x");
    return 0;
}
