/*
 * Builds the card that chooses where agents run and sets the limits, network access, hooks and
 * folder of that place. The constructor ties each control to a key path in the document, and
 * mostly writes a default choice as no value, so that only departures from it are spelled out.
 * update() works out the place from two config keys, shows the rows that apply to it and refills
 * the controls. Rows are kept in groups for this: some are for Docker alone, some for a network
 * limited to an allowlist.
 */
#include "ui/editor/SandboxSection.h"

#include "app/AppModel.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/Theme.h"
#include "workflow/SandboxSettings.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"

#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>

namespace corvane {

using namespace SettingsRows;
using namespace Theme;

SandboxSection::SandboxSection(AppModel *model, DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Sandbox"), QStringLiteral("shippingbox"), std::nullopt, parent)
{
    // Both keys or neither: a host choice that half applies would leave the agents in Docker.
    m_provider = picker({{QStringLiteral("Docker"), QStringLiteral("docker")},
                         {QStringLiteral("Cloudflare"), QStringLiteral("cloudflare")},
                         {QStringLiteral("None (runs on the host)"), QStringLiteral("host")}},
                        [this](const QString &place) {
                            // Cloudflare needs only the provider key, as update() lets it win over
                            // docker.enabled. For the same reason the other two choices must clear
                            // it: a provider left at cloudflare would hide the new choice. Docker
                            // then writes docker.enabled as true, the host as false.
                            if (place == QLatin1String("cloudflare"))
                                m_binding.write(keyPath("sandbox.provider"), JSONValue("cloudflare"));
                            else
                                m_binding.writeAll({{keyPath("sandbox.provider"), std::nullopt},
                                                    {keyPath("docker.enabled"), JSONValue(place == QLatin1String("docker"))}});
                        });
    m_provider->setObjectName(QStringLiteral("sandboxProvider"));
    addRow(QStringLiteral("Run agents in"),
           QStringLiteral("Cloudflare runs each workspace in a Cloudflare Container through your bridge Worker (Settings → Sandbox)."),
           m_provider);
    m_warning = new SymbolLine(QStringLiteral("exclamationmark.shield.fill"),
                               QStringLiteral("Agents run directly on this machine with your user's permissions."), brandAmber(), this);
    m_warning->label()->setObjectName(QStringLiteral("hostWarning"));
    contentLayout()->addWidget(m_warning);

    m_image = textField("docker.image", QStringLiteral("corvane-agent:latest"), 260);
    m_dockerRows.append(addRow(QStringLiteral("Image"), std::nullopt, m_image));
    m_memory = textField("docker.memory", QStringLiteral("no limit"), 120);
    m_dockerRows.append(addRow(QStringLiteral("Memory"), std::nullopt, m_memory));
    m_cpus = numberField("docker.cpus", QStringLiteral("no limit"), true);
    m_cpus->setMaximumWidth(120);
    m_dockerRows.append(addRow(QStringLiteral("CPUs"), std::nullopt, m_cpus));
    m_passEnv = new ChipEditor(QStringLiteral("NAME"), [this](const QStringList &list) {
        const JSONValue::Array items(list.begin(), list.end());
        // Emptying the list writes no value rather than an empty array.
        m_binding.write(keyPath("docker.env"), list.isEmpty() ? std::nullopt : std::optional<JSONValue>(JSONValue(items)));
    }, this);
    m_dockerRows.append(addRow(QStringLiteral("Pass variables"),
                               QStringLiteral("Host environment variables made available inside the sandbox, by name. Push tokens are never "
                                              "passed."),
                               m_passEnv));
    m_network = picker({{QStringLiteral("Allowlist (recommended)"), QStringLiteral("allowlist")},
                        {QStringLiteral("Open internet"), QStringLiteral("open")}},
                       [this](const QString &mode) {
                           // Only open is written out; the allowlist is passed on as no value.
                           m_binding.write(keyPath("sandbox.network.mode"),
                                           mode == QLatin1String("allowlist") ? std::nullopt : std::optional<JSONValue>(mode));
                       });
    m_network->setObjectName(QStringLiteral("networkMode"));
    m_networkRow = addRow(QStringLiteral("Network"),
                          QStringLiteral("Allowlist: the sandbox reaches only listed hosts, plus its model endpoint and Plindor's tools. "
                                         "Cloud metadata is always blocked."),
                          m_network);
    m_allow = new ChipEditor(QStringLiteral("host"), [this](const QStringList &list) {
        // Emptying the list on purpose takes the key's value away. Otherwise entries that fail the
        // check are left out and the rest are written, so a list in which none passes becomes an
        // empty array, not a missing value.
        if (list.isEmpty()) {
            m_binding.write(keyPath("sandbox.network.allow"), std::nullopt);
            return;
        }
        JSONValue::Array items;
        for (const QString &entry : list)
            if (isValidAllowlistEntry(entry))
                items.append(entry);
        m_binding.write(keyPath("sandbox.network.allow"), JSONValue(items));
    }, this);
    m_allow->setObjectName(QStringLiteral("allowedHosts"));
    m_allowlistRows.append(addRow(QStringLiteral("Allowed hosts"),
                                  QStringLiteral("host, *.domain, host:port or an IP. Private addresses must be named exactly."), m_allow));
    m_defaults = toggle([this](bool on) {
        // The reverse of a plain switch: on is the state without a value, and only off is written,
        // as false. The read-only switch below works the same way.
        m_binding.write(keyPath("sandbox.network.use_defaults"), on ? std::nullopt : std::optional<JSONValue>(JSONValue(false)));
    });
    m_defaults->setObjectName(QStringLiteral("useDefaults"));
    // The number is taken once, while the card is built, from the app's settings or, without a
    // model, from the defaults of SandboxDefaults.
    const int defaultCount = int(model ? model->sandboxDefaults().allow.size() : SandboxDefaults().allow.size());
    m_allowlistRows.append(addRow(QStringLiteral("Include defaults"),
                                  QStringLiteral("Settings → Sandbox: ") + QString::number(defaultCount)
                                      + QStringLiteral(" package registries and source hosts."),
                                  m_defaults));
    m_hooks = picker({{QStringLiteral("In the sandbox"), QStringLiteral("sandbox")}, {QStringLiteral("On the host"), QStringLiteral("host")}},
                     [this](const QString &place) {
                         m_binding.write(keyPath("sandbox.hooks"), place == QLatin1String("sandbox") ? std::nullopt : std::optional<JSONValue>(place));
                     });
    m_hooks->setObjectName(QStringLiteral("hooksPlace"));
    m_dockerRows.append(addRow(QStringLiteral("Hooks run"),
                               QStringLiteral("In the sandbox, hooks get the agent's isolation; on the host they run with your user's full "
                                              "access."),
                               m_hooks));
    m_readOnly = toggle([this](bool on) {
        m_binding.write(keyPath("sandbox.read_only_root"), on ? std::nullopt : std::optional<JSONValue>(JSONValue(false)));
    });
    m_readOnly->setObjectName(QStringLiteral("readOnlyRoot"));
    m_dockerRows.append(addRow(QStringLiteral("Read-only system files"), QStringLiteral("The workspace, /tmp and the home folder stay writable."),
                               m_readOnly));
    m_root = textField("workspace.root", QStringLiteral("~/CorvaneWorkspaces/…"), QWIDGETSIZE_MAX);
    addRow(QStringLiteral("Workspaces folder"), std::nullopt, m_root);
}

void SandboxSection::update(const ServiceConfig &config, const WorkflowDocument &doc)
{
    // A provider in the config decides alone; without one, docker.enabled chooses between Docker
    // and the host. So cloudflare with docker.enabled true is still Cloudflare, and no provider
    // with docker.enabled false is the host, which brings up the warning.
    const SandboxProvider place = config.sandbox.provider.value_or(config.docker.enabled ? SandboxProvider::docker : SandboxProvider::host);
    const bool docker = place == SandboxProvider::docker;
    const bool sandboxed = place != SandboxProvider::host;
    const bool allowlist = config.sandbox.network.mode == SandboxNetworkSettings::Mode::allowlist;
    m_provider->showValue(sandboxProviderRawValue(place));
    m_warning->setVisible(!sandboxed);
    // Cloudflare is sandboxed but not Docker: it hides the Docker rows and keeps the network row,
    // with the host list under it in allowlist mode. Hidden controls are still filled below, so
    // they are up to date when a change of place shows them.
    for (QWidget *row : std::as_const(m_dockerRows))
        row->setVisible(docker);
    m_networkRow->setVisible(sandboxed);
    for (QWidget *row : std::as_const(m_allowlistRows))
        row->setVisible(sandboxed && allowlist);
    showText(m_image, config.docker.image);
    showText(m_memory, config.docker.memory.value_or(QString()));
    // Writing the number back while the user types could spoil a half-typed decimal: "1." is read
    // as 1 and would return as "1", without its point.
    if (!m_cpus->hasFocus())
        showText(m_cpus, config.docker.cpus ? QLocale().toString(*config.docker.cpus) : QString());
    m_passEnv->setValues(config.docker.passEnv);
    m_network->showValue(allowlist ? QStringLiteral("allowlist") : QStringLiteral("open"));
    m_allow->setValues(config.sandbox.network.allow);
    {
        // Both switches write to the document when toggled, so their signals are held back while
        // the config sets them. Each blocker lasts until the end of this block.
        const QSignalBlocker blockDefaults(m_defaults);
        m_defaults->setChecked(config.sandbox.network.useDefaults);
        const QSignalBlocker blockReadOnly(m_readOnly);
        m_readOnly->setChecked(config.sandbox.readOnlyRoot);
    }
    m_hooks->showValue(config.sandbox.hooks == SandboxSettings::HookPlacement::host ? QStringLiteral("host") : QStringLiteral("sandbox"));
    // The folder is shown as the document has it, not as a value from the config.
    showText(m_root, documentString(doc, keyPath("workspace.root")));
}

} // namespace corvane
