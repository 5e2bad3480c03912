#include "ui/editor/EditorPanels.h"

#include "ui/shell/InlineMarkdown.h"
#include "ui/editor/FormWidgets.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

namespace {

QLabel *monoRowLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = plainLabel(text.isEmpty() ? QStringLiteral(" ") : text, parent);
    label->setFont(uiFont(12, QFont::Normal, true));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(label, color);
    return label;
}

QColor rowColor(DiffRow::Kind kind)
{
    switch (kind) {
    case DiffRow::Kind::added: return brandMint();
    case DiffRow::Kind::removed: return brandCoral();
    default: return secondaryForeground();
    }
}

} // namespace

WorkflowDiffSheet::WorkflowDiffSheet(const QString &before, const QString &after, bool changedOnDisk,
                                     std::function<void()> onSave, QWidget *parent)
    : Sheet(parent), m_rows(diffRows(before, after))
{
    setWindowTitle(QStringLiteral("Save WORKFLOW.md?"));
    setFixedWidth(640);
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
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(200);
    scroll->setMaximumHeight(420);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setSpacing(1);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const DiffRow &row : m_rows) {
        auto *line = new QWidget(list);
        line->setObjectName(QStringLiteral("diffRow"));
        line->setAutoFillBackground(row.kind == DiffRow::Kind::added || row.kind == DiffRow::Kind::removed);
        if (line->autoFillBackground()) {
            QPalette p = line->palette();
            QColor fill = rowColor(row.kind);
            fill.setAlphaF(0.1);
            p.setColor(QPalette::Window, fill);
            line->setPalette(p);
        }
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(6, 1, 6, 1);
        h->setSpacing(6);
        auto *marker = monoRowLabel(row.marker(), rowColor(row.kind), line);
        marker->setFixedWidth(12);
        marker->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        h->addWidget(marker);
        const bool changed = row.kind == DiffRow::Kind::added || row.kind == DiffRow::Kind::removed;
        h->addWidget(monoRowLabel(row.text, changed ? palette().color(QPalette::WindowText) : secondaryForeground(), line), 1);
        rows->addWidget(line);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false); // the card or window shows through
    list->setAutoFillBackground(false);
    content->addWidget(scroll, 1);
    auto *note = plainLabel(QStringLiteral("Changes hot-reload into the running orchestrator."), this);
    note->setFont(uiFont(11));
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
}

