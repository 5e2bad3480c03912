/*
 * Checks the application's Docker functions against a fake docker program, so no engine is needed.
 * A test writes canned answers into a folder, runs a function to its end, then compares both the
 * result and the recorded docker arguments. The fake is found through the home folder that all
 * tests share, so HOME has to point there before the first PATH lookup. Answers stay in force
 * until overwritten, and later steps of a test build on earlier ones.
 */
#include "app/DockerAppServices.h"
#include "git/DataDirectory.h"
#include "process/ChildEnvironment.h"
#include "sandbox/docker/ContainerCleanup.h"
#include "sandbox/docker/DockerInfo.h"
#include "sandbox/docker/DockerListing.h"
#include "sandbox/docker/DockerOperations.h"
#include "support/TestMain.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace corvane;

namespace {

// The tool folders that lead every child's PATH are fixed by the first home the process sees;
// this one lasts the whole test, and its ~/.local/bin is where the fake docker goes, ahead of
// any docker the machine has.
QTemporaryDir &processHome()
{
    // Created on the first call and kept until the process exits, so HOME and each fixture's link
    // refer to the same path.
    static QTemporaryDir home;
    return home;
}

// A docker program that answers from files: docker.answer("ps", "out", text) and so on.
struct FakeDocker
{
    test::TestEnvironment environment;
    test::FakeExecutables fakes;
    QTemporaryDir responses;
    // The path is the same for every instance, and QFile::link does not replace an existing file.
    // Two instances must therefore not live at once.
    QString link = processHome().path() + "/.local/bin/docker";

    // The folder has to exist before the link is made, since QFile::link does not create parent
    // folders; mkpath also succeeds when it is already there.
    FakeDocker()
    {
        fakes.addShared("docker", "docker-cli", {{"responses", responses.path()}});
        QDir().mkpath(processHome().path() + "/.local/bin");
        QFile::link(fakes.pathOf("docker"), link);
    }
    // Frees the shared link name for the next test. The body runs before the members are
    // destroyed, so the link goes before the fake it points to.
    ~FakeDocker() { QFile::remove(link); }

