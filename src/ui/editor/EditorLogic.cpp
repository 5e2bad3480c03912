/*
 * Holds the editor's decisions and texts as functions that need no widgets. Document text goes
 * through checkDocument(), which yields the problems for the banner and, if it parses, the
 * definition and configuration that the inspector cards and the sample prompt are made from. Other
 * functions split and rejoin the prompt and front matter, compute a line diff, and map settings to
 * the wording and choices that the form shows. Apart from two lists built on first use, the
 * functions keep no state between calls.
 */
#include "ui/editor/EditorLogic.h"

#include "model/SanitizedKey.h"
#include "tracker/TrackerFactory.h"
#include "workflow/LiquidTemplate.h"
#include "workflow/VariableReferences.h"
#include "workflow/WorkflowDocument.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace corvane {

QString editorTabTitle(EditorTab tab)
{
    switch (tab) {
    case EditorTab::settings: return QStringLiteral("Settings");
    case EditorTab::prompt: return QStringLiteral("Prompt");
    case EditorTab::source: return QStringLiteral("Source");
    }
    return {};
}

// Only CR LF pairs become LF; a lone CR stays. The argument is left as it is.
QString normalizedText(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// Runs parsing, configuration checks and prompt template checks in that order. Only a parse
// failure ends it early, and then `workflow` and `config` stay unset. Later problems are collected
// together while both are still filled in, so a caller can show a configuration that has problems.
DocumentCheck checkDocument(const QString &text, const QString &workflowPath, const QString &projectName,
                            const Environment &environment)
{
    DocumentCheck check;
    auto parsed = WorkflowDefinition::parse(text, workflowPath);
    if (!parsed.ok()) {
        check.problems.append(parsed.error().description());
        return check;
    }
    auto workflow = std::make_shared<WorkflowDefinition>(parsed.value());
    auto config = std::make_shared<ServiceConfig>(*workflow, environment);
    // A default root is shared between projects, so the lower-cased, sanitized project name
    // becomes a subfolder of it. A root set in the document is used as written.
    if (config->workspaceRootIsDefault)
        config->workspaceRoot = QDir(config->workspaceRoot).filePath(sanitizedKey(projectName.toLower()));
    for (const auto &finding : config->validate(supportedTrackerKinds()))
        check.problems.append(finding.description());
    if (const auto prompt = LiquidTemplate::parse(workflow->promptTemplate); !prompt.ok())
        check.problems.append(prompt.error().description());
    check.workflow = std::move(workflow);
    check.config = std::move(config);
    return check;
}

// Without front matter the whole text is the prompt. Just one leading line break is dropped, so a
// body of "\n\nHi" gives "\nHi".
QString promptText(const QString &documentText)
{
    const auto split = WorkflowDocument::splitFrontMatter(documentText);
    QString body = split ? split->body : documentText;
    if (body.startsWith(QLatin1Char('\n')))
        body.remove(0, 1);
    return body;
}

// Rebuilds the document around a new prompt. With the front matter line "a: 1" and the prompt "Hi"
// the result is "---\na: 1\n---\nHi". Without front matter there is nothing to keep, so the prompt
// becomes the whole document.
QString withPromptText(const QString &documentText, const QString &prompt)
{
    const auto split = WorkflowDocument::splitFrontMatter(documentText);
    if (!split)
        return prompt;
    return QStringLiteral("---\n") + split->frontMatter.join(QLatin1Char('\n')) + QStringLiteral("\n---\n") + prompt;
}

const QList<PromptVariable> &promptVariables()
{
    static const QList<PromptVariable> variables{
        {QStringLiteral("{{ issue.identifier }}"), QStringLiteral("Task ID")},
        {QStringLiteral("{{ issue.title }}"), QStringLiteral("Title")},
        {QStringLiteral("{{ issue.description }}"), QStringLiteral("Description")},
        {QStringLiteral("{{ issue.state }}"), QStringLiteral("State")},
        {QStringLiteral("{{ issue.priority }}"), QStringLiteral("Priority")},
        {QStringLiteral("{{ issue.labels | join: \", \" }}"), QStringLiteral("Labels")},
        {QStringLiteral("{{ issue.url }}"), QStringLiteral("Link")},
        {QStringLiteral("{{ issue.branch_name }}"), QStringLiteral("Branch")},
        {QStringLiteral("{{ attempt }}"), QStringLiteral("Retry attempt (empty on the first)")},
        {QStringLiteral("{{ turn_number }} / {{ max_turns }}"), QStringLiteral("Turn")},
        {QStringLiteral("{% if attempt %}…{% endif %}"), QStringLiteral("Only on retries")},
    };
    return variables;
}

QString promptVariableTitle(const PromptVariable &variable)
{
    return variable.label + QStringLiteral("  —  ") + variable.snippet;
}

QString bannerText(const QStringList &problems)
{
    if (problems.isEmpty())
        return QStringLiteral("Valid — saving hot-reloads the running orchestrator.");
    return problems.join(QStringLiteral(" · "));
}

// A local document needs only a change and text that parses. A remote one also needs the admin
// role and a workflow that has arrived, so an admin's changed, valid text stays disabled until
// then. The help text is set for remote documents only.
SaveButtonState saveButtonState(bool changed, bool parses, bool remote, bool isAdmin, bool workflowArrived)
{
    SaveButtonState state;
    if (remote)
        state.help = isAdmin ? QStringLiteral("Saves on the server")
                             : QStringLiteral("Saving a server's workflow needs the admin role");
    state.enabled = changed && parses && (!remote || (isAdmin && workflowArrived));
    return state;
}

QString shownLocation(bool remote, const QString &workflowPath, const QString &home)
{
    if (remote)
        return QStringLiteral("on the server");
    QString shown = workflowPath;
    // The guard matters because replacing an empty string would insert "~" between all the
    // characters. With the home folder "/home/me", "/home/me/app/WORKFLOW.md" becomes
    // "~/app/WORKFLOW.md".
    if (!home.isEmpty())
        shown.replace(home, QStringLiteral("~"));
    return shown;
}

// Checks the length only: surrounding white space is ignored, and six characters of whatever kind
// pass.
bool codeAccepted(const QString &code)
{
    return code.trimmed().size() == 6;
}

// Built on the first call and shared afterwards, so `createdAt` is the time of that call and
// callers see the same issue each time.
const Issue &sampleIssue()
{
    static const Issue issue = [] {
        Issue sample;
        sample.id = QStringLiteral("sample");
        sample.identifier = QStringLiteral("CRV-42");
        sample.title = QStringLiteral("Add dark mode toggle to settings");
        sample.description = QStringLiteral("Users want to switch themes without changing the OS setting.");
        sample.priority = 2;
        sample.state = QStringLiteral("Todo");
        sample.branchName = QStringLiteral("roduvize/crv-42");
        sample.url = QStringLiteral("https://tracker.example.com/CRV-42");
        sample.labels = {QStringLiteral("frontend"), QStringLiteral("ux")};
        sample.dispatchable = true;
        sample.createdAt = QDateTime::currentDateTimeUtc();
        return sample;
    }();
    return issue;
}

// Renders the template against the sample issue as turn 1 of 20. An empty template is replaced by
// a short default sentence first. Both parse and render errors reach the caller through the
// result.
Result<QString, WorkflowError> renderedPrompt(const WorkflowDefinition &workflow, bool attempt)
{
    const QString source = workflow.promptTemplate.isEmpty()
                               ? QStringLiteral("You are working on an issue from the configured tracker.")
                               : workflow.promptTemplate;
    const auto parsed = LiquidTemplate::parse(source);
    if (!parsed.ok())
        return parsed.error();
    LiquidTemplate::Variables variables;
    variables.emplace(QStringLiteral("issue"), sampleIssue().templateValue());
    // A retry is shown as attempt 2; on a first run the variable exists but is null, so an `{% if
    // attempt %}` block is left out.
    variables.emplace(QStringLiteral("attempt"), attempt ? JSONValue(qint64(2)) : JSONValue());
    variables.emplace(QStringLiteral("turn_number"), JSONValue(qint64(1)));
    variables.emplace(QStringLiteral("max_turns"), JSONValue(qint64(20)));
    return parsed.value().render(variables);
}

QString DiffRow::marker() const
{
    switch (kind) {
    case Kind::added: return QStringLiteral("+");
    // The typographic minus sign, not the ASCII hyphen; a gap uses the single ellipsis character.
    case Kind::removed: return QString(QChar(0x2212));
    case Kind::context: return QStringLiteral(" ");
    case Kind::gap: return QString(QChar(0x2026));
    }
    return {};
}

namespace {

// Myers' O(ND) shortest edit script over whole lines: the removed positions of `a` and the
// added positions of `b`.
void shortestEditScript(const QStringList &a, const QStringList &b, std::vector<bool> &removed, std::vector<bool> &added)
{
    const int n = int(a.size());
    const int m = int(b.size());
    removed.assign(size_t(n), false);
    added.assign(size_t(m), false);
    const int max = n + m;
    // Shifts k so that negative diagonals can index the vector. Reads go to k - 1 and k + 1, so
    // with k between -max and max the 2 * max + 3 slots leave one spare at each end.
    const int offset = max + 1;
    std::vector<int> v(size_t(2 * max + 3), 0);
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= max && found < 0; ++d) {
        // Saved before the round runs, so trace[d] holds the reach after d - 1 edits, as the walk
        // back needs. Each round copies the whole vector, so memory grows with the number of edits
        // times the total line count.
        trace.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            // Steps down from diagonal k + 1 (a line of `b` is added) or right from k - 1 (a line
            // of `a` is removed), whichever reaches further; a tie goes to removal. At k = -d and
            // k = d only one neighbour was reached in the previous round. In round 0 the zeroed
            // slot gives the start x = 0.
            int x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                        ? v[size_t(offset + k + 1)]
                        : v[size_t(offset + k - 1)] + 1;
            int y = x - k;
            // Equal lines cost no edit, so the path follows them as far as they go.
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    // Walk back through the saved frontiers.
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int> &prev = trace[size_t(d)];
        const int k = x - y;
        // Must repeat the choice of the forward pass exactly, ties included, or the walk leaves
        // the path that was found.
        const bool down = k == -d || (k != d && prev[size_t(offset + k - 1)] < prev[size_t(offset + k + 1)]);
        const int prevK = down ? k + 1 : k - 1;
        const int prevX = prev[size_t(offset + prevK)];
        const int prevY = prevX - prevK;
        // Goes back over the equal lines after the edit; they stay unmarked and so become context.
        while (x > prevX && y > prevY) {
            --x;
            --y;
        }
        if (down)
            added[size_t(prevY)] = true;
        else
            removed[size_t(prevX)] = true;
        x = prevX;
        y = prevY;
    }
}

} // namespace

