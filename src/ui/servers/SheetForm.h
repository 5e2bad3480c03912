#pragma once

#include "ui/shell/ComponentWidgets.h"

#include <QHash>

class QGridLayout;
class QLabel;

namespace corvane {

class TextField;

// The grouped form of the server sheets: a glass card whose rows put a title at the leading
// edge beside the control.
class SheetForm : public GlassCard
{
    Q_OBJECT
public:
    explicit SheetForm(QWidget *parent = nullptr);
    // A row titled `title` (none: the control spans the row).
    void addRow(const QString &title, QWidget *control);
    // Shows or hides a row with its title.
    void setRowVisible(QWidget *control, bool visible);

private:
    QGridLayout *m_grid;
    QHash<QWidget *, QLabel *> m_titles;
    int m_titleWidth = 0; // the widest title, hidden ones included
};

// A wrapped caption (11 px) in `color`; the text is shown as plain text.
QLabel *sheetCaption(const QString &text, const QColor &color, QWidget *parent);
// The shell's text field, monospaced when asked.
TextField *sheetField(const QString &placeholder, bool mono, QWidget *parent);
} // namespace corvane
