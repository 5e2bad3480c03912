/*
 * Builds a static, centred column of labels about the application: logo, name, summary, links,
 * version and an optional detail line. The constructor does all the work, appending widgets to
 * m_items as it creates them and placing them in the layout at the end. Link clicks are routed
 * through linkLabel to openWebLink with the caller's DesktopServices, which is held by reference
 * and so must outlive the labels.
 */
#include "ui/settings/AboutSettings.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

#include <QVBoxLayout>

namespace corvane {

namespace {

// A link label whose click goes through the app's link gate, never straight to the system.
QLabel *linkLabel(const QString &text, const QString &url, const QFont &font, DesktopServices &desktop, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    // In the theme's link colour, not underlined, as every link of the app.
    label->setText(QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(url.toHtmlEscaped(), linkStyle(), text.toHtmlEscaped()));
    showLinksReadable(label);
    // With this on, QLabel would open the link itself and not emit linkActivated, so the handler
    // below would not run.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    setUiFont(label, font);
    // The label is also the connection's context object, so the handler goes away with it.
    QObject::connect(label, &QLabel::linkActivated, label,
                     [&desktop](const QString &link) { openWebLink(QUrl(link), desktop); });
    return label;
}

} // namespace

AboutSettings::AboutSettings(const QString &versionText, const std::optional<QString> &detail,
                             DesktopServices &desktop, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);
    // This stretch and the one after the items share the spare height, which keeps the column
    // vertically centred.
    column->addStretch();

    auto *logo = new QLabel(this);
    logo->setPixmap(symbolTile(
        72, 18, [](const QRectF &rect) { return QBrush(Theme::brandDiagonal(rect)); },
        QStringLiteral("point.3.filled.connected.trianglepath.dotted"), 40));
    m_items << logo;

    auto *name = styledLabel(QStringLiteral("Plindor"), uiFont(26, QFont::Bold), palette().color(QPalette::WindowText), this);
    m_items << name;

    auto *summary = styledLabel(QStringLiteral("A native Linux app that runs Claude Code and Codex agents against your "
                                               "projects' issues, with optional Docker isolation."),
                                uiFont(13), Theme::secondaryForeground(), this);
    summary->setWordWrap(true);
    summary->setAlignment(Qt::AlignHCenter);
    summary->setFixedWidth(440);
    // A wrapped label's height depends on its width and font, so the minimum is computed for the
    // same 440 as the fixed width; change both together.
    followFont(summary, [summary] { summary->setMinimumHeight(summary->heightForWidth(440)); });
    m_items << summary;

    m_items << linkLabel(QStringLiteral("plindor.dev"), QStringLiteral("https://plindor.dev/"),
                         uiFont(13, QFont::DemiBold), desktop, this);

    auto *links = new QWidget(this);
    auto *linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(6);
    linkRow->addWidget(linkLabel(QStringLiteral("Claude Code docs"),
                                 QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/overview"), uiFont(12),
                                 desktop, links));
    // Only the container joins m_items; the label inside is already placed by linkRow.
    m_items << links;

    auto *version = styledLabel(QStringLiteral("Version ") + versionText, uiFont(11), Theme::tertiaryForeground(), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_items << version;

    // Without a detail no label is made, so the column ends at the version with no extra gap.
    if (detail) {
        auto *line = styledLabel(*detail, uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), this);
        line->setObjectName(QStringLiteral("detail"));
        m_items << line;
    }
    // Insertion order in m_items is the order from top to bottom.
    for (QWidget *item : std::as_const(m_items))
        column->addWidget(item, 0, Qt::AlignHCenter);
    column->addStretch();
}

} // namespace corvane
