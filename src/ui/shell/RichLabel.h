#pragma once

#include <QString>
#include <QUrl>

class QLabel;
class QTextEdit;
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
// The style of a link the app writes into markup: the theme's link colour as readable as the
// scheme of the moment needs it, underlined: in either scheme that colour may sit too near the
// text's for a link to be told from the words around it by colour alone.
QString linkStyle();
// The links of `label`, written with linkStyle() or as inline Markdown's HTML, take the new
// scheme's colour after a change.
void showLinksReadable(QLabel *label);
// The same for the links of inline Markdown in a text view's document.
void showLinksReadable(QTextEdit *view);

} // namespace corvane
