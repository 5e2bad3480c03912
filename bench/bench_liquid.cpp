// Renders a realistic first-turn prompt for many different issues from one parsed template.

#include "BenchSupport.h"

#include "workflow/LiquidTemplate.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// The same text goes to our parser and to liquidjs, so it has to stay within what both understand.
// Only nil and false count as untrue in Liquid, so a missing priority falls through to "none"
// while 3 and 4 reach the "normal" branch.
const QString promptTemplate = uR"PROMPT(You are working on issue {{ issue.identifier }}: {{ issue.title | strip }}.

{% if attempt %}This is retry attempt {{ attempt }} (turn {{ turn_number }} of {{ max_turns }}). Look at what the previous attempt left in the workspace before changing anything.{% else %}This is the first attempt at this issue.{% endif %}

## Issue

- Identifier: {{ issue.identifier | upcase }}
- State: {{ issue.state | downcase }}
- Priority: {% if issue.priority == 1 %}urgent{% elsif issue.priority == 2 %}high{% elsif issue.priority %}normal ({{ issue.priority }}){% else %}none{% endif %}
- Branch: {{ issue.branch_name | default: 'not created yet' }}
- Link: {{ issue.url | default: 'none' }}
- Assignee: {{ issue.assignee_id | default: 'unassigned' | truncate: 24 }}
- Opened: {{ issue.created_at | default: 'unknown' }}, last change {{ issue.updated_at | default: 'unknown' }}

{% if issue.labels.size > 0 %}Labels ({{ issue.labels | size }}): {{ issue.labels | sort | join: ', ' }}
{% for label in issue.labels %}{% if label == 'ui' or label contains 'design' %}- The label "{{ label | escape }}" means the change is visible: describe how it looks.
{% elsif label == 'backend' %}- Backend work: keep the public API stable and add tests for each endpoint you touch.
{% endif %}{% endfor %}{% else %}This issue has no labels.
{% endif %}
## Description

{% if issue.description %}{{ issue.description | strip | truncate: 1200 }}{% else %}The issue has no description. Read the title carefully and ask for clarification in a comment if it is ambiguous.{% endif %}

{% assign open_blockers = issue.blocked_by | where: 'state', 'Todo' %}{% if issue.blocked_by.size > 0 %}## Blockers

{% for blocker in issue.blocked_by %}{{ forloop.index }}. {{ blocker.identifier | default: blocker.id }} is {{ blocker.state | default: 'unknown' | downcase }}{% if forloop.last %}.{% else %};{% endif %}
{% endfor %}{% if open_blockers.size > 0 %}{{ open_blockers | map: 'identifier' | join: ' and ' }} still need work: do not start anything that depends on them.{% endif %}
{% endif %}
## How to work

1. Read the repository's contributing guide and the code around the change before you edit anything.
2. Make the smallest change that solves the issue; keep unrelated formatting untouched.
3. Run the test suite and fix what you broke. Add a test that fails without your change.
4. Commit with a message that starts with "{{ issue.identifier }}: " followed by a short summary in the imperative mood.
5. When you are done, move the issue to review and summarise what you changed, what you tested and what is left.

Remaining turns after this one: {{ max_turns | minus: turn_number }}.
)PROMPT"_s;

