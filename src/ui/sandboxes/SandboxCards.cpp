/*
 * Builds the widgets that show the Docker engine, the agent images, build output, the Dockerfile,
 * running containers and a container's logs. Constructors lay out the fixed parts, and the
 * `display` and `set` methods push later states into them, in many places comparing with what is
 * shown so that unchanged parts stay. Wording, pills and enabled states come from functions in
 * `Sandboxes`, while user actions leave through callbacks handed to the constructors. Container
 * rows are matched to listings by id and rebuilt only when their parts change. The logs sheet
 * fetches its text asynchronously when it is first shown.
 */
#include "ui/sandboxes/SandboxCards.h"

#include "sandbox/docker/DockerMonitor.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace corvane {

namespace {

QLabel *caption(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = styledLabel(text, uiFont(11), color, parent);
    label->setWordWrap(true);
    return label;
}

QHBoxLayout *cardHeader(const QString &symbol, const QColor &symbolColor, const QString &title, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbol, 22, symbolColor, parent));
    row->addWidget(styledLabel(title, uiFont(14, QFont::DemiBold), parent->palette().color(QPalette::WindowText), parent));
    row->addStretch();
    return row;
}

Button *shellButton(const QString &symbol, const QString &text, const QString &name, QWidget *parent,
                    ButtonKind kind = ButtonKind::Glass, const std::optional<QColor> &tint = std::nullopt,
                    ControlSize size = ControlSize::Regular)
{
    auto *button = new Button(text, kind, tint, size, parent);
    button->setSymbol(symbol);
    button->setObjectName(name);
    return button;
}

// An icon and a figure side by side, as the resource use of a container shows.
QWidget *metricBox(const QString &symbol, const QString &text, const QString &name, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(symbolLabel(symbol, 12, Theme::secondaryForeground(), box));
    auto *value = styledLabel(text, uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), box);
    // Container rows look this label up by its name to change the figure later, so the name must
    // match the one used there.
    value->setObjectName(QStringLiteral("value"));
    row->addWidget(value);
    return box;
}

} // namespace

// Keeps the pill when its spec is unchanged, else deletes it and puts a new one in the slot. The
// caller must store the returned pointer, because `current` may be gone afterwards; null is fine
// for the first pill. The slot needs a layout, which `pillSlot` gives it.
PillWidget *showPill(QWidget *slot, PillWidget *current, const PillSpec &pill, const QString &name)
{
    if (current && current->pill() == pill)
        return current;
    delete current;
    auto *widget = new PillWidget(pill, slot);
    widget->setObjectName(name);
    slot->layout()->addWidget(widget);
    return widget;
}

QWidget *pillSlot(QWidget *parent)
{
    auto *slot = new QWidget(parent);
    auto *row = new QHBoxLayout(slot);
    row->setContentsMargins(0, 0, 0, 0);
    return slot;
}

void setRowValue(KeyValueRow *row, const QString &value)
{
    // The last direct child label is taken as the value, which relies on the row creating it after
    // the key's label. Equal text is not set again.
    const QList<QLabel *> labels = row->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    if (!labels.isEmpty() && labels.last()->text() != value)
        labels.last()->setText(value);
}

void setSymbol(QLabel *label, const QString &symbol, int side, const QColor &color)
{
    setSymbolPixmap(label, symbol, QSize(side, side), color);
}

QPlainTextEdit *verbatimPanel(int pixelSize, bool selectable, QWidget *parent)
{
    auto *panel = new QPlainTextEdit(parent);
    panel->setReadOnly(true);
    setUiFont(panel, uiFont(pixelSize, QFont::Normal, true));
    panel->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Must come after `setReadOnly`, which sets interaction flags of its own and would overwrite
    // these.
    panel->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                              : Qt::NoTextInteraction);
    panel->setFrameShape(QFrame::NoFrame);
    // Light text on a dark slab, in a light window as in a dark one: output reads as a terminal's.
    panel->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border-radius: 8px; padding: 6px; color: %2; }")
                             .arg(Theme::css(Theme::consoleFill()), Theme::css(Theme::consoleText())));
    styleScrollBars(panel, 6, Qt::Vertical | Qt::Horizontal);
    return panel;
}

// ---- DockerEngineCard ----

