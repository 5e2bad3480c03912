/*
 * Checks the colours, texts and contrast rules that the functions of Theme return. Most checks are
 * tables: Qt Test calls a slot's _data function first, then runs the slot once per row, and QFETCH
 * reads the row's columns by name. Expected colours are component triples written out here, apart
 * from Theme, so that a component changed there shows up as a failure. The later checks measure
 * contrast on a set of surfaces instead of comparing with fixed colours. The slots pass no state
 * to each other; the one process-wide setting touched is the default locale, which its test puts
 * back.
 */
#include "ui/shell/Theme.h"

#include "support/DarkPalette.h"
#include "support/TestMain.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

using Rgb = std::array<double, 3>;

// The tolerance absorbs QColor's 16-bit storage of each component but is tighter than 8-bit
// rounding: violet's green of 0.37 stored as 94/255 would be 0.3686, off by 0.0014, and fail.
// Alpha is compared too, so a translucent colour does not pass for an opaque one unless the caller
// gives its alpha.
bool sameRgb(const QColor &color, Rgb expected, double alpha = 1.0)
{
    return std::abs(color.redF() - expected[0]) < 1e-3 && std::abs(color.greenF() - expected[1]) < 1e-3
        && std::abs(color.blueF() - expected[2]) < 1e-3 && std::abs(color.alphaF() - alpha) < 1e-3;
}

// The first seven are compared with the brand functions. The eighth serves only as the project
// colour at index 7, and cancelledGray only as the colour of the Cancelled state.
const Rgb indigo{0.38, 0.36, 0.98}, violet{0.62, 0.37, 0.97}, pink{0.93, 0.36, 0.68}, mint{0.25, 0.82, 0.62},
    amber{1.0, 0.70, 0.25}, coral{1.0, 0.38, 0.40}, sky{0.30, 0.68, 1.0}, cancelledGray{0.55, 0.55, 0.55},
    eighth{0.20, 0.75, 0.85};

} // namespace