// Everything follows from `n`, with different remainders deciding the fields, so the issues vary
// in shape but repeat from run to run. Issue 7 has the labels ui and bug (7 % 5 = 2), the blockers
// CRV-70 to CRV-72 (7 % 4 = 3) and priority 2, but no description, branch or link.
JSONValue makeIssue(int n)
{
    static const QStringList states{u"Todo"_s, u"In Progress"_s, u"Ready"_s, u"Blocked"_s};
    static const QStringList allLabels{u"backend"_s, u"ui"_s, u"bug"_s, u"docs"_s, u"performance"_s, u"build"_s};

    JSONValue::Array labels;
    // Zero to four labels taken in turn from six, so none repeats within an issue. Issue 4 wraps
    // around: performance, build, backend, ui.
    for (int i = 0; i < n % 5; ++i)
        labels.append(allLabels[(n + i) % allLabels.size()]);
    JSONValue::Array blockers;
    for (int i = 0; i < n % 4; ++i) {
        blockers.append(JSONValue{{u"id"_s, u"id-%1-%2"_s.arg(n).arg(i)},
                                  {u"identifier"_s, u"CRV-%1"_s.arg(n * 10 + i)},
                                  {u"state"_s, states[(n + i) % states.size()]}});
    }
    QString description;
    // Eight to fifteen sentences of some 84 characters each. Eight make about 670 characters and
    // stay whole; fifteen make about 1260 and are cut by the template's limit of 1200.
    for (int i = 0; i < 8 + n % 8; ++i)
        description += u"Paragraph %1 of the description of issue %2 explains what is wrong and how to see it. "_s
                           .arg(i)
                           .arg(n);

    // An absent field keeps its key but holds an empty JSONValue, which is what the template's
    // conditions and defaults react to. `value` is built either way, as it is an argument.
    const auto optional = [n](bool present, JSONValue value) { return present ? value : JSONValue(); };
    // The spaces around the title give `strip` something to remove, and the seconds of the
    // creation time are padded to two digits: 7 becomes 07.
    return JSONValue{
        {u"id"_s, u"0f8c2b1e-%1"_s.arg(n)},
        {u"native_ref"_s, optional(n % 2, JSONValue{{u"list"_s, "L1"}, {u"number"_s, n}})},
        {u"identifier"_s, u"CRV-%1"_s.arg(n)},
        {u"title"_s, u"  Fix the crash when issue %1 opens the settings sheet twice  "_s.arg(n)},
        {u"description"_s, optional(n % 7 != 0, description)},
        {u"priority"_s, optional(n % 5 != 0, n % 5)},
        {u"state"_s, states[n % states.size()]},
        {u"branch_name"_s, optional(n % 3 == 0, u"crv-%1-fix-crash"_s.arg(n))},
        {u"url"_s, optional(n % 2 == 0, u"https://tracker.example/CRV-%1"_s.arg(n))},
        {u"assignee_id"_s, optional(n % 4 != 0, u"user-with-a-rather-long-identifier-%1"_s.arg(n))},
        {u"labels"_s, labels},
        {u"blocked_by"_s, blockers},
        {u"dispatchable"_s, n % 6 != 0},
        {u"created_at"_s, u"2025-03-04T05:06:%1Z"_s.arg(n % 60, 2, 10, QChar(u'0'))},
        {u"updated_at"_s, optional(n % 3 != 1, u"2025-04-01T10:00:00Z"_s)},
    };
}

// Runs the peer script on the same template and variables; empty when it cannot.
std::unique_ptr<bench::PeerProcess> startPeer(const QString &templateFile, const QString &variablesFile)
{
    auto peer = std::make_unique<bench::PeerProcess>();
    const QString folder = bench::peersDirectory();
    const QString script = folder + u"/liquid_render.js"_s;
    // Looked up before node is started, so that a missing package is reported with the way to
    // install it.
    if (!QFileInfo::exists(folder + u"/node_modules/liquidjs"_s)) {
        std::printf("liquid: liquidjs is not installed in %s (make bench installs it)\n", qPrintable(folder));
        return nullptr;
    }
    // The script receives the template first and the variables second. On failure the message is
    // printed before returning, since the peer that holds it is destroyed then.
    if (!peer->start(bench::nodeProgram(), {script, templateFile, variablesFile})) {
        std::printf("liquid: %s\n", qPrintable(peer->error()));
        return nullptr;
    }
    return peer;
}

