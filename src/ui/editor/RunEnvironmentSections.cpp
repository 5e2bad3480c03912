/*
 * Builds three settings cards: the agent's browser and the start of the project's app, the routing
 * of model traffic, and the hook scripts. In each, the constructor ties controls to key paths, so
 * that a user's change is written through the binding, and update() puts the config back into the
 * same controls. The preview card also looks for start commands in the repository in the
 * background and offers them while no run command is set. That search starts when the folder
 * changes or the card is shown, not on update().
 */
#include "ui/editor/RunEnvironmentSections.h"

#include "app/AppModel.h"
#include "ui/editor/EditorLogic.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace corvane {

using namespace SettingsRows;
using namespace Theme;

BrowserPreviewSection::BrowserPreviewSection(DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Browser & preview"), QStringLiteral("safari"),
                      QStringLiteral("Plindor starts your app inside the sandbox before each attempt, and the agent can test it in a "
                                     "headless browser (Playwright MCP). You open the same app from the Preview button on a running agent."),
                      parent)
{
    m_browser = toggle([this](bool on) {
        // Off is written as no value, not as false.
        m_binding.write(keyPath("browser.enabled"), on ? std::optional<JSONValue>(JSONValue(true)) : std::nullopt);
    });
    m_browser->setObjectName(QStringLiteral("browserEnabled"));
    addRow(QStringLiteral("Browser for the agent"),
           QStringLiteral("Uses the browser image (Sandboxes → Build). Web pages are untrusted: the sandbox's network policy applies to "
                          "the browser too."),
           m_browser);
    m_setup = textField("preview.setup", QStringLiteral("npm ci"), QWIDGETSIZE_MAX);
    addRow(QStringLiteral("Setup"), QStringLiteral("Runs once before the app starts, e.g. npm ci."), m_setup);
    m_command = textField("preview.command", QStringLiteral("npm run dev"), QWIDGETSIZE_MAX);
    addRow(QStringLiteral("Run the app"), std::nullopt, m_command);
    m_port = numberField("preview.port", QStringLiteral("3000"), false);
    m_port->setFixedWidth(100);
    // The port comes before the path that says the app is up.
    addRow(QStringLiteral("Port"), std::nullopt, m_port);
    m_ready = textField("preview.ready", QStringLiteral("/"), 200);
    addRow(QStringLiteral("Ready when"), QStringLiteral("Path that answers once the app is up."), m_ready);

    m_suggestionLine = new QWidget(this);
    m_suggestionLine->setObjectName(QStringLiteral("previewSuggestion"));
    auto *line = new QHBoxLayout(m_suggestionLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(symbolLabel(QStringLiteral("sparkles"), 12, brandViolet(), m_suggestionLine));
    m_detected = plainLabel(QString(), m_suggestionLine);
    m_detected->setObjectName(QStringLiteral("detected"));
    setUiFont(m_detected, uiFont(11));
    auto *use = new Button(QStringLiteral("Use"), ButtonKind::Glass, std::nullopt, ControlSize::Small, m_suggestionLine);
    use->setObjectName(QStringLiteral("useSuggestion"));
    line->addWidget(m_detected);
    line->addWidget(use);
    line->addStretch(1);
    m_suggestionLine->hide();
    contentLayout()->addWidget(m_suggestionLine);
    connect(use, &QAbstractButton::clicked, this, [this] {
        // The line can still be on screen when the suggestion is gone: setRepository() clears it
        // at once, but the line changes only when the new reading ends. A click in between does
        // nothing.
        if (!m_suggestion)
            return;
        const PreviewDetector::Suggestion &s = *m_suggestion;
        QList<std::pair<QStringList, std::optional<JSONValue>>> edits;
        // The setup command is written only if one was found, so without it the user's own stays
        // as it is. All edits go out in a single writeAll(): npm ci, npm run dev and port 3000
        // make three edits, or two without the setup.
        if (s.setup)
            edits.append({keyPath("preview.setup"), JSONValue(*s.setup)});
        edits.append({keyPath("preview.command"), JSONValue(s.command)});
        edits.append({keyPath("preview.port"), JSONValue(qint64(s.port))});
        m_binding.writeAll(edits);
    });
}

// The same folder again is ignored, which keeps the suggestion and saves a reading. For another
// one the old suggestion is dropped first, so that its commands can't be written for the wrong
// project.
void BrowserPreviewSection::setRepository(const std::optional<QString> &folder)
{
    if (folder == m_repository)
        return;
    m_repository = folder;
    m_suggestion.reset();
    detect();
}

void BrowserPreviewSection::showEvent(QShowEvent *event)
{
    SettingsSection::showEvent(event);
    // Spontaneous show events come from the window system, such as a window being restored, and
    // start no new reading.
    if (!event->spontaneous())
        detect(); // the package.json may have changed while the card was away
}

void BrowserPreviewSection::detect()
{
    // Each call takes a new number, and a reading counts only if its number is still the latest.
    // If reading 1 ends after reading 2 was started, it is dropped. The number also goes up when
    // there is no folder, which drops a reading still running for the previous one.
    const int detection = ++m_detection;
    if (!m_repository) {
        m_suggestion.reset();
        showSuggestion();
        return;
    }
    QFuture<std::optional<PreviewDetector::Suggestion>> reading =
        QtConcurrent::run([folder = *m_repository] { return PreviewDetector::suggest(folder); });
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine, while captures would be gone with the lambda at the end of this statement. The
    // QPointer covers a card deleted during the reading. suggestionRead() is emitted only for a
    // reading that was used, also when it found nothing.
    [](QPointer<BrowserPreviewSection> self, QFuture<std::optional<PreviewDetector::Suggestion>> reading, int detection) -> QCoro::Task<> {
        const std::optional<PreviewDetector::Suggestion> suggestion = co_await reading;
        if (!self || self->m_detection != detection)
            co_return;
        self->m_suggestion = suggestion;
        self->showSuggestion();
        Q_EMIT self->suggestionRead();
    }(this, reading, detection);
}

// Only hides the line and keeps the suggestion, so clearing the run command brings it back without
// another reading.
void BrowserPreviewSection::showSuggestion()
{
    // Once a run command is set, by any means, there is nothing left to suggest.
    const bool shown = m_suggestion && !m_commandSet;
    m_suggestionLine->setVisible(shown);
    if (shown)
        m_detected->setText(QStringLiteral("Detected ") + m_suggestion->stack + QStringLiteral(": ") + m_suggestion->command
                            + QStringLiteral(" on port ") + QString::number(m_suggestion->port));
}

void BrowserPreviewSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    {
        // Without the blocker, setting the switch from the config could come back as a write to
        // the document.
        const QSignalBlocker blocker(m_browser);
        m_browser->setChecked(config.browser.enabled);
    }
    showText(m_setup, config.preview.setup.value_or(QString()));
    showText(m_command, config.preview.command.value_or(QString()));
    // The path "/" is shown as an empty field, where the placeholder already reads "/".
    showText(m_ready, config.preview.ready == QLatin1String("/") ? QString() : config.preview.ready);
    // The locale may group digits, which a port must not have: 3000 can come out as 3,000, and
    // removing the separator gives 3000 again.
    showText(m_port, config.preview.port ? QLocale().toString(*config.preview.port).remove(QLocale().groupSeparator()) : QString());
    m_commandSet = config.preview.command.has_value();
    showSuggestion();
}

