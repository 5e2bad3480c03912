#pragma once

namespace corvane {

// Makes every orchestrator and worker run use project links: link problems in the preflight,
// the linked-task tools, step and waits, and the links part of a sandboxed run's preparation.
// Call once at start-up, after the sandbox layer is installed; it also clears the service run
// folders an earlier process left behind.
void installProjectLinks();

} // namespace corvane
