#pragma once

#include "model/Issue.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {

// The editor's three tabs; the title is also the segment's.
enum class EditorTab { settings, prompt, source };
QString editorTabTitle(EditorTab tab);

// What the editor knows of the text being edited, recomputed on every change.
struct DocumentCheck
{
    std::shared_ptr<const WorkflowDefinition> workflow; // null when the text does not parse
    std::shared_ptr<const ServiceConfig> config;        // null with it
    QStringList problems;
};

// Parses `text`, builds and validates its configuration (the workspace root of a default root
// gets the project's own folder) and parses the prompt template.
DocumentCheck checkDocument(const QString &text, const QString &workflowPath, const QString &projectName,
                            const Environment &environment);

// Every CR LF pair as a line feed: line endings alone never count as a change.
QString normalizedText(const QString &text);

// WORKFLOW.md as the editor opens it: the text the loader reads. A file that does not exist opens
// as an empty text; one that cannot be read, or holds bytes that are not UTF-8, is shown as the
// loader reads it but not edited, since a save would replace what could not be read.
struct WorkflowFileRead
{
    QString text;
    std::optional<QString> refusal; // why the text cannot be edited
    bool byteOrderMark = false;     // written back on saving
};
WorkflowFileRead readWorkflowForEditing(const QString &path);

// The Prompt tab's text: the body after the front matter without the one line feed that
// follows the closing fence; the whole text without front matter.
QString promptText(const QString &documentText);
// `documentText` with its body replaced by `prompt`.
QString withPromptText(const QString &documentText, const QString &prompt);

// The "Copy a variable" menu: the snippet and its label.
struct PromptVariable
{
    QString snippet;
    QString label;
};
const QList<PromptVariable> &promptVariables();
// "<label>  —  <snippet>".
QString promptVariableTitle(const PromptVariable &variable);

// The status banner's text under the editor.
QString bannerText(const QStringList &problems);

// The header's Save… button.
struct SaveButtonState
{
    bool enabled = false;
    QString help;
};
// `remote`: a server project; `workflowArrived`: its mirrored workflow is there (always true
// for a local project). A server workflow that has not arrived cannot be saved: there is no
// base to save it against, and its empty text would replace the server's.
SaveButtonState saveButtonState(bool changed, bool parses, bool remote, bool isAdmin, bool workflowArrived);

// The file's location at the banner's end: "on the server" or the path with the home as "~".
QString shownLocation(bool remote, const QString &workflowPath, const QString &home);

// The caption of a stepper that counts whole minutes of a time-out stored in milliseconds. Where
// the stored value put it (`storedAt` minutes), a value that is no whole number of minutes reads
// as it is stored ("30s", "1m 30s") rather than as a minute it does not hold: the stepper shows
// what is stored until the user moves it.
QString minutesCaption(qint64 minutes, std::optional<qint64> storedMs, qint64 storedAt);

// The authenticator code: accepted when it is six characters once trimmed.
bool codeAccepted(const QString &code);

// The prompt of `workflow` rendered for the sample issue (as a retry when `attempt`), or the
// template's error.
Result<QString, WorkflowError> renderedPrompt(const WorkflowDefinition &workflow, bool attempt);

// One line of the save comparison.
struct DiffRow
{
    enum class Kind { added, removed, context, gap };
    Kind kind = Kind::context;
    QString text;

    QString marker() const;
    friend bool operator==(const DiffRow &, const DiffRow &) = default;
};
// The changed lines of `before` → `after` with one line of context around each change; a gap
// row stands for hidden unchanged lines between two shown ones. Empty for equal texts; nothing
// when the texts differ in too many lines to compare in reasonable time.
std::optional<QList<DiffRow>> diffRows(const QString &before, const QString &after);

// Where a referenced variable's value comes from, by the first non-empty layer.
struct VariableLayers
{
    QMap<QString, QString> project;
    QMap<QString, QString> global;
    std::function<QString(const QString &)> process;
};
QList<std::pair<QString, EnvironmentLayers::Source>> variableSources(const WorkflowDefinition &workflow,
                                                                     const VariableLayers &layers);

// The configuration inspector's cards.
struct InspectorRow
{
    // A key and value row; or, under the rows, a note, a warning of the sandbox or a problem of
    // the links, each a line of its own (the key then stays empty). A variable line holds the
    // variable's name as its key and the text of its source as its value; a footnote closes the
    // variables.
    enum class Style { row, note, warning, problem, variable, footnote };
    QString key;
    QString value;
    bool mono = false;
    Style style = Style::row;
    friend bool operator==(const InspectorRow &, const InspectorRow &) = default;
};
struct InspectorCard
{
    QString title;
    QString symbol;
    QList<InspectorRow> rows;
};
QList<InspectorCard> inspectorCards(const ServiceConfig &config, const QStringList &linkProblems);
QString inspectorMoneyText(double dollars);
// "750", "1.5k", "2k", "20.00M".
QString formatTokenCount(qint64 tokens);

// The model menu's names: the gateway's models when it listed any, else the runner's own.
QStringList modelChoices(const QStringList &gatewayModels, bool codex);
// The Branch & PR section's delivery picker value: "keep", "push", "draft" or "ready".
QString deliveryMode(const GitSettings &git);
// The Hooks card's note: where the hooks will run.
QString hooksNote(const ServiceConfig &config);
// The repository's branch names from `git for-each-ref` output: origin's counted once, task
// branches and HEAD left out, sorted.
QStringList branchNames(const QString &forEachRefOutput);

} // namespace corvane
