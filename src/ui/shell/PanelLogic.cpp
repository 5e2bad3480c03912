/*
 * Turns counts, spending and a run's phase into the texts and coloured cells that the panel and
 * the tray show; it keeps no state, and the tooltip is built on panelStatusText, so both word the
 * status alike.
 */
#include "ui/shell/PanelLogic.h"

#include "ui/shell/Theme.h"

namespace corvane {

QString panelStatusText(int working)
{
    return working == 0 ? QStringLiteral("Idle") : QStringLiteral("%1 working").arg(working);
}

QList<PanelCell> panelCells(int working, int retrying, qint64 tokens, double spend)
{
    return {
        {QStringLiteral("Agents"), QString::number(working), Theme::brandPink()},
        {QStringLiteral("Retrying"), QString::number(retrying), Theme::brandAmber()},
        {QStringLiteral("Tokens"), Theme::tokenCountText(tokens), Theme::brandViolet()},
        {QStringLiteral("Spend"), Theme::costText(spend), Theme::brandMint()},
    };
}

QString panelRunningRowText(const std::optional<QString> &lastMessage, RunPhase phase)
{
    // A message that is present but empty is shown as it is; the phase stands in only when there
    // is none.
    return lastMessage ? *lastMessage : Theme::runPhaseText(phase);
}

QString trayToolTip(int working)
{
    return QStringLiteral("Plindor — ") + panelStatusText(working);
}

} // namespace corvane
