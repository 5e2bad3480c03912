/*
 * Turns the schedules and watchers of the workflow document into list rows and form fields, and
 * the fields back into items. For each form, prefill() loads the fields, problems() judges them
 * and value() or save() builds the item. problems() parses that same built item, so what is judged
 * is what gets stored. Building starts from the stored map, so keys the form does not know
 * survive. Several defaults are left out of the item and put back by prefill().
 */
#include "ui/automation/SignalLogic.h"

#include "model/Text.h"
#include "signals/CronNextFire.h"

#include <QLocale>
#include <QRegularExpression>
#include <QRegularExpression>

namespace corvane {

namespace {

// Empty both for a missing member and for one that gives no integer, so callers cover both with
// one value_or().
std::optional<qint64> memberInt(const JSONValue &item, const QString &key)
{
    const auto member = item.lookup(key);
    return member ? member->intValue() : std::nullopt;
}

} // namespace

QString abbreviatedDateFormat(const QLocale &locale)
{
    // The locale's long date with the month's short name and without the weekday: "Dec 21, 2026",
    // "21. Dez. 2026", "21 déc. 2026".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The first branch takes a weekday with the comma or dot after it, the second a later weekday
    // with the separator before it: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and "d MMMM yyyy,
    // dddd" becomes "d MMMM yyyy".
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*|\\s*,?\\s*dddd"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// Converts the moment to `zone` first: 08:00 UTC reads as 10:00 in a zone two hours ahead. Date
// and time follow the default locale.
QString runTimeText(const QDateTime &time, const QTimeZone &zone)
{
    const QDateTime local = time.toTimeZone(zone);
    const QLocale locale;
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ')
           + locale.toString(local.time(), QLocale::ShortFormat);
}

// Name, wording and title come from the raw item, the next run from the parsed schedule of the
// same name. An item without such a schedule still gets its row, only without a note.
ItemRowText scheduleRow(const JSONValue &item, const ServiceConfig &config, const QDateTime &now, const QTimeZone &zone)
{
    const std::optional<JSONValue> value = item;
    ItemRowText row;
    row.symbol = QStringLiteral("calendar.badge.clock");
    row.title = memberText(value, QStringLiteral("name")).value_or(QStringLiteral("unnamed"));
    const QString wording = CronPreset::fromCron(memberText(value, QStringLiteral("cron")).value_or(QString())).summary();
    row.detail = wording + QStringLiteral(" · ") + memberText(value, QStringLiteral("title")).value_or(QStringLiteral("no title"));
    for (const SignalSettings::Schedule &schedule : config.signals.schedules) {
        if (schedule.name != row.title)
            continue;
        if (const auto next = nextFireDate(schedule.cron, now, zone))
            row.note = QStringLiteral("next ") + runTimeText(*next, zone);
        // The first schedule of that name decides, even when it has no next run.
        break;
    }
    return row;
}

// Fills gaps with defaults: a CI watcher with no fields and no default repository reads "CI on
// this repo @ main · every 5m". A Sentry one with org o, project p and min_events 5 reads "Sentry
// o/p · 5+ events · every 10m".
QString watchDetail(const JSONValue &item, const std::optional<QString> &defaultRepo)
{
    const std::optional<JSONValue> value = item;
    const QString kind = memberText(value, QStringLiteral("kind")).value_or(QString());
    const bool sentry = kind == QLatin1String("sentry");
    // These literals repeat WatchFields::defaultEvery(). save() erases an interval equal to that
    // default, so the two must change together.
    const QString every = memberText(value, QStringLiteral("every")).value_or(sentry ? QStringLiteral("10m") : QStringLiteral("5m"));
    if (sentry) {
        QString detail = QStringLiteral("Sentry ") + memberText(value, QStringLiteral("org")).value_or(QStringLiteral("?"))
                         + QLatin1Char('/') + memberText(value, QStringLiteral("project")).value_or(QStringLiteral("?"));
        if (const auto events = memberInt(item, QStringLiteral("min_events")))
            detail += QStringLiteral(" · ") + QString::number(*events) + QStringLiteral("+ events");
        return detail + QStringLiteral(" · every ") + every;
    }
    QString detail = QStringLiteral("CI on ")
                     + memberText(value, QStringLiteral("repo")).value_or(defaultRepo.value_or(QStringLiteral("this repo")))
                     + QStringLiteral(" @ ") + memberText(value, QStringLiteral("branch")).value_or(QStringLiteral("main"));
    const QStringList workflows = memberTexts(value, QStringLiteral("workflows"));
    if (!workflows.isEmpty())
        detail += QStringLiteral(" · ") + workflows.join(QStringLiteral(", "));
    return detail + QStringLiteral(" · every ") + every;
}

ItemRowText watchRow(const JSONValue &item, const std::optional<QString> &defaultRepo)
{
    const std::optional<JSONValue> value = item;
    ItemRowText row;
    row.symbol = memberText(value, QStringLiteral("kind")) == QLatin1String("sentry") ? QStringLiteral("ant")
                                                                                       : QStringLiteral("checkmark.circle.badge.xmark");
    row.title = memberText(value, QStringLiteral("name")).value_or(QStringLiteral("unnamed"));
    row.detail = watchDetail(item, defaultRepo);
    return row;
}

// Anything but `sentry`, a missing kind included, counts as a GitHub Actions watcher.
SignalSettings::WatchKind watchKindOf(const JSONValue &item)
{
    return memberText(item, QStringLiteral("kind")) == QLatin1String("sentry") ? SignalSettings::WatchKind::sentry
                                                                              : SignalSettings::WatchKind::githubActions;
}

// Schedules and watchers share one set of names, so both lists are read. Elements that are not
// objects or have no name are passed over. Without a leaveOut no name is skipped, since a present
// name never equals an empty optional.
QSet<QString> signalNamesInUse(const WorkflowDocument &doc, const std::optional<QString> &leaveOut)
{
    QSet<QString> names;
    for (const ItemList *list : {&scheduleList(), &watchList()})
        for (const JSONValue &element : list->read(doc))
            if (element.isObject())
                if (const auto name = memberText(element, QStringLiteral("name")); name && name != leaveOut)
                    names.insert(*name);
    return names;
}

CronPreset ScheduleFields::defaultPreset()
{
    CronPreset preset;
    preset.frequency = CronPreset::Frequency::weekly;
    preset.minute = 0;
    preset.hour = 9;
    preset.weekday = 1;
    preset.dayOfMonth = 1;
    return preset;
}

ScheduleFields ScheduleFields::prefill(const ItemDraft &draft, const QSet<QString> &takenNames)
{
    ScheduleFields fields;
    // No stored item means a new schedule, which only gets a name not yet taken.
    if (!draft.raw) {
        fields.name = uniqueName(QStringLiteral("schedule"), takenNames);
        return fields;
    }
    const std::optional<JSONValue> &raw = draft.raw;
    fields.name = memberText(raw, QStringLiteral("name")).value_or(QString());
    fields.title = memberText(raw, QStringLiteral("title")).value_or(QString());
    fields.details = memberText(raw, QStringLiteral("description")).value_or(QString());
    fields.state = memberText(raw, QStringLiteral("state")).value_or(QString());
    fields.preset = CronPreset::fromCron(memberText(raw, QStringLiteral("cron")).value_or(QString()));
    fields.labels = memberTexts(raw, QStringLiteral("labels"));
    // 0 stands for no priority; value() erases the key for 0, so opening and saving does not add
    // one.
    fields.priority = memberInt(*raw, QStringLiteral("priority")).value_or(0);
    return fields;
}

// Name and title are tested first and reported one at a time: with an empty name, neither the
// title nor the parser is reached.
QStringList ScheduleFields::problems(const ItemDraft &draft, const QSet<QString> &takenNames) const
{
    const QString trimmedName = text::trimmed(name);
    if (trimmedName.isEmpty())
        return {QStringLiteral("Enter a name")};
    if (containsNameIgnoringCase(takenNames, trimmedName))
        return {QStringLiteral("Another schedule or watcher is already called ") + trimmedName};
    if (text::trimmed(title).isEmpty())
        return {QStringLiteral("Enter the task's title")};
    // Wraps the built item in a block holding just this schedule, so the parser's own rules apply
    // without touching the document.
    const JSONValue block(JSONValue::Object{{QStringLiteral("schedules"), JSONValue(JSONValue::Array{value(draft)})}});
    return itemProblems(SignalSettings::parse(&block).problems, QStringLiteral("signals.schedules"));
}

JSONValue ScheduleFields::value(const ItemDraft &draft) const
{
    // A new draft, or a stored item that is not an object, starts from an empty map.
    JSONValue::Object map = draft.raw && draft.raw->isObject() ? draft.raw->toObject() : JSONValue::Object();
    map[QStringLiteral("name")] = JSONValue(text::trimmed(name));
    map[QStringLiteral("cron")] = JSONValue(preset.cronText());
    map[QStringLiteral("title")] = JSONValue(text::trimmed(title));
    setTrimmedStringField(map, QStringLiteral("description"), details, true);
    // Erasing the key also removes labels the stored item had, where skipping it would leave them.
    if (labels.isEmpty()) {
        map.erase(QStringLiteral("labels"));
    } else {
        JSONValue::Array items;
        for (const QString &label : labels)
            items.append(label);
        map[QStringLiteral("labels")] = JSONValue(items);
    }
    if (priority == 0)
        map.erase(QStringLiteral("priority"));
    else
        map[QStringLiteral("priority")] = JSONValue(priority);
    if (state.isEmpty())
        map.erase(QStringLiteral("state"));
    else
        map[QStringLiteral("state")] = JSONValue(state);
    return JSONValue(map);
}

// Finds up to three coming runs. Text that does not parse as cron gives an empty list, and a
// schedule with no further run ends the search early.
QList<QDateTime> ScheduleFields::nextRuns(const QDateTime &now, const QTimeZone &zone) const
{
    QList<QDateTime> runs;
    const auto schedule = CronSchedule::parse(preset.cronText());
    if (!schedule)
        return runs;
    QDateTime from = now;
    while (runs.size() < 3) {
        const auto next = nextFireDate(*schedule, from, zone);
        if (!next)
            break;
        runs.append(*next);
        // Searches on from the run just found; without this the loop would find the same one three
        // times.
        from = *next;
    }
    return runs;
}

QString ScheduleFields::nextRunsText(const QList<QDateTime> &runs, const QTimeZone &zone)
{
    if (runs.isEmpty())
        return QStringLiteral("\u2014");
    QStringList texts;
    for (const QDateTime &run : runs)
        texts.append(runTimeText(run, zone));
    return texts.join(QStringLiteral(" · "));
}

QString WatchFields::defaultEvery(SignalSettings::WatchKind kind)
{
    return kind == SignalSettings::WatchKind::sentry ? QStringLiteral("10m") : QStringLiteral("5m");
}

QString WatchFields::tokenPlaceholder(SignalSettings::WatchKind kind)
{
    return kind == SignalSettings::WatchKind::sentry ? QStringLiteral("SENTRY_AUTH_TOKEN") : QStringLiteral("GITHUB_TOKEN");
}

const QStringList &WatchFields::everyChoices()
{
    static const QStringList choices{QStringLiteral("1m"),  QStringLiteral("5m"),  QStringLiteral("10m"),
                                     QStringLiteral("15m"), QStringLiteral("30m"), QStringLiteral("1h")};
    return choices;
}

QString WatchFields::intervalText(const QString &every)
{
    // Tested before the general `m` case, which would make it "1 minutes". "15m" gives "15
    // minutes", and an interval with another ending, such as "2h", is returned as it is.
    if (every == QLatin1String("1m"))
        return QStringLiteral("1 minute");
    if (every == QLatin1String("1h"))
        return QStringLiteral("1 hour");
    if (every.endsWith(QLatin1Char('m')))
        return every.chopped(1) + QStringLiteral(" minutes");
    return every;
}

WatchFields WatchFields::prefill(const WatchDraft &draft, const QSet<QString> &takenNames)
{
    WatchFields fields;
    // Set first, as it is also the fallback when the stored item has no `every`.
    fields.every = defaultEvery(draft.kind);
    if (!draft.raw) {
        fields.name = uniqueName(draft.kind == SignalSettings::WatchKind::sentry ? QStringLiteral("errors") : QStringLiteral("ci"),
                                 takenNames);
        return fields;
    }
    const std::optional<JSONValue> &raw = draft.raw;
    fields.name = jsonFieldText(QStringLiteral("name"), raw);
    fields.repo = jsonFieldText(QStringLiteral("repo"), raw);
    fields.branch = jsonFieldText(QStringLiteral("branch"), raw);
    fields.org = jsonFieldText(QStringLiteral("org"), raw);
    fields.project = jsonFieldText(QStringLiteral("project"), raw);
    fields.query = jsonFieldText(QStringLiteral("query"), raw);
    fields.url = jsonFieldText(QStringLiteral("url"), raw);
    fields.state = jsonFieldText(QStringLiteral("state"), raw);
    fields.workflows = memberTexts(raw, QStringLiteral("workflows"));
    fields.labels = memberTexts(raw, QStringLiteral("labels"));
    fields.minEvents = memberInt(*raw, QStringLiteral("min_events")).value_or(1);
    fields.every = memberText(raw, QStringLiteral("every")).value_or(fields.every);
    const auto token = raw->lookup(QStringLiteral("token"));
    // Only a reference such as $MY_TOKEN fills the field, without its dollar sign. Any other value
    // leaves tokenVar as it was.
    if (token && token->isString() && token->toString().startsWith(QLatin1Char('$')))
        fields.tokenVar = token->toString().mid(1);
    return fields;
}

// Accepts the name with or without a dollar sign: " $MY_TOKEN " and "MY_TOKEN" both give
// "MY_TOKEN". Only one sign is removed, so "$$X" gives "$X", which problems() refuses.
QString WatchFields::tokenVariable() const
{
    QString variable = text::trimmed(tokenVar);
    if (variable.startsWith(QLatin1Char('$')))
        variable.remove(0, 1);
    return variable;
}

QStringList WatchFields::problems(const WatchDraft &draft, const std::optional<QString> &defaultRepo, const QSet<QString> &takenNames) const
{
    const QString trimmedName = text::trimmed(name);
    if (trimmedName.isEmpty())
        return {QStringLiteral("Enter a name")};
    if (containsNameIgnoringCase(takenNames, trimmedName))
        return {QStringLiteral("Another schedule or watcher is already called ") + trimmedName};
    // Letters, digits and underscores with no leading digit: MY_TOKEN passes, 2ND and my-token do
    // not. An empty name is allowed, and save() then stores no token.
    static const QRegularExpression variableName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString variable = tokenVariable();
    if (!variable.isEmpty() && !variableName.match(variable).hasMatch())
        return {QStringLiteral("The token variable is a name such as ") + tokenPlaceholder(draft.kind) + QStringLiteral(", not the token itself")};
    // The field may stay empty when the project has a default repository; a Sentry watcher is not
    // asked for one.
    if (draft.kind == SignalSettings::WatchKind::githubActions && text::trimmed(repo).isEmpty() && !defaultRepo)
        return {QStringLiteral("Enter the repository (owner/name): this project has no GitHub remote")};
    const JSONValue block(JSONValue::Object{{QStringLiteral("watch"), JSONValue(JSONValue::Array{save(draft)})}});
    return itemProblems(SignalSettings::parse(&block).problems, QStringLiteral("signals.watch"));
}

JSONValue WatchFields::save(const WatchDraft &draft) const
{
    const bool sentry = draft.kind == SignalSettings::WatchKind::sentry;
    const bool github = !sentry;
    JSONValue::Object map = draft.raw && draft.raw->isObject() ? draft.raw->toObject() : JSONValue::Object();
    // Stores a list, or erases the key when the list is empty or not wanted for this kind: a
    // Sentry watcher loses any stored `workflows`.
    const auto setList = [&map](const QString &key, const QStringList &values, bool keep) {
        if (!keep || values.isEmpty()) {
            map.erase(key);
            return;
        }
        JSONValue::Array items;
        for (const QString &value : values)
            items.append(value);
        map[key] = JSONValue(items);
    };
    setTrimmedStringField(map, QStringLiteral("name"), name, true);
    map[QStringLiteral("kind")] = JSONValue(SignalSettings::watchKindRawValue(draft.kind));
    setTrimmedStringField(map, QStringLiteral("repo"), repo, github);
    setTrimmedStringField(map, QStringLiteral("branch"), branch, github);
    setList(QStringLiteral("workflows"), workflows, github);
    setTrimmedStringField(map, QStringLiteral("org"), org, sentry);
    setTrimmedStringField(map, QStringLiteral("project"), project, sentry);
    // `is:unresolved` is treated as the default query, so it gets a false flag, as does any query
    // on a GitHub watcher; "is:unresolved level:error" on a Sentry one gets true.
    setTrimmedStringField(map, QStringLiteral("query"), query, sentry && text::trimmed(query) != QLatin1String("is:unresolved"));
    // A Sentry watcher stores 5 as 5; 1 is what prefill() assumes for a missing key, so it is
    // erased, as is any number on a GitHub watcher.
    if (sentry && minEvents >= 2)
        map[QStringLiteral("min_events")] = JSONValue(minEvents);
    else
        map.erase(QStringLiteral("min_events"));
    setTrimmedStringField(map, QStringLiteral("url"), url, sentry);
    if (every == defaultEvery(draft.kind))
        map.erase(QStringLiteral("every"));
    else
        map[QStringLiteral("every")] = JSONValue(every);
    const QString variable = tokenVariable();
    // SENTRY_AUTH_TOKEN is the default for Sentry and left out. A GitHub watcher stores whichever
    // name is given, GITHUB_TOKEN too, with the dollar sign put back so that prefill() recognises
    // it.
    if (variable.isEmpty() || (sentry && variable == QLatin1String("SENTRY_AUTH_TOKEN")))
        map.erase(QStringLiteral("token"));
    else
        map[QStringLiteral("token")] = JSONValue(QStringLiteral("$") + variable);
    setList(QStringLiteral("labels"), labels, true);
    setTrimmedStringField(map, QStringLiteral("state"), state, true);
    return JSONValue(map);
}

} // namespace corvane
