/*
 * Turns a session's state, its pages and whether the operator is in control into the texts,
 * symbols and tab entries of a browser window. The functions are pure: they keep nothing between
 * calls and touch no widget, so equal inputs give equal results. An absent optional means there is
 * nothing to show for that element. stateLabel and overlay both branch on the state's kind, so a
 * new kind has to be considered in both.
 */
#include "ui/browser/BrowserWindowLogic.h"

#include <algorithm>

namespace corvane::BrowserWindowLogic {

using Kind = LiveBrowserSession::State::Kind;

QString windowTitle(const QString &identifier)
{
    return QStringLiteral("Browser · ") + identifier;
}

bool canTakeControl(const LiveBrowserSession::State &state)
{
    return state.kind == Kind::WaitingForPage || state.kind == Kind::Live;
}

Label stateLabel(const LiveBrowserSession::State &state, bool inControl)
{
    // Tested before control, so a session that ended while the operator held it reads as ended,
    // not "In control".
    if (state.kind == Kind::Ended)
        return {QStringLiteral("Ended: ") + state.reason, QStringLiteral("stop.circle"), Label::Tone::secondary};
    if (inControl)
        return {QStringLiteral("In control"), QStringLiteral("hand.raised.fill"), Label::Tone::amber};
    return {QStringLiteral("Watching"), QStringLiteral("eye"), Label::Tone::sky};
}

std::optional<Label> overlay(const LiveBrowserSession::State &state, bool hasFrame)
{
    switch (state.kind) {
    case Kind::Connecting:
        return Label{QStringLiteral("Connecting to the task's browser…"), QString(), Label::Tone::secondary};
    case Kind::WaitingForPage:
        if (hasFrame)
            return std::nullopt;
        return Label{QStringLiteral("The agent hasn't opened a page yet."), QStringLiteral("hourglass"), Label::Tone::secondary};
    case Kind::Live:
        return std::nullopt;
    case Kind::Ended:
        // The last frame stays uncovered after the end; stateLabel still gives the reason.
        if (hasFrame)
            return std::nullopt;
        return Label{QStringLiteral("Browser session ended: ") + state.reason, QStringLiteral("stop.circle"), Label::Tone::secondary};
    }
    return std::nullopt;
}

std::optional<QString> waitingText(bool inControl, const std::optional<QString> &agentWaiting)
{
    if (!inControl || !agentWaiting)
        return std::nullopt;
    return QStringLiteral("The agent is waiting to run ") + *agentWaiting;
}

std::optional<QString> tabsMenuTitle(const QList<BrowserPage> &pages)
{
    if (pages.size() < 2)
        return std::nullopt;
    return QStringLiteral("%1 tabs").arg(pages.size());
}

QList<TabItem> tabItems(const QList<BrowserPage> &pages, const std::optional<QString> &currentPageId)
{
    QList<BrowserPage> ordered = pages;
    // Sorts a copy, and stably, so pages with equal order keep the sequence they came in.
    std::stable_sort(ordered.begin(), ordered.end(), [](const BrowserPage &a, const BrowserPage &b) { return a.order < b.order; });
    QList<TabItem> items;
    for (const BrowserPage &page : ordered) {
        // An untitled page is listed by its URL; without a current page id no entry is ticked.
        items.append(TabItem{page.title.isEmpty() ? page.url : page.title,
                             page.id == currentPageId ? QStringLiteral("checkmark") : QStringLiteral("doc"), page.id});
    }
    return items;
}

QString addressTooltip(bool inControl)
{
    return inControl ? QStringLiteral("Type a URL and press Return") : QStringLiteral("Take control to change the address");
}

} // namespace corvane::BrowserWindowLogic
