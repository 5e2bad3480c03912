/*
 * Builds the settings rows for a task's branch and hand-off, and keeps them in step with the
 * workflow configuration. User changes go out through the binding as writes to `git.*` keys; base,
 * remote and host drop their key when the default is chosen. Values come back through update(),
 * while the branch list arrives separately through setBranches(). Both paths meet in showBases(),
 * because the base picker depends on the branch list and on the configured base.
 */
#include "ui/editor/BranchSection.h"

#include "ui/editor/EditorLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"

#include <QSignalBlocker>

namespace corvane {

using namespace SettingsRows;

BranchSection::BranchSection(DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Branch & PR"), QStringLiteral("arrow.triangle.pull"),
                      QStringLiteral("Each task gets its own branch, saved into this repository. Git that touches agent workspaces "
                                     "runs sandboxed; Plindor never force-pushes."),
                      parent)
{
    // Starts without entries; showBases() fills it. The empty value stands for "Repository
    // default" and removes the key instead of storing an empty name.
    m_basePicker = picker({}, [this](const QString &name) {
        m_binding.write(keyPath("git.base"), name.isEmpty() ? std::nullopt : std::optional<JSONValue>(name));
    });
    m_basePicker->setObjectName(QStringLiteral("gitBase"));
    addRow(QStringLiteral("Base branch"), QStringLiteral("Task branches start here and PRs target it."), m_basePicker);
    // The two keys go in together: a refused second write must not leave the first behind.
    m_delivery = picker({{QStringLiteral("Open a draft PR / MR"), QStringLiteral("draft")},
                         {QStringLiteral("Open a PR / MR"), QStringLiteral("ready")},
                         {QStringLiteral("Push the branch only"), QStringLiteral("push")},
                         {QStringLiteral("Keep it in this repo"), QStringLiteral("keep")}},
                        [this](const QString &mode) {
                            // The four choices fold into two keys: "keep" is push off, "push" is
                            // push on with pull requests off, and "draft" or "ready" is push on
                            // with that word as `git.pull_request`. deliveryMode() does the
                            // reverse in update(), so the values here and there must match.
                            if (mode == QLatin1String("keep"))
                                m_binding.writeAll({{keyPath("git.pull_request"), JSONValue("off")}, {keyPath("git.push"), JSONValue(false)}});
                            else if (mode == QLatin1String("push"))
                                m_binding.writeAll({{keyPath("git.pull_request"), JSONValue("off")}, {keyPath("git.push"), JSONValue(true)}});
                            else
                                m_binding.writeAll({{keyPath("git.push"), JSONValue(true)}, {keyPath("git.pull_request"), JSONValue(mode)}});
                        });
    m_delivery->setObjectName(QStringLiteral("delivery"));
    addRow(QStringLiteral("At hand-off"), std::nullopt, m_delivery);
    m_save = toggle([this](bool on) { m_binding.write(keyPath("git.save"), JSONValue(on)); });
    m_save->setObjectName(QStringLiteral("saveEveryAttempt"));
    addRow(QStringLiteral("Save after every attempt"), std::nullopt, m_save);
    m_remote = new TextField(QStringLiteral("origin"), this);
    m_remote->setObjectName(QStringLiteral("gitRemote"));
    m_remote->setMaximumWidth(160);
    setUiFont(m_remote, uiFont(12, QFont::Normal, true));
    addRow(QStringLiteral("Remote"), std::nullopt, m_remote);
    // textEdited fires for typing but not for setText(), so a value put in by the program is not
    // written back.
    connect(m_remote, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString trimmed = text.trimmed();
        m_binding.write(keyPath("git.remote"),
                        trimmed.isEmpty() || text == QLatin1String("origin") ? std::nullopt : std::optional<JSONValue>(trimmed));
    });
    m_host = picker({{QStringLiteral("Detect from remote"), QString()},
                     {QStringLiteral("GitHub"), QStringLiteral("github")},
                     {QStringLiteral("GitLab"), QStringLiteral("gitlab")},
                     {QStringLiteral("Other (push only)"), QStringLiteral("none")}},
                    [this](const QString &value) {
                        m_binding.write(keyPath("git.provider"), value.isEmpty() ? std::nullopt : std::optional<JSONValue>(value));
                    });
    m_host->setObjectName(QStringLiteral("gitProvider"));
    addRow(QStringLiteral("Code host"), std::nullopt, m_host);
}

void BranchSection::setBranches(const QStringList &branches)
{
    m_branches = branches;
    showBases();
}

void BranchSection::showBases()
{
    // A configured base that is missing from the branch list, or set before the list arrives, is
    // added so that the picker can still show it.
    QStringList names = m_branches;
    if (m_base && !names.contains(*m_base))
        names.append(*m_base);
    std::sort(names.begin(), names.end());
    QStringList shown;
    // Entry 0 is "Repository default", so the branch names start at 1.
    for (int i = 1; i < m_basePicker->count(); ++i)
        shown.append(m_basePicker->itemData(i).toString());
    // The entries are made again only when the names change: an open list stays as it is.
    if (shown != names || m_basePicker->count() == 0) {
        // Without the blocker, clearing and refilling would signal selection changes nobody made.
        // The count test above covers the first call with no branches, where both name lists are
        // empty yet the default entry is still needed.
        const QSignalBlocker blocker(m_basePicker);
        m_basePicker->clear();
        m_basePicker->addChoice(QStringLiteral("Repository default"), QString());
        for (const QString &name : names)
            m_basePicker->addChoice(name, name);
    }
    m_basePicker->showValue(m_base.value_or(QString()));
}

void BranchSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    m_base = config.git.base;
    showBases();
    m_delivery->showValue(deliveryMode(config.git));
    {
        // Setting the switch from the configuration must not signal a toggle, which would write
        // the value back to the document.
        const QSignalBlocker blocker(m_save);
        m_save->setChecked(config.git.save);
    }
    // The default remote is shown as an empty field, leaving the "origin" placeholder visible.
    showText(m_remote, config.git.remote == QLatin1String("origin") ? QString() : config.git.remote);
    m_host->showValue(config.git.provider ? gitHostRawValue(*config.git.provider) : QString());
}

} // namespace corvane
