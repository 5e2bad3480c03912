#pragma once

#include "remote/RemoteServer.h"
#include "ui/shell/Sheet.h"

#include <QPlainTextEdit>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class AppModel;
class GrowingTextField;
class Picker;
class SheetForm;
class ProblemList;

// A wrapping text field as tall as its text, between `minLines` and `maxLines` lines; longer
// text scrolls.
class GrowingTextField : public QPlainTextEdit
{
    Q_OBJECT
public:
    GrowingTextField(int minLines, int maxLines, QWidget *parent = nullptr);
    // The lines the text takes at the field's width.
    int visualLines() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int heightFor(int lines) const;
    int m_minLines;
    int m_maxLines;
    int m_lines = 0;
};

// The sheet that saves a new server daemon: its name, address, how its certificate is trusted and
// whom to sign in as. The definition's problems show as the user types; "Add" stores it, selects
// the new server (whose page then offers the sign-in) and closes, or stays open saying why
// servers.json could not be written. It never signs in itself.
class AddServerSheet : public Sheet
{
    Q_OBJECT
public:
    explicit AddServerSheet(AppModel &model, QWidget *parent = nullptr);

    const RemoteServer &server() const { return m_server; }
    void add();

    // For tests and screenshots.
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *urlField() const { return m_url; }
    Picker *trustPicker() const { return m_trust; }
    QPlainTextEdit *fingerprintField() const;
    QLineEdit *usernameField() const { return m_username; }
    QLabel *helpLabel() const { return m_help; }
    ProblemList *problemList() const { return m_problems; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Why servers.json could not be written, while it could not.
    QLabel *saveErrorLabel() const { return m_saveError; }

private:
    void refresh();

    AppModel &m_model;
    RemoteServer m_server;
    SheetForm *m_form;
    QLineEdit *m_name;
    QLineEdit *m_url;
    Picker *m_trust;
    GrowingTextField *m_fingerprint;
    QLineEdit *m_username;
    QLabel *m_help;
    ProblemList *m_problems;
    QLabel *m_saveError;
    QPushButton *m_add;
    QPushButton *m_cancel;
};

} // namespace corvane
