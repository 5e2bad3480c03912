/*
 * Shows one finished run: a header built from its record above its transcript. The transcript
 * comes from the record or, if that has none and the project has a remote, from the server once
 * the view is shown. setRun changes the run in place and returns early when nothing shown has
 * changed. Each fetch takes a number from m_fetch, so an answer overtaken by a newer fetch is
 * thrown away.
 */
#include "ui/agents/PastRunView.h"

#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsLogic.h"
#include "ui/agents/AgentsStyle.h"
#include "ui/agents/RunExtras.h"
#include "ui/agents/TranscriptView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FlowLayout.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {
namespace {
using S = AgentsStyle::Size;


// Makes only the text, monospaced, wrapping and selectable; a caller that wants an icon beside it
// adds one itself.
QLabel *iconLine(const QString &text, const QColor &color, QWidget *parent)
{
    QLabel *label = AgentsStyle::label(text, S::caption, color, QFont::Normal, true, parent);
    label->setWordWrap(true);
    AgentsStyle::makeSelectable(label);
    return label;
}
} // namespace

PastRunView::PastRunView(const RunRecord &run, Orchestrator *orchestrator, const AgentsContext &context,
                         QWidget *parent)
    : QWidget(parent), m_run(run), m_orchestrator(orchestrator), m_context(context)
{
    if (orchestrator)
        m_shownProject = orchestrator->project();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(24, 0, std::nullopt, false, this);
    outer->addWidget(card);
    QVBoxLayout *content = card->contentLayout();
    content->setSpacing(0);
    auto *header = new QWidget(card);
    m_headerColumn = new QVBoxLayout(header);
    m_headerColumn->setContentsMargins(18, 18, 18, 18);
    m_headerColumn->setSpacing(10);
    content->addWidget(header);
    content->addWidget(divider(card));
    m_errorLine = AgentsStyle::label({}, S::caption, Theme::secondaryForeground(), QFont::Normal, false, card);
    m_errorLine->setContentsMargins(18, 18, 18, 18);
    m_errorLine->setWordWrap(true);
    m_errorLine->hide();
    content->addWidget(m_errorLine);
    m_transcript = new TranscriptView(card);
    content->addWidget(m_transcript, 1);

    // Made once here and not in rebuild, so the button and its checked state carry over from one
    // header, and one run, to the next.
    m_thinking = glassButton(QStringLiteral("brain"), {}, std::nullopt, ControlSize::Regular, this);
    m_thinking->setCheckable(true);
    connect(m_thinking, &QToolButton::toggled, this, [this](bool on) {
        m_showThinking = on;
        showTranscript();
    });
    rebuild();
    showTranscript();
}

void PastRunView::setRun(const RunRecord &run, Orchestrator *orchestrator)
{
    // The page refreshes on every change of any running agent; a rebuild lists the workspace and
    // decodes the screenshots again, so it waits for something it shows to change.
    const std::optional<Project> project = orchestrator ? std::optional<Project>(orchestrator->project()) : std::nullopt;
    if (run == m_run && orchestrator == m_orchestrator && project == m_shownProject)
        return;
    m_shownProject = project;
    // Must be worked out before m_run is overwritten on the next line.
    const bool other = run.id != m_run.id;
    m_run = run;
    m_orchestrator = orchestrator;
    rebuild();
    if (other) {
        m_remoteTranscript.reset();
        m_transcriptError.reset();
        showTranscript();
        // A hidden view doesn't fetch yet; showEvent does it when the view appears.
        if (isVisible())
            fetchTranscript();
    } else {
        // The same run with changed details keeps its fetched transcript and is only drawn again,
        // since its own items or the accent may differ.
        showTranscript();
    }
}

