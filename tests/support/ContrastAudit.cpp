#include "support/ContrastAudit.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <array>
#include <cmath>

namespace corvane::test {

namespace {

// One text to read: where it shows, what it says, how large, and the colour its widget means.
struct Sample
{
    QWidget *widget;
    QString text;
    QRect rect; // window coordinates
    QFont font;
    QColor declared;
};

bool isLarge(const QFont &font)
{
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    return pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

QRect inWindow(QWidget *widget, QWidget *window, const QRect &local)
{
    // Only what the widget can paint: not what its ancestors clip or its siblings cover.
    const QRect visible = local.intersected(widget->visibleRegion().boundingRect());
    if (visible.isEmpty())
        return {};
    return visible.translated(widget->mapTo(window, QPoint(0, 0)));
}

void addItemViewSamples(QAbstractItemView *view, QWidget *window, QList<Sample> &samples)
{
    QAbstractItemModel *model = view->model();
    if (!model)
        return;
    QWidget *viewport = view->viewport();
    const int rows = std::min(model->rowCount(), 60);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data(Qt::DisplayRole).toString().trimmed();
            // A cell that holds a widget shows the widget, which is read on its own.
            if (text.isEmpty() || view->indexWidget(index))
                continue;
            const QRect rect = inWindow(viewport, window, view->visualRect(index));
            if (rect.isEmpty())
                continue;
            const QVariant font = index.data(Qt::FontRole);
            const QVariant brush = index.data(Qt::ForegroundRole);
            samples.append({view, text, rect, font.isValid() ? font.value<QFont>() : view->font(),
                            brush.isValid() ? brush.value<QBrush>().color() : view->palette().color(QPalette::Text)});
        }
}

void addHeaderSamples(QHeaderView *header, QWidget *window, QList<Sample> &samples)
{
    QAbstractItemModel *model = header->model();
    if (!model || header->isHidden())
        return;
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section))
            continue;
        const QString text = model->headerData(section, header->orientation(), Qt::DisplayRole).toString().trimmed();
        if (text.isEmpty())
            continue;
        const int position = header->sectionViewportPosition(section);
        const QRect local = header->orientation() == Qt::Horizontal
                                ? QRect(position, 0, header->sectionSize(section), header->height())
                                : QRect(0, position, header->width(), header->sectionSize(section));
        const QRect rect = inWindow(header->viewport(), window, local);
        if (!rect.isEmpty())
            samples.append({header, text, rect, header->font(), header->palette().color(QPalette::ButtonText)});
    }
}

QList<Sample> samplesOf(QWidget *window)
{
    QList<Sample> samples;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(window) || !widget->isEnabled() || widget->window() != window)
            continue;
        const QColor text = widget->palette().color(widget->foregroundRole());
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            QString shown = label->text();
            if (auto *elided = qobject_cast<ElidedLabel *>(label))
                shown = elided->shownText();
            if (!shown.trimmed().isEmpty() && label->pixmap().isNull())
                samples.append({label, shown.trimmed(), inWindow(label, window, label->contentsRect()), label->font(), text});
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (!button->text().trimmed().isEmpty())
                samples.append({button, button->text().trimmed(), inWindow(button, window, button->rect()), button->font(),
                                button->palette().color(QPalette::ButtonText)});
        } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            const bool placeholder = edit->text().isEmpty();
            const QString shown = placeholder ? edit->placeholderText() : edit->displayText();
            if (!shown.trimmed().isEmpty())
                samples.append({edit, shown.trimmed(), inWindow(edit, window, edit->rect()), edit->font(),
                                edit->palette().color(placeholder ? QPalette::PlaceholderText : QPalette::Text)});
        } else if (auto *header = qobject_cast<QHeaderView *>(widget)) {
            addHeaderSamples(header, window, samples);
        } else if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
            addItemViewSamples(view, window, samples);
        } else if (auto *title = qobject_cast<GradientTitle *>(widget)) {
            samples.append({title, title->text(), inWindow(title, window, title->rect()), uiFont(title->height() * 3 / 4), text});
        } else if (auto *fading = qobject_cast<CrossFadeText *>(widget)) {
            if (!fading->text().trimmed().isEmpty())
                samples.append({fading, fading->text().trimmed(), inWindow(fading, window, fading->rect()), fading->font(), text});
        }
    }
    samples.removeIf([](const Sample &sample) { return sample.rect.isEmpty(); });
    return samples;
}

