// The three number text forms: fixed rows, and a seeded randomized
// cross-check of their digits against the C library's exact conversion.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "heap_counter.hpp"
#include "text_forms.hpp"

namespace {

using quellan::general_real_text;
using quellan::integer_text;
using quellan::two_decimal_text;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double max_real = std::numeric_limits<double>::max();

// The largest double written out exactly, all 309 digits. The two-decimal form has no exponent
// notation, so it must produce every one of them.
const std::string max_real_integer =
    "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327"
    "6687817154045895351438246423432132688946418276846754670353751698604991057655128207624549009038"
    "9328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919"
    "299881250404026184124858368";

// The characters are copied into a string before the temporary text object ends, so callers can
// keep the result.
std::string general(double x) { return std::string(general_real_text(x).view()); }
std::string two_decimal(double x) { return std::string(two_decimal_text(x).view()); }

struct text_case {
  const char* what;
  double x;
  std::string text;
};

// From 0.1 up to but not including 1e17 the point stands among the 17 digits: 288.15 has 3 before
// it and 14 after, and 1e16 ends in a bare point. Outside that range the form is 0.digits with an
// exponent, so the double just below 0.1 already ends in E-1. Zero is a case of its own with 16
// zeros after the point.
TEST(GeneralRealText, WritesSeventeenSignificantDigitsInItsTwoNotations) {
  // For the ties, 2^50 + 0.25 is exactly 1125899906842624.25. It has 18 digits, and the last one
  // is dropped towards the even neighbour, .2 rather than .3. With 0.75 the even neighbour is .8.
  const text_case cases[] = {
      {"0", 0.0, "0.0000000000000000"},
      {"-0", -0.0, "-0.0000000000000000"},
      {"0.5", 0.5, "0.50000000000000000"},
      {"0.1", 0.1, "0.10000000000000001"},
      {"largest below 0.1", std::nextafter(0.1, 0.0), "0.99999999999999992E-1"},
      {"0.3", 0.3, "0.29999999999999999"},
      {"largest below 1", std::nextafter(1.0, 0.0), "0.99999999999999989"},
      {"1", 1.0, "1.0000000000000000"},
      {"10", 10.0, "10.000000000000000"},
      {"-2.5", -2.5, "-2.5000000000000000"},
      {"288.15", 288.15, "288.14999999999998"},
      {"101.325", 101.325, "101.32500000000000"},
      {"123456789.123", 123456789.123, "123456789.12300000"},
      {"1e15", 1e15, "1000000000000000.0"},
      {"1e16", 1e16, "10000000000000000."},
      {"largest below 1e17", std::nextafter(1e17, 0.0), "99999999999999984."},
      {"1e17", 1e17, "0.10000000000000000E+18"},
      {"2^60", std::ldexp(1.0, 60), "0.11529215046068470E+19"},
      {"1e-5", 1e-5, "0.10000000000000001E-4"},
      {"-1e-5", -1e-5, "-0.10000000000000001E-4"},
      {"0.01", 0.01, "0.10000000000000000E-1"},
      {"0.02897", 0.02897, "0.28969999999999999E-1"},
      {"1e100", 1e100, "0.10000000000000000E+101"},
      {"1e-100", 1e-100, "0.10000000000000000E-99"},
      {"smallest subnormal", std::ldexp(1.0, -1074), "0.49406564584124654E-323"},
      {"largest finite", max_real, "0.17976931348623157E+309"},
      {"negative largest finite", -max_real, "-0.17976931348623157E+309"},
      // Exact ties at the last digit go to the even digit.
      {"2^-25", std::ldexp(1.0, -25), "0.29802322387695312E-7"},
      {"2^50 + 0.25", std::ldexp(1.0, 50) + 0.25, "1125899906842624.2"},
      {"2^50 + 0.75", std::ldexp(1.0, 50) + 0.75, "1125899906842624.8"},
      {"NaN", nan, "NaN"},
      {"NaN with the sign bit", -nan, "NaN"},
      {"+inf", inf, "Inf"},
      {"-inf", -inf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(general(c.x), c.text) << c.what;
}

TEST(TwoDecimalText, WritesTwoDecimalsWithoutALeadingZero) {
  // The exact stored value decides the rounding: 0.005 is held slightly above and gives .01, while
  // 0.015 is held slightly below and also gives .01. Exact ties go to the even digit, so 0.125
  // gives .12 and 0.375 gives .38. The sign survives rounding to zero, as in -.00, and a carry can
  // create a digit before the point, as 0.999 gives 1.00.
  const text_case cases[] = {
      {"0.5", 0.5, ".50"},
      {"-0.5", -0.5, "-.50"},
      {"0", 0.0, ".00"},
      {"-0", -0.0, "-.00"},
      {"0.004", 0.004, ".00"},
      {"-0.004", -0.004, "-.00"},
      {"0.005 (held above)", 0.005, ".01"},
      {"0.015 (held below)", 0.015, ".01"},
      {"0.125 (tie)", 0.125, ".12"},
      {"0.375 (tie)", 0.375, ".38"},
      {"0.625 (tie)", 0.625, ".62"},
      {"0.875 (tie)", 0.875, ".88"},
      {"1e15 + 0.125 (tie)", 1e15 + 0.125, "1000000000000000.12"},
      {"2.675 (held below)", 2.675, "2.67"},
      {"0.999", 0.999, "1.00"},
      {"99.995", 99.995, "100.00"},
      {"123.456", 123.456, "123.46"},
      {"-1234.5678", -1234.5678, "-1234.57"},
      {"2^53", std::ldexp(1.0, 53), "9007199254740992.00"},
      {"1e22", 1e22, "10000000000000000000000.00"},
      {"largest finite", max_real, max_real_integer + ".00"},
      {"negative largest finite", -max_real, "-" + max_real_integer + ".00"},
      {"NaN", nan, "NaN"},
      {"NaN with the sign bit", -nan, "NaN"},
      {"+inf", inf, "Inf"},
      {"-inf", -inf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(two_decimal(c.x), c.text) << c.what;
  // 309 integer digits, the point and two decimals make 312 characters; the negative value takes
  // one more.
  EXPECT_EQ(two_decimal(max_real).size(), 312u);
}

TEST(IntegerText, WritesTheDigitsWithoutLeadingZeros) {
  // INT32_MIN is the row to keep: its magnitude, 2147483648, does not fit in a 32-bit signed
  // integer, so a conversion that simply negates the number would overflow there.
  const struct {
    std::int32_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-64, "-64"},
      {10, "10"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(integer_text(c.n).view()), c.text) << c.n;
}

// ---- Randomized cross-check -------------------------------------------------------

// A decimal value 0.digits x 10^point, digits without leading zeros.
struct decimal {
  bool negative = false;
  std::string digits;
  // Counts the digits before the decimal point and goes negative for small values: 288.15 has
  // point 3, 0.5 has point 0 and 0.02897 has point -1.
  int point = 0;
  bool operator==(const decimal&) const = default;
};

std::ostream& operator<<(std::ostream& s, const decimal& d) {
  return s << (d.negative ? "-" : "") << "0." << d.digits << " x 10^" << d.point;
}

// An empty string passes, so callers check the length where it matters. The empty fraction of
// 10000000000000000. relies on this.
bool all_digits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads a general real form back into its digits; fails on any layout that
// is not the form's: "<int>.<frac>" with no superfluous leading zero, or
// "0.<17 digits>E<sign><exponent without leading zeros>".
testing::AssertionResult read_general(const std::string& text, decimal& out) {
  std::string body = text;
  out.negative = !body.empty() && body[0] == '-';
  if (out.negative) body.erase(0, 1);
  const auto bad = [&] { return testing::AssertionFailure() << "malformed \"" << text << "\""; };
  const auto e = body.find('E');
  if (e != std::string::npos) {
    const std::string mantissa = body.substr(0, e), exponent = body.substr(e + 1);
    // 19 characters are the leading 0. and 17 digits.
    if (mantissa.size() != 19 || mantissa.compare(0, 2, "0.") != 0) return bad();
    out.digits = mantissa.substr(2);
    if (!all_digits(out.digits) || out.digits[0] == '0') return bad();
    if (exponent.size() < 2 || (exponent[0] != '+' && exponent[0] != '-')) return bad();
    const std::string magnitude = exponent.substr(1);
    // A zero exponent is refused together with leading zeros, since values from 0.1 up to 1 belong
    // to the fixed notation. Three digits suffice for doubles, whose exponents in this form run
    // from -323 to 309.
    if (!all_digits(magnitude) || magnitude[0] == '0' || magnitude.size() > 3) return bad();
    out.point = std::atoi(magnitude.c_str()) * (exponent[0] == '-' ? -1 : 1);
    return testing::AssertionSuccess();
  }
  const auto dot = body.find('.');
  if (dot == std::string::npos || dot == 0) return bad();
  const std::string whole = body.substr(0, dot), fraction = body.substr(dot + 1);
  if (!all_digits(whole) || !all_digits(fraction)) return bad();
  if (whole.size() > 1 && whole[0] == '0') return bad();
  out.digits = whole + fraction;
  out.point = static_cast<int>(whole.size());
  // Zeros in front are not significant, so they are dropped and the point moves with them. For
  // 0.50000000000000000 the joined digits start with one zero and point is 1; after the loop 17
  // digits are left and point is 0.
  while (!out.digits.empty() && out.digits[0] == '0') {
    out.digits.erase(0, 1);
    --out.point;
  }
  if (out.digits.size() != 17) return bad() << " (not 17 significant digits)";
  return testing::AssertionSuccess();
}

// 17 significant digits of the exact value, ties to even: glibc's printf.
decimal reference_general(double x) {
  char buf[64];
  // The output has one digit, the point, 16 digits, the letter e and the exponent, so the fraction
  // starts at offset 2 and the exponent at 19. The absolute value keeps a minus sign from shifting
  // these offsets.
  std::snprintf(buf, sizeof buf, "%.16e", std::fabs(x));
  decimal d;
  d.negative = std::signbit(x);
  d.digits = std::string(1, buf[0]) + std::string(buf + 2, 16);
  // printf puts one digit before the point and decimal puts none, hence the added 1: 288.15 prints
  // as 2.8814999999999998e+02 and gets point 3.
  d.point = std::atoi(buf + 19) + 1;
  return d;
}

std::string reference_two_decimal(double x) {
  // The longest text is that of the largest double, 312 characters and the terminator.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(x));
  // Drops the zero before the point, so 0.50 becomes .50. Checking the second character as well
  // limits this to a lone zero.
  const std::string digits = buf[0] == '0' && buf[1] == '.' ? buf + 1 : buf;
  return (std::signbit(x) ? "-" : "") + digits;
}

// Doubles over every magnitude, with the cases that a shortest-text or a
// double-rounding conversion gets wrong.
std::vector<double> sample_doubles(std::mt19937_64& rng) {
  std::vector<double> xs;
  // Uniform bit patterns: every exponent equally likely, both signs.
  for (int i = 0; i < 60000; ++i) xs.push_back(std::bit_cast<double>(rng()));
  // Subnormals.
  for (int i = 0; i < 5000; ++i) {
    // The mask keeps the sign and the 52 fraction bits and clears the exponent bits, which leaves
    // a subnormal or a zero.
    xs.push_back(std::bit_cast<double>(rng() & 0x800fffffffffffffULL));
  }
  // Exact ties at the seventeenth significant digit: M 2^-j with M odd has
  // the decimal digits of M 5^j, which end in 5; it is a tie when there are
  // eighteen of them. M < 2^53 requires 2 <= j <= 25.
  for (int i = 0; i < 20000; ++i) {
    const int j = 2 + static_cast<int>(rng() % 24);
    const double p5 = std::pow(5.0, j);
    // The bounds keep M 5^j between 1e17 and 1e18, which is 18 digits. For j = 2 they are 4e15 and
    // 2^53; for j = 25 they are 1 and 3, and M = 1 gives 298023223876953125, the digits of 2^-25.
    const auto lo = static_cast<std::uint64_t>(std::ceil(1e17 / p5));
    const auto hi = std::min<std::uint64_t>(static_cast<std::uint64_t>(1e18 / p5), 1ULL << 53);
    // An empty range is skipped, since the remainder below would divide by zero.
    if (hi <= lo) continue;
    const std::uint64_t m = (lo + rng() % (hi - lo)) | 1u;
    // M fits in the 53 bits of a double, so the conversion and the scaling are exact and x is a
    // true tie. Its two neighbours lie just off the tie and must round by their own digits.
    const double x = std::ldexp(static_cast<double>(m), -j);
    xs.push_back(x);
    xs.push_back(std::nextafter(x, 0.0));
    xs.push_back(std::nextafter(x, inf));
  }
  // Ties at two decimals (M / 8, M odd), and short decimals near them.
  for (int i = 0; i < 20000; ++i) {
    // Shifts of 11 to 60 leave between 53 and 4 bits, so the ties come in many magnitudes. With M
    // odd, M / 8 ends in .125, .375, .625 or .875.
    const std::uint64_t m = (rng() >> (11 + rng() % 50)) | 1u;
    xs.push_back(static_cast<double>(m) / 8.0);
    xs.push_back(static_cast<double>(rng() % 100000000) / 1000.0);
  }
  // Powers of ten and their neighbours: the notation and digit-count bounds.
  for (int k = -323; k <= 308; ++k) {
    const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, inf)}) {
      xs.push_back(x);
      xs.push_back(-x);
    }
  }
  return xs;
}

// What is wrong with the two real forms of x; empty when both are right.
std::string check_real_forms(double x) {
  const std::string text = general(x), two = two_decimal(x);
  const auto show = [&](const std::string& what) {
    // The hexadecimal form identifies the double exactly, so a failing value can be reproduced
    // from the message.
    char hex[40];
    std::snprintf(hex, sizeof hex, "%a", x);
    return std::string(hex) + ": " + what + " (general \"" + text + "\", two-decimal \"" + two +
           "\")";
  };
  if (std::isnan(x) || std::isinf(x)) {
    const std::string special = std::isnan(x) ? "NaN" : x > 0 ? "Inf" : "-Inf";
    return text == special && two == special ? "" : show("special value");
  }
  if (two != reference_two_decimal(x))
    return show("two-decimal digits, want " + reference_two_decimal(x));
  // Zero is settled before read_general, which would strip all its digits and then report that 17
  // are missing.
  if (x == 0.0) {
    return text == (std::signbit(x) ? "-0.0000000000000000" : "0.0000000000000000") ? ""
                                                                                    : show("zero");
  }
  // The longest text is a sign, 0., 17 digits, E, the exponent's sign and three digits: 25
  // characters.
  if (text.size() > 25) return show("too long");
  decimal got;
  if (const auto read = read_general(text, got); !read) return show(read.message());
  const double m = std::fabs(x);
  const bool fixed = text.find('E') == std::string::npos;
  // The notation is judged from the value and not from the text, so a number with the right digits
  // in the wrong notation still fails.
  if (fixed != (m >= 0.1 && m < 1e17)) return show("notation");
  const decimal want = reference_general(x);
  if (!(got == want)) {
    std::ostringstream s;
    s << "digits, want " << want;
    return show(s.str());
  }
  return "";
}

TEST(TextFormsCrossCheck, DigitsAreTheCorrectlyRoundedDigitsOfTheExactValue) {
  // The fixed seed makes every run test the same values.
  const std::uint64_t seed = 20240517;
  std::mt19937_64 rng(seed);
  int failures = 0;
  for (double x : sample_doubles(rng)) {
    const std::string problem = check_real_forms(x);
    if (problem.empty()) continue;
    ADD_FAILURE() << problem << ", seed " << seed;
    // Ten reports are enough to show a pattern; a broken conversion would otherwise report a great
    // many values.
    if (++failures == 10) break;
  }
}

TEST(TextFormsCrossCheck, IntegerDigitsMatchTheLibrary) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng() >> (rng() % 33)));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    ASSERT_EQ(std::string(integer_text(n).view()), buf);
  }
}

TEST(TextFormsHeap, FormattingANumberTakesNoHeapMemory) {
  if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns malloc";
  const double xs[] = {0.0, -0.0, 0.1, 288.15, 1e16, 1e17, -max_real, std::ldexp(1.0, -1074),
                       nan, -inf};
  std::size_t total = 0;
  long count = 0;
  {
    // The count is read while the scope is still alive, and the checks come after it, so memory
    // that a check may take is not counted.
    heap_counter::scope heap;
    for (int round = 0; round < 100; ++round) {
      for (double x : xs) {
        const auto g = general_real_text(x);
        const auto t = two_decimal_text(x);
        const auto n = integer_text(static_cast<std::int32_t>(round) - 50);
        // The results are handed to escape so that the formatting cannot be dropped as unused
        // work.
        heap_counter::escape(g);
        heap_counter::escape(t);
        heap_counter::escape(n);
        total += g.size() + t.size() + n.size();
      }
    }
    count = heap.count();
  }
  EXPECT_EQ(count, 0);
  EXPECT_GT(total, 0u);
}

}  // namespace
