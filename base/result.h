#pragma once
// A value or the result code that says why there is none; Status is the form
// without a value (Ok or the code of the failure).
//
//     Result<FsTotals> readTotals(...);
//     Status printAll(...) {
//         KKT_TRY_ASSIGN(auto totals, readTotals(...));
//         KKT_TRY(printer.printText(...));
//         return {};
//     }
//
// Neither a Result nor a Status may be dropped: where a failure changes
// nothing (a best-effort print) the caller says so with `.ignore()` and a
// comment why. Neither converts to bool:
// older code reads a nonzero code as a failure, and the opposite reading must
// not compile silently in its place. Raw numbers appear only where a code goes
// on the wire (kkt::code).
#include <cstdint>
#include <utility>

#include "base/result_codes.h"

namespace kkt {

// T must be default-constructible: a failed result holds a default T.
template <typename T>
class [[nodiscard]] Result {
  public:
    constexpr Result(T value) : value_(std::move(value)) {}
    // A failure; ResultCode::Ok here means success with the default value.
    constexpr Result(ResultCode failure) : code_(failure) {}

    constexpr bool ok() const { return code_ == ResultCode::Ok; }
    constexpr ResultCode code() const { return code_; }

    constexpr const T& value() const& { return value_; }
    constexpr T& value() & { return value_; }
    constexpr T&& value() && { return std::move(value_); }
    constexpr const T& operator*() const& { return value_; }
    constexpr T& operator*() & { return value_; }
    constexpr const T* operator->() const { return &value_; }
    constexpr T* operator->() { return &value_; }
    constexpr T valueOr(T fallback) const& { return ok() ? value_ : std::move(fallback); }

    friend constexpr bool operator==(const Result& r, ResultCode c) { return r.code_ == c; }

  private:
    ResultCode code_ = ResultCode::Ok;
    T value_{};
};

template <>
class [[nodiscard]] Result<void> {
  public:
    constexpr Result() = default;
    constexpr Result(ResultCode c) : code_(c) {}

    constexpr bool ok() const { return code_ == ResultCode::Ok; }
    constexpr ResultCode code() const { return code_; }
    // Drops the status on purpose: the caller goes on whatever it says.
    constexpr void ignore() const {}

    friend constexpr bool operator==(Result s, ResultCode c) { return s.code_ == c; }

  private:
    ResultCode code_ = ResultCode::Ok;
};

using Status = Result<void>;

// The number a result carries on the wire.
template <typename T>
constexpr std::uint16_t code(const Result<T>& r) {
    return code(r.code());
}

}  // namespace kkt

// Returns the code from the enclosing function when the result failed.
#define KKT_TRY(...)                                                                 \
    do {                                                                             \
        if (auto&& kkt_try_ = (__VA_ARGS__); !kkt_try_.ok()) return kkt_try_.code(); \
    } while (0)

// `KKT_TRY_ASSIGN(auto v, expr);` declares v (or assigns an existing one) from
// a successful result and returns the code otherwise. Several statements: not
// for an unbraced if.
#define KKT_TRY_ASSIGN(lhs, ...) \
    KKT_TRY_ASSIGN_AT_(KKT_TRY_CAT_(kkt_try_, __LINE__), lhs, __VA_ARGS__)
#define KKT_TRY_ASSIGN_AT_(tmp, lhs, ...) \
    auto tmp = (__VA_ARGS__);             \
    if (!tmp.ok()) return tmp.code();     \
    lhs = std::move(tmp).value()
#define KKT_TRY_CAT_(a, b) KKT_TRY_CAT2_(a, b)
#define KKT_TRY_CAT2_(a, b) a##b
