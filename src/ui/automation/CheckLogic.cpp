/*
 * Converts the check entries of the workflow document to row texts and form fields and back, and
 * proposes checks from the files in a repository's root. An entry is either a plain command string
 * or an object with run, name and timeout_ms; both forms are read, but the form writes an object.
 * Limits are stored in milliseconds and edited in whole minutes, so the exact stored value travels
 * along with the fields. Suggestions are first collected from the project files and then reduced
 * to commands not yet configured.
 */
#include "ui/automation/CheckLogic.h"

#include "model/StoreFile.h"

#include "model/Text.h"
#include "ui/editor/EditorLogic.h"
#include "ui/shell/Theme.h"
#include "workflow/VerifySettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvane {

namespace {

// Root files larger than this are not read: a real package.json or Makefile is far smaller.
constexpr qint64 maxRootFileBytes = 4 * 1024 * 1024;

// A failed read of any kind becomes an absent value, so a file that is unreadable or refused for
// its size simply yields no suggestions.
std::optional<QByteArray> readRootFile(const QString &path)
{
    // Read for a view: a FIFO or a device in the repository must not freeze the window.
    const auto read = readRegularFile(path, StoreFileRead{QFileInfo(path).fileName(), maxRootFileBytes, true});
    if (!read.ok())
        return std::nullopt;
    return read->bytes;
}

} // namespace

ItemRowText checkRow(const JSONValue &item, int index, int count)
{
    ItemRowText row;
    row.symbol = QStringLiteral("checkmark.circle");
    const std::optional<JSONValue> value = item;
    // A plain string is the command itself; an object supplies it as run. With neither, the
    // command is empty and the row is still built.
    QString command = item.stringValue().value_or(memberText(value, QStringLiteral("run")).value_or(QString()));
    command = text::trimmed(command);
    const QString name = text::trimmed(memberText(value, QStringLiteral("name")).value_or(QString()));
    row.title = name.isEmpty() ? VerifySettings::Check::defaultName(command, index) : name;
    row.detail = command;
    const auto timeout = item.lookup(QStringLiteral("timeout_ms"));
    // Only an entry's own limit is shown, so a row without one says nothing about the default. A
    // timeout_ms of 90000 is passed on as 90 seconds.
    if (const auto ms = timeout ? timeout->intValue() : std::nullopt)
        row.detail += QStringLiteral(" · ") + Theme::durationText(double(*ms) / 1000.0) + QStringLiteral(" limit");
    row.moves = true;
    // In a list of three, index 0 can only move down and index 2 only up; a single item can do
    // neither.
    row.canMoveUp = index >= 1;
    row.canMoveDown = index < count - 1;
    return row;
}

QString fixTurnsText(int turns)
{
    if (turns == 0)
        return QStringLiteral("never (only report)");
    return QString::number(turns) + (turns == 1 ? QStringLiteral(" time") : QStringLiteral(" times"));
}

int shownTimeLimitMinutes(const std::optional<JSONValue> &raw)
{
    const auto ms = raw ? raw->intValue() : std::nullopt;
    if (!ms)
        return 15;
    // Whole minutes, rounded down but at least 1: 150000 ms shows as 2, and 30000 ms is raised
    // from 0 to 1. The upper bound keeps a huge value within int.
    return int(std::clamp<qint64>(*ms / 60000, 1, std::numeric_limits<int>::max()));
}

qint64 defaultCheckTimeoutMs(const std::optional<JSONValue> &raw)
{
    const auto ms = raw ? raw->intValue() : std::nullopt;
    // Unlike the shown minutes, the number is passed on without bounds, so zero or a negative
    // value can come out; limitMinutes turns those into 1.
    return ms.value_or(VerifySettings::defaultTimeoutMs);
}

int limitMinutes(qint64 ms)
{
    // Everything under two minutes counts as 1, including zero and negative values: 119999 gives 1
    // and 120000 gives 2.
    return ms < 120000 ? 1 : int(std::min<qint64>(ms / 60000, std::numeric_limits<int>::max()));
}

QSet<QString> takenCheckNames(const VerifySettings &verify, std::optional<int> except)
{
    QSet<QString> names;
    for (int i = 0; i < verify.checks.size(); ++i)
        if (i != except)
            names.insert(text::lower(verify.checks[i].name));
    return names;
}