DockerEngineCard::DockerEngineCard(std::function<void()> openDocker, QWidget *parent)
    : GlassCard(22, 18, Theme::brandSky(), false, parent)
{
    setObjectName(QStringLiteral("engineCard"));
    QVBoxLayout *column = contentLayout();
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    // Stays without a picture here; `display` draws it, as its colour depends on whether the
    // engine is available.
    m_symbol = new QLabel(this);
    header->addWidget(m_symbol);
    header->addWidget(styledLabel(QStringLiteral("Engine"), uiFont(14, QFont::DemiBold), palette().color(QPalette::WindowText), this));
    header->addStretch();
    m_pillSlot = pillSlot(this);
    header->addWidget(m_pillSlot);
    column->addLayout(header);
    // `display` pairs these lines with the values from `Sandboxes::engineRows` by position, so
    // both must keep the same order.
    for (const QString &key : {QStringLiteral("Version"), QStringLiteral("Platform"), QStringLiteral("Resources"),
                               QStringLiteral("Containers")}) {
        auto *line = new KeyValueRow(key, QString(), false, this);
        line->setObjectName(key);
        m_rows.append(line);
        column->addWidget(line);
    }
    m_problem = caption(QString(), Theme::secondaryForeground(), this);
    // Replaces the 11 pixel font that `caption` set; its word wrap is what is wanted from it here.
    setUiFont(m_problem, uiFont(13));
    m_problem->setObjectName(QStringLiteral("problem"));
    column->addWidget(m_problem);
    // Without a callback there is no button, so `display` tests `m_start` before using it.
    if (openDocker) {
        m_start = shellButton({}, QStringLiteral("Start Docker"), QStringLiteral("openDocker"), this);
        connect(m_start, &QPushButton::clicked, this, [openDocker] { openDocker(); });
        column->addWidget(m_start, 0, Qt::AlignLeft);
    }
    m_startProblem = caption(QString(), Theme::brandCoral(), this);
    m_startProblem->setObjectName(QStringLiteral("startProblem"));
    m_startProblem->hide();
    column->addWidget(m_startProblem);
    column->addStretch();
}

// Switches the card between two faces: the value lines when the engine is available, the problem
// text and the start button when it is not. It can be called repeatedly, as it only changes
// widgets the constructor made, apart from the pill.
void DockerEngineCard::display(const DockerInfo &info, bool checked, int running, int managed)
{
    // The symbol is drawn again only when availability changes, not at each refresh.
    if (m_available != info.available) {
        m_available = info.available;
        setSymbol(m_symbol, QStringLiteral("shippingbox.fill"), 22,
                  info.available ? Theme::brandSky() : Theme::secondaryForeground());
    }
    m_pill = showPill(m_pillSlot, m_pill, Sandboxes::enginePill(info.available, checked), QStringLiteral("status"));
    const QList<Sandboxes::KeyValue> rows = Sandboxes::engineRows(info, running, managed);
    for (int i = 0; i < m_rows.size(); ++i) {
        m_rows[i]->setVisible(info.available);
        // A line without a matching value keeps its text. While the engine is away the lines are
        // hidden, and their old values are left in them.
        if (info.available && i < rows.size())
            setRowValue(m_rows[i], rows[i].value);
    }
    m_problem->setVisible(!info.available);
    m_problem->setText(info.available ? QString() : Sandboxes::engineProblem(info));
    if (m_start)
        m_start->setVisible(!info.available);
    // A problem with starting the engine is over once it runs.
    if (info.available)
        m_startProblem->hide();
}

void DockerEngineCard::setStartProblem(const std::optional<QString> &problem)
{
    // No problem empties and hides the line. `display` also hides it once the engine is available,
    // so a caller need not clear it after a successful start.
    m_startProblem->setText(problem.value_or(QString()));
    m_startProblem->setVisible(problem.has_value());
}

// ---- SandboxHostHeader ----

SandboxHostHeader::SandboxHostHeader(const QString &title, const QString &symbol, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hostHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(symbolLabel(symbol, 24, Theme::brandDiagonal(QRectF(0, 0, 24, 24)), this));
    m_title = styledLabel(title, uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this);
    m_title->setObjectName(QStringLiteral("title"));
    row->addWidget(m_title);
    row->addStretch();
    // Adding it to the layout makes this header its parent, which then deletes it. Null leaves the
    // right side empty.
    if (trailing)
        row->addWidget(trailing);
}

