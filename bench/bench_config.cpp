// Loads, builds and validates a realistic WORKFLOW.md with every section, as a workflow
// reload does.

#include "BenchSupport.h"

#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// main refuses to time anything unless this text yields no findings, so an edit here has to keep
// it valid. It deliberately mixes spellings of the same kind of value: a bare word, a
// comma-separated line and a bracketed list for lists, yes, on and true for switches, and checks
// given both as a plain command and as a map. The states named in the other sections all appear in
// board_states; keep them in step when renaming one.
const QString workflowText = uR"WORKFLOW(---
# Every section a project can configure.
tracker:
  kind: Local
  provider:
    path: .roduvize/board.json
    prefix: APP
  required_labels: agent
  active_states: [Todo, In Progress]
  terminal_states: Done, Canceled
  board_states: [Backlog, Todo, In Progress, Human Review, Done, Canceled]
polling:
  interval_ms: 15000
workspace:
  root: $WORKSPACES
hooks:
  after_create: |
    git clone --quiet "$RODUVIZE_WORKFLOW_DIR" .
    git checkout -b "$RODUVIZE_ISSUE_BRANCH"
  before_run: git fetch --quiet origin || true
  after_run: npm run format
  timeout_ms: 120000
agent:
  max_concurrent_agents: 4
  max_turns: 30
  max_retry_backoff_ms: 600000
  max_concurrent_agents_by_state:
    In Progress: 3
    Human Review: 1
runner: claude-code
codex:
  command: codex app-server
  approval_policy: never
  thread_sandbox: workspace-write
  turn_timeout_ms: 1800000
  model: gpt-5
claude:
  command: claude
  model: opus
  permission_mode: acceptEdits
  allowed_tools: Read, Edit, Bash
  disallowed_tools: [WebFetch]
  append_system_prompt: Keep commits small.
  effort: high
  max_budget_usd: 5
  extra_args: [--verbose]
docker:
  enabled: yes
  image: corvane-agent:latest
  env: [NPM_TOKEN, SENTRY_DSN]
  cpus: 2
  memory: 4g
gateway:
  enabled: on
  base_url: https://gateway.example.com
  api_key: $CORVANE_GATEWAY_API_KEY
  auth_header: Bearer
  models:
    Opus: claude-opus
    sonnet: claude-sonnet
  headers:
    X-Team: platform
  tags: true
  wire_api: responses
git:
  base: main
  save: true
  remote: origin
  pull_request: ready
  provider: github
limits:
  daily_budget_usd: 25
  daily_token_budget: 2000000
  max_cost_per_issue_usd: 7.5
  max_attempts_per_issue: 3
  pause_after_consecutive_failures: 6
sandbox:
  provider: docker
  hooks: sandbox
  read_only_root: true
  network:
    mode: allowlist
    allow: [api.example.com, "*.cdn.example.com:443"]
    use_defaults: true
browser:
  enabled: true
  viewport: 1440x900
preview:
  setup: npm ci
  command: npm run dev -- --port 3000
  port: 3000
  ready: health
  ready_timeout_s: 120
links:
  packages:
    - name: "@acme/ui"
      from: source
      project: Design System
      ref: main
    - name: acme-sdk
      from: registry
      registry: https://npm.acme.dev
      token_env: ACME_NPM_TOKEN
  services:
    - name: api
      env: API_URL
      project: Backend
      port: 8080
    - name: search
      env: SEARCH_URL
      url: https://search.acme.dev
share_with: [Mobile]
accept_tasks_from: Backend
linked_tasks_state: Todo
verify:
  timeout_ms: 600000
  fix_turns: 2
  on_failure: block
  network: false
  checks:
    - npm run lint
    - name: Unit tests
      run: npm test -- --ci
      timeout_ms: 900000
    - name: Build
      run: npm run build
signals:
  state: Todo
  max_tasks_per_day: 5
  webhook_secret: $SIGNALS_SECRET
  schedules:
    - name: dependency-review
      cron: 0 9 * * MON
      title: Review outdated dependencies
      labels: [agent, chore]
      priority: 3
  watch:
    - name: ci
      kind: github_actions
      repo: acme/app
      branch: main
      every: 10m
    - name: errors
      kind: sentry
      org: acme
      project: app
      min_events: 5
server:
  port: 7979
---
You are working on {{ issue.identifier }}: {{ issue.title }}.

{{ issue.description }}
)WORKFLOW"_s;

// The text says "Local" and this list "local", so the check for no findings also covers a kind
// written with a capital.
const QStringList trackerKinds{u"local"_s, u"clickup"_s, u"github"_s};
// Stands in for the process environment, so the result doesn't hang on the machine's own
// variables. The names match $WORKSPACES and $CORVANE_GATEWAY_API_KEY in the text; rename them
// together.
const Environment environment{{u"WORKSPACES"_s, u"/srv/ws/app"_s}, {u"CORVANE_GATEWAY_API_KEY"_s, u"key"_s}};

// One reload: parse the file, build the configuration, validate it and check the host policy.
qsizetype reload()
{
    // Used below without a check: main parses the same text first and leaves if that fails, so
    // call this only after that.
    const auto workflow = WorkflowDefinition::parse(workflowText, u"/projects/app/WORKFLOW.md"_s);
    const ServiceConfig config(*workflow, environment);
    // Adds three kinds of finding into one number, the hooks warning counting as one: no problems,
    // one policy violation and a warning make 2. Zero means that all three came back empty.
    return config.validate(trackerKinds).size() + config.hostPolicyViolations(HostSandboxPolicy::all(true)).size()
        + (config.hostHooksWarning() ? 1 : 0);
}

} // namespace

int main()
{
    // Parsed once outside the timing, both to prove that reload() may dereference its result and
    // to feed the second measurement.
    const auto workflow = WorkflowDefinition::parse(workflowText, u"/projects/app/WORKFLOW.md"_s);
    if (!workflow) {
        std::fprintf(stderr, "workflow does not parse: %s\n", qPrintable(workflow.error().description()));
        return 1;
    }
    // One untimed reload first, because times for a rejected configuration would not stand for a
    // normal reload.
    if (const qsizetype findings = reload(); findings != 0) {
        std::fprintf(stderr, "the workflow should be valid, found %lld problems\n", qint64(findings));
        return 1;
    }

    constexpr int rounds = 2000;
    // The findings are dropped here since the same input was just checked.
    const double loadSeconds = bench::timeIt(rounds, [] { (void)reload(); });
    // timeIt gives the seconds for all rounds together: 0.8 s over 2000 rounds is 400 µs for one
    // reload.
    bench::report(u"config: load, build and validate a complete WORKFLOW.md"_s, loadSeconds / rounds * 1e6, u"µs"_s);

    // Starts from the workflow parsed above and leaves out the host policy and hooks checks too,
    // so the gap between the two figures is parsing plus those checks, not parsing alone.
    const double buildSeconds = bench::timeIt(rounds, [&] {
        // Built anew in each round, so its construction and destruction are both inside the
        // measured time.
        const ServiceConfig config(*workflow, environment);
        (void)config.validate(trackerKinds);
    });
    bench::report(u"config: build and validate from a parsed front matter"_s, buildSeconds / rounds * 1e6, u"µs"_s);
    return 0;
}
