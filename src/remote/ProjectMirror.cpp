/*
 * Converts a project snapshot to JSON and back, with dates as ISO 8601. Reading is strict: a
 * MirrorReader goes through the members of one object and keeps the first error, nested readers
 * pass theirs up, and one unreadable required member or malformed optional one refuses the whole
 * snapshot. Writing leaves unset optional members out, which the reader takes as absent. The two
 * directions share their key names by convention alone, so a member has to be added or renamed in
 * both. The envelope wraps a snapshot together with a version text.
 */
#include "remote/ProjectMirror.h"

#include "model/DateCoding.h"

namespace corvane {

namespace {

// Reads the members of one object and remembers the first one that failed.
class MirrorReader
{
public:
    MirrorReader(const JSONValue &object, QString where)
        : m_object(object)
        , m_where(std::move(where))
    {
        // A value that is not an object fails without a key, which gives for example
        // "mirror_unreadable: running". Later failures do not replace that error.
        if (!object.isObject())
            fail(QString());
    }

    bool ok() const { return !m_error; }
    QString error() const { return m_error.value_or(QString()); }
    void fail(const QString &key)
    {
        // Just the first failure is kept, so the order of reads decides which one is reported. Key
        // "phase" in a reader for "running" gives "mirror_unreadable: running.phase".
        if (!m_error)
            m_error = QStringLiteral("mirror_unreadable: %1%2").arg(m_where, key.isEmpty() ? QString() : QLatin1Char('.') + key);
    }
    // Takes a finished message from a nested parser and adds no prefix of its own, so the caller
    // has to say where it happened.
    void adopt(const QString &error)
    {
        if (!m_error)
            m_error = error;
    }

    // The member, or absent for a missing or null one.
    std::optional<JSONValue> member(const QString &key) const
    {
        auto value = m_object.lookup(key);
        if (!value || value->isNull())
            return std::nullopt;
        return value;
    }

    // A missing member, a null one and one of the wrong type all fail alike. The default value
    // returned then lets the caller read on without a check after each member, but nothing read
    // may be used until ok() has been tested.
    template<typename T, typename Convert>
    T required(const QString &key, Convert convert)
    {
        const auto value = member(key);
        std::optional<T> out = value ? convert(*value) : std::nullopt;
        if (!out) {
            fail(key);
            return T{};
        }
        return std::move(*out);
    }

    // Absent and null are fine here, but a member that is present and does not convert is a
    // failure and is not treated as absent.
    template<typename T, typename Convert>
    std::optional<T> optional(const QString &key, Convert convert)
    {
        const auto value = member(key);
        if (!value)
            return std::nullopt;
        std::optional<T> out = convert(*value);
        if (!out)
            fail(key);
        return out;
    }

    QString text(const QString &key) { return required<QString>(key, asText); }
    std::optional<QString> optionalText(const QString &key) { return optional<QString>(key, asText); }
    bool flag(const QString &key) { return required<bool>(key, asBool); }
    QStringList texts(const QString &key) { return required<QStringList>(key, asTexts); }
    QDateTime date(const QString &key) { return required<QDateTime>(key, asDate); }
    std::optional<QDateTime> optionalDate(const QString &key) { return optional<QDateTime>(key, asDate); }
    double number(const QString &key) { return required<double>(key, asNumber); }
    qint64 integer(const QString &key) { return required<qint64>(key, asInteger); }

    static std::optional<QString> asText(const JSONValue &v) { return v.isString() ? std::optional(v.toString()) : std::nullopt; }
    static std::optional<bool> asBool(const JSONValue &v) { return v.isBool() ? std::optional(v.toBool()) : std::nullopt; }
    // Accepts just a value held as an integer; a count held as a double is refused, not rounded.
    static std::optional<qint64> asInteger(const JSONValue &v) { return v.isInt() ? std::optional(v.toInt()) : std::nullopt; }
    static std::optional<double> asNumber(const JSONValue &v)
    {
        // A whole amount such as 0 can be held as an integer, so both number forms are read.
        if (v.isInt())
            return double(v.toInt());
        return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt;
    }
    static std::optional<QDateTime> asDate(const JSONValue &v) { return decodeDate(v, DateCoding::ISO8601); }
    static std::optional<QStringList> asTexts(const JSONValue &v)
    {
        if (!v.isArray())
            return std::nullopt;
        QStringList out;
        for (const JSONValue &element : v.toArray()) {
            // One element that is not a string refuses the whole list, so no shortened list is
            // passed on.
            if (!element.isString())
                return std::nullopt;
            out << element.toString();
        }
        return out;
    }