void SandboxHostHeader::setTitle(const QString &title)
{
    if (m_title->text() != title)
        m_title->setText(title);
}

// ---- AgentImageCard ----

AgentImageCard::AgentImageCard(std::function<void(bool)> build, std::function<void()> showDockerfile, QWidget *parent)
    : GlassCard(22, 18, Theme::brandViolet(), false, parent)
{
    setObjectName(QStringLiteral("imageCard"));
    QVBoxLayout *column = contentLayout();
    column->setSpacing(12);
    QHBoxLayout *header = cardHeader(QStringLiteral("cube.box.fill"), Theme::brandViolet(), QStringLiteral("Agent Image"), this);
    m_agentPillSlot = pillSlot(this);
    header->addWidget(m_agentPillSlot);
    column->addLayout(header);
    m_agentReference = styledLabel(QString(), uiFont(13, QFont::Normal, true), palette().color(QPalette::WindowText), this);
    m_agentReference->setObjectName(QStringLiteral("agentReference"));
    column->addWidget(m_agentReference);
    column->addWidget(caption(QStringLiteral("Node 22 · Claude Code · Codex CLI · git, gh, ripgrep, python. Runs as a "
                                             "non-root user so permission bypass is allowed inside the sandbox."),
                              Theme::secondaryForeground(), this));
    m_size = caption(QString(), Theme::tertiaryForeground(), this);
    m_size->setObjectName(QStringLiteral("size"));
    column->addWidget(m_size);
    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_buildAgent = shellButton(QStringLiteral("hammer.fill"), QString(), QStringLiteral("buildAgent"), this, ButtonKind::Filled,
                               Theme::brandViolet());
    // The flag tells the shared callback which image to build: false for the agent image here,
    // true for the browser image further down.
    connect(m_buildAgent, &QPushButton::clicked, this, [build] { build(false); });
    controls->addWidget(m_buildAgent);
    QPushButton *dockerfile = shellButton({}, QStringLiteral("View Dockerfile"), QStringLiteral("viewDockerfile"), this);
    connect(dockerfile, &QPushButton::clicked, this, [showDockerfile] { showDockerfile(); });
    controls->addWidget(dockerfile);
    m_progress = new Spinner(14, QColor(), this);
    m_progress->setObjectName(QStringLiteral("progress"));
    controls->addWidget(m_progress);
    controls->addStretch();
    column->addLayout(controls);
    column->addWidget(divider(this));

    auto *browserRow = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_browserReference = styledLabel(QString(), uiFont(13, QFont::Normal, true), palette().color(QPalette::WindowText), this);
    texts->addWidget(m_browserReference);
    texts->addWidget(caption(QStringLiteral("Adds Chromium, the Playwright MCP server and CLI, for projects with browser: enabled."),
                             Theme::secondaryForeground(), this));
    browserRow->addLayout(texts, 1);
    m_browserPillSlot = pillSlot(this);
    browserRow->addWidget(m_browserPillSlot);
    m_buildBrowser = shellButton(QStringLiteral("safari"), QString(), QStringLiteral("buildBrowser"), this);
    connect(m_buildBrowser, &QPushButton::clicked, this, [build] { build(true); });
    browserRow->addWidget(m_buildBrowser);
    column->addLayout(browserRow);

    // Icon and text sit in a widget of their own so that `display` can hide both with one call
    // when there is no warning.
    m_warningRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_warningRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(QStringLiteral("key.fill"), 12, Theme::brandAmber(), m_warningRow));
    m_warning = caption(QString(), Theme::brandAmber(), m_warningRow);
    m_warning->setObjectName(QStringLiteral("warning"));
    row->addWidget(m_warning, 1);
    column->addWidget(m_warningRow);
}

