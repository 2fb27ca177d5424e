/*
 * Checks fixed-point numbers held as a signed mantissa over a divisor: rescaling, item sums,
 * conversion from double, comparison, addition, text and extreme inputs. The rescaling and item
 * sum tests depend on a rounding mode kept in the device settings, so they save a mode first and
 * then compute. That needs the process root registered below, because the settings file lives
 * under it. A saved mode stays in force for later tests, so a new test that depends on rounding
 * should set its own.
 */
#include "fiscaldata/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/platform.h"
#include "settings/settings.h"
#include "tests/support/process_root.h"

namespace kkt {
namespace {

// Rounding reads the device settings file under the process's root.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::ProcessRoot);

// Values stored in the settings. The rescale test also saves 7, which is neither of these, and
// expects it to round like half up.
constexpr std::uint8_t kHalfUp = 0;
constexpr std::uint8_t kHalfEven = 1;

// Saves a fresh settings object, so other settings go back to their defaults as well. ASSERT_TRUE
// returns from this helper only: after a failed save the calling test still runs on, with the old
// mode.
void setMode(std::uint8_t mode) {
    FrSettings s;
    s.roundingMode = mode;
    ASSERT_TRUE(FrSettings::save(s));
}

TEST(Decimal, RescaleByMode) {
    struct Case {
        std::uint32_t from;
        std::int64_t mantissa;
        std::uint32_t to;
        // The two results differ only where the first dropped digit is 5 and the last kept digit
        // is even: 1245 over 1000 splits into 124 and 5, giving 125 or 124.
        std::int64_t halfUp, halfEven;
    } cases[] = {
        {100000, 123456, 100, 123, 123},  // 1.23456 -> 1.23
        {1000, 1235, 100, 124, 124},      // 1.235: 123 is odd
        {1000, 1245, 100, 125, 124},      // 1.245: the modes part
        {10000, 12451, 100, 125, 124},    // only the first dropped digit counts
        {10000, 12449, 100, 124, 124},
        {1000, 1246, 100, 125, 125},
        {1000, 1000, 1000, 1000, 1000},  // same divisor
        {10, 15, 1000, 1500, 1500},      // more places: exact
        {1000, -1245, 100, -125, -124},  // negative values mirror positive ones
        {100, 250, 1, 3, 2},
    };
    for (std::uint8_t mode : {kHalfUp, kHalfEven, std::uint8_t{7}}) {
        setMode(mode);  // read at every call, so switching takes effect at once
        for (const Case& c : cases) {
            Decimal r = Decimal(c.from, c.mantissa).rescale(c.to);
            EXPECT_EQ(r.divisor(), c.to);
            EXPECT_EQ(r.mantissa(), mode == kHalfEven ? c.halfEven : c.halfUp)
                << c.mantissa << "/" << c.from << " mode " << int(mode);
        }
    }
}

// The result is always in kopecks, whatever places the quantity has. For 0.33 x 0.5 the exact
// product is 0.165, a tie after 16, so half up gives 17 and half even keeps 16.
TEST(Decimal, ItemSum) {
    struct Case {
        Decimal price, quantity;
        std::int64_t halfUp, halfEven;
    } cases[] = {
        {Decimal(100, 1234), Decimal(100000, 150000), 1851, 1851},  // 12.34 x 1.5
        {Decimal(100, 33), Decimal(100000, 50000), 17, 16},         // 0.165
        {Decimal(100, 99999), Decimal(100000, 100000), 99999, 99999},
        // Eight and nine places: the product's divisor passes 32 bits.
        {Decimal(100, 100), Decimal(100000000, 100000000), 100, 100},
        {Decimal(100, 250), Decimal(1000000000, 1500000000), 375, 375},
    };
    for (std::uint8_t mode : {kHalfUp, kHalfEven}) {
        setMode(mode);
        for (const Case& c : cases) {
            Decimal s = itemSum(c.price, c.quantity);
            EXPECT_EQ(s.divisor(), 100u);
            EXPECT_EQ(s.mantissa(), mode == kHalfEven ? c.halfEven : c.halfUp);
        }
    }
}

TEST(Decimal, FromDouble) {
    struct Case {
        std::uint32_t divisor;
        double x;
        // Ties here go to the even neighbour: 0.125 scales to 12.5 and gives 12, 3.5 gives 4.
        // Scaling in double arithmetic decides what counts as a tie: 2.675 x 100 lands exactly on
        // 267.5 and gives 268, while 1.005 x 100 lands just below 100.5 and gives 100.
        std::int64_t mantissa;
    } cases[] = {
        {100, 2.675, 268},  {100, 0.125, 12},      {100, 0.135, 14}, {100, 1.005, 100},
        {100, 19.99, 1999}, {100000, 1.5, 150000}, {1, 2.5, 2},      {1, 3.5, 4},
        {100, 0.0, 0},      {100, -2.675, -268},
    };
    for (const Case& c : cases) {
        // The 77 must vanish while the divisor stays, since setFromDouble replaces the value but
        // keeps the places.
        Decimal d(c.divisor, 77);
        d.setFromDouble(c.x);
        EXPECT_EQ(d.divisor(), c.divisor);
        EXPECT_EQ(d.mantissa(), c.mantissa) << c.x;
    }
}

TEST(Decimal, Comparison) {
    // A divisor of 0 means no value was set. It sorts below a real zero.
    const Decimal unset(0, 0);
    EXPECT_TRUE(unset < Decimal());
    EXPECT_FALSE(Decimal() < unset);
    EXPECT_TRUE(Decimal() > unset);
    // Equality goes by value, so 1.00 equals 1.000. Tests that care about the number of places
    // must compare divisor() as well.
    EXPECT_TRUE(Decimal(100, 100) == Decimal(1000, 1000));
    EXPECT_FALSE(Decimal(100, 100) == Decimal(100, 101));
    EXPECT_TRUE(Decimal(10, 15) < Decimal(100, 151));
    EXPECT_FALSE(Decimal(100, 151) < Decimal(10, 15));
    EXPECT_TRUE(Decimal(100, -1) < Decimal(100, 0));
    EXPECT_TRUE(Decimal(100, 100) <= Decimal(1000, 1000));
    EXPECT_TRUE(Decimal(100, 100) <= Decimal(100, 101));
    EXPECT_FALSE(Decimal(100, 102) <= Decimal(100, 101));
}

TEST(Decimal, AddAndSubtract) {
    // The result takes the finer divisor: 1.50 becomes 1500 thousandths, plus 25 makes 1525.
    Decimal a = Decimal(100, 150) + Decimal(1000, 25);  // 1.50 + 0.025
    EXPECT_EQ(a.divisor(), 1000u);
    EXPECT_EQ(a.mantissa(), 1525);
    Decimal b = Decimal(100, 150) - Decimal(100, 200);
    EXPECT_EQ(b.divisor(), 100u);
    EXPECT_EQ(b.mantissa(), -50);
    Decimal c = Decimal(0, 999) + Decimal(100, 5);  // the unset value adds nothing
    EXPECT_EQ(c.divisor(), 100u);
    EXPECT_EQ(c.mantissa(), 5);
    Decimal d = Decimal(1000, 5) - Decimal(0, 999);
    EXPECT_EQ(d.mantissa(), 5);
}

// Divisors 0 and 1 both mean no places, but setPlaces(0) stores 1, not the unset 0.
TEST(Decimal, Places) {
    struct Case {
        std::uint32_t divisor;
        unsigned places;
    } cases[] = {{0, 0}, {1, 0}, {10, 1}, {100, 2}, {100000, 5}, {1000000000, 9}};
    for (const Case& c : cases) EXPECT_EQ(Decimal(c.divisor).places(), c.places);
    Decimal d;
    d.setPlaces(5);
    EXPECT_EQ(d.divisor(), 100000u);
    d.setPlaces(0);
    EXPECT_EQ(d.divisor(), 1u);
}

TEST(Decimal, Text) {
    struct Case {
        Decimal d;
        const char* text;
    } cases[] = {
        {Decimal(100, 150), "1.50"},
        {Decimal(100000, 100000), "1.00000"},
        {Decimal(100, -5), "-0.05"},
        {Decimal(100, 0), "0.00"},
        {Decimal(1, 42), "42"},
        {Decimal(0, -3), "-3"},
        {Decimal(1000, 1234567), "1234.567"},
        {Decimal(100, std::numeric_limits<std::int64_t>::min()), "-92233720368547758.08"},
    };
    // The smallest 64-bit value has no positive counterpart, so its text cannot come from simply
    // negating the mantissa. A divisor of 0 reads as a whole number.
    for (const Case& c : cases) EXPECT_EQ(c.d.toString(), c.text);
    EXPECT_DOUBLE_EQ(Decimal(100, 150).toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(Decimal(0, 7).toDouble(), 7.0);
}

TEST(Decimal, HostileValuesDoNotTrap) {
    // Divisors from a host point byte above 9 are not powers of ten in 32
    // bits; none of this may divide by zero or overflow into a trap.
    Decimal big, bigger;
    // Ten to the tenth power does not fit a 32-bit divisor. The results below are discarded
    // because finishing without a trap is the whole check.
    big.setPlaces(10);
    bigger.setPlaces(12);
    bigger.setMantissa(std::numeric_limits<std::int64_t>::max());
    (void)bigger.rescale(big.divisor());
    (void)bigger.rescale(0);
    (void)Decimal(0, 5).rescale(100);
    (void)(bigger + Decimal(100, std::numeric_limits<std::int64_t>::max()));
    (void)(Decimal(100, std::numeric_limits<std::int64_t>::min()) - Decimal(100, 1));
    (void)itemSum(bigger, bigger);
    (void)(bigger < big);
    // Converting a double outside the integer range is undefined in C++, so these inputs need
    // handling before the cast. Only the NaN result is pinned down, to 0.
    for (double x : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        Decimal d;
        d.setFromDouble(x);
    }
    Decimal nan;
    nan.setFromDouble(std::nan(""));
    EXPECT_EQ(nan.mantissa(), 0);
}

}  // namespace
}  // namespace kkt
