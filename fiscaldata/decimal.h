#pragma once
// Fixed-point amounts: a signed 64-bit mantissa over a power-of-ten divisor.
// Money is in kopecks (divisor 100), quantities have five places (100000).
#include <cstdint>
#include <optional>
#include <string>

namespace kkt {

// How dropping places rounds: 1 = half to even, anything else = half up.
// Process-wide; the device settings set it when they are loaded or saved.
void setRoundingMode(std::uint8_t mode);
std::uint8_t roundingMode();

class Decimal {
  public:
    static constexpr std::uint32_t kMoney = 100;
    static constexpr std::uint32_t kQuantity = 100000;
    // The most places whose divisor fits 32 bits.
    static constexpr unsigned kMaxPlaces = 9;

    Decimal() = default;  // 0.00
    explicit Decimal(std::uint32_t divisor) : divisor_(divisor) {}
    Decimal(std::uint32_t divisor, std::int64_t mantissa)
        : divisor_(divisor), mantissa_(mantissa) {}

    std::uint32_t divisor() const { return divisor_; }
    std::int64_t mantissa() const { return mantissa_; }
    void setMantissa(std::int64_t m) { mantissa_ = m; }
    // Count of times the divisor divides by 10 while above 1.
    unsigned places() const;
    // Divisor = 10^p in 32 bits (wraps above kMaxPlaces).
    void setPlaces(unsigned p);

    // An unset value (divisor 0) converts as the bare mantissa.
    double toDouble() const;
    // Keeps the divisor; the mantissa becomes x scaled and rounded half to
    // even on the first digit dropped after rounding to one extra digit.
    void setFromDouble(double x);
    // To another divisor; dropping places rounds by the device setting
    // (half to even when the rounding mode is 1, else half up), judged on
    // the first dropped digit only.
    Decimal rescale(std::uint32_t divisor) const;

    bool operator==(const Decimal& o) const;
    bool operator<(const Decimal& o) const;
    bool operator>(const Decimal& o) const { return o < *this; }
    bool operator<=(const Decimal& o) const { return *this == o || *this < o; }

    // Wrap on overflow; the result takes the larger divisor.
    Decimal operator+(const Decimal& o) const;
    Decimal operator-(const Decimal& o) const;

    // "1.50", "-0.05"; divisor 0 or 1 prints the bare mantissa.
    std::string toString() const;

  private:
    std::uint32_t divisor_ = kMoney;
    std::int64_t mantissa_ = 0;
};

// Price times quantity, at divisor 100.
Decimal itemSum(const Decimal& price, const Decimal& quantity);

// The widest money the fiscal data carries, in kopecks: the receipt total of
// the finishing command has five bytes, and every sum of a receipt adds up to
// it; a price has the six bytes of an amount.
inline constexpr std::int64_t kMaxSum = (std::int64_t{1} << 40) - 1;
inline constexpr std::int64_t kMaxPrice = (std::int64_t{1} << 48) - 1;
// Money at divisor 100 from 0 to the limit.
bool fitsMoney(const Decimal& amount, std::int64_t limit);
// Price times quantity as itemSum, when neither the product nor its divisor
// overflows and the result fits kMaxSum; nothing otherwise.
std::optional<Decimal> checkedItemSum(const Decimal& price, const Decimal& quantity);

}  // namespace kkt
