// Closeness test and counted checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "checks.hpp"

namespace {

using quellan::impure_check;
using quellan::is_close;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double max_real = std::numeric_limits<double>::max();

// One pair for is_close; what names the pair in a failure message, and close is the answer
// expected in either argument order.
struct close_case {
  const char* what;
  double a;
  double b;
  bool close;
};

TEST(IsClose, HoldsExactlyBelowTwentyFiveSpacingsAtTheLargerMagnitude) {
  // The gap between 1 and the next double above it, so 1 + 24 * ulp1 and 1 + 25 * ulp1 are exact
  // and the boundary cases carry no rounding of their own.
  const double ulp1 = std::ldexp(1.0, -52);
  // The smallest normal double. Near zero the tolerance stops shrinking at 25 times this value, so
  // 24 * tiny still counts as 0 and 25 * tiny does not.
  const double tiny = std::ldexp(1.0, -1022);
  // The bound is strict: a difference equal to the tolerance is not close. At 1e10, between 2^33
  // and 2^34, the spacing is 2^(33-52) = 2^-19, hence the last two pairs. An infinity is not close
  // even to itself, as inf - inf is NaN and comparisons with NaN are false.
  const close_case cases[] = {
      {"1 + 24 ulp", 1.0, 1.0 + 24 * ulp1, true},
      {"1 + 25 ulp (difference equals the tolerance)", 1.0, 1.0 + 25 * ulp1, false},
      {"0 and 0", 0.0, 0.0, true},
      {"-0 and 0", -0.0, 0.0, true},
      {"24 x 2^-1022 and 0", 24 * tiny, 0.0, true},
      {"smallest subnormal and 0", std::ldexp(1.0, -1074), 0.0, true},
      {"25 x 2^-1022 and 0", 25 * tiny, 0.0, false},
      {"1e-300 and 0", 1.0e-300, 0.0, false},
      {"-1 + 24 ulp and -1", -1.0 + 24 * ulp1, -1.0, true},
      // Below 1 in magnitude the spacing halves, but the tolerance is that of 1.
      {"-1 - 24 ulp and -1", -1.0 - 24 * ulp1, -1.0, true},
      {"-1 + 25 ulp and -1", -1.0 + 25 * ulp1, -1.0, false},
      {"largest finite with itself", max_real, max_real, true},
      {"1e308 and -1e308 (difference overflows)", 1.0e308, -1.0e308, false},
      {"+inf with itself", inf, inf, false},
      {"-inf with itself", -inf, -inf, false},
      {"inf and a finite value", inf, 1.0, false},
      {"NaN left", nan, 0.0, false},
      {"NaN right", 0.0, nan, false},
      {"NaN with itself", nan, nan, false},
      // A subnormal larger operand is normalised by the split: the floor applies.
      {"two subnormals 24 floors apart", std::ldexp(1.0, -1030), std::ldexp(1.0, -1030) + 24 * tiny,
       true},
      // 2^-970 is where 25 ulp first exceeds the floor.
      {"2^-969 and 25 ulp of it minus one floor", std::ldexp(1.0, -969),
       std::ldexp(1.0, -969) + 24 * std::ldexp(1.0, -1021), true},
      {"2^-969 and 25 ulp of it", std::ldexp(1.0, -969),
       std::ldexp(1.0, -969) + 25 * std::ldexp(1.0, -1021), false},
      {"1e10 and 1e10 + 24 ulp", 1.0e10, 1.0e10 + 24 * std::ldexp(1.0, -19), true},
      {"1e10 and 1e10 + 25 ulp", 1.0e10, 1.0e10 + 25 * std::ldexp(1.0, -19), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_close(c.a, c.b), c.close) << c.what;
    // The tolerance comes from the larger magnitude, not from the first argument, so swapping must
    // not change the answer.
    EXPECT_EQ(is_close(c.b, c.a), c.close) << c.what << " (swapped)";
  }
}

TEST(IsClose, TreatsAsZeroOnlyMagnitudesBelowTheFloor) {
  const double floor = std::ldexp(25.0, -1022);
  EXPECT_EQ(floor, 5.5626846462680035e-307);
  // The next double towards zero lies just inside the strict bound, so this and the check of floor
  // itself leave no double untested between them.
  EXPECT_TRUE(is_close(std::nextafter(floor, 0.0), 0.0));
  EXPECT_TRUE(is_close(-std::nextafter(floor, 0.0), 0.0));
  EXPECT_FALSE(is_close(floor, 0.0));
  EXPECT_FALSE(is_close(-floor, 0.0));
}

TEST(IsClose, TreatsAsUnsetOnlyValuesWithin25UlpOfMinusOne) {
  const double tol = std::ldexp(25.0, -52);
  EXPECT_EQ(tol, 5.551115123125783e-15);
  // Every double strictly inside (-1 - tol, -1 + tol) counts, nothing outside.
  EXPECT_TRUE(is_close(std::nextafter(-1.0 + tol, -2.0), -1.0));
  // -1 + tol is exact, because doubles just below 1 in magnitude are 2^-53 apart. The difference
  // is then exactly tol and fails the strict comparison.
  EXPECT_FALSE(is_close(-1.0 + tol, -1.0));
  // Beyond -1 the doubles are 2^-52 apart, so this neighbour is 24 spacings from -1, while on the
  // other side the nearest accepted value is 24.5 away.
  EXPECT_TRUE(is_close(std::nextafter(-1.0 - tol, 0.0), -1.0));
  EXPECT_FALSE(is_close(-1.0 - tol, -1.0));
  EXPECT_FALSE(is_close(1.0, -1.0));
}

// impure_check writes through standard error's record output; the capture
// redirects descriptor 2, which is where those bytes go.
TEST(Spacing, IsTheGapOfDoublesAtTheMagnitudeWithAFloor) {
  struct spacing_case {
    const char* what;
    double x;
    double spacing;
  };
  // The spacing halves just below a power of two: 2^-52 at 1, 2^-53 from 0.5 up to 1. At the
  // smallest normal the true gap is 2^-1074, but the floor of 2^-1022 is returned, as it is for
  // zero and subnormals.
  const spacing_case cases[] = {
      {"1", 1.0, std::ldexp(1.0, -52)},
      {"just below 1", std::nextafter(1.0, 0.0), std::ldexp(1.0, -53)},
      {"-0.75", -0.75, std::ldexp(1.0, -53)},
      {"0.51 (an exit position)", 0.51, std::ldexp(1.0, -53)},
      {"largest double", max_real, std::ldexp(1.0, 971)},
      {"zero", 0.0, std::ldexp(1.0, -1022)},
      {"smallest normal", std::ldexp(1.0, -1022), std::ldexp(1.0, -1022)},
      {"subnormal", std::ldexp(1.0, -1060), std::ldexp(1.0, -1022)},
  };
  for (const spacing_case& c : cases) {
    EXPECT_EQ(quellan::spacing(c.x), c.spacing) << c.what;
  }
  // Infinities and NaN have no spacing; the NaN result makes any comparison against a tolerance
  // built from it false.
  EXPECT_TRUE(std::isnan(quellan::spacing(inf)));
  EXPECT_TRUE(std::isnan(quellan::spacing(-inf)));
  EXPECT_TRUE(std::isnan(quellan::spacing(nan)));
}

TEST(ImpureCheck, WritesNothingAndCountsNothingWhenTheConditionHolds) {
  // Starting from 3 shows that a passing check leaves the count alone rather than resetting it to
  // zero.
  std::int32_t rc = 3;
  testing::internal::CaptureStderr();
  impure_check(true, "never shown", rc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rc, 3);
}

TEST(ImpureCheck, WritesTheMessageAsOneRecordAndCountsEachFailure) {
  // Both fields are std::string with explicit lengths where needed, so the embedded NUL is
  // compared too: 10 bytes in, 12 out with CR LF.
  struct message_case {
    std::string message;
    std::string written;
  };
  const message_case cases[] = {
      {"pneumatic: l_bbl is required", "pneumatic: l_bbl is required\r\n"},
      {"", "\r\n"},
      {"  padded both ends   ", "  padded both ends   \r\n"},
      {std::string("nul\0inside", 10), std::string("nul\0inside\r\n", 12)},
  };
  std::int32_t rc = 0;
  std::string expected;
  // One capture spans all cases, so the order of the records and any stray bytes between them are
  // checked as well.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    impure_check(false, c.message, rc);
    // The same message with a true condition must add neither a record nor a count, which keeps rc
    // at 4 after eight calls.
    impure_check(true, c.message, rc);
    expected += c.written;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(rc, 4);
}

TEST(ImpureCheckDeathTest, EndsWithStatusTwoWhenStandardErrorRefusesTheRecord) {
  // The threadsafe style runs the statement in a freshly started process, so replacing descriptor
  // 2 there leaves this process's standard error intact.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Writes to /dev/full fail with ENOSPC. Status 99 marks a failed setup and 0 a check that
  // returned, so neither can pass for the expected 2.
  EXPECT_EXIT(
      {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDERR_FILENO) < 0) std::_Exit(99);
        std::int32_t rc = 0;
        impure_check(false, "lost", rc);
        std::_Exit(0);
      },
      testing::ExitedWithCode(2), "");
}

}  // namespace