GatewaySection::GatewaySection(AppModel *model, DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Model gateway"), QStringLiteral("point.3.connected.trianglepath.dotted"),
                      std::nullopt, parent),
      m_model(model)
{
    // The first entry has no label yet because update() writes it with the current default, so it
    // has to stay at index 0. The choice has three states: on and off are written as true and
    // false, default as no value.
    m_mode = picker({{QString(), QStringLiteral("default")}, {QStringLiteral("On"), QStringLiteral("on")}, {QStringLiteral("Off"), QStringLiteral("off")}},
                    [this](const QString &choice) {
                        m_binding.write(keyPath("gateway.enabled"), choice == QLatin1String("default")
                                                                        ? std::nullopt
                                                                        : std::optional<JSONValue>(JSONValue(choice == QLatin1String("on"))));
                    });
    m_mode->setObjectName(QStringLiteral("gatewayMode"));
    addRow(QStringLiteral("Route through gateway"), std::nullopt, m_mode);
    m_baseURL = textField("gateway.base_url", QString(), QWIDGETSIZE_MAX);
    m_baseRow = addRow(QStringLiteral("Base URL"), QStringLiteral("Empty uses Settings → Model Gateway."), m_baseURL);
    for (const QString &alias : {QStringLiteral("opus"), QStringLiteral("sonnet"), QStringLiteral("haiku")}) {
        auto *field = new TextField(QStringLiteral("from Settings"), this);
        field->setObjectName(QStringLiteral("gateway.models.") + alias);
        field->setMaximumWidth(260);
        setUiFont(field, uiFont(12, QFont::Normal, true));
        QString label = alias;
        label[0] = label[0].toUpper();
        m_modelRows.append(addRow(label + QStringLiteral(" model"), std::nullopt, field));
        const QStringList path{QStringLiteral("gateway"), QStringLiteral("models"), alias};
        // textEdited is sent for the user's typing but not when code sets the text, so filling the
        // field in update() writes nothing.
        connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) { m_binding.writeTrimmed(text, path); });
        m_models.append({alias, field});
    }
}

