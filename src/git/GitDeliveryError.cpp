/*
 * Words a delivery error for callers to show: the kind picks a fixed sentence around the payload,
 * except that a command error's payload is already the whole message.
 */
#include "git/GitDeliveryError.h"

namespace corvane {

QString GitDeliveryError::description() const
{
    switch (kind) {
    case Kind::unsafeWorkspace:
        return QStringLiteral("workspace git directory failed safety checks: ") + payload;
    case Kind::unsafeBranch:
        return QStringLiteral("refusing unsafe branch name \"%1\"").arg(payload);
    case Kind::protectedBranch:
        return QStringLiteral("refusing to use protected branch \"%1\" as a task branch").arg(payload);
    case Kind::notARepository:
        return payload + QStringLiteral(" is not a git repository");
    case Kind::command:
        return payload;
    }
    // Covers a kind outside the enumerators, for which no case matches.
    return payload;
}

} // namespace corvane
