#pragma once

#include "orchestrator/RunPhase.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The tray panel's texts over plain counts; the panel widget reads the models and draws these.

inline constexpr int panelRunningRowLimit = 6;

// "Idle" or "3 working".
QString panelStatusText(int working);

struct PanelCell
{
    QString label;
    QString value;
    QColor color;

    friend bool operator==(const PanelCell &, const PanelCell &) = default;
};
// Agents, Retrying, Tokens, Spend.
QList<PanelCell> panelCells(int working, int retrying, qint64 tokens, double spend);

// The message when the entry has one (even an empty one), else its phase.
QString panelRunningRowText(const std::optional<QString> &lastMessage, RunPhase phase);

// The tooltip of the tray icon.
QString trayToolTip(int working);

} // namespace corvane
