#include "app/SystemCheck.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "process/Run.h"
#include "support/TestEnvironment.h"
#include "support/FakeExecutables.h"
#include "support/LoginProfile.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// A login shell whose PATH holds only the fake programs (and the two tools the fakes use), so
// a program without a fake is missing whatever this machine has installed.
struct ProbeShell
{
    test::FakeExecutables fakes;
    QTemporaryDir tools;

    ProbeShell()
    {
        for (const char *tool : {"cat", "sleep"})
            QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), tools.path() + "/" + tool);
    }

    SystemCheck::Probes probes(DockerInfo docker = {})
    {
        SystemCheck::Probes probes;
        const QString path = fakes.binDirectory() + ":" + tools.path();
        // Folders of other systems that PATH carries, which the hint must not send anyone to.
        probes.searchPath = "/opt/homebrew/bin:" + path + ":" + tools.path() + "/missing:/Applications/Docker.app/Contents/Resources/bin";
        probes.shell = [path](QString commandLine, qint64 timeoutMs) -> QCoro::Task<ShellResult> {
            auto task = run("/bin/bash", {"-c", "PATH=" + test::FakeExecutables::shellQuote(path) + "; " + commandLine},
                            std::nullopt, std::nullopt, std::nullopt, timeoutMs);
            co_return co_await task;
        };
        probes.docker = [docker]() -> QCoro::Task<DockerInfo> { co_return docker; };
        probes.agentTimeoutMs = 1500;
        probes.toolTimeoutMs = 1500;
        return probes;
    }
};

// The folders of a PATH that exist, as a hint names them.
QString existingFolders(const QString &path)
{
    QStringList folders;
    for (const QString &folder : path.split(':', Qt::SkipEmptyParts))
        if (QFileInfo(folder).isDir() && !folders.contains(folder))
            folders << folder;
    return folders.join(", ");
}

} // namespace

class SystemCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsForFoundMissingAndHangingPrograms();
    void loginShellKeepsTheApplicationsPath();
    void profileFoldersAreSearchedAndNamed();
    void profileThatRunsOutOfTimeIsTold();
    void dockerRow_data();
    void dockerRow();
};

void SystemCheckTest::rowsForFoundMissingAndHangingPrograms()
{
    ProbeShell shell;
    shell.fakes.addScenario("claude", {{"2.1.0 (Claude Code)", ""}});
    shell.fakes.addScenario("git", {{"git version 2.39.5"}});
    shell.fakes.addScenario("gh", {{"gh version 2.40.0 (2024-01-01)", "https://github.com/cli/cli/releases/tag/v2.40.0"}});
    shell.fakes.addScenario("codex", {.sleepMs = 30000}); // hangs past its time-out
    DockerInfo docker;
    docker.available = true;
    docker.serverVersion = "27.1.1";
    docker.cpus = 8;

    SystemCheck check(shell.probes(docker));
    QSignalSpy checking(&check, &SystemCheck::checkingChanged);
    auto task = check.run();
    QVERIFY(check.checking());
    test::runTask(std::move(task));
    QVERIFY(!check.checking());
    QCOMPARE(checking.size(), 2);

    const QList<SystemCheck::Item> &items = check.items();
    QStringList ids;
    for (const SystemCheck::Item &item : items)
        ids << item.id;
    QCOMPARE(ids, (QStringList{"claude", "docker", "git", "codex", "gh"}));
    QCOMPARE(items[0].detail, "2.1.0 (Claude Code)");
    QVERIFY(items[0].ok && !items[0].optional);
    QCOMPARE(items[1].detail, "Engine 27.1.1 · 8 CPUs");
    QCOMPARE(items[2].detail, "git version 2.39.5");
    QCOMPARE(items[3].detail, "Optional — for runner.kind: codex");
    QVERIFY(!items[3].ok && items[3].optional);
    QCOMPARE(items[4].detail, "gh version 2.40.0 (2024-01-01)");
    QVERIFY(items[4].ok);

    // A second check with gh and claude gone and git printing nothing.
    QFile::remove(shell.fakes.pathOf("gh"));
    QFile::remove(shell.fakes.pathOf("claude"));
    shell.fakes.addScenario("git", {});
    test::runTask(check.run());
    // Only the folders that exist here are named.
    QCOMPARE(check.items()[0].detail, "Install: npm i -g @anthropic-ai/claude-code — not found in "
                                          + shell.fakes.binDirectory() + ", " + shell.tools.path());
    QVERIFY(!check.items()[0].ok);
    QVERIFY(check.items()[2].ok);
    QCOMPARE(check.items()[2].detail, QString());
    QVERIFY(check.items()[4].detail.startsWith("Optional — for GitHub tracker / PRs — not found in "));
    QVERIFY(!check.items()[4].ok);
}

// The login shell reads a profile that resets PATH, as Debian's does: a program on the PATH the
// application started with is found all the same, and a missing one's row says where it looked.
void SystemCheckTest::loginShellKeepsTheApplicationsPath()
{
    test::TestEnvironment env;
    QFile profile(env.home() + "/.bash_profile");
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("PATH=/usr/bin:/bin\nexport PATH\n");
    profile.close();
    test::FakeExecutables fakes; // first on this process's PATH, which the application hands on
    fakes.addScenario("claude", {{"2.1.0 (Claude Code)"}});
    fakes.addScenario("gh", {{}, {"gh: command not found"}, 0, 127});

    SystemCheck::Probes probes;
    probes.docker = []() -> QCoro::Task<DockerInfo> { co_return DockerInfo{}; };
    SystemCheck check(probes);
    test::runTask(check.run());
    QCOMPARE(check.items()[0].detail, "2.1.0 (Claude Code)");
    QVERIFY(check.items()[0].ok);
    QCOMPARE(check.items()[4].detail, "Optional — for GitHub tracker / PRs — not found in "
                                          + existingFolders(childEnvironment(LoginEnvironment::knownNow()).value("PATH")));
}

