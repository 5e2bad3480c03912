/*
 * Reads the settings for a project's checks from parsed configuration, and converts check results
 * and rounds to and from JSON. The two readers treat bad input differently: the settings parser
 * always returns usable settings, replacing or dropping bad values and listing them in `problems`,
 * while the JSON readers return absent for the whole value. Each toJson and its fromJson must
 * agree on key names and types, since a stored round is rejected as soon as one of its results
 * can't be read.
 */
#include "workflow/VerifySettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/RawValues.h"

#include <limits>

namespace corvane {

namespace {

// Serves both directions, value to text and text to value, so a new policy needs its entry here as
// well as in allOnFailurePolicies().
constexpr RawValue<VerifySettings::OnFailure> onFailurePolicies[] = {{VerifySettings::OnFailure::draft, u"draft"},
                                                                    {VerifySettings::OnFailure::block, u"block"}};

} // namespace

QString VerifySettings::onFailureRawValue(OnFailure policy)
{
    return rawValueText(onFailurePolicies, policy);
}

std::optional<VerifySettings::OnFailure> VerifySettings::onFailureFromRawValue(const QString &raw)
{
    return rawValueCase(onFailurePolicies, raw);
}

namespace {

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

QString VerifySettings::Check::defaultName(const QString &command, int index)
{
    // The first line that is not empty; a carriage return and line feed break only once.
    qsizetype start = 0;
    while (start < command.size()) {
        qsizetype end = start;
        while (end < command.size() && !isLineBreak(command[end].unicode()))
            ++end;
        // Empty lines are skipped, which also covers the gap between a carriage return and its
        // line feed. The first line with characters decides: if it trims to nothing, the search
        // ends and the numbered name is used.
        if (end > start) {
            const QString line = text::trimmed(QStringView(command).mid(start, end - start));
            if (!line.isEmpty())
                return text::graphemePrefix(line, 60);
            break;
        }
        start = end + 1;
    }
    // `index` counts from 0, so the first entry becomes "Check 1".
    return QStringLiteral("Check %1").arg(index + 1);
}

VerifySettings VerifySettings::parse(const JSONValue *value)
{
    VerifySettings settings;
    // A missing block or one that is not a map gives the defaults without a problem.
    if (!value || !value->isObject())
        return settings;
    const ConfigSection block(value);

    qint64 blockLimit = defaultTimeoutMs;
    if (const auto timeout = block.integer(QStringLiteral("timeout_ms"))) {
        blockLimit = *timeout;
        if (blockLimit < 1)
            settings.problems.append(QStringLiteral("verify.timeout_ms must be a positive integer"));
    }
    // Checks without their own limit inherit this. A configured 0 is reported and becomes 1 ms,
    // not the built-in default.
    const qint64 defaultLimit = std::max<qint64>(blockLimit, 1);

    if (const auto turns = block.integer(QStringLiteral("fix_turns"))) {
        if (*turns < 0 || *turns > maxFixTurns)
            settings.problems.append(QStringLiteral("verify.fix_turns must be between 0 and %1").arg(maxFixTurns));
        // Out-of-range values are reported but still used at the nearest bound: 12 becomes 10 and
        // -1 becomes 0. Clamping before the cast keeps the narrowing to int exact.
        settings.fixTurns = int(std::clamp<qint64>(*turns, 0, maxFixTurns));
    }

    if (const auto policy = block.text(QStringLiteral("on_failure"))) {
        // Case and surrounding space don't matter, so " Block " is accepted. Unknown text is
        // reported and falls back to draft.
        const auto parsed = onFailureFromRawValue(text::lower(text::trimmed(*policy)));
        if (!parsed)
            settings.problems.append(QStringLiteral("verify.on_failure must be draft or block"));
        settings.onFailure = parsed.value_or(OnFailure::draft);
    }

    // Comparing with true makes an absent value count as false, so network access has to be asked
    // for.
    settings.network = block.boolean(QStringLiteral("network")) == true;

    const JSONValue *checks = block.member(QStringLiteral("checks"));
    if (checks && checks->isArray()) {
        QSet<QString> names;
        const JSONValue::Array &entries = checks->toArray();
        for (int i = 0; i < entries.size(); ++i) {
            const JSONValue &entry = entries[i];
            const ConfigSection item(&entry);
            // An entry is either a map with a `run` key or the command itself as plain text.
            const auto command = entry.isObject() ? item.text(QStringLiteral("run")) : entry.stringValue();
            const QString run = command ? text::trimmed(*command) : QString();
            if (run.isEmpty()) {
                settings.problems.append(QStringLiteral("verify.checks[%1] needs a run command").arg(i));
                // A dropped entry still uses up its index, so the numbers in later problems match
                // positions in the configured list, not in `checks`.
                continue;
            }
            const QString name = item.trimmedNonBlank(QStringLiteral("name")).value_or(Check::defaultName(run, i));
            const QString folded = text::lower(name);
            // Names are compared in lower case, default names included, so two unnamed checks with
            // the same command are reported. A duplicate is kept and still runs through the rest
            // of the loop.
            if (names.contains(folded))
                settings.problems.append(QStringLiteral("verify.checks: duplicate name \"%1\"").arg(name));
            names.insert(folded);

            qint64 limit = defaultLimit;
            if (const auto own = item.integer(QStringLiteral("timeout_ms"))) {
                // The check's own limit replaces the block's, even when the block's is smaller,
                // and is raised to at least 1 on adding.
                limit = *own;
                if (limit < 1)
                    settings.problems.append(QStringLiteral("verify.checks[%1].timeout_ms must be a positive integer").arg(i));
            }
            settings.checks.append({name, run, std::max<qint64>(limit, 1)});
        }
    } else if (checks) {
        settings.problems.append(QStringLiteral("verify.checks must be a list"));
    }
    return settings;
}

JSONValue CheckResult::toJson() const
{
    return JSONValue{
        {QStringLiteral("name"), name},
        {QStringLiteral("passed"), passed},
        {QStringLiteral("exitCode"), exitCode},
        {QStringLiteral("timedOut"), timedOut},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("tail"), tail},
    };
}

std::optional<CheckResult> CheckResult::fromJson(const JSONValue &json)
{
    const auto name = json.lookup(QStringLiteral("name"));
    const auto passed = json.lookup(QStringLiteral("passed"));
    const auto exitCode = json.lookup(QStringLiteral("exitCode"));
    const auto timedOut = json.lookup(QStringLiteral("timedOut"));
    const auto seconds = json.lookup(QStringLiteral("seconds"));
    const auto tail = json.lookup(QStringLiteral("tail"));
    // All types are checked before any conversion below. Seconds may be an integer or a double,
    // because a whole number such as 3 is a valid duration too.
    if (!name || !name->isString() || !passed || !passed->isBool() || !exitCode || !exitCode->isInt()
        || !timedOut || !timedOut->isBool() || !seconds || !(seconds->isInt() || seconds->isDouble()) || !tail
        || !tail->isString())
        return std::nullopt;
    const qint64 code = exitCode->toInt();
    // Checked while still 64 bits wide: narrowing 4294967296 to 32 bits would give 0, the code of
    // a successful run.
    if (code < std::numeric_limits<qint32>::min() || code > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return CheckResult{name->toString(), passed->toBool(), qint32(code), timedOut->toBool(), *seconds->doubleValue(),
                       tail->toString()};
}

// Returns copies in the order of `results`; the list is empty when nothing failed.
QList<CheckResult> VerificationRound::failures() const
{
    QList<CheckResult> failed;
    for (const CheckResult &result : results) {
        if (!result.passed)
            failed.append(result);
    }
    return failed;
}

JSONValue VerificationRound::toJson() const
{
    JSONValue::Array list;
    for (const CheckResult &result : results)
        list.append(result.toJson());
    QDateTime whole = at.toUTC();
    // Rebuilding the time from hour, minute and second drops the milliseconds, so 10:15:30.750 is
    // stored as 10:15:30. A round read back may therefore differ from the one written in `at`.
    whole.setTime(QTime(whole.time().hour(), whole.time().minute(), whole.time().second()));
    return JSONValue{
        {QStringLiteral("at"), whole.toString(Qt::ISODate)},
        {QStringLiteral("results"), JSONValue(std::move(list))},
    };
}

std::optional<VerificationRound> VerificationRound::fromJson(const JSONValue &json)
{
    const auto at = json.lookup(QStringLiteral("at"));
    const auto results = json.lookup(QStringLiteral("results"));
    if (!at || !at->isString() || !results || !results->isArray())
        return std::nullopt;
    VerificationRound round;
    round.at = QDateTime::fromString(at->toString(), Qt::ISODateWithMs);
    if (!round.at.isValid())
        return std::nullopt;
    for (const JSONValue &element : results->toArray()) {
        auto result = CheckResult::fromJson(element);
        // One unreadable result rejects the round; skipping it would change the counts and could
        // hide a failure. An empty list is accepted.
        if (!result)
            return std::nullopt;
        round.results.append(std::move(*result));
    }
    return round;
}

} // namespace corvane
