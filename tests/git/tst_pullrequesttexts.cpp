/*
 * Pins the exact text GitDelivery produces for a pull request body and for merge request push
 * options, and the one-line description that mergeRequestDescription makes from Markdown. Each
 * data function supplies inputs with the whole expected string, and the test of the matching name
 * compares them, so one changed word or newline in the wording fails a row. Small builders supply
 * the issue, the commits and a GitDelivery that knows one secret; no repository is set up.
 */
#include "git/GitDelivery.h"
#include "git/PullRequestTexts.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

const QString secret = "hunter2-very-secret";
// Expected footer for an issue without a URL. It has to agree with the identifier set in issue()
// and the branch passed in body(). The linked row spells out its own footer because there the
// identifier becomes a Markdown link.
const QString footer = "Task: CRV-7 \u00B7 Branch: `roduvize/crv-7` \u00B7 Opened by Plindor at hand-off. Review before merging.";

GitDelivery delivery(GitSettings::PullRequest mode = GitSettings::PullRequest::draft)
{
    GitDelivery d;
    // Redaction works on known values, so the rows expecting [redacted] depend on this
    // registration.
    d.redactor.values = {secret};
    d.settings.pullRequest = mode;
    return d;
}

Issue issue(const QString &title = "Fix the thing", const std::optional<QString> &url = std::nullopt)
{
    Issue i;
    i.identifier = "CRV-7";
    i.title = title;
    i.url = url;
    return i;
}

QList<CommitLine> commits(int count)
{
    QList<CommitLine> list;
    for (int i = 0; i < count; ++i)
        list.append({QString("abc%1").arg(i), QString("commit %1").arg(i)});
    return list;
}

} // namespace

class TestPullRequestTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A null summary and a whitespace-only one must give the same placeholder, and an empty commit
    // list drops the whole Commits section instead of leaving a bare heading.
    void body_data()
    {
        QTest::addColumn<std::optional<QString>>("summary");
        QTest::addColumn<QList<CommitLine>>("commitList");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<QString>("expected");
        const QString noSummary = "_The agent did not leave a summary._";
        const std::optional<qint64> none;
        const std::optional<QString> noUrl;
        QTest::newRow("absent summary") << std::optional<QString>() << QList<CommitLine>() << none << noUrl
                                        << "## Summary\n\n" + noSummary + "\n\n---\n" + footer;
        QTest::newRow("blank summary") << std::optional<QString>(" \n \n") << QList<CommitLine>() << none << noUrl
                                       << "## Summary\n\n" + noSummary + "\n\n---\n" + footer;
        // The leading marks are removed in a fixed order, check then robot. Here both go; in the
        // next row the robot comes first, so only the robot is removed and the check stays.
        QTest::newRow("marks, check first") << std::optional<QString>("\u2705 \U0001F916 Done\nreally") << QList<CommitLine>()
                                            << none << noUrl << "## Summary\n\nDone\nreally\n\n---\n" + footer;
        QTest::newRow("robot first keeps the check") << std::optional<QString>("\U0001F916 \u2705 Done") << QList<CommitLine>()
                                                     << none << noUrl << "## Summary\n\n\u2705 Done\n\n---\n" + footer;
        QTest::newRow("secrets in agent text only")
            << std::optional<QString>("used " + secret) << QList<CommitLine>{{"1a2b3c4", "add " + secret}} << std::optional<qint64>(1)
            << noUrl
            << "## Summary\n\nused [redacted]\n\n## Commits\n\n- 1a2b3c4 add [redacted]\n\n---\n" + footer;
        QTest::newRow("linked task") << std::optional<QString>("ok") << QList<CommitLine>() << none
                                     << std::optional<QString>("https://t.example/7")
                                     << "## Summary\n\nok\n\n---\nTask: [CRV-7](https://t.example/7) \u00B7 Branch: `roduvize/crv-7` "
                                        "\u00B7 Opened by Plindor at hand-off. Review before merging.";
        // The remainder is the total less the lines listed: 45 - 2 = 43. With a total equal to the
        // list, or with no total, that line must not appear.
        QTest::newRow("more than listed") << std::optional<QString>("ok") << commits(2) << std::optional<qint64>(45) << noUrl
                                          << "## Summary\n\nok\n\n## Commits\n\n- abc0 commit 0\n- abc1 commit 1\n"
                                             "- \u2026 and 43 more\n\n---\n" + footer;
        QTest::newRow("all listed") << std::optional<QString>("ok") << commits(2) << std::optional<qint64>(2) << noUrl
                                    << "## Summary\n\nok\n\n## Commits\n\n- abc0 commit 0\n- abc1 commit 1\n\n---\n" + footer;
        QTest::newRow("total unknown") << std::optional<QString>("ok") << commits(1) << none << noUrl
                                       << "## Summary\n\nok\n\n## Commits\n\n- abc0 commit 0\n\n---\n" + footer;
    }
    void body()
    {
        QFETCH(std::optional<QString>, summary);
        QFETCH(QList<CommitLine>, commitList);
        QFETCH(std::optional<qint64>, total);
        QFETCH(std::optional<QString>, url);
        QFETCH(QString, expected);
        QCOMPARE(delivery().pullRequestBody(issue("t", url), "roduvize/crv-7", summary, commitList, total), expected);
    }

    void longSummaryAndSecretInBranch()
    {
        const QString body = delivery().pullRequestBody(issue(), "task-" + secret, QString(20000, 'x'), {}, std::nullopt);
        // Splitting the body gives the heading at index 0, an empty line at 1 and the summary at
        // 2. The 20000 characters are cut to 12000 with no mark added on that line.
        QCOMPARE(body.split('\n').at(2), QString(12000, 'x'));
        // The branch name is kept verbatim even when it contains a redacted value; redaction
        // covers the agent's summary and the commit subjects.
        QVERIFY(body.contains("`task-" + secret + "`"));
    }

    void pushOptions_data()
    {
        QTest::addColumn<GitSettings::PullRequest>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("draft") << GitSettings::PullRequest::draft << "Fix it" << "Draft: CRV-7: Fix it";
        QTest::newRow("ready") << GitSettings::PullRequest::ready << "Fix it" << "CRV-7: Fix it";
        // Carriage return and line feed each become a space, hence two spaces between the words,
        // and the trailing whitespace is trimmed. A git push option can't contain a line feed.
        QTest::newRow("line breaks") << GitSettings::PullRequest::ready << "Fix\r\nit\n\t" << "CRV-7: Fix  it";
        QTest::newRow("secret") << GitSettings::PullRequest::ready << "leak " + secret << "CRV-7: leak [redacted]";
        // The cut applies to the identifier and title together: "CRV-7: " is 7 characters, and 7 +
        // 193 = 200. "Draft: " is put in front afterwards, so a draft title can be longer than
        // 200.
        QTest::newRow("cut before the prefix") << GitSettings::PullRequest::draft << QString(300, 'y')
                                               << "Draft: CRV-7: " + QString(193, 'y');
    }
    void pushOptions()
    {
        QFETCH(GitSettings::PullRequest, mode);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        // The order of the options is part of the comparison. The Markdown body arrives as one
        // line, its heading turned into bold and its newlines into <br>.
        QCOMPARE(delivery(mode).mergeRequestPushOptions(issue(title), "main", "## Summary\n\nok"),
                 QStringList({"merge_request.create", "merge_request.target=main", "merge_request.title=" + expected,
                              "merge_request.description=**Summary**<br><br>ok"}));
    }

    void description_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<qsizetype>("budget");
        QTest::addColumn<QString>("expected");
        // Fence lines disappear, and each non-empty code line is trimmed and wrapped in backticks
        // of its own. Backticks inside the code become apostrophes, since they would otherwise end
        // the inline code early.
        QTest::newRow("fenced code") << "Run:\n```sh\n  make `all`\n\nls\n```\nend" << qsizetype(6000)
                                     << "Run:<br>`make 'all'`<br><br>`ls`<br>end";
        // A heading needs no space after its hashes, and one without text still gives an empty
        // pair of bold marks.
        QTest::newRow("headings") << "### Title\n###\n#x" << qsizetype(6000) << "**Title**<br>****<br>**x**";
        QTest::newRow("carriage returns") << "a\r\nb" << qsizetype(6000) << "a<br>b";
        QTest::newRow("runs of empty lines") << "a\n\n\n\n\nb" << qsizetype(6000) << "a<br><br>b";
        // Counting 5 characters and 4 for <br>, a line costs 9, so two lines use up the 18 and the
        // third is dropped whole. The closing notice comes on top of the budget.
        QTest::newRow("over budget") << "12345\n12345\n12345" << qsizetype(18) << "12345<br>12345<br>\u2026 (full summary on the task)";
        QTest::newRow("exactly the budget") << "12345\n12345" << qsizetype(18) << "12345<br>12345";
    }
    void description()
    {
        QFETCH(QString, markdown);
        QFETCH(qsizetype, budget);
        QFETCH(QString, expected);
        QCOMPARE(mergeRequestDescription(markdown, budget), expected);
    }

    void descriptionCountsCharacters()
    {
        // Each flag is one character of the budget, not two or four code units.
        const QString flags = QString("\U0001F1E9\U0001F1EA").repeated(10);
        // Each line is 10 flags plus 4 for <br>, so two lines come to 28 and just fit. Counted in
        // UTF-16 code units, one line of flags would already be 40.
        QCOMPARE(mergeRequestDescription(flags + "\n" + flags, 28), flags + "<br>" + flags);
    }
};

PLINDOR_TEST_MAIN(TestPullRequestTexts)
#include "tst_pullrequesttexts.moc"
