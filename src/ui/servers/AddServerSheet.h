#pragma once

#include "remote/RemoteServer.h"
#include "ui/shell/Sheet.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

class AppModel;
class SheetForm;
class SymbolLines;

// The sheet that saves a new server daemon: its name, address, how its certificate is trusted and
// whom to sign in as. The definition's problems show as the user types; "Add" stores it, selects
// the new server (whose page then offers the sign-in) and closes. It never signs in itself.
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
    QComboBox *trustPicker() const { return m_trust; }
    QPlainTextEdit *fingerprintField() const { return m_fingerprint; }
    QLineEdit *usernameField() const { return m_username; }
    QLabel *helpLabel() const { return m_help; }
    SymbolLines *problemLines() const { return m_problems; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void refresh();

    AppModel &m_model;
    RemoteServer m_server;
    SheetForm *m_form;
    QLineEdit *m_name;
    QLineEdit *m_url;
    QComboBox *m_trust;
    QPlainTextEdit *m_fingerprint;
    QLineEdit *m_username;
    QLabel *m_help;
    SymbolLines *m_problems;
    QPushButton *m_add;
    QPushButton *m_cancel;
};

} // namespace corvane
