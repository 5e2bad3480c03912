#include "ui/shell/KeyedRows.h"

namespace corvane {

void dropRow(QBoxLayout *layout, QWidget *row)
{
    if (!row)
        return;
    layout->removeWidget(row);
    row->hide();
    row->deleteLater();
}

void showNewRow(QWidget *row)
{
    // What the layout would do at its next turn: a row hidden by its maker stays hidden.
    if (!(row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide)))
        row->show();
}

QList<int> rowPositions(qsizetype count)
{
    QList<int> positions;
    positions.reserve(count);
    for (int i = 0; i < count; ++i)
        positions << i;
    return positions;
}

} // namespace corvane
