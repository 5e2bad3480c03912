#include "ui/editor/EditorPanels.h"

#include "ui/shell/InlineMarkdown.h"
#include "ui/editor/FormWidgets.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QGuiApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

namespace {

// The colours of the change list, taken on the GUI thread for the thread that builds it: a
// changed row on a wash of its state's colour, its marker in that colour as readable there as
// the scheme needs, its text in the palette's.
struct DiffColors
{
    static constexpr qreal washOpacity = 0.1;
    QColor added = brandMint();
    QColor removed = brandCoral();
    QColor addedMarker;
    QColor removedMarker;
    QColor secondary;
    QColor text;

    static DiffColors of(const QPalette &palette)
    {
        DiffColors colors;
        colors.addedMarker = readableText(colors.added, palette, withOpacity(colors.added, washOpacity));
        colors.removedMarker = readableText(colors.removed, palette, withOpacity(colors.removed, washOpacity));
        colors.secondary = secondaryForeground(palette);
        colors.text = palette.color(QPalette::WindowText);
        return colors;
    }
    QColor fill(DiffRow::Kind kind) const { return withOpacity(kind == DiffRow::Kind::added ? added : removed, washOpacity); }
    QColor marker(DiffRow::Kind kind) const
    {
        return kind == DiffRow::Kind::added ? addedMarker : kind == DiffRow::Kind::removed ? removedMarker : secondary;
    }
};

// The change list as a document, one block per row. Built off the GUI thread and then handed
// to it (`owner`): inserting thousands of rows there would stall the window. Its layout is the
// plain one, which lays out only the rows that come into view.
QTextDocument *diffDocument(const QList<DiffRow> &rows, const QFont &font, const DiffColors &colors, QThread *owner)
{
    auto *document = new QTextDocument;
    document->setUndoRedoEnabled(false);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(font);
    document->setDocumentMargin(6);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool first = true;
    for (const DiffRow &row : rows) {
        const bool changed = row.kind == DiffRow::Kind::added || row.kind == DiffRow::Kind::removed;
        QTextBlockFormat block;
        if (changed)
            block.setBackground(colors.fill(row.kind));
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        QTextCharFormat marker;
        marker.setForeground(colors.marker(row.kind));
        // The marker in a column of its own; an empty line keeps its height as one space.
        cursor.insertText(row.marker() + QStringLiteral(" "), marker);
        QTextCharFormat line;
        line.setForeground(changed ? colors.text : colors.secondary);
        cursor.insertText(row.text.isEmpty() ? QStringLiteral(" ") : row.text, line);
    }
    cursor.endEditBlock();
    document->moveToThread(owner);
    return document;
}

} // namespace

struct ComparedTexts
{
    std::optional<QList<DiffRow>> rows;
    QTextDocument *document = nullptr; // the rows as the list shows them, owned by the receiver
};

WorkflowDiffSheet::WorkflowDiffSheet(const QString &before, const QString &after, bool changedOnDisk,
                                     std::function<void()> onSave, QWidget *parent)
    : Sheet(parent)
{
    setWindowTitle(QStringLiteral("Save WORKFLOW.md?"));
    setSheetWidth(640);
    auto *content = contentLayout();
    content->setSpacing(12);
    content->addWidget(styledLabel(QStringLiteral("Save WORKFLOW.md?"), uiFont(17, QFont::DemiBold), palette().color(QPalette::WindowText), this));
    if (changedOnDisk) {
        auto *line = new SymbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                    QStringLiteral("The file changed on disk since you opened it. Saving replaces those changes."),
                                    brandAmber(), this);
        m_warning = line->label();
        m_warning->setObjectName(QStringLiteral("diskWarning"));
        content->addWidget(line);
    }
    // One rounded panel holds the list, or the notice while there is none.
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("diffPanel"));
    followPalette(panel, [panel] {
        setStyleSheetOnce(panel, QStringLiteral("#diffPanel { background: %1; border-radius: 10px; }")
                                     .arg(css(withOpacity(QGuiApplication::palette().color(QPalette::Window), 0.4))));
    });
    panel->setMinimumHeight(200);
    panel->setMaximumHeight(420);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 4, 0, 4);
    m_notice = plainLabel(QStringLiteral("Comparing…"), panel);
    m_notice->setObjectName(QStringLiteral("diffNotice"));
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    setForeground(m_notice, secondaryForeground());
    panelLayout->addWidget(m_notice, 1);
    m_list = new QPlainTextEdit(panel);
    m_list->setObjectName(QStringLiteral("diffList"));
    m_list->setReadOnly(true);
    m_list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_list->setLineWrapMode(QPlainTextEdit::NoWrap); // a long line scrolls sideways instead of being cut
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    setUiFont(m_list, uiFont(12, QFont::Normal, true));
    styleScrollBars(m_list);
    m_list->hide();
    panelLayout->addWidget(m_list, 1);
    content->addWidget(panel, 1);
    auto *note = plainLabel(QStringLiteral("Changes hot-reload into the running orchestrator."), this);
    setUiFont(note, uiFont(11));
    setForeground(note, secondaryForeground());
    content->addWidget(note);
    addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    m_save = addCloseButton(QStringLiteral("Save"), QStringLiteral("save"), true);
    m_save->setDefault(true);
    disconnect(m_save, nullptr, this, nullptr);
    connect(m_save, &QPushButton::clicked, this, [this, onSave = std::move(onSave)] {
        if (onSave)
            onSave();
        accept();
    });

    // A file of thousands of changed lines takes a moment to compare and to lay out as rows:
    // not on the GUI thread.
    compare([before, after, font = m_list->font(), colors = DiffColors::of(QGuiApplication::palette()), owner = thread()] {
        ComparedTexts compared{diffRows(before, after), nullptr};
        if (compared.rows)
            compared.document = diffDocument(*compared.rows, font, colors, owner);
        return compared;
    });
    // The rows take the colours of a new scheme: the list is made again off the GUI thread.
    onPaletteChange(this, [this] {
        if (!m_list->isVisibleTo(this))
            return;
        compare([rows = m_rows, font = m_list->font(), colors = DiffColors::of(QGuiApplication::palette()), owner = thread()] {
            return ComparedTexts{rows, diffDocument(rows, font, colors, owner)};
        });
    });
}