// Qt Test finds the tests through the meta-object, so they must stay private slots, and a data
// function must carry its slot's exact name plus _data, or the slot runs without rows and QFETCH
// fails.
class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void brandColoursAreTheExactComponents()
    {
        QVERIFY(sameRgb(Theme::brandIndigo(), indigo));
        QVERIFY(sameRgb(Theme::brandViolet(), violet));
        QVERIFY(sameRgb(Theme::brandPink(), pink));
        QVERIFY(sameRgb(Theme::brandMint(), mint));
        QVERIFY(sameRgb(Theme::brandAmber(), amber));
        QVERIFY(sameRgb(Theme::brandCoral(), coral));
        QVERIFY(sameRgb(Theme::brandSky(), sky));
    }

    // The palette repeats every eight indexes, and a negative index counts by its magnitude: -3
    // gives the colour of 3, and -15 gives 15 % 8 = 7. A modulo that wraps from the end would give
    // 5 and 1 instead, which is what the negative rows tell apart.
    void projectColour_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<Rgb>("rgb");
        QTest::newRow("0") << qint64(0) << indigo;
        QTest::newRow("3") << qint64(3) << amber;
        QTest::newRow("-3") << qint64(-3) << amber;
        QTest::newRow("7") << qint64(7) << eighth;
        QTest::newRow("8 wraps") << qint64(8) << indigo;
        QTest::newRow("15") << qint64(15) << eighth;
        QTest::newRow("-15") << qint64(-15) << eighth;
        // The lowest qint64 has no positive counterpart, so plain negation would overflow. Its
        // magnitude, 2^63, is a multiple of 8, hence the colour of index 0.
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << indigo;
    }
    void projectColour()
    {
        QFETCH(qint64, index);
        // The Rgb alias is needed here: the comma in std::array<double, 3> would split the macro's
        // arguments.
        QFETCH(Rgb, rgb);
        QVERIFY(sameRgb(Theme::projectColor(index), rgb));
    }

    // Colour and symbol are matched by separate rules. The colour accepts more spellings, such as
    // "IN-PROGRESS", "unstarted" or "review", for which the symbol falls back to circle.dashed. A
    // name that neither knows gets indigo and that same symbol.
    void stateColourAndSymbol_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Rgb>("rgb");
        QTest::addColumn<QString>("symbol");
        // Surrounding white space, a newline included, and letter case do not matter to either
        // lookup.
        QTest::newRow("padded in progress") << " In Progress\n" << violet << "circle.lefthalf.filled";
        QTest::newRow("IN-PROGRESS: colour only") << "IN-PROGRESS" << violet << "circle.dashed";
        QTest::newRow("todo") << "Todo" << sky << "circle";
        QTest::newRow("unstarted: colour only") << "unstarted" << sky << "circle.dashed";
        QTest::newRow("human review") << "Human Review" << amber << "eye.circle";
        QTest::newRow("review: colour only") << "review" << amber << "circle.dashed";
        QTest::newRow("done") << "Done" << mint << "checkmark.circle.fill";
        QTest::newRow("completed: colour only") << "Completed" << mint << "circle.dashed";
        QTest::newRow("cancelled") << "Cancelled" << cancelledGray << "xmark.circle";
        QTest::newRow("empty") << "" << indigo << "circle.dashed";
        QTest::newRow("unknown") << "Blocked" << indigo << "circle.dashed";
    }
    void stateColourAndSymbol()
    {
        QFETCH(QString, state);
        QFETCH(Rgb, rgb);
        QFETCH(QString, symbol);
        QVERIFY(sameRgb(Theme::stateColor(state), rgb));
        QCOMPARE(Theme::stateSymbol(state), symbol);
    }

    void backlogIsTheStandardGray()
    {
        QCOMPARE(Theme::stateColor("backlog"), Theme::standardGray());
        QCOMPARE(Theme::stateSymbol("backlog"), QStringLiteral("tray"));
    }

    // A positive offset lies in the future. Less than ten seconds either way reads "just now", and
    // exactly ten seconds is the first distance that is counted.
    void relativeTime_data()
    {
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("9.9 s ahead") << qint64(9900) << "just now";
        QTest::newRow("9.9 s ago") << qint64(-9900) << "just now";
        QTest::newRow("10 s ago") << qint64(-10000) << "10 sec. ago";
        // 303000 ms is 5 minutes and 3 seconds; the text keeps the largest unit and drops the
        // rest.
        QTest::newRow("in 5 min") << qint64(5 * 60000 + 3000) << "in 5 min.";
        QTest::newRow("2 h ago") << qint64(-2 * 3600000) << "2 hr. ago";
        QTest::newRow("1 day ago") << qint64(-86400000) << "1 day ago";
        QTest::newRow("3 days ago") << qint64(-3 * 86400000LL) << "3 days ago";
    }
    void relativeTime()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(QString, text);
        // Both instants are passed in, so the result does not depend on when the test runs.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        QCOMPARE(Theme::relativeTimeText(now.addMSecs(offsetMs), now), text);
    }

    // Fractions are cut, not rounded, so 59.9 stays below the minute. From 60 s the seconds are
    // padded to two digits, and from 3600 s the text turns to hours and minutes, with hours never
    // folded into days.
    void duration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59.9") << 59.9 << "59s";
        QTest::newRow("60") << 60.0 << "1m 00s";
        QTest::newRow("303") << 303.0 << "5m 03s";
        QTest::newRow("3599") << 3599.0 << "59m 59s";
        QTest::newRow("3600") << 3600.0 << "1h 00m";
        QTest::newRow("27 h unwrapped") << 27 * 3600.0 << "27h 00m";
        QTest::newRow("negative") << -5.0 << "0s";
        // Every ordered comparison with NaN is false, so a check for negative values alone would
        // not catch this row.
        QTest::newRow("nan") << std::nan("") << "0s";
        // Infinity is held at the largest qint64 number of seconds: 9223372036854775807 / 3600
        // gives 2562047788015215 hours, and the remaining 1807 s give 30 minutes.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "2562047788015215h 30m";
    }
    void duration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(Theme::durationText(seconds), text);
    }

    // Each row feeds two unrelated functions, so the token and dollar halves have nothing to do
    // with each other. Thousands keep one decimal unless it is zero (1050 gives 1.1k, 1000 gives
    // 1k); millions keep two.
    void tokensAndMoney_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<QString>("tokenText");
        QTest::addColumn<double>("dollars");
        QTest::addColumn<QString>("moneyText");
        QTest::newRow("999 / 0") << qint64(999) << "999" << 0.0 << "$0.00";
        QTest::newRow("1000 / 0.004") << qint64(1000) << "1k" << 0.004 << "<$0.01";
        QTest::newRow("1050 / 0.01") << qint64(1050) << "1.1k" << 0.01 << "$0.01";
        QTest::newRow("12345 / 12.5") << qint64(12345) << "12.3k" << 12.5 << "$12.50";
        // The unit is chosen from the count before rounding: 999999 is still under a million, so
        // 999.999 thousand rounds up to 1000k. A negative amount does not take the "<$0.01" form,
        // which is for amounts between zero and one cent.
        QTest::newRow("999999 / -1") << qint64(999999) << "1000k" << -1.0 << "$-1.00";
        QTest::newRow("1000000") << qint64(1000000) << "1.00M" << 1000.0 << "$1000.00";
        // Half a cent would round up to $0.01, yet it shows as less than a cent because the amount
        // itself is compared.
        QTest::newRow("2500000") << qint64(2500000) << "2.50M" << 0.005 << "<$0.01";
    }
    void tokensAndMoney()
    {
        QFETCH(qint64, tokens);
        QFETCH(QString, tokenText);
        QFETCH(double, dollars);
        QFETCH(QString, moneyText);
        QCOMPARE(Theme::tokenCountText(tokens), tokenText);
        QCOMPARE(Theme::costText(dollars), moneyText);
    }

    // A field shows the same dollars as every cost text, in any locale, and never rounds an
    // amount away ("<$0.01" is a display, not a value).
    void moneyTextIsDollarsInEveryLocale()
    {
        const QLocale before;
        // German and French write a decimal comma, so a text formatted with the default locale
        // would differ from the expected one there.
        for (const char *name : {"C", "de_DE", "fr_FR"}) {
            QLocale::setDefault(QLocale(name));
            QCOMPARE(Theme::moneyText(50), QString("$50.00"));
            // moneyText has no form for amounts under a cent: 0.004 gives $0.00 here, while
            // costText gives <$0.01 for it in the table above.
            QCOMPARE(Theme::moneyText(0.004), QString("$0.00"));
            QCOMPARE(Theme::costText(3.42), QString("$3.42"));
        }
        QLocale::setDefault(before);
    }

    void abbreviatedHome_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        QTest::newRow("under home") << "/home/me/src/app" << "/home/me" << "~/src/app";
        QTest::newRow("home itself") << "/home/me" << "/home/me" << "~";
        QTest::newRow("elsewhere") << "/srv/app" << "/home/me" << "/srv/app";
        // Replacement is not limited to the start of the path: both occurrences turn into a tilde,
        // which leaves "~/x~".
        QTest::newRow("every occurrence") << "/home/me/x/home/me" << "/home/me" << "~/x~";
        QTest::newRow("no home") << "/home/me/src" << "" << "/home/me/src";
    }
    void abbreviatedHome()
    {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QCOMPARE(Theme::abbreviatedHome(path, home), shown);
    }

    // Every colour the kit hands out for text, on every surface text sits on, in light and dark:
    // the readable step lifts it to 4.5:1 and keeps its hue.
    void readableTextReadsOnEverySurface_data()
    {
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<bool>("dark");
        const QList<std::pair<const char *, QColor>> roles = {
            {"indigo", Theme::brandIndigo()}, {"violet", Theme::brandViolet()}, {"pink", Theme::brandPink()},
            {"mint", Theme::brandMint()},     {"amber", Theme::brandAmber()},   {"coral", Theme::brandCoral()},
            {"sky", Theme::brandSky()},       {"gray", Theme::standardGray()},  {"link", Theme::linkColor()},
            {"error", Theme::errorColor()},   {"accent", Theme::accent()},      {"black", QColor(Qt::black)},
            {"white", QColor(Qt::white)},     {"translucent", Theme::withOpacity(Theme::brandMint(), 0.3)},
        };
        // Each role gives a light and a dark row, 28 in all, named so that a failure tells both.
        for (const auto &[name, tint] : roles)
            for (const bool dark : {false, true})
                QTest::addRow("%s %s", name, dark ? "dark" : "light") << tint << dark;
    }
    void readableTextReadsOnEverySurface()
    {
        QFETCH(QColor, tint);
        QFETCH(bool, dark);
        const QPalette palette = dark ? test::darkPalette() : QApplication::palette();
        // The light rows use the application's own palette, so this also fails when that palette
        // is dark, instead of testing dark twice.
        QCOMPARE(Theme::isDark(palette), dark);
        const QColor window = palette.color(QPalette::Window), text = palette.color(QPalette::WindowText);
        // The window, a list's base, glass and a tinted card (the window lifted toward the text).
        const QList<QColor> surfaces = {window, palette.color(QPalette::Base), Theme::mix(window, text, dark ? 0.25 : 0.1)};
        // The function sees only the palette, so a single ink has to reach 4.5:1 on all three
        // surfaces.
        const QColor ink = Theme::readableText(tint, palette);
        // A translucent tint must come back opaque, since its contrast would otherwise depend on
        // what lies beneath it.
        QCOMPARE(ink.alpha(), 255);
        for (const QColor &surface : surfaces)
            QVERIFY2(Theme::contrastRatio(ink, surface) >= 4.5,
                     qPrintable(QStringLiteral("%1 on %2: %3").arg(ink.name(), surface.name()).arg(Theme::contrastRatio(ink, surface))));
        // On the colour's own wash (a badge, a chip, a tinted row) it reads as well; the kit washes
        // only in colours (a wash of white on glass in dark leaves no room for 4.5:1 either way).
        const bool colour = QColor(tint.rgb()).hsvSaturation() > 0;
        for (const qreal opacity : {0.05, 0.14, 0.2}) {
            if (!colour)
                break;
            const QColor wash = Theme::withOpacity(tint, opacity);
            // The wash is handed over as well, because it shifts the background toward the tint
            // and so lowers the contrast; the check below measures against the wash laid over each
            // surface.
            const QColor onWash = Theme::readableText(tint, palette, wash);
            for (const QColor &surface : surfaces)
                QVERIFY(Theme::contrastRatio(onWash, Theme::over(wash, surface)) >= 4.5);
        }
        const QColor opaque(tint.rgb());
        // Hue is compared only where it means something: the tint must be clearly saturated, and
        // the ink must not have moved almost all the way to the text colour, where tiny component
        // differences swing the hue.
        if (opaque.hsvSaturation() > 100 && Theme::contrastRatio(ink, text) > 1.5)
            QVERIFY(std::abs(ink.hsvHue() - opaque.hsvHue()) <= 8);
    }

    // On a surface of its own (a diff row, a console, a picture) a colour turns toward whichever
    // of black and white that surface needs, and a colour that reads already stays as it is.
    void readableOnASurface_data()
    {
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<QColor>("surface");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("coral on dark red") << Theme::brandCoral() << QColor(0x4a, 0x1c, 0x1f) << false;
        QTest::newRow("mint on light green") << Theme::brandMint() << QColor(0xdf, 0xf5, 0xe8) << false;
        QTest::newRow("gray on the console") << Theme::standardGray() << Theme::consoleFill() << false;
        // By the WCAG formula amber on white has only about 1.8:1, so it must be darkened.
        QTest::newRow("amber on white") << Theme::brandAmber() << QColor(Qt::white) << false;
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << true;
        QTest::newRow("console text") << Theme::consoleText() << Theme::consoleFill() << true;
    }
    void readableOnASurface()
    {
        QFETCH(QColor, tint);
        QFETCH(QColor, surface);
        QFETCH(bool, unchanged);
        const QColor ink = Theme::readableOn(tint, surface);
        QVERIFY(Theme::contrastRatio(ink, surface) >= 4.5);
        // A false flag asserts nothing further; it does not claim that the colour moved.
        if (unchanged)
            QCOMPARE(ink, QColor(tint.rgb()));
    }

    // Style sheets read the alpha as 0…255; a colour at full opacity stays opaque.
    void styleSheetColours()
    {
        QCOMPARE(Theme::css(QColor(10, 20, 30)), QString("rgba(10,20,30,255)"));
        // Half of 255 is 127.5, which comes out as 128.
        QCOMPARE(Theme::css(Theme::withOpacity(QColor(10, 20, 30), 0.5)), QString("rgba(10,20,30,128)"));
    }
};

// The generated .moc is included because the Q_OBJECT class is declared in a .cpp file; without it
// the meta-object code would be missing at link time.
PLINDOR_GUI_TEST_MAIN(ThemeTest)
#include "tst_theme.moc"