// Compares line by line and answers the changed rows with one line of context on each side, with
// gap rows between distant changes. Equal texts give an empty list. A text that ends in a line
// break has an empty last line, so adding or removing that final break shows up as a changed row.
QList<DiffRow> diffRows(const QString &before, const QString &after)
{
    if (before == after)
        return {};
    const QStringList a = before.split(QLatin1Char('\n'));
    const QStringList b = after.split(QLatin1Char('\n'));
    std::vector<bool> removed;
    std::vector<bool> added;
    shortestEditScript(a, b, removed, added);

    QList<DiffRow> full;
    qsizetype o = 0;
    qsizetype n = 0;
    while (true) {
        // At each position removed lines come out before added ones, so a replaced line reads as
        // old, then new. A line marked in neither list is the same in both texts, so both
        // positions move on together. A,B against A,C gives context A, removed B, added C.
        while (o < a.size() && removed[size_t(o)])
            full.append({DiffRow::Kind::removed, a[o++]});
        if (o >= a.size() && n >= b.size())
            break;
        if (n < b.size() && added[size_t(n)]) {
            full.append({DiffRow::Kind::added, b[n++]});
            continue;
        }
        full.append({DiffRow::Kind::context, b.value(n)});
        ++o;
        ++n;
    }

    // Marks each change and its direct neighbours. With changes at rows 1 and 6 of a longer list,
    // rows 0 to 2 and 5 to 7 are shown, and one gap row stands for rows 3 and 4.
    std::vector<bool> shown(size_t(full.size()), false);
    for (qsizetype i = 0; i < full.size(); ++i) {
        if (full[i].kind == DiffRow::Kind::context)
            continue;
        shown[size_t(i)] = true;
        if (i > 0)
            shown[size_t(i - 1)] = true;
        if (i + 1 < full.size())
            shown[size_t(i + 1)] = true;
    }
    QList<DiffRow> rows;
    qsizetype last = -1;
    for (qsizetype i = 0; i < full.size(); ++i) {
        if (!shown[size_t(i)])
            continue;
        // `last` is -1 until the first shown row, so hidden lines at the start get no gap row;
        // those at the end get none either, because a gap is added only before another shown row.
        if (last >= 0 && i != last + 1)
            rows.append({DiffRow::Kind::gap, {}});
        rows.append(full[i]);
        last = i;
    }
    return rows;
}

