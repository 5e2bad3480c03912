/*
 * Checks the sheet that asks for an authenticator code before a change, and the digit filter
 * behind its field. A code typed into the sheet goes to the submit function it was given; the
 * Result that comes back either closes the sheet as accepted or leaves it open with an error. Most
 * submitting is done through Gate, which suspends the submission until the test calls answer(), so
 * the busy state can be examined without racing a real reply. The Gate is created before the sheet
 * and outlives it.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "support/TestMain.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Spinner.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorosignal.h>

using namespace corvane;

namespace {

// Holds every submission until the test answers it.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Counted before the coroutine suspends, so a test can compare it right after the key press,
    // without waiting.
    int calls = 0;
    QStringList codes;
    // An empty string stands for success on the signal, so std::nullopt and an empty error text
    // mean the same here. The signal is not stored: an answer given before a submission waits for
    // it is lost.
    void answer(std::optional<QString> error) { Q_EMIT answered(error.value_or(QString())); }

    StepUpSheet::Submit submit()
    {
        // The captured pointer is not read after the co_await, only the local error is. Resuming
        // therefore does not depend on this lambda still existing, which matters when the sheet is
        // deleted first.
        return [this](QString code) -> QCoro::Task<Result<void, QString>> {
            ++calls;
            codes << code;
            const QString error = co_await qCoro(this, &Gate::answered);
            if (error.isEmpty())
                co_return Result<void, QString>();
            co_return Result<void, QString>(error);
        };
    }

Q_SIGNALS:
    void answered(const QString &error);
};

} // namespace

class TestStepUpSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filterKeepsDigitsOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("mixed") << "12a-3 4" << "1234";
        QTest::newRow("spaced paste") << "123 456" << "123456";
        // Surplus digits are cut from the end: 12345678 leaves 123456.
        QTest::newRow("eight digits") << "12345678" << "123456";
        QTest::newRow("arabic-indic") << QString::fromUtf8("١٢٣٤٥٦") << "123456";
        QTest::newRow("fullwidth") << QString::fromUtf8("１２３４56") << "123456";
        // ½, ² and Ⅻ have a numeric value but are not decimal digits, so only the 7 remains.
        QTest::newRow("numerals that are not digits") << QString::fromUtf8("½²Ⅻ7") << "7";
        QTest::newRow("empty") << "" << "";
    }
    void filterKeepsDigitsOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(filteredAuthenticatorCode(text), code);

        // Through the sheet's field and the embedded field alike, also when pasted or typed.
        StepUpSheet sheet(QStringLiteral("Save limits"), std::nullopt, [](QString) -> QCoro::Task<Result<void, QString>> {
            co_return Result<void, QString>();
        });
        sheet.codeField()->insert(text);
        QCOMPARE(sheet.code(), code);
        AuthenticatorCodeField field;
        QSignalSpy changes(&field, &AuthenticatorCodeField::codeChanged);
        field.lineEdit()->setFocus();
        // The key code is left unknown and the character travels as the event's text, so digits
        // without a Latin key still reach the field.
        for (const QChar c : text) { // typed one key at a time, whatever the script
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field.lineEdit(), &key);
        }
        QCOMPARE(field.code(), code);
        // Whatever codeChanged announced must already be filtered: passing it through the filter
        // again changes nothing. This catches a raw text such as "12a" sent out before the field
        // was cleaned.
        for (const QList<QVariant> &change : changes)
            QCOMPARE(filteredAuthenticatorCode(change.at(0).toString()), change.at(0).toString());
    }

    void seventhDigitLeavesCode()
    {
        AuthenticatorCodeField field;
        field.setCode(QStringLiteral("123456"));
        // The caret is put at the end so that the 7 would come last: 1234567 cut to six digits is
        // the old code again.
        QTest::keyClick(field.lineEdit(), Qt::Key_End);
        QTest::keyClicks(field.lineEdit(), QStringLiteral("7"));
        QCOMPARE(field.code(), QStringLiteral("123456"));
        // A letter typed in the middle is dropped and the caret stays where it was.
        field.setCode(QStringLiteral("1234"));
        field.lineEdit()->setCursorPosition(2);
        QTest::keyClicks(field.lineEdit(), QStringLiteral("x"));
        QCOMPARE(field.code(), QStringLiteral("1234"));
        // The caret sits between 2 and 3. Rewriting the text with setText() would move it to the
        // end, position 4, and the next digit would land in the wrong place.
        QCOMPARE(field.lineEdit()->cursorPosition(), 2);
    }

    void layoutWithAndWithoutDetail()
    {
        Gate gate;
        StepUpSheet plain(QStringLiteral("Save limits"), std::nullopt, gate.submit());
        QVERIFY(!plain.detailLabel());
        QCOMPARE(plain.windowTitle(), QStringLiteral("Save limits"));
        QCOMPARE(plain.codeField()->placeholderText(), QStringLiteral("123456"));
        QCOMPARE(plain.saveButton()->text(), QStringLiteral("Save"));
        QCOMPARE(plain.cancelButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(!plain.saveButton()->isEnabled());
        // Collects hidden labels too, as it looks at text and not at visibility. Comparing the
        // whole list below thus also shows that no other label carries text.
        const auto texts = [](const StepUpSheet &sheet) {
            QStringList shown;
            for (const QLabel *label : sheet.findChildren<QLabel *>())
                if (!label->text().isEmpty())
                    shown << label->text();
            return shown;
        };
        QCOMPARE(texts(plain), (QStringList{QStringLiteral("Save limits"),
                                            QStringLiteral("Enter the 6-digit code from your authenticator. Changes to the server are audited.")}));
        StepUpSheet detailed(QStringLiteral("Remove web"), QStringLiteral("The server stops the project."), gate.submit());
        // The detail takes second place, directly after the title.
        QCOMPARE(texts(detailed).at(1), QStringLiteral("The server stops the project."));
    }

    void returnSubmitsOnceWithSixDigits()
    {
        Gate gate;
        StepUpSheet sheet(QStringLiteral("Save limits"), std::nullopt, gate.submit());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.codeField()->setFocus();
        // Five digits are one too few: the button stays disabled, and Return, which does not go
        // through the button, must be refused as well.
        QTest::keyClicks(sheet.codeField(), QStringLiteral("12345"));
        QVERIFY(!sheet.saveButton()->isEnabled());
        QTest::keyClick(sheet.codeField(), Qt::Key_Return);
        QCOMPARE(gate.calls, 0);

        QTest::keyClicks(sheet.codeField(), QStringLiteral("6"));
        QVERIFY(sheet.saveButton()->isEnabled());
        QTest::keyClick(sheet.codeField(), Qt::Key_Return);
        // The first Return made the sheet busy, so this one and the click after it must not submit
        // the code again.
        QTest::keyClick(sheet.codeField(), Qt::Key_Return);
        sheet.saveButton()->click();
        QCOMPARE(gate.calls, 1);
        QCOMPARE(gate.codes, QStringList{QStringLiteral("123456")});
        QVERIFY(sheet.isBusy());
        QVERIFY(!sheet.saveButton()->isEnabled());
        // While busy the spinner stands in for the button's text, and Cancel stays usable so that
        // the user can leave a slow submission.
        QVERIFY(sheet.saveButton()->text().isEmpty());
        QVERIFY(sheet.findChild<Spinner *>()->isVisible());
        QVERIFY(sheet.cancelButton()->isEnabled());

        gate.answer(std::nullopt);
        // The sheet closes when the suspended submission resumes, which may take a turn of the
        // event loop, hence the retrying check.
        QTRY_VERIFY(!sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(gate.calls, 1);
    }

    void failureStaysOpenWithEmptyField()
    {
        Gate gate;
        StepUpSheet sheet(QStringLiteral("Save limits"), std::nullopt, gate.submit());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // The second round shows that a failed try leaves the sheet ready for another. It also
        // relies on the field having been emptied: with six digits still in it, the newly typed
        // ones would be dropped.
        for (const QString &error : {QStringLiteral("That code isn't valid."), QStringLiteral("Not connected to the server.")}) {
            QTest::keyClicks(sheet.codeField(), "654321");
            QTest::keyClick(sheet.codeField(), Qt::Key_Return);
            QVERIFY(sheet.isBusy());
            gate.answer(error);
            QTRY_VERIFY(!sheet.isBusy());
            QVERIFY(sheet.isVisible());
            QCOMPARE(sheet.code(), QString());
            QVERIFY(!sheet.errorLabel()->isHidden());
            QCOMPARE(sheet.errorLabel()->text(), error);
            QCOMPARE(sheet.saveButton()->text(), QStringLiteral("Save"));
        }
        QCOMPARE(gate.calls, 2);
    }

    void cancelAndEscapeNeverSubmit()
    {
        Gate gate;
        for (bool escape : {false, true}) {
            StepUpSheet sheet(QStringLiteral("Save limits"), std::nullopt, gate.submit());
            sheet.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            // A complete code is entered first, so the sheet could submit, and the zero calls at
            // the end are due to cancelling alone.
            QTest::keyClicks(sheet.codeField(), "123456");
            if (escape)
                QTest::keyClick(sheet.codeField(), Qt::Key_Escape);
            else
                sheet.cancelButton()->click();
            QVERIFY(!sheet.isVisible());
            QCOMPARE(sheet.result(), int(QDialog::Rejected));
        }
        QCOMPARE(gate.calls, 0);
    }

    void closedWhileSubmittingIgnoresOutcome()
    {
        Gate gate;
        // Created on the heap so that the test can delete it while its submission is still
        // suspended in the Gate.
        auto *sheet = new StepUpSheet(QStringLiteral("Save limits"), std::nullopt, gate.submit());
        sheet->show();
        QTest::keyClicks(sheet->codeField(), "123456");
        QTest::keyClick(sheet->codeField(), Qt::Key_Return);
        delete sheet;
        gate.answer(QStringLiteral("late"));
        QCoreApplication::processEvents(); // the late answer lands on nothing
        // One call shows that Return really had submitted, so the deletion did fall in the middle
        // of a submission.
        QCOMPARE(gate.calls, 1);
    }
};

PLINDOR_GUI_TEST_MAIN(TestStepUpSheet)
#include "tst_stepupsheet.moc"