void WorkflowDiffSheet::compare(std::function<ComparedTexts()> work)
{
    const int generation = ++m_generation;
    QFuture<ComparedTexts> comparing = QtConcurrent::run(std::move(work));
    [](QPointer<WorkflowDiffSheet> self, QFuture<ComparedTexts> comparing, int generation) -> QCoro::Task<> {
        const ComparedTexts compared = co_await comparing;
        // A list made for an older scheme than the one asked for last is dropped.
        if (!self || generation != self->m_generation) {
            delete compared.document;
            co_return;
        }
        self->showRows(compared.rows, compared.document);
    }(this, comparing, generation);
}

QString WorkflowDiffSheet::noticeShown() const
{
    return m_notice->isHidden() ? QString() : m_notice->text();
}

void WorkflowDiffSheet::showRows(const std::optional<QList<DiffRow>> &rows, QTextDocument *document)
{
    m_compared = true;
    if (!rows || !document) {
        delete document;
        m_notice->setText(QStringLiteral("Too many lines changed to compare them here. Saving writes the editor's text as it stands."));
        Q_EMIT comparedChanged();
        return;
    }
    m_rows = *rows;
    // A list made again for a new scheme replaces the one shown, at the same place; the list's
    // own first document is freed by the list itself.
    QTextDocument *before = m_list->document();
    const bool earlier = before && before->parent() == m_list;
    const bool again = m_list->isVisibleTo(this);
    const int scrolled = m_list->verticalScrollBar()->value();
    document->setParent(m_list);
    m_list->setDocument(document);
    if (earlier)
        before->deleteLater();
    if (again)
        m_list->verticalScrollBar()->setValue(scrolled);
    else
        m_list->moveCursor(QTextCursor::Start);
    m_notice->setVisible(false);
    m_list->setVisible(true);
    Q_EMIT comparedChanged();
}

PromptPreview::PromptPreview(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *row = new QHBoxLayout;
    auto *caption = plainLabel(QStringLiteral("Rendered for sample issue CRV-42"), this);
    setUiFont(caption, uiFont(11));
    // Onto two lines where a large font leaves the side less than the caption and the switch.
    caption->setWordWrap(true);
    setForeground(caption, secondaryForeground());
    row->addWidget(caption);
    row->addStretch(1);
    auto *retryLabel = plainLabel(QStringLiteral("Retry"), this);
    setUiFont(retryLabel, uiFont(11));
    row->addWidget(retryLabel);
    m_retry = new ToggleSwitch(this);
    m_retry->setObjectName(QStringLiteral("retry"));
    m_retry->setAccessibleName(QStringLiteral("Retry"));
    row->addWidget(m_retry);
    layout->addLayout(row);
    // The rendered text on a soft rounded panel; a template error is led by its symbol.
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("previewPanel"));
    followPalette(panel, [panel] {
        setStyleSheetOnce(panel, QStringLiteral("#previewPanel { background: %1; border-radius: 12px; }")
                                     .arg(css(withOpacity(QGuiApplication::palette().color(QPalette::Window), 0.4))));
    });
    auto *panelRow = new QHBoxLayout(panel);
    panelRow->setContentsMargins(12, 12, 12, 12);
    panelRow->setSpacing(6);
    m_errorIcon = symbolLabel(QStringLiteral("xmark.octagon.fill"), 12, brandCoral(), panel);
    m_errorIcon->hide();
    panelRow->addWidget(m_errorIcon, 0, Qt::AlignTop);
    m_content = new QLabel(panel);
    m_content->setObjectName(QStringLiteral("promptPreview"));
    m_content->setWordWrap(true);
    m_content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Links in the rendered prompt carry the scheme's colour in its markup.
    showLinksReadable(m_content);
    panelRow->addWidget(m_content, 1);
    layout->addWidget(panel);
    layout->addStretch(1);
    connect(m_retry, &QAbstractButton::toggled, this, &PromptPreview::render);
    render();
}

