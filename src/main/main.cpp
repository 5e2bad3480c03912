#include "app/AppModel.h"
#include "app/DockerAppServices.h"
#include "app/DesktopEntry.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "browser/BrowserControl.h"
#include "browser/CloudflareBrowser.h"
#include "browser/ScreenshotArtifacts.h"
#include "git/DataDirectory.h"
#include "links/LinkedTaskStore.h"
#include "links/ProjectLinks.h"
#include "main/AppPages.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Worker.h"
#include "process/LoginShellPath.h"
#include "remote/ServerBrowser.h"
#include "remote/ServerTerminal.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "sandbox/cloudflare/CloudflareSignals.h"
#include "sandbox/docker/DockerSandbox.h"
#include "signals/SignalsInstall.h"
#include "terminal/CloudflareTerminal.h"
#include "ui/agents/AgentsBrowser.h"
#include "ui/agents/AgentsServerFiles.h"
#include "ui/agents/AgentsView.h"
#include "ui/servers/ServerSheets.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/DeferredIcons.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StartProblem.h"
#include "ui/shell/StoreRemoteSource.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/TrayIcon.h"
#include "ui/setup/AddProjectSheet.h"
#include "ui/terminal/TerminalSheet.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

using namespace corvane;

namespace {

void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Runs coding agents against the issues of your projects."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("link"),
                                 QStringLiteral("corvane:// links to open; a running Plindor is handed them."),
                                 QStringLiteral("[link...]"));
}

// Whether the command line asks only for the help or the version text.
bool asksForHelpOrVersion(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describeCommandLine(parser);
    // Options of the toolkit (-platform, -style ...) are not known here; they do not matter.
    parser.parse(arguments);
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(QStringLiteral("version"));
}

// Runs `then` once the window has painted for the first time and that paint is done, or after
// `fallbackMs` when no paint comes (a window that starts hidden or minimised).
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, int fallbackMs, std::function<void()> then)
        : QObject(window), m_window(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { run(); });
    }

    // For the start-up benchmark: prints when the first paint came, counted from `start`.
    void reportTo(const QElapsedTimer *start) { m_reportFrom = start; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            m_window->removeEventFilter(this);
            if (m_reportFrom) {
                std::printf("first paint after %lld ms\n", qint64(m_reportFrom->elapsed()));
                std::fflush(stdout);
            }
            // Queued: it runs once this paint is finished and on its way to the screen.
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run()
    {
        m_window->removeEventFilter(this);
        if (m_then)
            std::exchange(m_then, {})();
    }

    QWidget *m_window;
    std::function<void()> m_then;
    const QElapsedTimer *m_reportFrom = nullptr;
};

