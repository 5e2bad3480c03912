/*
 * Edits the `verify` block of the workflow document: a list of checks and the rules for running
 * them. update() fills the controls from the parsed config and the raw document, and user edits go
 * back through the binding. A check is added or edited in a sheet that validates its fields on
 * each change and saves by a callback into the section. Suggested checks are read from the
 * repository on a worker thread, then filtered against the configured commands.
 */
#include "ui/automation/ChecksSettingsSection.h"

#include "ui/editor/EditorLogic.h"
#include "ui/shell/BorderedField.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace corvane {

using namespace Theme;

namespace {

const QStringList fixTurnsPath{QStringLiteral("verify"), QStringLiteral("fix_turns")};
const QStringList onFailurePath{QStringLiteral("verify"), QStringLiteral("on_failure")};
const QStringList timeoutPath{QStringLiteral("verify"), QStringLiteral("timeout_ms")};
const QStringList networkPath{QStringLiteral("verify"), QStringLiteral("network")};

} // namespace

// The base class reads draft.index before the move, and prefill() takes m_draft because `draft`
// has been moved from by then. This relies on m_draft being declared ahead of m_fields, since
// members are initialised in declaration order.
CheckEditorSheet::CheckEditorSheet(ItemDraft draft, qint64 defaultTimeoutMs, QSet<QString> takenNames, Save onSave, QWidget *parent)
    : EditorSheet(QStringLiteral("checkmark.seal"), draft.index ? QStringLiteral("Edit check") : QStringLiteral("Add check"), 540, parent)
    , m_draft(std::move(draft))
    , m_taken(std::move(takenNames))
    , m_onSave(std::move(onSave))
    , m_fields(CheckFields::prefill(m_draft, defaultTimeoutMs))
{
    setObjectName(QStringLiteral("checkEditor"));
    auto *form = new QWidget(this);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(plainLabel(QStringLiteral("Name"), form));
    m_name = new TextField(QStringLiteral("Tests"), form);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setText(m_fields.name);
    nameRow->addWidget(m_name, 1);
    column->addLayout(nameRow);
    column->addWidget(styledLabel(QStringLiteral("Command"), uiFont(12), palette().color(QPalette::WindowText), form));
    m_run = new QPlainTextEdit(form);
    m_run->setObjectName(QStringLiteral("command"));
    styleBorderedField(m_run);
    setUiFont(m_run, uiFont(12, QFont::Normal, true));
    m_run->setFixedHeight(70);
    m_run->setTabChangesFocus(true);
    styleScrollBars(m_run);
    m_run->setPlainText(m_fields.run);
    column->addWidget(m_run);
    column->addWidget(captionLabel(QStringLiteral("Runs with sh in the task's workspace. RODUVIZE_CHECK and RODUVIZE_ISSUE_* (including "
                                                  "RODUVIZE_ISSUE_LABELS) are set."),
                                   form));
    column->addWidget(labelledSwitch(QStringLiteral("Own time limit"), m_ownLimit, form));
    m_ownLimit->setObjectName(QStringLiteral("ownLimit"));
    m_ownLimit->setChecked(m_fields.ownLimit);
    // The upper end grows with the stored limit: 300 minutes gives a range of 1 to 300, while 15
    // keeps the usual 240.
    m_minutes = new Stepper(1, std::max<qint64>(240, m_fields.minutes), 1,
                            [this](qint64 minutes) { return m_fields.minutesText(minutes); }, form);
    m_minutes->setObjectName(QStringLiteral("minutes"));
    m_minutes->setMinimumWidth(170);
    m_minutes->showValue(m_fields.minutes);
    m_minutes->setVisible(m_fields.ownLimit);
    column->addWidget(m_minutes, 0, Qt::AlignLeft);
    body()->addWidget(form);

    // The handlers are connected only after the widgets are filled, so filling them triggers no
    // validation.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_fields.name = text;
        changed();
    });
    connect(m_run, &QPlainTextEdit::textChanged, this, [this] {
        m_fields.run = m_run->toPlainText();
        changed();
    });
    connect(m_ownLimit, &QAbstractButton::toggled, this, [this](bool on) {
        m_fields.ownLimit = on;
        m_minutes->setVisible(on);
        changed();
    });
    connect(m_minutes, &Stepper::edited, this, [this](qint64 minutes) {
        m_fields.minutes = minutes;
        changed();
    });
    connect(this, &EditorSheet::saveRequested, this, [this] {
        if (const auto refused = m_onSave(m_fields.item(m_draft)))
            showSaveError(*refused);
        else
            accept();
    });
    // No signal has fired yet, so the prefilled fields are validated once here and the sheet opens
    // with its problems already set.
    changed();
}

