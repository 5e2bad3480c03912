#pragma once

#include "browser/BrowserControl.h"
#include "browser/CloudflareBrowser.h"
#include "browser/ScreenshotArtifacts.h"
#include "orchestrator/Worker.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "support/FakeBridge.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <memory>

namespace corvane::test {

// The Cloudflare layer, the screenshot collectors and the browser's exec paths installed as
// main installs them, for as long as this lives; the services from before come back after.
class InstalledBrowserServices
{
public:
    InstalledBrowserServices()
    {
        installCloudflareSandbox();
        installScreenshotArtifacts();
        installCloudflareBrowser();
    }
    ~InstalledBrowserServices()
    {
        WorkerServices::shared() = m_savedWorker;
        BrowserExecPaths::shared() = m_savedPaths;
    }
    InstalledBrowserServices(const InstalledBrowserServices &) = delete;
    InstalledBrowserServices &operator=(const InstalledBrowserServices &) = delete;

private:
    WorkerServices m_savedWorker = WorkerServices::shared();
    BrowserExecPaths m_savedPaths = BrowserExecPaths::shared();
};

// A run in the sandbox `sandbox` of the fake bridge.
inline std::shared_ptr<const CloudflareRun> cloudflareRunOn(const FakeBridge &fake, const QString &sandbox)
{
    auto bridge = std::make_shared<CloudflareBridge>(CloudflareBridge::fromSettings(fake.baseURL().toString(), fake.token).value());
    return std::make_shared<const CloudflareRun>(CloudflareRun{bridge, sandbox});
}

// An 8×6 screenshot "checkout.jpg" and a "fake.png" that is a script, in the folder `artifacts`.
inline bool saveScreenshotAndAFake(const QString &artifacts)
{
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QFile notAnImage(artifacts + QStringLiteral("/fake.png"));
    return QDir().mkpath(artifacts) && picture.save(artifacts + QStringLiteral("/checkout.jpg"), "JPG")
        && notAnImage.open(QIODevice::WriteOnly) && notAnImage.write("#!/bin/sh\necho not a picture\n") > 0;
}

} // namespace corvane::test
