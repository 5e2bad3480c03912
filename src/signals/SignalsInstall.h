#pragma once

namespace corvane {

// Hands the orchestrators' poll tick the signals pass and the webhook wiring.
void installSignals();

} // namespace corvane
