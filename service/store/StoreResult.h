#pragma once

#include <QString>

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

// Why a store could not answer: the statement's context and the database's
// message. Turns into a failed result of any type.
struct StoreFailure {
    QString error;
};

enum class StoreStatus { Found, Missing, Failed };

// What every store query answers: the value found, nothing (no such row, or
// the store declined: see each query), or a failure with its text. A store
// that could not read never answers "nothing". Writes without a value use
// StoreResult<>.
template <typename T = std::monostate> class [[nodiscard]] StoreResult {
public:
    using Status = StoreStatus;

    StoreResult(T value) : state(Status::Found), content(std::move(value)) {}
    StoreResult(StoreFailure failure) : state(Status::Failed), failureText(std::move(failure.error)) {}
    static StoreResult missing() { return StoreResult(Status::Missing); }

    Status status() const { return state; }
    bool isFound() const { return state == Status::Found; }
    bool isMissing() const { return state == Status::Missing; }
    bool isFailed() const { return state == Status::Failed; }
    // As std::optional and std::expected: true when found.
    explicit operator bool() const { return isFound(); }
    // The failure's text; empty unless failed.
    const QString &error() const { return failureText; }
    // For a failure handed on as a result of another type.
    StoreFailure failure() const { return StoreFailure{failureText}; }

    // Only when found.
    const T &value() const &
    {
        assert(isFound());
        return *content;
    }
    T &value() &
    {
        assert(isFound());
        return *content;
    }
    // Moved out of a temporary, so that `for (x : *query())` holds no
    // reference into a result already gone.
    T value() &&
    {
        assert(isFound());
        return std::move(*content);
    }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    T operator*() && { return std::move(*this).value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }
    T valueOr(T fallback) const { return isFound() ? *content : std::move(fallback); }

private:
    explicit StoreResult(Status status) : state(status) {}

    Status state;
    std::optional<T> content;
    QString failureText;
};

// A write that answers found when done.
inline StoreResult<> storeDone()
{
    return StoreResult<>(std::monostate());
}
