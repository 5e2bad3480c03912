/*
 * Gives the wording, symbols and colours shown around a terminal session, and decides whether to
 * warn about a shell on the host. The functions keep no state of their own. The pill is built from
 * the mode card, so the two cannot disagree on title or symbol.
 */
#include "ui/terminal/TerminalSheetLogic.h"

#include "orchestrator/Preflight.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

TerminalModeCard terminalModeCard(TerminalMode mode, bool onHost)
{
    // The host case must come first: the general inspect test below would match it too and promise
    // a read-only shell with no network.
    if (mode == TerminalMode::inspect && onHost)
        return {QStringLiteral("Inspect"), QStringLiteral("eye"),
                QStringLiteral("Look around while the agent keeps working. The shell runs on this machine with your "
                               "own access to the workspace and the network.")};
    if (mode == TerminalMode::inspect)
        return {QStringLiteral("Inspect"), QStringLiteral("eye"),
                QStringLiteral("Look around while the agent keeps working. Read-only, no network.")};
    return {QStringLiteral("Take over"), QStringLiteral("hand.raised.fill"),
            QStringLiteral("Stops the agent and holds the task. Writable workspace with the project's network policy. "
                           "Your commits are saved to the task branch when you close.")};
}

PillSpec terminalModePill(TerminalMode mode)
{
    // `onHost` keeps its default here, since both inspect cards share the title and symbol and the
    // description is not used.
    const TerminalModeCard card = terminalModeCard(mode);
    PillSpec pill;
    pill.text = card.title;
    pill.symbol = card.symbol;
    pill.color = mode == TerminalMode::inspect ? Theme::brandSky() : Theme::brandAmber();
    pill.filled = false;
    return pill;
}

QString terminalSheetTitle(const QString &identifier)
{
    return QStringLiteral("Terminal \u00B7 ") + identifier;
}

bool showsHostNotice(const ServiceConfig *config)
{
    // A null configuration gives false before it is dereferenced.
    return config && effectiveSandboxProvider(*config) == SandboxProvider::host;
}

QString sessionEndedText(std::optional<int> status, TerminalMode mode)
{
    QString text = QStringLiteral("Session ended");
    // This tests for a status, not for a non-zero one, so 0 gives "Session ended (exit 0)".
    if (status)
        text += QStringLiteral(" (exit ") + QString::number(*status) + QLatin1Char(')');
    return text + (mode == TerminalMode::takeOver ? QStringLiteral(". Close to save the branch and let the agent resume.")
                                                  : QStringLiteral("."));
}

} // namespace corvane
