// The texts of review requests: pull request body, merge request push options and description.
#include "git/PullRequestTexts.h"

#include "git/GitDelivery.h"
#include "model/Text.h"

namespace corvane {

namespace {

constexpr qsizetype summaryLimit = 12000;
// Applied before "Draft: " is put in front, so a draft's title can reach 207.
constexpr qsizetype mergeRequestTitleLimit = 200;
// Counted as mergeRequestDescription does it, with four added for each line.
constexpr qsizetype descriptionBudget = 6000;

// Removes the prefix once; a repeated one stays.
QString withoutPrefix(const QString &text, const QString &prefix)
{
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// Trims only spaces and tabs, unlike text::trimmedHorizontal, which takes every space separator.
QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // For a text of blanks only, start reaches end and the result is empty.
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QString GitDelivery::pullRequestBody(const Issue &issue, const QString &branch, const std::optional<QString> &summary,
                                     const QList<CommitLine> &commits, std::optional<qint64> total) const
{
    // Stays in place when the summary is absent or blank.
    QString text = QStringLiteral("_The agent did not leave a summary._");
    if (summary) {
        // Redaction comes before the cut, so that a secret is matched whole.
        if (const auto given = text::nonBlank(text::trimmed(*summary)))
            text = text::graphemePrefix(redactor.redact(*given), summaryLimit);
    }
    // The order matters: a check mark followed by a robot loses both, while a robot followed by a
    // check mark loses only the robot.
    text = withoutPrefix(text, QStringLiteral("\u2705 "));
    text = withoutPrefix(text, QStringLiteral("\U0001F916 "));

    const QString task = issue.url ? QStringLiteral("[%1](%2)").arg(issue.identifier, *issue.url) : issue.identifier;

    QStringList lines{QStringLiteral("## Summary"), QString(), text};
    if (!commits.isEmpty()) {
        lines << QString() << QStringLiteral("## Commits") << QString();
        for (const CommitLine &commit : commits)
            lines << QStringLiteral("- ") + commit.shortHash + QLatin1Char(' ') + redactor.redact(commit.subject);
        // `commits` may be a shortened list: with 20 lines and a total of 35 this adds "… and 15
        // more".
        if (total && *total > commits.size())
            lines << QStringLiteral("- \u2026 and %1 more").arg(*total - commits.size());
    }
    // The empty line is needed, because Markdown reads dashes directly below text as the underline
    // of a heading.
    lines << QString() << QStringLiteral("---")
          << QStringLiteral("Task: ") + task + QStringLiteral(" \u00B7 Branch: `") + branch
                 + QStringLiteral("` \u00B7 Opened by Plindor at hand-off. Review before merging.");
    return lines.join(QLatin1Char('\n'));
}

QStringList GitDelivery::mergeRequestPushOptions(const Issue &issue, const QString &base, const QString &body) const
{
    QString title = redactor.redact(issue.identifier + QStringLiteral(": ") + issue.title);
    // Git rejects push options that contain a line break.
    title.replace(QLatin1Char('\r'), QLatin1Char(' '));
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    title = text::graphemePrefix(trimmedSpacesAndTabs(title), mergeRequestTitleLimit);
    if (settings.pullRequest == GitSettings::PullRequest::draft)
        title.prepend(QStringLiteral("Draft: "));
    return {QStringLiteral("merge_request.create"), QStringLiteral("merge_request.target=") + base,
            QStringLiteral("merge_request.title=") + title,
            QStringLiteral("merge_request.description=") + mergeRequestDescription(body, descriptionBudget)};
}

// Flattens Markdown into a single line joined with "<br>", because it is sent as a push option.
QString mergeRequestDescription(const QString &markdown, qsizetype budget)
{
    QString source = markdown;
    source.remove(QLatin1Char('\r'));
    QStringList kept;
    bool fenced = false;
    qsizetype used = 0;
    for (QString line : source.split(QLatin1Char('\n'))) {
        // The fence lines themselves are dropped and only switch the state; indented ones count
        // too.
        if (trimmedSpacesAndTabs(line).startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            const QString code = text::trimmed(line);
            // Once the lines are joined a code block cannot survive, so each code line becomes an
            // inline span. Backticks inside would end the span early and turn into apostrophes: "a
            // `b`" becomes "`a 'b'`".
            if (!code.isEmpty())
                line = QLatin1Char('`') + QString(code).replace(QLatin1Char('`'), QLatin1Char('\'')) + QLatin1Char('`');
        }
        // A heading works only at the start of a line, so "## Commits" becomes "**Commits**". Code
        // such as "#include" is not caught, as it starts with a backtick by now.
        if (line.startsWith(QLatin1Char('#'))) {
            qsizetype hashes = 0;
            while (hashes < line.size() && line.at(hashes) == QLatin1Char('#'))
                ++hashes;
            line = QStringLiteral("**") + text::trimmed(QStringView(line).mid(hashes)) + QStringLiteral("**");
        }
        // The 4 is the length of the "<br>" that joins the lines: a line of 10 graphemes costs 14,
        // an empty one 4.
        const qsizetype cost = text::graphemeCount(line) + 4;
        // The line that does not fit is dropped whole, and the note is added on top of the budget.
        if (used + cost > budget) {
            kept << QStringLiteral("\u2026 (full summary on the task)");
            break;
        }
        kept << line;
        used += cost;
    }
    QString joined = kept.join(QStringLiteral("<br>"));
    // Repeated because one pass does not look again at what it has replaced: six breaks become
    // four, then three, then two, which shows as one empty line.
    while (joined.contains(QLatin1String("<br><br><br>")))
        joined.replace(QStringLiteral("<br><br><br>"), QStringLiteral("<br><br>"));
    return joined;
}

} // namespace corvane
