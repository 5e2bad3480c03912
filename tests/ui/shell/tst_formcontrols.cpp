#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "ui/shell/Buttons.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Typography.h"
#include "ui/shell/WheelGuard.h"

#include "support/DarkPalette.h"
#include "support/TestMain.h"
#include "support/WheelInput.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane;

namespace {

// A page taller than its window: a field to hold the focus, then the control under test, then
// more page below, in a scroll area as every form sits in.
struct ScrolledForm
{
    QScrollArea window;
    QLineEdit *elsewhere = nullptr;
    QWidget *control = nullptr;

    explicit ScrolledForm(QWidget *widget)
    {
        window.resize(320, 240);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        elsewhere = new QLineEdit(content);
        column->addWidget(elsewhere);
        column->addSpacing(60);
        control = widget;
        column->addWidget(control);
        column->addSpacing(1200);
        window.setWidget(content);
        window.setWidgetResizable(true);
    }
    int scrolled() const { return window.verticalScrollBar()->value(); }
};

// The value a control shows, whatever its kind.
QString valueOf(QWidget *control)
{
    if (auto *stepper = qobject_cast<Stepper *>(control))
        return QString::number(stepper->value());
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentText();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(control))
        return spin->text();
    return {};
}

QWidget *makeControl(const QString &kind)
{
    if (kind == "stock picker" || kind == "picker") {
        QComboBox *combo = kind == "picker" ? new Picker : new QComboBox;
        combo->addItems({"claude", "codex", "other"});
        combo->setCurrentIndex(1);
        return combo;
    }
    if (kind == "stock stepper") {
        auto *spin = new QSpinBox;
        spin->setRange(0, 100);
        spin->setValue(20);
        return spin;
    }
    if (kind == "stock decimal stepper") {
        auto *spin = new QDoubleSpinBox;
        spin->setRange(0, 100);
        spin->setValue(2.5);
        return spin;
    }
    auto *stepper = new Stepper(1, 100, 1);
    stepper->showValue(20);
    return stepper;
}

// Relative luminance and contrast as the accessibility guidelines define them.
double luminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

