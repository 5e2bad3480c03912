#pragma once

#include "browser/LiveBrowserSession.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane::BrowserWindowLogic {

QString windowTitle(const QString &identifier);
// Take Control is offered once the browser answered and until the session ends.
bool canTakeControl(const LiveBrowserSession::State &state);

struct Label
{
    QString text;
    QString symbol;
    enum class Tone { amber, sky, secondary } tone = Tone::secondary;

    friend bool operator==(const Label &, const Label &) = default;
};
// The status row's first item.
Label stateLabel(const LiveBrowserSession::State &state, bool inControl);
// The text over the picture, absent when the picture speaks for itself.
std::optional<Label> overlay(const LiveBrowserSession::State &state, bool hasFrame);
// "The agent is waiting to run <tool>" while the operator holds the browser.
std::optional<QString> waitingText(bool inControl, const std::optional<QString> &agentWaiting);

struct TabItem
{
    QString label;
    QString symbol;
    QString pageId;

    friend bool operator==(const TabItem &, const TabItem &) = default;
};
// The tabs menu: shown from two pages on, pages by first appearance, the current one ticked.
std::optional<QString> tabsMenuTitle(const QList<BrowserPage> &pages);
QList<TabItem> tabItems(const QList<BrowserPage> &pages, const std::optional<QString> &currentPageId);

QString addressTooltip(bool inControl);

} // namespace corvane::BrowserWindowLogic
