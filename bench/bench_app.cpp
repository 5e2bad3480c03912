// Start-up to a loaded application model: the same start with twenty projects (each with its
// repository and WORKFLOW.md) and with none. The model stops after loading, as under a test host.

#include "BenchSupport.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/Notifier.h"
#include "app/SystemCheck.h"
#include "app/ProjectsFile.h"
#include "platform/Paths.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace corvane;

namespace {

class SilentNotifier final : public Notifier
{
public:
    void post(const QString &, const QString &) override {}
};

const char *workflow = "---\ntracker:\n  kind: Local\n  provider:\n    path: .roduvize/board.json\n    prefix: APP\n"
                       "agent:\n  max_concurrent_agents: 2\n---\nWork on {{ issue.identifier }}.\n";

void prepare(const QString &root, int projects)
{
    const QString data = root + QStringLiteral("/data");
    QDir().mkpath(data);
    QList<Project> list;
    for (int i = 0; i < projects; ++i) {
        Project project;
        project.name = QStringLiteral("Project %1").arg(i);
        project.repoPath = root + QStringLiteral("/repos/p%1").arg(i);
        project.workflowPath = project.repoPath + QStringLiteral("/WORKFLOW.md");
        project.autoStart = true;
        QDir().mkpath(project.repoPath);
        QFile file(project.workflowPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(workflow);
        list << project;
    }
    ProjectsFile::save(data + QStringLiteral("/projects.json"), list, {});
}

double startUp(const QString &root, int iterations)
{
    Paths::setDataDirectoryOverride(root + QStringLiteral("/data"));
    Paths::setSettingsDirectoryOverride(root + QStringLiteral("/settings"));
    Paths::setLogsRootOverride(root + QStringLiteral("/logs"));
    SecretsVault vault(std::make_shared<MemoryKeychain>());
    const double seconds = bench::timeIt(iterations, [&] {
        AppModel::Dependencies deps;
        deps.secrets = std::make_shared<SecretsStore>(vault);
        deps.notifier = std::make_shared<SilentNotifier>();
        deps.services = std::make_shared<AppServices>();
        deps.testHost = true;
        AppModel model(deps);
        if (model.projects().isEmpty() && QDir(root + QStringLiteral("/repos")).exists())
            qFatal("bench_app: the projects did not load");
    });
    return seconds / iterations;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir withProjects;
    QTemporaryDir empty;
    prepare(withProjects.path(), 20);
    prepare(empty.path(), 0);

    const int iterations = 50;
    startUp(empty.path(), 5); // warm-up
    const double none = startUp(empty.path(), iterations);
    const double twenty = startUp(withProjects.path(), iterations);
    bench::report(QStringLiteral("app start-up to a loaded model, no projects"), none * 1000.0, QStringLiteral("ms"));
    bench::report(QStringLiteral("app start-up to a loaded model, 20 projects"), twenty * 1000.0, QStringLiteral("ms"));
    return 0;
}