PromptPreview::PromptPreview(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *row = new QHBoxLayout;
    auto *caption = plainLabel(QStringLiteral("Rendered for sample issue CRV-42"), this);
    caption->setFont(uiFont(11));
    setForeground(caption, secondaryForeground());
    row->addWidget(caption);
    row->addStretch(1);
    m_retry = new QCheckBox(QStringLiteral("Retry"), this);
    m_retry->setObjectName(QStringLiteral("retry"));
    row->addWidget(m_retry);
    layout->addLayout(row);
    // The rendered text on a soft rounded panel; a template error is led by its symbol.
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("previewPanel"));
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.4);
    panel->setStyleSheet(QStringLiteral("#previewPanel { background: %1; border-radius: 12px; }").arg(fill.name(QColor::HexArgb)));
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
    panelRow->addWidget(m_content, 1);
    layout->addWidget(panel);
    layout->addStretch(1);
    connect(m_retry, &QCheckBox::toggled, this, &PromptPreview::render);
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
        m_content->setFont(uiFont(13));
    } else if (const auto rendered = renderedPrompt(*m_workflow, m_retry->isChecked()); !rendered.ok()) {
        m_error = true;
        plain = rendered.error().description();
        m_content->setTextFormat(Qt::PlainText);
        m_content->setText(plain);
        setForeground(m_content, brandCoral());
        m_content->setFont(uiFont(11, QFont::Normal, true));
    } else {
        plain = rendered.value();
        // Inline Markdown only; the converter escapes everything else, so the text stays plain.
        QTextDocument document;
        fillInlineMarkdown(document, plain);
        m_content->setTextFormat(Qt::RichText);
        m_content->setText(document.toHtml());
        setForeground(m_content, palette().color(QPalette::WindowText));
        m_content->setFont(uiFont(13));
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

void ConfigInspector::setInputs(const ServiceConfig &config,
                                const QList<std::pair<QString, EnvironmentLayers::Source>> &variables,
                                const QStringList &linkProblems)
{
    QList<InspectorCard> cards = inspectorCards(config, linkProblems);
    const bool same = m_built && variables == m_variables && cards.size() == m_cards.size()
                      && std::equal(cards.begin(), cards.end(), m_cards.begin(), [](const auto &a, const auto &b) {
                             return a.title == b.title && a.rows == b.rows;
                         });
    if (same)
        return; // nothing changed: keep the widgets (and any selection in them)
    m_cards = cards;
    m_variables = variables;
    m_built = true;
    clearLayout(m_layout);
    auto addCard = [this](const QString &title, const QString &symbol) {
        auto *card = new GlassCard(12, 12, std::nullopt, false, this);
        card->setObjectName(QStringLiteral("inspector:") + title);
        card->contentLayout()->setSpacing(7);
        auto *heading = new QHBoxLayout;
        heading->setSpacing(6);
        heading->addWidget(symbolLabel(symbol, 14, QBrush(brandHorizontal(QRectF(0, 0, 14, 14))), card));
        heading->addWidget(new GradientTitle(title, 13, card));
        heading->addStretch(1);
        card->contentLayout()->addLayout(heading);
        m_layout->addWidget(card);
        return card;
    };
    // A line under the rows: a note, or a warning or problem led by its icon.
    auto addLine = [](GlassCard *card, const QString &text, const QString &symbol, const QColor &color, int pixelSize) {
        auto *line = new SymbolLine(symbol, text, color, card);
        line->label()->setFont(uiFont(pixelSize));
        card->contentLayout()->addWidget(line);
    };
    if (!variables.isEmpty()) {
        auto *card = addCard(QStringLiteral("Variables"), QStringLiteral("dollarsign.square"));
        for (const auto &[name, source] : variables) {
            const bool missing = source == EnvironmentLayers::Source::missing;
            QString where = QStringLiteral("not set");
            if (source == EnvironmentLayers::Source::project)
                where = QStringLiteral("project");
            else if (source == EnvironmentLayers::Source::global)
                where = QStringLiteral("global");
            else if (source == EnvironmentLayers::Source::process)
                where = QStringLiteral("Plindor process");
            auto *row = new QWidget(card);
            row->setObjectName(QStringLiteral("variable:") + name);
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(4);
            auto *key = plainLabel(QStringLiteral("$") + name, row);
            key->setFont(uiFont(11, QFont::Normal, true));
            h->addWidget(key);
            h->addStretch(1);
            const QColor color = missing ? brandCoral() : secondaryForeground();
            h->addWidget(symbolLabel(missing ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle"), 11,
                                     color, row));
            auto *sourceLabel = styledLabel(where, uiFont(11), color, row);
            sourceLabel->setObjectName(QStringLiteral("source"));
            h->addWidget(sourceLabel);
            card->contentLayout()->addWidget(row);
        }
        addLine(card, QStringLiteral("Project values: Edit Project → Environment. Global: Settings → Environment."), {},
                tertiaryForeground(), 10);
    }
    for (const InspectorCard &spec : m_cards) {
        auto *card = addCard(spec.title, spec.symbol);
        for (const InspectorRow &row : spec.rows) {
            switch (row.style) {
            case InspectorRow::Style::row:
                card->contentLayout()->addWidget(new KeyValueRow(row.key, row.value, row.mono, card));
                break;
            case InspectorRow::Style::note:
                addLine(card, row.value, {}, secondaryForeground(), 11);
                break;
            case InspectorRow::Style::warning:
                addLine(card, row.value, QStringLiteral("exclamationmark.shield.fill"), brandAmber(), 11);
                break;
            case InspectorRow::Style::problem:
                addLine(card, row.value, QStringLiteral("exclamationmark.triangle.fill"), brandCoral(), 11);
                break;
            }
        }
    }
    m_layout->addStretch(1);
}

} // namespace corvane