// Rechecks all fields together. The taken names are a snapshot from when the sheet was created.
void CheckEditorSheet::changed()
{
    setProblems(m_fields.problems(m_draft, m_taken));
}

ChecksSettingsSection::ChecksSettingsSection(DocumentBinding binding, QWidget *parent)
    : FormSection(QStringLiteral("Checks at hand-off"), QStringLiteral("checkmark.seal"),
                  QStringLiteral("When an agent hands a task off, Plindor runs these itself, in the agent's sandbox, before anything is "
                                 "pushed. Failures go back to the agent to fix; passing results go on the pull request and the task."),
                  parent)
    , m_binding(std::move(binding))
{
    setObjectName(QStringLiteral("automation"));
    auto *checks = new QWidget(this);
    auto *column = new QVBoxLayout(checks);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_empty = captionLabel(QStringLiteral("None yet: a hand-off goes ahead on the agent's word."), checks, {.pixelSize = 11});
    m_empty->setObjectName(QStringLiteral("noChecks"));
    column->addWidget(m_empty);
    m_rows = new ItemRows(checks);
    m_rows->setObjectName(QStringLiteral("checkRows"));
    column->addWidget(m_rows);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_add = addButton(QStringLiteral("Add check"), checks);
    m_add->setObjectName(QStringLiteral("addCheck"));
    bar->addWidget(m_add);
    m_suggest = menuButton(QStringLiteral("Suggested for this repo"), new QMenu, ButtonKind::Glass, ControlSize::Small, checks);
    m_suggest->setObjectName(QStringLiteral("suggestions"));
    m_suggest->setSymbol(QStringLiteral("wand.and.stars"));
    m_suggest->hide();
    bar->addWidget(m_suggest);
    bar->addStretch(1);
    column->addLayout(bar);
    takeRowWidth(checks);
    addRow(QStringLiteral("Checks"), QStringLiteral("Run in order, all of them. A check passes when its command exits 0."), checks);

    m_fixTurns = new Stepper(0, 10, 1, [](qint64 turns) { return fixTurnsText(int(turns)); }, this);
    m_fixTurns->setObjectName(QStringLiteral("fixTurns"));
    m_fixTurns->setMinimumWidth(170);
    addRow(QStringLiteral("Send failures back"), QStringLiteral("Failing checks go back to the agent, in the same session, this many times."),
           m_fixTurns);
    m_onFailure = new Picker(this);
    m_onFailure->setObjectName(QStringLiteral("onFailure"));
    // The values `draft` and `block` are matched again in the picked handler or in update(), so
    // they have to change together.
    m_onFailure->addChoice(QStringLiteral("Open the PR as a draft, with the failures"), QStringLiteral("draft"));
    m_onFailure->addChoice(QStringLiteral("Don't push or open a PR"), QStringLiteral("block"));
    addRow(QStringLiteral("If checks still fail"), std::nullopt, m_onFailure);
    // The caption is worked out when shown, from the m_timeLimitMs that update() keeps current.
    // The last argument is the minutes the stored limit stands for, such as 20 for 1200000 ms, or
    // 0 when none is stored.
    m_timeLimit = new Stepper(1, 240, 1, [this](qint64 minutes) {
        return minutesCaption(minutes, m_timeLimitMs, m_timeLimitMs ? shownTimeLimitMinutes(JSONValue(*m_timeLimitMs)) : 0);
    }, this);
    m_timeLimit->setObjectName(QStringLiteral("timeLimit"));
    m_timeLimit->setMinimumWidth(170);
    addRow(QStringLiteral("Time limit per check"), QStringLiteral("A check can set its own."), m_timeLimit);
    QWidget *network = labelledSwitch(QStringLiteral("Give checks the agent's network access"), m_network, this);
    m_network->setObjectName(QStringLiteral("network"));
    m_networkRow = addRow(QStringLiteral("Network"), QStringLiteral("Off: checks run with no network at all."), network);
    m_networkRow->setObjectName(QStringLiteral("row:checksNetwork")); // the Sandbox card has a "Network" row too
    m_problems = new ProblemList(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    contentLayout()->addWidget(m_problems);

    connect(m_add, &QAbstractButton::clicked, this, &ChecksSettingsSection::beginAdd);
    connect(m_rows, &ItemRows::editRequested, this, &ChecksSettingsSection::beginEdit);
    connect(m_rows, &ItemRows::removeRequested, this, [this](int index) { checkList().remove(m_binding, index); });
    connect(m_rows, &ItemRows::moveRequested, this, [this](int index, int step) { checkList().move(m_binding, index, step); });
    // Two turns is the default and is passed as std::nullopt. 3 is written as 3, and 0 is written
    // too, as it differs from the default.
    connect(m_fixTurns, &Stepper::edited, this, [this](qint64 turns) {
        m_binding.write(fixTurnsPath, turns == 2 ? std::nullopt : std::optional<JSONValue>(JSONValue(turns)));
    });
    connect(m_onFailure, &Picker::picked, this, [this](const QVariant &value) {
        const bool block = value.toString() == QLatin1String("block");
        m_binding.write(onFailurePath, block ? std::optional<JSONValue>(JSONValue("block")) : std::nullopt);
    });
    connect(m_timeLimit, &Stepper::edited, this, [this](qint64 minutes) {
        // 15 minutes is 15 * 60000 = 900000 ms, the default, and passes std::nullopt; 20 minutes
        // writes 1200000.
        const qint64 ms = minutes * 60000;
        m_binding.write(timeoutPath, ms == 900000 ? std::nullopt : std::optional<JSONValue>(JSONValue(ms)));
    });
    // `clicked`: only the user's switching is written, never a value being shown.
    connect(m_network, &QAbstractButton::clicked, this, [this](bool on) {
        m_binding.write(networkPath, on ? std::optional<JSONValue>(JSONValue(true)) : std::nullopt);
    });
}

void ChecksSettingsSection::update(const ServiceConfig &config, const QString &repoPath, bool isRemote)
{
    m_config = std::make_shared<const ServiceConfig>(config);
    const WorkflowDocument doc = m_binding.document();
    // The raw items are listed instead of config.verify.checks, so a row's index is its place in
    // the document, which is what edit, remove and move pass back to checkList().
    const JSONValue::Array items = checkList().read(doc);
    QList<ItemRowText> rows;
    for (int i = 0; i < items.size(); ++i)
        rows.append(checkRow(items[i], i, int(items.size())));
    m_rows->setRows(rows);
    m_empty->setVisible(items.isEmpty());
    m_fixTurns->showValue(config.verify.fixTurns);
    m_onFailure->showValue(config.verify.onFailure == VerifySettings::OnFailure::block ? QStringLiteral("block") : QStringLiteral("draft"));
    const auto timeLimit = doc.value(timeoutPath);
    // Set before showValue() below, because the stepper's caption callback reads it. A missing or
    // non-integer value leaves it empty.
    m_timeLimitMs = timeLimit ? timeLimit->intValue() : std::nullopt;
    const int minutes = shownTimeLimitMinutes(timeLimit);
    // Widened first, so that a stored limit of 300 minutes is in range when it is shown.
    m_timeLimit->setRange(1, std::max(240, minutes));
    m_timeLimit->showValue(minutes);
    {
        const QSignalBlocker network(m_network);
        m_network->setChecked(config.verify.network);
    }
    // An explicit provider wins; without one, Docker is assumed when it is enabled and the host
    // otherwise. The network switch is shown only for Docker.
    const SandboxProvider place = config.sandbox.provider.value_or(config.docker.enabled ? SandboxProvider::docker : SandboxProvider::host);
    m_networkRow->setVisible(place == SandboxProvider::docker);
    m_problems->setProblems(config.verify.problems);
    // Compared before the members are overwritten, or no change would be found. A hidden section
    // skips the scan, since showEvent() runs one when it appears.
    const bool rescan = repoPath != m_repoPath || isRemote != m_isRemote;
    m_repoPath = repoPath;
    m_isRemote = isRemote;
    if (rescan && isVisible())
        scanRepository();
    // Needed even without a scan: the configured commands may have changed, and a suggestion just
    // added has to leave the menu.
    showSuggestions();
}

// Scans each time the section is shown, which picks up files changed in the meantime and covers
// updates that came while it was hidden.
void ChecksSettingsSection::showEvent(QShowEvent *event)
{
    FormSection::showEvent(event);
    scanRepository();
}

// Starts a reading and returns without waiting for it. The number is raised before the early
// return for remote projects and empty paths, so a reading still under way cannot bring back the
// previous project's checks.
void ChecksSettingsSection::scanRepository()
{
    // The files are read off the GUI thread; the latest scan wins.
    const int scan = ++m_scan;
    if (m_isRemote || m_repoPath.isEmpty()) {
        m_candidates.clear();
        showSuggestions();
        return;
    }
    QPointer<ChecksSettingsSection> self(this);
    // Pointer, path and number are parameters, not captures: the lambda object is gone once this
    // statement ends, while the coroutine keeps copies of its parameters in its frame. Captures
    // would dangle after the first suspension.
    [](QPointer<ChecksSettingsSection> self, QString path, int scan) -> QCoro::Task<> {
        QFuture<QList<SuggestedCheck>> reading = QtConcurrent::run([path] { return repositoryCheckCandidates(path); });
        const QList<SuggestedCheck> candidates = co_await reading;
        // The section may have been deleted or have started a newer scan during the wait. If scan
        // 4 resumes after scan 5 began, 5 != 4 and its result is dropped.
        if (!self || self->m_scan != scan)
            co_return;
        self->m_candidates = candidates;
        self->showSuggestions();
    }(self, m_repoPath, scan);
}

void ChecksSettingsSection::showSuggestions()
{
    QStringList runs;
    if (m_config)
        for (const VerifySettings::Check &check : m_config->verify.checks)
            runs.append(check.run);
    const QList<SuggestedCheck> suggestions = m_isRemote ? QList<SuggestedCheck>() : filterSuggestions(m_candidates, runs);
    // An unchanged list leaves the menu's actions in place and emits no signal.
    if (suggestions != m_suggestions) {
        m_suggestions = suggestions;
        QMenu *menu = m_suggest->menu();
        menu->clear();
        // Each action holds its own copy of the suggestion, since m_suggestions is replaced at the
        // next change.
        for (const SuggestedCheck &suggestion : m_suggestions)
            menu->addAction(suggestionTitle(suggestion), this, [this, suggestion] { addCheck(suggestion.name, suggestion.command); });
        Q_EMIT suggestionsChanged();
    }
    m_suggest->setVisible(!m_suggestions.isEmpty());
}

// An empty draft has no index, which gives the sheet its `Add check` title.
void ChecksSettingsSection::beginAdd()
{
    openSheet(ItemDraft{});
}

// Reads the document afresh and ignores an index that does not fit, as the list may have changed
// since the rows were built.
void ChecksSettingsSection::beginEdit(int index)
{
    const JSONValue::Array items = checkList().read(m_binding.document());
    if (index < 0 || index >= items.size())
        return;
    openSheet(ItemDraft{QUuid::createUuid(), index, items[index]});
}

void ChecksSettingsSection::openSheet(ItemDraft draft)
{
    if (m_sheet)
        m_sheet->close();
    const WorkflowDocument doc = m_binding.document();
    // The edited check's own name is left out, so keeping it is no clash. Before the first
    // update() there is no config and the set is empty.
    const QSet<QString> taken = m_config ? takenCheckNames(m_config->verify, draft.index) : QSet<QString>();
    m_editing = draft;
    auto *sheet = new CheckEditorSheet(draft, defaultCheckTimeoutMs(doc.value(timeoutPath)), taken,
                                       [this, draft](const JSONValue &item) { return checkList().save(m_binding, item, draft); }, this);
    m_sheet = sheet;
    // Comparing ids lets a sheet that finishes late clear only its own draft, not that of a sheet
    // opened since.
    connect(sheet, &QDialog::finished, this, [this, id = draft.id] {
        if (m_editing && m_editing->id == id)
            m_editing.reset();
    });
    sheet->open();
}

// Appends to the end of the current list without opening the sheet. Only name and command are set,
// so the check has no time limit of its own.
void ChecksSettingsSection::addCheck(const QString &name, const QString &command)
{
    JSONValue::Array items = checkList().read(m_binding.document());
    items.append(JSONValue(JSONValue::Object{{QStringLiteral("name"), JSONValue(name)}, {QStringLiteral("run"), JSONValue(command)}}));
    checkList().write(m_binding, items);
}

} // namespace corvane
