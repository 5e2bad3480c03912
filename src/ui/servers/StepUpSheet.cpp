/*
 * Reduces typed text to an authenticator code and runs a server operation confirmed by one. The
 * filter is attached to a field's textChanged signal and rewrites the text in place, so readers of
 * the field get digits only. In the sheet, a complete code enables the button, confirm() starts
 * the submission, and its result either accepts the sheet or shows an error and asks for a new
 * code. The busy flag allows one submission at a time, and refresh() brings the widgets in line
 * after a change of state.
 */
#include "ui/servers/StepUpSheet.h"

#include "ui/servers/ConfirmButton.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Shared by the filter and the sheet's checks. If the filter stopped at fewer digits than the
// sheet expects, the button could never be enabled.
constexpr int codeLength = 6;

QLabel *wrappedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = styledLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Separators are dropped and surplus digits cut: "12 34-567" becomes "123456". Filtering a result
// again changes nothing, which the signal handlers rely on.
QString filteredAuthenticatorCode(const QString &text)
{
    QString code;
    for (const QChar c : text) {
        if (code.size() == codeLength)
            break;
        // Decimal digits of any script count as what they read; numerals that are not decimal
        // digits (fractions, superscripts, Roman numerals) do not.
        if (c.category() == QChar::Number_DecimalDigit && c.digitValue() >= 0)
            code.append(QChar(u'0' + c.digitValue()));
    }
    return code;
}

void keepAuthenticatorCode(QLineEdit *field)
{
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString &text) {
        const QString code = filteredAuthenticatorCode(text);
        // setText() below emits textChanged again; this return ends that second pass.
        if (code == text)
            return;
        // Read before setText(), which moves the cursor to the end. Counting the digits left of
        // the cursor keeps its place: in "12a3" with the cursor after the "a", it lands after the
        // "2".
        const int digitsBefore = filteredAuthenticatorCode(text.left(field->cursorPosition())).size();
        field->setText(code);
        field->setCursorPosition(std::min<int>(digitsBefore, code.size()));
    });
}

AuthenticatorCodeField::AuthenticatorCodeField(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(styledLabel(QStringLiteral("Code from your authenticator"), uiFont(12), Theme::secondaryForeground(), this));
    m_field = new TextField(QStringLiteral("123456"), this);
    m_field->setObjectName(QStringLiteral("authenticatorCode"));
    setUiFont(m_field, uiFont(13, QFont::Normal, true));
    keepAuthenticatorCode(m_field);
    column->addWidget(m_field);
    // Entering "12a" announces "12" once, from the nested signal of the rewrite. The outer signal
    // still carries "12a" and is dropped here.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The filter rewrites the text first; only its result is announced.
        if (filteredAuthenticatorCode(text) == text)
            Q_EMIT codeChanged(text);
    });
}

QString AuthenticatorCodeField::code() const
{
    return m_field->text();
}

void AuthenticatorCodeField::setCode(const QString &code)
{
    // Passes through the same filter as typing, so "12-34" ends up as "1234".
    m_field->setText(code);
}

StepUpSheet::StepUpSheet(QString title, std::optional<QString> detail, Submit submit, QWidget *parent)
    : Sheet(parent), m_submit(std::move(submit))
{
    setObjectName(QStringLiteral("stepUpSheet"));
    setWindowTitle(title);
    setSheetWidth(420 + 48);
    QVBoxLayout *column = contentLayout();
    column->setSpacing(10);
    auto *titleLabel = wrappedLabel(title, uiFont(17, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    titleLabel->setObjectName(QStringLiteral("title"));
    column->addWidget(titleLabel);
    if (detail) {
        m_detail = wrappedLabel(*detail, uiFont(12), palette().color(QPalette::WindowText), this);
        m_detail->setObjectName(QStringLiteral("detail"));
        column->addWidget(m_detail);
    }
    column->addWidget(wrappedLabel(QStringLiteral("Enter the 6-digit code from your authenticator. Changes to the server are audited."),
                                   uiFont(12), Theme::secondaryForeground(), this));

    m_field = new TextField(QStringLiteral("123456"), this);
    m_field->setObjectName(QStringLiteral("code"));
    setUiFont(m_field, uiFont(17, QFont::Normal, true));
    // Taller than the other fields: the code is the one thing the sheet asks for.
    followFont(m_field, [field = m_field] { field->setFixedSize(textLength(140), fieldHeight() + textLength(10)); });
    keepAuthenticatorCode(m_field);
    connect(m_field, &QLineEdit::textChanged, this, &StepUpSheet::refresh);
    column->addWidget(m_field);

    m_errorLabel = wrappedLabel(QString(), uiFont(11), Theme::brandCoral(), this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setVisible(false);
    column->addWidget(m_errorLabel);

    auto *row = new QHBoxLayout;
    auto *save = new ConfirmButton(QStringLiteral("Save"), this);
    m_save = save;
    // Return anywhere in the sheet presses the default button, which goes through confirm().
    connect(m_save, &QPushButton::clicked, this, &StepUpSheet::confirm);
    m_cancel = addSheetButtonRow(this, row, m_save);
    m_spinner = save->spinner();
    column->addSpacing(6);
    column->addLayout(row);
    // Must come last, as it uses the error label and the button made above. It also leaves the
    // button disabled while the field is empty.
    refresh();
}

QString StepUpSheet::code() const
{
    return m_field->text();
}

void StepUpSheet::confirm()
{
    // Keeps an incomplete code, or a second press while one is being submitted, from starting
    // another submission.
    if (code().size() != codeLength || m_busy)
        return;
    // Set before the call, because the coroutine runs at once up to its first suspension and may
    // already clear the flag again.
    m_busy = true;
    refresh();
    runSubmit(code());
}

QCoro::Task<> StepUpSheet::runSubmit(QString code)
{
    QPointer<StepUpSheet> self(this);
    // The submission outlives a sheet closed meanwhile (its outcome is then not shown), so the
    // operation it runs is held here rather than by the sheet.
    const Submit submit = m_submit;
    const Result<void, QString> outcome = co_await submit(std::move(code));
    // The sheet may be deleted during the wait, so no member may be touched before this check.
    if (!self)
        co_return;
    // Cleared before either outcome is handled, so that refresh() can make the button usable
    // again.
    m_busy = false;
    if (outcome) {
        refresh();
        accept();
        co_return;
    }
    m_error = outcome.error();
    // A refused code has to be entered anew; emptying the field also disables the button until six
    // digits are there.
    m_field->clear();
    refresh();
    m_field->setFocus();
}

void StepUpSheet::refresh()
{
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    // The cast holds because the constructor stores a ConfirmButton in m_save.
    static_cast<ConfirmButton *>(m_save)->setBusy(m_busy);
    m_save->setEnabled(code().size() == codeLength && !m_busy);
    // Comes after the label's text and visibility are set, since an error appearing or changing
    // alters the height needed.
    refitSheetHeight(this);
}

} // namespace corvane
