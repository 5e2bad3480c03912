#pragma once

#include "ui/shell/Buttons.h"

class QHBoxLayout;

namespace corvane {

class Spinner;

// A sheet's confirm button: the shell's filled violet button, the default button of the sheet
// (Return), showing a small spinner in place of its title while its action runs, at the width of
// its title.
class ConfirmButton : public Button
{
    Q_OBJECT
public:
    ConfirmButton(const QString &title, QWidget *parent);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setTitle(const QString &title);
    Spinner *spinner() const { return m_spinner; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QString m_title;
    bool m_busy = false;
    Spinner *m_spinner;
};

// Lets a sheet of fixed width take the height its content needs once the content's layout has
// settled (rows shown or hidden, texts that wrap anew).
void refitSheetHeight(QWidget *sheet);

// The button row at the foot of a sheet: flexible space, then "Cancel" (Escape, rejects the
// sheet), then `confirm`.
Button *addSheetButtonRow(QWidget *sheet, QHBoxLayout *row, QPushButton *confirm);

} // namespace corvane
