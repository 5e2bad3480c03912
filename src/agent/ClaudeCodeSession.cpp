#include "agent/ClaudeCodeSession.h"

#include "agent/AgentWireText.h"
#include "agent/ShellQuote.h"
#include "agent/ToolCallDisplay.h"
#include "browser/BrowserLaunch.h"
#include "browser/PreviewWrapper.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "process/AgentProcess.h"
#include "process/ChildEnvironment.h"

#include <algorithm>

namespace corvane {

namespace {

const QString SandboxArtifacts = QStringLiteral("/workspace/.corvane/artifacts");
constexpr qsizetype ToolResultLimit = 4000;

bool flagOf(const JSONValue &value, const QString &key)
{
    const std::optional<JSONValue> member = value.lookup(key);
    return member && member->boolValue().value_or(false);
}

// The usual text of a floating-point number: 5 is "5.0", 2.5 is "2.5".
QString floatingText(double value)
{
    QString text = JSONValue::formatJSONDouble(value);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

QString firstLine(const QString &text)
{
    return text::trimmed(firstLineOf(text));
}

QString cutToolResult(const QString &text)
{
    if (text.size() <= ToolResultLimit)
        return text;
    const qsizetype count = text::graphemeCount(text);
    if (count <= ToolResultLimit)
        return text;
    return text::graphemePrefix(text, ToolResultLimit) + QStringLiteral("\n\u2026 (") + QString::number(count - ToolResultLimit)
        + QStringLiteral(" more characters)");
}

// A usage object's counts: cache creation and cache reads count as input.
TokenUsage usageOf(const JSONValue &usage)
{
    const qint64 input = countOf(usage, QStringLiteral("input_tokens"))
        + countOf(usage, QStringLiteral("cache_creation_input_tokens"))
        + countOf(usage, QStringLiteral("cache_read_input_tokens"));
    const qint64 output = countOf(usage, QStringLiteral("output_tokens"));
    return TokenUsage{input, output, input + output};
}

TokenUsage added(const TokenUsage &a, const TokenUsage &b)
{
    return TokenUsage{a.input + b.input, a.output + b.output, a.total + b.total};
}

QString underscoresAsSpaces(QString text)
{
    return text.replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

ClaudeCodeSession::ClaudeCodeSession(AgentLaunchContext ctx, AgentEventHandler onEvent, AgentSessionServices services)
    : StreamingAgentCore(std::move(ctx), std::move(onEvent), std::move(services))
{
}

// ---- Launch

std::optional<QString> ClaudeCodeSession::mcpConfig() const
{
    const AgentLaunchContext &c = ctx();
    JSONValue::Object servers;
    if (c.toolsURL && !c.toolNames.isEmpty()) {
        servers.emplace(QStringLiteral("roduvize"),
                        JSONValue{{QStringLiteral("type"), QStringLiteral("http")}, {QStringLiteral("url"), *c.toolsURL}});
    }
    if (c.config.browser.enabled) {
        const std::optional<QString> proxy = c.sandbox ? std::optional(c.sandbox->proxyURL()) : std::nullopt;
        MCPServerCommand server = browserMCPServer(c.config, proxy);
        const bool onHost = workspaceOnHost();
        JSONValue::Array args;
        for (const QString &arg : std::as_const(server.arguments)) {
            if (onHost && arg == SandboxArtifacts)
                args.append(c.workspace.path + QStringLiteral("/.corvane/artifacts"));
            else
                args.append(arg);
        }
        servers.emplace(QStringLiteral("browser"), JSONValue{{QStringLiteral("type"), QStringLiteral("stdio")},
                                                             {QStringLiteral("command"), server.command},
                                                             {QStringLiteral("args"), std::move(args)}});
    }
    if (servers.empty())
        return std::nullopt;
    return JSONValue{{QStringLiteral("mcpServers"), std::move(servers)}}.jsonText();
}

QString ClaudeCodeSession::systemPrompt() const
{
    const AgentLaunchContext &c = ctx();
    QString prompt = QStringLiteral(
        "You are running as an autonomous Roduvize worker managed by Plindor. Work only inside the current "
        "workspace. There is no human watching this session in real time: never ask questions \u2014 make "
        "reasonable decisions, record assumptions in your hand-off notes, and keep going until the task is done.");
    prompt += QStringLiteral("\nIssue: ") + c.issue.identifier + QStringLiteral(" \u2014 ") + c.issue.title;
    if (c.toolsURL && !c.toolNames.isEmpty()) {
        prompt += QStringLiteral("\nTracker tools are available via the `roduvize` MCP server: ")
            + c.toolNames.join(QStringLiteral(", ")) + QStringLiteral(". Use them for all ticket updates.");
    }
    if (const std::optional<QString> notes = browserPromptNotes(c.config))
        prompt += QLatin1Char('\n') + *notes;
    if (!c.notes.isEmpty())
        prompt += QLatin1Char('\n') + c.notes.join(QLatin1Char('\n'));
    if (c.config.claude.appendSystemPrompt)
        prompt += QStringLiteral("\n\n") + *c.config.claude.appendSystemPrompt;
    return prompt;
}

QStringList ClaudeCodeSession::commandWords() const
{
    const auto &claude = ctx().config.claude;
    QStringList words = {claude.command,
                         QStringLiteral("-p"),
                         QStringLiteral("--input-format"),
                         QStringLiteral("stream-json"),
                         QStringLiteral("--output-format"),
                         QStringLiteral("stream-json"),
                         QStringLiteral("--verbose"),
                         QStringLiteral("--permission-mode"),
                         claude.permissionMode};
    if (claude.model)
        words << QStringLiteral("--model") << *claude.model;
    if (claude.effort)
        words << QStringLiteral("--effort") << *claude.effort;
    if (claude.maxBudgetUsd)
        words << QStringLiteral("--max-budget-usd") << floatingText(*claude.maxBudgetUsd);
    if (!claude.allowedTools.isEmpty())
        words << QStringLiteral("--allowedTools") << claude.allowedTools.join(QLatin1Char(','));
    if (!claude.disallowedTools.isEmpty())
        words << QStringLiteral("--disallowedTools") << claude.disallowedTools.join(QLatin1Char(','));
    if (const std::optional<QString> mcp = mcpConfig())
        words << QStringLiteral("--mcp-config") << *mcp;
    words << QStringLiteral("--append-system-prompt") << systemPrompt();
    words << claude.extraArgs;
    return words;
}

ClaudeCodeSession::LaunchEnvironment ClaudeCodeSession::launchEnvironment() const
{
    const AgentLaunchContext &c = ctx();
    LaunchEnvironment result;
    result.environment = c.environment;
    if (c.gateway) {
        for (const char *name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_BASE_URL"})
            result.environment.remove(QLatin1String(name));
        const QMap<QString, QString> gatewayEnvironment =
            c.gateway->claudeCodeEnvironment(dockerConfigured(), c.projectName, c.issue);
        for (auto it = gatewayEnvironment.cbegin(); it != gatewayEnvironment.cend(); ++it)
            result.environment.insert(it.key(), it.value());
        result.passNames = gatewayEnvironment.keys(); // sorted
        result.hasCredential = c.gateway->apiKey && !c.gateway->apiKey->isEmpty();
    } else {
        if (c.credentials.anthropicAPIKey) {
            result.environment.insert(QStringLiteral("ANTHROPIC_API_KEY"), *c.credentials.anthropicAPIKey);
            result.passNames.append(QStringLiteral("ANTHROPIC_API_KEY"));
        }
        if (c.credentials.claudeOAuthToken) {
            result.environment.insert(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), *c.credentials.claudeOAuthToken);
            result.passNames.append(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"));
        }
        result.hasCredential = c.credentials.anthropicAPIKey || c.credentials.claudeOAuthToken;
    }
    result.environment.insert(QStringLiteral("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("corvane"));
    return result;
}

QString ClaudeCodeSession::missingCredentialText() const
{
    if (ctx().gateway) {
        return QStringLiteral("Docker sandbox needs a gateway key \u2014 add your LiteLLM key in Settings \u2192 Model "
                              "Gateway (or gateway.api_key).");
    }
    return QStringLiteral("Docker sandbox needs Claude credentials \u2014 paste an Anthropic API key (sk-ant-api\u2026) or "
                          "`claude setup-token` token (sk-ant-oat\u2026) in Settings \u2192 Credentials, or define "
                          "ANTHROPIC_API_KEY / CLAUDE_CODE_OAUTH_TOKEN in Settings \u2192 Environment.");
}

QCoro::Task<Result<void, AgentError>> ClaudeCodeSession::start()
{
    QStringList words = commandWords();
    LaunchEnvironment launchEnv = launchEnvironment();

    switch (placement()) {
    case Placement::cloudflare:
        co_return co_await startInCloudflare(std::move(words));
    case Placement::docker:
        co_return co_await startInDocker(std::move(words), std::move(launchEnv));
    case Placement::host:
        break;
    }

    const QString command = ctx().config.claude.command;
    if (!findExecutable(command, launchEnv.environment) && !command.contains(QLatin1Char('/'))
        && !command.contains(QLatin1Char(' '))) {
        co_return AgentError::agentNotFound(QStringLiteral("'") + command
                                            + QStringLiteral("' not found on PATH. Install Claude Code or set claude.command."));
    }
    words = previewWrapperScript(words, ctx().config.preview, ctx().workspace.path, std::nullopt, std::nullopt);
    co_return launch(QStringLiteral("exec ") + shellJoin(words), launchEnv.environment);
}

QCoro::Task<Result<void, AgentError>> ClaudeCodeSession::startInDocker(QStringList words, LaunchEnvironment launchEnv)
{
    SandboxServices *services = sandboxServices();
    if (!services)
        co_return AgentError::startupFailed(QStringLiteral("Docker sandboxes are not available in this build."));
    const AgentLaunchContext &c = ctx();
    if (c.sandbox) {
        const ClaudeSandboxSetup setup = services->cloudflareClaudeSetup(c, c.sandbox->modelRelayURL());
        if (!setup.hasCredential)
            co_return AgentError::startupFailed(missingCredentialText());
        launchEnv.passNames = adoptRelayEnvironment(launchEnv.environment, setup.environment);
        const Result<void, AgentError> routed = co_await registerModelRoute(setup.route);
        if (!routed.ok())
            co_return routed;
    } else if (!launchEnv.hasCredential) {
        co_return AgentError::startupFailed(missingCredentialText());
    }
    words[0] = QStringLiteral("claude");
    const QString command = services->agentContainerCommand(words, c, launchEnv.passNames);
    co_return launch(command, launchEnv.environment);
}

QCoro::Task<Result<void, AgentError>> ClaudeCodeSession::startInCloudflare(QStringList words)
{
    SandboxServices *services = sandboxServices();
    if (!services)
        co_return AgentError::startupFailed(QStringLiteral("Cloudflare sandboxes are not available in this build."));
    const AgentLaunchContext &c = ctx();
    const ClaudeSandboxSetup setup = services->cloudflareClaudeSetup(c, cloudflareModelRelayAddress());
    if (!setup.hasCredential) {
        co_return AgentError::startupFailed(QStringLiteral(
            "Cloudflare sandbox needs Claude credentials or a gateway key. They stay on this host; the sandbox only "
            "sees a placeholder."));
    }
    if (!c.config.claude.command.startsWith(QLatin1Char('/')))
        words[0] = QStringLiteral("claude");

    QMap<QString, QString> environment = setup.environment;
    addPassedVariables(environment);
    for (const char *name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
        const auto value = c.environment.constFind(QLatin1String(name));
        if (value != c.environment.cend())
            environment.insert(value.key(), value.value());
    }

    appendToLog(launchRecordPrefix() + QStringLiteral("launch cloudflare sandbox=") + c.cloudflare->sandbox
                + QStringLiteral("\n### ") + maskedCommandLine(shellJoin(words)));

    const QString workspace = QStringLiteral("/workspace");
    const QStringList argv = previewWrapperScript(words, c.config.preview, workspace,
                                                  c.cloudflarePrelude(services->cloudflareBrowserTrustScript()),
                                                  liveBrowserStartScript(c.config, std::nullopt));
    co_return co_await openInCloudflare(argv, workspace, environment);
}

void ClaudeCodeSession::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopRequested = true;
    }
    stopEngine();
}

// ---- Turns

QCoro::Task<Result<void, AgentError>> ClaudeCodeSession::runTurn(QString prompt, QString label, int turn,
                                                                  CancellationToken cancel)
{
    std::optional<QString> threadId;
    {
        std::lock_guard guard(m_lock);
        m_currentTurn = turn;
        threadId = m_sessionId;
    }
    const JSONValue message{
        {QStringLiteral("message"),
         JSONValue{{QStringLiteral("content"),
                    JSONValue::array({JSONValue{{QStringLiteral("text"), prompt}, {QStringLiteral("type"), QStringLiteral("text")}}})},
                   {QStringLiteral("role"), QStringLiteral("user")}}},
        {QStringLiteral("type"), QStringLiteral("user")},
    };

    AgentEvent started;
    started.kind = AgentEventKind::TurnStarted;
    started.message = turn == 1 ? QStringLiteral("Turn 1 \u00B7 ") + label
                                : QStringLiteral("Continuation turn ") + QString::number(turn);
    started.transcript = {row(TranscriptItem::Kind::user,
                              turn == 1 ? QStringLiteral("Task prompt") : QStringLiteral("Continuation"), prompt)};
    started.threadId = threadId;
    started.turnId = QStringLiteral("turn-") + QString::number(turn);
    report(std::move(started));

    armTurn(cancel);
    if (const std::shared_ptr<AgentProcess> agent = process())
        agent->write(message.jsonText());
    co_return co_await awaitTurn();
}

// ---- Output

void ClaudeCodeSession::handleLine(const QString &line)
{
    const std::optional<JSONValue> parsed = JSONValue::parse(QStringView(line));
    if (!parsed) {
        reportMalformed(line);
        return;
    }
    const QString type = textOr(*parsed, QStringLiteral("type"));
    if (type == u"system") {
        handleSystem(*parsed);
    } else if (type == u"assistant") {
        handleAssistant(*parsed);
    } else if (type == u"user") {
        handleToolResults(*parsed);
    } else if (type == u"result") {
        handleResult(*parsed);
    } else if (type == u"rate_limit_event") {
        AgentEvent event;
        event.kind = AgentEventKind::Notification;
        event.message = QStringLiteral("rate limit update");
        event.rateLimits = parsed->lookup(QStringLiteral("rate_limit_info")).value_or(*parsed);
        report(std::move(event));
    } else if (type == u"stream_event") {
        noteActivity();
    } else if (type == u"tool_progress") {
        // A heartbeat of a long tool: the run is alive, but the last real message stays shown.
        AgentEvent event;
        event.kind = AgentEventKind::Notification;
        {
            std::lock_guard guard(m_lock);
            event.threadId = m_sessionId;
        }
        report(std::move(event));
    } else {
        AgentEvent event;
        event.kind = AgentEventKind::OtherMessage;
        event.message = type;
        report(std::move(event));
    }
}

void ClaudeCodeSession::handleSystem(const JSONValue &line)
{
    const QString subtype = textOr(line, QStringLiteral("subtype"));
    if (subtype != u"init") {
        AgentEvent event;
        event.kind = AgentEventKind::Notification;
        event.message = subtype.isEmpty() ? QStringLiteral("system") : underscoresAsSpaces(subtype);
        report(std::move(event));
        return;
    }
    const std::optional<QString> sessionId = textOf(line, QStringLiteral("session_id"));
    const std::optional<QString> model = textOf(line, QStringLiteral("model"));
    {
        std::lock_guard guard(m_lock);
        m_sessionId = sessionId;
        m_model = model;
    }
    QStringList servers;
    for (const JSONValue &server : listOf(line.lookup(QStringLiteral("mcp_servers")))) {
        const std::optional<QString> name = textOf(server, QStringLiteral("name"));
        if (!server.isObject() || !name)
            continue;
        servers.append(*name + QStringLiteral(" (") + textOr(server, QStringLiteral("status"), QStringLiteral("?"))
                       + QStringLiteral(")"));
    }
    QString body = QStringLiteral("model: ") + model.value_or(QStringLiteral("default")) + QStringLiteral("\ncwd: ")
        + textOr(line, QStringLiteral("cwd")) + QStringLiteral("\npermission mode: ")
        + textOr(line, QStringLiteral("permissionMode"));
    if (!servers.isEmpty())
        body += QStringLiteral("\nmcp: ") + servers.join(QStringLiteral(", "));

    AgentEvent event;
    event.kind = AgentEventKind::SessionStarted;
    event.message = QStringLiteral("Session started \u00B7 ") + model.value_or(QStringLiteral("Claude"));
    event.transcript = {row(TranscriptItem::Kind::system, QStringLiteral("Session started"), body)};
    event.threadId = sessionId;
    event.model = model;
    report(std::move(event));
}

void ClaudeCodeSession::handleAssistant(const JSONValue &line)
{
    const JSONValue message = line.lookup(QStringLiteral("message")).value_or(JSONValue());
    AgentEvent event;
    event.kind = AgentEventKind::Notification;

    for (const JSONValue &block : listOf(message.lookup(QStringLiteral("content")))) {
        const std::optional<QString> blockType = textOf(block, QStringLiteral("type"));
        if (!block.isObject() || !blockType)
            continue;
        if (*blockType == u"text") {
            const QString text = textOr(block, QStringLiteral("text"));
            if (!text::isBlank(text)) {
                event.transcript.append(row(TranscriptItem::Kind::assistant, QStringLiteral("Claude"), text));
                if (!event.message)
                    event.message = firstLine(text);
            }
        } else if (*blockType == u"thinking") {
            const QString thinking = textOr(block, QStringLiteral("thinking"));
            if (!text::isBlank(thinking))
                event.transcript.append(row(TranscriptItem::Kind::thinking, QStringLiteral("Thinking"), thinking));
            if (!event.message)
                event.message = QStringLiteral("Thinking\u2026");
        } else if (*blockType == u"tool_use") {
            const QString name = textOr(block, QStringLiteral("name"), QStringLiteral("tool"));
            const JSONValue input = block.lookup(QStringLiteral("input")).value_or(JSONValue());
            const QString summary = toolCallSummary(name, input);
            const std::optional<QString> command = name == u"Bash" && input.isObject()
                ? textOf(input, QStringLiteral("command"))
                : std::nullopt;
            const QString detail = command ? *command : input.jsonText(true);
            event.transcript.append(row(name.startsWith(QLatin1String("mcp__roduvize")) ? TranscriptItem::Kind::hostTool
                                                                                        : TranscriptItem::Kind::toolCall,
                                        name, summary.isEmpty() ? detail : summary + QStringLiteral("\n\n") + detail));
            event.kind = AgentEventKind::ToolCall;
            event.message = QString(name).replace(QStringLiteral("mcp__roduvize__"), QStringLiteral("\u26A1\uFE0E "))
                + QStringLiteral(" \u00B7 ") + summary;
        }
    }

    const std::optional<QString> id = textOf(message, QStringLiteral("id"));
    const std::optional<JSONValue> usage = message.lookup(QStringLiteral("usage"));
    {
        std::lock_guard guard(m_lock);
        if (id && usage) {
            // claude repeats a message's id on every line of its content, each with the usage as
            // it stood when the message began streaming; the latest one stands for the message.
            m_turnMessages.insert(*id, usageOf(*usage));
            m_usage = m_settledUsage;
            for (const TokenUsage &message : std::as_const(m_turnMessages))
                m_usage = added(m_usage, message);
            event.absoluteTokens = m_usage;
        }
        event.threadId = m_sessionId;
    }
    report(std::move(event));
}

void ClaudeCodeSession::handleToolResults(const JSONValue &line)
{
    AgentEvent event;
    event.kind = AgentEventKind::OtherMessage;
    const std::optional<JSONValue> content = line.lookupPath(u"message.content");
    for (const JSONValue &block : listOf(content)) {
        if (!block.isObject() || textOf(block, QStringLiteral("type")) != QStringLiteral("tool_result"))
            continue;
        const bool isError = flagOf(block, QStringLiteral("is_error"));
        QString text;
        const std::optional<JSONValue> body = block.lookup(QStringLiteral("content"));
        if (body && body->isArray()) {
            QStringList parts;
            for (const JSONValue &part : body->toArray()) {
                if (part.isObject()) {
                    if (const std::optional<QString> partText = textOf(part, QStringLiteral("text")))
                        parts.append(*partText);
                }
            }
            text = parts.join(QLatin1Char('\n'));
        } else if (body) {
            text = body->stringValue().value_or(QString());
        }
        event.transcript.append(isError ? row(TranscriptItem::Kind::toolError, QStringLiteral("Tool error"), cutToolResult(text))
                                        : row(TranscriptItem::Kind::toolResult, QStringLiteral("Result"), cutToolResult(text)));
    }
    if (!event.transcript.isEmpty())
        report(std::move(event));
}

void ClaudeCodeSession::handleResult(const JSONValue &line)
{
    const QString subtype = textOr(line, QStringLiteral("subtype"));
    const std::optional<JSONValue> errorFlag = line.lookup(QStringLiteral("is_error"));
    const bool isError = (errorFlag && errorFlag->boolValue() == true) || subtype.startsWith(QLatin1String("error"));
    const std::optional<JSONValue> costMember = line.lookup(QStringLiteral("total_cost_usd"));
    const std::optional<double> cost = costMember ? costMember->doubleValue() : std::nullopt;
    const QString resultText = textOr(line, QStringLiteral("result"));
    const qsizetype denials = listOf(line.lookup(QStringLiteral("permission_denials"))).size();
    const std::optional<JSONValue> durationMember = line.lookup(QStringLiteral("duration_ms"));
    const double durationMs = durationMember ? durationMember->doubleValue().value_or(0) : 0;

    // The result's usage is the turn's final account (the messages' own usage is only a
    // snapshot taken as they began), so it settles the turn's share of the totals.
    const std::optional<JSONValue> turnUsage = line.lookup(QStringLiteral("usage"));
    int turn;
    TokenUsage usage;
    std::optional<QString> threadId;
    {
        std::lock_guard guard(m_lock);
        turn = m_currentTurn;
        if (turnUsage && turnUsage->isObject())
            m_usage = added(m_settledUsage, usageOf(*turnUsage));
        m_settledUsage = m_usage;
        m_turnMessages.clear();
        usage = m_usage;
        threadId = m_sessionId;
    }

    QString summary = QStringLiteral("turns: ") + QString::number(countOf(line, QStringLiteral("num_turns")))
        + QStringLiteral(" \u00B7 ") + QString::number(durationMs / 1000.0, 'f', 1) + QStringLiteral("s");
    if (cost)
        summary += QStringLiteral(" \u00B7 $") + QString::number(*cost, 'f', 4);
    if (denials > 0)
        summary += QStringLiteral(" \u00B7 ") + QString::number(denials) + QStringLiteral(" permission denial(s)");

    AgentEvent event;
    event.absoluteTokens = usage;
    event.costUSD = cost;
    event.threadId = threadId;
    event.turnId = QStringLiteral("turn-") + QString::number(turn);
    if (isError) {
        const QString errorText = text::isBlank(resultText) ? underscoresAsSpaces(subtype) : resultText;
        event.kind = AgentEventKind::TurnEndedWithError;
        event.message = errorText;
        event.transcript = {row(TranscriptItem::Kind::error,
                                QStringLiteral("Turn ") + QString::number(turn) + QStringLiteral(" ended with error"),
                                errorText + QLatin1Char('\n') + summary)};
        report(std::move(event));
        finishTurn(AgentError::turnFailed(errorText));
        return;
    }
    const QString title = QStringLiteral("Turn ") + QString::number(turn) + QStringLiteral(" completed");
    event.kind = AgentEventKind::TurnCompleted;
    event.message = title;
    event.transcript = {row(TranscriptItem::Kind::system, title, summary)};
    report(std::move(event));
    finishTurn();
}

void ClaudeCodeSession::processExited(qint32 status, const QString &stderrSummary)
{
    bool stopRequested;
    {
        std::lock_guard guard(m_lock);
        stopRequested = m_stopRequested;
    }
    AgentEvent event;
    event.kind = status == 0 || stopRequested ? AgentEventKind::Notification : AgentEventKind::TurnFailed;
    QString message = QStringLiteral("agent process exited (") + QString::number(status) + QStringLiteral(")");
    if (!stderrSummary.isEmpty())
        message += QStringLiteral(": ") + stderrSummary;
    event.message = message;
    report(std::move(event));
    finishTurn(AgentError::portExit(status, stderrSummary));
}

} // namespace corvane
