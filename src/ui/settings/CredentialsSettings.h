#pragma once

#include "ui/shell/PageWidgets.h"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace corvane {

class AppModel;

// The Credentials pane: the model keys agents get, written to the secrets store as typed (no
// save step). Whenever a Claude credential appears or disappears the orchestrators refresh,
// once per turn of the event loop however many edits that turn made.
class CredentialsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit CredentialsSettings(AppModel &model, QWidget *parent = nullptr);

    QLineEdit *anthropicField() const { return m_anthropic; }
    QLineEdit *oauthField() const { return m_oauth; }
    QLineEdit *openAIField() const { return m_openAI; }
    QWidget *environmentNote() const { return m_environmentNote; }

Q_SIGNALS:
    // The orchestrators were asked to refresh because the Claude credential came or went.
    void orchestratorsRefreshed();

private:
    void refresh();
    void checkCredential();
    bool hasClaudeCredential() const;

    AppModel &m_model;
    QLineEdit *m_anthropic;
    QLineEdit *m_oauth;
    QLineEdit *m_openAI;
    QWidget *m_environmentNote;
    bool m_credential = false; // the flag last acted on
    RefreshSchedule *m_check = new RefreshSchedule(this, [this] { checkCredential(); });
};

} // namespace corvane