// Refreshes both images in one go. Both build buttons take the same enabled flag, so neither can
// be pressed when the other is disabled; the spinner follows `building` alone.
void AgentImageCard::display(const Sandboxes::ImageStatus &agent, const Sandboxes::ImageStatus &browser, bool building,
                             bool canBuild, const std::optional<QString> &warning)
{
    m_agentPill = showPill(m_agentPillSlot, m_agentPill, Sandboxes::agentImagePill(agent.present), QStringLiteral("agentStatus"));
    m_agentReference->setText(agent.reference);
    // Without a size line the label is hidden, so it leaves no gap in the column.
    const std::optional<QString> size = Sandboxes::imageSizeLine(agent);
    m_size->setText(size.value_or(QString()));
    m_size->setVisible(size.has_value());
    const bool enabled = Sandboxes::buildEnabled(building, canBuild);
    m_buildAgent->setText(Sandboxes::agentBuildLabel(building, agent.present));
    m_buildAgent->setEnabled(enabled);
    m_progress->setVisible(building);
    m_browserReference->setText(browser.reference);
    m_browserPill = showPill(m_browserPillSlot, m_browserPill, Sandboxes::browserImagePill(browser.present),
                             QStringLiteral("browserStatus"));
    m_buildBrowser->setText(Sandboxes::browserBuildLabel(browser.present));
    m_buildBrowser->setEnabled(enabled);
    m_warning->setText(warning.value_or(QString()));
    m_warningRow->setVisible(warning.has_value());
}

// ---- BuildLogCard ----

BuildLogCard::BuildLogCard(QWidget *parent) : GlassCard(22, 18, std::nullopt, false, parent)
{
    setObjectName(QStringLiteral("buildLogCard"));
    QVBoxLayout *column = contentLayout();
    column->setSpacing(10);
    m_header = new QWidget(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SectionTitle(QStringLiteral("Build output"), std::nullopt, QStringLiteral("terminal"), m_header), 1);
    column->addWidget(m_header);
    m_output = verbatimPanel(11, false, this);
    m_output->setObjectName(QStringLiteral("output"));
    m_output->setFixedHeight(220);
    column->addWidget(m_output);
}

// Shows the given lines as the whole log, changing the panel only where it differs from the lines
// of the last call. The caller passes the complete current list each time, not just what is new.
void BuildLogCard::setLog(const QStringList &lines, std::optional<bool> succeeded)
{
    const std::optional<PillSpec> pill = Sandboxes::buildOutcomePill(succeeded);
    // The outcome is handled before the early return below, because a build can finish without
    // another line. The badge is remade when the pill differs and taken away when there is none;
    // deleting a null badge does nothing.
    if (!pill || !m_badge || !(m_badge->pill() == *pill)) {
        delete m_badge;
        m_badge = nullptr;
        if (pill) {
            m_badge = new PillWidget(*pill, m_header);
            m_badge->setObjectName(QStringLiteral("outcome"));
            m_header->layout()->addWidget(m_badge);
        }
    }
    // A first call with no lines equals the empty `m_lines`, so `m_shownOnce` is tested too and
    // lets that call through to the end.
    if (lines == m_lines && m_shownOnce)
        return;
    // The position must be read before the text changes, since inserting and removing lines alters
    // the bar's range and can move its value.
    QScrollBar *bar = m_output->verticalScrollBar();
    // The panel follows new lines only while the user looks at the end; elsewhere it stays put.
    const bool atEnd = bar->value() >= bar->maximum();
    const int position = bar->value();
    // `dropped` counts old lines to cut from the top and `kept` the leading new lines already in
    // the panel. With a, b, c shown and b, c, d given, dropped 1 and kept 2 cut a and append
    // `lines.mid(2)`, which is d.
    const Sandboxes::BuildLogUpdate update = Sandboxes::buildLogUpdate(m_lines, lines);
    // Shown as plain text: build output is never read as markup.
    if (update.replace) {
        m_output->setPlainText(lines.join(QLatin1Char('\n')));
    } else {
        QTextCursor cursor(m_output->document());
        if (update.dropped > 0) {
            cursor.movePosition(QTextCursor::Start);
            // Going forward by blocks from the start selects each dropped line together with its
            // line break, so the first kept line becomes the first of the panel.
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(update.dropped));
            cursor.removeSelectedText();
        }
        const QStringList added = lines.mid(update.kept);
        if (!added.isEmpty()) {
            // After a removal the cursor stands at the top, so it has to go to the end before
            // inserting. The line break in front separates the new text from the last kept line
            // and is left out when nothing was kept.
            cursor.movePosition(QTextCursor::End);
            cursor.insertText((update.kept > 0 ? QStringLiteral("\n") : QString()) + added.join(QLatin1Char('\n')));
        }
    }
    // A long build keeps a rolling window of lines, so its count stops growing: what says the log
    // moved on is that the lines differ, which they do by now.
    const bool follow = m_shownOnce && (atEnd || update.replace);
    // Stored only now: the next call compares with these lines, and `buildLogUpdate` above still
    // needed the old ones.
    m_lines = lines;
    // The first call never follows, so it does not jump to the end. When not following, the value
    // is lowered by the dropped lines to hold the same text in view, as this bar counts in lines:
    // at 40 with 5 dropped it goes to 35, at 3 it stops at 0. After a replacement that does not
    // follow, the bar is left alone.
    if (follow)
        bar->setValue(bar->maximum());
    else if (!update.replace)
        bar->setValue(std::max(0, position - int(update.dropped)));
    m_shownOnce = true;
}

