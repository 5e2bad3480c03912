#include "ui/project/SignalsCard.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "signals/CronPreset.h"
#include "signals/SignalControl.h"
#include "ui/project/PageSymbols.h"
#include "ui/project/ProjectLogic.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

SignalsCard::SignalsCard(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : GlassCard(16, 12, Theme::brandSky(), false, parent), m_orchestrator(orchestrator), m_context(context),
      m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("signalsCard"));
    contentLayout()->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    m_summary = new QPushButton(this);
    m_summary->setObjectName(QStringLiteral("signalsSummary"));
    m_summary->setFlat(true);
    m_summary->setCursor(Qt::PointingHandCursor);
    m_summary->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_summary->setMinimumHeight(22);
    m_summaryLine = new QWidget(m_summary);
    m_summaryLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *fill = new QHBoxLayout(m_summary);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_summaryLine);
    connect(m_summary, &QPushButton::clicked, this, [this] {
        m_expanded = !m_open;
        m_shown.clear();
        refresh();
    });
    top->addWidget(m_summary, 1);
    m_settings = new QPushButton(this);
    m_settings->setObjectName(QStringLiteral("signalsSettings"));
    m_settings->setToolTip(QStringLiteral("Workflow → Settings: checks, schedules, watchers and webhooks"));
    styleGlassButton(m_settings, std::nullopt, ControlSize::Small);
    connect(m_settings, &QPushButton::clicked, this, [this] {
        if (m_context.model) {
            m_context.model->setWorkflowAnchor(QStringLiteral("automation"));
            m_context.model->setProjectTab(ProjectTab::workflow);
        }
    });
    top->addWidget(m_settings);
    contentLayout()->addLayout(top);
    m_body = new QWidget(this);
    contentLayout()->addWidget(m_body);

    if (orchestrator)
        for (auto signal : {&Orchestrator::configChanged, &Orchestrator::signalLedgerChanged,
                            &Orchestrator::mirrorSignalsChanged, &Orchestrator::projectChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    // The "next" and "last" times are relative to now.
    auto *clock = new QTimer(this);
    clock->setInterval(30'000);
    connect(clock, &QTimer::timeout, this, [this] { m_refresh->request(); });
    clock->start();
    refresh();
}

QPushButton *SignalsCard::runNowButton(const QString &signal) const
{
    return m_body->findChild<QPushButton *>(QStringLiteral("runNow-") + signal);
}

void SignalsCard::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<SignalStatus> statuses = SignalControl::signalStatuses(o, now);
    QStringList checks;
    if (const ServiceConfig *config = o.config())
        for (const auto &check : config->verify.checks)
            checks << check.name;
    qsizetype attention = 0;
    std::optional<QDateTime> next;
    for (const SignalStatus &status : statuses) {
        attention += status.error.has_value();
        if (status.next && (!next || *status.next < *next))
            next = status.next;
    }
    const SignalsSummary summary = signalsSummary(statuses.size(), checks.size(), attention, m_expanded);
    m_open = summary.open;
    const bool canRun = !o.remote || o.remote->canOperate();

    QStringList digest{summary.count, summary.checks, summary.attention, QString::number(summary.open),
                       next ? Theme::relativeTimeText(*next, now) : QString(), m_message.value_or(QString()),
                       QString::number(canRun), checks.join(QChar(3))};
    for (const SignalStatus &status : statuses)
        digest << status.toJson().jsonText();
    const QString shown = digest.join(QChar(2));
    if (shown == m_shown)
        return;
    m_shown = shown;

    m_settings->setText(summary.empty ? QStringLiteral("Set up…") : QStringLiteral("Edit…"));

    auto *line = emptiedLayout<QHBoxLayout>(m_summaryLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    const QColor text = palette().color(QPalette::WindowText);
    line->addWidget(pageSymbolLabel(QStringLiteral("dot.radiowaves.left.and.right"), 14, Theme::brandSky(), m_summaryLine));
    if (summary.empty) {
        line->addWidget(styledLabel(QStringLiteral("No schedules, watchers or checks"), uiFont(13, QFont::DemiBold), text, m_summaryLine));
        auto *more = new ElidedLabel(m_summaryLine);
        more->setFont(uiFont(11));
        setForeground(more, Theme::secondaryForeground());
        more->setFullText(QStringLiteral("· create tasks on a schedule or when CI fails, and check every hand-off"));
        line->addWidget(more, 1);
    } else {
        if (!summary.count.isEmpty()) {
            auto *count = styledLabel(summary.count, uiFont(13, QFont::DemiBold), text, m_summaryLine);
            count->setObjectName(QStringLiteral("signalCount"));
            line->addWidget(count);
            if (next)
                line->addWidget(styledLabel(QStringLiteral("· next ") + Theme::relativeTimeText(*next, now), uiFont(11),
                                            Theme::secondaryForeground(), m_summaryLine));
        }
        if (!summary.checks.isEmpty()) {
            line->addWidget(pageSymbolLabel(QStringLiteral("checkmark.seal"), 12, Theme::secondaryForeground(), m_summaryLine));
            line->addWidget(styledLabel(summary.checks, uiFont(11, QFont::Medium), Theme::secondaryForeground(), m_summaryLine));
        }
        if (!summary.attention.isEmpty()) {
            line->addWidget(pageSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::brandAmber(), m_summaryLine));
            auto *needs = styledLabel(summary.attention, uiFont(11), Theme::brandAmber(), m_summaryLine);
            needs->setObjectName(QStringLiteral("attention"));
            line->addWidget(needs);
        }
        line->addStretch(1);
        line->addWidget(pageSymbolLabel(summary.open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 11,
                                    Theme::tertiaryForeground(), m_summaryLine));
    }

    auto *body = emptiedLayout<QVBoxLayout>(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    m_body->setVisible(summary.open);
    if (!summary.open)
        return;
    const QColor projectColor = Theme::projectColor(o.project().colorIndex);
    for (const SignalStatus &status : statuses) {
        const SignalKindText kind = signalKindText(status.kind);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(pageSymbolLabel(kind.symbol, 16, Theme::secondaryForeground(), m_body), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new ElidedLabel(m_body);
        name->setFont(uiFont(13, QFont::DemiBold));
        name->setFullText(status.name);
        texts->addWidget(name);
        const QString detail = status.kind == QLatin1String("schedule") ? CronPreset::fromCron(status.detail).summary() : status.detail;
        QStringList parts{kind.label, detail};
        if (status.last)
            parts << QStringLiteral("last ") + Theme::relativeTimeText(*status.last, now);
        if (status.next)
            parts << QStringLiteral("next ") + Theme::relativeTimeText(*status.next, now);
        auto *meta = new ElidedLabel(m_body);
        meta->setFont(uiFont(11));
        setForeground(meta, Theme::secondaryForeground());
        meta->setFullText(parts.join(QStringLiteral(" · ")));
        texts->addWidget(meta);
        if (status.error) {
            auto *error = new CrossFadeText(uiFont(11), Theme::brandAmber(), 2, m_body);
            error->setObjectName(QStringLiteral("signalError"));
            error->setText(*status.error);
            setPlainToolTip(error, *status.error);
            texts->addWidget(error);
        }
        row->addLayout(texts, 1);
        if (status.openTask)
            row->addWidget(new IdentifierChipWidget(*status.openTask, projectColor, m_body), 0, Qt::AlignTop);
        auto *run = new QPushButton(QStringLiteral("Run now"), m_body);
        run->setObjectName(QStringLiteral("runNow-") + status.name);
        run->setToolTip(kind.runNowToolTip);
        run->setEnabled(canRun);
        styleGlassButton(run, std::nullopt, ControlSize::Small);
        connect(run, &QPushButton::clicked, this, [this, name = status.name] { runNow(name); });
        row->addWidget(run, 0, Qt::AlignTop);
        body->addLayout(row);
    }
    if (!checks.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(pageSymbolLabel(QStringLiteral("checkmark.seal"), 16, Theme::secondaryForeground(), m_body), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(styledLabel(QStringLiteral("Hand-off checks"), uiFont(13, QFont::DemiBold), text, m_body));
        auto *names = new ElidedLabel(m_body);
        names->setFont(uiFont(11));
        setForeground(names, Theme::secondaryForeground());
        names->setFullText(checks.join(QStringLiteral(" · ")));
        texts->addWidget(names);
        row->addLayout(texts, 1);
        body->addLayout(row);
    }
    if (m_message) {
        auto *message = styledLabel(*m_message, uiFont(11), Theme::brandAmber(), m_body);
        message->setObjectName(QStringLiteral("signalMessage"));
        message->setWordWrap(true);
        body->addWidget(message);
    }
}

void SignalsCard::runNow(const QString &signal)
{
    runSignal(signal);
}

QCoro::Task<> SignalsCard::runSignal(QString name)
{
    QPointer<SignalsCard> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (!orchestrator)
        co_return;
    const std::optional<QString> message = co_await SignalControl::runSignalNow(*orchestrator, name);
    if (!self)
        co_return;
    m_message = message;
    m_shown.clear();
    refresh();
    Q_EMIT runFinished();
}

} // namespace corvane
