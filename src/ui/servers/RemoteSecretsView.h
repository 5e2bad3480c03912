#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "store/TestLogin.h"
#include "ui/servers/SecretEditSheet.h"
#include "ui/servers/ServerSheetsLogic.h"
#include "ui/shell/Sheet.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class Button;
class RemoteConnection;
class SecretRow;

// The variables and test logins a server keeps for one of its projects: names and where they
// come from, never values. Loaded when shown; every change goes through the secret edit sheet with
// a fresh authenticator code, and the server's answer is the new listing.
class RemoteSecretsView : public QWidget
{
    Q_OBJECT
public:
    RemoteSecretsView(RemoteConnection &connection, QString project, QWidget *parent = nullptr);

    const std::optional<JSONValue> &listing() const { return m_listing; }
    const std::optional<QString> &error() const { return m_error; }
    // Opens the edit sheet for a change.
    void beginEdit(const SecretEdit &edit);
    // Sends a change prepared by the edit sheet; the answer replaces the listing.
    QCoro::Task<Result<void, QString>> submit(SecretEdit entry, QString code, QString value, TestLogin login);
    QCoro::Task<> load();

    // For tests and screenshots.
    SecretEditSheet *editSheet() const { return m_editSheet; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QWidget *variablesCard() const { return m_variablesCard; }
    QWidget *loginsCard() const { return m_loginsCard; }

Q_SIGNALS:
    // The listing or the error changed and the cards show it.
    void listingShown();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setListing(std::optional<JSONValue> listing);
    void refresh();

    QPointer<RemoteConnection> m_connection;
    QString m_project;
    std::optional<JSONValue> m_listing;
    std::optional<QString> m_error;
    bool m_loading = false;
    QPointer<SecretEditSheet> m_editSheet;
    QLabel *m_errorLabel;
    QWidget *m_variablesCard;
    QWidget *m_loginsCard;
    QVBoxLayout *m_variableRows;
    QVBoxLayout *m_loginRows;
    QHash<int, SecretRow *> m_variableRowOf;
    QHash<int, SecretRow *> m_loginRowOf;
};

// The sheet the project page of a server project opens from "Project Secrets & Test Logins…".
class RemoteProjectSecretsSheet : public Sheet
{
    Q_OBJECT
public:
    RemoteProjectSecretsSheet(RemoteConnection &connection, const QString &project, QWidget *parent = nullptr);
    RemoteSecretsView *secretsView() const { return m_view; }
    Button *doneButton() const { return m_done; }

private:
    RemoteSecretsView *m_view;
    Button *m_done;
};

} // namespace corvane
