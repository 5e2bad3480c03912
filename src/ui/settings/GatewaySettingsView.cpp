/*
 * Builds the gateway form and the settings tab that hosts it. The form keeps no settings of its
 * own: a user's edit goes through the host's callbacks into the host's working copy, and `refresh`
 * then reads everything back and repaints the widgets, so data runs in one loop. The tab supplies
 * those callbacks over its `m_draft` and `m_key`, fills both from the model and the secrets store,
 * and writes them back on save. Since `refresh` already runs inside the form's constructor, the
 * callbacks it uses must be able to answer by then.
 */
#include "ui/settings/GatewaySettingsView.h"

#include "agent/GatewayModels.h"
#include "app/AppModel.h"
#include "store/SecretsStore.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The title is both the row's label and the switch's accessible name, so assistive tools announce
// the same words that the row shows.
ToggleSwitch *switchRow(QVBoxLayout *section, const QString &title, QWidget *parent)
{
    auto *toggle = new ToggleSwitch(parent);
    toggle->setAccessibleName(title);
    addFormRow(section, title, toggle);
    return toggle;
}

// In each pair the text shown comes first and the value stored in the settings second: "Chat
// Completions" is what the user sees, "chat" is what the draft holds.
Picker *picker(const QList<std::pair<QString, QString>> &options, const QString &title, QWidget *parent)
{
    auto *box = new Picker(parent);
    box->setAccessibleName(title);
    for (const auto &[choice, value] : options)
        box->addChoice(choice, value);
    return box;
}

// A stored value the picker does not offer shows as no choice rather than a wrong one.
void selectData(Picker *box, const QString &value)
{
    if (!box->showValue(value)) {
        // Clearing the choice is done with signals off, so that merely displaying an unknown value
        // is not reported as a change of the current index.
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(-1);
    }
}

constexpr int gatewayFieldWidth = 300;

// Shows a value without reporting it as an edit. The `toggled` signal leads to `editDraft`, which
// writes the draft and refreshes; without the blocker, each refresh that flips a switch would
// re-enter that path.
void setSwitch(ToggleSwitch *toggle, bool on)
{
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(on);
}

} // namespace

