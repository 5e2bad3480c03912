#pragma once

namespace corvane {

// What the host forbids a project's agents and hooks; all on for a project that may not run
// agents on the host, all off otherwise.
struct HostSandboxPolicy
{
    bool requireSandbox = false;        // agents must not run on the host
    bool refuseHostHooks = false;       // hooks must run in the sandbox
    bool refuseDockerExtraArgs = false; // no extra arguments for the container's start
    bool refuseDockerNetwork = false;   // no Docker network of the project's choosing
    bool requireReadOnlyRoot = false;   // the container root must be read-only

    static HostSandboxPolicy all(bool on) { return {on, on, on, on, on}; }
    friend bool operator==(const HostSandboxPolicy &, const HostSandboxPolicy &) = default;
};

} // namespace corvane
