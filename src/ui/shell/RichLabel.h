#pragma once

#include <QString>
#include <QUrl>

class QLabel;
class QWidget;

namespace corvane {

// Labels that show the app's own texts with their inline Markdown rendered ("(from `claude
// setup-token`)", "Set `docker.enabled: true`…") and links in the theme's colour, not underlined.
// Every link opens only through the app's one link gate (web links alone), never by the label.

// The label's text is `text` with its inline code, strong, emphasis, strikethrough and links
// rendered and everything else as plain text (markup in it shows as typed, line breaks and runs of
// spaces stay).
void setInlineMarkdownText(QLabel *label, const QString &text);
// The HTML such a label shows.
QString inlineMarkdownHtml(const QString &text);
// A label of one link to `url` with `text` as its title.
QLabel *linkLabel(const QString &text, const QUrl &url, QWidget *parent);
// For a rich-text label whose markup the app wrote: links take the theme's colour and open
// through the gate. Connected once however often it is called.
void openLinksThroughGate(QLabel *label);
// Links in `label` (markup naming no colour of its own) in the theme's link colour as readable as
// the scheme of the moment needs it, now and after each change of the scheme.
void showLinksReadable(QLabel *label);

} // namespace corvane