void PromptPreview::setWorkflow(std::shared_ptr<const WorkflowDefinition> workflow)
{
    m_workflow = std::move(workflow);
    render();
}

QString PromptPreview::shownText() const
{
    return m_content->text().isEmpty() ? QString() : m_content->property("plain").toString();
}

void PromptPreview::render()
{
    QString plain;
    m_error = false;
    if (!m_workflow) {
        plain = QStringLiteral("Fix parse errors to preview.");
        m_content->setTextFormat(Qt::PlainText);
        m_content->setText(plain);
        setForeground(m_content, secondaryForeground());
        setUiFont(m_content, uiFont(13));
    } else if (const auto rendered = renderedPrompt(*m_workflow, m_retry->isChecked()); !rendered.ok()) {
        m_error = true;
        plain = rendered.error().description();
        m_content->setTextFormat(Qt::PlainText);
        m_content->setText(plain);
        setForeground(m_content, brandCoral());
        setUiFont(m_content, uiFont(11, QFont::Normal, true));
    } else {
        plain = rendered.value();
        // Inline Markdown only; the converter escapes everything else, so the text stays plain.
        QTextDocument document;
        fillInlineMarkdown(document, plain);
        m_content->setTextFormat(Qt::RichText);
        m_content->setText(document.toHtml());
        setForeground(m_content, palette().color(QPalette::WindowText));
        setUiFont(m_content, uiFont(13));
    }
    m_content->setProperty("plain", plain);
    m_errorIcon->setVisible(m_error);
}

ConfigInspector::ConfigInspector(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
}

namespace {

// The look of a line by its style: symbol, colour and text size.
struct LineLook
{
    QString symbol;
    QColor color;
    int pixelSize;
};

LineLook lineLook(InspectorRow::Style style)
{
    switch (style) {
    case InspectorRow::Style::warning: return {QStringLiteral("exclamationmark.shield.fill"), brandAmber(), 11};
    case InspectorRow::Style::problem: return {QStringLiteral("exclamationmark.triangle.fill"), brandCoral(), 11};
    // A footnote is small and sits on the side card over the aurora: the tertiary tone fell short
    // of reading there.
    case InspectorRow::Style::footnote: return {QString(), secondaryForeground(), 10};
    default: return {QString(), secondaryForeground(), 11};
    }
}

// "$NAME" on the left; on the right where its value comes from, or that it is set nowhere.
class VariableLine : public QWidget
{
public:
    explicit VariableLine(QWidget *parent) : QWidget(parent)
    {
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        // A long name gives its end to the ellipsis (its tooltip has it whole) before the side
        // panel takes room from the form beside it.
        m_name = new ElidedLabel(this);
        m_name->setDataText(true);
        setUiFont(m_name, uiFont(11, QFont::Normal, true));
        h->addWidget(m_name, 1);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(11, 11);
        h->addWidget(m_icon);
        m_source = plainLabel(QString(), this);
        m_source->setObjectName(QStringLiteral("source"));
        setUiFont(m_source, uiFont(11));
        h->addWidget(m_source);
    }
    void set(const InspectorRow &row)
    {
        setObjectName(QStringLiteral("variable:") + row.key);
        m_name->setFullText(QStringLiteral("$") + row.key);
        const bool missing = row.value == QLatin1String("not set");
        const QColor color = missing ? brandCoral() : secondaryForeground();
        setSymbolPixmap(m_icon, missing ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle"),
                        m_icon->size(), QBrush(color));
        m_source->setText(row.value);
        // The coral triangle marks what is missing; the words take the text's own colour: coral
        // made light enough to read on a dark window still fell short on the side card over the
        // aurora.
        setForeground(m_source, missing ? palette().color(QPalette::WindowText) : color);
    }

private:
    ElidedLabel *m_name;
    QLabel *m_icon;
    QLabel *m_source;
};

// Shows `row` in a line made for a row of the same style.
void updateLine(QWidget *line, const InspectorRow &row)
{
    switch (row.style) {
    case InspectorRow::Style::row:
        static_cast<KeyValueRow *>(line)->set(row.key, row.value, row.mono);
        break;
    case InspectorRow::Style::variable:
        static_cast<VariableLine *>(line)->set(row);
        break;
    case InspectorRow::Style::note:
        // The app's own notes carry inline code ("Add a `git:` block…").
        setInlineMarkdownText(static_cast<SymbolLine *>(line)->label(), row.value);
        break;
    default:
        static_cast<SymbolLine *>(line)->label()->setText(row.value);
        break;
    }
}

QWidget *makeLine(const InspectorRow &row, QWidget *card)
{
    switch (row.style) {
    case InspectorRow::Style::row:
        return new KeyValueRow(row.key, row.value, row.mono, card);
    case InspectorRow::Style::variable: {
        auto *line = new VariableLine(card);
        line->set(row);
        return line;
    }
    default: {
        const LineLook look = lineLook(row.style);
        auto *line = new SymbolLine(look.symbol, QString(), look.color, card);
        setUiFont(line->label(), uiFont(look.pixelSize));
        updateLine(line, row);
        return line;
    }
    }
}

QString variableSourceText(EnvironmentLayers::Source source)
{
    switch (source) {
    case EnvironmentLayers::Source::project: return QStringLiteral("project");
    case EnvironmentLayers::Source::global: return QStringLiteral("global");
    case EnvironmentLayers::Source::process: return QStringLiteral("Plindor process");
    case EnvironmentLayers::Source::missing: break;
    }
    return QStringLiteral("not set");
}

} // namespace