// Creates every widget, then connects them, then refreshes once. `refresh` touches nearly all the
// members set here, so it must stay last. `options` has been moved from by the time the body runs:
// use `m_options` below.
GatewayForm::GatewayForm(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsFormPage(this);
    outer->addWidget(m_form);

    QVBoxLayout *proxy = m_form->addSection(
        QStringLiteral("LiteLLM proxy"), QStringLiteral("point.3.connected.trianglepath.dotted"),
        QStringLiteral("Projects can override any of this with a `gateway:` block in WORKFLOW.md, or opt out with "
                       "`gateway: { enabled: false }`. For Docker sandboxes, localhost URLs are rewritten to "
                       "host.docker.internal so that containers reach the proxy on this machine."));
    m_enabled = switchRow(proxy, QStringLiteral("Route all agents through this gateway by default"), this);
    m_baseURL = new TextField(QStringLiteral("http://localhost:4000"), this);
    setUiFont(m_baseURL, uiFont(12, QFont::Normal, true));
    m_baseURL->setAccessibleName(QStringLiteral("Base URL"));
    addFieldRow(proxy, QStringLiteral("Base URL"), {m_baseURL}, gatewayFieldWidth);
    m_plainHTTP = styledLabel(SettingsLogic::plainHTTPGatewayWarning, uiFont(11), Theme::brandAmber(), this);
    m_plainHTTP->setObjectName(QStringLiteral("plainHTTPWarning"));
    m_plainHTTP->setWordWrap(true);
    proxy->addWidget(m_plainHTTP);
    m_key = new SecretField(m_options.keyPrompt.value_or(QString()), this);
    // Without a kept value to remove, an emptied draft only means "no change": no Remove.
    m_key->setRemovable(bool(m_options.storedKey));
    m_key->field()->setAccessibleName(QStringLiteral("Virtual key (sk-…)"));
    addFieldRow(proxy, QStringLiteral("Virtual key (sk-…)"), {m_key}, gatewayFieldWidth);
    m_keyNote = fieldNoteUnder(proxy, this);
    m_authHeader = picker({{QStringLiteral("Authorization: Bearer"), QStringLiteral("bearer")},
                           {QStringLiteral("x-api-key"), QStringLiteral("x-api-key")}},
                          QStringLiteral("Auth header"), this);
    addFieldRow(proxy, QStringLiteral("Auth header"), {m_authHeader}, gatewayFieldWidth);
    m_test = new ConnectionTestRow(m_options.test, this);
    proxy->addWidget(m_test);

    QVBoxLayout *claude = m_form->addSection(
        QStringLiteral("Claude Code"), QStringLiteral("sparkle"),
        QStringLiteral("Maps Claude Code's model aliases to names on your proxy (ANTHROPIC_DEFAULT_*_MODEL). Set the Haiku "
                       "slot if your proxy doesn't serve a Haiku model — Claude Code uses it for titles and summaries. "
                       "Anthropic supports Claude Code with Claude models only."));
    // The order of these calls fixes the row numbers that `modelField` and `modelMenuButton` take:
    // Opus is 0, Sonnet 1, Haiku 2, and the Codex default model further down 3.
    addModelRow(claude, QStringLiteral("Opus slot"), &GatewaySettings::opusModel);
    addModelRow(claude, QStringLiteral("Sonnet slot"), &GatewaySettings::sonnetModel);
    addModelRow(claude, QStringLiteral("Haiku slot (background tasks)"), &GatewaySettings::haikuModel);

    QVBoxLayout *codex = m_form->addSection(QStringLiteral("Codex"), QStringLiteral("curlybraces"));
    addModelRow(codex, QStringLiteral("Default model"), &GatewaySettings::codexModel);
    m_wireAPI = picker({{QStringLiteral("Responses"), QStringLiteral("responses")},
                        {QStringLiteral("Chat Completions"), QStringLiteral("chat")}},
                       QStringLiteral("Wire API"), this);
    addFieldRow(codex, QStringLiteral("Wire API"), {m_wireAPI}, gatewayFieldWidth);

    QVBoxLayout *advanced = m_form->addSection(QStringLiteral("Advanced"), QStringLiteral("slider.horizontal.3"));
    m_tag = switchRow(advanced, QStringLiteral("Tag requests for spend tracking (x-litellm-tags: corvane, project, issue)"), this);
    m_betas = switchRow(advanced, QStringLiteral("Disable experimental betas (fixes 400 “Extra inputs are not permitted”)"), this);

    // The Save row comes after whatever the host puts into the footer.
    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch();
    m_save = new Button(QStringLiteral("Save"), ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular, this);
    m_save->setObjectName(QStringLiteral("save"));
    saveRow->addWidget(m_save);
    auto *saveBox = new QVBoxLayout;
    saveBox->addLayout(saveRow);
    m_form->trailer()->addLayout(saveBox);

    connect(m_enabled, &QAbstractButton::toggled, this,
            [this](bool on) { editDraft([on](GatewaySettings &draft) { draft.enabledByDefault = on; }); });
    // `textEdited` is emitted for the user's typing and not when code sets the text, so a refresh
    // that fills the field does not come back here as an edit.
    connect(m_baseURL, &QLineEdit::textEdited, this,
            [this](const QString &text) { editDraft([&](GatewaySettings &draft) { draft.baseURL = text; }); });
    // The key is not part of `GatewaySettings`, so it bypasses `editDraft` and has its own
    // callback; the refresh that `editDraft` would have made is therefore called here.
    connect(m_key, &SecretField::edited, this, [this](const QString &text) {
        m_options.setKey(text);
        refresh();
    });
    connect(m_authHeader, &Picker::picked, this, [this](const QVariant &value) {
        editDraft([&](GatewaySettings &draft) { draft.authHeader = value.toString(); });
    });
    connect(m_wireAPI, &Picker::picked, this, [this](const QVariant &value) {
        editDraft([&](GatewaySettings &draft) { draft.wireAPI = value.toString(); });
    });
    connect(m_tag, &QAbstractButton::toggled, this,
            [this](bool on) { editDraft([on](GatewaySettings &draft) { draft.tagRequests = on; }); });
    connect(m_betas, &QAbstractButton::toggled, this,
            [this](bool on) { editDraft([on](GatewaySettings &draft) { draft.disableExperimentalBetas = on; }); });
    // A successful test may have changed the host's model list, so the form is refreshed first;
    // listeners to `testFinished` then find the menus already rebuilt.
    connect(m_test, &ConnectionTestRow::finished, this, [this] {
        refresh();
        Q_EMIT testFinished();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_options.save();
        refresh();
    });
    // The first refresh calls `draft`, `key`, `models` and `canSave` without checking that they
    // are set, and calling an empty `std::function` throws. Only `storedKey` and `keyReading` may
    // be left out.
    refresh();
}

