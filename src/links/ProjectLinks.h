#pragma once

namespace corvane {

// Makes every orchestrator and worker run use project links: link problems in the preflight,
// the linked-task tools, step and waits, and the links part of a sandboxed run's preparation.
void installProjectLinks();

} // namespace corvane
