#include "app/AppModel.h"
#include "app/DesktopEntry.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "orchestrator/Worker.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace corvane;

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setApplicationName(QStringLiteral("Plindor"));

    // The links to open: every argument that is not an option (the desktop passes one with %u).
    QStringList links;
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        if (!argument.startsWith(QLatin1Char('-')))
            links << argument;
    }

    // A second start hands its links to the running instance and ends.
    SingleInstance instance;
    if (instance.forwardToRunningInstance(links))
        return 0;
    if (!instance.listen())
        std::fprintf(stderr, "plindor: cannot listen on %s; links will not reach this instance\n",
                     qPrintable(instance.socketPath()));

    const bool testHost = AppModel::isTestHost();
    if (!testHost) {
        if (const QString error = DesktopEntry::install(QCoreApplication::applicationFilePath()); !error.isEmpty())
            std::fprintf(stderr, "plindor: cannot register the corvane link handler: %s\n", qPrintable(error));
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        std::fprintf(stderr, "plindor: running on the offscreen platform; no window is shown\n");

    // Dispatch starts the real worker run (tests install their own).
    installDefaultWorker();
    AppModel model;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Plindor"));
    auto *label = new QLabel(QStringLiteral("Plindor"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1100, 720);
    window.show();

    QObject::connect(&instance, &SingleInstance::messageReceived, &model, [&](const QString &message) {
        window.raise();
        window.activateWindow();
        if (!message.isEmpty())
            model.handleDeepLink(message);
    });
    QTimer::singleShot(0, &model, [&model, links] {
        for (const QString &link : links)
            model.handleDeepLink(link);
    });

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, &AppModel::handleTermination);
    return app.exec();
}
