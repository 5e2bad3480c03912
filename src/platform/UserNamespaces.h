#pragma once

#include <optional>

namespace corvane {

// Whether this process may make a user namespace with a mount namespace inside it, which is what a
// program that confines commands without privileges (codex's Linux sandbox) starts with. The
// kernel refuses it inside a chroot, where unprivileged user namespaces are switched off, and where
// a security module withholds them. Forks a child that tries; costs about a millisecond.
bool userNamespacesAvailable();

// Tests stand in for the machine's answer; nullopt asks the machine again.
void setUserNamespacesAvailableOverride(std::optional<bool> available);

} // namespace corvane
