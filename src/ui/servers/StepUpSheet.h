#pragma once

#include "platform/Result.h"
#include "ui/shell/Sheet.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class Spinner;
class TextField;

// An authenticator code as the server checks it: the decimal digits of `text` in their order,
// those of other scripts turned into their ASCII digit (the server compares ASCII), everything
// else dropped, cut after six.
QString filteredAuthenticatorCode(const QString &text);

// Keeps a line edit's text a filtered authenticator code through typing and pasting, the caret
// staying after the digits that stood before it.
void keepAuthenticatorCode(QLineEdit *field);

// The code entry embedded in sheets that collect the code with other input: a caption and a
// monospaced field. It submits nothing; the sheet reads `code()` and decides when it is complete.
class AuthenticatorCodeField : public QWidget
{
    Q_OBJECT
public:
    explicit AuthenticatorCodeField(QWidget *parent = nullptr);
    QString code() const;
    void setCode(const QString &code);
    TextField *lineEdit() const { return m_field; }

Q_SIGNALS:
    void codeChanged(const QString &code);

private:
    TextField *m_field;
};

// The sheet that asks for a fresh authenticator code before an administrative change to a
// server. It knows nothing of the change: `submit` sends it with the code and answers the
// description of what went wrong, or success, which closes the sheet.
class StepUpSheet : public Sheet
{
    Q_OBJECT
public:
    using Submit = std::function<QCoro::Task<Result<void, QString>>(QString code)>;

    StepUpSheet(QString title, std::optional<QString> detail, Submit submit, QWidget *parent = nullptr);

    // Submits the code when it has six digits and no submission runs.
    void confirm();

    QString code() const;
    bool isBusy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }

    // For tests and screenshots.
    TextField *codeField() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QLabel *detailLabel() const { return m_detail; }

private:
    QCoro::Task<> runSubmit(QString code);
    void refresh();

    Submit m_submit;
    std::optional<QString> m_error;
    bool m_busy = false;
    QLabel *m_detail = nullptr;
    TextField *m_field;
    QLabel *m_errorLabel;
    QPushButton *m_cancel;
    QPushButton *m_save;
    Spinner *m_spinner;
};

} // namespace corvane
