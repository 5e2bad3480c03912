#pragma once

// A project on main with a populated workspace on roduvize/crv-1, for saving and recording.

#include "DeliveryFixture.h"

#include "platform/Clock.h"

namespace corvane::test {

inline const QString branch = "roduvize/crv-1";
inline const QString stamp = "20260101-000000"; // the manual clock's start

// A commit on top of `parent` that no branch holds.
inline QString looseCommit(const QString &repository, const QString &parent, const QString &message = "elsewhere")
{
    return git(repository, {"commit-tree", parent + "^{tree}", "-p", parent, "-m", message});
}

inline QStringList refsBelow(const QString &repository, const QString &prefix)
{
    return git(repository, {"for-each-ref", "--format=%(refname)", prefix}).split('\n', Qt::SkipEmptyParts);
}

inline QString lastReflogMessage(const QString &repository, const QString &ref)
{
    return git(repository, {"reflog", "show", "-n", "1", "--format=%gs", ref});
}

struct SaveSetup
{
    DeliveryFixture f;
    ManualClock clock;
    GitDelivery d;
    QString ws;
    QString top;

    explicit SaveSetup(bool dockerized = false, const QString &objectFormat = {})
    {
        initRepository(f.project(), "main", objectFormat);
        git(f.project(), {"config", "core.logAllRefUpdates", "always"});
        f.fake();
        d = f.delivery();
        d.dockerized = dockerized;
        d.clock = &clock;
        ws = f.populated(d);
        top = QFileInfo(f.project()).canonicalFilePath();
        f.fake().clearInvocations("docker");
    }

    // From now on git runs through a recording wrapper that applies `rules`.
    void wrapGit(const QList<GitRule> &rules = {}) { installGitWrapper(f.fake(), rules); }

    GitDelivery::SaveOutcome save(const std::optional<QString> &issueBranch = std::nullopt)
    {
        return runTask(d.saveTaskBranch(ws, DeliveryFixture::issue("CRV-1", issueBranch)));
    }
    QString saved(const QString &name = branch) const { return revParse(f.project(), "refs/heads/" + name); }
    QStringList incoming() const { return refsBelow(f.project(), "refs/corvane/incoming"); }
};

} // namespace corvane::test
