#pragma once

#include "ui/automation/AutomationLists.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

// What one row of an item list shows; the section connects its buttons.
struct ItemRowText
{
    QString symbol;
    QString title;
    QString detail;
    std::optional<QString> note;
    bool moves = false; // the row offers Move up and Move down at all
    bool canMoveUp = false;
    bool canMoveDown = false;
    friend bool operator==(const ItemRowText &, const ItemRowText &) = default;
};

inline const ItemList &checkList()
{
    static const ItemList list{QStringLiteral("verify"), QStringLiteral("checks")};
    return list;
}

// The row of the check at `index` of `count`: a bare text is the command itself.
ItemRowText checkRow(const JSONValue &item, int index, int count);

// "never (only report)", "1 time", "<n> times".
QString fixTurnsText(int turns);
// The minutes the time-limit stepper shows for a raw `verify.timeout_ms`.
int shownTimeLimitMinutes(const std::optional<JSONValue> &raw);
// The list's default limit for the editor sheet: the raw integer, else 900000.
qint64 defaultCheckTimeoutMs(const std::optional<JSONValue> &raw);
// Minutes for a limit in milliseconds: 1 below two minutes, else whole minutes.
int limitMinutes(qint64 ms);
// The lower-cased names of the parsed checks, leaving out the one at `except`.
QSet<QString> takenCheckNames(const VerifySettings &verify, std::optional<int> except);

// The fields of the check editor sheet.
struct CheckFields
{
    QString name;
    QString run;
    bool ownLimit = false;
    qint64 minutes = 15;
    // The check's own time limit as stored; kept as it is while `minutes` still shows it.
    std::optional<qint64> storedMs;

    static CheckFields prefill(const ItemDraft &draft, qint64 defaultTimeoutMs);
    QStringList problems(const ItemDraft &draft, const QSet<QString> &takenNames) const;
    // The item to save: the edited map with name, run and timeout_ms set or removed.
    JSONValue item(const ItemDraft &draft) const;
    // The stepper's text for `value` minutes: the stored limit as it is while unchanged.
    QString minutesText(qint64 value) const;
};

// A ready-made check offered for the repository.
struct SuggestedCheck
{
    QString name;
    QString command;
    friend bool operator==(const SuggestedCheck &, const SuggestedCheck &) = default;
};

// The command that runs a package script under `manager` ("npm test", "npm run build", "pnpm build").
QString scriptCommand(const QString &script, const QString &manager);
// Every check the files at the root of `repoPath` suggest, in order, before filtering.
// Reads at most package.json and the Makefile, each only up to a size limit.
QList<SuggestedCheck> repositoryCheckCandidates(const QString &repoPath);
// Drops the candidates already configured (exact command) and repeated commands.
QList<SuggestedCheck> filterSuggestions(const QList<SuggestedCheck> &candidates, const QStringList &configuredRuns);
// The suggestions of the checks section: none for a server's project.
QList<SuggestedCheck> suggestedChecks(const QString &repoPath, bool isRemote, const QStringList &configuredRuns);
// "<name>  —  <command>"
QString suggestionTitle(const SuggestedCheck &suggestion);

} // namespace corvane