    // An array whose elements each read with `read`; the first failure fails the member.
    template<typename T, typename Read>
    QList<T> list(const QString &key, Read read)
    {
        const auto value = member(key);
        // The member itself is required: an empty array gives an empty list, while a missing or
        // null one is a failure.
        if (!value || !value->isArray()) {
            fail(key);
            return {};
        }
        QList<T> out;
        for (const JSONValue &element : value->toArray()) {
            auto item = read(element);
            if (!item.ok()) {
                // The element's own message is put behind the place of the list. A run without a
                // phase gives "mirror_unreadable: mirror.running: mirror_unreadable:
                // running.phase". All three texts go into one arg call, so a "%1" inside the
                // element's message is not filled in.
                adopt(QStringLiteral("mirror_unreadable: %1.%2: %3").arg(m_where, key, item.error()));
                return {};
            }
            out.append(std::move(item).value());
        }
        return out;
    }

    // Unlike list, this expects `read` to return an optional, so an element can say that it failed
    // but not why.
    template<typename T, typename Read>
    QMap<QString, T> map(const QString &key, Read read)
    {
        const auto value = member(key);
        if (!value || !value->isObject()) {
            fail(key);
            return {};
        }
        QMap<QString, T> out;
        for (const auto &[name, element] : value->toObject()) {
            auto item = read(element);
            if (!item) {
                // Names the entry that failed: a value under "A-1" in "pullRequests" that is not a
                // string gives "mirror_unreadable: mirror.pullRequests.A-1".
                fail(key + QLatin1Char('.') + name);
                return {};
            }
            out.insert(name, std::move(*item));
        }
        return out;
    }

private:
    // A reference and not a copy, so the value has to outlive the reader.
    const JSONValue &m_object;
    QString m_where;
    std::optional<QString> m_error;
};

Result<LinkedTaskRecord, QString> linkedTaskFromJson(const JSONValue &json)
{
    MirrorReader r(json, QStringLiteral("linkedTask"));
    LinkedTaskRecord record;
    record.id = QUuid::fromString(r.text(QStringLiteral("id")));
    record.fromProject = r.text(QStringLiteral("fromProject"));
    record.fromIssueId = r.text(QStringLiteral("fromIssueId"));
    record.fromIdentifier = r.text(QStringLiteral("fromIdentifier"));
    record.toProject = r.text(QStringLiteral("toProject"));
    record.toIdentifier = r.text(QStringLiteral("toIdentifier"));
    record.title = r.text(QStringLiteral("title"));
    record.wait = r.flag(QStringLiteral("wait"));
    record.createdAt = r.date(QStringLiteral("createdAt"));
    record.lastState = r.optionalText(QStringLiteral("lastState"));
    record.resolvedAt = r.optionalDate(QStringLiteral("resolvedAt"));
    // fromString turns text that is not a UUID into a null one, which is caught here. Since this
    // comes after the other reads, an error found by them is reported first.
    if (r.ok() && record.id.isNull())
        r.fail(QStringLiteral("id"));
    if (!r.ok())
        return r.error();
    return record;
}

// Fixes the date coding so that list can call this with just the element.
Result<Issue, QString> issueFromMirror(const JSONValue &json)
{
    return Issue::fromJson(json, DateCoding::ISO8601);
}

Result<ProjectMirror::Running, QString> runningFromJson(const JSONValue &json)
{
    MirrorReader r(json, QStringLiteral("running"));
    ProjectMirror::Running run;
    run.id = r.text(QStringLiteral("id"));
    run.runToken = QUuid::fromString(r.text(QStringLiteral("runToken")));
    // The token must be a real UUID because applyMirror compares it to tell whether an entry still
    // belongs to the same run.
    if (r.ok() && run.runToken.isNull())
        r.fail(QStringLiteral("runToken"));
    // Issue has a parser that returns its own error text, so it is read by hand and not through
    // required(), which would lose that text.
    if (const auto issue = r.member(QStringLiteral("issue"))) {
        auto parsed = issueFromMirror(*issue);
        if (parsed.ok())
            run.issue = parsed.value();
        else
            r.adopt(QStringLiteral("mirror_unreadable: running.issue: ") + parsed.error());
    } else {
        r.fail(QStringLiteral("issue"));
    }
    run.retryAttempt = r.optional<qint64>(QStringLiteral("retryAttempt"), MirrorReader::asInteger);
    run.startedAt = r.date(QStringLiteral("startedAt"));
    // Kept as plain text, so a phase unknown to this program does not refuse the snapshot;
    // writeRun in MirrorApply.cpp skips it. The provider below is treated likewise and falls back
    // there to host.
    run.phase = r.text(QStringLiteral("phase"));
    run.threadId = r.optionalText(QStringLiteral("threadId"));
    run.turnId = r.optionalText(QStringLiteral("turnId"));
    run.model = r.optionalText(QStringLiteral("model"));
    // An event kind that is present but unknown fails the run, and with it the snapshot, unlike an
    // unknown phase.
    run.lastEvent = r.optional<AgentEventKind>(QStringLiteral("lastEvent"), [](const JSONValue &v) {
        return v.isString() ? parseAgentEventKind(v.stringRef()) : std::nullopt;
    });
    run.lastEventAt = r.optionalDate(QStringLiteral("lastEventAt"));
    run.lastMessage = r.optionalText(QStringLiteral("lastMessage"));
    run.tokens = r.required<TokenUsage>(QStringLiteral("tokens"), TokenUsage::fromJson);
    run.costUSD = r.number(QStringLiteral("costUSD"));
    run.turnCount = r.integer(QStringLiteral("turnCount"));
    run.transcriptCount = r.integer(QStringLiteral("transcriptCount"));
    // Required and limited to known kinds: there is no fallback for an unknown runner.
    run.runner = r.required<RunnerKind>(QStringLiteral("runner"), [](const JSONValue &v) {
        return v.isString() ? runnerKindFromRawValue(v.toString()) : std::nullopt;
    });
    run.provider = r.text(QStringLiteral("provider"));
    run.gatewayHost = r.optionalText(QStringLiteral("gatewayHost"));
    run.drainingSince = r.optionalDate(QStringLiteral("drainingSince"));
    run.delivery = r.optionalText(QStringLiteral("delivery"));
    run.pullRequestURL = r.optionalText(QStringLiteral("pullRequestURL"));
    // Has to be present even when no host is blocked; the writer then sends an empty array.
    run.blockedHosts = r.texts(QStringLiteral("blockedHosts"));
    // Absent stays distinct from false in the snapshot; the two become one when the run is written
    // into its entry.
    run.browser = r.optional<bool>(QStringLiteral("browser"), MirrorReader::asBool);
    if (!r.ok())
        return r.error();
    return run;
}

// A retry always needs its attempt, due date and continuation flag; just the error and the URL may
// be absent. One bad row refuses the snapshot, as it does for runs.
Result<RetryEntry, QString> retryFromJson(const JSONValue &json)
{
    MirrorReader r(json, QStringLiteral("retrying"));
    RetryEntry retry;
    retry.issueId = r.text(QStringLiteral("issueId"));
    retry.identifier = r.text(QStringLiteral("identifier"));
    retry.attempt = r.integer(QStringLiteral("attempt"));
    retry.dueAt = r.date(QStringLiteral("dueAt"));
    retry.error = r.optionalText(QStringLiteral("error"));
    retry.isContinuation = r.flag(QStringLiteral("isContinuation"));
    retry.url = r.optionalText(QStringLiteral("url"));
    if (!r.ok())
        return r.error();
    return retry;
}

// One signal status row. The orchestrator keeps the rows in their JSON form for the signals card,
// so they are checked here, with every member a status has, as strictly as the rest.
Result<JSONValue, QString> signalRowFromJson(const JSONValue &json)
{
    MirrorReader r(json, QStringLiteral("signal"));
    // The values read here are thrown away. Each call is made for its check alone, which leaves
    // any failure in the reader.
    r.text(QStringLiteral("name"));
    r.text(QStringLiteral("kind"));
    r.text(QStringLiteral("detail"));
    r.optionalDate(QStringLiteral("last"));
    r.optionalDate(QStringLiteral("next"));
    r.optionalText(QStringLiteral("openTask"));
    r.optionalText(QStringLiteral("error"));
    if (!r.ok())
        return r.error();
    // The row is returned as it came, so members that are not checked above stay in it.
    return json;
}

// Adapts a fromJson that also takes a date coding to the one-argument form that list calls. The
// pointer type spells out the signature expected of `read`.
template<typename T>
Result<T, QString> withISODates(const JSONValue &json, Result<T, QString> (*read)(const JSONValue &, DateCoding))
{
    return read(json, DateCoding::ISO8601);
}

// Writes only the optional members that are set.
class MirrorWriter
{
public:
    JSONValue::Object object;