    // Writes the file "command.kind", for example "ps.out". Opening with WriteOnly truncates, so a
    // later answer replaces an earlier one, and the file is closed on return, before a child reads
    // it. A failed QVERIFY leaves just this helper, not the calling test.
    void answer(const QString &command, const QString &kind, const QString &text)
    {
        QFile file(responses.path() + "/" + command + "." + kind);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Gives the argument lists without the program name, so a call of "docker rm -f x" shows as
    // rm, -f, x.
    QList<QStringList> calls() const
    {
        QList<QStringList> calls;
        for (const test::FakeInvocation &invocation : fakes.invocations("docker"))
            calls << invocation.args;
        return calls;
    }
};

// What this process and its children write to standard error while it lives.
class ErrorCapture
{
public:
    // Flushing first sends text already buffered to the old target instead of the file. The
    // redirect is made on the descriptor, not the stream, so that child processes inherit it too.
    ErrorCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_file.open())
            ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // The flush must come before the descriptor is restored, or buffered text would reach the real
    // standard error. The temporary file outlives this body because members are destroyed after
    // it.
    ~ErrorCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    // Reads through a second handle opened by name. The redirected descriptor shares its file
    // offset with m_file, so reading there would start at the end of what was written and would
    // move the writers' position.
    QString text()
    {
        std::fflush(stderr);
        QFile file(m_file.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase first;
// infoFromEngine_data supplies the rows for infoFromEngine.
class DockerCommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void infoFromEngine_data();
    void infoFromEngine();
    void infoOfHangingEngine();
    void listingsOfStoppedEngine();
    void listingsWithStats();
    void leftoverCleanup();
    void leftoverCleanupReportsOnlyConfirmedRemovals();
    void terminalCleanupGivesUpAtTheLimit();
    void quitCleanupAsksOnlyAnEngineThatAnswered();
    void singleContainerOperations();
    void imageBuild();
    void slowLoginProfileCostsTheEngineNothing();
};

// When this fails, Qt Test runs none of the tests, so they cannot go on to some other docker on
// the machine.
void DockerCommandsTest::initTestCase()
{
    qputenv("HOME", processHome().path().toUtf8());
    QCOMPARE(extraPathDirectories().first(), processHome().path() + "/.local/bin");
}

void DockerCommandsTest::infoFromEngine_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("error");
    QTest::newRow("running") << 0 << R"({"ServerVersion":"24.0.7","OperatingSystem":"Debian","NCPU":2,"MemTotal":1024})"
                             << true << QString();
    QTest::newRow("stopped") << 1 << QString() << false << DockerInfoText::notRunning;
    // An exit status of 0 is not enough: output that is not JSON counts as an engine that is not
    // running.
    QTest::newRow("odd output") << 0 << "Client: Docker Engine\n WARNING" << false << DockerInfoText::notRunning;
}

void DockerCommandsTest::infoFromEngine()
{
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(bool, available);
    QFETCH(QString, error);
    FakeDocker docker;
    docker.answer("info", "status", QString::number(status));
    docker.answer("info", "out", output);
    const DockerInfo info = test::runTask(fetchDockerInfo());
    QCOMPARE(info.available, available);
    // A missing error and an empty one compare equal here, which is why the running row can carry
    // an empty string.
    QCOMPARE(info.error.value_or(QString()), error);
    if (available)
        QCOMPARE(info.operatingSystem, std::optional<QString>("Debian"));
    QCOMPARE(docker.calls(), (QList<QStringList>{{"info", "--format", "{{json .}}"}}));
}

// The fake never ends by itself, so the function has to give up on its own. The result must be
// told apart from a stopped engine: notResponding, not notRunning.
void DockerCommandsTest::infoOfHangingEngine()
{
    FakeDocker docker;
    docker.answer("info", "sleep", "forever");
    QElapsedTimer clock;
    clock.start();
    const DockerInfo info = test::runTask(fetchDockerInfo());
    QCOMPARE(info.error, std::optional<QString>(DockerInfoText::notResponding));
    QVERIFY(!info.available);
    QVERIFY(clock.elapsed() < 20000);
}

void DockerCommandsTest::listingsOfStoppedEngine()
{
    FakeDocker docker;
    for (const char *command : {"ps", "images"}) {
        docker.answer(command, "status", "1");
        docker.answer(command, "err", "Cannot connect to the Docker daemon");
    }
    // The argument true adds -a, which lists stopped containers too. A failed listing gives an
    // empty list.
    QVERIFY(test::runTask(listContainers(true)).isEmpty());
    QVERIFY(test::runTask(listImages()).isEmpty());
    // No statistics are asked for when the listing failed.
    QCOMPARE(docker.calls(), (QList<QStringList>{{"ps", "-a", "--no-trunc", "--format", "{{json .}}"},
                                                 {"images", "--format", "{{json .}}"}}));
}

void DockerCommandsTest::listingsWithStats()
{
    FakeDocker docker;
    // 12 + 52 characters make a full 64-character ID, while the statistics below name the
    // container by its first 12. The figures therefore reach it only if the short form is matched
    // to the long one.
    const QString id = "0123456789ab" + QString(52, u'c');
    docker.answer("ps", "out", "{\"ID\":\"" + id + "\",\"Names\":\"one\"}\n{\"ID\":\"ffff\",\"Names\":\"two\"}\n");
    docker.answer("stats", "out", "{\"ID\":\"0123456789ab\",\"CPUPerc\":\"0.5%\",\"MemUsage\":\"1MiB / 2GiB\"}\n");
    const QList<DockerContainer> running = test::runTask(listContainers(false));
    QCOMPARE(running.size(), 2);
    QCOMPARE(running[0].memory, std::optional<QString>("1MiB / 2GiB"));
    // No statistics line names ffff, so its figures stay unset instead of becoming empty text.
    QVERIFY(!running[1].cpu);
    QCOMPARE(docker.calls().first(), (QStringList{"ps", "--no-trunc", "--format", "{{json .}}"}));

    // Statistics that fail leave the containers without figures.
    docker.answer("stats", "status", "1");
    // The stats output from above is still in place, so it is the exit status alone that makes the
    // figures disappear.
    const QList<DockerContainer> without = test::runTask(listContainers(true));
    QCOMPARE(without.size(), 2);
    QVERIFY(!without[0].cpu && !without[0].memory);
}

void DockerCommandsTest::leftoverCleanup()
{
    FakeDocker docker;
    // With no roles given, the function must return without running docker at all.
    QVERIFY(test::runTask(removeLeftoverContainers({})).isEmpty());
    QVERIFY(docker.calls().isEmpty());

    // The empty line and the one of blanks must not become names: four lines give two containers,
    // and rm gets exactly two.
    docker.answer("ps", "out", "alpha\nbeta\n\n   \n");
    const QStringList removed = test::runTask(removeLeftoverContainers({"terminal"}));
    QCOMPARE(removed, (QStringList{"alpha", "beta"}));
    const QString instance = instanceID();
    QCOMPARE(docker.calls(),
             (QList<QStringList>{{"ps", "-a", "--format", "{{.Names}}", "--filter", "label=com.corvane.managed=true",
                                  "--filter", "label=com.corvane.instance=" + instance, "--filter",
                                  "label=com.corvane.role=terminal"},
                                 {"rm", "-f", "alpha", "beta"}}));

    // A failing listing skips its role only.
    docker.fakes.clearInvocations("docker");
    // The names in ps.out are still there but must be ignored once the status is 1. Two roles then
    // make two ps calls and no rm.
    docker.answer("ps", "status", "1");
    QVERIFY(test::runTask(removeLeftoverContainers({"service", "hook"})).isEmpty());
    QCOMPARE(docker.calls().size(), 2);
}

// One exit status covers the whole rm call, so it cannot tell which container went. The names
// printed on standard output decide: beta is there, while alpha appears just in the error text.
void DockerCommandsTest::leftoverCleanupReportsOnlyConfirmedRemovals()
{
    FakeDocker docker;
    docker.answer("ps", "out", "alpha\nbeta\n");
    docker.answer("rm", "out", "beta\n");
    docker.answer("rm", "err", "Error response from daemon: No such container: alpha");
    docker.answer("rm", "status", "1");
    QCOMPARE(test::runTask(removeLeftoverContainers({"git"})), QStringList{"beta"});
}

void DockerCommandsTest::terminalCleanupGivesUpAtTheLimit()
{
    FakeDocker docker;
    QVERIFY(terminalCleanupScript("/usr/bin/docker").startsWith("ids=$(/usr/bin/docker ps -aq --filter label=com.corvane.managed=true --filter label=com.corvane.instance="));
    // The limit is in seconds. It is long enough here for the fake to answer, so the call ends
    // with the empty listing.
    removeTerminalContainers(4);
    QCOMPARE(docker.calls().size(), 1); // nothing listed, nothing removed
    QCOMPARE(docker.calls().first().last(), QString("label=com.corvane.role=terminal"));

    docker.answer("ps", "sleep", "forever");
    QElapsedTimer clock;
    clock.start();
    removeTerminalContainers(0.5);
    // The lower bound shows that the call really waited for its 0.5 s, with 50 ms of slack; the
    // upper one shows that it did not wait for the sleeping ps.
    QVERIFY2(clock.elapsed() >= 450 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    // The ps answer still sleeps forever, so a limit of zero must also end the call and not mean
    // "no limit".
    removeTerminalContainers(0);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// Quitting asks the engine for terminal containers only when it answered at its last look, and
// prints nothing whatever it answers now; a container it lists goes.
void DockerCommandsTest::quitCleanupAsksOnlyAnEngineThatAnswered()
{
    FakeDocker docker;
    const QString refusal = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
    for (const char *command : {"info", "ps"}) {
        docker.answer(command, "err", refusal);
        docker.answer(command, "status", "1");
    }
    DockerAppServices services;
    test::runTask(services.refreshDocker());
    QVERIFY(!services.monitor().info().available);
    // Clearing the record first makes docker.calls() cover this one clean-up. The text is read
    // before the capture is destroyed, as the return value is built first.
    const auto cleanup = [&] {
        docker.fakes.clearInvocations("docker");
        ErrorCapture errors;
        services.removeTerminalContainers(4);
        return errors.text();
    };
    QCOMPARE(cleanup(), QString());
    QCOMPARE(docker.calls(), QList<QStringList>());

    // The engine answered, and has gone since.
    docker.answer("info", "out", R"({"ServerVersion":"28.2.2"})");
    // The refusal set above stays until overwritten, so both the error text and the status are
    // reset. Those of ps are left alone: info succeeds while ps still refuses.
    docker.answer("info", "err", "");
    docker.answer("info", "status", "0");
    test::runTask(services.refreshDocker());
    QVERIFY(services.monitor().info().available);
    QCOMPARE(cleanup(), QString());
    // The one call is the refused ps; without a listed container no rm follows.
    QCOMPARE(docker.calls().size(), 1);
    QCOMPARE(docker.calls().first().mid(0, 2), (QStringList{"ps", "-aq"}));

    // It answers with a terminal container of ours.
    docker.answer("ps", "out", "c0ffee\n");
    docker.answer("ps", "err", "");
    docker.answer("ps", "status", "0");
    QCOMPARE(cleanup(), QString());
    QCOMPARE(docker.calls().size(), 2);
    QCOMPARE(docker.calls().last(), (QStringList{"rm", "-f", "c0ffee"}));
}

void DockerCommandsTest::singleContainerOperations()
{
    FakeDocker docker;
    docker.answer("rm", "out", "");
    docker.answer("rm", "status", "1");
    docker.answer("rm", "err", "Error response from daemon: No such container: it's gone");
    // The space and the apostrophe show that a name reaches docker as one unchanged argument,
    // whatever quoting lies between.
    const ShellResult removed = test::runTask(removeContainer("it's gone"));
    QCOMPARE(removed.exitCode, 1);
    QVERIFY(removed.stderr.contains("No such container"));
    QCOMPARE(docker.calls().last(), (QStringList{"rm", "-f", "it's gone"}));

    QVERIFY(test::runTask(dockerImageExists("corvane-agent:latest")));
    QCOMPARE(docker.calls().last(), (QStringList{"image", "inspect", "corvane-agent:latest"}));
    // Answers for this two-word command are filed under image-inspect. The exit status alone turns
    // the result from true to false.
    docker.answer("image-inspect", "status", "1");
    QVERIFY(!test::runTask(dockerImageExists("corvane-agent:latest")));
}

void DockerCommandsTest::imageBuild()
{
    FakeDocker docker;
    QCOMPARE(imageBuildFolder("corvane-agent-browser:latest"), dataDirectory() + "/docker/corvane-agent-browser-latest");
    // Every colon is replaced, not just the one before the tag.
    QCOMPARE(imageBuildFolder("a:b:c"), dataDirectory() + "/docker/a-b-c");

    docker.answer("build", "out", "step 1\nstep 2\n");
    docker.answer("build", "err", "failed: no base\n");
    docker.answer("build", "status", "1");
    QStringList lines;
    const bool built = test::runTask(buildImage("my tag:1", "FROM scratch\n", [&](const QString &line) { lines << line; }));
    QVERIFY(!built);
    // Two lines from standard output and one from standard error reach the same callback. The
    // order between the two streams is not fixed, so the next check looks for the line anywhere.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.contains("failed: no base"));
    // Kept as a copy because further builds follow, and its working folder is compared after them.
    const test::FakeInvocation call = docker.fakes.invocations("docker").last();
    QCOMPARE(call.args, (QStringList{"build", "--progress=plain", "-t", "my tag:1", "."}));
    // The legacy builder (no buildx) knows no --progress.
    docker.answer("buildx", "status", "1");
    test::runTask(buildImage("my tag:1", "FROM scratch\n", [](const QString &) {}));
    QCOMPARE(docker.calls().last(), (QStringList{"build", "--force-rm", "-t", "my tag:1", "."}));
    docker.answer("buildx", "status", "0");
    const QString folder = imageBuildFolder("my tag:1");
    // The folder is resolved before comparing, since a process reports its working directory with
    // symbolic links followed.
    QCOMPARE(call.cwd, QDir(folder).canonicalPath());
    QFile dockerfile(folder + "/Dockerfile");
    QVERIFY(dockerfile.open(QIODevice::ReadOnly));
    QCOMPARE(dockerfile.readAll(), QByteArray("FROM scratch\n"));

    // A Dockerfile that cannot be written still leads to a build in the folder.
    QVERIFY(QDir().mkpath(imageBuildFolder("other") + "/Dockerfile"));
    // A folder named Dockerfile blocks the writing of the file. The build answer still holds the
    // failure from above, so it is set back to 0 for the result to be true.
    docker.answer("build", "status", "0");
    QVERIFY(test::runTask(buildImage("other", "FROM scratch\n", [](const QString &) {})));
}

// A login profile slower than a docker call's time-out once made every call time out (10 s for
// the probe and the image check) and Docker runs never started: the calls run on the login
// shell's PATH read once, not through a login shell of their own.
void DockerCommandsTest::slowLoginProfileCostsTheEngineNothing()
{
    FakeDocker docker;
    const QString profile = processHome().path() + "/.bash_profile";
    // The home is shared by all tests, so a profile left behind, even after a failed check, would
    // slow any later login shell.
    const auto removeProfile = qScopeGuard([&] { QFile::remove(profile); });
    QFile file(profile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("sleep 30\n");
    // Closing writes the buffered text out; until then a shell could find the profile empty.
    file.close();
    docker.answer("info", "out", R"({"ServerVersion":"24.0.7","OperatingSystem":"Debian"})");

    QElapsedTimer clock;
    clock.start();
    const DockerInfo info = test::runTask(fetchDockerInfo());
    QVERIFY2(info.available, qPrintable(info.error.value_or(QString())));
    QVERIFY(test::runTask(dockerImageExists("corvane-agent:latest")));
    QVERIFY(test::runTask(buildImage("slow-profile", "FROM scratch\n", [](const QString &) {})));
    // The bound lies below the profile's 30 s sleep, so the test fails if even one of the calls
    // waits for a login shell to finish.
    QVERIFY2(clock.elapsed() < 25000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(docker.calls().size(), 4); // info, image inspect, buildx probe, build
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file,
// and it must come after the class.
PLINDOR_TEST_MAIN(DockerCommandsTest)
#include "tst_dockercommands.moc"
