// Serves the dashboard over fixture projects on 127.0.0.1 until it is stopped, and prints the
// port and the access token for the headless-browser screenshot.

#include "ServerFixtures.h"

#include "platform/Clock.h"
#include "server/CorvaneServer.h"
#include "server/SnapshotAPIOrchestrator.h"

#include <QCoreApplication>

#include <cstdio>

using namespace corvane;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Without an argument, or with one that is not a number, this is 0, which leaves the choice of
    // port open; the port in use is therefore printed below.
    const quint16 port = arguments.size() > 1 ? quint16(arguments[1].toUInt()) : 0;

    test::FakeAPIHost host;
    const QList<OrchestratorSnapshot> projects = test::dashboardFixtureProjects(Clock::system().wallNow());
    for (const OrchestratorSnapshot &project : projects) {
        // The lambda keeps its own copy of the snapshot, so the data served stays the same for the
        // whole run.
        host.projects.append(std::make_shared<SnapshotAPIOrchestrator>(
            project.projectName, [project] { return project; }, [] { return false; }, Clock::system()));
    }

    CorvaneServer server;
    server.setApp(&host);
    server.start(port);
    if (!server.port()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.lastErrorText()));
        return 1;
    }
    std::printf("PORT %u\nTOKEN %s\n", unsigned(*server.port()), qPrintable(server.localToken()));
    // Output to a pipe is buffered and exec() blocks, so without the flush a waiting reader would
    // not get the port and token.
    std::fflush(stdout);
    return application.exec();
}