void PastRunView::rebuild()
{
    // The one header widget that is kept, so it is moved out before the layout is cleared and put
    // back among the new buttons below.
    m_headerColumn->removeWidget(m_thinking);
    m_thinking->setParent(this);
    AgentsStyle::clearLayout(m_headerColumn);
    // These parts are made again only if the run has them, so null means the header doesn't show
    // that part.
    m_pullRequest = nullptr;
    m_folder = nullptr;
    m_blocked = nullptr;
    m_screenshots = nullptr;
    QWidget *host = m_headerColumn->parentWidget();
    const QColor color =
        m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();

    // The chips wrap rather than squeeze over one another; the buttons stay at the end.
    auto *row = new FlowLayout(nullptr, 10, 6);
    row->setTrailingAtEnd(true);
    row->addWidget(new IdentifierChipWidget(m_run.identifier, color, host));
    row->addWidget(new PillWidget({outcomeLabel(m_run.outcome), outcomeColor(m_run.outcome), {}, true, {}}, host));
    row->addWidget(new RunnerBadgeWidget(m_run.runner, sandboxOfRecord(m_run.sandbox), std::nullopt, host));
    auto *buttons = new QWidget(host);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    buttonRow->addWidget(m_thinking);
    // Changing a widget's parent hides it, so it must be shown again explicitly.
    m_thinking->show();
    if (const std::optional<QUrl> url = pullRequestLink(m_run.pullRequestURL)) {
        m_pullRequest = glassButton(QStringLiteral("arrow.triangle.pull"), QStringLiteral("Pull request"), std::nullopt, ControlSize::Regular, buttons);
        setPlainToolTip(m_pullRequest, *m_run.pullRequestURL);
        // Run records are outside input: the link opens only if it is a web link.
        connect(m_pullRequest, &QToolButton::clicked, this,
                [this, link = *url] { openWebLink(link, m_context.desktopServices()); });
        buttonRow->addWidget(m_pullRequest);
    }
    // toLocalFile gives an empty string for a URL that isn't a local file. The test below then
    // stops before looking into any directory.
    const QString folder = m_run.workspacePath ? m_run.workspacePath->toLocalFile() : QString();
    if (pastRunShowsFolder(m_run, !folder.isEmpty() && directoryHasContents(folder))) {
        m_folder = glassButton(QStringLiteral("folder"), {}, std::nullopt, ControlSize::Regular, buttons);
        connect(m_folder, &QToolButton::clicked, this,
                [this, folder] { revealInFileManager(folder, m_context.desktopServices()); });
        buttonRow->addWidget(m_folder);
    }
    row->addWidget(buttons);
    m_headerColumn->addLayout(row);

    QLabel *title = AgentsStyle::label(m_run.title, S::title3, AgentsStyle::primaryText(), QFont::DemiBold, false, host);
    title->setWordWrap(true);
    m_headerColumn->addWidget(title);

    auto *stats = new FlowLayout(nullptr, 18, 10);
    // The difference is in milliseconds: 90500 between start and end is passed on as 90.5 seconds.
    stats->addWidget(miniStat(QStringLiteral("Duration"),
                              Theme::durationText(double(m_run.startedAt.msecsTo(m_run.endedAt)) / 1000.0), host));
    stats->addWidget(miniStat(QStringLiteral("Turns"), QString::number(m_run.turns), host));
    stats->addWidget(miniStat(QStringLiteral("Tokens"), Theme::tokenCountText(m_run.tokens.total), host));
    stats->addWidget(miniStat(QStringLiteral("Cost"), Theme::costText(m_run.costUSD), host));
    stats->addWidget(miniStat(QStringLiteral("Ended"), AgentsStyle::timeText(m_run.endedAt), host));
    m_headerColumn->addLayout(stats);

    if (m_run.error) {
        QLabel *error = iconLine(*m_run.error, Theme::brandCoral(), host);
        // lines() finds the error and delivery texts by this object name.
        error->setObjectName(QStringLiteral("line"));
        m_headerColumn->addWidget(error);
    }
    if (m_run.artifacts && !m_run.artifacts->isEmpty()) {
        m_screenshots = new ScreenshotStrip(*m_run.artifacts, m_run.id, m_orchestrator, m_context, host);
        m_headerColumn->addWidget(m_screenshots);
    }
    if (m_run.blockedHosts && !m_run.blockedHosts->isEmpty()) {
        m_blocked = new BlockedHostsRow(*m_run.blockedHosts, m_orchestrator, host);
        m_headerColumn->addWidget(m_blocked);
    }
    if (m_run.delivery) {
        auto *deliveryRow = new QHBoxLayout;
        deliveryRow->setSpacing(5);
        auto *icon = new QLabel(host);
        setSymbolPixmap(icon, QStringLiteral("arrow.triangle.branch"), QSize(12, 12), Theme::secondaryForeground());
        deliveryRow->addWidget(icon, 0, Qt::AlignTop);
        QLabel *delivery = iconLine(*m_run.delivery, Theme::secondaryForeground(), host);
        delivery->setObjectName(QStringLiteral("line"));
        deliveryRow->addWidget(delivery, 1);
        m_headerColumn->addLayout(deliveryRow);
    }
}