void GatewayForm::setKeyPrompt(const QString &prompt)
{
    m_key->setPlaceholder(prompt);
}

QLineEdit *GatewayForm::keyField() const
{
    return m_key->field();
}

QVBoxLayout *GatewayForm::footer() const
{
    // Ahead of the Save row, which is the trailer's last item.
    return m_form->trailer();
}

// One routine serves all four model settings: the pointer to member says which string of the draft
// the row edits, and the text field, the menu and `refresh` all go through it.
void GatewayForm::addModelRow(QVBoxLayout *section, const QString &title, QString GatewaySettings::*member)
{
    ModelRow row;
    row.member = member;
    row.field = new TextField(QStringLiteral("default"), this);
    setUiFont(row.field, uiFont(12, QFont::Normal, true));
    row.field->setAccessibleName(title);
    row.menu = iconButton(QStringLiteral("list.bullet"), title + QStringLiteral(" models"), QStringLiteral("models"),
                          Theme::secondaryForeground(), this);
    row.menu->setPopupMode(QToolButton::InstantPopup);
    row.menu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // `setMenu` does not take ownership, so the menu is made a child of its button and goes away
    // with it.
    row.menu->setMenu(new QMenu(row.menu));
    QSizePolicy keeps = row.menu->sizePolicy();
    // The hidden button keeps its space, so the text field beside it does not change width when
    // models arrive or vanish.
    keeps.setRetainSizeWhenHidden(true);
    row.menu->setSizePolicy(keeps);
    // Hidden here because `rebuildMenus` will not do it at the start: with no models, the list
    // equals the initially empty `m_menuModels` and that method returns early.
    row.menu->setVisible(false);
    addFieldRow(section, title, {row.field, row.menu}, gatewayFieldWidth);
    connect(row.field, &QLineEdit::textEdited, this,
            [this, member](const QString &text) { editDraft([&](GatewaySettings &draft) { draft.*member = text; }); });
    m_modelRows.append(row);
}

// Copies the host's draft, changes the copy, hands it back and refreshes, so a change of one field
// keeps the others as the host has them. `edit` runs before this returns, which is why callers may
// capture their arguments by reference.
void GatewayForm::editDraft(const std::function<void(GatewaySettings &)> &edit)
{
    GatewaySettings draft = m_options.draft();
    edit(draft);
    m_options.setDraft(draft);
    refresh();
}

void GatewayForm::rebuildMenus()
{
    const QStringList models = m_options.models();
    // Refresh runs on every keystroke, but the menus are rebuilt only when the list differs. This
    // also matters when a model is picked: the action leads back here through `editDraft`, and
    // `clear` would delete that action while it is still being handled.
    if (models == m_menuModels)
        return;
    m_menuModels = models;
    for (const ModelRow &row : std::as_const(m_modelRows)) {
        QMenu *menu = row.menu->menu();
        menu->clear();
        const auto member = row.member;
        // Stores an empty name in the draft, which removes whatever model was set for this row.
        menu->addAction(QStringLiteral("Default"), this,
                        [this, member] { editDraft([&](GatewaySettings &draft) { draft.*member = QString(); }); });
        menu->addSeparator();
        for (const QString &model : models) {
            // Model ids come from the gateway: shown as they are, never as a mnemonic.
            QString title = model;
            // A single ampersand would be taken as a shortcut marker. An id "a&b" becomes "a&&b"
            // in the title and is displayed as "a&b", while the action stores the untouched
            // `model`.
            title.replace(QLatin1Char('&'), QStringLiteral("&&"));
            menu->addAction(title, this,
                            [this, member, model] { editDraft([&](GatewaySettings &draft) { draft.*member = model; }); });
        }
        // With no models the menu would offer only Default, so the button is hidden; the name can
        // still be typed or emptied in the field.
        row.menu->setVisible(!models.isEmpty());
    }
}

