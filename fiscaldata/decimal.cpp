#include "fiscaldata/decimal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace kkt {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::uint8_t kHalfEven = 1;

// Set on the main thread, read wherever amounts are converted.
std::atomic<std::uint8_t> currentRoundingMode{0};

// Arithmetic in two's complement: overflow wraps instead of being undefined.
std::int64_t wrapMul(std::int64_t a, std::uint64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * b);
}
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
std::int64_t withSign(std::uint64_t mag, bool negative) {
    return static_cast<std::int64_t>(negative ? 0 - mag : mag);
}

// The rounding rule on the first dropped digit e of a quotient q.
bool roundUp(std::uint64_t q, std::uint64_t e, std::uint8_t mode) {
    if (mode == kHalfEven) return e > 5 || (e == 5 && (q & 1) != 0);
    return e > 4;
}

// Divisor used in arithmetic: an unset value counts as a bare mantissa.
std::uint64_t effective(std::uint32_t d) {
    return d == 0 ? 1 : d;
}

// A mantissa over `from` brought to `to`. The source divisor may exceed 32
// bits (the item-sum product of a price and a quantity with many places).
std::int64_t rescaled(std::int64_t mantissa, std::uint64_t fromDivisor, std::uint32_t toDivisor) {
    const std::uint64_t to = effective(toDivisor);
    const std::uint64_t from = fromDivisor == 0 ? 1 : fromDivisor;
    if (to == from) return mantissa;
    if (to > from) return wrapMul(mantissa, to / from);

    // Fewer places; the sign is set aside so that rounding is symmetric.
    const std::uint64_t k = from / to;
    const std::uint64_t mag = magnitude(mantissa);
    std::uint64_t q = mag / k;
    const std::uint64_t r = mag % k;
    // Divisors are powers of ten, so k >= 10; the guard covers odd ones.
    const std::uint64_t e = k >= 10 ? r / (k / 10) : r * 10 / k;
    if (roundUp(q, e, currentRoundingMode.load(std::memory_order_relaxed))) ++q;
    return withSign(q, mantissa < 0);
}

}  // namespace

void setRoundingMode(std::uint8_t mode) {
    currentRoundingMode.store(mode, std::memory_order_relaxed);
}

std::uint8_t roundingMode() {
    return currentRoundingMode.load(std::memory_order_relaxed);
}

unsigned Decimal::places() const {
    unsigned n = 0;
    for (std::uint32_t d = divisor_; d > 1; d /= 10) ++n;
    return n;
}

void Decimal::setPlaces(unsigned p) {
    std::uint32_t d = 1;
    for (unsigned i = 0; i < p; ++i) d *= 10u;
    divisor_ = d;
}

double Decimal::toDouble() const {
    if (divisor_ == 0) return static_cast<double>(mantissa_);
    return static_cast<double>(mantissa_) / static_cast<double>(divisor_);
}

void Decimal::setFromDouble(double x) {
    // Rounded on the magnitude, so negative values mirror positive ones.
    const bool negative = x < 0;
    const double y = static_cast<double>(divisor_) * std::fabs(x);
    constexpr double kLimit = 9.2e18;  // keeps every conversion below in range
    if (!std::isfinite(y) || y >= kLimit) {
        mantissa_ = std::isnan(y) ? 0 : withSign(INT64_MAX, negative);
        return;
    }
    auto q = static_cast<std::uint64_t>(std::round(y * 10.0) / 10.0);
    const double e = std::round((y - static_cast<double>(q)) * 10.0);
    if (e > 5 || (e == 5 && (q & 1) != 0)) ++q;
    mantissa_ = withSign(q, negative);
}

Decimal Decimal::rescale(std::uint32_t divisor) const {
    return Decimal(divisor, rescaled(mantissa_, divisor_, divisor));
}

bool Decimal::operator==(const Decimal& o) const {
    if (divisor_ == o.divisor_ && mantissa_ == o.mantissa_) return true;
    return std::fabs(toDouble() - o.toDouble()) <= kEpsilon;
}

bool Decimal::operator<(const Decimal& o) const {
    if (divisor_ == o.divisor_) return mantissa_ < o.mantissa_;
    if (divisor_ == 0 || o.divisor_ == 0) return divisor_ == 0;
    const std::uint32_t top = std::max(divisor_, o.divisor_);
    return wrapMul(mantissa_, top / divisor_) < wrapMul(o.mantissa_, top / o.divisor_);
}

Decimal Decimal::operator+(const Decimal& o) const {
    if (divisor_ == o.divisor_) return Decimal(divisor_, wrapAdd(mantissa_, o.mantissa_));
    const std::uint32_t top = std::max(divisor_, o.divisor_);
    auto scaled = [top](const Decimal& v) {
        return v.divisor_ == 0 ? 0 : wrapMul(v.mantissa_, top / v.divisor_);
    };
    return Decimal(top, wrapAdd(scaled(*this), scaled(o)));
}

Decimal Decimal::operator-(const Decimal& o) const {
    Decimal negated(o.divisor_, wrapMul(o.mantissa_, static_cast<std::uint64_t>(-1)));
    return *this + negated;
}

std::string Decimal::toString() const {
    if (divisor_ <= 1) return std::to_string(mantissa_);
    const std::uint64_t mag = magnitude(mantissa_);
    std::string fraction = std::to_string(mag % divisor_);
    const std::size_t width = places();
    if (fraction.size() < width) fraction.insert(0, width - fraction.size(), '0');
    if (fraction.size() > width) fraction.resize(width);
    std::string text = mantissa_ < 0 ? "-" : "";
    return text + std::to_string(mag / divisor_) + "." + fraction;
}

Decimal itemSum(const Decimal& price, const Decimal& quantity) {
    // The product's divisor is kept in 64 bits: a quantity of eight or nine
    // places over a price in kopecks does not fit 32.
    const std::uint64_t divisor = static_cast<std::uint64_t>(price.divisor()) * quantity.divisor();
    const std::int64_t product =
        wrapMul(price.mantissa(), static_cast<std::uint64_t>(quantity.mantissa()));
    return Decimal(Decimal::kMoney, rescaled(product, divisor, Decimal::kMoney));
}

bool fitsMoney(const Decimal& amount, std::int64_t limit) {
    return amount.divisor() == Decimal::kMoney && amount.mantissa() >= 0 &&
           amount.mantissa() <= limit;
}

std::optional<Decimal> checkedItemSum(const Decimal& price, const Decimal& quantity) {
    if (price.divisor() == 0 || quantity.divisor() == 0) return std::nullopt;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(price.mantissa(), quantity.mantissa(), &product))
        return std::nullopt;
    Decimal sum = itemSum(price, quantity);
    if (product < 0 || !fitsMoney(sum, kMaxSum)) return std::nullopt;
    return sum;
}

}  // namespace kkt
