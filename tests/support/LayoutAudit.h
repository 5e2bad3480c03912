#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QLayout>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStringList>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <QtMath>

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"

namespace corvane::test {

// What a laid-out window shows cut or piled up, found from the widgets' own size hints rather than
// from pixels: a button given less width than its text and icon take, a one-line label narrower
// than its text (or a wrapping one shorter than its lines), and widgets a row or column lays side
// by side that cover one another or run out of their parent (a row squeezed below what its
// fixed-size chips need), what a list without a sideways scroll bar holds past its width, and a
// sentence an eliding label cuts (a data text it marks as such may lose its end), a list's row
// widget lower than it needs, a table's heading cut or columns past its edge, and an empty
// field's placeholder cut. Each
// fault names the widget by its class, object name and text, so a failing test says where.
class LayoutAudit
{
public:
    // Lets the posted layout requests of `root`'s window run, so the geometry is the shown one.
    static void settle(QWidget *root)
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        if (root && root->layout())
            root->layout()->activate();
    }

    // Every fault under `root`, itself included; hidden widgets and what a scroll area scrolls out
    // of sight are left out only where they are not shown at all.
    static QStringList faults(QWidget *root)
    {
        QStringList found;
        visit(root, found);
        return found;
    }

    static QString describe(const QWidget *widget)
    {
        QString text;
        if (auto *button = qobject_cast<const QAbstractButton *>(widget))
            text = button->text();
        else if (auto *label = qobject_cast<const QLabel *>(widget))
            text = label->text();
        QString name = QString::fromUtf8(widget->metaObject()->className());
        if (!widget->objectName().isEmpty())
            name += QLatin1Char('#') + widget->objectName();
        if (!text.isEmpty())
            name += QStringLiteral(" \"%1\"").arg(text.left(60));
        return name;
    }

private:
    static bool shown(const QWidget *widget) { return widget->isVisible() && !widget->size().isEmpty(); }