QColor over(const QColor &top, const QColor &below)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class FormControlsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A wheel passing over a picker or stepper without focus scrolls the page and leaves the value,
    // the stock controls of any form included; once the user has given it the focus it steps.
    void wheelWithoutFocusScrollsThePage_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"stock picker", "stock stepper", "stock decimal stepper", "picker", "stepper"})
            QTest::newRow(kind) << QString(kind);
    }
    void wheelWithoutFocusScrollsThePage()
    {
        QFETCH(QString, kind);
        QVERIFY(WheelGuard::isInstalled()); // the tests' main installs it, as the app does
        ScrolledForm form(makeControl(kind));
        form.window.show();
        form.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form.window));
        form.elsewhere->setFocus();
        const QString before = valueOf(form.control);

        test::turnWheel(form.control, -1);
        QVERIFY2(form.scrolled() > 0, "the page did not scroll");
        QCOMPARE(valueOf(form.control), before);
        QVERIFY(!form.control->hasFocus() && !form.control->isAncestorOf(QApplication::focusWidget()));

        // Scrolled back to where the control is under the pointer, given the focus by a click.
        form.window.verticalScrollBar()->setValue(0);
        QTest::mouseClick(form.control, Qt::LeftButton, {}, QPoint(6, form.control->height() / 2));
        if (auto *combo = qobject_cast<QComboBox *>(form.control))
            combo->hidePopup();
        QTRY_VERIFY(form.control->hasFocus() || form.control->isAncestorOf(QApplication::focusWidget()));
        test::turnWheel(form.control, 1);
        QVERIFY(valueOf(form.control) != before);
        QCOMPARE(form.scrolled(), 0);
    }

    // Typed text that is not a number is refused: the value stays and nothing is reported.
    // A typed number is taken (into the range) and reported once.
    void stepperTakesNumbersOnly_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("reported");
        QTest::newRow("a word") << "five" << qint64(3) << false;
        QTest::newRow("nothing") << "" << qint64(3) << false;
        QTest::newRow("a number") << "7" << qint64(7) << true;
        QTest::newRow("grouped") << "1,000" << qint64(50) << true;
        QTest::newRow("below the range") << "-4" << qint64(0) << true;
        QTest::newRow("the format's text, of which its number is taken") << "12 failures in a row" << qint64(12) << true;
        QTest::newRow("digits then junk") << "9x" << qint64(9) << true;
    }
    void stepperTakesNumbersOnly()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, expected);
        QFETCH(bool, reported);
        Stepper stepper(0, 50, 1, [](qint64 n) {
            return n == 0 ? QStringLiteral("never") : QStringLiteral("%1 failures in a row").arg(n);
        });
        stepper.showValue(3);
        QCOMPARE(stepper.text(), QString("3 failures in a row"));
        QSignalSpy edited(&stepper, &Stepper::edited);
        stepper.show();
        stepper.setFocus();
        stepper.selectAll();
        QTest::keyClick(&stepper, Qt::Key_Backspace);
        QTest::keyClicks(&stepper, typed);
        QTest::keyClick(&stepper, Qt::Key_Return);
        QCOMPARE(stepper.value(), expected);
        QCOMPARE(stepper.text(), stepper.textFor(expected));
        QCOMPARE(edited.size(), reported ? 1 : 0);
    }

    // The arrows move by the step within the range; what the caller shows is never reported.
    void stepperStepsWithinItsRange()
    {
        Stepper stepper(100000, 1000000000, 1000000);
        QSignalSpy edited(&stepper, &Stepper::edited);
        stepper.showValue(100000);
        stepper.show();
        stepper.setFocus();
        QTest::keyClick(&stepper, Qt::Key_Down);
        QCOMPARE(stepper.value(), 100000);
        QCOMPARE(edited.size(), 0);
        QTest::keyClick(&stepper, Qt::Key_Up);
        QCOMPARE(stepper.value(), 1100000);
        stepper.showValue(999999999);
        QTest::keyClick(&stepper, Qt::Key_Up);
        QCOMPARE(stepper.value(), 1000000000);
        QCOMPARE(edited.size(), 2);
        // Near the top of 64 bits a step saturates instead of wrapping round.
        Stepper wide(1, 4611686018427387903, 4611686018427387903);
        wide.showValue(4611686018427387903);
        wide.stepBy(3);
        QCOMPARE(wide.value(), 4611686018427387903);
    }

    // One money format everywhere, whatever the locale: "$50.00", never "50.00$".
    void moneyFieldShowsDollars_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("de_DE") << "de_DE";
    }
    void moneyFieldShowsDollars()
    {
        QFETCH(QString, locale);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        MoneyField field;
        field.showAmount(50);
        QCOMPARE(field.text(), QString("$50.00"));
        field.showAmount(3.4199);
        QCOMPARE(field.text(), QString("$3.42"));
        field.showAmount(std::nullopt);
        QCOMPARE(field.text(), QString());
        QCOMPARE(field.placeholderText(), QString("USD"));
        QLocale::setDefault(before);
    }

    void amountsAreRead_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("amount"); // -1000: not an amount
        QTest::newRow("as shown") << "en_US" << "$50.00" << 50.0;
        QTest::newRow("plain") << "en_US" << "12.5" << 12.5;
        QTest::newRow("grouped") << "en_US" << "$1,234.50" << 1234.5;
        QTest::newRow("currency code") << "en_US" << "USD 7" << 7.0;
        QTest::newRow("zero") << "en_US" << "0" << 0.0;
        QTest::newRow("negative") << "en_US" << "-5" << -5.0;
        QTest::newRow("a word") << "en_US" << "five" << -1000.0;
        QTest::newRow("empty") << "en_US" << "" << -1000.0;
        QTest::newRow("a sign alone") << "en_US" << "$" << -1000.0;
        QTest::newRow("infinite") << "en_US" << "inf" << -1000.0;
        QTest::newRow("decimal comma") << "de_DE" << "1.234,50 $" << 1234.5;
        QTest::newRow("point in a comma locale") << "de_DE" << "12.5" << 12.5;
        QTest::newRow("C locale with grouping") << "C" << "$1,234.50" << 1234.5;
        // A comma that cannot group is the decimal mark, never thousands: "12,50" is not $1,250.
        QTest::newRow("decimal comma in a point locale") << "en_US" << "12,50" << 12.5;
        QTest::newRow("cents after a comma") << "en_US" << "0,99" << 0.99;
        QTest::newRow("comma grouping") << "en_US" << "1,234" << 1234.0;
        QTest::newRow("grouping of several") << "en_US" << "$1,234,567.5" << 1234567.5;
        QTest::newRow("broken grouping") << "en_US" << "1,23,456" << -1000.0;
        QTest::newRow("two decimal marks") << "en_US" << "1.2.3" << -1000.0;
        QTest::newRow("point grouping in a comma locale") << "de_DE" << "1.234" << 1234.0;
        QTest::newRow("not a number") << "en_US" << "nan" << -1000.0;
        QTest::newRow("exponent") << "en_US" << "1e3" << -1000.0;
        QTest::newRow("space grouping") << "fr_FR" << "1\u202f234,5" << 1234.5;
    }
    void amountsAreRead()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(double, amount);
        const std::optional<double> read = MoneyField::parseAmount(text, QLocale(locale));
        if (amount == -1000.0)
            QVERIFY2(!read, qPrintable(QString::number(read.value_or(0))));
        else
            QCOMPARE(read.value_or(-1), amount);
    }

    // Junk typed into the field is not handed over and the amount shows again; an amount is,
    // once; the field then shows what its caller keeps.
    void moneyFieldCommitsAmountsOnly()
    {
        MoneyField field;
        QList<double> committed;
        connect(&field, &MoneyField::committed, &field, [&](double amount) {
            committed << amount;
            field.showAmount(amount > 0 ? std::optional(amount) : std::nullopt);
        });
        field.showAmount(50);
        field.show();
        field.setFocus();
        field.selectAll();
        QTest::keyClicks(&field, "five");
        QTest::keyClick(&field, Qt::Key_Return);
        QVERIFY(committed.isEmpty());
        QCOMPARE(field.text(), QString("$50.00"));
        field.selectAll();
        QTest::keyClicks(&field, "12.5");
        QTest::keyClick(&field, Qt::Key_Return);
        QCOMPARE(committed, QList<double>{12.5});
        QCOMPARE(field.text(), QString("$12.50"));
        field.selectAll();
        QTest::keyClicks(&field, "0");
        QTest::keyClick(&field, Qt::Key_Return);
        QCOMPARE(committed, (QList<double>{12.5, 0}));
        QCOMPARE(field.text(), QString());
    }

    // A picker reports only what the user picks; what the caller shows stays quiet.
    void pickerReportsPicks()
    {
        Picker picker;
        picker.addChoice("Claude Code", "claude");
        picker.addChoice("Codex", "codex");
        QSignalSpy picked(&picker, &Picker::picked);
        QVERIFY(picker.showValue("codex"));
        QVERIFY(!picker.showValue("other"));
        QCOMPARE(picker.value().toString(), QString("codex"));
        picker.show();
        picker.setFocus();
        QTest::keyClick(&picker, Qt::Key_Up);
        QCOMPARE(picked.size(), 1);
        QCOMPARE(picked.at(0).at(0).toString(), QString("claude"));
    }

    // A glass button that is off does not look live: where the one that is on rises lighter than
    // the window, its face is flat, in light and in a dark scheme.
    void disabledGlassLooksOff_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void disabledGlassLooksOff()
    {
        QFETCH(bool, dark);
        std::optional<test::DarkScheme> scheme;
        if (dark)
            scheme.emplace();
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        auto *on = new Button("Use corvaned.yaml", ButtonKind::Glass, std::nullopt, ControlSize::Small);
        auto *off = new Button("Use corvaned.yaml", ButtonKind::Glass, std::nullopt, ControlSize::Small);
        off->setEnabled(false);
        // The same for a button of another class in the glass style.
        auto *styledOn = new QPushButton("Save");
        auto *styledOff = new QPushButton("Save");
        styleGlassButton(styledOn);
        styleGlassButton(styledOff);
        styledOff->setEnabled(false);
        for (QWidget *button : {static_cast<QWidget *>(on), static_cast<QWidget *>(off), static_cast<QWidget *>(styledOn),
                                static_cast<QWidget *>(styledOff)})
            layout->addWidget(button);
        layout->addStretch(1);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QImage picture = row.grab().toImage();
        // Above the title, inside the edge.
        const auto face = [&picture](QWidget *button) { return picture.pixelColor(button->geometry().center().x(), button->y() + 3); };
        const qreal window = row.palette().color(QPalette::Window).lightnessF();
        for (QWidget *button : {static_cast<QWidget *>(on), static_cast<QWidget *>(styledOn)})
            QVERIFY2(face(button).lightnessF() > window, qPrintable(face(button).name()));
        for (QWidget *button : {static_cast<QWidget *>(off), static_cast<QWidget *>(styledOff)})
            QVERIFY2(face(button).lightnessF() <= window,
                     qPrintable(face(button).name() + " on " + row.palette().color(QPalette::Window).name()));
    }

    // A button that is off keeps its own width in a row with room to spare (nothing beside it
    // stretches it), and its title stays readable on the window: at least 3:1 against its fill.
    void disabledButtonsStayReadableAndInPlace_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("glass") << int(ButtonKind::Glass);
        QTest::newRow("filled") << int(ButtonKind::Filled);
        QTest::newRow("plain") << int(ButtonKind::Plain);
    }
    void disabledButtonsStayReadableAndInPlace()
    {
        QFETCH(int, kind);
        QWidget row;
        row.resize(600, 40);
        auto *layout = new QHBoxLayout(&row);
        auto *button = new Button("Test Connection", ButtonKind(kind), Theme::brandIndigo());
        auto *result = new QLabel("the last result");
        layout->addWidget(button);
        layout->addWidget(result, 1);
        result->hide();
        button->setEnabled(false);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(button->width(), button->sizeHint().width());
        const QColor window = row.palette().color(QPalette::Window);
        const QColor background = over(button->fillColor(), window);
        const QColor text = over(button->textColor(), background);
        QVERIFY2(contrast(text, background) >= 3.0, qPrintable(QString::number(contrast(text, background))));
        if (ButtonKind(kind) == ButtonKind::Filled) // off, it drops its tint instead of fading it
            QVERIFY(button->fillColor().hslSaturationF() < 0.1);
    }

    // A symbol after the title and a menu's chevron keep their gap from the title and stay
    // inside the padding, clear of the rounded corners.
    void symbolsKeepTheirGap_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << int(ControlSize::Small);
        QTest::newRow("regular") << int(ControlSize::Regular);
        QTest::newRow("large") << int(ControlSize::Large);
    }
    void symbolsKeepTheirGap()
    {
        QFETCH(int, size);
        Button add("Add check", ButtonKind::Glass, std::nullopt, ControlSize(size));
        add.setTrailingSymbol("plus");
        add.resize(add.sizeHint());
        Button::ContentRects rects = add.contentRects();
        QVERIFY(rects.trailing.left() - rects.text.right() >= Button::symbolGap - 0.5);
        QVERIFY(rects.text.left() >= 8 && rects.trailing.right() <= add.width() - 8);

        auto *menu = new QMenu;
        menu->addAction("cargo test");
        Button *suggested = menuButton("Suggested for this repo", menu, ButtonKind::Glass, ControlSize(size));
        suggested->resize(suggested->sizeHint());
        rects = suggested->contentRects();
        QVERIFY(rects.chevron.left() - rects.text.right() >= Button::symbolGap - 0.5);
        const qreal corner = ControlSize(size) == ControlSize::Large ? 17 * 0.6 : 6;
        QVERIFY2(rects.chevron.right() <= suggested->width() - corner,
                 qPrintable(QString("%1 of %2").arg(rects.chevron.right()).arg(suggested->width())));
        delete suggested;
    }

    // A button of a symbol alone, with its menu's chevron or without, and a path that cuts its
    // title in the middle keep all they draw inside the button, at the tests' font and at a
    // desktop's larger ones: the "…" of a project's actions shows no chevron, as menus whose
    // indicator is hidden do.
    void contentStaysInside_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("the tests' font") << 0;
        QTest::newRow("10 pt") << 10;
        QTest::newRow("13 pt") << 13;
    }
    void contentStaysInside()
    {
        QFETCH(int, points);
        const QFont before = QApplication::font();
        if (points > 0)
            QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), points));
        const auto inside = [](const Button &button) {
            const Button::ContentRects rects = button.contentRects();
            QRectF drawn;
            for (const QRectF &part : {rects.leading, rects.text, rects.trailing, rects.chevron})
                if (!part.isEmpty())
                    drawn |= part;
            return QRectF(button.rect()).contains(drawn);
        };
        for (const bool indicator : {true, false}) {
            Button *actions = menuButton(QString(), new QMenu, ButtonKind::Glass, ControlSize::Large);
            actions->setSymbol(QStringLiteral("ellipsis"));
            actions->setMenuIndicatorShown(indicator);
            actions->resize(actions->sizeHint());
            QVERIFY2(inside(*actions), indicator ? "with the chevron" : "without it");
            QCOMPARE(actions->contentRects().chevron.isEmpty(), !indicator);
            delete actions;
        }
        Button path(QStringLiteral("~/src/projects/a-rather-long-name/app"), ButtonKind::Plain, std::nullopt, ControlSize::Small);
        path.setSymbol(QStringLiteral("folder"));
        path.setElidesText(true);
        QFont code(QStringLiteral("monospace"));
        code.setStyleHint(QFont::Monospace);
        code.setPointSizeF(uiFont(11).pointSizeF());
        path.setFont(code);
        for (const int width : {path.sizeHint().width(), 160, path.minimumSizeHint().width()}) {
            path.resize(width, path.sizeHint().height());
            QVERIFY2(inside(path), qPrintable(QString::number(width)));
            // The title is drawn in the font the button was given, and fits the room it has.
            const QFontMetricsF metrics(code, &path);
            QVERIFY(path.contentRects().text.width() <= metrics.horizontalAdvance(path.text()) + 0.5);
            QVERIFY(path.contentRects().text.height() >= metrics.height() - 0.5);
        }
        QApplication::setFont(before);
    }
};

PLINDOR_GUI_TEST_MAIN(FormControlsTest)
#include "tst_formcontrols.moc"