// Finds where each variable named in the workflow gets its value: the project layer wins over the
// global one, and that over the process environment. An empty value counts as not set, so an empty
// project entry falls through to the next layer. The process lookup may be unset and is then
// skipped.
QList<std::pair<QString, EnvironmentLayers::Source>> variableSources(const WorkflowDefinition &workflow,
                                                                     const VariableLayers &layers)
{
    QList<std::pair<QString, EnvironmentLayers::Source>> sources;
    for (const QString &name : EnvironmentLayers::referencedNames(workflow)) {
        EnvironmentLayers::Source source = EnvironmentLayers::Source::missing;
        if (!layers.project.value(name).isEmpty())
            source = EnvironmentLayers::Source::project;
        else if (!layers.global.value(name).isEmpty())
            source = EnvironmentLayers::Source::global;
        else if (layers.process && !layers.process(name).isEmpty())
            source = EnvironmentLayers::Source::process;
        sources.append({name, source});
    }
    return sources;
}

namespace {

// Shows the two largest units at most and cuts off the rest. 65000 ms gives "1m 05s" and 3660000
// ms gives "1h 01m"; less than a second, or a negative value, gives "0s".
QString inspectorDuration(qint64 ms)
{
    qint64 seconds = std::max<qint64>(0, ms / 1000);
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral("s");
    if (seconds < 3600)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

const QString subRow = QStringLiteral("  · ");

} // namespace

// Keeps a small cost from reading as nothing: 0.004 gives "<$0.01", while an exact zero gives
// "$0.00".
QString inspectorMoneyText(double dollars)
{
    if (dollars > 0 && dollars < 0.01)
        return QStringLiteral("<$0.01");
    return QStringLiteral("$") + QString::number(dollars, 'f', 2);
}

// Thousands get one decimal and millions two. 12345 gives "12.3k" and 1234567 gives "1.23M". A
// zero decimal is dropped for thousands only, so 12000 gives "12k" but 2000000 gives "2.00M".
QString formatTokenCount(qint64 tokens)
{
    if (tokens >= 1000000)
        return QString::number(double(tokens) / 1e6, 'f', 2) + QStringLiteral("M");
    if (tokens >= 1000)
    {
        QString text = QString::number(double(tokens) / 1e3, 'f', 1) + QStringLiteral("k");
        return text.replace(QStringLiteral(".0k"), QStringLiteral("k"));
    }
    return QString::number(tokens);
}

// Describes the effective configuration as cards in a fixed display order. The third card depends
// on the runner, and the links card appears only when there are problems to list. Optional
// settings either drop their row or show a text for the default, so an unset value can be told
// from one that was set.
QList<InspectorCard> inspectorCards(const ServiceConfig &config, const QStringList &linkProblems)
{
    QList<InspectorCard> cards;
    const QString joined = QStringLiteral(", ");

    InspectorCard tracker{QStringLiteral("Tracker"), QStringLiteral("tray.full"), {}};
    tracker.rows.append({QStringLiteral("kind"), config.tracker.kind.value_or(QString(QChar(0x2014))), true});
    tracker.rows.append({QStringLiteral("active"), config.tracker.activeStates.join(joined), false});
    tracker.rows.append({QStringLiteral("terminal"), config.tracker.terminalStates.join(joined), false});
    if (!config.tracker.requiredLabels.isEmpty())
        tracker.rows.append({QStringLiteral("required labels"), config.tracker.requiredLabels.join(joined), false});
    tracker.rows.append({QStringLiteral("poll every"), inspectorDuration(config.pollIntervalMs), false});
    cards.append(tracker);

    InspectorCard agents{QStringLiteral("Agents"), QStringLiteral("person.3"), {}};
    const bool codex = config.runner == RunnerKind::codex;
    agents.rows.append({QStringLiteral("runner"), codex ? QStringLiteral("Codex app-server") : QStringLiteral("Claude Code"), false});
    agents.rows.append({QStringLiteral("max concurrent"), QString::number(config.agent.maxConcurrentAgents), false});
    for (auto it = config.agent.maxConcurrentAgentsByState.cbegin(); it != config.agent.maxConcurrentAgentsByState.cend(); ++it)
        agents.rows.append({subRow + it.key(), QString::number(it.value()), false});
    agents.rows.append({QStringLiteral("max turns"), QString::number(config.agent.maxTurns), false});
    agents.rows.append({QStringLiteral("max backoff"), inspectorDuration(config.agent.maxRetryBackoffMs), false});
    // The stall and turn timeouts are read from the `codex` settings for both runners. A stall
    // timeout below 1 ms means that it is off.
    agents.rows.append({QStringLiteral("stall timeout"),
                        config.codex.stallTimeoutMs < 1 ? QStringLiteral("disabled") : inspectorDuration(config.codex.stallTimeoutMs),
                        false});
    agents.rows.append({QStringLiteral("turn silence timeout"), inspectorDuration(config.codex.turnTimeoutMs), false});
    cards.append(agents);

    if (codex) {
        cards.append({QStringLiteral("Codex"), QStringLiteral("curlybraces"),
                      {{QStringLiteral("command"), config.codex.command, true},
                       {QStringLiteral("approval"), config.codex.approvalPolicy.jsonText(), true},
                       {QStringLiteral("sandbox"), config.codex.threadSandbox.jsonText(), true}}});
    } else {
        InspectorCard claude{QStringLiteral("Claude Code"), QStringLiteral("sparkle"), {}};
        claude.rows.append({QStringLiteral("command"), config.claude.command, true});
        claude.rows.append({QStringLiteral("model"), config.claude.model.value_or(QStringLiteral("default")), false});
        claude.rows.append({QStringLiteral("permission mode"), config.claude.permissionMode, true});
        if (config.claude.maxBudgetUsd)
            claude.rows.append({QStringLiteral("budget / session"), inspectorMoneyText(*config.claude.maxBudgetUsd), false});
        cards.append(claude);
    }

    InspectorCard gateway{QStringLiteral("Model gateway"), QStringLiteral("point.3.connected.trianglepath.dotted"), {}};
    // Being switched off is tested first, so it wins over whatever else the block declares. An
    // undeclared block comes next, and only a declared one lists its URL, key and models.
    if (config.gateway.enabled == false) {
        gateway.rows.append({QStringLiteral("gateway"), QStringLiteral("disabled for this project"), false});
    } else if (!config.gateway.declared) {
        gateway.rows.append({QStringLiteral("gateway"), QStringLiteral("follows Settings → Model Gateway default"), false});
    } else {
        gateway.rows.append({QStringLiteral("base URL"), config.gateway.baseURL.value_or(QStringLiteral("from Settings")), true});
        QString key = QStringLiteral("from Settings");
        if (config.gateway.apiKey) {
            const auto name = secretReferenceName(config.gateway.apiKey);
            // A key given by reference shows the variable's name, for instance "$NAME"; an inline
            // key is replaced by a fixed warning, so its text stays out of the card.
            key = name ? QStringLiteral("$") + *name : QStringLiteral("inline (avoid — readable by agents)");
        }
        gateway.rows.append({QStringLiteral("key"), key, false});
        for (auto it = config.gateway.models.cbegin(); it != config.gateway.models.cend(); ++it)
            gateway.rows.append({subRow + it.key(), it.value(), true});
    }
    cards.append(gateway);

    InspectorCard branch{QStringLiteral("Branch & PR"), QStringLiteral("arrow.triangle.pull"), {}};
    // An after_create hook takes the place of the managed clone even when `manageWorkspace` is on.
    branch.rows.append({QStringLiteral("workspace"),
                        config.git.manageWorkspace && !config.hooks.afterCreate ? QStringLiteral("managed clone (no shared objects)")
                                                                                 : QStringLiteral("after_create hook"),
                        false});
    branch.rows.append({QStringLiteral("base"), config.git.base.value_or(QStringLiteral("repo's current branch")), config.git.base.has_value()});
    branch.rows.append({QStringLiteral("save branch"), config.git.save ? QStringLiteral("after every attempt") : QStringLiteral("off"), false});
    QString handOff = QStringLiteral("keep in project repo");
    // The pull request setting counts only with push on, as in deliveryMode(). With push off the
    // card says that the branch stays in the project repo, whatever that setting holds.
    if (config.git.push) {
        handOff = QStringLiteral("push to ") + config.git.remote;
        if (config.git.pullRequest == GitSettings::PullRequest::draft)
            handOff += QStringLiteral(" + draft pr");
        else if (config.git.pullRequest == GitSettings::PullRequest::ready)
            handOff += QStringLiteral(" + ready for review");
    }
    branch.rows.append({QStringLiteral("at hand-off"), handOff, false});
    branch.rows.append({QStringLiteral("PR provider"),
                        config.git.provider ? gitHostRawValue(*config.git.provider) : QStringLiteral("from remote URL (GitHub / GitLab)"),
                        false});
    QString gitPlace = QStringLiteral("on host (no sandbox)");
    // A provider named in the sandbox settings decides; `docker.enabled` counts only when none is
    // named. With the host provider and Docker enabled, the row still says that git runs on the
    // host.
    if (config.sandbox.provider == SandboxProvider::cloudflare)
        gitPlace = QStringLiteral("in the Cloudflare sandbox (bundles checked on import)");
    else if (config.sandbox.provider == SandboxProvider::docker || (!config.sandbox.provider && config.docker.enabled))
        gitPlace = QStringLiteral("sandboxed (offline container)");
    branch.rows.append({QStringLiteral("git on agent files"), gitPlace, false});
    if (!config.git.declared)
        branch.rows.append({QString(), QStringLiteral("Add a `git:` block (push: true, pull_request: draft) to open PRs automatically."), false});
    cards.append(branch);

    // Same rule as above, kept for the network row in the checks card and for the isolation card.
    const bool docker = config.sandbox.provider == SandboxProvider::docker || (!config.sandbox.provider && config.docker.enabled);
    InspectorCard checks{QStringLiteral("Checks at hand-off"), QStringLiteral("checkmark.seal"), {}};
    if (config.verify.checks.isEmpty()) {
        checks.rows.append({QStringLiteral("checks"), QStringLiteral("none: hand-offs go ahead on the agent's word"), false});
    } else {
        for (const auto &check : config.verify.checks) {
            QString first = check.run;
            // Shows the first line that is not blank, so a script "\nmake test\nmake lint" appears
            // as "make test". If all lines are blank, `first` keeps the whole script.
            for (const QString &line : check.run.split(QRegularExpression(QStringLiteral("\\R"))))
                if (!line.trimmed().isEmpty()) {
                    first = line;
                    break;
                }
            checks.rows.append({check.name, first, true});
        }
        checks.rows.append({QStringLiteral("fix turns"),
                            config.verify.fixTurns == 0 ? QStringLiteral("none (report only)") : QString::number(config.verify.fixTurns), false});
        checks.rows.append({QStringLiteral("still failing"),
                            config.verify.onFailure == VerifySettings::OnFailure::block ? QStringLiteral("don't publish")
                                                                                        : QStringLiteral("draft PR with the failures"),
                            false});
        if (docker)
            checks.rows.append({QStringLiteral("network"), config.verify.network ? QStringLiteral("agent's policy") : QStringLiteral("none"), false});
    }
    cards.append(checks);

    InspectorCard limits{QStringLiteral("Limits"), QStringLiteral("gauge.with.dots.needle.33percent"), {}};
    // An absent amount reads "none", while a budget of zero reads "$0.00".
    const auto money = [](const std::optional<double> &amount) { return amount ? inspectorMoneyText(*amount) : QStringLiteral("none"); };
    limits.rows.append({QStringLiteral("daily budget"), money(config.limits.dailyBudgetUSD), false});
    if (config.limits.dailyTokenBudget)
        limits.rows.append({QStringLiteral("daily tokens"), formatTokenCount(*config.limits.dailyTokenBudget), false});
    limits.rows.append({QStringLiteral("cost cap per task"), money(config.limits.maxCostPerIssueUSD), false});
    // Zero means no limit here and in the pause row below, so it is put into words instead of
    // shown as a number.
    limits.rows.append({QStringLiteral("park a task after"),
                        config.limits.maxAttemptsPerIssue == 0 ? QStringLiteral("never (retry forever)")
                                                               : QString::number(config.limits.maxAttemptsPerIssue) + QStringLiteral(" failed attempts"),
                        false});
    limits.rows.append({QStringLiteral("pause project after"),
                        config.limits.pauseAfterConsecutiveFailures == 0
                            ? QStringLiteral("never")
                            : QString::number(config.limits.pauseAfterConsecutiveFailures) + QStringLiteral(" failures in a row"),
                        false});
    cards.append(limits);

    if (!linkProblems.isEmpty()) {
        InspectorCard links{QStringLiteral("Links"), QStringLiteral("link"), {}};
        for (const QString &problem : linkProblems)
            links.rows.append({QStringLiteral("problem"), problem, false});
        cards.append(links);
    }

    InspectorCard isolation{QStringLiteral("Isolation"), QStringLiteral("shippingbox"), {}};
    // Cloudflare has to be named as the provider, as there is no older switch to fall back on like
    // `docker.enabled`; with neither in use the agents run on this computer.
    const bool cloudflare = config.sandbox.provider == SandboxProvider::cloudflare;
    isolation.rows.append({QStringLiteral("agents run in"),
                           docker ? QStringLiteral("Docker") : cloudflare ? QStringLiteral("Cloudflare") : QStringLiteral("this computer (no sandbox)"),
                           false});
    if (docker)
        isolation.rows.append({QStringLiteral("image"), config.agentImage(), true});
    else if (cloudflare)
        isolation.rows.append({QStringLiteral("image"), config.browser.enabled ? QStringLiteral("browser") : QStringLiteral("sandbox"), true});
    QString root = config.workspaceRoot;
    if (const QString home = QDir::homePath(); !home.isEmpty())
        root.replace(home, QStringLiteral("~"));
    isolation.rows.append({QStringLiteral("workspace root"), root, true});
    QStringList hooks;
    if (config.hooks.afterCreate)
        hooks.append(QStringLiteral("after_create"));
    if (config.hooks.beforeRun)
        hooks.append(QStringLiteral("before_run"));
    if (config.hooks.afterRun)
        hooks.append(QStringLiteral("after_run"));
    if (config.hooks.beforeRemove)
        hooks.append(QStringLiteral("before_remove"));
    isolation.rows.append({QStringLiteral("hooks"), hooks.isEmpty() ? QStringLiteral("none") : hooks.join(joined), false});
    if (const auto warning = config.hostHooksWarning())
        isolation.rows.append({QStringLiteral("⚠"), *warning, false});
    // Shown only when all three hold: no sandbox, the Claude Code runner and its bypassPermissions
    // mode. Either sandbox removes the warning.
    if (!docker && !cloudflare && config.runner == RunnerKind::claudeCode
        && config.claude.permissionMode == QLatin1String("bypassPermissions"))
        isolation.rows.append({QStringLiteral("⚠"),
                               QStringLiteral("High-trust: commands run on your computer without approval. Enable Docker for isolation."), false});
    cards.append(isolation);
    return cards;
}

// Folds the push and pull request settings into one value for the hand-off picker in
// BranchSection, whose choices must use the same four words. Push is checked first: with push off
// and pull requests set to draft the answer is "keep". Push on with pull requests off leaves the
// switch and gives "push".
QString deliveryMode(const GitSettings &git)
{
    if (!git.push)
        return QStringLiteral("keep");
    switch (git.pullRequest) {
    case GitSettings::PullRequest::draft: return QStringLiteral("draft");
    case GitSettings::PullRequest::ready: return QStringLiteral("ready");
    case GitSettings::PullRequest::off: break;
    }
    return QStringLiteral("push");
}

// Picks the note by where hooks run. A named provider decides; otherwise `docker.enabled` chooses
// between Docker and the host. The hook placement setting is read only for Docker, where it can
// move hooks back to the host.
QString hooksNote(const ServiceConfig &config)
{
    const SandboxProvider place = config.sandbox.provider.value_or(config.docker.enabled ? SandboxProvider::docker
                                                                                          : SandboxProvider::host);
    switch (place) {
    case SandboxProvider::host:
        return QStringLiteral("Shell scripts run on this computer in the workspace folder at each point.");
    case SandboxProvider::cloudflare:
        return QStringLiteral("Shell scripts run in the task's Cloudflare sandbox, in /workspace, at each point.");
    case SandboxProvider::docker:
        break;
    }
    if (config.sandbox.hooks == SandboxSettings::HookPlacement::host)
        return QStringLiteral("Hooks are set to run on the host (Sandbox → Hooks run): they run in the workspace folder with "
                              "your user's full access. Avoid running git or project scripts in them.");
    return QStringLiteral("Shell scripts run in a Docker sandbox with the agent's isolation, in /workspace, at each point.");
}

// Turns a list of ref names, one per line, into sorted branch names without duplicates. "main" and
// "origin/main" become one "main", and "origin/HEAD" is cut to "HEAD" and dropped.
QStringList branchNames(const QString &forEachRefOutput)
{
    QSet<QString> names;
    for (QString name : forEachRefOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (name.startsWith(QStringLiteral("origin/")))
            name.remove(0, 7);
        // Tested after the prefix is cut, so "roduvize/" branches are left out both as local names
        // and as "origin/roduvize/" ones.
        if (name == QLatin1String("HEAD") || name == QLatin1String("origin") || name.startsWith(QStringLiteral("roduvize/")))
            continue;
        names.insert(name);
    }
    // A QSet has no fixed order, so the names are sorted to give the same list each time.
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace corvane