void GatewaySection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    // The card also works without a model; the defaults of GatewaySettings then stand in for the
    // app's settings.
    const GatewaySettings settings = m_model ? m_model->gatewaySettings() : GatewaySettings{};
    m_mode->setItemText(0, QStringLiteral("Follow Settings (") + (settings.enabledByDefault ? QStringLiteral("on") : QStringLiteral("off"))
                               + QStringLiteral(")"));
    const QString current = !config.gateway.enabled ? QStringLiteral("default")
                            : *config.gateway.enabled ? QStringLiteral("on")
                                                      : QStringLiteral("off");
    m_mode->showValue(current);
    // Only an explicit off hides the address and model rows. A project that follows the settings
    // keeps them, even while the label says the default is off.
    const bool shown = current != QLatin1String("off");
    m_baseRow->setVisible(shown);
    for (QWidget *row : std::as_const(m_modelRows))
        row->setVisible(shown);
    // The address from the settings appears only as a placeholder, so the field's own text is
    // always the project's value, or empty if it has none.
    m_baseURL->setPlaceholderText(settings.baseURL.trimmed().isEmpty() ? QStringLiteral("http://localhost:4000") : settings.baseURL);
    showText(m_baseURL, config.gateway.baseURL.value_or(QString()));
    for (const auto &[alias, field] : std::as_const(m_models))
        showText(field, config.gateway.models.value(alias));
}

HooksSection::HooksSection(DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Hooks"), QStringLiteral("terminal"), QString(), parent)
{
    for (const QString &hook : {QStringLiteral("after_create"), QStringLiteral("before_run"), QStringLiteral("after_run"),
                               QStringLiteral("before_remove")}) {
        const QStringList path{QStringLiteral("hooks"), hook};
        auto *editor = new HookEditor([this, path](const QString &text) { m_binding.writeScript(text, path); }, this);
        editor->setObjectName(QStringLiteral("hook:") + hook);
        addRow(hook, std::nullopt, editor);
        m_editors.append({path, editor});
    }
    // The control counts seconds and the document milliseconds: 60 is written as 60000, and
    // update() divides by 1000 to show 60 again.
    m_timeout = stepper(1, 3600, withSuffix(QStringLiteral(" s")),
                        [this](qint64 s) { m_binding.write(keyPath("hooks.timeout_ms"), JSONValue(s * 1000)); });
    m_timeout->setObjectName(QStringLiteral("hookTimeout"));
    addRow(QStringLiteral("Timeout"), std::nullopt, m_timeout);
}

void HooksSection::update(const ServiceConfig &config, const WorkflowDocument &doc)
{
    setNote(hooksNote(config));
    // The scripts come from the document, not from the config, by the same path that the editor's
    // callback writes to.
    for (const auto &[path, editor] : std::as_const(m_editors))
        editor->setFileText(documentString(doc, path));
    m_timeout->showValue(config.hooks.timeoutMs / 1000);
}

} // namespace corvane
