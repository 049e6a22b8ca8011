// The shared library's own math functions give the system library's results.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
// Under other names, beside the system's functions.
#define fegetround own_fegetround
// The renames follow the system headers, so std::round and the others keep their names, and they
// are undone before the tests call those.
#define fesetround own_fesetround
#define round own_round
#define llround own_llround
#define nearbyint own_nearbyint
namespace own {
#include "capi/libm_functions.c"
}  // namespace own
#undef fegetround
#undef fesetround
#undef round
#undef llround
#undef nearbyint

namespace {

// Compares doubles by representation, since == takes 0.0 and -0.0 as equal: rounding -0.5 must
// give -0.0, sign bit included.
std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Read through volatile, so that no call is worked out at compile time in the default mode.
const volatile double kValues[] = {0.0, -0.0, 0.25, 0.5, -0.5, 0.49999999999999994, 0.75, 1.0, 1.5, -1.5, 2.5, -2.5,
                          3.4999, 4503599627370495.5, -4503599627370495.5, 4503599627370496.0,
                          9007199254740993.0, 1e300, -1e300, 123456.5, -0.0000001,
                          std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};

TEST(LibmFunctions, RoundAndLlroundMatchTheSystem) {
    for (const volatile double& v : kValues) {
        const double x = v;
        EXPECT_EQ(bits_of(own::own_round(x)), bits_of(std::round(x))) << x;
        // A long long ends just above 9.22e18, so 1e300 and the infinities, whose llround result
        // the standard leaves open, are not compared.
        if (std::fabs(x) < 9e18) {
            EXPECT_EQ(own::own_llround(x), std::llround(x)) << x;
        }
    }
    // NaN has many bit patterns, so only its kind is checked.
    EXPECT_TRUE(std::isnan(own::own_round(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(own::own_llround(1e300), LLONG_MIN);
}

TEST(LibmFunctions, RoundingModesAreSetAndFollowed) {
    // The rounding mode is thread state that later tests would inherit, so the starting mode is
    // kept for the last line.
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(own::own_fesetround(mode), 0);
        // Reading back through the system's function shows that the real mode changed.
        EXPECT_EQ(std::fegetround(), mode);
        EXPECT_EQ(own::own_fegetround(), mode);
        for (const volatile double& v : kValues) {
            const double x = v;
            // 2.5 becomes 3 under FE_UPWARD and 2 under the other three modes.
            EXPECT_EQ(bits_of(own::own_nearbyint(x)), bits_of(std::nearbyint(x))) << x;
        }
        // Round ignores the mode.
        EXPECT_EQ(own::own_round(2.5), 3.0);
        EXPECT_EQ(own::own_round(-2.5), -3.0);
    }
    // A value that is none of the four modes must be refused with a nonzero result.
    EXPECT_NE(own::own_fesetround(0x1234), 0);
    std::fesetround(saved);
}

}  // namespace
#endif