// Carries state in one direction, from the host's callbacks to the widgets, and can be called at
// any time. A setting added to the form needs a line here as well as a connection in the
// constructor, or its widget will not follow the draft.
void GatewayForm::refresh()
{
    const GatewaySettings draft = m_options.draft();
    setSwitch(m_enabled, draft.enabledByDefault);
    m_baseURL->showText(draft.baseURL);
    m_plainHTTP->setVisible(SettingsLogic::sendsKeyInTheClear(draft.baseURL));
    // The callback is tested before it is called: a host that gave none counts as never reading.
    m_key->setReading(m_options.keyReading && m_options.keyReading());
    m_key->showSecret(m_options.key(), m_options.storedKey ? m_options.storedKey() : QString());
    selectData(m_authHeader, draft.authHeader);
    for (const ModelRow &row : std::as_const(m_modelRows))
        row.field->showText(draft.*(row.member));
    selectData(m_wireAPI, draft.wireAPI);
    setSwitch(m_tag, draft.tagRequests);
    setSwitch(m_betas, draft.disableExperimentalBetas);
    rebuildMenus();
    m_test->setAllowed(SettingsLogic::gatewayCanTest(draft.baseURL, false));
    m_save->setEnabled(m_options.canSave());
}

// The callbacks run while `m_form` is still being constructed, so those that `refresh` uses may
// read `m_draft`, `m_key` and `m_model` but not `m_form`. The warning label must exist before
// `showKeyring` is first called, and `load` comes last to replace the default draft with the real
// settings.
GatewaySettingsView::GatewaySettingsView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_gate = addPaneGate(outer, model.secrets(), this);
    GatewayForm::Options options;
    options.draft = [this] { return m_draft; };
    options.setDraft = [this](const GatewaySettings &draft) { m_draft = draft; };
    options.key = [this] { return m_key; };
    options.setKey = [this](const QString &key) { m_key = key; };
    options.storedKey = [this] { return m_model.secrets()->gatewayAPIKey(); };
    options.keyReading = [this] { return !m_model.secrets()->loaded(); };
    // The guarded pointer becomes null when the model is destroyed; the form then gets an empty
    // list instead of reaching into a deleted object.
    QPointer<AppModel> app(&model);
    options.models = [app] { return app ? app->gatewayModels() : QStringList{}; };
    options.canSave = [this] { return canSave(); };
    options.test = [this] { return test(); };
    options.save = [this] { save(); };
    m_form = new GatewayForm(std::move(options), this);
    outer->addWidget(m_form);
    m_gate->guard(m_form->keySecret());
    m_keyringWarning = styledLabel(SettingsLogic::keyringUnavailableText, uiFont(11), Theme::brandAmber(), this);
    m_keyringWarning->setObjectName(QStringLiteral("keyringWarning"));
    m_keyringWarning->setWordWrap(true);
    m_form->footer()->addWidget(m_keyringWarning);
    connect(&model, &AppModel::gatewayModelsChanged, m_form, &GatewayForm::refresh);
    // The key arrives with the keyring; what the user changed in the draft meanwhile stays.
    connect(model.secrets(), &SecretsStore::loadedChanged, this, [this] {
        // Set before `showKeyring`, whose refresh asks `canSave` and so compares `m_key` with the
        // stored key. Only the key is replaced here; `m_draft` is left alone.
        m_key = m_model.secrets()->gatewayAPIKey();
        showKeyring();
        m_form->refresh();
    });
    connect(model.secrets(), &SecretsStore::storedStateChanged, this, &GatewaySettingsView::showKeyring);
    connect(model.secrets(), &SecretsStore::keyringStateChanged, this, &GatewaySettingsView::showKeyring);
    showKeyring();
    load();
}

