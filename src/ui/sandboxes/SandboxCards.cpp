#include "ui/sandboxes/SandboxCards.h"

#include "sandbox/docker/DockerMonitor.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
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

QPushButton *glassButton(const QString &symbol, const QString &text, const QString &name, QWidget *parent,
                         const std::optional<QColor> &prominent = std::nullopt, ControlSize size = ControlSize::Regular)
{
    auto *button = new QPushButton(parent);
    if (!symbol.isEmpty())
        button->setIcon(Symbols::icon(symbol, prominent ? QColor(Qt::white) : Theme::secondaryForeground()));
    button->setText(text);
    button->setObjectName(name);
    styleGlassButton(button, prominent, size);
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
    value->setObjectName(QStringLiteral("value"));
    row->addWidget(value);
    return box;
}

} // namespace

QPlainTextEdit *verbatimPanel(int pixelSize, qreal darkness, bool selectable, QWidget *parent)
{
    auto *panel = new QPlainTextEdit(parent);
    panel->setReadOnly(true);
    panel->setFont(uiFont(pixelSize, QFont::Normal, true));
    panel->setLineWrapMode(QPlainTextEdit::NoWrap);
    panel->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                              : Qt::NoTextInteraction);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0,0,0,%1); border-radius: 8px; "
                                        "padding: 6px; color: %2; }")
                             .arg(int(darkness * 255))
                             .arg(Theme::secondaryForeground().name()));
    styleScrollBars(panel, 6, Qt::Vertical | Qt::Horizontal);
    return panel;
}

// ---- DockerEngineCard ----

DockerEngineCard::DockerEngineCard(const DockerInfo &info, bool checked, int running, int managed,
                                   std::function<void()> openDocker, QWidget *parent)
    : GlassCard(22, 18, Theme::brandSky(), false, parent)
{
    setObjectName(QStringLiteral("engineCard"));
    QVBoxLayout *column = contentLayout();
    column->setSpacing(12);
    QHBoxLayout *header = cardHeader(QStringLiteral("shippingbox.fill"),
                                     info.available ? Theme::brandSky() : Theme::secondaryForeground(),
                                     QStringLiteral("Engine"), this);
    auto *pill = new PillWidget(Sandboxes::enginePill(info.available, checked), this);
    pill->setObjectName(QStringLiteral("status"));
    header->addWidget(pill);
    column->addLayout(header);
    if (info.available) {
        for (const Sandboxes::KeyValue &row : Sandboxes::engineRows(info, running, managed)) {
            auto *line = new KeyValueRow(row.key, row.value, false, this);
            line->setObjectName(row.key);
            column->addWidget(line);
        }
    } else {
        auto *problem = caption(Sandboxes::engineProblem(info), Theme::secondaryForeground(), this);
        problem->setFont(uiFont(13));
        problem->setObjectName(QStringLiteral("problem"));
        column->addWidget(problem);
        if (openDocker) {
            QPushButton *open = glassButton({}, QStringLiteral("Start Docker"), QStringLiteral("openDocker"), this);
            connect(open, &QPushButton::clicked, this, [openDocker] { openDocker(); });
            column->addWidget(open, 0, Qt::AlignLeft);
        }
    }
    column->addStretch();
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
    auto *name = styledLabel(title, uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this);
    name->setObjectName(QStringLiteral("title"));
    row->addWidget(name);
    row->addStretch();
    if (trailing)
        row->addWidget(trailing);
}

// ---- AgentImageCard ----