void ConfigInspector::setInputs(const ServiceConfig &config,
                                const QList<std::pair<QString, EnvironmentLayers::Source>> &variables,
                                const QStringList &linkProblems)
{
    // Called on every keystroke: cards and lines are kept and only what they say changes, so a
    // selection in them and the scroll position survive.
    m_cards = inspectorCards(config, linkProblems);
    QList<InspectorCard> shown = m_cards;
    if (!variables.isEmpty()) {
        InspectorCard card{QStringLiteral("Variables"), QStringLiteral("dollarsign.square"), {}};
        for (const auto &[name, source] : variables)
            card.rows.append({name, variableSourceText(source), false, InspectorRow::Style::variable});
        card.rows.append({QString(), QStringLiteral("Project values: Edit Project → Environment. Global: Settings → Environment."), false,
                          InspectorRow::Style::footnote});
        shown.prepend(card);
    }
    QSet<QString> titles;
    for (const InspectorCard &spec : std::as_const(shown))
        titles.insert(spec.title);
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (titles.contains(it.key())) {
            ++it;
            continue;
        }
        delete it->card;
        it = m_shown.erase(it);
    }
    for (int i = 0; i < shown.size(); ++i) {
        QWidget *card = showCard(shown[i]);
        if (m_layout->indexOf(card) != i) {
            m_layout->removeWidget(card);
            m_layout->insertWidget(i, card);
        }
    }
    if (m_layout->count() == shown.size())
        m_layout->addStretch(1);
}

QWidget *ConfigInspector::showCard(const InspectorCard &spec)
{
    ShownCard &shown = m_shown[spec.title];
    if (!shown.card) {
        auto *card = new GlassCard(12, 12, std::nullopt, false, this);
        card->setObjectName(QStringLiteral("inspector:") + spec.title);
        card->contentLayout()->setSpacing(7);
        auto *heading = new QHBoxLayout;
        heading->setSpacing(6);
        heading->addWidget(symbolLabel(spec.symbol, 14, QBrush(brandHorizontal(QRectF(0, 0, 14, 14))), card));
        heading->addWidget(new GradientTitle(spec.title, 13, card));
        heading->addStretch(1);
        card->contentLayout()->addLayout(heading);
        shown.card = card;
    }
    auto *layout = static_cast<GlassCard *>(shown.card)->contentLayout();
    for (qsizetype i = 0; i < spec.rows.size(); ++i) {
        const InspectorRow &row = spec.rows[i];
        if (i < shown.lines.size() && shown.rows[i] == row)
            continue;
        if (i < shown.lines.size() && shown.rows[i].style == row.style) {
            updateLine(shown.lines[i], row);
        } else {
            QWidget *line = makeLine(row, shown.card);
            if (i < shown.lines.size()) {
                delete shown.lines[i];
                shown.lines[i] = line;
            } else {
                shown.lines.append(line);
                shown.rows.append(row);
            }
            layout->insertWidget(int(i) + 1, line); // after the heading
        }
        shown.rows[i] = row;
    }
    while (shown.lines.size() > spec.rows.size()) {
        delete shown.lines.takeLast();
        shown.rows.removeLast();
    }
    return shown.card;
}

} // namespace corvane