// Brings everything that depends on the keyring up to date: the Save button, the general warning
// and the note under the key. It is connected to the store's state signals and changes neither the
// draft nor the key.
void GatewaySettingsView::showKeyring()
{
    m_form->refresh(); // Save follows whether the key is stored
    // No keyring at all: the key lasts until quit. A key the keyring refused (or the last quit
    // lost) says so under its own field.
    const SecretsStore *secrets = m_model.secrets();
    const auto warning = SettingsLogic::keyWarningText(secrets->loaded(), secrets->keyringUnavailable());
    m_keyringWarning->setText(warning.value_or(QString()));
    m_keyringWarning->setVisible(warning.has_value());
    showFieldNote(m_form->keyNote(), SettingsLogic::fieldNoteText(secrets->notStored(SecretsStore::Secret::gatewayAPIKey),
                                                                   secrets->lostAtLastQuit(SecretsStore::Secret::gatewayAPIKey)));
}

void GatewaySettingsView::showEvent(QShowEvent *event)
{
    // Edits left unsaved when the tab was left are dropped.
    load();
    QWidget::showEvent(event);
}

// Overwrites both the draft and the key text with what the model and the store hold now, so any
// unsaved edit is lost.
void GatewaySettingsView::load()
{
    m_draft = m_model.gatewaySettings();
    m_key = m_model.secrets()->gatewayAPIKey();
    m_form->refresh();
}

// Save is on when the draft or key qualifies against what is stored, or when the keyring has not
// taken the current key. The second case allows another try although nothing was edited since.
bool GatewaySettingsView::canSave() const
{
    // A key not read yet must not be saved over the stored one.
    const SecretsStore *secrets = m_model.secrets();
    return secrets->loaded()
           && (SettingsLogic::gatewayCanSave(m_draft, m_model.gatewaySettings(), m_key, secrets->gatewayAPIKey())
               || secrets->notStored(SecretsStore::Secret::gatewayAPIKey));
}

void GatewaySettingsView::save()
{
    SecretsStore *secrets = m_model.secrets();
    // Checked again because `save` is public and can be called without going through the button
    // that `canSave` controls.
    if (!secrets->loaded())
        return;
    // A key that is unchanged and already stored is not written again. The key goes to the store
    // before the settings are saved, because that save triggers the projects' reload, which should
    // find the new key.
    if (m_key != secrets->gatewayAPIKey() || secrets->notStored(SecretsStore::Secret::gatewayAPIKey)) {
        secrets->setGatewayAPIKey(m_key.trimmed());
        // The field now shows what was stored, so Save does not stay on for the trimmed spaces.
        m_key = secrets->gatewayAPIKey();
    }
    // Assigned even when unchanged: a key changed on its own reaches the projects through the
    // reload this assignment makes.
    whenSettingSaved(m_model.saveGatewaySettings(m_draft), this,
                     SettingsLogic::unsavedSettingText(QStringLiteral("The Model Gateway settings"),
                                                       m_model.userDefaultsPath()),
                     [this](const QString &message) { Q_EMIT storeFailed(message); });
    m_form->refresh();
}

// Tests the draft as it stands, without saving it. The address, key and header are read before the
// wait; afterwards the view may be gone, so its members are touched only behind `self`. The
// returned pair holds the message and whether the test succeeded.
QCoro::Task<GatewayForm::TestResult> GatewaySettingsView::test()
{
    QPointer<GatewaySettingsView> self(this);
    // A key of nothing but spaces counts as no key, so the request is made without one.
    const std::optional<QString> key = m_key.trimmed().isEmpty() ? std::nullopt : std::optional(m_key);
    auto fetch = fetchGatewayModels(m_draft.baseURL, key, m_draft.authHeader);
    const Result<GatewayModels, TrackerError> models = co_await fetch;
    // On failure the models found by an earlier test stay in place, because the list is replaced
    // only after a success.
    if (!models)
        co_return GatewayForm::TestResult{models.error().description(), false};
    if (self)
        m_model.setGatewayModels(models->ids);
    // Needs no guard: `models` lives in the coroutine's own frame, so the message can be built
    // even if the view was destroyed during the wait.
    co_return GatewayForm::TestResult{SettingsLogic::gatewayTestMessage(models->elapsedMs, models->ids.size()), true};
}

} // namespace corvane
