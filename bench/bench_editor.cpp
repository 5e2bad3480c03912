// One keystroke in the workflow editor: the text becomes a document again and is checked whole
// (parse, configuration and validation, template) and the prompt preview renders, with no
// caching, on a large WORKFLOW.md.

#include "BenchSupport.h"

#include "ui/editor/EditorLogic.h"
#include "workflow/WorkflowDocument.h"

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

QString largeWorkflow()
{
    QString text = uR"(---
tracker:
  kind: local
  active_states: [Todo, In Progress]
  terminal_states: [Done, Canceled]
  board_states: [Backlog, Todo, In Progress, Human Review, Done, Canceled]
  required_labels: [agent]
polling:
  interval_ms: 15000
hooks:
  after_create: |
    git clone --quiet "$RODUVIZE_WORKFLOW_DIR" .
    git checkout -b "$RODUVIZE_ISSUE_BRANCH"
  before_run: git fetch --quiet origin || true
  timeout_ms: 120000
agent:
  max_concurrent_agents: 4
  max_turns: 30
runner:
  kind: claude_code
claude:
  model: opus
  permission_mode: acceptEdits
  max_budget_usd: 5
docker:
  enabled: true
  env: [NPM_TOKEN, SENTRY_DSN]
sandbox:
  network:
    allow: [registry.npmjs.org, "*.github.com", pypi.org]
gateway:
  enabled: true
  base_url: http://127.0.0.1:4000
  api_key: $GATEWAY_KEY
  models:
    opus: big-model
    sonnet: mid-model
git:
  base: main
  push: true
  pull_request: draft
limits:
  daily_budget_usd: 50
  max_cost_per_issue_usd: 15
verify:
  checks:
    - npm run lint
    - name: Unit tests
      run: npm test -- --ci
)"_s;
    // A long schedule list and a long prompt: the size a grown project reaches.
    text += u"signals:\n  schedules:\n"_s;
    for (int i = 0; i < 200; ++i)
        text += u"    - name: job-%1\n      cron: \"0 %2 * * *\"\n      prompt: Review area %1 and file what needs doing.\n"_s
                    .arg(i).arg(i % 24);
    text += u"---\n"_s;
    for (int i = 0; i < 1500; ++i)
        text += u"Line %1 for {{ issue.identifier }}: *keep* the `change` small.{% if attempt %} Retry {{ attempt }}.{% endif %}\n"_s.arg(i);
    return text;
}

} // namespace

int main()
{
    const QString base = largeWorkflow();
    WorkflowDocument doc(base);
    int keystroke = 0;
    double lastProblems = 0;
    auto oneKeystroke = [&] {
        // Typing alternates between adding and removing one character in the prompt.
        const QString text = (keystroke++ % 2) ? base : base + u"x"_s;
        doc = WorkflowDocument(text);
        const DocumentCheck check = checkDocument(doc.text(), u"/repo/WORKFLOW.md"_s, u"Bench"_s, {});
        lastProblems = double(check.problems.size());
        if (check.workflow)
            (void)renderedPrompt(*check.workflow, false);
    };
    oneKeystroke(); // warm-up
    const int rounds = 50;
    const double seconds = bench::timeIt(rounds, oneKeystroke);
    bench::report(u"editor: one keystroke's full re-check of a %1 KB WORKFLOW.md (parse, validate, template, preview)"_s
                      .arg(base.toUtf8().size() / 1024),
                  seconds / rounds * 1e3, u"ms"_s);
    return lastProblems < 0 ? 1 : 0;
}