double luminance(QRgb pixel)
{
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i) {
            const double value = i / 255.0;
            table[i] = value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    return 0.2126 * linear[qRed(pixel)] + 0.7152 * linear[qGreen(pixel)] + 0.0722 * linear[qBlue(pixel)];
}

// The commonest colour of `rect`, by buckets of nearby colours and averaged within the largest.
QColor background(const QImage &image, const QRect &rect)
{
    QHash<quint32, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[line[x] & 0xf8f8f8];
    }
    quint32 best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    qint64 red = 0, green = 0, blue = 0, n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((line[x] & 0xf8f8f8) == best) {
                red += qRed(line[x]);
                green += qGreen(line[x]);
                blue += qBlue(line[x]);
                ++n;
            }
    }
    return n == 0 ? QColor() : QColor(int(red / n), int(green / n), int(blue / n));
}

} // namespace

QList<ContrastFinding> auditContrast(QWidget *window)
{
    return auditContrast(window, window->grab().toImage());
}

QList<ContrastFinding> auditContrast(QWidget *window, const QImage &picture)
{
    // Opaque, over the window's own colour where the window lets the desktop through.
    QImage image(picture.size(), QImage::Format_RGB32);
    image.fill(window->palette().color(QPalette::Window));
    {
        QPainter painter(&image);
        painter.drawImage(0, 0, picture);
    }
    const QRect bounds = image.rect();
    QList<ContrastFinding> findings;
    for (const Sample &sample : samplesOf(window)) {
        const QRect rect = sample.rect.intersected(bounds);
        if (rect.isEmpty())
            continue;
        const QColor behind = background(image, rect);
        const double behindLight = luminance(behind.rgb());
        const auto ratioTo = [behindLight](double light) {
            return (std::max(light, behindLight) + 0.05) / (std::min(light, behindLight) + 0.05);
        };
        double ratio = 1;
        QRgb ink = behind.rgb();
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const double r = ratioTo(luminance(line[x]));
                if (r > ratio) {
                    ratio = r;
                    ink = line[x];
                }
            }
        }
        // Nothing drawn differs from the background: the text is the colour of what is behind
        // it, or near enough that only its palette says what it is.
        if (ratio < 1.05 && sample.declared.isValid()) {
            ink = sample.declared.rgb();
            ratio = Theme::contrastRatio(sample.declared, behind);
        }
        const double required = isLarge(sample.font) ? 3.0 : 4.5;
        if (ratio + 1e-6 < required)
            findings.append({QString::fromLatin1(sample.widget->metaObject()->className()), sample.widget->objectName(),
                             sample.text, sample.rect, QColor(ink), behind, ratio, required});
    }
    return findings;
}

QString describe(const QList<ContrastFinding> &findings)
{
    QStringList lines;
    for (const ContrastFinding &finding : findings) {
        QString text = finding.text.simplified();
        if (text.size() > 48)
            text = text.left(47) + QChar(0x2026);
        lines << QStringLiteral("%1 \"%2\" \"%3\": %4:1 (needs %5:1), %6 on %7 at %8,%9")
                     .arg(finding.widgetClass, finding.objectName, text)
                     .arg(finding.ratio, 0, 'f', 2)
                     .arg(finding.required, 0, 'f', 1)
                     .arg(finding.ink.name(), finding.background.name())
                     .arg(finding.rect.x())
                     .arg(finding.rect.y());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvane::test