QString BuildLogCard::shownText() const
{
    return m_output->toPlainText();
}

QString BuildLogCard::outcome() const
{
    // Empty as long as no outcome pill is shown.
    return m_badge ? m_badge->pill().text : QString();
}

// ---- DockerfileSheet ----

DockerfileSheet::DockerfileSheet(QWidget *parent) : Sheet(parent)
{
    setObjectName(QStringLiteral("dockerfileSheet"));
    setFixedSize(700, 520);
    contentLayout()->addWidget(styledLabel(QStringLiteral("Dockerfile"), uiFont(20, QFont::Bold),
                                           palette().color(QPalette::WindowText), this));
    QPlainTextEdit *text = verbatimPanel(11, true, this);
    text->setObjectName(QStringLiteral("dockerfile"));
    text->setPlainText(agentDockerfile());
    contentLayout()->addWidget(text, 1);
    addCloseButton(QStringLiteral("Done"), QStringLiteral("done"), true)->setDefault(true);
}

// ---- ContainersCard ----

// One container: updated in place while the parts it is made of stay the same.
class ContainersCard::Row : public QWidget
{
public:
    // Builds the parts this container calls for and then lets `display` fill in what can change.
    // Issue chip, project pill and the two figures exist only if the container has them, which is
    // why `fits` compares exactly these. The name, chip and pill get their text here and are not
    // touched again.
    Row(const DockerContainer &container, ContainersCard *card, QWidget *parent) : QWidget(parent), m_container(container)
    {
        setObjectName(QStringLiteral("container"));
        setProperty("containerId", container.id);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *line = new QWidget(this);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        const Sandboxes::DotState dot = Sandboxes::containerDot(container);
        m_dot = new StatusDotWidget(dot.color, dot.pulsing, 6, line);
        m_dot->setObjectName(QStringLiteral("dot"));
        row->addWidget(m_dot);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto *first = new QHBoxLayout;
        first->setSpacing(6);
        auto *name = styledLabel(container.name, uiFont(13, QFont::DemiBold, true), palette().color(QPalette::WindowText), line);
        name->setObjectName(QStringLiteral("name"));
        first->addWidget(name);
        if (const auto issue = container.issueLabel())
            first->addWidget(new IdentifierChipWidget(*issue, Theme::brandIndigo(), line));
        if (const auto project = container.projectLabel()) {
            auto *pill = new PillWidget({*project, Theme::brandViolet(), {}, false, {}}, line);
            pill->setObjectName(QStringLiteral("project"));
            first->addWidget(pill);
        }
        first->addStretch();
        lines->addLayout(first);
        m_detail = new ElidedLabel(line);
        m_detail->setDataText(true);
        setUiFont(m_detail, uiFont(11));
        setForeground(m_detail, Theme::secondaryForeground());
        m_detail->setObjectName(QStringLiteral("detail"));
        lines->addWidget(m_detail);
        row->addLayout(lines, 1);
        // The pointer to the label stays null without a figure, and `display` uses that to decide
        // what to write.
        if (container.cpu) {
            QWidget *box = metricBox(QStringLiteral("cpu"), *container.cpu, QStringLiteral("cpu"), line);
            m_cpu = box->findChild<QLabel *>(QStringLiteral("value"));
            row->addWidget(box);
        }
        if (container.memory) {
            // Starts empty, because `display` at the end of the constructor writes the formatted
            // figure.
            QWidget *box = metricBox(QStringLiteral("memorychip"), QString(), QStringLiteral("memory"), line);
            m_memory = box->findChild<QLabel *>(QStringLiteral("value"));
            row->addWidget(box);
        }
        // Buttons are decided once, when the row is built. That is why `setCanStop` drops the rows
        // instead of updating them.
        if (card->m_canStop) {
            QPushButton *logsButton = shellButton({}, QStringLiteral("Logs"), QStringLiteral("logs"), line, ButtonKind::Glass,
                                                  std::nullopt, ControlSize::Small);
            // Reads `m_container` at the time of the click, so the callback gets the container as
            // last listed, not as it was when the row was made. The card outlives its rows, which
            // are children of its list, so capturing it is sound.
            connect(logsButton, &QPushButton::clicked, this, [this, card] {
                if (card->m_logs)
                    card->m_logs(m_container);
            });
            row->addWidget(logsButton);
            QPushButton *stopButton = shellButton(QStringLiteral("stop.fill"), {}, QStringLiteral("stop"), line,
                                                  ButtonKind::Glass, std::nullopt, ControlSize::Small);
            stopButton->setToolTip(QStringLiteral("Stop & remove container"));
            connect(stopButton, &QPushButton::clicked, this, [this, card] {
                if (card->m_stop)
                    card->m_stop(m_container);
            });
            row->addWidget(stopButton);
        }
        column->addWidget(line);
        m_divider = divider(this);
        column->addWidget(m_divider);
        display(container);
    }

