#pragma once

#include "ui/automation/CheckLogic.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Sheet.h"

#include <QFrame>
#include <QPushButton>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class Button;
class ToggleSwitch;

class ChipEditor;
class ElidedLabel;

// One item of a list: symbol, title, detail, an optional note and its buttons. Updated in place.
class ItemRowWidget : public QFrame
{
    Q_OBJECT
public:
    explicit ItemRowWidget(QWidget *parent = nullptr);
    void setRow(const ItemRowText &row);
    const ItemRowText &row() const { return m_row; }
    QToolButton *moveUpButton() const { return m_up; }
    QToolButton *moveDownButton() const { return m_down; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void moveUpClicked();
    void moveDownClicked();
    void editClicked();
    void removeClicked();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ItemRowText m_row;
    QLabel *m_symbol;
    QLabel *m_title;
    ElidedLabel *m_detail;
    QLabel *m_note;
    QToolButton *m_up;
    QToolButton *m_down;
    QToolButton *m_edit;
    QToolButton *m_remove;
};

// The rows of one list, kept by position and updated in place.
class ItemRows : public QWidget
{
    Q_OBJECT
public:
    explicit ItemRows(QWidget *parent = nullptr);
    void setRows(const QList<ItemRowText> &rows);
    QList<ItemRowWidget *> rows() const;

Q_SIGNALS:
    void moveRequested(int index, int step);
    void editRequested(int index);
    void removeRequested(int index);

private:
    QVBoxLayout *m_layout;
    QHash<int, ItemRowWidget *> m_rows;
};

// "<title> +" at the small control size.
Button *addButton(const QString &title, QWidget *parent);
// An on/off switch with its text after it, the text toggling it too; `toggle` is the switch.
QWidget *labelledSwitch(const QString &text, ToggleSwitch *&toggle, QWidget *parent);
// A label drawn with a symbol in front, in one tone.
QWidget *symbolText(const QString &symbol, const QString &text, const QColor &color, int pixelSize, QWidget *parent, bool wrap = true);
// Clears the clipboard and puts `text` on it as plain text.
void copyPlainText(const QString &text);

// The frame of the item editor sheets: heading, content, problems, an error line for a refused
// write, and Cancel (Escape) and Save (Return, disabled while a problem stands).
class EditorSheet : public Sheet
{
    Q_OBJECT
public:
    EditorSheet(const QString &symbol, const QString &title, int width, QWidget *parent);
    QVBoxLayout *body() const { return m_body; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    ProblemList *problemList() const { return m_problems; }
    QLabel *errorLabel() const { return m_error; }
    void setProblems(const QStringList &problems);
    // A write that the document refused: the sheet stays open and says why.
    void showSaveError(const QString &message);

Q_SIGNALS:
    void saveRequested();

protected:
    bool event(QEvent *event) override;

private:
    void fitHeight();

    QVBoxLayout *m_body;
    ProblemList *m_problems;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_save;
};

// A chip editor that shows the list it hands to `onChange` (the sheets keep their own copy).
ChipEditor *keptChips(const QString &placeholder, const QString &name, QWidget *parent, std::function<void(const QStringList &)> onChange);

// Lets a control of a form row take the row's whole width (lists, addresses).
void takeRowWidth(QWidget *control);

} // namespace corvane
