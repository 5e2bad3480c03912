/*
 * Checks that tooltips show outside text literally instead of reading it as markup. Both tests go
 * through hoverTip(), which triggers a real tooltip and renders its label's text as the label
 * would, so they compare what is seen and not the string that was set. One test covers an agent
 * card's title, the other setPlainToolTip() by itself.
 */
#include "DashboardFixture.h"

#include "orchestrator/RunningEntry.h"
#include "ui/dashboard/DashboardCards.h"
#include "ui/shell/ComponentWidgets.h"

#include "support/TestMain.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>

using namespace corvane;

namespace {

// What a person sees in the tooltip `widget` shows on hover: its plain text, and whether it holds
// a picture.
std::pair<QString, bool> hoverTip(QWidget *widget)
{
    // The event is sent directly, so no mouse movement or hover delay is needed. Qt wants the same
    // point twice, in the widget's and in the screen's coordinates.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), widget->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(widget, &help);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *tip = qobject_cast<QLabel *>(top);
        // Qt shows tooltips in a top-level label of this name; a hidden one may be left from an
        // earlier tip.
        if (!tip || top->objectName() != u"qtooltip_label" || !top->isVisible())
            continue;
        QTextDocument document;
        // With AutoText a QLabel guesses the format from the text, so the same guess is made here.
        if (tip->textFormat() == Qt::RichText || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text())))
            document.setHtml(tip->text());
        else
            document.setPlainText(tip->text());
        return {document.toPlainText(), document.toHtml().contains(u"<img")};
    }
    // No visible tooltip gives an empty text, which fails the comparisons with the non-empty texts
    // below.
    return {};
}

} // namespace

class PlainToolTipsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An issue title is outside input: hovering its card shows the title as written, never a red
    // heading or a picture read from disk.
    void aCardsTitleTipShowsMarkupAsText()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        Issue issue;
        issue.id = "id-A-1";
        issue.identifier = "A-1";
        issue.title = R"(<h1><font color="red">X</font></h1><img src="/usr/share/icons/hicolor/48x48/apps/x.png">)";
        auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode,
                                                    SandboxProvider::docker, fixture.clock.wallNow());
        AgentCard card(entry, fixture.model->projects()[0], 20);
        card.resize(360, 240);
        card.show();
        settle();
        const auto [text, picture] = hoverTip(card.titleLabel());
        QCOMPARE(text, issue.title);
        QVERIFY(!picture);
    }

    void plainToolTipsKeepTheirText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("markup") << "<b>bold</b> & <i>x</i>";
        // Read as HTML, the line break and the repeated spaces would each collapse to one space.
        QTest::newRow("lines and spaces") << "first line\n  indented  twice";
        QTest::newRow("plain") << "ses_0123456789abcdef-7";
    }
    void plainToolTipsKeepTheirText()
    {
        QFETCH(QString, text);
        QWidget widget;
        widget.resize(50, 20);
        setPlainToolTip(&widget, text);
        widget.show();
        QCOMPARE(hoverTip(&widget).first, text);
        // An empty text must clear the tooltip, not leave an empty wrapper of markup behind.
        setPlainToolTip(&widget, {});
        QVERIFY(widget.toolTip().isEmpty());
    }
};

PLINDOR_GUI_TEST_MAIN(PlainToolTipsTest)
#include "tst_plaintooltips.moc"