    // Whether `container` is drawn with the same parts, so that `display` can show it.
    bool fits(const DockerContainer &container) const
    {
        // Image and status are left out because `display` rewrites them. For the figures only
        // presence counts: CPU going from 2% to 5% still fits, CPU disappearing does not and leads
        // to a new row.
        return container.name == m_container.name && container.issueLabel() == m_container.issueLabel()
               && container.projectLabel() == m_container.projectLabel() && container.cpu.has_value() == m_container.cpu.has_value()
               && container.memory.has_value() == m_container.memory.has_value();
    }

    // Call it only with a container that `fits` accepts. A row with a CPU or memory label reads
    // that optional without testing it, so a container without the figure would break this.
    void display(const DockerContainer &container)
    {
        // Taken over first, so that the buttons and the next `fits` work with the latest listing.
        m_container = container;
        const Sandboxes::DotState dot = Sandboxes::containerDot(container);
        m_dot->setState(dot.color, dot.pulsing);
        m_detail->setFullText(container.image + QStringLiteral(" · ") + container.status);
        if (m_cpu)
            m_cpu->setText(*container.cpu);
        if (m_memory)
            m_memory->setText(Sandboxes::memoryMetric(*container.memory));
    }

    void setLast(bool last) { m_divider->setVisible(!last); }
    const QString &id() const { return m_container.id; }

private:
    DockerContainer m_container;
    StatusDotWidget *m_dot;
    ElidedLabel *m_detail;
    // Both stay null when the container had no such figure at the time the row was built.
    QLabel *m_cpu = nullptr;
    QLabel *m_memory = nullptr;
    QWidget *m_divider;
};

