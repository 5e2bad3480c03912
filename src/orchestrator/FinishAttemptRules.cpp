/*
 * Decides, without waiting or changing any state, how an attempt ends and what its texts say.
 * isHandedOff and checksFailing supply the two answers that deliveryStep combines with the
 * settings, and the remaining functions choose and assemble the wording for the pull request and
 * the board.
 */
#include "orchestrator/FinishAttemptRules.h"

#include "model/Text.h"

#include <QStringList>

namespace corvane {

bool isHandedOff(const Issue &issue, const ServiceConfig &config)
{
    // Trimmed and lower-cased for the lookup, so " Done " is looked up as "done".
    const QString state = text::trimmed(issue.state).toLower();
    if (config.terminalStateSet().contains(state))
        return false;
    return !(config.isActiveState(state) && config.isDispatchable(issue));
}

// Only the last round counts: a failed first round followed by a passing second one gives false.
bool checksFailing(const QList<VerificationRound> &rounds)
{
    return !rounds.isEmpty() && !rounds.last().failures().isEmpty();
}

DeliveryStep deliveryStep(bool handedOff, bool failing, const ServiceConfig &config)
{
    if (!handedOff)
        return config.git.save ? DeliveryStep::save : DeliveryStep::none;
    // Comes before the push setting, so blocked checks give saveBlocked even with push off. Past
    // this point a handoff without push still saves, whatever git.save says.
    if (failing && config.verify.onFailure == VerifySettings::OnFailure::block)
        return DeliveryStep::saveBlocked;
    return config.git.push ? DeliveryStep::publish : DeliveryStep::save;
}

QString blockedDeliveryPrefix()
{
    return QStringLiteral("not published: checks failing (verify.on_failure: block); ");
}

bool isOwnComment(const QString &body)
{
    return body.startsWith(QStringLiteral("\U0001F916 Plindor")) || body.startsWith(QStringLiteral("\U0001F916 Corvane"));
}

std::optional<QString> selectHandoffNote(const QList<BoardComment> &comments, const QDateTime &runStartedAt,
                                         const QList<TranscriptItem> &transcript)
{
    const QDateTime earliest = runStartedAt.addSecs(-5);
    const BoardComment *newest = nullptr;
    for (const BoardComment &comment : comments) {
        if (comment.at < earliest || isOwnComment(comment.body))
            continue;
        if (!newest || comment.at > newest->at)
            newest = &comment;
    }
    // Only the newest comment is measured. If it is just "Done.", an older, longer comment is not
    // tried and the search moves on to the transcript.
    if (newest && text::graphemeCount(text::trimmed(newest->body)) >= 40)
        return newest->body;
    for (auto it = transcript.crbegin(); it != transcript.crend(); ++it) {
        if (it->kind == TranscriptItem::Kind::assistant && !text::isBlank(it->body))
            return it->body;
    }
    return std::nullopt;
}

QString appendToNote(const std::optional<QString> &note, const QString &section)
{
    return (note ? *note + QStringLiteral("\n\n") : QString()) + section;
}

QString openLinksSentence(const QList<QPair<QString, QString>> &openLinks)
{
    // Two links give "Depends on linked tasks that aren't done yet: shop A-1, api B-7."
    QStringList links;
    for (const auto &link : openLinks)
        links.append(link.first + u' ' + link.second);
    return QStringLiteral("Depends on linked tasks that aren't done yet: ") + links.join(QStringLiteral(", "))
        + u'.';
}

QString pullRequestComment(const QString &url, bool draft)
{
    // Begins with a prefix that isOwnComment matches, so a later run does not take this comment
    // for the agent's note.
    return QStringLiteral("\U0001F916 Plindor opened ")
        + (draft ? QStringLiteral("a draft pull request") : QStringLiteral("a pull request"))
        + QStringLiteral(" for review: ") + url;
}

} // namespace corvane