// A check made while the login shell's folders are still read (at the start), with a profile
// slower than a lookup once waited for, finds the claude that only the profile puts on PATH, and
// the runs' lookups find it too: one answer for both. A missing program's row names the folders
// of that PATH that exist here. A profile changed since is read again by the next check, and the
// lookups follow it.
void SystemCheckTest::profileFoldersAreSearchedAndNamed()
{
    test::TestEnvironment env;
    test::FakeExecutables onPath;
    onPath.addScenario("gh", {{}, {"gh: command not found"}, 0, 127});
    test::FakeExecutables inProfile;
    inProfile.addScenario("claude", {{"2.1.0 (Claude Code)"}});
    inProfile.leavePath();
    test::FakeExecutables addedLater;
    addedLater.addScenario("codex", {{"codex-cli 0.1"}});
    addedLater.leavePath();
    if (findExecutable("claude", childEnvironment(LoginEnvironment::knownNow())) || findExecutable("codex", childEnvironment(LoginEnvironment::knownNow())))
        QSKIP("a claude or codex installed on this machine comes first");

    SystemCheck::Probes probes;
    probes.docker = []() -> QCoro::Task<DockerInfo> { co_return DockerInfo{}; };
    SystemCheck check(probes);
    const test::LoginProfile profile(env.home(), "sleep 5\nPATH=\"$PATH:" + inProfile.binDirectory().toUtf8() + "\"\nexport PATH\n");
    test::runTask(check.run());
    QCOMPARE(check.items()[0].detail, "2.1.0 (Claude Code)");
    QVERIFY(check.items()[0].ok);
    QCOMPARE(findExecutable("claude", childEnvironment(LoginEnvironment::knownNow())), std::optional<QString>(inProfile.pathOf("claude")));
    const QString searched = childEnvironment(LoginEnvironment::knownNow()).value("PATH");
    QVERIFY2(searched.endsWith(":" + inProfile.binDirectory()), qPrintable(searched));
    const QString ghRow = check.items()[4].detail;
    QCOMPARE(ghRow, "Optional — for GitHub tracker / PRs — not found in " + existingFolders(searched));
    QVERIFY2(ghRow.contains(inProfile.binDirectory()) && !ghRow.contains("/Applications/"), qPrintable(ghRow));
    QVERIFY(!check.items()[3].ok);

    QFile changed(env.home() + "/.bash_profile");
    QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write("PATH=\"$PATH:" + addedLater.binDirectory().toUtf8() + "\"\nexport PATH\n");
    changed.close();
    test::runTask(check.run());
    QVERIFY2(check.items()[3].ok, qPrintable(check.items()[3].detail));
    QCOMPARE(findExecutable("codex", childEnvironment(LoginEnvironment::knownNow())), std::optional<QString>(addedLater.pathOf("codex")));
}

// A profile slower than the read's limit adds nothing: the check says so first, and what that
// means; once the profile is quick again the next check no longer does.
void SystemCheckTest::profileThatRunsOutOfTimeIsTold()
{
    test::TestEnvironment env;
    SystemCheck::Probes probes;
    probes.docker = []() -> QCoro::Task<DockerInfo> { co_return DockerInfo{}; };
    probes.loginShellTimeoutMs = 800;
    SystemCheck check(probes);
    {
        const test::LoginProfile slow(env.home(), "sleep 10\n", probes.loginShellTimeoutMs);
        test::runTask(check.run());
        QCOMPARE(check.items().size(), 6);
        QCOMPARE(check.items().first(), SystemCheck::loginProfileRow());
        QCOMPARE(check.items().first().detail,
                 "Reading your login profile (~/.bash_profile, ~/.profile) took over 15 s and was stopped: what it sets "
                 "up (folders on PATH, keys, DOCKER_HOST, a proxy) is missing from these checks and from runs. Make it "
                 "faster, then check again.");
        QVERIFY(!check.items().first().ok);
    }
    const test::LoginProfile quick(env.home(), "PATH=\"$PATH:/from/profile\"\n", 20000);
    probes.loginShellTimeoutMs = 20000;
    SystemCheck again(probes);
    test::runTask(again.run());
    QCOMPARE(again.items().size(), 5);
    QCOMPARE(again.items().first().id, "claude");
}

void SystemCheckTest::dockerRow_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("detail");
    QTest::newRow("running without version") << true << QString() << QString() << "Engine  · 0 CPUs";
    QTest::newRow("stopped with reason") << false << QString() << "Cannot connect to the Docker daemon"
                                         << "Cannot connect to the Docker daemon";
    QTest::newRow("stopped without reason") << false << QString() << QString() << "Not running";
}

void SystemCheckTest::dockerRow()
{
    QFETCH(bool, available);
    QFETCH(QString, version);
    QFETCH(QString, error);
    QFETCH(QString, detail);
    ProbeShell shell;
    DockerInfo docker;
    docker.available = available;
    if (!version.isEmpty())
        docker.serverVersion = version;
    if (!error.isEmpty())
        docker.error = error;
    SystemCheck check(shell.probes(docker));
    test::runTask(check.run());
    const SystemCheck::Item row = check.items().at(1);
    QCOMPARE(row.detail, detail);
    QCOMPARE(row.ok, available);
    QVERIFY(row.optional);
}

PLINDOR_TEST_MAIN(SystemCheckTest)
#include "tst_systemcheck.moc"