// Creates the empty notice and the list side by side; `setContainers` then shows one of them. It
// is called last because it needs the header, both cards and `m_canStop`, which the rows read
// while they are being built.
ContainersCard::ContainersCard(const QList<DockerContainer> &containers, std::optional<bool> showAll,
                               std::function<void(bool)> setShowAll, bool canStop,
                               std::function<void(const DockerContainer &)> logs,
                               std::function<void(const DockerContainer &)> stop, QWidget *parent)
    : QWidget(parent), m_canStop(canStop), m_setShowAll(std::move(setShowAll)), m_logs(std::move(logs)), m_stop(std::move(stop))
{
    setObjectName(QStringLiteral("containersCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_header = new QHBoxLayout;
    column->addLayout(m_header);

    auto *empty = new GlassCard(22, 18, std::nullopt, false, this);
    // The wrapped message needs its full height; the card's layout would squeeze it.
    empty->setMinimumHeight(230);
    const QString name = QStringLiteral("corvane-<project>-<issue>.");
    const QString message = QStringLiteral("Set `docker.enabled: true` in a project's WORKFLOW.md. Each dispatched issue "
                                           "gets a container named ");
    auto *state = new EmptyState(QStringLiteral("shippingbox"), QStringLiteral("No containers"), message + name, {}, {}, empty);
    // The setting is code: rendered as such. The name is one word: it does not break at its
    // hyphens ("corvane-" at a line's end, the rest on the next), as a word joiner after each
    // keeps it whole without changing what it reads.
    QString joined = name;
    // Only the shown text gets the joiners; `name` stays as it was, since the label is looked up
    // by it below.
    joined.replace(QLatin1Char('-'), QStringLiteral("-\u2060"));
    // The label is recognised by its exact text, so this must be the same string that was given to
    // `EmptyState`. Its other labels, such as the title, keep their plain text.
    for (QLabel *label : state->findChildren<QLabel *>())
        if (label->text() == message + name)
            setInlineMarkdownText(label, message + joined);
    empty->contentLayout()->addWidget(state);
    empty->setObjectName(QStringLiteral("empty"));
    m_empty = empty;
    column->addWidget(m_empty);
    auto *list = new GlassCard(20, 6, std::nullopt, false, this);
    list->contentLayout()->setSpacing(0);
    m_list = list;
    column->addWidget(m_list);
    setContainers(containers, showAll);
}

// A row cannot gain or lose its buttons, so a change throws all of them away. `rows` is then empty
// until `setContainers` is called again.
void ContainersCard::setCanStop(bool canStop)
{
    if (canStop == m_canStop)
        return;
    m_canStop = canStop;
    // Made again, with or without their buttons, at the next listing.
    for (Row *row : std::as_const(m_rows))
        dropRow(listLayout(), row);
    // The map and the order must be emptied together with the widgets, or later lookups would find
    // rows that were dropped.
    m_rows.clear();
    m_order.clear();
}

QList<QWidget *> ContainersCard::rows() const
{
    QList<QWidget *> rows;
    // Walks `m_order` because it holds the ids in the order of the last listing.
    for (const QString &id : m_order)
        rows << m_rows.value(id);
    return rows;
}

QVBoxLayout *ContainersCard::listLayout() const
{
    // The cast holds because the constructor puts a `GlassCard` into `m_list`.
    return static_cast<GlassCard *>(m_list)->contentLayout();
}

ContainersCard::Row *ContainersCard::makeRow(const DockerContainer &container)
{
    return new Row(container, this, m_list);
}

// Brings title, switch and rows in line with a new listing. An absent `showAll` means there is no
// such choice to offer, which differs from false: no switch is made for it and the title is asked
// for with null.
void ContainersCard::setContainers(const QList<DockerContainer> &containers, std::optional<bool> showAll)
{
    const bool all = showAll.value_or(false);
    // Title and count are joined into one key, so a change in either one remakes the section
    // title; going from 3 to 4 containers does, an equal listing does not.
    const QString title = Sandboxes::containersTitle(showAll ? &all : nullptr) + QLatin1Char('\n') + QString::number(containers.size());
    if (title != m_titleText) {
        m_titleText = title;
        delete m_title;
        m_title = new SectionTitle(Sandboxes::containersTitle(showAll ? &all : nullptr), QString::number(containers.size()),
                                   QStringLiteral("square.stack.3d.down.right"), this);
        m_title->setObjectName(QStringLiteral("title"));
        // Inserted at the front since the switch and its label may already be in the header; the
        // stretch of 1 pushes them to the right.
        m_header->insertWidget(0, m_title, 1);
    }
    // Made the first time a value arrives and kept from then on; a later call without a value
    // leaves it as it is.
    if (showAll && !m_toggle) {
        auto *label = styledLabel(QStringLiteral("Show all"), uiFont(12), Theme::secondaryForeground(), this);
        m_header->addWidget(label);
        auto *toggle = new ToggleSwitch(this);
        toggle->setObjectName(QStringLiteral("showAll"));
        connect(toggle, &ToggleSwitch::toggled, this, [this](bool on) {
            if (m_setShowAll)
                m_setShowAll(on);
        });
        m_header->addWidget(toggle);
        m_toggle = toggle;
    }
    if (m_toggle && showAll && m_toggle->isChecked() != *showAll) {
        // Setting the switch from outside must not call `m_setShowAll`, which is meant for the
        // user's own change.
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(*showAll);
    }

    m_empty->setVisible(containers.isEmpty());
    m_list->setVisible(!containers.isEmpty());
    // Keep the row of every listed id, replace a row whose parts changed, drop the others, in the
    // listing's order.
    QHash<QString, const DockerContainer *> byId;
    for (const DockerContainer &container : containers) {
        // The pointers lead into `containers` and are used only during this call. If an id is
        // listed twice, the later entry replaces the earlier one.
        byId.insert(container.id, &container);
        if (Row *row = m_rows.value(container.id); row && !row->fits(container)) {
            // The unfit row has to leave both the layout and the map before the sync below, which
            // would otherwise find its id and keep it.
            dropRow(listLayout(), row);
            m_rows.remove(container.id);
        }
    }
    QList<QString> ids;
    // Each id is taken once, at its first place: a, b, a gives a, b, and row a then shows the data
    // of the second a.
    for (const DockerContainer &container : containers)
        if (!ids.contains(container.id))
            ids << container.id;
    // The factory runs for ids without a row, including those just dropped. It can look up `byId`
    // without a test because `ids` and `byId` come from the same listing.
    syncKeyedRows(m_rows, ids, listLayout(), 0, [this, &byId](const QString &id) { return makeRow(*byId.value(id)); });
    for (int i = 0; i < ids.size(); ++i) {
        Row *row = m_rows.value(ids[i]);
        // Kept rows need the new state; for a row just made this repeats what its constructor did
        // and changes nothing.
        row->display(*byId.value(ids[i]));
        // Set again on all rows, because a kept row may have become the last one or stopped being
        // it.
        row->setLast(i == ids.size() - 1);
    }
    m_order = ids;
}

// ---- ContainerLogsSheet ----

ContainerLogsSheet::ContainerLogsSheet(const DockerContainer &container, Loader load, QWidget *parent)
    : Sheet(parent), m_load(std::move(load))
{
    setObjectName(QStringLiteral("logsSheet"));
    setFixedSize(820, 560);
    auto *header = new QHBoxLayout;
    header->addWidget(styledLabel(container.name, uiFont(20, QFont::Bold, true), palette().color(QPalette::WindowText), this));
    header->addStretch();
    QPushButton *refresh = shellButton({}, QStringLiteral("Refresh"), QStringLiteral("refresh"), this);
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    header->addWidget(refresh);
    contentLayout()->addLayout(header);
    m_text = verbatimPanel(11, true, this);
    m_text->setObjectName(QStringLiteral("logs"));
    // Stays until the first `reload` has its answer; a later refresh keeps the old text on screen
    // while it loads.
    m_text->setPlainText(QStringLiteral("Loading…"));
    contentLayout()->addWidget(m_text, 1);
    addCloseButton(QStringLiteral("Done"), QStringLiteral("done"), true)->setDefault(true);
}

QString ContainerLogsSheet::logs() const
{
    return m_text->toPlainText();
}

void ContainerLogsSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    // Loading waits for the first show, so a sheet that is created but not opened fetches nothing.
    // Showing it again does not reload; that is left to the Refresh button.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        reload();
    }
}

QCoro::Task<> ContainerLogsSheet::reload()
{
    // The coroutine can resume after the sheet is destroyed, so everything after the wait goes
    // through this guarded pointer and not through `this`.
    QPointer<ContainerLogsSheet> self(this);
    // A copy in the coroutine's own frame keeps the callable and whatever it captured alive during
    // the wait, even if `m_load` is destroyed with the sheet.
    Loader load = m_load;
    auto loading = load();
    const QString text = co_await loading;
    // The sheet may have closed meanwhile; its text goes with it.
    if (!self)
        co_return;
    self->m_text->setPlainText(Sandboxes::logsText(text));
    // Emitted after the text is set, so a listener that calls `logs` reads the new content.
    Q_EMIT self->loaded();
}

} // namespace corvane
