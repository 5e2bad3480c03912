/*
 * Turns the completed GitHub Actions runs of a branch into signal events. A poll fetches one page
 * of runs, keeps the newest wanted run per workflow, drops those already seen and builds an event
 * for each that remains. A failed run takes further requests, for its job list and for the log
 * tails of up to two jobs, and those requests may fail without losing the event. Nothing is stored
 * between polls: the caller passes in the seen ids, and the events carry the new ones.
 */
#include "signals/GitHubActionsWatcher.h"

#include "signals/OutsideText.h"
#include "signals/SignalHttp.h"

#include <QUrlQuery>

#include <algorithm>

namespace corvane {

namespace {

// A missing value and one that yields no string both read as empty, so callers can compare the
// result directly.
QString textOf(const std::optional<JSONValue> &value)
{
    return value ? value->stringValue().value_or(QString()) : QString();
}

struct KeptRun
{
    QString path;
    JSONValue run;
};

} // namespace

QMap<QString, QString> GitHubActionsWatcher::headers() const
{
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
            {QStringLiteral("Accept"), QStringLiteral("application/vnd.github+json")},
            {QStringLiteral("X-GitHub-Api-Version"), QStringLiteral("2022-11-28")}};
}

// The same value goes into the request, the texts and the fingerprints, so a watch without a
// branch behaves just like one set to "main".
QString GitHubActionsWatcher::branch() const
{
    return watch.branch.value_or(QStringLiteral("main"));
}

QUrl GitHubActionsWatcher::endpoint(const QString &path) const
{
    // Joining as text keeps any path in the base address: a base ending in "/api/v3" with the path
    // "/actions/runs" gives "/api/v3/repos/owner/name/actions/runs". The path argument has to
    // bring its own leading slash.
    QString base = apiURL.toString();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base + QStringLiteral("repos/") + repo + path);
}

std::optional<GitHubActionsWatcher::Job> GitHubActionsWatcher::failedJob(const JSONValue &job)
{
    const QString conclusion = textOf(job.lookup(QStringLiteral("conclusion")));
    // Other conclusions, such as cancelled or skipped, do not count as a failed job.
    if (conclusion != QLatin1String("failure") && conclusion != QLatin1String("timed_out"))
        return std::nullopt;
    const auto idValue = job.lookup(QStringLiteral("id"));
    const auto id = idValue ? idValue->intValue() : std::nullopt;
    if (!id)
        return std::nullopt;
    Job result;
    result.id = QString::number(*id);
    // Without a step marked "failure" the step stays absent, which can happen for a job that timed
    // out. The search ends at the first failed step even if that step has no name.
    if (const auto steps = job.lookup(QStringLiteral("steps")); steps && steps->isArray()) {
        for (const JSONValue &step : steps->toArray()) {
            if (step.isObject() && textOf(step.lookup(QStringLiteral("conclusion"))) == QLatin1String("failure")) {
                if (const auto name = step.lookup(QStringLiteral("name")); name && name->stringValue())
                    result.step = *name->stringValue();
                break;
            }
        }
    }
    const auto name = job.lookup(QStringLiteral("name"));
    // A job without a name is called by its id, such as "job 42", so the texts built from it never
    // have a blank in its place.
    result.name = name && name->stringValue() ? *name->stringValue() : QStringLiteral("job ") + result.id;
    return result;
}

QCoro::Task<Result<QList<GitHubActionsWatcher::Job>, TrackerError>> GitHubActionsWatcher::failedJobs(QString runId) const
{
    auto fetching = fetchSignalJSON(endpoint(QStringLiteral("/actions/runs/") + runId + QStringLiteral("/jobs")), headers());
    const auto answer = co_await fetching;
    if (!answer.ok())
        co_return answer.error();
    QList<Job> jobs;
    // An answer without a job list counts as success with no failed jobs; just a failed request
    // gives an error.
    if (const auto list = answer.value().lookup(QStringLiteral("jobs")); list && list->isArray()) {
        for (const JSONValue &job : list->toArray()) {
            if (auto failed = failedJob(job))
                jobs.append(std::move(*failed));
        }
    }
    co_return jobs;
}