    static void visit(QWidget *widget, QStringList &found)
    {
        if (!widget->isVisible())
            return;
        checkWidget(widget, found);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget); area && !area->horizontalScrollBar()->isVisible())
            for (QObject *child : area->viewport()->children())
                if (auto *content = qobject_cast<QWidget *>(child))
                    checkInSight(area->viewport(), content, found);
        // A table's headings read whole, and its columns stay within its width: one past the edge
        // is out of sight until the user scrolls sideways to look for it.
        if (auto *table = qobject_cast<QTableView *>(widget); table && table->horizontalHeader()->isVisible()) {
            const QHeaderView *header = table->horizontalHeader();
            for (int column = 0; column < header->count(); ++column) {
                if (header->isSectionHidden(column))
                    continue;
                const QString heading = table->model()->headerData(column, Qt::Horizontal).toString();
                if (header->sectionSize(column) < header->sectionSizeHint(column))
                    found << QStringLiteral("%1: the heading \"%2\" is cut: %3 wide, needs %4")
                                 .arg(describe(table), heading)
                                 .arg(header->sectionSize(column))
                                 .arg(header->sectionSizeHint(column));
            }
            if (header->length() > table->viewport()->width())
                found << QStringLiteral("%1: its columns take %2 px of %3").arg(describe(table)).arg(header->length()).arg(table->viewport()->width());
        }
        // A list's or table's row widget gets the row's height: one kept from another font cuts
        // its text through.
        if (auto *view = qobject_cast<QAbstractItemView *>(widget))
            for (QObject *child : view->viewport()->children())
                if (auto *row = qobject_cast<QWidget *>(child); row && shown(row) && row->height() < row->minimumSizeHint().height())
                    found << QStringLiteral("%1 is cut: %2 high, needs %3")
                                 .arg(describe(row))
                                 .arg(row->height())
                                 .arg(row->minimumSizeHint().height());
        if (QLayout *layout = widget->layout())
            checkLayout(widget, layout, found);
        for (QObject *child : widget->children())
            if (auto *childWidget = qobject_cast<QWidget *>(child); childWidget && !childWidget->isWindow())
                visit(childWidget, found);
    }

    // What a scroll area without a sideways bar holds must lie within its width: a row wider than
    // the list has its end (a count, a badge) out of sight for good.
    static void checkInSight(QWidget *viewport, QWidget *widget, QStringList &found)
    {
        if (!shown(widget))
            return;
        const QRect place(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        if (place.left() < 0 || place.right() >= viewport->width()) {
            found << QStringLiteral("%1 runs out of sight: %2 to %3 in a list %4 wide")
                         .arg(describe(widget))
                         .arg(place.left())
                         .arg(place.right() + 1)
                         .arg(viewport->width());
            return;
        }
        for (QObject *child : widget->children())
            if (auto *inner = qobject_cast<QWidget *>(child); inner && !inner->isWindow())
                checkInSight(viewport, inner, found);
    }

    static void checkWidget(QWidget *widget, QStringList &found)
    {
        if (widget->size().isEmpty())
            return;
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            auto *tool = qobject_cast<QToolButton *>(button);
            const bool showsText = !button->text().isEmpty() && !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
            // A stock button needs its size hint; one that cuts its own title with an ellipsis
            // says how far it can go in its minimum size hint.
            const int needs = std::min(button->sizeHint().width(), button->minimumSizeHint().width());
            if (showsText && button->width() < needs)
                found << QStringLiteral("%1 is cut: %2 wide, needs %3").arg(describe(button)).arg(button->width()).arg(needs);
            return;
        }
        // Wrapped text of its own drawing: a message takes all the lines it needs, a data text
        // may end its last line with an ellipsis, neither is given less height than its lines.
        if (auto *fade = qobject_cast<CrossFadeText *>(widget)) {
            if (!fade->text().isEmpty() && fade->height() < fade->heightForWidth(fade->width()))
                found << QStringLiteral("%1 \"%2\" is cut: %3 high, needs %4")
                             .arg(describe(fade), fade->text().left(60))
                             .arg(fade->height())
                             .arg(fade->heightForWidth(fade->width()));
            return;
        }
        // An empty field's placeholder says what goes in it: it reads whole.
        if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            if (field->text().isEmpty() && !field->placeholderText().isEmpty()) {
                QStyleOptionFrame option;
                option.initFrom(field);
                option.rect = field->rect();
                option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
                const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).marginsRemoved(field->textMargins());
                const int room = text.width() - 2 * 2; // the line edit's own margin each side
                const int needs = field->fontMetrics().horizontalAdvance(field->placeholderText());
                if (room < needs)
                    found << QStringLiteral("%1: the placeholder \"%2\" is cut: %3 wide, needs %4")
                                 .arg(describe(field), field->placeholderText())
                                 .arg(room)
                                 .arg(needs);
            }
            return;
        }
        auto *label = qobject_cast<QLabel *>(widget);
        if (!label || label->text().isEmpty())
            return;
        // An eliding label may cut a data text (a path, a title); a sentence it must show whole.
        if (auto *elided = qobject_cast<ElidedLabel *>(label)) {
            if (!elided->isDataText() && elided->shownText() != elided->fullText())
                found << QStringLiteral("%1 is cut to \"%2\"").arg(describe(elided), elided->shownText());
            return;
        }
        // A label that cuts its own text says so with an ellipsis; any other text must fit.
        if (!label->wordWrap()) {
            const int needs = textWidth(label);
            if (label->contentsRect().width() < needs)
                found << QStringLiteral("%1 is cut: %2 wide, needs %3")
                             .arg(describe(label))
                             .arg(label->contentsRect().width())
                             .arg(needs);
        } else if (label->height() < label->heightForWidth(label->width()) - 1) {
            found << QStringLiteral("%1 is cut: %2 high, needs %3")
                         .arg(describe(label))
                         .arg(label->height())
                         .arg(label->heightForWidth(label->width()));
        }
    }

    // The width of a one-line label's text, its indent and margin included, as QLabel lays it out.
    static int textWidth(const QLabel *label)
    {
        if (!label->pixmap().isNull() || label->text().isEmpty())
            return 0;
        const bool rich = label->textFormat() == Qt::RichText
                          || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        int width = 0;
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(label->text());
            width = qCeil(document.idealWidth());
        } else {
            width = label->fontMetrics().horizontalAdvance(label->text().section(QLatin1Char('\n'), 0, 0));
            for (const QString &line : label->text().split(QLatin1Char('\n')))
                width = std::max(width, label->fontMetrics().horizontalAdvance(line));
        }
        const int indent = label->indent() < 0 ? (label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0)
                                               : label->indent();
        return width + 2 * label->margin() + indent;
    }

    // Side-by-side children of a row, a column or a flow must not cover one another. A grid's
    // cell may stack an overlay on what is under it, and a stacked layout shows one at a time, so
    // those are left alone; the rows and columns inside a grid are checked on their own.
    static void checkLayout(QWidget *owner, QLayout *layout, QStringList &found)
    {
        const bool sideBySide = !qobject_cast<QStackedLayout *>(layout) && !qobject_cast<QGridLayout *>(layout)
                                && !qobject_cast<QFormLayout *>(layout);
        if (sideBySide) {
            QList<QWidget *> shownItems;
            QList<QRect> places;
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem *item = layout->itemAt(i);
                if (QWidget *child = item->widget()) {
                    if (shown(child)) {
                        if (!owner->rect().contains(child->geometry()))
                            found << QStringLiteral("%1 runs out of %2").arg(describe(child), describe(owner));
                        shownItems << child;
                        places << child->geometry();
                    }
                } else if (QLayout *inner = item->layout()) {
                    // A nested row takes the place its widgets really cover.
                    QRect covered;
                    for (QWidget *child : widgetsOf(inner))
                        covered |= child->geometry();
                    if (!covered.isEmpty()) {
                        shownItems << nullptr;
                        places << covered;
                    }
                }
            }
            for (int a = 0; a < places.size(); ++a)
                for (int b = a + 1; b < places.size(); ++b)
                    if (places[a].intersects(places[b]))
                        found << QStringLiteral("%1 and %2 overlap in %3")
                                     .arg(shownItems[a] ? describe(shownItems[a]) : QStringLiteral("a nested row"),
                                          shownItems[b] ? describe(shownItems[b]) : QStringLiteral("a nested row"),
                                          describe(owner));
        }
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout *inner = layout->itemAt(i)->layout())
                checkLayout(owner, inner, found);
    }

    static QList<QWidget *> widgetsOf(QLayout *layout)
    {
        QList<QWidget *> widgets;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *child = item->widget(); child && shown(child))
                widgets << child;
            else if (QLayout *inner = item->layout())
                widgets << widgetsOf(inner);
        }
        return widgets;
    }
};

} // namespace corvane::test
