#include "platform/UserNamespaces.h"

#include <atomic>
#include <cerrno>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

namespace {

// -1: the machine decides; 0 or 1: a test's answer.
std::atomic<int> namespacesOverride{-1};

} // namespace

bool userNamespacesAvailable()
{
    if (const int forced = namespacesOverride.load(); forced >= 0)
        return forced == 1;
#ifdef __linux__
    // A process with threads may not join a new user namespace, so a single-threaded child tries;
    // it calls nothing but system calls between fork and exit.
    const pid_t child = ::fork();
    if (child < 0)
        return true; // unknown: the agent tries and reports what it meets
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return true;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return true;
#endif
}

void setUserNamespacesAvailableOverride(std::optional<bool> available)
{
    namespacesOverride.store(available ? int(*available) : -1);
}

} // namespace corvane
