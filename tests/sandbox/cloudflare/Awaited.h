#pragma once

#include "support/TestSupport.h"

#include <optional>

namespace corvane::test {

// Runs a coroutine whose result has no default value (a Result) to completion.
template<typename T>
T awaited(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

} // namespace corvane::test
