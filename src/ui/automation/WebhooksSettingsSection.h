#pragma once

#include "platform/Result.h"
#include "ui/automation/AutomationLists.h"
#include "ui/automation/WebhookLogic.h"
#include "ui/editor/FormWidgets.h"
#include "ui/automation/AutomationWidgets.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace corvane {

class KeyringGate;
class SecretsStore;

class TextField;
class WebhookURLLine;

class AppModel;

// Creates or replaces the secret that signs a project's webhooks: generated here or pasted,
// then stored (with a one-time code on a server).
class WebhookSecretSheet : public EditorSheet
{
    Q_OBJECT
public:
    using Store = std::function<QCoro::Task<Result<void, QString>>(QString variable, QString secret, std::optional<QString> code)>;
    WebhookSecretSheet(QString variable, bool onServer, Store store, std::function<void()> onDone, QWidget *parent = nullptr);

    // The secret that would be stored: the generated one, or the pasted text trimmed.
    QString secret() const;
    const QString &generated() const { return m_generated; }
    bool busy() const { return m_busy; }
    QRadioButton *generateChoice() const { return m_generateChoice; }
    QRadioButton *pasteChoice() const { return m_pasteChoice; }
    TextField *pastedField() const { return m_pasted; }
    TextField *codeField() const { return m_code; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *primaryButton() const { return saveButton(); }
    QLabel *hintLabel() const { return m_hint; }
    // The keyring the secret field waits for: asked to unlock as the sheet opens, its field
    // read-only (and Save off) while it is locked.
    void guardWithKeyring(SecretsStore *secrets);
    KeyringGate *gate() const { return m_gate; }
    void save();

private:
    void refresh();
    QString m_variable;
    bool m_onServer;
    Store m_store;
    std::function<void()> m_onDone;
    QString m_generated;
    bool m_busy = false;
    KeyringGate *m_gate = nullptr;
    QRadioButton *m_generateChoice;
    QRadioButton *m_pasteChoice;
    QWidget *m_generatedRow;
    QPushButton *m_copy;
    TextField *m_pasted;
    TextField *m_code = nullptr;
    QLabel *m_hint;
};

// "Webhooks": whether the project's webhook secret is set, every signal's address with a copy
// button, how to set them up at the source, and the secret sheet.
class WebhooksSettingsSection : public FormSection
{
    Q_OBJECT
public:
    WebhooksSettingsSection(AppModel *model, DocumentBinding binding, QWidget *parent = nullptr);

    void update(const ServiceConfig &config, const std::optional<WebhookTarget> &target, const std::optional<BridgeWebhooks> &bridge);

    WebhookMode mode() const;
    const SecretReference &reference() const { return m_reference; }
    std::optional<bool> secretIsSet() const { return m_secretIsSet; }
    const std::optional<QString> &notice() const { return m_notice; }
    QPushButton *secretButton() const { return m_secretButton; }
    WebhookSecretSheet *sheet() const { return m_sheet; }
    // The shown addresses, by signal name (a name without an address maps to nothing).
    QList<std::pair<QString, std::optional<QString>>> urlLines() const { return m_urlLines; }
    QWidget *urlsWidget() const { return m_urls; }
    QString statusShown() const;
    QString connectionShown() const;

    void openSecretSheet();
    QCoro::Task<Result<void, QString>> storeSecret(QString variable, QString secret, std::optional<QString> code);
    void secretStored();

Q_SIGNALS:
    // The secret check has an answer (or none).
    void secretStateChanged();

private:
    void refreshSecretState();
    void showStatus();
    void showURLs(const QStringList &names);

    AppModel *m_model;
    DocumentBinding m_binding;
    std::optional<WebhookTarget> m_target;
    std::optional<BridgeWebhooks> m_bridge;
    SecretReference m_reference;
    std::optional<bool> m_secretIsSet;
    bool m_checking = false; // the store or the server is being asked
    std::optional<QString> m_notice;
    QString m_checkIdentity;
    int m_check = 0;
    QPointer<WebhookSecretSheet> m_sheet;
    QList<std::pair<QString, std::optional<QString>>> m_urlLines;
    QList<SecretStatus> m_shownStatus;
    std::optional<SecretStatus> m_shownConnection;

    QList<QWidget *> m_rows;
    QWidget *m_connectionRow;
    QWidget *m_secretRow;
    QWidget *m_status;
    QPushButton *m_secretButton;
    QLabel *m_noticeLabel;
    QWidget *m_connection;
    QWidget *m_urls;
    QLabel *m_noURLs = nullptr;
    QHash<QString, WebhookURLLine *> m_urlRows;
    QLabel *m_anythingElse;
};

} // namespace corvane
