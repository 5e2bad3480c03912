#pragma once

#include "platform/Result.h"
#include "remote/ProjectMirror.h"
#include "remote/RemoteError.h"
#include "store/TranscriptItem.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class Orchestrator;

// Replaces what a mirror-mode orchestrator shows with one server snapshot. Runs whose issue
// and run token are unchanged keep their entry object (and its transcript). A local
// orchestrator (no remote link) is left alone.
void applyMirror(Orchestrator &orchestrator, const ProjectMirror &mirror);
// Appends the items of a live run, trimmed to the same length as a local run's transcript.
// Returns how many items the trim dropped, so that a feed can still tell how far into the
// server's transcript it is.
qsizetype appendMirroredTranscript(Orchestrator &orchestrator, const QString &issueId, const QList<TranscriptItem> &items);
// Sends an edited WORKFLOW.md to the server. Fails with a clear error, and sends nothing, when
// the project is not a connected mirror or the server's workflow has not arrived yet.
QCoro::Task<Result<void, RemoteError>> saveMirroredWorkflow(QPointer<Orchestrator> orchestrator, QString text,
                                                            std::optional<QString> totp);

inline const QString workflowNotArrivedText =
    QStringLiteral("The server's workflow hasn't arrived yet; wait for the project to load and try again.");

} // namespace corvane