CheckFields CheckFields::prefill(const ItemDraft &draft, qint64 defaultTimeoutMs)
{
    CheckFields fields;
    // Set before the early return, so that a new check, or one without its own limit, starts with
    // the default's minutes in the field.
    fields.minutes = limitMinutes(defaultTimeoutMs);
    if (!draft.raw)
        return fields;
    fields.run = draft.raw->stringValue().value_or(memberText(draft.raw, QStringLiteral("run")).value_or(QString()));
    fields.name = memberText(draft.raw, QStringLiteral("name")).value_or(QString());
    const auto timeout = draft.raw->lookup(QStringLiteral("timeout_ms"));
    // An own limit counts only if it reads as an integer. For 90000 the field shows 1 minute while
    // storedMs keeps the exact value for item() to write back.
    if (const auto ms = timeout ? timeout->intValue() : std::nullopt) {
        fields.ownLimit = true;
        fields.minutes = limitMinutes(*ms);
        fields.storedMs = *ms;
    }
    return fields;
}

QString CheckFields::minutesText(qint64 value) const
{
    // Without a stored limit the last argument is 0, a count that limitMinutes never returns.
    return minutesCaption(value, storedMs, storedMs ? limitMinutes(*storedMs) : 0);
}

QStringList CheckFields::problems(const ItemDraft &draft, const QSet<QString> &takenNames) const
{
    QStringList problems;
    if (text::trimmed(run).isEmpty())
        problems.append(QStringLiteral("Enter the command to run"));
    const QString trimmedName = text::trimmed(name);
    // A blank name is checked under the default name derived from the command, so two unnamed
    // checks can clash as well.
    const QString effective = trimmedName.isEmpty() ? VerifySettings::Check::defaultName(run, draft.index.value_or(0)) : trimmedName;
    // Expects the set in lower case, as takenCheckNames builds it; names with capitals in it would
    // never match.
    if (takenNames.contains(text::lower(effective)))
        problems.append(QStringLiteral("Another check is already called ") + effective);
    return problems;
}

JSONValue CheckFields::item(const ItemDraft &draft) const
{
    // Starting from the stored object preserves members that the form does not edit. A plain
    // string has none, so it is replaced by an object holding run.
    JSONValue::Object map = draft.raw && draft.raw->isObject() ? draft.raw->toObject() : JSONValue::Object();
    setTrimmedStringField(map, QStringLiteral("name"), name, true);
    map[QStringLiteral("run")] = JSONValue(text::trimmed(run));
    // A limit the stepper's minutes cannot hold (90 s shows as 1 min) is written back only when changed.
    const bool untouched = storedMs && minutes == limitMinutes(*storedMs);
    // With 90000 stored, leaving the field at 1 writes 90000 again, while 3 writes 180000; going
    // to 3 and back to 1 also counts as untouched. The product is computed in 64 bits because an
    // int would overflow above 35791 minutes.
    if (ownLimit)
        map[QStringLiteral("timeout_ms")] = JSONValue(untouched ? *storedMs : qint64(minutes) * 60000);
    else
        map.erase(QStringLiteral("timeout_ms"));
    return JSONValue(map);
}

QString scriptCommand(const QString &script, const QString &manager)
{
    // npm accepts "test" directly but needs "run" for other scripts, so lint becomes "npm run
    // lint". The other managers get the script name right after their own, as in "pnpm lint".
    if (manager == QLatin1String("npm"))
        return script == QLatin1String("test") ? QStringLiteral("npm test") : QStringLiteral("npm run ") + script;
    return manager + QLatin1Char(' ') + script;
}

