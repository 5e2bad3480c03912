#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/Theme.h"

#include "support/DarkPalette.h"
#include "support/TextContrast.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace corvane;

using OptSandbox = std::optional<SandboxProvider>;
using OptText = std::optional<QString>;
using OptInt = std::optional<int>;

class ComponentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows follow their keys: kept rows stay the same widgets, new ones show at once, and a
    // dropped row leaves the list at once but is freed only when the event loop gets back.
    void keyedRowsFollowTheKeys_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("one removed") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << QStringList{"a", "c"};
        QTest::newRow("reordered and added") << QStringList{"a", "b"} << QStringList{"c", "b", "a"} << QStringList{"c", "b", "a"};
        QTest::newRow("key listed twice") << QStringList{"a"} << QStringList{"b", "a", "b"} << QStringList{"b", "a"};
        QTest::newRow("all gone") << QStringList{"a", "b"} << QStringList{} << QStringList{};
    }
    void keyedRowsFollowTheKeys()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, shown);
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *heading = new QLabel(QStringLiteral("heading"), &host);
        layout->addWidget(heading);
        host.show();
        QHash<QString, QWidget *> rows;
        const auto make = [&host](const QString &key) {
            auto *row = new QWidget(&host);
            row->setObjectName(key);
            return row;
        };
        syncKeyedRows(rows, before, layout, 1, make);
        QHash<QString, QPointer<QWidget>> first;
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            first.insert(it.key(), it.value());

        syncKeyedRows(rows, after, layout, 1, make);
        QStringList laidOut;
        for (int i = 1; i < layout->count(); ++i) {
            QWidget *row = layout->itemAt(i)->widget();
            QVERIFY(row->isVisible());
            laidOut << row->objectName();
        }
        QCOMPARE(layout->itemAt(0)->widget(), heading);
        QCOMPARE(laidOut, shown);
        for (auto it = first.cbegin(); it != first.cend(); ++it) {
            QVERIFY(it.value());
            if (after.contains(it.key()))
                QCOMPARE(rows.value(it.key()), it.value().data());
            else
                QVERIFY(!it.value()->isVisible() && !rows.contains(it.key()));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            QCOMPARE(bool(it.value()), after.contains(it.key()));
    }

    // Copies stand in for drawing only where the painter maps to whole device pixels.
    void wholePixelMappingHoldsTheRatio()
    {
        for (const qreal ratio : {1.0, 2.0}) {
            QImage image(QSize(40, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            QPainter painter(&image);
            painter.translate(3.5, 2);
            const auto mapping = wholePixelMapping(painter);
            QVERIFY(mapping);
            QCOMPARE(mapping->map(QPointF(1, 1)), QPointF(4.5, 3) * ratio);
            painter.scale(2, 2);
            QVERIFY(!wholePixelMapping(painter));
            painter.resetTransform();
            painter.rotate(30);
            QVERIFY(!wholePixelMapping(painter));
        }
        QImage fractional(QSize(30, 30), QImage::Format_ARGB32_Premultiplied);
        fractional.setDevicePixelRatio(1.5);
        QPainter painter(&fractional);
        QVERIFY(!wholePixelMapping(painter));
    }

    // A shape drawn through the kept pictures looks as drawn directly, wherever it falls within a
    // pixel and at twice the pixel ratio; each look, size and position is drawn once.
    void cachedPaintingLooksAsDrawnDirectly_data()
    {
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRectF>("bounds");
        QTest::newRow("whole pixels") << QPointF(3, 4) << 1.0 << QRectF(0, 0, 120, 60);
        QTest::newRow("half pixels") << QPointF(3.5, 4.5) << 1.0 << QRectF(0.5, 0.5, 120, 60);
        QTest::newRow("a quarter") << QPointF(10.25, 7.75) << 1.0 << QRectF(0, 0, 80.5, 41.25);
        QTest::newRow("twice the ratio") << QPointF(3.5, 2) << 2.0 << QRectF(0.5, 0.5, 90, 50);
    }
    void cachedPaintingLooksAsDrawnDirectly()
    {
        QFETCH(QPointF, offset);
        QFETCH(qreal, ratio);
        QFETCH(QRectF, bounds);
        int draws = 0;
        // A smoothed rounded card with an outline, as the glass cards are drawn.
        const auto draw = [&](QPainter &painter) {
            ++draws;
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
            painter.fillPath(path, QColor(255, 255, 255, 22));
            painter.fillPath(path, QColor(80, 200, 160, 46));
            painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
            painter.drawPath(path);
            painter.restore();
        };
        auto canvas = [&] {
            QImage image(QSize(200, 120) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(30, 20, 60));
            return image;
        };
        QImage direct = canvas(), cached = canvas(), again = canvas();
        {
            QPainter painter(&direct);
            painter.translate(offset);
            draw(painter);
        }
        const QByteArray look = "test-card" + QByteArray::number(ratio) + QTest::currentDataTag();
        for (QImage *image : {&cached, &again}) {
            QPainter painter(image);
            painter.translate(offset);
            paintCached(painter, bounds, look, draw);
        }
        QCOMPARE(draws, 2); // once straight, once into the picture
        int differing = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x) {
                const QRgb a = direct.pixel(x, y), b = cached.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2
                    || std::abs(qBlue(a) - qBlue(b)) > 2)
                    ++differing;
            }
        QCOMPARE(differing, 0);
        QCOMPARE(again, cached);
        // Another size under the same look is drawn anew.
        QImage other = canvas();
        QPainter painter(&other);
        painter.translate(offset);
        paintCached(painter, bounds.adjusted(0, 0, 10, 0), look, draw);
        QCOMPARE(draws, 3);
    }

    // A row of pills given less room shows those that fit whole and leaves the rest out, never
    // half a pill ("Handing (").
    void clippedRowShowsWidgetsWholeOrNotAtAll()
    {
        QWidget window;
        auto *row = new ClippedRow(8, &window);
        auto *first = new QPushButton("Running", row);
        auto *second = new QPushButton("Handing off", row);
        first->setFixedSize(80, 20);
        second->setFixedSize(90, 20);
        row->setWidgets({first, second});
        window.show();
        for (const auto &[width, shown] : {std::pair{400, 2}, {178, 2}, {177, 1}, {80, 1}, {79, 0}}) {
            row->resize(width, 24);
            int visible = 0;
            for (QWidget *widget : {static_cast<QWidget *>(first), static_cast<QWidget *>(second)})
                if (widget->isVisible()) {
                    ++visible;
                    QVERIFY2(row->rect().contains(widget->geometry()), qPrintable(QString("%1 %2 %3 %4 in %5x%6").arg(widget->x()).arg(widget->y()).arg(widget->width()).arg(widget->height()).arg(row->width()).arg(row->height())));
                }
            QCOMPARE(visible, shown);
        }
    }

    // The empty state's symbol pulses while shown; a stat tile too narrow for its value shrinks
    // the value, down to 0.6 of its size.
    void emptyStatePulsesAndStatTilesShrink()
    {
        EmptyState empty("tray", "Nothing here", "Yet.");
        empty.show();
        QVERIFY(empty.symbol() && empty.symbol()->pulsing());
        empty.hide();
        QVERIFY(!empty.symbol()->pulsing());

        StatTile tile("Tokens", "12", "cpu", Theme::brandSky(), std::nullopt, false);
        tile.resize(200, 140);
        tile.show();
        QCOMPARE(tile.valueFontSize(), StatTile::valuePixelSize);
        tile.setValue("1,234,567,890 tokens");
        QVERIFY(tile.valueFontSize() < StatTile::valuePixelSize);
        QVERIFY(tile.valueFontSize() >= int(StatTile::valuePixelSize * 0.6));
        tile.resize(90, 140);
        QCOMPARE(tile.valueFontSize(), int(StatTile::valuePixelSize * 0.6));
        tile.resize(900, 140);
        QCOMPARE(tile.valueFontSize(), StatTile::valuePixelSize);
    }

    // One line of data cut with an ellipsis, whole in its tooltip; the session id in the middle.
    void elidedLabelsCutWithAnEllipsis()
    {
        ElidedLabel end;
        end.setFullText(QStringLiteral("Reading the tests of the whole project"));
        end.resize(end.fontMetrics().horizontalAdvance(QStringLiteral("Reading the tests")), 20);
        QVERIFY(end.shownText().endsWith(QChar(0x2026)));
        QVERIFY(end.shownText().startsWith(QStringLiteral("Reading")));
        ElidedLabel middle(nullptr, Qt::ElideMiddle);
        middle.setFullText(QStringLiteral("0123456789abcdef0123456789abcdef-turn-12"));
        middle.resize(middle.fontMetrics().horizontalAdvance(QStringLiteral("0123456789-turn-12")), 20);
        QVERIFY(middle.shownText().contains(QChar(0x2026)));
        QVERIFY(middle.shownText().endsWith(QStringLiteral("turn-12")));
        // A session id keeps its whole turn number, the ellipsis before it.
        ElidedLabel session;
        session.setFullText(QStringLiteral("7f3a91c2d4e5-turn-3"));
        session.setKeptEnd(7);
        session.resize(session.fontMetrics().horizontalAdvance(QStringLiteral("7f3a-turn-3")), 20);
        QVERIFY(session.shownText().endsWith(QString(QChar(0x2026)) + QStringLiteral("-turn-3")));
        session.resize(400, 20);
        QCOMPARE(session.shownText(), session.fullText());
    }

    void runnerBadge_data()
    {
        QTest::addColumn<RunnerKind>("runner");
        QTest::addColumn<OptSandbox>("sandbox");
        QTest::addColumn<OptText>("gateway");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("claude on host") << RunnerKind::claudeCode << OptSandbox(SandboxProvider::host) << OptText()
                                        << QStringList{"Claude Code"};
        QTest::newRow("codex in docker") << RunnerKind::codex << OptSandbox(SandboxProvider::docker) << OptText()
                                         << QStringList{"Codex", "Docker"};
        QTest::newRow("cloudflare with gateway") << RunnerKind::claudeCode << OptSandbox(SandboxProvider::cloudflare)
                                                 << OptText("gw-1") << QStringList{"Claude Code", "Cloudflare", "via gw-1"};
        QTest::newRow("host with empty gateway") << RunnerKind::codex << OptSandbox(SandboxProvider::host)
                                                 << OptText("") << QStringList{"Codex", "via "};
        QTest::newRow("no sandbox") << RunnerKind::codex << OptSandbox() << OptText() << QStringList{"Codex"};
    }
    void runnerBadge()
    {
        QFETCH(RunnerKind, runner);
        QFETCH(OptSandbox, sandbox);
        QFETCH(OptText, gateway);
        QFETCH(QStringList, texts);
        const auto pills = runnerBadgePills(runner, sandbox, gateway);
        QStringList shown;
        for (const PillSpec &pill : pills) {
            shown << pill.text;
            QVERIFY(!pill.filled);
            QCOMPARE(pill.toolTip.isEmpty(), !pill.text.startsWith("via "));
        }
        QCOMPARE(shown, texts);
        if (gateway)
            QCOMPARE(pills.last().toolTip, QStringLiteral("Model traffic routed through this gateway"));
    }

    void priorityGlyph_data()
    {
        QTest::addColumn<OptInt>("priority");
        QTest::addColumn<QString>("lit"); // one character per bar, shortest first; empty: nothing shown
        QTest::newRow("absent") << OptInt() << "";
        QTest::newRow("0") << OptInt(0) << "";
        QTest::newRow("5") << OptInt(5) << "";
        QTest::newRow("1 lights all") << OptInt(1) << "1111";
        QTest::newRow("2") << OptInt(2) << "1110";
        QTest::newRow("4 lights the shortest") << OptInt(4) << "1000";
    }
    void priorityGlyph()
    {
        QFETCH(OptInt, priority);
        QFETCH(QString, lit);
        const auto bars = priorityBars(priority);
        QCOMPARE(bars.has_value(), !lit.isEmpty());
        QWidget row;
        PriorityGlyphWidget widget(priority, &row);
        QCOMPARE(widget.isHidden(), lit.isEmpty());
        if (!bars)
            return;
        QString drawn;
        for (bool on : bars->lit)
            drawn += on ? '1' : '0';
        QCOMPARE(drawn, lit);
        QCOMPARE(bars->toolTip, QStringLiteral("Priority P%1").arg(*priority));
        const QColor expected[] = {Theme::brandCoral(), Theme::brandAmber(), Theme::brandSky(), Theme::standardGray()};
        QCOMPARE(bars->color, expected[*priority - 1]);
    }

    void timers_data()
    {
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<QString>("countdown");
        QTest::addColumn<QString>("elapsed");
        QTest::newRow("now") << qint64(0) << "due" << "0s";
        QTest::newRow("past") << qint64(-61000) << "due" << "1m 01s";
        QTest::newRow("59.9 s ahead") << qint64(59900) << "in 59s" << "0s";
        QTest::newRow("2 h ahead") << qint64(2 * 3600000 + 5 * 60000) << "in 2h 05m" << "0s";
    }
    void timers()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(QString, countdown);
        QFETCH(QString, elapsed);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        QCOMPARE(countdownText(now.addMSecs(offsetMs), now), countdown);
        QCOMPARE(elapsedText(now.addMSecs(offsetMs), now), elapsed);
    }

    void statusDotRingGrowsAndFades()
    {
        const RingState start = statusDotRing(0), end = statusDotRing(1), middle = statusDotRing(0.5);
        QCOMPARE(start.scale, 1.0);
        QCOMPARE(start.opacity, 1.0);
        QCOMPARE(end.scale, 2.6);
        QCOMPARE(end.opacity, 0.0);
        // Eased out: more than half the growth in the first half.
        QVERIFY(middle.scale > 1.8);
        QCOMPARE(shimmerPhase(0), -1.0);
        QCOMPARE(shimmerPhase(1), 1.2);
    }

    // An idle window does no work: only shown, pulsing dots, shimmers and backgrounds tick.
    void animationsRunOnlyWhileShown()
    {
        auto &ticker = AnimationTicker::instance();
        QWidget window;
        auto *still = new StatusDotWidget(Theme::brandMint(), false, 6, &window);
        auto *pulsing = new StatusDotWidget(Theme::brandMint(), true, 5, &window);
        QCOMPARE(still->size(), QSize(16, 16)); // 2.6 × 6 rounded up, with or without a pulse
        QVERIFY(!ticker.isRunning());
        window.show();
        QCOMPARE(ticker.subscriberCount(), 1);
        QVERIFY(ticker.isRunning());
        pulsing->setState(Theme::brandCoral(), false);
        QVERIFY(!ticker.isRunning());
        pulsing->setState(Theme::brandCoral(), true);
        auto *background = new AuroraBackground(1.0, &window);
        background->show();
        QCOMPARE(ticker.subscriberCount(), 2);
        window.hide();
        QCOMPARE(ticker.subscriberCount(), 0);
        QVERIFY(!ticker.isRunning());
        window.show();
        delete pulsing;
        delete background;
        QVERIFY(!ticker.isRunning());
    }

    void auroraMeshMovesOnlyItsInnerPoints()
    {
        for (double t : {0.0, 12.5, 800000000.0}) {
            const auto points = auroraMeshPoints(t);
            QCOMPARE(points[0], QPointF(0, 0));
            QCOMPARE(points[2], QPointF(1, 0));
            QCOMPARE(points[6], QPointF(0, 1));
            QCOMPARE(points[8], QPointF(1, 1));
            QCOMPARE(points[1].y(), 0.0);
            QCOMPARE(points[3].x(), 0.0);
        }
        const auto atZero = auroraMeshPoints(0);
        QCOMPARE(atZero[1].x(), 0.5);                              // a = 0.12 sin 0
        QVERIFY(qAbs(atZero[3].y() - 0.62) < 1e-6);                // b = 0.12 cos 0
        QVERIFY(qAbs(atZero[4].x() - 0.38) < 1e-6);
        // Present-day dates keep the slow drift: the points follow the exact motion to single
        // precision (a date in single precision is exact only to 64 s).
        for (double t : {800000000.0, 800000000.5, 1200000000.25}) {
            const auto points = auroraMeshPoints(t);
            QVERIFY(qAbs(points[1].x() - (0.5 + 0.12 * std::sin(t / 7))) < 1e-6);
            QVERIFY(qAbs(points[3].y() - (0.5 + 0.12 * std::cos(t / 9))) < 1e-6);
        }
        QCOMPARE(referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 1), Qt::UTC)), 60.0);
        QCOMPARE(auroraOpacity(1.0, true), 0.55);
        QCOMPARE(auroraOpacity(0.5, false), 0.175);
        const QImage mesh = renderAuroraMesh({40, 30}, 0);
        // Top-left sits on opaque indigo; the blur may soften it but not wash it out.
        QVERIFY(mesh.pixelColor(0, 0).alpha() > 120);
        QVERIFY(mesh.pixelColor(0, 0).blue() > mesh.pixelColor(0, 0).green());
    }

    void emptyStateButtonNeedsTitleAndAction_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("hasAction");
        QTest::addColumn<bool>("button");
        QTest::newRow("both") << "Add Project" << true << true;
        QTest::newRow("title only") << "Add Project" << false << false;
        QTest::newRow("action only") << QString() << true << false;
    }
    void emptyStateButtonNeedsTitleAndAction()
    {
        QFETCH(QString, title);
        QFETCH(bool, hasAction);
        QFETCH(bool, button);
        int calls = 0;
        std::function<void()> action;
        if (hasAction)
            action = [&calls] { ++calls; };
        EmptyState state("tray", "Nothing here", "Add a project to begin.", title, action);
        QCOMPARE(state.actionButton() != nullptr, button);
        if (button) {
            state.actionButton()->click();
            QCOMPARE(calls, 1);
        }
    }

    void statTileShowsADotOnlyWhenLive()
    {
        StatTile live("Agents", "3", "waveform", Theme::brandPink(), std::nullopt, true);
        StatTile still("Agents", "3", "waveform", Theme::brandPink(), QString("today"), false);
        QVERIFY(live.liveDot() && live.liveDot()->pulsing());
        QVERIFY(!still.liveDot());
    }

    void dataTextIsNeverRichText()
    {
        QLabel *label = plainLabel("<a href='file:///etc'>x</a>");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->openExternalLinks());
        delete label;
    }

    // A title in the brand's gradient (the inspector's headings, the pages' titles) reads from end
    // to end, in light and once the desktop turned dark under it.
    void gradientTitleReads()
    {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *title = new GradientTitle(QStringLiteral("Model gateway"), 13, &window);
        column->addWidget(title);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Each third of the title shows one part of the gradient: the weakest part counts.
        const auto weakest = [&window, title] {
            const QImage picture = window.grab().toImage();
            const QRect whole(title->mapTo(&window, QPoint()), QSize(title->sizeHint().width(), title->height()));
            double lowest = 21;
            for (int part = 0; part < 3; ++part)
                lowest = std::min(lowest, test::textContrast(picture, QRect(whole.left() + part * whole.width() / 3, whole.top(),
                                                                            whole.width() / 3, whole.height())));
            return lowest;
        };
        QVERIFY2(weakest() >= 4.5, qPrintable(QString::number(weakest())));
        const test::DarkScheme dark;
        QTRY_VERIFY2_WITH_TIMEOUT(weakest() >= 4.5, qPrintable(QString::number(weakest())), 10000);
    }

    // Symbols drawn once as pictures in a tone of the text are drawn again when the desktop turns
    // dark under them; a brand colour (a mark) stays what it was.
    void symbolsFollowTheScheme_data()
    {
        QTest::addColumn<int>("tone"); // 0 the text, 1 secondary, 2 tertiary, 3 a brand mark
        QTest::addColumn<bool>("button");
        for (const bool button : {false, true}) {
            const char *kind = button ? "icon button" : "symbol label";
            QTest::addRow("%s, text", kind) << 0 << button;
            QTest::addRow("%s, secondary", kind) << 1 << button;
            QTest::addRow("%s, tertiary", kind) << 2 << button;
            QTest::addRow("%s, mark", kind) << 3 << button;
        }
    }
    void symbolsFollowTheScheme()
    {
        QFETCH(int, tone);
        QFETCH(bool, button);
        const auto toneNow = [tone] {
            switch (tone) {
            case 0: return QGuiApplication::palette().color(QPalette::WindowText);
            case 1: return Theme::secondaryForeground();
            case 2: return Theme::tertiaryForeground();
            }
            return Theme::brandMint();
        };
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        QWidget *symbol = button ? static_cast<QWidget *>(iconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"),
                                                                     QStringLiteral("settings"), toneNow(), &window))
                                 : symbolLabel(QStringLiteral("checkmark.seal"), 16, toneNow(), &window);
        column->addWidget(symbol);
        window.show();
        // The most opaque pixel of the symbol's picture: its ink.
        const auto ink = [symbol, button] {
            const QImage picture = button ? static_cast<QToolButton *>(symbol)->icon().pixmap(16, 16).toImage()
                                          : static_cast<QLabel *>(symbol)->pixmap().toImage();
            QColor best(Qt::transparent);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (picture.pixelColor(x, y).alpha() > best.alpha())
                        best = picture.pixelColor(x, y);
            return QColor(best.rgb());
        };
        const QColor light = ink();
        QVERIFY(Theme::contrastRatio(light, toneNow()) < 1.1);

        const test::DarkScheme dark;
        QTRY_VERIFY2_WITH_TIMEOUT(Theme::contrastRatio(ink(), toneNow()) < 1.1, qPrintable(ink().name() + " " + toneNow().name()),
                                  10000);
        if (tone == 3)
            QCOMPARE(ink(), light);
        else
            QVERIFY(Theme::contrastRatio(ink(), QGuiApplication::palette().color(QPalette::Window)) >= 3);
    }

    // A pill, a status dot and an identifier chip given one of the scheme's tones, made in the
    // dark scheme and still shown when the desktop turns light, look as those made in the light
    // one: their wash, their text and their dot take the new scheme's tone, not the old one's.
    void paintedTonesFollowTheScheme_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("tone"); // 1 secondary, 2 tertiary, 3 a brand colour
        for (const auto &[kind, name] : {std::pair{0, "pill"}, std::pair{1, "status dot"}, std::pair{2, "chip"}})
            for (const auto &[tone, toneName] : {std::pair{1, "secondary"}, std::pair{2, "tertiary"}, std::pair{3, "brand"}})
                QTest::addRow("%s, %s", name, toneName) << kind << tone;
    }
    void paintedTonesFollowTheScheme()
    {
        QFETCH(int, kind);
        QFETCH(int, tone);
        const auto toneNow = [tone] {
            return tone == 1 ? Theme::secondaryForeground() : tone == 2 ? Theme::tertiaryForeground() : Theme::brandViolet();
        };
        const auto make = [&](QWidget *parent) -> QWidget * {
            switch (kind) {
            case 0: return new PillWidget(PillSpec{QStringLiteral("Stopped"), toneNow(), {}, false, {}}, parent);
            case 1: return new StatusDotWidget(toneNow(), false, 8, parent);
            }
            return new IdentifierChipWidget(QStringLiteral("API-12"), toneNow(), parent);
        };
        const auto picture = [](QWidget *widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
        QWidget before;
        before.setAutoFillBackground(true);
        QWidget *made = nullptr;
        {
            const test::DarkScheme dark;
            made = make(&before);
            before.show();
            QVERIFY(QTest::qWaitForWindowExposed(&before));
        }
        // Light again: one made now is what the one made in the dark should look like.
        QWidget after;
        after.setAutoFillBackground(true);
        QWidget *fresh = make(&after);
        after.show();
        QVERIFY(QTest::qWaitForWindowExposed(&after));
        QTRY_COMPARE(picture(made), picture(fresh));
    }

    // An empty state's symbol pulses: at the pulse's dip it is still seen (3:1) on the sheet it
    // stands on, in the light and after the desktop turned dark.
    void emptyStateSymbolIsSeenAtThePulsesDip_data()
    {
        QTest::addColumn<bool>("turnDark");
        QTest::newRow("light") << false;
        QTest::newRow("turned dark") << true;
    }
    void emptyStateSymbolIsSeenAtThePulsesDip()
    {
        QFETCH(bool, turnDark);
        Sheet sheet;
        sheet.setSheetWidth(420);
        sheet.contentLayout()->addWidget(new EmptyState(QStringLiteral("terminal"), QStringLiteral("The project isn't available"),
                                                        QStringLiteral("Its server may have signed you out."), {}, {}, &sheet));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        std::optional<test::DarkScheme> dark;
        if (turnDark)
            dark.emplace();
        auto *symbol = sheet.findChild<PulsingSymbol *>();
        QVERIFY(symbol);
        const auto atTheDip = [&] {
            const QColor surface = sheet.grab().toImage().pixelColor(symbol->mapTo(&sheet, QPoint(-6, symbol->height() / 2)));
            // Its picture in full (not pulsing while hidden), laid over the sheet as dimmed at the dip.
            QImage full(symbol->size(), QImage::Format_ARGB32_Premultiplied);
            full.fill(Qt::transparent);
            symbol->hide();
            symbol->render(&full, QPoint(), QRegion(), QWidget::DrawChildren);
            symbol->show();
            QImage dip(symbol->size(), QImage::Format_RGB32);
            dip.fill(surface);
            QPainter painter(&dip);
            painter.setOpacity(1 - PulsingSymbol::pulseDepth);
            painter.drawImage(0, 0, full);
            painter.end();
            return test::textContrast(dip, dip.rect());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(atTheDip() >= 3, qPrintable(QString::number(atTheDip())), 10000);
    }

    // Placeholders and links are drawn by Qt in the palette's own roles: whatever palette the
    // desktop hands over (half the text's alpha, a placeholder in the text's own colour, no link
    // colour in a dark one), the app makes the placeholder read on the field and on the window
    // yet look lighter than typed text, keeping the desktop's own where it already does; and
    // again after the desktop changes it. Typed text that does not read on its field (a grey
    // scheme's fields in a window in the back) is taken as far as it must go; the desktop's stays
    // where it reads.
    void placeholdersAndLinksReadInAnyPalette_data()
    {
        QTest::addColumn<QPalette>("given");
        QTest::addColumn<bool>("kept"); // the desktop's placeholder already reads and stands apart
        QTest::addColumn<bool>("readsInTheBack"); // a placeholder can both read and look empty there
        const auto light = [](const QColor &placeholder) {
            QPalette palette;
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::Window, QColor(0xef, 0xef, 0xef));
                palette.setColor(group, QPalette::WindowText, Qt::black);
                palette.setColor(group, QPalette::Base, Qt::white);
                palette.setColor(group, QPalette::Text, Qt::black);
                palette.setColor(group, QPalette::PlaceholderText, placeholder);
            }
            return palette;
        };
        QTest::newRow("light, the text at half alpha") << light(QColor(0, 0, 0, 128)) << false << true;
        QTest::newRow("light, a mid grey") << light(QColor(0x7f, 0x7f, 0x7f)) << false << true;
        QTest::newRow("light, the text's own colour") << light(Qt::black) << false << true;
        QTest::newRow("light, a dark grey that reads") << light(QColor(0x5c, 0x5c, 0x5c)) << true << true;
        QTest::newRow("light, half alpha that reads") << light(QColor(0, 0, 0, 170)) << true << true;
        // Short of a placeholder's margin on the window, a little.
        QTest::newRow("a desktop's dark") << test::darkPalette() << false << true;
        QPalette darkReads = test::darkPalette();
        darkReads.setColor(QPalette::PlaceholderText, QColor(0x96, 0x96, 0x9e));
        QTest::newRow("dark, a grey that reads") << darkReads << true << true;
        QPalette darkAsText = test::darkPalette();
        darkAsText.setColor(QPalette::PlaceholderText, darkAsText.color(QPalette::Text));
        QTest::newRow("dark, the text's own colour") << darkAsText << false << true;
        QPalette darkHalf = test::darkPalette();
        darkHalf.setColor(QPalette::PlaceholderText, QColor(0xec, 0xec, 0xf0, 128));
        QTest::newRow("dark, the text at half alpha") << darkHalf << false << true;
        QTest::newRow("qt6ct darker") << test::qt6ctPalette(QStringLiteral("darker")) << false << true;
        // Its window in the back: grey fields (#969696) under dark grey text, 4.3:1.
        QTest::newRow("qt6ct airy") << test::qt6ctPalette(QStringLiteral("airy")) << false << false;
    }

    void placeholdersAndLinksReadInAnyPalette()
    {
        QFETCH(QPalette, given);
        QFETCH(bool, kept);
        QFETCH(bool, readsInTheBack);
        const QPalette before = QApplication::palette();
        keepPaletteReadable();
        QApplication::setPalette(given);
        const QPalette shown = QApplication::palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor base = shown.color(group, QPalette::Base);
            const QColor window = shown.color(group, QPalette::Window);
            const QColor text = shown.color(group, QPalette::Text);
            QVERIFY2(Theme::contrastRatio(text, base) >= 4.5, qPrintable(text.name()));
            if (Theme::contrastRatio(given.color(group, QPalette::Text), given.color(group, QPalette::Base)) >= 4.5)
                QCOMPARE(text, given.color(group, QPalette::Text));
            const QColor placeholder = shown.color(group, QPalette::PlaceholderText);
            const QString seen = placeholder.name(QColor::HexArgb);
            if (group == QPalette::Active || readsInTheBack) {
                QVERIFY2(Theme::contrastRatio(Theme::over(placeholder, base), base) >= 4.5, qPrintable(seen));
                QVERIFY2(Theme::contrastRatio(Theme::over(placeholder, window), window) >= 4.5, qPrintable(seen));
            }
            QVERIFY2(Theme::contrastRatio(Theme::over(placeholder, base), shown.color(group, QPalette::Text)) >= 1.5, qPrintable(seen));
            if (kept)
                QCOMPARE(placeholder, given.color(group, QPalette::PlaceholderText));
            QVERIFY(Theme::contrastRatio(shown.color(group, QPalette::Link), window) >= 4.5);
            QCOMPARE(shown.color(group, QPalette::LinkVisited), shown.color(group, QPalette::Link));
        }
        QApplication::setPalette(before);
    }

};

PLINDOR_GUI_TEST_MAIN(ComponentsTest)
#include "tst_components.moc"
