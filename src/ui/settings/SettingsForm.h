#pragma once

#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class Spinner;

// The grouped form every settings pane is drawn as: sections on the app's glass, each with a
// header (a symbol and a title) above it and an optional caption below it, in a scroll area.
class SettingsFormPage : public QScrollArea
{
    Q_OBJECT
public:
    explicit SettingsFormPage(QWidget *parent = nullptr);
    // A new section at the end; rows go into the returned layout. The footer shows verbatim.
    QVBoxLayout *addSection(const QString &header, const QString &symbol = {}, const QString &footer = {});
    // Space for whatever a host puts after the sections (a save row, a footer view).
    QVBoxLayout *trailer() const { return m_trailer; }

private:
    QVBoxLayout *m_column;
    QVBoxLayout *m_trailer;
};

// A row of a section: its title at the leading edge, the control (if any) at the trailing one.
QHBoxLayout *addFormRow(QVBoxLayout *section, const QString &title, QWidget *control);
// A caption in the secondary colour, wrapped.
QLabel *formCaption(const QString &text, QWidget *parent);
// A masked field; what it holds is never drawn in clear.
QLineEdit *secureField(const QString &placeholder, QWidget *parent);
// A two-column "Name" / "Value" table on a glass card, added to `column`; its rows go into the
// returned layout (a stretch closes it). `name` names the scroll area and its content.
QVBoxLayout *addVariablesTable(QVBoxLayout *column, const QString &name, QWidget *parent);
// A small glass button showing only a symbol, for the bar under such a table.
QToolButton *tableBarButton(const QString &symbol, const QString &accessibleName, QWidget *parent);
// Sets a line edit's text without signals, and only when it differs, so the caret survives.
void setFieldText(QLineEdit *field, const QString &text);

// The outcome of a connection test: a check in mint or a stop sign in coral beside the message
// (at most two lines), or nothing before the first test ends.
class TestResultLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TestResultLabel(QWidget *parent = nullptr);
    void setResult(const std::optional<std::pair<QString, bool>> &result);
    const std::optional<std::pair<QString, bool>> &result() const { return m_result; }
    QString text() const;

private:
    std::optional<std::pair<QString, bool>> m_result;
    QLabel *m_symbol;
    QLabel *m_text;
};

// "Test Connection" with its progress indicator and the last result. One test at a time: the
// button is off while one runs, and the earlier result stays shown until the new one ends.
class ConnectionTestRow : public QWidget
{
    Q_OBJECT
public:
    using TestResult = std::pair<QString, bool>;
    // `test` runs when the button is pressed.
    ConnectionTestRow(std::function<QCoro::Task<TestResult>()> test, QWidget *parent = nullptr);

    QPushButton *button() const { return m_button; }
    Spinner *progress() const { return m_progress; }
    TestResultLabel *resultLabel() const { return m_result; }
    bool testing() const { return m_testing; }
    // Whether the host lets a test start now.
    void setAllowed(bool allowed);
    QCoro::Task<> run();

Q_SIGNALS:
    void finished();

private:
    void updateState();
    QPushButton *m_button;
    Spinner *m_progress;
    TestResultLabel *m_result;
    std::function<QCoro::Task<TestResult>()> m_test;
    bool m_allowed = false;
    bool m_testing = false;
};

} // namespace corvane
