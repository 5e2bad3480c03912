/*
 * Turns project tabs into titles and back, and builds the text identity of a terminal target.
 */
#include "app/Navigation.h"

#include <array>

namespace corvane {

QString projectTabTitle(ProjectTab tab)
{
    switch (tab) {
    case ProjectTab::board:
        return QStringLiteral("Board");
    case ProjectTab::agents:
        return QStringLiteral("Agents");
    case ProjectTab::runs:
        return QStringLiteral("Runs");
    case ProjectTab::workflow:
        return QStringLiteral("Workflow");
    case ProjectTab::workspaces:
        return QStringLiteral("Workspaces");
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn about
    // a tab that has no title.
    return {};
}

std::optional<ProjectTab> projectTabNamed(const QString &text)
{
    // A new tab must be listed here too, or its title is never found.
    static constexpr std::array tabs{ProjectTab::board, ProjectTab::agents, ProjectTab::runs, ProjectTab::workflow,
                                     ProjectTab::workspaces};
    const QString lower = text.toLower();
    for (ProjectTab tab : tabs) {
        if (projectTabTitle(tab).toLower() == lower)
            return tab;
    }
    return std::nullopt;
}

QString TerminalTarget::identity() const
{
    // Only the project part is upper-cased; the identifier keeps its case.
    return projectID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/') + identifier;
}

} // namespace corvane
