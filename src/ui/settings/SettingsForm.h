#pragma once

#include <QLineEdit>
#include <QPointer>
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

// Waits for a save of the settings that runs off the GUI thread; when the file did not take it,
// `failed` is given `message` (once `pane` is gone, nothing happens).
void whenSettingSaved(QCoro::Task<bool> saving, QPointer<QObject> pane, QString message,
                      std::function<void(const QString &)> failed);
// A row whose controls (a field and what goes beside it) fill a column of `width` at the
// trailing edge, so that the fields of a section start at one line whatever their titles.
QHBoxLayout *addFieldRow(QVBoxLayout *section, const QString &title, const QList<QWidget *> &controls,
                         int width = 300);
// The title of a form row, with the inline code of the app's own texts rendered.
QLabel *formRowTitle(const QString &title, QWidget *parent);
// A caption in the secondary colour, wrapped, with its inline code rendered: for the app's own
// texts, never for data.
QLabel *formCaption(const QString &text, QWidget *parent);
// A masked field; what it holds is never drawn in clear.
QLineEdit *secureField(const QString &placeholder, QWidget *parent);
// A line under a field's row, across its section, saying what became of the field's value (the
// keyring refused it, the last quit lost it); hidden until it says something.
QLabel *fieldNoteUnder(QVBoxLayout *section, QWidget *parent);
// Shows `text` in it, or hides it when empty.
void showFieldNote(QLabel *note, const std::optional<QString> &text);

// Says when the edit of a line field ends: Return, the keyboard focus moving to any other
// widget of the application (in this window or another of its windows), or the field going out
// of sight (its pane switched away, its window closed); a host ends it itself when the pane goes
// (`finish`). Never on a pause, and not while another program's window has the keyboard: the
// keyring's unlock prompt, or the password manager the rest of a key is copied from. The user
// comes back and types on. A field that writes the keyring writes then and not at each keystroke,
// so that a key typed whole is one write, and the keyring never holds the part typed before.
class EditEnd : public QObject
{
    Q_OBJECT
public:
    explicit EditEnd(QLineEdit *field);
    // Typed text that has not ended yet.
    bool pending() const { return m_pending; }
    // Ends a pending edit now (the pane is going).
    void finish();
    // Forgets a pending edit: what was typed is no longer what the field stands for.
    void cancel();

    // What a field that writes when its edit ends says while it is pending.
    static inline const QString pendingText = QStringLiteral("Not saved yet — press Return");

Q_SIGNALS:
    void ended();
    void pendingChanged(bool pending);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPending(bool pending);
    void focusMoved(QWidget *now);

    QLineEdit *m_field;
    bool m_pending = false;
};

// A masked field for a secret that is kept somewhere (the keyring, a draft of one). A kept
// secret is never put back into the field: the field stays empty and says "set — type to
// replace", and what the user types replaces the secret whole; emptying the field again gives
// back what was there before the typing began. "Remove" beside it clears the secret. Until the
// store has been read the field is off and says it is reading; while the keyring is locked it is
// read-only and keeps what it shows. `edited` follows each keystroke, for a draft; `committed`
// comes when the edit ends, for a host that writes the keyring, which has the field say beside it
// that a pending edit is not saved yet.
class SecretField : public QWidget
{
    Q_OBJECT
public:
    explicit SecretField(const QString &placeholder = {}, QWidget *parent = nullptr);

    // What the host holds now (`value`, a draft or the store) and what is kept (`stored`).
    void showSecret(const QString &value, const QString &stored);
    void setReading(bool reading);
    bool reading() const { return m_reading; }
    // Read-only, keeping what it shows (the keyring is locked).
    void setLocked(bool locked);
    bool locked() const { return m_locked; }
    // The host writes when the edit ends: a pending edit says so beside the field.
    void setWritesAtEditEnd(bool writes);
    // Typed text whose edit has not ended.
    bool editPending() const { return m_end->pending(); }
    QLabel *pendingNote() const { return m_pendingNote; }
    // The prompt while nothing is kept.
    void setPlaceholder(const QString &placeholder);
    // Without it the field offers no Remove (a row that is removed as a whole).
    void setRemovable(bool removable);

    QLineEdit *field() const { return m_field; }
    QToolButton *removeButton() const { return m_remove; }
    // Ends the typing now, as leaving the field does (the pane is going).
    void finishEdit() { m_end->finish(); }

    static inline const QString setPrompt = QStringLiteral("set — type to replace");
    static inline const QString removedPrompt = QStringLiteral("will be removed");
    static inline const QString readingPrompt = QStringLiteral("Reading the keyring…");

Q_SIGNALS:
    // The value the host should hold now: what was typed, what was kept before the typing
    // began (the field emptied again), or nothing (Remove).
    void edited(const QString &value);
    // Typed text whose edit has not ended came or went.
    void editPendingChanged(bool pending);
    // The same value once the edit ends (Return, the focus leaving, the pane going) or on Remove.
    void committed(const QString &value);

private:
    void redisplay();
    // What the host should hold for the text in the field now.
    QString heldValue() const;
    QLineEdit *m_field;
    QToolButton *m_remove;
    QLabel *m_pendingNote;
    EditEnd *m_end;
    // What the host holds while the typing goes on: the value before it began, then the last
    // value committed.
    QString m_committed;
    QString m_placeholder;
    QString m_value;
    QString m_stored;
    QString m_before; // what the host held when the typing began
    bool m_typing = false;
    bool m_hostFollows = false; // the host took a keystroke of this typing
    bool m_reading = false;
    bool m_locked = false;
    bool m_writesAtEditEnd = false;
    bool m_removable = true;
};

// A two-column "Name" / "Value" table on a glass card, added to `column`; its rows go into the
// returned layout (a stretch closes it). `name` names the scroll area and its content; `card`, if
// given, gets the card (to hide the table while it has no rows).
QVBoxLayout *addVariablesTable(QVBoxLayout *column, const QString &name, QWidget *parent, QWidget **card = nullptr);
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
