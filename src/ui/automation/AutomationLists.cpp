/*
 * Reads and rewrites lists that sit one level below a parent block of the workflow document, and
 * works out the states and names offered when their items are edited. Saving, removing and moving
 * share one path: read the array afresh from the binding's document, change it in memory, then
 * pass the whole array to the write. No copy of a list is held between calls, so a position is
 * checked against the list as it stands at that moment.
 */
#include "ui/automation/AutomationLists.h"

#include "model/Text.h"

#include <QRegularExpression>

namespace corvane {

JSONValue::Array ItemList::read(const WorkflowDocument &doc) const
{
    const auto value = doc.value(path());
    return value && value->isArray() ? value->toArray() : JSONValue::Array();
}

bool ItemList::write(const DocumentBinding &binding, const JSONValue::Array &items, QString *error) const
{
    if (!items.isEmpty())
        return binding.write(path(), JSONValue(items), path(), error);
    // Looks for a sibling before deleting: with both schedules and watch under signals, emptying
    // schedules removes only signals.schedules, but as the sole member it takes the signals block
    // with it. A parent that is missing or not an object counts as holding nothing else.
    const auto block = binding.document().value({parent});
    bool holdsMore = false;
    if (block && block->isObject())
        for (const auto &[name, member] : block->toObject())
            holdsMore = holdsMore || name != key;
    return binding.write(holdsMore ? path() : QStringList{parent}, std::nullopt, path(), error);
}

std::optional<QString> ItemList::save(const DocumentBinding &binding, const JSONValue &item, const ItemDraft &draft) const
{
    JSONValue::Array items = read(binding.document());
    // The list may have become shorter since Edit was pressed. A draft with index 3 is appended
    // when only three items are left, so the edit is kept rather than lost.
    if (draft.index && *draft.index >= 0 && *draft.index < items.size())
        items[*draft.index] = item;
    else
        items.append(item);
    QString error;
    if (write(binding, items, &error))
        return std::nullopt;
    return error;
}

bool ItemList::remove(const DocumentBinding &binding, int index) const
{
    JSONValue::Array items = read(binding.document());
    if (index >= 0 && index < items.size())
        items.removeAt(index);
    // An index out of range still writes the list back, with its elements unchanged.
    return write(binding, items);
}

bool ItemList::move(const DocumentBinding &binding, int index, int step) const
{
    JSONValue::Array items = read(binding.document());
    const int other = index + step;
    // Both positions are checked before the swap, since swapItemsAt requires valid indexes: in a
    // list of three, index 2 with step 1 gives 3 and is refused.
    if (index < 0 || index >= items.size() || other < 0 || other >= items.size())
        return false;
    items.swapItemsAt(index, other);
    return write(binding, items);
}

std::optional<QString> memberText(const std::optional<JSONValue> &value, const QString &key)
{
    if (!value)
        return std::nullopt;
    const auto member = value->lookup(key);
    return member ? member->stringValue() : std::nullopt;
}

QStringList memberTexts(const std::optional<JSONValue> &value, const QString &key)
{
    QStringList texts;
    const auto member = value ? value->lookup(key) : std::nullopt;
    if (!member || !member->isArray())
        return texts;
    // Elements without a text form are skipped, so the result can be shorter than the list and its
    // positions need not match the document's.
    for (const JSONValue &element : member->toArray())
        if (const auto text = element.stringValue())
            texts.append(*text);
    return texts;
}

QString projectLandingState(const ServiceConfig &config)
{
    return config.signals.state.value_or(QStringLiteral("Backlog"));
}

QStringList landingStateChoices(const ServiceConfig &config, const QString &current)
{
    QStringList states = config.tracker.boardStates;
    if (states.isEmpty()) {
        if (config.tracker.kind == QLatin1String("github"))
            states = {QStringLiteral("open")};
        else
            states = {QStringLiteral("Backlog"), QStringLiteral("Todo"), QStringLiteral("In Progress"),
                      QStringLiteral("Human Review"), QStringLiteral("Done"), QStringLiteral("Canceled")};
    }
    // Terminal states are matched trimmed and in lower case, so a configured " done " also rules
    // out "Done".
    QSet<QString> terminal;
    for (const QString &state : config.tracker.terminalStates)
        terminal.insert(text::lower(text::trimmed(state)));
    QStringList choices;
    for (const QString &state : states)
        if (!terminal.contains(text::lower(text::trimmed(state))))
            choices.append(state);
    // Comes after the filter on purpose: a current state that is terminal or no longer on the
    // board is put back in front, so the value in use can still be shown.
    if (!choices.contains(current))
        choices.prepend(current);
    return choices;
}

StateOption landingStateOption(const QString &state, const ServiceConfig &config)
{
    // Only the title carries the remark; the value stays the bare state name.
    return {config.isActiveState(state) ? state + QStringLiteral(" (agents start right away)") : state, state};
}

QList<StateOption> projectDefaultStateOptions(const ServiceConfig &config)
{
    const QString landing = projectLandingState(config);
    // The landing state is offered twice: here with an empty value that stands for the default,
    // and again below as an explicit choice.
    QList<StateOption> options{{QStringLiteral("Project default (") + landing + QStringLiteral(")"), QString()}};
    for (const QString &state : landingStateChoices(config, landing))
        options.append(landingStateOption(state, config));
    return options;
}

bool containsNameIgnoringCase(const QSet<QString> &names, const QString &name)
{
    const QString folded = text::lower(name);
    return std::any_of(names.begin(), names.end(), [&](const QString &taken) { return text::lower(taken) == folded; });
}

QString uniqueName(const QString &base, const QSet<QString> &taken)
{
    if (!containsNameIgnoringCase(taken, base))
        return base;
    // Ends because the taken set is finite. With "Tests" and "tests-2" taken, the base "tests"
    // gives "tests-3".
    for (int n = 2;; ++n) {
        const QString name = base + QLatin1Char('-') + QString::number(n);
        if (!containsNameIgnoringCase(taken, name))
            return name;
    }
}

QStringList itemProblems(const QStringList &problems, const QString &listPath)
{
    // The path is escaped so that its dot matches only a dot. For signals.schedules,
    // "signals.schedules[0].name" becomes "name"; a problem without this prefix stays as it is.
    const QRegularExpression prefix(QStringLiteral("^") + QRegularExpression::escape(listPath) + QStringLiteral("\\[\\d+\\]\\.?"));
    QStringList shown;
    for (QString problem : problems)
        shown.append(problem.remove(prefix));
    return shown;
}

} // namespace corvane