AgentImageCard::AgentImageCard(const Sandboxes::ImageStatus &agent, const Sandboxes::ImageStatus &browser,
                               bool building, bool canBuild, std::function<void(bool)> build,
                               std::function<void()> showDockerfile, const std::optional<QString> &warning,
                               QWidget *parent)
    : GlassCard(22, 18, Theme::brandViolet(), false, parent)
{
    setObjectName(QStringLiteral("imageCard"));
    QVBoxLayout *column = contentLayout();
    column->setSpacing(12);
    QHBoxLayout *header = cardHeader(QStringLiteral("cube.box.fill"), Theme::brandViolet(), QStringLiteral("Agent Image"), this);
    auto *pill = new PillWidget(Sandboxes::agentImagePill(agent.present), this);
    pill->setObjectName(QStringLiteral("agentStatus"));
    header->addWidget(pill);
    column->addLayout(header);
    column->addWidget(styledLabel(agent.reference, uiFont(13, QFont::Normal, true), palette().color(QPalette::WindowText), this));
    column->addWidget(caption(QStringLiteral("Node 22 · Claude Code · Codex CLI · git, gh, ripgrep, python. Runs as a "
                                             "non-root user so permission bypass is allowed inside the sandbox."),
                              Theme::secondaryForeground(), this));
    if (const auto line = Sandboxes::imageSizeLine(agent)) {
        auto *size = caption(*line, Theme::tertiaryForeground(), this);
        size->setObjectName(QStringLiteral("size"));
        column->addWidget(size);
    }
    const bool enabled = Sandboxes::buildEnabled(building, canBuild);
    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    QPushButton *buildAgent = glassButton(QStringLiteral("hammer.fill"), Sandboxes::agentBuildLabel(building, agent.present),
                                          QStringLiteral("buildAgent"), this, Theme::brandViolet());
    buildAgent->setEnabled(enabled);
    connect(buildAgent, &QPushButton::clicked, this, [build] { build(false); });
    controls->addWidget(buildAgent);
    QPushButton *dockerfile = glassButton({}, QStringLiteral("View Dockerfile"), QStringLiteral("viewDockerfile"), this);
    connect(dockerfile, &QPushButton::clicked, this, [showDockerfile] { showDockerfile(); });
    controls->addWidget(dockerfile);
    if (building) {
        auto *progress = new QProgressBar(this);
        progress->setObjectName(QStringLiteral("progress"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(60, 6);
        controls->addWidget(progress);
    }
    controls->addStretch();
    column->addLayout(controls);
    column->addWidget(divider(this));

    auto *browserRow = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledLabel(browser.reference, uiFont(13, QFont::Normal, true), palette().color(QPalette::WindowText), this));
    texts->addWidget(caption(QStringLiteral("Adds Chromium, the Playwright MCP server and CLI, for projects with browser: enabled."),
                             Theme::secondaryForeground(), this));
    browserRow->addLayout(texts, 1);
    auto *browserPill = new PillWidget(Sandboxes::browserImagePill(browser.present), this);
    browserPill->setObjectName(QStringLiteral("browserStatus"));
    browserRow->addWidget(browserPill);
    QPushButton *buildBrowser = glassButton(QStringLiteral("safari"), Sandboxes::browserBuildLabel(browser.present),
                                            QStringLiteral("buildBrowser"), this);
    buildBrowser->setEnabled(enabled);
    connect(buildBrowser, &QPushButton::clicked, this, [build] { build(true); });
    browserRow->addWidget(buildBrowser);
    column->addLayout(browserRow);

    if (warning) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(symbolLabel(QStringLiteral("key.fill"), 12, Theme::brandAmber(), this));
        auto *text = caption(*warning, Theme::brandAmber(), this);
        text->setObjectName(QStringLiteral("warning"));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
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
    m_output = verbatimPanel(11, 0.25, false, this);
    m_output->setObjectName(QStringLiteral("output"));
    m_output->setFixedHeight(220);
    column->addWidget(m_output);
}

void BuildLogCard::setLog(const QStringList &lines, std::optional<bool> succeeded)
{
    delete m_badge;
    m_badge = nullptr;
    if (const auto pill = Sandboxes::buildOutcomePill(succeeded)) {
        m_badge = new PillWidget(*pill, m_header);
        m_badge->setObjectName(QStringLiteral("outcome"));
        m_header->layout()->addWidget(m_badge);
    }
    const bool follow = m_lineCount >= 0 && lines.size() != m_lineCount;
    m_lineCount = lines.size();
    // Shown as plain text: build output is never read as markup.
    m_output->setPlainText(lines.join(QLatin1Char('\n')));
    if (follow)
        m_output->verticalScrollBar()->setValue(m_output->verticalScrollBar()->maximum());
}

QString BuildLogCard::shownText() const
{
    return m_output->toPlainText();
}

QString BuildLogCard::outcome() const
{
    return m_badge ? m_badge->pill().text : QString();
}

// ---- DockerfileSheet ----

DockerfileSheet::DockerfileSheet(QWidget *parent) : Sheet(parent)
{
    setObjectName(QStringLiteral("dockerfileSheet"));
    setFixedSize(700, 520);
    contentLayout()->addWidget(styledLabel(QStringLiteral("Dockerfile"), uiFont(20, QFont::Bold),
                                           palette().color(QPalette::WindowText), this));
    QPlainTextEdit *text = verbatimPanel(11, 0.20, true, this);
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
        m_detail->setFont(uiFont(11));
        setForeground(m_detail, Theme::secondaryForeground());
        m_detail->setObjectName(QStringLiteral("detail"));
        lines->addWidget(m_detail);
        row->addLayout(lines, 1);
        if (container.cpu) {
            QWidget *box = metricBox(QStringLiteral("cpu"), *container.cpu, QStringLiteral("cpu"), line);
            m_cpu = box->findChild<QLabel *>(QStringLiteral("value"));
            row->addWidget(box);
        }
        if (container.memory) {
            QWidget *box = metricBox(QStringLiteral("memorychip"), QString(), QStringLiteral("memory"), line);
            m_memory = box->findChild<QLabel *>(QStringLiteral("value"));
            row->addWidget(box);
        }
        if (card->m_canStop) {
            QPushButton *logsButton = glassButton({}, QStringLiteral("Logs"), QStringLiteral("logs"), line, std::nullopt,
                                                  ControlSize::Small);
            connect(logsButton, &QPushButton::clicked, this, [this, card] {
                if (card->m_logs)
                    card->m_logs(m_container);
            });
            row->addWidget(logsButton);
            QPushButton *stopButton = glassButton(QStringLiteral("stop.fill"), {}, QStringLiteral("stop"), line, std::nullopt,
                                                  ControlSize::Small);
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
        return container.name == m_container.name && container.issueLabel() == m_container.issueLabel()
               && container.projectLabel() == m_container.projectLabel() && container.cpu.has_value() == m_container.cpu.has_value()
               && container.memory.has_value() == m_container.memory.has_value();
    }

    void display(const DockerContainer &container)
    {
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
    QLabel *m_cpu = nullptr;
    QLabel *m_memory = nullptr;
    QWidget *m_divider;
};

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
    empty->contentLayout()->addWidget(new EmptyState(
        QStringLiteral("shippingbox"), QStringLiteral("No containers"),
        QStringLiteral("Set `docker.enabled: true` in a project's WORKFLOW.md. Each dispatched issue gets a "
                       "container named corvane-<project>-<issue>."),
        {}, {}, empty));
    empty->setObjectName(QStringLiteral("empty"));
    m_empty = empty;
    column->addWidget(m_empty);
    auto *list = new GlassCard(20, 6, std::nullopt, false, this);
    list->contentLayout()->setSpacing(0);
    m_list = list;
    column->addWidget(m_list);
    setContainers(containers, showAll);
}

QList<QWidget *> ContainersCard::rows() const
{
    return {m_rows.cbegin(), m_rows.cend()};
}

ContainersCard::Row *ContainersCard::makeRow(const DockerContainer &container)
{
    return new Row(container, this, m_list);
}

void ContainersCard::setContainers(const QList<DockerContainer> &containers, std::optional<bool> showAll)
{
    const bool all = showAll.value_or(false);
    const QString title = Sandboxes::containersTitle(showAll ? &all : nullptr) + QLatin1Char('\n') + QString::number(containers.size());
    if (title != m_titleText) {
        m_titleText = title;
        delete m_title;
        m_title = new SectionTitle(Sandboxes::containersTitle(showAll ? &all : nullptr), QString::number(containers.size()),
                                   QStringLiteral("square.stack.3d.down.right"), this);
        m_title->setObjectName(QStringLiteral("title"));
        m_header->insertWidget(0, m_title, 1);
    }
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
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(*showAll);
    }

    m_empty->setVisible(containers.isEmpty());
    m_list->setVisible(!containers.isEmpty());
    // Keep the row of every listed id, replace a row whose parts changed, drop the others,
    // then lay them out in the listing's order.
    QHash<QString, Row *> kept;
    for (Row *row : std::as_const(m_rows))
        kept.insert(row->id(), row);
    QList<Row *> rows;
    for (const DockerContainer &container : containers) {
        Row *row = kept.take(container.id);
        if (row && !row->fits(container)) {
            delete row;
            row = nullptr;
        }
        if (row)
            row->display(container);
        else
            row = makeRow(container);
        rows.append(row);
    }
    qDeleteAll(kept);
    QVBoxLayout *layout = static_cast<GlassCard *>(m_list)->contentLayout();
    for (int i = 0; i < rows.size(); ++i) {
        if (layout->indexOf(rows[i]) != i) {
            layout->removeWidget(rows[i]);
            layout->insertWidget(i, rows[i]);
        }
        rows[i]->setLast(i == rows.size() - 1);
    }
    m_rows = rows;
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
    QPushButton *refresh = glassButton({}, QStringLiteral("Refresh"), QStringLiteral("refresh"), this);
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    header->addWidget(refresh);
    contentLayout()->addLayout(header);
    m_text = verbatimPanel(11, 0.25, true, this);
    m_text->setObjectName(QStringLiteral("logs"));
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
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        reload();
    }
}

QCoro::Task<> ContainerLogsSheet::reload()
{
    QPointer<ContainerLogsSheet> self(this);
    Loader load = m_load;
    auto loading = load();
    const QString text = co_await loading;
    // The sheet may have closed meanwhile; its text goes with it.
    if (!self)
        co_return;
    self->m_text->setPlainText(Sandboxes::logsText(text));
    Q_EMIT self->loaded();
}

} // namespace corvane
