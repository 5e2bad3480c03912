#pragma once

#include "support/TestSupport.h"

#include <optional>

namespace corvane::test {

// Runs a task whose result has no default value (a Result) to completion.
template<typename T>
T settle(QCoro::Task<T> &&task)
{
    std::optional<T> out;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T> &into) -> QCoro::Task<> {
        into.emplace(co_await std::move(inner));
    };
    runTask(wrapper(std::move(task), out));
    return std::move(*out);
}

template<typename T>
QCoro::Task<bool> succeeded(QCoro::Task<T> task)
{
    const auto result = co_await std::move(task);
    co_return result.ok();
}

} // namespace corvane::test
