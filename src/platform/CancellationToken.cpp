/*
 * Lets all copies of a token share one cancelled flag and a map of callbacks, which the first
 * cancel() runs in the order they were registered.
 */
#include "platform/CancellationToken.h"

#include <map>

namespace corvane {

struct CancellationToken::State
{
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancellationToken::cancel() const
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Moved out so that callbacks may call removeCallback without disturbing this loop; one
    // already in this batch can no longer be removed.
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

int CancellationToken::onCancel(std::function<void()> callback) const
{
    if (m_state->cancelled) {
        callback();
        // Real ids start at 1, so removing 0 does nothing.
        return 0;
    }
    const int id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return id;
}

void CancellationToken::removeCallback(int id) const
{
    m_state->callbacks.erase(id);
}

} // namespace corvane
