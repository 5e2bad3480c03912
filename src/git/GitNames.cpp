/*
 * Chooses the branch a task works on and refuses names that are malformed or belong to long-lived
 * branches. A name goes from taskBranchName, which does not check it, to checkTaskBranch, which
 * tests its shape and then asks isProtectedBranch. The only state is a constant set of names,
 * built on first use.
 */
#include "git/GitNames.h"

#include "model/Issue.h"
#include "model/Text.h"
#include "platform/Clock.h"

namespace corvane {

bool isSafeRemoteName(QStringView name)
{
    if (name.isEmpty() || name.size() > 100 || name.startsWith(u'-'))
        return false;
    // Compares code units with ASCII ranges, so a letter such as é is refused, which a Unicode
    // letter test would let through.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                        || u == u'.' || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

const QSet<QString> &protectedBranchNames()
{
    static const QSet<QString> names{
        QStringLiteral("main"),       QStringLiteral("master"),  QStringLiteral("develop"),
        QStringLiteral("development"), QStringLiteral("trunk"),  QStringLiteral("production"),
        QStringLiteral("prod"),       QStringLiteral("staging"), QStringLiteral("release"),
        QStringLiteral("head"),
    };
    return names;
}

QString taskBranchName(const Issue *issue, const QString &workspaceKey)
{
    if (issue && issue->branchName) {
        const QString name = text::trimmed(*issue->branchName);
        if (!name.isEmpty())
            return name;
    }
    // Key ABC-12 gives roduvize/abc-12.
    return QStringLiteral("roduvize/") + workspaceKey.toLower();
}

bool isProtectedBranch(const QString &name, const std::optional<QString> &base)
{
    // The set holds lower-case names, so lowering the input is what makes "Main" match.
    const QString lower = name.toLower();
    if (protectedBranchNames().contains(lower))
        return true;
    if (base && base->toLower() == lower)
        return true;
    // The slash is part of the prefix: Release/2.1 is protected, releases/2.1 is not.
    return lower.startsWith(QLatin1String("release/")) || lower.startsWith(QLatin1String("hotfix/"));
}

Result<QString, GitDeliveryError> checkTaskBranch(const QString &name, const std::optional<QString> &base)
{
    if (!isSafeRefName(name))
        return GitDeliveryError::unsafeBranch(name);
    if (isProtectedBranch(name, base))
        return GitDeliveryError::protectedBranch(name);
    return name;
}

QString saveStamp(const Clock &clock)
{
    // Formatting with an explicit pattern uses the C locale: Western digits, Gregorian calendar.
    return clock.wallNow().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace corvane
