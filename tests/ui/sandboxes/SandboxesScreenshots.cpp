// Renders the Sandboxes page in the main window (engine up with containers, images and a build
// log; engine down) and the link editor sheet with fixture data into PNG files for review by eye:
// `sandboxes_screenshots <folder>` (scripts/screenshots.sh runs it on the offscreen platform).
#include "orchestrator/RunningEntry.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "sandbox/docker/DockerCommand.h"
#include "support/Screenshots.h"
#include "ui/sandboxes/LinkEditorSheet.h"
#include "ui/sandboxes/SandboxesView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ShellModelFixture.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace corvane;

namespace {

struct Engine
{
    DockerInfo info;
    QList<DockerContainer> containers;
    QList<DockerImage> images;

    DockerMonitor::Engine engine()
    {
        DockerMonitor::Engine e;
        e.info = [this]() -> QCoro::Task<DockerInfo> { co_return DockerInfo(info); };
        e.containers = [this](bool) -> QCoro::Task<QList<DockerContainer>> { co_return QList<DockerContainer>(containers); };
        e.images = [this]() -> QCoro::Task<QList<DockerImage>> { co_return QList<DockerImage>(images); };
        e.build = [](QString, QString, std::function<void(const QString &)> onLine) -> QCoro::Task<bool> {
            for (const char *line : {"#1 [internal] load build definition from Dockerfile", "#1 transferring dockerfile: 1.92kB done",
                                     "#5 [2/6] RUN apt-get update && apt-get install -y git gh ripgrep python3",
                                     "#9 exporting to image", "#9 naming to docker.io/library/corvane-agent:latest done"})
                onLine(QString::fromUtf8(line));
            co_return true;
        };
        return e;
    }
};

DockerContainer container(const QString &id, const QString &name, const QString &state, const QString &status,
                          std::optional<QString> issue, std::optional<QString> project, std::optional<QString> cpu = {},
                          std::optional<QString> memory = {})
{
    DockerContainer c;
    c.id = id;
    c.name = name;
    c.image = issue ? "corvane-agent:latest" : "postgres:16";
    c.state = state;
    c.status = status;
    if (issue) {
        c.labels.insert(DockerLabel::managed, "true");
        c.labels.insert(DockerLabel::issue, *issue);
        c.labels.insert(DockerLabel::project, *project);
    }
    c.cpu = cpu;
    c.memory = memory;
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AnimationTicker::setAnimatesOffscreen(true);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    bool ok = true;
    FakeDesktopServices desktop;

    auto render = [&](Engine &engine, const QString &name, bool build, bool scrolled) {
        ShellModelFixture fixture;
        fixture.addProject("web");
        NoRemoteSource remote;
        DockerMonitor monitor(engine.engine());
        CloudflareRelay relay(fixture.env.root() + "/relay");
        if (build)
            QCoro::waitFor(monitor.build(false));
        MainWindow window(*fixture.model, remote, desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) -> QWidget * {
            SandboxesContext context;
            context.model = fixture.model.get();
            context.remote = &remote;
            context.docker = &monitor;
            context.desktop = &desktop;
            context.relay = &relay;
            context.removeContainer = [](QString) -> QCoro::Task<ShellResult> { co_return ShellResult{}; };
            context.containerLogs = [](QString, int) -> QCoro::Task<QString> { co_return QString(); };
            return sandboxesPage(route, context, parent);
        });
        window.resize(1400, 900);
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::docker));
        window.show();
        QTest::qWait(300);
        ok &= test::saveSettled(window, folder, name);
        if (scrolled) {
            if (auto *scroll = window.findChild<SandboxesView *>()->findChild<QScrollArea *>())
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            ok &= test::saveSettled(window, folder, name + "-bottom");
        }
    };

    Engine up;
    up.info.available = true;
    up.info.serverVersion = "27.3.1";
    up.info.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
    up.info.cpus = 8;
    up.info.memoryBytes = qint64(16) << 30;
    up.images = {{"1", "corvane-agent", "latest", "2.14GB", "3 hours ago"}};
    up.containers = {
        container("a1", "corvane-web-WEB-12", "running", "Up 12 minutes", QString("WEB-12"), QString("web"), QString("3.41%"),
                  QString("412.5MiB / 7.6GiB")),
        container("a2", "corvane-web-WEB-9", "exited", "Exited (0) 2 hours ago", QString("WEB-9"), QString("web")),
        container("b1", "postgres-dev", "running", "Up 3 days", std::nullopt, std::nullopt, QString("0.12%"),
                  QString("48MiB / 7.6GiB")),
    };
    render(up, "sandboxes-engine-up", true, true);

    Engine down;
    down.info.error = "Docker daemon is not running.";
    render(down, "sandboxes-engine-down", false, false);

    // The link editor: a service run next to the agent, and a new package from a registry.
    LinkedProjectInfo checkout;
    checkout.project.name = "Checkout";
    checkout.config.links.shareWith = {"Storefront"};
    checkout.config.preview.setup = "npm ci";
    checkout.config.preview.command = "npm run serve";
    checkout.config.preview.port = 4000;
    LinkedProjectInfo design;
    design.project.name = "Design System";
    const QList<LinkedProjectInfo> others{checkout, design};
    auto save = [](const JSONValue &) { return std::optional<QString>(); };
    {
        const JSONValue service(JSONValue::Object{{"name", JSONValue("checkout")}, {"env", JSONValue("CHECKOUT_URL")},
                                                  {"project", JSONValue("Checkout")}, {"port", JSONValue(qint64(4000))}});
        LinkEditorSheet sheet(LinkDraft::editing(LinkDraft::Kind::service, 0, service), "Storefront", others, SandboxProvider::cloudflare,
                              {"API_URL"}, save);
        sheet.show();
        ok &= test::saveSettled(sheet, folder, "link-editor-service");
    }
    {
        LinkEditorSheet sheet(LinkDraft::added(LinkDraft::Kind::package), "Storefront", others, SandboxProvider::docker, {}, save);
        sheet.show();
        ok &= test::saveSettled(sheet, folder, "link-editor-package-new");
    }
    {
        const JSONValue package(JSONValue::Object{{"name", JSONValue("@acme/ui-kit")}, {"from", JSONValue("source")},
                                                  {"project", JSONValue("Design System")}});
        LinkEditorSheet sheet(LinkDraft::editing(LinkDraft::Kind::package, 1, package), "Storefront", others, SandboxProvider::docker, {},
                              save);
        sheet.show();
        ok &= test::saveSettled(sheet, folder, "link-editor-package-source");
    }
    return ok ? 0 : 1;
}