QString GitHubActionsWatcher::tailOfLog(const QByteArray &log)
{
    // The byte limit can cut through a line or a multi-byte character; fromUtf8 then puts a
    // replacement character in place of the broken bytes.
    const QString text = QString::fromUtf8(log.right(64000));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A closing newline makes an empty last entry, and that entry counts as one of the 60.
    if (lines.size() > 60)
        lines = lines.mid(lines.size() - 60);
    for (QString &line : lines) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        // Recognises a leading time stamp by shape alone: a dash at index 4 and the first blank
        // before index 31. With a 28-character stamp the blank is at index 28, and 29 characters
        // go. The length test comes first, which keeps at(4) in range.
        if (line.size() > 29 && line.at(4) == QLatin1Char('-') && blank >= 0 && blank < 31)
            line.remove(0, blank + 1);
    }
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<Result<QString, TrackerError>> GitHubActionsWatcher::logTail(QString jobId) const
{
    auto fetching = fetchSignalData(endpoint(QStringLiteral("/actions/jobs/") + jobId + QStringLiteral("/logs")), headers());
    const auto body = co_await fetching;
    if (!body.ok())
        co_return body.error();
    co_return tailOfLog(body.value());
}

QCoro::Task<Result<QList<SignalEvent>, TrackerError>> GitHubActionsWatcher::poll(QSet<QString> seen, QStringList secrets) const
{
    QUrl url = endpoint(QStringLiteral("/actions/runs"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("branch"), branch());
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("completed"));
    query.addQueryItem(QStringLiteral("per_page"), QString::number(runsPerPage));
    query.addQueryItem(QStringLiteral("exclude_pull_requests"), QStringLiteral("true"));
    url.setQuery(query);
    auto fetching = fetchSignalJSON(url, headers());
    const auto answer = co_await fetching;
    if (!answer.ok())
        co_return answer.error();

    // The newest run of each workflow (the API lists newest first), in path order.
    QList<KeptRun> kept;
    QSet<QString> paths;
    if (const auto runs = answer.value().lookup(QStringLiteral("workflow_runs")); runs && runs->isArray()) {
        // The page asked for 30 runs; a longer answer is not read further.
        for (const JSONValue &run : runs->toArray().mid(0, runsPerPage)) {
            const auto pathValue = run.isObject() ? run.lookup(QStringLiteral("path")) : std::nullopt;
            const auto path = pathValue ? pathValue->stringValue() : std::nullopt;
            if (!path)
                continue;
            // The filter runs before a path is claimed below. An entry can be the whole path, the
            // bare file name or the workflow's name, so "ci.yml" matches
            // ".github/workflows/ci.yml". An empty list accepts every workflow.
            if (!watch.workflows.isEmpty()) {
                const QString file = path->section(QLatin1Char('/'), -1);
                const QString name = textOf(run.lookup(QStringLiteral("name")));
                const bool wanted = std::any_of(watch.workflows.cbegin(), watch.workflows.cend(), [&](const QString &entry) {
                    return entry == *path || entry == file || entry == name;
                });
                if (!wanted)
                    continue;
            }
            // The first run met for a path wins, which depends on the newest-first order of the
            // answer.
            if (paths.contains(*path))
                continue;
            paths.insert(*path);
            kept.append({*path, run});
        }
    }
    // Paths are unique by now, so the order of the events does not depend on which workflow ran
    // last.
    std::stable_sort(kept.begin(), kept.end(), [](const KeptRun &a, const KeptRun &b) { return a.path < b.path; });

    QList<SignalEvent> events;
    for (const KeptRun &entry : kept) {
        const auto idValue = entry.run.lookup(QStringLiteral("id"));
        const auto id = idValue ? idValue->intValue() : std::nullopt;
        // A run without an integer id could not be marked as seen, so it gives no event.
        if (!id)
            continue;
        const QString runId = QString::number(*id);
        // The seen test comes after the newest run was chosen. If it came earlier, a seen newest
        // run would give way to an older one, and an outdated result would be reported.
        if (seen.contains(runId))
            continue;
        const QString conclusion = textOf(entry.run.lookup(QStringLiteral("conclusion")));
        const auto nameValue = entry.run.lookup(QStringLiteral("name"));
        const QString name = nameValue && nameValue->stringValue() ? *nameValue->stringValue() : entry.path;
        const QString htmlURL = textOf(entry.run.lookup(QStringLiteral("html_url")));
        // Built from the same parts as in failingRunEvent, so a pass and a failure of one workflow
        // on one branch carry equal fingerprints. It uses the path, so renaming the workflow
        // leaves it unchanged.
        const QString fingerprint = watch.name + QLatin1Char(':') + entry.path + QLatin1Char(':') + branch();

        SignalEvent event;
        event.signal = watch.name;
        // This bare event is what remains for conclusions such as cancelled: it has no title or
        // follow-up and just carries the run id.
        event.seenIds = {runId};
        if (conclusion == QLatin1String("failure") || conclusion == QLatin1String("timed_out")
            || conclusion == QLatin1String("startup_failure")) {
            // The result replaces the whole event, so failingRunEvent sets the signal and the seen
            // id again.
            auto building = failingRunEvent(entry.run, runId, entry.path, name, conclusion, htmlURL, secrets);
            event = co_await building;
        } else if (conclusion == QLatin1String("success")) {
            event.fingerprint = fingerprint;
            event.followUp = QStringLiteral("🤖 Plindor: ") + name + QStringLiteral(" passed again on ") + branch()
                             + QStringLiteral(" (") + htmlURL + QStringLiteral(").");
        }
        events.append(event);
    }
    co_return events;
}

