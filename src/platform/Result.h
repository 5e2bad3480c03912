/*
 * Holds either a result or the error that took its place. Both constructors convert implicitly, so
 * a function can return a plain value or a plain error; T and E must therefore be different types.
 * The void form keeps a flag beside the error instead of a variant.
 */
#pragma once

#include <utility>
#include <variant>

namespace corvane {

// A value or a typed error. Callers check `ok()` and return early.
template<typename T, typename E>
class Result
{
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Asking for the side that is not held throws std::bad_variant_access, so check ok() first.
    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &std::get<0>(m_data); }
    T *operator->() { return &std::get<0>(m_data); }

    const E &error() const & { return std::get<1>(m_data); }
    E &&error() && { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, E> m_data;
};

// The value-less form: success, or an error.
template<typename E>
class Result<void, E>
{
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E &error() const { return m_error; }

private:
    // Stays default-constructed on success, so E needs a default constructor here.
    E m_error{};
    bool m_failed = false;
};

} // namespace corvane