    void set(const char *key, JSONValue value) { object.emplace(QString::fromLatin1(key), std::move(value)); }
    template<typename T, typename Convert>
    void optional(const char *key, const std::optional<T> &value, Convert convert)
    {
        // An unset value leaves the key out altogether and does not write null.
        // MirrorReader::member treats both the same, so the value is unset again after reading.
        if (value)
            set(key, convert(*value));
    }
    void optionalText(const char *key, const std::optional<QString> &value)
    {
        optional(key, value, [](const QString &text) { return JSONValue(text); });
    }
    void optionalDate(const char *key, const std::optional<QDateTime> &value)
    {
        optional(key, value, [](const QDateTime &date) { return encodeDate(date, DateCoding::ISO8601); });
    }
};

JSONValue textsJSON(const QStringList &texts)
{
    // An empty list gives an empty array, not a missing member, which the reader's texts() would
    // refuse.
    JSONValue::Array out;
    for (const QString &text : texts)
        out.append(text);
    return out;
}

JSONValue upperUuid(const QUuid &id)
{
    // Braces are dropped and the hex letters raised. QUuid::fromString takes this form back, so
    // the token compares equal after a round trip.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Counterpart of linkedTaskFromJson. Just lastState and resolvedAt may be left out; the reader
// requires the other keys.
JSONValue linkedTaskToJson(const LinkedTaskRecord &record)
{
    MirrorWriter w;
    w.set("id", upperUuid(record.id));
    w.set("fromProject", record.fromProject);
    w.set("fromIssueId", record.fromIssueId);
    w.set("fromIdentifier", record.fromIdentifier);
    w.set("toProject", record.toProject);
    w.set("toIdentifier", record.toIdentifier);
    w.set("title", record.title);
    w.set("wait", record.wait);
    w.set("createdAt", encodeDate(record.createdAt, DateCoding::ISO8601));
    w.optionalText("lastState", record.lastState);
    w.optionalDate("resolvedAt", record.resolvedAt);
    return w.object;
}

template<typename T, typename Write>
JSONValue listJSON(const QList<T> &list, Write write)
{
    // Keeps the order of the elements, which matters where applyMirror lets the later of two
    // retries for one issue win.
    JSONValue::Array out;
    for (const T &element : list)
        out.append(write(element));
    return out;
}

} // namespace

JSONValue ProjectMirror::Running::toJson() const
{
    // The keys have to match those in runningFromJson. If a required one were lost here, a
    // snapshot with at least one run would be refused by the reader.
    MirrorWriter w;
    w.set("id", id);
    w.set("runToken", upperUuid(runToken));
    w.set("issue", issue.toJson(DateCoding::ISO8601));
    w.optional("retryAttempt", retryAttempt, [](qint64 n) { return JSONValue(n); });
    w.set("startedAt", encodeDate(startedAt, DateCoding::ISO8601));
    w.set("phase", phase);
    w.optionalText("threadId", threadId);
    w.optionalText("turnId", turnId);
    w.optionalText("model", model);
    // The kind travels as text and is parsed back by parseAgentEventKind, so each text written
    // here has to be one that the parser knows.
    w.optional("lastEvent", lastEvent, [](AgentEventKind kind) { return JSONValue(agentEventKindText(kind)); });
    w.optionalDate("lastEventAt", lastEventAt);
    w.optionalText("lastMessage", lastMessage);
    w.set("tokens", tokens.toJson());
    w.set("costUSD", costUSD);
    w.set("turnCount", turnCount);
    w.set("transcriptCount", transcriptCount);
    w.set("runner", runnerKindRawValue(runner));
    w.set("provider", provider);
    w.optionalText("gatewayHost", gatewayHost);
    w.optionalDate("drainingSince", drainingSince);
    w.optionalText("delivery", delivery);
    w.optionalText("pullRequestURL", pullRequestURL);
    w.set("blockedHosts", textsJSON(blockedHosts));
    w.optional("browser", browser, [](bool value) { return JSONValue(value); });
    return w.object;
}

JSONValue ProjectMirror::Envelope::toJson() const
{
    // Both keys are written in either case; without a mirror a default JSONValue takes its place.
    return JSONValue{{"version", version}, {"mirror", mirror ? mirror->toJson() : JSONValue()}};
}

JSONValue ProjectMirror::toJson() const
{
    MirrorWriter w;
    w.set("status", status);
    w.optionalText("statusMessage", statusMessage);
    w.set("paused", paused);
    w.set("workflowText", workflowText);
    w.set("workflowVersion", workflowVersion);
    w.set("configErrors", textsJSON(configErrors));
    w.optionalText("preflightError", preflightError);
    w.optionalText("trackerError", trackerError);
    w.optionalText("limitBlock", limitBlock);
    w.set("trackerScope", trackerScope);
    w.set("canEditBoard", canEditBoard);
    w.set("boardColumns", textsJSON(boardColumns));
    w.set("boardIssues", listJSON(boardIssues, [](const Issue &issue) { return issue.toJson(DateCoding::ISO8601); }));
    w.set("running", listJSON(running, [](const Running &run) { return run.toJson(); }));
    // The row is built here, apart from its reader, and has to keep the keys that retryFromJson
    // expects.
    w.set("retrying", listJSON(retrying, [](const RetryEntry &retry) {
              MirrorWriter r;
              r.set("issueId", retry.issueId);
              r.set("identifier", retry.identifier);
              r.set("attempt", retry.attempt);
              r.set("dueAt", encodeDate(retry.dueAt, DateCoding::ISO8601));
              r.optionalText("error", retry.error);
              r.set("isContinuation", retry.isContinuation);
              r.optionalText("url", retry.url);
              return JSONValue(r.object);
          }));
    w.set("history", listJSON(history, [](const RunRecord &run) { return run.toJson(DateCoding::ISO8601); }));
    w.set("ledger", ledger.toJson(DateCoding::ISO8601));
    w.set("tokenSeries", listJSON(tokenSeries, [](const TokenSample &sample) { return sample.toJson(DateCoding::ISO8601); }));
    w.set("totals", totals.toJson());
    w.set("endedSeconds", endedSeconds);
    w.set("totalCostUSD", totalCostUSD);
    // Map keys become member names of a JSON object. They are unique in the QMap, so no entry
    // displaces another.
    JSONValue::Object prs;
    for (auto it = pullRequests.cbegin(); it != pullRequests.cend(); ++it)
        prs.emplace(it.key(), it.value());
    w.set("pullRequests", prs);
    JSONValue::Object waits;
    // Each entry holds an array of records, so a key with an empty list is written as an empty
    // array and is still there after reading.
    for (auto it = linkedWaits.cbegin(); it != linkedWaits.cend(); ++it)
        waits.emplace(it.key(), listJSON(it.value(), linkedTaskToJson));
    w.set("linkedWaits", waits);
    w.set("linkProblems", textsJSON(linkProblems));
    JSONValue::Object errors;
    for (auto it = lastErrors.cbegin(); it != lastErrors.cend(); ++it)
        errors.emplace(it.key(), it.value());
    w.set("lastErrors", errors);
    w.optionalDate("lastTickAt", lastTickAt);
    w.optionalDate("nextTickAt", nextTickAt);
    // Unset signals are left out, while a set but empty list is written as an empty array, so the
    // reader can tell the two apart. applyMirror then shows both as an empty list.
    if (signals)
        w.set("signals", JSONValue::Array(*signals));
    return w.object;
}

Result<ProjectMirror, QString> ProjectMirror::fromJson(const JSONValue &json)
{
    // The members are all read first and ok() is tested once at the end, so `m` may hold default
    // values in between and is returned just when nothing failed.
    MirrorReader r(json, QStringLiteral("mirror"));
    ProjectMirror m;
    m.status = r.text(QStringLiteral("status"));
    m.statusMessage = r.optionalText(QStringLiteral("statusMessage"));
    m.paused = r.flag(QStringLiteral("paused"));
    m.workflowText = r.text(QStringLiteral("workflowText"));
    m.workflowVersion = r.text(QStringLiteral("workflowVersion"));
    m.configErrors = r.texts(QStringLiteral("configErrors"));
    m.preflightError = r.optionalText(QStringLiteral("preflightError"));
    m.trackerError = r.optionalText(QStringLiteral("trackerError"));
    m.limitBlock = r.optionalText(QStringLiteral("limitBlock"));
    m.trackerScope = r.text(QStringLiteral("trackerScope"));
    m.canEditBoard = r.flag(QStringLiteral("canEditBoard"));
    m.boardColumns = r.texts(QStringLiteral("boardColumns"));
    m.boardIssues = r.list<Issue>(QStringLiteral("boardIssues"), issueFromMirror);
    m.running = r.list<Running>(QStringLiteral("running"), runningFromJson);
    m.retrying = r.list<RetryEntry>(QStringLiteral("retrying"), retryFromJson);
    m.history = r.list<RunRecord>(QStringLiteral("history"),
                                  [](const JSONValue &v) { return withISODates<RunRecord>(v, &RunRecord::fromJson); });
    // Read by hand like the issue of a run, to keep the parser's own message: it follows
    // "mirror_unreadable: mirror.ledger: ". A missing ledger is a failure too.
    if (const auto ledger = r.member(QStringLiteral("ledger"))) {
        auto parsed = GuardrailLedger::fromJson(*ledger, DateCoding::ISO8601);
        if (parsed.ok())
            m.ledger = parsed.value();
        else
            r.adopt(QStringLiteral("mirror_unreadable: mirror.ledger: ") + parsed.error());
    } else {
        r.fail(QStringLiteral("ledger"));
    }
    m.tokenSeries = r.list<TokenSample>(QStringLiteral("tokenSeries"),
                                        [](const JSONValue &v) { return withISODates<TokenSample>(v, &TokenSample::fromJson); });
    m.totals = r.required<TokenUsage>(QStringLiteral("totals"), TokenUsage::fromJson);
    m.endedSeconds = r.number(QStringLiteral("endedSeconds"));
    m.totalCostUSD = r.number(QStringLiteral("totalCostUSD"));
    m.pullRequests = r.map<QString>(QStringLiteral("pullRequests"), MirrorReader::asText);
    // One bad record fails its whole entry, and the record's own message is lost: a missing title
    // under "A-1" is reported as "mirror_unreadable: mirror.linkedWaits.A-1".
    m.linkedWaits = r.map<QList<LinkedTaskRecord>>(QStringLiteral("linkedWaits"), [](const JSONValue &v) {
        if (!v.isArray())
            return std::optional<QList<LinkedTaskRecord>>();
        QList<LinkedTaskRecord> out;
        for (const JSONValue &element : v.toArray()) {
            auto record = linkedTaskFromJson(element);
            if (!record.ok())
                return std::optional<QList<LinkedTaskRecord>>();
            out.append(record.value());
        }
        return std::optional(out);
    });
    m.linkProblems = r.texts(QStringLiteral("linkProblems"));
    m.lastErrors = r.map<QString>(QStringLiteral("lastErrors"), MirrorReader::asText);
    m.lastTickAt = r.optionalDate(QStringLiteral("lastTickAt"));
    m.nextTickAt = r.optionalDate(QStringLiteral("nextTickAt"));
    // Tested first because list treats a missing member as a failure, and a snapshot without
    // signals is valid. If the member is there, its rows are checked as strictly as the others.
    if (r.member(QStringLiteral("signals")))
        m.signals = r.list<JSONValue>(QStringLiteral("signals"), signalRowFromJson);
    if (!r.ok())
        return r.error();
    return m;
}

Result<ProjectMirror::Envelope, QString> ProjectMirror::envelopeFromJson(const JSONValue &json)
{
    MirrorReader r(json, QStringLiteral("envelope"));
    Envelope envelope;
    envelope.version = r.text(QStringLiteral("version"));
    const auto mirror = r.member(QStringLiteral("mirror"));
    if (!mirror)
        r.fail(QStringLiteral("mirror"));
    // Also guards the dereference of `mirror` below, since a missing one has made ok() false by
    // now.
    if (!r.ok())
        return r.error();
    auto parsed = fromJson(*mirror);
    // Passed on unchanged, so an error inside the snapshot begins with "mirror_unreadable: mirror"
    // and not with the envelope's name.
    if (!parsed.ok())
        return parsed.error();
    // Moved into a shared, const object, so holders of the envelope can share one snapshot without
    // copying it and cannot change it through this pointer.
    envelope.mirror = std::make_shared<const ProjectMirror>(std::move(parsed).value());
    return envelope;
}

} // namespace corvane