// How many of the peer's renders are the same text as ours; the comparison means something only
// when both did the same work.
int sameRenders(bench::PeerProcess &peer, const QString &file, const QStringList &ours)
{
    // The peer is told where to put its renders, and the file is read only after it has answered.
    // A result of -1 means that no comparison was possible, unlike 0, where no text matched.
    if (!peer.ask(u"check "_s + file))
        return -1;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return -1;
    const std::optional<JSONValue> theirs = JSONValue::parse(QByteArrayView(input.readAll()));
    // The counts must agree, because the loop below pairs the renders by index.
    if (!theirs || !theirs->isArray() || theirs->toArray().size() != ours.size())
        return -1;
    int same = 0;
    for (qsizetype i = 0; i < ours.size(); ++i) {
        // `same` equals `i` only while every earlier render matched, so just the first difference
        // is printed in full.
        if (theirs->toArray()[i].toString() == ours[i])
            ++same;
        else if (same == i)
            std::printf("liquid: first differing render, #%lld:\n--- ours\n%s\n--- liquidjs\n%s\n", qint64(i),
                        qPrintable(ours[i]), qPrintable(theirs->toArray()[i].toString()));
    }
    return same;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // The file closes when the function returns, which puts the data on disk before the peer is
    // asked to open it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// Renders every issue once untimed, checks the peer's text against those renders, matches the
// lengths of the rounds and only then times both. A missing peer does not end the program: the
// steps that need it are skipped.
int main()
{
    const auto parsed = LiquidTemplate::parse(promptTemplate);
    if (!parsed) {
        std::fprintf(stderr, "template does not parse: %s\n", qPrintable(parsed.error().description()));
        return 1;
    }

    constexpr int issueCount = 500;
    std::vector<LiquidTemplate::Variables> variables;
    variables.reserve(issueCount);
    JSONValue::Array variablesJson;
    for (int n = 0; n < issueCount; ++n) {
        // Two issues in three have no attempt and take the "first attempt" branch. Issue 6 is
        // attempt 6 % 5 + 1 = 2 on turn 1 + 6 % 4 = 3 of 20, which leaves 17 turns.
        variables.push_back({{u"issue"_s, makeIssue(n)},
                             {u"attempt"_s, n % 3 == 0 ? JSONValue(n % 5 + 1) : JSONValue()},
                             {u"turn_number"_s, 1 + n % 4},
                             {u"max_turns"_s, 20}});
        // Appended in the same order as `variables`, so that index `i` means the same issue on
        // both sides.
        variablesJson.append(JSONValue(variables.back()));
    }

    qint64 bytes = 0;
    QStringList rendered;
    for (const auto &v : variables) {
        // A render that fails ends the program here, which is why the timed rounds can ignore
        // their results.
        const auto text = parsed->render(v);
        if (!text) {
            std::fprintf(stderr, "render failed: %s\n", qPrintable(text.error().description()));
            return 1;
        }
        // QString sizes count UTF-16 units, so the average is reported in characters and not in
        // bytes.
        bytes += text->size();
        rendered.append(*text);
    }
    bench::report(u"liquid: average prompt size"_s, double(bytes) / issueCount, u"characters"_s);

    // The peer gets the same template and the same issues, as files.
    QTemporaryDir folder;
    // The folder is declared before the peer and therefore outlives it: the files are removed only
    // after the peer object is gone.
    const QString templateFile = folder.filePath(u"prompt.liquid"_s);
    const QString variablesFile = folder.filePath(u"issues.json"_s);
    // `variablesJson` is given away here and must not be read afterwards; our own renders use
    // `variables`.
    if (!writeFile(templateFile, promptTemplate.toUtf8())
        || !writeFile(variablesFile, JSONValue(std::move(variablesJson)).jsonData())) {
        std::fprintf(stderr, "cannot write the peer's input in %s\n", qPrintable(folder.path()));
        return 1;
    }
    std::unique_ptr<bench::PeerProcess> peer = startPeer(templateFile, variablesFile);
    if (peer) {
        const int same = sameRenders(*peer, folder.filePath(u"peer-renders.json"_s), rendered);
        if (same < 0)
            std::printf("liquid: liquidjs did not render: %s\n", qPrintable(peer->error()));
        else
            std::printf("liquid: liquidjs renders the same text for %d of %d issues\n", same, issueCount);
    }

    // Both sides report the time of one render. The peer's round renders every issue once;
    // ours renders them as many times as makes its round last about as long, so that on a busy
    // machine both are as likely to be interrupted.
    int passes = 1;
    // `passes` is captured by reference, so the value chosen below applies to later rounds.
    // Dividing by issues times passes keeps the result at seconds per render, whatever the number
    // of passes.
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int pass = 0; pass < passes; ++pass) {
            for (const auto &v : variables)
                (void)parsed->render(v);
        }
        return double(timer.nsecsElapsed()) / 1e9 / (issueCount * passes);
    };
    const auto theirs = [&]() -> std::optional<double> {
        if (!peer)
            return std::nullopt;
        const std::optional<QString> answer = peer->ask(u"round"_s);
        bool ok = false;
        // No answer and an answer that is not a number both leave `ok` false and so end the same
        // way.
        const double nanoseconds = answer ? answer->toDouble(&ok) : 0;
        if (!ok) {
            std::printf("liquid: liquidjs failed: %s\n", qPrintable(peer->error()));
            // Dropping the peer makes later calls return empty at once, so the failure is printed
            // only once.
            peer.reset();
            return std::nullopt;
        }
        return nanoseconds / 1e9;
    };
    if (peer) {
        (void)ours();
        // The call before this one is thrown away as a warm-up. Both times are per render, so
        // their ratio is the number of passes that evens out the rounds: 40 µs against 10 µs gives
        // 4. A peer much faster than ours would round to 0, which the clamp raises to 1; with no
        // answer it stays at 1.
        const double one = ours();
        if (const std::optional<double> peerOne = theirs())
            passes = std::clamp(int(std::lround(*peerOne / one)), 1, 50);
        std::printf("liquid: ours renders the %d issues %d times a round, liquidjs once\n", issueCount, passes);
    }
    const bench::Comparison render =
        bench::compareWithPeer(u"liquid: render a first-turn prompt, ours vs liquidjs"_s, 51, ours, theirs);
    // The median is in seconds per render, so its inverse is the rate: 20 µs gives 50,000 a
    // second.
    bench::report(u"liquid: renders per second (median)"_s, 1 / render.ours.median, u"renders/s"_s);

    // The time covers all 2000 parses together, so the same number has to stand in the division
    // below.
    const double parseSeconds = bench::timeIt(2000, [&] { (void)LiquidTemplate::parse(promptTemplate); });
    bench::report(u"liquid: parse the prompt template"_s, 2000 / parseSeconds, u"parses/s"_s);
    return 0;
}