// The parameters are taken by value, so the coroutine holds its own copies while it is suspended
// at a co_await.
QCoro::Task<SignalEvent> GitHubActionsWatcher::failingRunEvent(JSONValue run, QString runId, QString path, QString name,
                                                               QString conclusion, QString url, QStringList secrets) const
{
    const QString shortCommit = textOf(run.lookup(QStringLiteral("head_sha"))).left(10);
    const QString message = textOf(run.lookupPath(u"head_commit.message"));
    auto listing = failedJobs(runId);
    const auto jobsResult = co_await listing;
    // A failed job listing is treated as an empty list: the event is still made, without the job
    // line and the logs.
    const QList<Job> jobs = jobsResult.ok() ? jobsResult.value() : QList<Job>();

    QString details = QStringLiteral("Workflow: ") + name + QStringLiteral(" (`") + path + QStringLiteral("`)\n")
                      + QStringLiteral("Branch: ") + branch() + QLatin1Char('\n') + QStringLiteral("Commit: ") + shortCommit
                      + QLatin1Char('\n') + QStringLiteral("Run: ") + url + QLatin1Char('\n')
                      + QStringLiteral("Conclusion: ") + conclusion + QLatin1Char('\n');
    if (!jobs.isEmpty()) {
        QStringList parts;
        for (const Job &job : jobs)
            parts.append(job.step ? job.name + QStringLiteral(" (step: ") + *job.step + QLatin1Char(')') : job.name);
        details += QStringLiteral("Failed jobs: ") + parts.join(QStringLiteral("; ")) + QLatin1Char('\n');
    }
    QString outside = QStringLiteral("Commit message:\n") + message;
    // Each log costs a request, and OutsideText::fenced keeps the start of the text. The commit
    // message therefore comes first, and the second log is the first to be cut. A log that cannot
    // be fetched is left out.
    for (const Job &job : jobs.mid(0, 2)) {
        auto tailing = logTail(job.id);
        const auto tail = co_await tailing;
        if (tail.ok())
            outside += QStringLiteral("\n\n--- ") + job.name + QStringLiteral(": last log lines ---\n") + tail.value();
    }

    SignalEvent event;
    event.signal = watch.name;
    event.fingerprint = watch.name + QLatin1Char(':') + path + QLatin1Char(':') + branch();
    event.title = OutsideText::title(QStringLiteral("CI failing: ") + name + QStringLiteral(" on ") + branch(), secrets);
    event.description = QStringLiteral("CI is failing on `") + branch() + QStringLiteral("` in ") + repo
                        + QStringLiteral(". Find the cause, fix it, and hand off. Don't disable or skip checks to make them pass.\n\n")
                        + details + QLatin1Char('\n')
                        + OutsideText::fenced(QStringLiteral("GitHub Actions (commit message and job logs)"), outside, secrets);
    event.followUp = QStringLiteral("🤖 Plindor: still failing — ") + name + QStringLiteral(" run ") + url + QStringLiteral(" (")
                     + conclusion + QStringLiteral(", commit ") + shortCommit + QStringLiteral(").");
    event.labels = watch.labels;
    // A watch that sets no priority gets 2 for failed runs.
    event.priority = watch.priority.value_or(2);
    event.state = watch.state;
    event.seenIds = {runId};
    co_return event;
}

} // namespace corvane