void PastRunView::showTranscript()
{
    m_errorLine->setText(m_transcriptError.value_or(QString()));
    m_errorLine->setVisible(m_transcriptError.has_value());
    const QColor accent =
        m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();
    // A fetched transcript takes precedence over the record's own, even if it is empty.
    m_transcript->setItems(m_remoteTranscript.value_or(m_run.transcript), false, m_showThinking, true, accent, false);
}

void PastRunView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and don't start another fetch.
    if (!event->spontaneous())
        fetchTranscript();
}

QCoro::Task<> PastRunView::fetchTranscript()
{
    // The view may be deleted while the coroutine waits. This pointer then turns null, and no
    // member may be touched.
    QPointer<PastRunView> self(this);
    // If fetch 1 is waiting and another run is selected, the new fetch makes m_fetch 2. The first
    // answer then finds 1 against 2 and is dropped, so it can't appear under the wrong run.
    const int fetch = ++m_fetch;
    m_remoteTranscript.reset();
    m_transcriptError.reset();
    showTranscript();
    // Nothing to fetch: what the record holds is already on show, and transcriptFetched is not
    // emitted.
    if (!m_orchestrator || !m_orchestrator->remote || !m_run.transcript.isEmpty())
        co_return;
    std::shared_ptr<RemoteRunFiles> files = m_context.remoteFiles ? m_context.remoteFiles(m_orchestrator) : nullptr;
    if (!files) {
        m_transcriptError = transcriptFetchError(QStringLiteral("Not connected to the server."));
    } else {
        const QUuid run = m_run.id;
        const RemoteRunFiles::TranscriptAnswer answer = co_await files->transcript(run);
        // The order matters: the counter can be read only once self is known to be alive.
        if (!self || fetch != self->m_fetch)
            co_return;
        if (const auto *items = std::get_if<QList<TranscriptItem>>(&answer))
            m_remoteTranscript = *items;
        else
            m_transcriptError = transcriptFetchError(std::get<QString>(answer));
    }
    showTranscript();
    Q_EMIT transcriptFetched();
}

// Reads a figure back from the header by its title. This relies on each stat box having its title
// as object name and its text in a label named "value"; a title that isn't found gives an empty
// string.
QString PastRunView::stat(const QString &title) const
{
    QWidget *host = m_headerColumn->parentWidget();
    for (QWidget *box : host->findChildren<QWidget *>(title))
        if (box->isVisibleTo(host) || !box->isHidden())
            if (auto *value = box->findChild<QLabel *>(QStringLiteral("value")))
                return value->text();
    return {};
}

QStringList PastRunView::lines() const
{
    QStringList texts;
    for (QLabel *label : m_headerColumn->parentWidget()->findChildren<QLabel *>(QStringLiteral("line")))
        if (!label->isHidden())
            texts << label->text();
    return texts;
}

} // namespace corvane
