#pragma once

#include <functional>
#include <memory>

namespace corvane {

// Explicit cancellation for async flows: the owner keeps a source and hands out tokens;
// a flow checks `isCancelled()` after each await. Copies share one state. Main thread only.
class CancellationToken
{
public:
    CancellationToken(); // a token that is never cancelled unless `cancel()` is called on it or a copy

    bool isCancelled() const;
    void cancel() const;
    // Calls `callback` once when the token is cancelled (at once when it already is).
    // Returns an id for `removeCallback`.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace corvane