// Hands the links to a running instance and says so; false when none took them.
bool handedOver(SingleInstance &instance, const QStringList &links)
{
    if (!instance.forwardToRunningInstance(links))
        return false;
    const bool raised = instance.runningInstanceShowsWindow().value_or(true);
    std::fprintf(stderr, "%s\n",
                 !links.isEmpty() ? (links.size() == 1 ? "Plindor is already running; the link was handed to it."
                                                       : "Plindor is already running; the links were handed to it.")
                 : raised ? "Plindor is already running; its window was brought to the front."
                          : "Plindor is already running on the offscreen platform; it has no window to bring to the front.");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Plindor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLINDOR_VERSION));

    // Help and version are answered without starting anything, not even a connection to the
    // display, so they also work where there is none.
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(core); // prints the text and exits
        return 0;
    }

    QApplication app(argc, argv);
    // Before the window: its menu bar would otherwise read an image, and load every image plugin, before the first paint.
    deferStandardIcons(app);
    keepPaletteReadable();
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(app); // an unknown option ends here, with the reason
    const QStringList links = parser.positionalArguments();

    // A second start hands its links to the running instance and ends.
    SingleInstance instance;
    if (handedOver(instance, links))
        return 0;
    // The offscreen platform shows nothing, so there is nothing to bring to the front either.
    const bool showsWindow = QGuiApplication::platformName() != QLatin1String("offscreen");
    // One owner per data folder, whatever runtime folder each start sees: a second one would end
    // the first one's agents, record its runs as cut short and run its issues again.
    const QString data = dataDirectory();
    QString unguarded; // why another start on the folder is not kept out, for the window
    switch (instance.lockDataDirectory(data)) {
    case SingleInstance::Lock::taken:
        break;
    case SingleInstance::Lock::failed:
        unguarded = SingleInstance::unguardedStartText(data, instance.lockError());
        std::fprintf(stderr, "plindor: %s\n", qPrintable(unguarded));
        break;
    case SingleInstance::Lock::heldByAnother: {
        // The owner may be starting: it listens right after it takes the lock.
        for (int attempt = 0; attempt < 10; ++attempt) {
            QThread::msleep(100);
            if (handedOver(instance, links))
                return 0;
        }
        const QString refused = SingleInstance::refusedStartText(data, SingleInstance::lockHolder(data));
        std::fprintf(stderr, "plindor: %s\n", qPrintable(refused));
        if (showsWindow)
            std::unique_ptr<QMessageBox>(startProblemBox(QMessageBox::Critical, refused))->exec();
        return 1;
    }
    }
    // Started from a desktop launcher, the application lacks the folders the user's profile puts
    // on PATH; the login shell names them in the background while the window comes up. Whatever
    // looks a program up on the GUI thread meanwhile awaits the answer or takes what is known.
    startReadingLoginShellPath();
    instance.setShowsWindow(showsWindow);
    // Another start finds this instance as soon as it listens, and whoever started it may end it
    // from then on: the request is caught here and ends it through the event loop once that runs.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
    if (!instance.listen())
        std::fprintf(stderr, "plindor: cannot listen on %s; links will not reach this instance\n",
                     qPrintable(instance.socketPath()));

    if (!showsWindow)
        std::fprintf(stderr, "plindor: running on the offscreen platform; no window is shown\n");

    // Dispatch starts the real worker run (tests install their own).
    installDefaultWorker();
    installDockerSandbox();
    installCloudflareSandbox();
    installCloudflareBrowser(); // after the Cloudflare layer: it gives that layer the trust script
    installCloudflareTerminal();
    installScreenshotArtifacts();
    installProjectLinks(); // after the Docker layer: it wraps that layer's run preparation
    installBrowserSignInTool(OrchestratorSubsystems::shared()); // after the links: it adds to their tools
    installServerTerminals();
    installServerBrowsers();
    installSignals();
    installCloudflareSignals(); // webhooks and keepers over the relay hub
    // The projects, which the window shows; the rest of the start-up comes after its first paint.
    AppModel::Dependencies dependencies;
    dependencies.services = std::make_shared<DockerAppServices>();
    dependencies.deferProjectState = true; // read right after the first paint, below
    AppModel model(std::move(dependencies));
    // The linked-task store says what it found wrong with its file where the other stores do.
    LinkedTaskStore::logger() = [model = QPointer<AppModel>(&model)](const QString &line) {
        if (model)
            model->reportStoreProblem(line);
        else
            qWarning("%s", qUtf8Printable(line));
    };
    if (const QString aside = instance.lockFileSetAside(); !aside.isEmpty())
        model.reportStoreProblem(QStringLiteral("The data folder's lock file %1 was not a regular file; it was moved to %2 "
                                                "and a fresh one taken.")
                                     .arg(data + u'/' + QLatin1String(SingleInstance::lockFileName), aside));

    // The symbols the first window shows, as the last run drew them (kept again after the paint).
    const QString keptShapes = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Corvane/symbol-shapes");
    Symbols::readKeptShapes(keptShapes);

    // The saved servers, as the window and the tray read them.
    StoreRemoteSource remote(model.remote());
    MainWindow window(model, remote, DesktopServices::current());
    window.resize(1280, 800);
    // Each factory builds its own sheets.
    window.setSheetFactories({addProjectSheetFactory(model), terminalSheetFactory(model), serverSheetFactory(model)});
    window.setSettingsFactory(appSettingsFactory(model, DesktopServices::current()));
    AgentsContext agents;
    agents.model = &model;
    agents.remote = &remote;
    provideServerRunFiles(agents);
    provideLiveBrowser(agents, [&model](const QUuid &projectID) { return model.orchestratorFor(projectID); });
    // The pages come after the window's first paint (below): the sidebar and the backdrop show at once.
    const MainWindow::PageFactory pages = appPageFactory(model, remote, agents, DesktopServices::current(), window);
    equipApplicationWindow(model, window);
    std::unique_ptr<TrayIcon> tray; // after the first paint too
    // With a tray to come back from, closing the window leaves the application running there,
    // as its Quit commands end it; without one, closing the window quits.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        app.setQuitOnLastWindowClosed(false);
    auto *afterFirstPaint = new AfterFirstPaint(&window, 1000, [&model, &remote, &window, &tray, pages, links, keptShapes] {
        Symbols::keepShapes(keptShapes);
        // The projects' runs and workflows first: the pages show them.
        model.loadProjectState();
        window.setPageFactory(pages);
        tray = std::make_unique<TrayIcon>(model, remote, [&window] { window.bringToFront(); },
                                          [&window] { window.showSettings(); });
        model.startBackgroundWork();
        // Registering the link handler reads and writes the desktop's files; nothing before the
        // first paint needs it, and the window does not wait for a disk that is slow to answer.
        if (!AppModel::isTestHost()) {
            QThreadPool::globalInstance()->start([program = QCoreApplication::applicationFilePath()] {
                if (const QString error = DesktopEntry::install(program); !error.isEmpty())
                    std::fprintf(stderr, "plindor: cannot register the corvane link handler: %s\n", qPrintable(error));
            });
        }
        for (const QString &link : links)
            model.handleDeepLink(link);
    });
    if (qEnvironmentVariableIsSet("PLINDOR_REPORT_FIRST_PAINT"))
        afterFirstPaint->reportTo(&sinceStart);
    // The idle benchmark sets the window beside the same one with its background standing still.
    if (qEnvironmentVariableIsSet("PLINDOR_STILL_AURORA"))
        window.background()->setAnimated(false);
    window.show();
    // Said over the window as well, where it stays until the user has read it.
    if (!unguarded.isEmpty())
        startProblemBox(QMessageBox::Warning, unguarded, &window)->open();

    QObject::connect(&instance, &SingleInstance::messageReceived, &model, [&](const QString &message) {
        if (showsWindow)
            window.bringToFront();
        if (!message.isEmpty())
            model.handleDeepLink(message);
    });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, &AppModel::handleTermination);
    return app.exec();
}
