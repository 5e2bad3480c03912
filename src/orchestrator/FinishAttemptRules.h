#pragma once

#include "model/Issue.h"
#include "store/TranscriptItem.h"
#include "tracker/BoardComment.h"
#include "workflow/ServiceConfig.h"
#include "workflow/VerifySettings.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace corvane {

// The decisions of finishing an attempt, as plain functions of what the run holds.

// The agent handed the issue off: the issue as last read is neither terminal nor still the
// agent's work (active and dispatchable).
bool isHandedOff(const Issue &issue, const ServiceConfig &config);

// The last round holds a check that did not pass; false without rounds.
bool checksFailing(const QList<VerificationRound> &rounds);

// What git delivery does with the task branch at the end of an attempt.
enum class DeliveryStep {
    none,        // not handed off and `save` is off
    save,        // save into the project repository
    saveBlocked, // handed off with failing checks under `on_failure: block`: save, never publish
    publish,     // handed off and `push` on: publish, which saves first
};
DeliveryStep deliveryStep(bool handedOff, bool checksFailing, const ServiceConfig &config);

// The text in front of the save summary when failing checks block publishing.
QString blockedDeliveryPrefix();

// Whether a comment was written by this program (and so is never the agent's summary).
bool isOwnComment(const QString &body);

// The summary for the pull request: the newest comment posted since the run started (5 s of
// slack) that is not the program's own and has at least 40 characters once trimmed; else the
// last non-blank assistant message of the transcript; else nothing.
std::optional<QString> selectHandoffNote(const QList<BoardComment> &comments, const QDateTime &runStartedAt,
                                         const QList<TranscriptItem> &transcript);

// `note` followed, after a blank line when there is a note, by `section`.
QString appendToNote(const std::optional<QString> &note, const QString &section);

// The sentence naming the linked tasks (project, identifier) that aren't done yet.
QString openLinksSentence(const QList<QPair<QString, QString>> &openLinks);

// The comment announcing a newly opened pull request.
QString pullRequestComment(const QString &url, bool draft);

} // namespace corvane