// The tools are probed independently, so a mixed repository gets candidates from several of them,
// and one name such as Tests can appear more than once with different commands.
QList<SuggestedCheck> repositoryCheckCandidates(const QString &repoPath)
{
    const QDir root(repoPath);
    const auto exists = [&](const char *name) { return QFileInfo::exists(root.filePath(QString::fromLatin1(name))); };
    QList<SuggestedCheck> candidates;

    if (exists("package.json")) {
        const auto data = readRootFile(root.filePath(QStringLiteral("package.json")));
        const auto json = data ? JSONValue::parse(QByteArrayView(*data)) : std::nullopt;
        // A package.json that cannot be read or parsed gives no candidates at all, not even the
        // type check that relies on tsconfig.json.
        if (json && json->isObject()) {
            const auto scriptsValue = json->lookup(QStringLiteral("scripts"));
            const JSONValue::Object scripts = scriptsValue && scriptsValue->isObject() ? scriptsValue->toObject() : JSONValue::Object();
            const auto has = [&](const char *name) { return scripts.count(QString::fromLatin1(name)) > 0; };
            QString manager = QStringLiteral("npm");
            // The lock file decides the manager and the first match wins, so a repository with
            // both pnpm and yarn lock files uses pnpm. Without any of them npm stays.
            if (exists("pnpm-lock.yaml"))
                manager = QStringLiteral("pnpm");
            else if (exists("yarn.lock"))
                manager = QStringLiteral("yarn");
            else if (exists("bun.lockb") || exists("bun.lock"))
                manager = QStringLiteral("bun");
            if (has("build"))
                candidates.append({QStringLiteral("Build"), scriptCommand(QStringLiteral("build"), manager)});
            // Stricter than the build and lint tests: the placeholder script that npm init writes
            // contains "no test specified" and only fails, so it is not offered.
            if (const auto test = JSONValue::lookup(scripts, QStringLiteral("test"));
                test && test->isString() && !test->toString().contains(QLatin1String("no test specified")))
                candidates.append({QStringLiteral("Tests"), scriptCommand(QStringLiteral("test"), manager)});
            if (has("lint"))
                candidates.append({QStringLiteral("Lint"), scriptCommand(QStringLiteral("lint"), manager)});
            std::optional<QString> types;
            // The spellings are tried in this order and the first one found is used, which gives
            // at most one Types candidate.
            for (const char *name : {"typecheck", "type-check", "check-types"})
                if (!types && has(name))
                    types = QString::fromLatin1(name);
            if (types)
                candidates.append({QStringLiteral("Types"), scriptCommand(*types, manager)});
            else if (exists("tsconfig.json"))
                candidates.append({QStringLiteral("Types"), QStringLiteral("npx tsc --noEmit")});
        }
    }
    if (exists("Package.swift")) {
        candidates.append({QStringLiteral("Build"), QStringLiteral("swift build")});
        candidates.append({QStringLiteral("Tests"), QStringLiteral("swift test")});
    }
    if (exists("Cargo.toml")) {
        candidates.append({QStringLiteral("Tests"), QStringLiteral("cargo test")});
        candidates.append({QStringLiteral("Lint"), QStringLiteral("cargo clippy -- -D warnings")});
    }
    if (exists("go.mod")) {
        candidates.append({QStringLiteral("Tests"), QStringLiteral("go test ./...")});
        candidates.append({QStringLiteral("Vet"), QStringLiteral("go vet ./...")});
    }
    // Any of these files is enough, and pytest is still added only once when several exist.
    if (exists("pyproject.toml") || exists("pytest.ini") || exists("setup.cfg"))
        candidates.append({QStringLiteral("Tests"), QStringLiteral("pytest -q")});
    if (const auto makefile = readRootFile(root.filePath(QStringLiteral("Makefile")))) {
        const QString text = QString::fromUtf8(*makefile);
        // The target must begin a line, either the first or one after a newline, so "unittest:"
        // does not count.
        if (text.startsWith(QLatin1String("test:")) || text.contains(QLatin1String("\ntest:")))
            candidates.append({QStringLiteral("Tests"), QStringLiteral("make test")});
    }
    return candidates;
}

QList<SuggestedCheck> filterSuggestions(const QList<SuggestedCheck> &candidates, const QStringList &configuredRuns)
{
    QList<SuggestedCheck> kept;
    QSet<QString> commands;
    for (const SuggestedCheck &candidate : candidates) {
        // Commands are compared exactly, with case and spaces. When two candidates share a command
        // the earlier one stays, and the order is otherwise kept.
        if (configuredRuns.contains(candidate.command) || commands.contains(candidate.command))
            continue;
        commands.insert(candidate.command);
        kept.append(candidate);
    }
    return kept;
}

QList<SuggestedCheck> suggestedChecks(const QString &repoPath, bool isRemote, const QStringList &configuredRuns)
{
    // Returns before the disk is touched, because a remote project's path does not refer to files
    // on this machine.
    if (isRemote)
        return {};
    return filterSuggestions(repositoryCheckCandidates(repoPath), configuredRuns);
}

QString suggestionTitle(const SuggestedCheck &suggestion)
{
    return suggestion.name + QStringLiteral("  \u2014  ") + suggestion.command;
}

} // namespace corvane
