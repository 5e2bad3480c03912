#pragma once

#include "sandbox/docker/EgressProxy.h"

#include <functional>

namespace corvane::test {

// Answers the egress side's docker commands from a function of their arguments and records
// them, with their input, in order. `hold` makes a command wait until `releaseHeld` is called.
struct ScriptedDocker
{
    std::function<ShellResult(const QStringList &)> answer;
    QList<QStringList> calls;
    QList<QByteArray> inputs;
    std::function<bool(const QStringList &)> hold;
    std::optional<SharedResult<bool>> gate;

    void install(EgressProxy &proxy)
    {
        proxy.dockerRunner = [this](QStringList arguments, std::optional<QByteArray> input) -> QCoro::Task<ShellResult> {
            calls << arguments;
            inputs << input.value_or(QByteArray());
            if (hold && hold(arguments)) {
                if (!gate)
                    gate = SharedResult<bool>();
                const SharedResult<bool> waitFor = *gate;
                co_await waitFor;
            }
            co_return answer(arguments);
        };
    }
    void releaseHeld()
    {
        if (gate) {
            auto opened = *gate;
            gate.reset();
            opened.set(true);
        }
    }
    QList<QStringList> callsOf(const QString &first, const QString &second = {}) const
    {
        QList<QStringList> found;
        for (const QStringList &call : calls) {
            if (call.value(0) == first && (second.isEmpty() || call.value(1) == second))
                found << call;
        }
        return found;
    }
};

inline ShellResult failure(const QString &text)
{
    return ShellResult{1, {}, text, false};
}

inline ShellResult output(const QString &text)
{
    return ShellResult{0, text, {}, false};
}

} // namespace corvane::test
