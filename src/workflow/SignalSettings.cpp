/*
 * Reads the signals block into schedules and watches, and gathers a message for each entry it has
 * to refuse. Parsing walks both lists with one shared set of names; an entry's reader claims its
 * name first, then checks the remaining fields and returns either a complete entry or nothing. A
 * refused entry is left out while the others are kept, so the result is usable even when problems
 * were found. The duration, label and slug helpers hold the rules the readers rely on.
 */
#include "workflow/SignalSettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/RawValues.h"
#include "workflow/RefNames.h"

#include <QUrl>

#include <cmath>

namespace corvane {

namespace {

// Both conversions below use this table, so a kind missing here has no text form to read or write.
constexpr RawValue<SignalSettings::WatchKind> watchKinds[] = {{SignalSettings::WatchKind::githubActions, u"github_actions"},
                                                              {SignalSettings::WatchKind::sentry, u"sentry"}};

} // namespace

QString SignalSettings::watchKindRawValue(WatchKind kind)
{
    return rawValueText(watchKinds, kind);
}

std::optional<SignalSettings::WatchKind> SignalSettings::watchKindFromRawValue(const QString &raw)
{
    return rawValueCase(watchKinds, raw);
}

namespace {

// A missing value or one that isn't a list gives an empty list, and elements without a string
// value are skipped without a problem being reported.
QStringList scalarTexts(const JSONValue *value)
{
    QStringList texts;
    if (value && value->isArray()) {
        for (const JSONValue &element : value->toArray()) {
            if (auto text = element.stringValue())
                texts.append(*text);
        }
    }
    return texts;
}

// The name is claimed before the other checks, so a schedule refused for its cron or title still
// holds its name, and a later entry using it is reported as a duplicate. Checking stops at the
// first problem.
std::optional<SignalSettings::Schedule> readSchedule(const JSONValue &entry, const QString &path,
                                                     QStringList &problems, QSet<QString> &seen)
{
    const auto name = SignalSettings::readName(entry, path, problems, seen);
    if (!name)
        return std::nullopt;
    const ConfigSection item(&entry);
    // A missing cron is passed on as empty text, so the parser judges it like a written one and
    // the message can quote it.
    const QString cronText = item.trimmed(QStringLiteral("cron")).value_or(QString());
    const auto cron = CronSchedule::parse(cronText);
    if (!cron) {
        problems.append(path + QStringLiteral(".cron \"") + cronText
                        + QStringLiteral("\" isn't a valid 5-field cron expression"));
        return std::nullopt;
    }
    const auto title = item.trimmedNonBlank(QStringLiteral("title"));
    if (!title) {
        problems.append(path + QStringLiteral(" needs a title"));
        return std::nullopt;
    }
    SignalSettings::Schedule schedule;
    schedule.name = *name;
    schedule.cron = *cron;
    schedule.cronText = cronText;
    schedule.title = *title;
    schedule.description = item.text(QStringLiteral("description"));
    schedule.labels = SignalSettings::readLabels(entry);
    schedule.priority = item.integer(QStringLiteral("priority"));
    schedule.state = item.trimmedNonBlank(QStringLiteral("state"));
    return schedule;
}

// Fields of both kinds are read whatever the kind is, but only those belonging to the entry's own
// kind are checked. A sentry watch can therefore carry a repo that was never tested.
std::optional<SignalSettings::Watch> readWatch(const JSONValue &entry, const QString &path, QStringList &problems,
                                               QSet<QString> &seen)
{
    using Kind = SignalSettings::WatchKind;
    const auto name = SignalSettings::readName(entry, path, problems, seen);
    if (!name)
        return std::nullopt;
    const ConfigSection item(&entry);
    const auto kindText = item.trimmedNonBlank(QStringLiteral("kind"));
    // Lowercased first, so "Sentry" is accepted as "sentry".
    const auto kind = kindText ? SignalSettings::watchKindFromRawValue(text::lower(*kindText)) : std::nullopt;
    if (!kind) {
        QStringList kinds;
        for (Kind k : SignalSettings::allWatchKinds())
            kinds.append(SignalSettings::watchKindRawValue(k));
        problems.append(path + QStringLiteral(".kind must be one of ") + kinds.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    // The default interval depends on the kind and goes through the same parser as a written one:
    // 600 seconds for sentry, 300 for the other.
    const QString everyText = item.text(QStringLiteral("every"))
                                  .value_or(*kind == Kind::sentry ? QStringLiteral("10m") : QStringLiteral("5m"));
    const auto every = SignalSettings::parseDuration(everyText);
    // The parsed value is in seconds. "1m" gives 60 and passes; a bare "45" means 45 seconds and
    // is refused.
    if (!every || *every < 60) {
        problems.append(path + QStringLiteral(".every must be a duration of at least 1m (like 5m, 1h)"));
        return std::nullopt;
    }

    SignalSettings::Watch watch;
    watch.name = *name;
    watch.kind = *kind;
    watch.every = *every;
    watch.state = item.trimmedNonBlank(QStringLiteral("state"));
    watch.labels = SignalSettings::readLabels(entry);
    watch.priority = item.integer(QStringLiteral("priority"));
    watch.token = item.raw(QStringLiteral("token"));
    watch.repo = item.trimmedNonBlank(QStringLiteral("repo"));
    watch.branch = item.trimmedNonBlank(QStringLiteral("branch"));
    watch.workflows = scalarTexts(item.member(QStringLiteral("workflows")));
    watch.org = item.trimmedNonBlank(QStringLiteral("org"));
    watch.project = item.trimmedNonBlank(QStringLiteral("project"));
    watch.query = item.trimmedNonBlank(QStringLiteral("query")).value_or(watch.query);
    // Zero and negative counts are raised to 1 without a problem being reported.
    watch.minEvents = std::max<qint64>(item.integer(QStringLiteral("min_events")).value_or(1), 1);
    watch.apiURL = item.trimmedNonBlank(QStringLiteral("url"));

    if (*kind == Kind::sentry) {
        // The presence tests must stay in front, since the slug checks dereference both values.
        if (!watch.org || !watch.project || !isValidSentrySlug(*watch.org) || !isValidSentrySlug(*watch.project)) {
            problems.append(path + QStringLiteral(" needs org and project (Sentry slugs)"));
            return std::nullopt;
        }
        // The url is optional, but once given it must begin with lowercase "https:"; the
        // comparison is case-sensitive, so "HTTPS:" is refused.
        if (watch.apiURL
            && (!watch.apiURL->startsWith(QLatin1String("https:")) || !QUrl(*watch.apiURL, QUrl::StrictMode).isValid())) {
            problems.append(path + QStringLiteral(".url must be https"));
            return std::nullopt;
        }
    } else {
        // Repo and branch may both be left out; only a value that was written can be refused.
        if (watch.repo && !isValidRepoSlug(*watch.repo)) {
            problems.append(path + QStringLiteral(".repo must be owner/name"));
            return std::nullopt;
        }
        if (watch.branch && !isSafeRefName(*watch.branch)) {
            problems.append(path + QStringLiteral(".branch \"") + *watch.branch
                            + QStringLiteral("\" isn't a valid branch name"));
            return std::nullopt;
        }
    }
    return watch;
}

} // namespace

std::optional<QString> SignalSettings::readName(const JSONValue &entry, const QString &path, QStringList &problems,
                                                QSet<QString> &seen)
{
    const auto name = ConfigSection(&entry).trimmedNonBlank(QStringLiteral("name"));
    if (!name) {
        problems.append(path + QStringLiteral(" needs a name"));
        return std::nullopt;
    }
    if (name->size() > 60 || !isAsciiWordText(*name, u"-_.")) {
        problems.append(path + QStringLiteral(".name may use only letters, digits, - _ . (max 60)"));
        return std::nullopt;
    }
    // Uniqueness ignores case, so "Nightly" and "nightly" collide, yet the name is returned in its
    // written case. Names that fail the checks above are never added to the set.
    const QString folded = text::lower(*name);
    if (seen.contains(folded)) {
        problems.append(QStringLiteral("signals: duplicate name \"") + *name + u'"');
        return std::nullopt;
    }
    seen.insert(folded);
    return name;
}

QStringList SignalSettings::readLabels(const JSONValue &entry)
{
    return scalarTexts(ConfigSection(&entry).member(QStringLiteral("labels")));
}

// Gives seconds: "5m" ends in the unit at index 1, so 5 times 60 makes 300, while "90" has no unit
// and stays 90.
std::optional<double> SignalSettings::parseDuration(const QString &rawText)
{
    const QString text = text::lower(text::trimmed(rawText));
    if (text.isEmpty())
        return std::nullopt;
    // A unit's position here is its index into the factors, so a new unit must be added to both at
    // the same place.
    static const QString units = QStringLiteral("smhd");
    static const double factors[] = {1, 60, 3600, 86400};
    // The seconds, not only the number written, must be finite and in range: 1e305d overflows
    // to infinity, and a huge duration overflows every timer it reaches.
    const auto usable = [](double seconds) { return seconds > 0 && seconds <= maxDurationSeconds; };
    // With a positive number before the unit, the range check is final. Otherwise the whole text
    // gets a second try as a plain number below.
    if (const qsizetype unit = units.indexOf(text.back()); unit >= 0) {
        if (const auto number = parseDouble(text.chopped(1)); number && *number > 0) {
            const double seconds = *number * factors[unit];
            return usable(seconds) ? std::optional(seconds) : std::nullopt;
        }
    }
    // Zero, negative numbers and NaN all fail the range test, so none of them comes back as a
    // duration.
    if (const auto number = parseDouble(text); number && usable(*number))
        return *number;
    return std::nullopt;
}

SignalSettings SignalSettings::parse(const JSONValue *value)
{
    SignalSettings settings;
    // A missing block, or one that isn't a map, gives the defaults and reports nothing.
    if (!value || !value->isObject())
        return settings;
    const ConfigSection block(value);
    settings.state = block.trimmedNonBlank(QStringLiteral("state"));
    if (const auto perDay = block.integer(QStringLiteral("max_tasks_per_day"))) {
        if (*perDay < 0)
            settings.problems.append(QStringLiteral("signals.max_tasks_per_day must be 0 or more"));
        // A negative limit is both reported and stored as 0, so later code never sees one below
        // zero.
        settings.maxTasksPerDay = std::max<qint64>(*perDay, 0);
    }
    settings.webhookSecret = block.raw(QStringLiteral("webhook_secret"));

    // Shared by both lists, so a watch can't reuse a schedule's name. Schedules are read first,
    // which makes the watch the one refused.
    QSet<QString> seen;
    // Reads each member of the list under `key`, keeping those `read` accepts.
    const auto readList = [&](const QString &key, auto read, auto &into) {
        const JSONValue *list = block.member(key);
        if (!list || !list->isArray())
            return;
        const JSONValue::Array &entries = list->toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // The index counts from zero: the third schedule is reported as signals.schedules[2].
            const QString path = QStringLiteral("signals.%1[%2]").arg(key).arg(i);
            if (auto entry = read(entries[i], path, settings.problems, seen))
                into.append(std::move(*entry));
        }
    };
    readList(QStringLiteral("schedules"), readSchedule, settings.schedules);
    readList(QStringLiteral("watch"), readWatch, settings.watches);
    // readList passes over a value that isn't a list, so that case is reported here, after the
    // problems of single entries. A missing key is no problem.
    const JSONValue *schedules = block.member(QStringLiteral("schedules"));
    const JSONValue *watches = block.member(QStringLiteral("watch"));
    if (schedules && !schedules->isArray())
        settings.problems.append(QStringLiteral("signals.schedules must be a list"));
    if (watches && !watches->isArray())
        settings.problems.append(QStringLiteral("signals.watch must be a list"));
    return settings;
}

// Refusing a leading dot also rules out "." and "..", which the allowed characters alone would let
// through.
bool isValidSentrySlug(QStringView text)
{
    return !text.isEmpty() && text.size() <= 100 && !text.startsWith(u'.') && isAsciiWordText(text, u"-_.");
}

bool isValidRepoSlug(const QString &text)
{
    // Split keeps empty parts, so "owner/" yields an empty second part and fails, and "a/b/c"
    // fails on the count.
    const QList<QStringView> parts = QStringView(text).split(u'/');
    // Each part follows the same rule as a Sentry slug.
    return parts.size() == 2 && isValidSentrySlug(parts[0]) && isValidSentrySlug(parts[1]);
}

} // namespace corvane
