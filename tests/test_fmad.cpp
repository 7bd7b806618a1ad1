// The number `ad`: values, derivative rules, bounds, value semantics, powers
// and functions, and the heap use of its operations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ad_support.hpp"
#include "fmad.hpp"
#include "heap_counter.hpp"

namespace {

using namespace quellan;
using support::make_ad;
using support::opaque;
using support::same_ad;
using support::same_bits;

// Drives `ad` through small hand-picked operands and compares value, derivatives and bounds with
// exact expectations through is_ad, signed zeros included. Many tests are tables: a row pairs a
// name with a lambda or its inputs and the expected result, and a loop runs the rows and prints
// the name on failure. Identities and central differences add checks with a tolerance. The heap
// tests count allocations inside a scope that is opened after the operands are built, and the
// death tests make one allocation fail in a child process.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// x holds exactly v and d, with a present array of bounds 1..n.
testing::AssertionResult is_ad(const ad& x, double v, const std::vector<double>& d) {
  // The expectation is itself an `ad` from make_ad, so an empty d stands for a present array with
  // bounds 1..0, not for an absent one.
  return same_ad(x, make_ad(v, d));
}

// ---- Record, initialisers and value semantics -------------------------------------

TEST(AdValue, StartsAsZeroWithAnAbsentArrayAndCopiesStayAbsent) {
  const ad x;
  EXPECT_EQ(x.v, 0.0);
  EXPECT_FALSE(x.present());
  const ad copy(x);
  EXPECT_FALSE(copy.present());
  ad assigned = make_ad(1.0, {1.0, 2.0});
  // The target already holds two entries, so assigning from an absent source has to drop its array
  // and not merely copy v.
  assigned = x;
  EXPECT_FALSE(assigned.present());
  EXPECT_EQ(assigned.v, 0.0);
}

// One x is reused throughout, so each call must also clear or replace what the call before it left
// behind.
TEST(AdValue, InitConstGivesZeroDerivativesAndAnEmptyButPresentArrayForNoDirections) {
  ad x;
  init_const(x, 2.5, 3);
  EXPECT_TRUE(is_ad(x, 2.5, {0.0, 0.0, 0.0}));
  init_const(x, 7.0, 0);
  EXPECT_TRUE(is_ad(x, 7.0, {}));
  // An empty array is written as bounds 1..0: the upper bound is the lower bound plus the size
  // minus one.
  EXPECT_EQ(x.lbound(), 1);
  EXPECT_EQ(x.ubound(), 0);
  // A negative count is treated as zero directions and not as an error.
  init_const(x, -1.0, -4);
  EXPECT_TRUE(is_ad(x, -1.0, {}));
  // An array with other bounds is replaced by one with bounds 1..n.
  x.reshape(5, 2);
  // The old array has bounds 5..6 and thus already the wanted size of 2. Equal size alone is
  // therefore no reason to keep it; the lower bound must be 1 as well.
  init_const(x, 1.0, 2);
  EXPECT_TRUE(is_ad(x, 1.0, {0.0, 0.0}));
}

// The index counts from 1. With three directions, 0 and 4 are the nearest values outside, and with
// no directions even 1 is outside. The reused x also shows that the 1.0 seeded by the first call
// is gone after the second.
TEST(AdValue, InitSeedsOneDirectionAndIgnoresAnOutOfRangeIndex) {
  ad x;
  init(x, 1.0, 2, 3);
  EXPECT_TRUE(is_ad(x, 1.0, {0.0, 1.0, 0.0}));
  init(x, 4.0, 0, 3);
  EXPECT_TRUE(is_ad(x, 4.0, {0.0, 0.0, 0.0}));
  init(x, 5.0, 4, 3);
  EXPECT_TRUE(is_ad(x, 5.0, {0.0, 0.0, 0.0}));
  init(x, 6.0, 1, 0);
  EXPECT_TRUE(is_ad(x, 6.0, {}));
}

TEST(AdValue, CopiesOwnTheirArrays) {
  ad original = make_ad(2.5, {1.0, 2.0, 3.0});
  ad copy(original);
  // Each side changes a different entry, so a shared array would show up in both checks below.
  copy.d(1) = 9.0;
  original.d(2) = 8.0;
  EXPECT_TRUE(is_ad(original, 2.5, {1.0, 8.0, 3.0}));
  EXPECT_TRUE(is_ad(copy, 2.5, {9.0, 2.0, 3.0}));

  // Assignment onto values of another extent, absent or empty.
  ad narrow = make_ad(0.0, {4.0});
  ad absent;
  ad empty = make_ad(3.0, {});
  // The target grows from one entry to three here and gains an array from nothing in the next
  // assignment. The write to original.d(3) comes after both, so it must not reach either target.
  narrow = original;
  absent = original;
  original.d(3) = -1.0;
  EXPECT_TRUE(is_ad(narrow, 2.5, {1.0, 8.0, 3.0}));
  EXPECT_TRUE(is_ad(absent, 2.5, {1.0, 8.0, 3.0}));
  // Shrinking from three entries to none must leave a present array, unlike assignment from an
  // absent source.
  narrow = empty;
  EXPECT_TRUE(is_ad(narrow, 3.0, {}));

  // Onto itself: nothing changes.
  ad& alias = original;
  // An assignment that released the target's array before reading the source would lose the
  // entries here. The -1.0 is the value written to d(3) above.
  original = alias;
  EXPECT_TRUE(is_ad(original, 2.5, {1.0, 8.0, -1.0}));

  // Containers copy deeply too.
  std::vector<ad> values{make_ad(1.0, {1.0}), make_ad(2.0, {2.0})};
  // Copying the vector runs the copy constructor of `ad` for its elements, so a later write to
  // values[1] must leave values_copy[1] alone.
  std::vector<ad> values_copy = values;
  values[1].d(1) = 0.5;
  EXPECT_TRUE(is_ad(values_copy[1], 2.0, {2.0}));
}

TEST(AdValue, CopiesKeepTheBoundsOfTheirSource) {
  ad odd;
  // The arguments are the lower bound and the size, so 5 and 3 give bounds 5..7.
  odd.reshape(5, 3);
  const ad copy(odd);
  EXPECT_EQ(copy.lbound(), 5);
  EXPECT_EQ(copy.ubound(), 7);
  ad assigned = make_ad(0.0, {1.0});
  // The target starts with bounds 1..1. Assignment takes over the lower bound of the source too,
  // unlike init_const, which sets it to 1.
  assigned = odd;
  EXPECT_EQ(assigned.lbound(), 5);
  EXPECT_EQ(assigned.ubound(), 7);
}

// Closeness is is_close's business: ad offers no equality of its own.
template <class T, class U>
concept equality_comparable_with_ = requires(const T& a, const U& b) {
  // When this expression does not compile, the concept is false instead of an error, which lets
  // the static_asserts below test for a missing operator.
  a == b;
};
template <class T, class U>
concept inequality_comparable_with_ = requires(const T& a, const U& b) {
  a != b;
};
// These also rule out an implicit conversion from `ad` to double, since the built-in == would then
// accept an `ad`. In C++20 a single == serves swapped operands and != as well, so adding one
// overload can break several of these lines.
static_assert(!equality_comparable_with_<ad, ad>);
static_assert(!equality_comparable_with_<ad, double>);
static_assert(!equality_comparable_with_<double, ad>);
static_assert(!inequality_comparable_with_<ad, ad>);
static_assert(!inequality_comparable_with_<ad, double>);

// ---- Arithmetic --------------------------------------------------------------------

struct op_case {
  const char* name;
  // The operation runs only when the loop calls it. Lambdas that capture by reference need
  // operands that outlive the table.
  std::function<ad()> op;
  double v;
  std::vector<double> d;
};

TEST(AdArithmetic, FollowsTheValueAndDerivativeRuleOfEachOperation) {
  // The worked examples with two directions, and three directions with a
  // zero entry so that the sign rules of negation show.
  const ad u2 = make_ad(3.0, {1.0, 0.0});
  const ad w2 = make_ad(2.0, {0.0, 1.0});
  const ad v1 = make_ad(2.0, {1.0});
  const ad u = make_ad(3.0, {1.0, 0.0, 0.5});
  const ad w = make_ad(2.0, {0.0, 1.0, -1.0});
  const double r = 4.0;
  // Snapshots taken before the operations run; the checks after the loop show that no operation
  // changed its operands.
  const ad u_before = u, w_before = w;

  // For u2 / w2 the value is 3 / 2 = 1.5, and the derivatives are (1*2 - 3*0) / 4 = 0.5 and (0*2 -
  // 3*1) / 4 = -0.75. For u * w the third derivative is 0.5*2 + 3*(-1) = -2. The -0.0 entries come
  // from flipping the sign of a zero derivative.
  const op_case cases[] = {
      {"u2 * w2", [&] { return u2 * w2; }, 6.0, {2.0, 3.0}},
      {"u2 / w2", [&] { return u2 / w2; }, 1.5, {0.5, -0.75}},
      {"1 / v1", [&] { return 1.0 / v1; }, 0.5, {-0.25}},
      {"u + w", [&] { return u + w; }, 5.0, {1.0, 1.0, -0.5}},
      {"u + r", [&] { return u + r; }, 7.0, {1.0, 0.0, 0.5}},
      {"r + u", [&] { return r + u; }, 7.0, {1.0, 0.0, 0.5}},
      {"+u", [&] { return +u; }, 3.0, {1.0, 0.0, 0.5}},
      {"u - w", [&] { return u - w; }, 1.0, {1.0, -1.0, 1.5}},
      {"u - r", [&] { return u - r; }, -1.0, {1.0, 0.0, 0.5}},
      {"r - u", [&] { return r - u; }, 1.0, {-1.0, -0.0, -0.5}},
      {"-u", [&] { return -u; }, -3.0, {-1.0, -0.0, -0.5}},
      {"u * w", [&] { return u * w; }, 6.0, {2.0, 3.0, -2.0}},
      {"u * r", [&] { return u * r; }, 12.0, {4.0, 0.0, 2.0}},
      {"r * u", [&] { return r * u; }, 12.0, {4.0, 0.0, 2.0}},
      {"u / w", [&] { return u / w; }, 1.5, {0.5, -0.75, 1.0}},
      {"u / r", [&] { return u / r; }, 0.75, {0.25, 0.0, 0.125}},
      {"r / u", [&] { return r / u; }, 4.0 / 3.0, {-(4.0 / 9.0), -0.0, -(2.0 / 9.0)}},
      // The named operations are the operators.
      {"ad_ad_subtract", [&] { return ad_ad_subtract(u, w); }, 1.0, {1.0, -1.0, 1.5}},
      {"real_ad_divide",
       [&] { return real_ad_divide(r, u); },
       4.0 / 3.0,
       {-(4.0 / 9.0), -0.0, -(2.0 / 9.0)}},
  };
  for (const auto& c : cases) EXPECT_TRUE(is_ad(c.op(), c.v, c.d)) << c.name;
  EXPECT_TRUE(same_ad(u, u_before));
  EXPECT_TRUE(same_ad(w, w_before));
}

TEST(AdArithmetic, RoundsEachStepOfTheQuotientRuleSeparately) {
  // ((u' w) - (u w')) / (w w) with every step rounded; a split form
  // u'/w - u w'/w^2 differs in the last bits for these operands.
  const ad u = make_ad(0.1, {0.7, 1.3});
  const ad w = make_ad(0.3, {0.11, -2.9});
  // The divisor is one rounded product shared by both directions.
  const double q = 0.3 * 0.3;
  EXPECT_TRUE(is_ad(u / w, 0.1 / 0.3,
                    {((0.7 * 0.3) - (0.1 * 0.11)) / q, ((1.3 * 0.3) - (0.1 * -2.9)) / q}));
  // Both products are rounded before the sum. A fused multiply-add would skip one of these
  // roundings and could move the last bit.
  EXPECT_TRUE(is_ad(u * w, 0.1 * 0.3, {(0.7 * 0.3) + (0.1 * 0.11), (1.3 * 0.3) + (0.1 * -2.9)}));
  // True divisions, not products with a reciprocal (they differ here).
  EXPECT_TRUE(is_ad(u / 0.9, 0.1 / 0.9, {0.7 / 0.9, 1.3 / 0.9}));
}

TEST(AdPower, RoundsEachStepOfTheChainRulesInTheirOrder) {
  // u^w: (((u' w) / u) + (w' c)) a with c = log u. Regroupings such as
  // (u' (w / u)), ((u' / u) w) or a distributed a move the last bits here.
  const double uv = opaque(1.6), wv = opaque(1.5);
  const ad u = make_ad(uv, {2.7, 0.4});
  const ad w = make_ad(wv, {0.3, -0.8});
  const double a = std::pow(uv, wv), c = std::log(uv);
  EXPECT_TRUE(is_ad(ad_ad_exponentiate(u, w), a,
                    {(((2.7 * wv) / uv) + (0.3 * c)) * a, (((0.4 * wv) / uv) + (-0.8 * c)) * a}));
  // u^r: u' (u^(r - 1) r), not (u' r) u^(r - 1).
  const double f = std::pow(uv, 1.4 - 1.0) * 1.4;
  EXPECT_TRUE(is_ad(ad_real_exponentiate(u, 1.4), std::pow(uv, 1.4), {2.7 * f, 0.4 * f}));
}

TEST(AdArithmetic, GivesEveryResultAnEmptyPresentArrayWithoutDirections) {
  const ad u = make_ad(3.0, {});
  const ad w = make_ad(2.0, {});
  // The operands lie inside the domain of each function; atanh gets w / 4.0 = 0.5 because it needs
  // an argument between -1 and 1.
  const std::vector<std::function<ad()>> ops = {
      [&] { return u + w; },
      [&] { return u + 1.0; },
      [&] { return 1.0 + u; },
      [&] { return +u; },
      [&] { return u - w; },
      [&] { return u - 1.0; },
      [&] { return 1.0 - u; },
      [&] { return -u; },
      [&] { return u * w; },
      [&] { return u * 2.0; },
      [&] { return 2.0 * u; },
      [&] { return u / w; },
      [&] { return u / 2.0; },
      [&] { return 2.0 / u; },
      [&] { return ad_sqrt(u); },
      [&] { return ad_abs(u); },
      [&] { return ad_exp(u); },
      [&] { return ad_log(u); },
      [&] { return ad_tanh(u); },
      [&] { return ad_atanh(w / 4.0); },
      [&] { return ad_ad_exponentiate(u, w); },
      [&] { return ad_real_exponentiate(u, 2.0); },
      [&] { return ad_integer_exponentiate(u, 2); },
  };
  // Failures print the zero-based position in the list: operation 0 is u + w and operation 14 is
  // ad_sqrt.
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const ad x = ops[i]();
    EXPECT_TRUE(x.present()) << "operation " << i;
    // Presence and size are checked apart from the bounds, so an absent array cannot pass as an
    // empty one.
    EXPECT_EQ(x.size(), 0) << "operation " << i;
    EXPECT_EQ(x.lbound(), 1) << "operation " << i;
    EXPECT_EQ(x.ubound(), 0) << "operation " << i;
  }
  EXPECT_TRUE(is_ad(u * w, 6.0, {}));
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(u, 2), 9.0, {}));
}

TEST(AdArithmetic, KeepsTheOperandBoundsOnlyInTheCopyingOperations) {
  // An operand with bounds 5..7: the copying operations keep them, every
  // other operation and function gives 1..3.
  ad u;
  u.reshape(5, 3);
  u.v = 2.0;
  u.d(1) = 1.0;
  u.d(2) = 2.0;
  u.d(3) = 3.0;
  // The other operand has bounds 1..3 against 5..7, so the mixed cases also show that entries pair
  // up by position and not by bound.
  const ad w = make_ad(4.0, {1.0, 1.0, 1.0});
  struct bounds_case {
    const char* name;
    std::function<ad()> op;
    // Only the first bound is stored; the upper one follows as lbound + 2, giving 5..7 or 1..3.
    std::int32_t lbound;
  };
  // The value 2.0 keeps these operations finite, which the isfinite check in the loop relies on.
  // It lies outside the domain of atanh, which therefore has no row.
  const bounds_case cases[] = {
      {"u + r", [&] { return u + 1.0; }, 5},
      {"r + u", [&] { return 1.0 + u; }, 5},
      {"u - r", [&] { return u - 1.0; }, 5},
      {"+u", [&] { return +u; }, 5},
      {"u + w", [&] { return u + w; }, 1},
      {"u - w", [&] { return u - w; }, 1},
      {"r - u", [&] { return 1.0 - u; }, 1},
      {"-u", [&] { return -u; }, 1},
      {"u * w", [&] { return u * w; }, 1},
      {"u * r", [&] { return u * 2.0; }, 1},
      {"r * u", [&] { return 2.0 * u; }, 1},
      {"u / w", [&] { return u / w; }, 1},
      {"u / r", [&] { return u / 2.0; }, 1},
      {"r / u", [&] { return 2.0 / u; }, 1},
      {"sqrt", [&] { return ad_sqrt(u); }, 1},
      {"abs", [&] { return ad_abs(u); }, 1},
      {"exp", [&] { return ad_exp(u); }, 1},
      {"log", [&] { return ad_log(u); }, 1},
      {"tanh", [&] { return ad_tanh(u); }, 1},
      {"u^2", [&] { return ad_integer_exponentiate(u, 2); }, 1},
      {"u^0.5", [&] { return ad_real_exponentiate(u, 0.5); }, 1},
      {"u^w", [&] { return ad_ad_exponentiate(u, w); }, 1},
  };
  for (const auto& c : cases) {
    const ad x = c.op();
    EXPECT_EQ(x.lbound(), c.lbound) << c.name;
    EXPECT_EQ(x.ubound(), c.lbound + 2) << c.name;
    // Entries are counted from each array's own first entry.
    EXPECT_TRUE(std::isfinite(x.d(3))) << c.name;
  }
  EXPECT_EQ((u + 1.0).d(2), 2.0);
  // The product rule at the third position: 3*4 + 2*1 = 14.
  EXPECT_EQ((u * w).d(3), 3.0 * 4.0 + 2.0 * 1.0);
  // The divisor of the square root rule is the root added to itself, here 2 / (1.414... +
  // 1.414...), about 0.707.
  EXPECT_EQ(ad_sqrt(u).d(2), 2.0 / (std::sqrt(2.0) + std::sqrt(2.0)));
}

// The extent is not symmetric: u + w has two directions here, while w + u would have three and
// read a zero for the entry that u lacks.
TEST(AdArithmetic, TakesTheExtentFromTheLeftOperandAndReadsOnlyLeadingEntriesOfTheRight) {
  const ad u = make_ad(3.0, {1.0, 2.0});
  const ad w = make_ad(2.0, {10.0, 20.0, 30.0});
  EXPECT_TRUE(is_ad(u + w, 5.0, {11.0, 22.0}));
  EXPECT_TRUE(is_ad(u - w, 1.0, {-9.0, -18.0}));
  EXPECT_TRUE(is_ad(u * w, 6.0, {1.0 * 2.0 + 3.0 * 10.0, 2.0 * 2.0 + 3.0 * 20.0}));
  // First entry: (1*2 - 3*10) / 4 = -7. The third entry of w, 30.0, takes no part.
  EXPECT_TRUE(is_ad(u / w, 1.5, {(2.0 - 30.0) / 4.0, (4.0 - 60.0) / 4.0}));
}

TEST(AdArithmetic, ReadsTheEntriesThatTheOtherOperandLacksAsZeros) {
  // Outside the operations' contract: the operand that does not set the
  // extent has fewer entries, an empty array or none. The result keeps the
  // governing extent and the formula runs with 0.0 for each missing entry
  // (so -0.0 + 0.0 gives +0.0); nothing is read past an array's end.
  const ad u = make_ad(3.0, {1.0, -0.0, 0.5});
  const ad shorter = make_ad(2.0, {10.0});
  const ad empty = make_ad(2.0, {});
  ad absent;
  // Setting v directly leaves the array absent; init_const would create one.
  absent.v = 2.0;
  const ad exponent = make_ad(3.0, {0.0, 1.0, 2.0});
  const ad base_shorter = make_ad(2.0, {1.0});
  ad base_absent;
  base_absent.v = 2.0;
  const double c = std::log(opaque(2.0));
  // For u * shorter the derivatives are 1*2 + 3*10 = 32, then -0.0*2 + 3*0 = 0, then 0.5*2 + 3*0 =
  // 1. For base_shorter ^ exponent the value is 2^3 = 8 and the first derivative is ((1*3) / 2 +
  // 0*c) * 8 = 12; in the other two the base adds nothing, so only w' c times 8 is left.
  const op_case cases[] = {
      {"u + shorter", [&] { return u + shorter; }, 5.0, {11.0, 0.0, 0.5}},
      {"u + empty", [&] { return u + empty; }, 5.0, {1.0, 0.0, 0.5}},
      {"u + absent", [&] { return u + absent; }, 5.0, {1.0, 0.0, 0.5}},
      {"u - shorter", [&] { return u - shorter; }, 1.0, {-9.0, -0.0, 0.5}},
      {"u - absent", [&] { return u - absent; }, 1.0, {1.0, -0.0, 0.5}},
      {"u * shorter", [&] { return u * shorter; }, 6.0, {32.0, 0.0, 1.0}},
      {"u * empty", [&] { return u * empty; }, 6.0, {2.0, 0.0, 1.0}},
      {"u * absent", [&] { return u * absent; }, 6.0, {2.0, 0.0, 1.0}},
      {"u / shorter", [&] { return u / shorter; }, 1.5, {-7.0, -0.0, 0.25}},
      {"u / absent", [&] { return u / absent; }, 1.5, {0.5, -0.0, 0.25}},
      // The exponent sets the extent of a power; the base may lack entries.
      {"base_shorter ^ exponent",
       [&] { return ad_ad_exponentiate(base_shorter, exponent); },
       8.0,
       {12.0, c * 8.0, (2.0 * c) * 8.0}},
      {"base_absent ^ exponent",
       [&] { return ad_ad_exponentiate(base_absent, exponent); },
       8.0,
       {0.0, c * 8.0, (2.0 * c) * 8.0}},
  };
  for (const auto& k : cases) EXPECT_TRUE(is_ad(k.op(), k.v, k.d)) << k.name;
  // Missing entries are read as zeros without giving the operand an array.
  EXPECT_FALSE(absent.present());
  EXPECT_FALSE(base_absent.present());
}

TEST(AdArithmetic, NegatesByFlippingTheSignBit) {
  // Computing 0.0 - x instead would give +0.0 here and fail the sign checks.
  const ad neg_zero = -make_ad(0.0, {0.0});
  EXPECT_TRUE(std::signbit(neg_zero.v));
  EXPECT_TRUE(std::signbit(neg_zero.d(1)));
  const ad pos_zero = -make_ad(-0.0, {-0.0});
  EXPECT_FALSE(std::signbit(pos_zero.v));
  EXPECT_FALSE(std::signbit(pos_zero.d(1)));
  const ad neg_nan = -make_ad(nan, {nan});
  EXPECT_TRUE(std::isnan(neg_nan.v));
  // A NaN compares unequal even to itself, so only its sign bit can be checked. Subtraction gives
  // no promise about the sign of a NaN result, whereas a flip does.
  EXPECT_TRUE(std::signbit(neg_nan.v));
  EXPECT_TRUE(std::signbit(neg_nan.d(1)));
  // r - u subtracts the values but flips the derivatives: 0 - 0 is +0, the
  // derivative 0 becomes -0.
  const ad diff = 0.0 - make_ad(0.0, {0.0, 1.0});
  EXPECT_TRUE(is_ad(diff, 0.0, {-0.0, -1.0}));
  // The derivative of r / u is negated by sign flip as well.
  EXPECT_TRUE(is_ad(1.0 / make_ad(2.0, {0.0}), 0.5, {-0.0}));
}

TEST(AdArithmetic, DividesByZeroWithoutStopping) {
  // With IEEE 754 arithmetic the value is 1 / 0 = inf. The first derivative is (0 - 1) / 0 = -inf
  // and the second is 0 / 0, a NaN, although both operands have a zero derivative there.
  const ad q = make_ad(1.0, {1.0, 0.0}) / make_ad(0.0, {1.0, 0.0});
  EXPECT_TRUE(is_ad(q, inf, {((1.0 * 0.0) - (1.0 * 1.0)) / 0.0, 0.0 / 0.0}));
  EXPECT_TRUE(is_ad(make_ad(0.0, {1.0}) / make_ad(0.0, {0.0}), nan, {nan}));
  // The value keeps the sign of the zero divisor. In the derivative the square of -0.0 is +0.0,
  // and the rule's own minus sign makes the result -inf.
  EXPECT_TRUE(is_ad(2.0 / make_ad(-0.0, {1.0}), -inf, {-inf}));
}

TEST(AdComparison, ComparesValuesOnlyAndIsFalseWithANaN) {
  struct compare_case {
    double a, b;
    bool le, ge, lt, gt;
  };
  // The four flags follow the order of the fields: <=, >=, <, >. In the NaN rows all four are
  // false, so u > w cannot be replaced by !(u <= w).
  const compare_case cases[] = {
      {1.0, 2.0, true, false, true, false},   {2.0, 2.0, true, true, false, false},
      {3.0, 2.0, false, true, false, true},   {-0.0, 0.0, true, true, false, false},
      {nan, 1.0, false, false, false, false}, {1.0, nan, false, false, false, false},
      {-inf, inf, true, false, true, false},
  };
  for (const auto& c : cases) {
    // Different derivatives must not matter.
    const ad u = make_ad(c.a, {100.0, -5.0});
    const ad w = make_ad(c.b, {-100.0, 5.0});
    EXPECT_EQ(le_ad(u, c.b), c.le) << c.a << " <= " << c.b;
    EXPECT_EQ(ge_ad(u, c.b), c.ge) << c.a << " >= " << c.b;
    EXPECT_EQ(lt_ad(u, c.b), c.lt) << c.a << " < " << c.b;
    EXPECT_EQ(gt_ad(u, c.b), c.gt) << c.a << " > " << c.b;
    EXPECT_EQ(u <= w, c.le) << c.a << " <= " << c.b;
    EXPECT_EQ(u >= w, c.ge) << c.a << " >= " << c.b;
    EXPECT_EQ(u < w, c.lt) << c.a << " < " << c.b;
    EXPECT_EQ(u > w, c.gt) << c.a << " > " << c.b;
    EXPECT_EQ(u < c.b, c.lt);
    EXPECT_EQ(u > c.b, c.gt);
  }
}

// ---- Integer power -----------------------------------------------------------------

TEST(IntegerPower, SquaresAndMultipliesFromTheLeastSignificantBit) {
  // 1.1 is inexact, so x2 * x2 need not have the same bits as x * x * x * x. The expected values
  // follow the bits of the exponent: 7 is binary 111 and gives (x * x2) * x4, while 6 is 110 and
  // starts with x2.
  const double x = 1.1;
  const double x2 = x * x;
  const double x4 = x2 * x2;
  struct ipow_case {
    const char* what;
    double x;
    std::int32_t m;
    double expected;
  };
  // The extreme exponents need care. INT_MIN has no positive counterpart in a 32-bit int, so its
  // magnitude 2^31 needs an unsigned or wider type. INT_MAX is odd, hence -inf for base -2. For
  // 2^-1074 the positive power overflows to inf first and its reciprocal is 0, while 2^1023 is
  // still finite and its reciprocal survives as a subnormal.
  const ipow_case cases[] = {
      {"x^0 of 0", 0.0, 0, 1.0},
      {"x^0 of -0", -0.0, 0, 1.0},
      {"x^0 of inf", inf, 0, 1.0},
      {"x^0 of NaN", nan, 0, 1.0},
      {"x^1", x, 1, x},
      {"x^2", x, 2, x2},
      {"x^3", x, 3, x * x2},
      {"x^5", x, 5, x * x4},
      {"x^6", x, 6, x2 * x4},
      {"x^7", x, 7, (x * x2) * x4},
      {"x^-1", x, -1, 1.0 / x},
      // A negative exponent is the reciprocal of the positive power's product.
      {"x^-3", x, -3, 1.0 / (x * x2)},
      {"x^-6", x, -6, 1.0 / (x2 * x4)},
      {"3^5", 3.0, 5, 243.0},
      {"2^10", 2.0, 10, 1024.0},
      {"0.5^1074 (smallest subnormal)", 0.5, 1074, std::ldexp(1.0, -1074)},
      {"2^-1023 (reciprocal of a finite power)", 2.0, -1023, std::ldexp(1.0, -1023)},
      {"2^-1074 (reciprocal of an overflowed power)", 2.0, -1074, 0.0},
      {"0^-1", 0.0, -1, inf},
      {"-0^-3", -0.0, -3, -inf},
      {"(-2)^int max", -2.0, INT_MAX, -inf},
      {"(-1)^int min", -1.0, INT_MIN, 1.0},
      {"2^int min", 2.0, INT_MIN, 0.0},
      {"NaN^3", nan, 3, nan},
  };
  // Plain == would accept -0.0 for 0.0 and would fail the NaN rows even when the result is right.
  for (const auto& c : cases)
    EXPECT_TRUE(same_bits(ipow(c.x, c.m), c.expected)) << c.what << ": " << ipow(c.x, c.m);
}

// ---- Powers ------------------------------------------------------------------------

TEST(AdPower, ByAnIntegerScalesTheDerivativesByKTimesTheLowerPower) {
  // The common factor is k u^(k-1) = 2*3 = 6, which multiplies the derivatives 1.0 and 0.5.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(3.0, {1.0, 0.5}), 2), 9.0, {6.0, 3.0}));
  EXPECT_TRUE(
      is_ad(ad_integer_exponentiate(make_ad(3.0, {1.0, 0.5, -1.0}), 3), 27.0, {27.0, 13.5, -27.0}));
  // A negative k follows the same rule: -1 * 4^-2 = -1/16.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(4.0, {1.0}), -1), 0.25, {-1.0 * (1.0 / 16.0)}));
  // The square of the system: value u*u, derivatives u' (2u).
  const double a = 0.1;
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(a, {0.3}), 2), a * a, {0.3 * (2.0 * a)}));
}

TEST(AdPower, ByZeroIsOneWithDerivativesFromZeroTimesTheReciprocal) {
  // The factor is 0 * (1 / 3) = 0, so the derivatives come from arithmetic and are not simply set
  // to zero. That matters for the bases below.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(3.0, {1.0, 0.5}), 0), 1.0, {0.0, 0.0}));
  // 0 * (1 / -2) = -0: the signs of the zeros follow.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(-2.0, {1.0, -1.0}), 0), 1.0, {-0.0, 0.0}));
  // 1 / inf is 0, so the factor stays 0.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(inf, {1.0}), 0), 1.0, {0.0}));
  // 1 / 0 is inf and 0 * inf is NaN, so the derivative is NaN while the value is still 1.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(0.0, {1.0}), 0), 1.0, {nan}));
  // The base is subnormal and its reciprocal exceeds the largest double, so it overflows to inf
  // and ends like the zero base.
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(1e-320, {1.0}), 0), 1.0, {nan}));
  EXPECT_TRUE(is_ad(ad_integer_exponentiate(make_ad(nan, {1.0}), 0), 1.0, {nan}));
}

TEST(AdPower, ByARealScalesTheDerivativesByRTimesTheLowerPower) {
  // The factor is 0.5 * 4^-0.5 = 0.25.
  EXPECT_TRUE(is_ad(ad_real_exponentiate(make_ad(4.0, {1.0, 2.0}), 0.5), 2.0, {0.25, 0.5}));
  const double f = std::pow(opaque(2.7), 1.4 - 1.0) * 1.4;
  EXPECT_TRUE(is_ad(ad_real_exponentiate(make_ad(2.7, {1.0, -0.5, 3.0}), 1.4),
                    std::pow(opaque(2.7), 1.4), {1.0 * f, -0.5 * f, 3.0 * f}));
}

TEST(AdPower, ByAnAdTakesItsDirectionsFromTheExponent) {
  // The value is 2^3 = 8. The first direction moves only the base and gives (1*3) / 2 * 8 = 12;
  // the second moves only the exponent and gives 8 log 2.
  EXPECT_TRUE(is_ad(ad_ad_exponentiate(make_ad(2.0, {1.0, 0.0}), make_ad(3.0, {0.0, 1.0})), 8.0,
                    {12.0, 8.0 * std::log(opaque(2.0))}));
  // Three base directions, two exponent directions: two in the result.
  EXPECT_TRUE(is_ad(ad_ad_exponentiate(make_ad(2.0, {1.0, 0.0, 7.0}), make_ad(3.0, {0.0, 1.0})),
                    8.0, {12.0, 8.0 * std::log(opaque(2.0))}));
  EXPECT_TRUE(is_ad(ad_ad_exponentiate(make_ad(2.0, {1.0, 0.0, 7.0}), make_ad(3.0, {})), 8.0, {}));
  // A negative base makes the logarithm and so every derivative NaN.
  EXPECT_TRUE(is_ad(ad_ad_exponentiate(make_ad(-2.0, {1.0}), make_ad(2.0, {0.0})), 4.0, {nan}));
}

// ---- Functions ---------------------------------------------------------------------

TEST(AdFunction, GivesTheWorkedValuesAndDerivatives) {
  const op_case cases[] = {
      {"sqrt 4",
       [] {
         return ad_sqrt(make_ad(4.0, {1.0, -2.0}));
       },
       2.0,
       {0.25, -0.5}},
      {"sqrt -1", [] { return ad_sqrt(make_ad(-1.0, {1.0})); }, nan, {nan}},
      {"sqrt 0",
       [] {
         // The divisor is 0 + 0, so a derivative of 1 becomes inf and a derivative of 0 becomes 0
         // / 0, a NaN.
         return ad_sqrt(make_ad(0.0, {1.0, 0.0}));
       },
       0.0,
       {inf, nan}},
      {"exp 0",
       [] {
         return ad_exp(make_ad(0.0, {1.0, 3.0}));
       },
       1.0,
       {1.0, 3.0}},
      {"log 1",
       [] {
         return ad_log(make_ad(1.0, {2.0, 0.0}));
       },
       0.0,
       {2.0, 0.0}},
      {"log 0", [] { return ad_log(make_ad(0.0, {1.0})); }, -inf, {inf}},
      {"tanh 0",
       [] {
         return ad_tanh(make_ad(0.0, {1.0, -1.0}));
       },
       0.0,
       {1.0, -1.0}},
      {"atanh 0.5",
       [] {
         // The divisor is 1 - 0.5*0.5 = 0.75.
         return ad_atanh(make_ad(0.5, {1.0, 3.0}));
       },
       std::atanh(opaque(0.5)),
       {1.0 / 0.75, 3.0 / 0.75}},
      {"atanh 1", [] { return ad_atanh(make_ad(1.0, {1.0})); }, inf, {inf}},
      {"abs -3",
       [] {
         return ad_abs(make_ad(-3.0, {1.0, 2.0}));
       },
       3.0,
       {-1.0, -2.0}},
      {"abs 1e-306 (above the zero floor)",
       [] {
         // Together with the -1e-307 row this brackets the floor: at 1e-306 the input still counts
         // as nonzero and keeps its derivatives.
         return ad_abs(make_ad(1e-306, {1.0, 2.0}));
       },
       1e-306,
       {1.0, 2.0}},
      {"abs -0",
       [] {
         return ad_abs(make_ad(-0.0, {1.0, 2.0, 3.0}));
       },
       0.0,
       {0.0, 0.0, 0.0}},
      {"abs -1e-307 (below the zero floor)",
       [] {
         // Below the floor the value becomes exactly 0.0 and the derivatives become zero, so
         // neither the tiny magnitude nor the sign of the input survives.
         return ad_abs(make_ad(-1e-307, {1.0, -2.0}));
       },
       0.0,
       {0.0, 0.0}},
      {"abs +inf", [] { return ad_abs(make_ad(inf, {1.0})); }, inf, {nan}},
      {"abs -inf", [] { return ad_abs(make_ad(-inf, {1.0})); }, inf, {nan}},
      {"abs NaN", [] { return ad_abs(make_ad(nan, {1.0})); }, nan, {nan}},
      {"abs 0 without directions", [] { return ad_abs(make_ad(0.0, {})); }, 0.0, {}},
  };
  for (const auto& c : cases) EXPECT_TRUE(is_ad(c.op(), c.v, c.d)) << c.name;
}

// Derivatives against identities and central differences: these catch a
// wrong rule rather than restate one.
testing::AssertionResult near_rel(double got, double want, double rel) {
  // The tolerance scales with want, so a want of 0 demands an exact match. A NaN on either side
  // makes the comparison false and is reported as a failure.
  if (std::fabs(got - want) <= rel * std::fabs(want)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << got << " vs " << want << " (rel " << rel << ")";
}

TEST(AdFunction, AgreesWithIdentitiesInEveryDirection) {
  ad x, y;
  init(x, 2.7, 1, 3);
  // Directions 1 and 2 belong to x and y alone, while direction 3 moves both, so it also checks
  // that the two partial contributions are added correctly. The value 2.7 is positive, as log x
  // and |-x| = x require.
  x.d(3) = 0.3;
  init(y, 0.6, 2, 3);
  y.d(3) = -1.5;
  struct identity_case {
    const char* name;
    ad lhs, rhs;
  };
  const identity_case cases[] = {
      {"sqrt x = exp(0.5 log x)", ad_sqrt(x), ad_exp(0.5 * ad_log(x))},
      {"x^y = exp(y log x)", ad_ad_exponentiate(x, y), ad_exp(y * ad_log(x))},
      {"x^1.5 = x sqrt x", ad_real_exponentiate(x, 1.5), x * ad_sqrt(x)},
      {"x^3 = x x x", ad_integer_exponentiate(x, 3), x * x * x},
      {"x^-2 = 1 / (x x)", ad_integer_exponentiate(x, -2), 1.0 / (x * x)},
      {"x^2.0 = x^2", ad_real_exponentiate(x, 2.0), ad_integer_exponentiate(x, 2)},
      {"log(exp y) = y", ad_log(ad_exp(y)), y},
      {"atanh(tanh y) = y", ad_atanh(ad_tanh(y)), y},
      {"tanh y = (e^2y - 1) / (e^2y + 1)", ad_tanh(y),
       (ad_exp(2.0 * y) - 1.0) / (ad_exp(2.0 * y) + 1.0)},
      {"|-x| = x", ad_abs(-x), x},
      {"x / y = x (1 / y)", x / y, x * (1.0 / y)},
      {"x - y = x + (-y)", x - y, x + (-y)},
      {"(x + 1) - 1 = x", (x + 1.0) - 1.0, x},
      {"1 - (1 - y) = y", 1.0 - (1.0 - y), y},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(near_rel(c.lhs.v, c.rhs.v, 1e-14)) << c.name;
    // This has to stop the test, because the loop below reads entries 1..3 and a shorter array
    // would be read past its end.
    ASSERT_EQ(c.lhs.size(), 3) << c.name;
    for (std::int32_t i = 1; i <= 3; ++i) {
      // The derivative tolerance is ten times that of the value, as derivatives pass through more
      // rounded steps.
      EXPECT_TRUE(near_rel(c.lhs.d(i), c.rhs.d(i), 1e-13)) << c.name << ", direction " << i;
    }
  }
}

TEST(AdFunction, AgreesWithCentralDifferences) {
  struct fd_case {
    const char* name;
    std::function<ad(const ad&)> f;
    double x;
  };
  const fd_case cases[] = {
      {"sqrt", [](const ad& u) { return ad_sqrt(u); }, 0.8},
      {"exp", [](const ad& u) { return ad_exp(u); }, -0.4},
      {"log", [](const ad& u) { return ad_log(u); }, 3.5},
      {"tanh", [](const ad& u) { return ad_tanh(u); }, 0.7},
      {"atanh", [](const ad& u) { return ad_atanh(u); }, -0.3},
      {"abs", [](const ad& u) { return ad_abs(u); }, -1.2},
      {"u^2.5", [](const ad& u) { return ad_real_exponentiate(u, 2.5); }, 1.3},
      {"u^-3", [](const ad& u) { return ad_integer_exponentiate(u, -3); }, 1.3},
      {"u^u", [](const ad& u) { return ad_ad_exponentiate(u, u); }, 1.3},
      {"r / u", [](const ad& u) { return 3.0 / u; }, 0.9},
      {"u / (1 - u)", [](const ad& u) { return u / (1.0 - u); }, 0.2},
      {"u (2 - u)", [](const ad& u) { return u * (2.0 - u); }, 0.4},
  };
  for (const auto& c : cases) {
    ad u;
    // Seeding the single direction with 1 makes d(1) of the result the derivative f'(x) itself.
    init(u, c.x, 1, 1);
    // The truncation error of a central difference is of order h^2 = 1e-12 and the rounding error
    // about 1e-16 / h = 1e-10. Both stay well under the tolerance of 1e-7; a much smaller h would
    // let rounding take over.
    const double h = 1e-6;
    const double fd = (c.f(make_ad(c.x + h, {0.0})).v - c.f(make_ad(c.x - h, {0.0})).v) / (2.0 * h);
    EXPECT_TRUE(near_rel(c.f(u).d(1), fd, 1e-7)) << c.name;
  }
}

TEST(AdFunction, CarriesPartialsThroughAChainedFormula) {
  // m = a sqrt((1 - b) / (r t)), seeded in a, b and t; r is a constant.
  const double a0 = 0.004, b0 = 0.3, r0 = 287.0, t0 = 300.0;
  ad a, b, t;
  init(a, a0, 1, 3);
  init(b, b0, 2, 3);
  init(t, t0, 3, 3);
  const ad m = a * ad_sqrt((1.0 - b) / (r0 * t));
  const double s = std::sqrt((1.0 - b0) / (r0 * t0));
  // Exact equality holds because s repeats the value steps of the formula in the same order.
  // Regrouping either side could change the last bit.
  EXPECT_EQ(m.v, a0 * s);
  EXPECT_TRUE(near_rel(m.d(1), s, 1e-15));
  // From m = a s with s proportional to sqrt(1 - b), the partial in b is -m / (2 (1 - b)). In the
  // next check s falls as 1 / sqrt(t), which gives -m / (2t).
  EXPECT_TRUE(near_rel(m.d(2), -a0 * s / (2.0 * (1.0 - b0)), 1e-14));
  EXPECT_TRUE(near_rel(m.d(3), -a0 * s / (2.0 * t0), 1e-14));
}

// ---- Heap use ----------------------------------------------------------------------

TEST(AdHeap, AllocatesNothingWithoutDerivativeDirections) {
  if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns malloc";
  ad u = make_ad(3.0, {});
  const ad w = make_ad(2.0, {});
  double sink = 0.0;
  long count = 0;
  {
    // The scope covers only the loop, so allocations made by the assertions afterwards are not
    // counted.
    heap_counter::scope heap;
    for (int i = 0; i < 100; ++i) {
      ad c;
      init_const(c, 1.0, 0);
      // In the first round this is (3*2 + 1) / 1.5 - 1/3 = 4.33, which is positive, as the
      // logarithm in the next statement needs.
      ad x = (u * w + c) / (w - 0.5) - 1.0 / u;
      x = ad_sqrt(ad_abs(-x)) + ad_exp(ad_log(x)) * ad_tanh(x / 10.0) + ad_atanh(c / 3.0);
      x = ad_ad_exponentiate(x, w) + ad_real_exponentiate(x, 0.5) + ad_integer_exponentiate(x, 2);
      const ad copy = x;
      // Scaling by 1e-3 and adding 3 keeps u near 3, so the rounds do not drift to overflow or to
      // a negative x.
      u = copy * 1e-3 + 3.0;
      // u - u is exactly zero, which takes ad_abs through its zero branch as well.
      const ad zero = ad_abs(u - u);
      heap_counter::escape(x);
      heap_counter::escape(zero);
      sink += u.v + zero.v;
    }
    count = heap.count();
  }
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

TEST(AdHeap, AllocatesOneArrayPerResultWithDerivatives) {
  if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns malloc";
  const ad u = make_ad(3.0, {1.0, 0.0, 0.5});
  const ad w = make_ad(2.0, {0.0, 1.0, -1.0});
  struct heap_case {
    const char* name;
    std::function<ad()> op;
    long arrays;
  };
  // The expected count is one array per result. The abs row has 2 because u - u creates a
  // temporary with an array of its own.
  const heap_case cases[] = {
      {"u + w", [&] { return u + w; }, 1},
      {"u + r", [&] { return u + 1.0; }, 1},
      {"-u", [&] { return -u; }, 1},
      {"u * w", [&] { return u * w; }, 1},
      {"u / w", [&] { return u / w; }, 1},
      {"r / u", [&] { return 2.0 / u; }, 1},
      {"sqrt", [&] { return ad_sqrt(u); }, 1},
      {"abs of u - u (zero branch)", [&] { return ad_abs(u - u); }, 2},
      {"u^w", [&] { return ad_ad_exponentiate(u, w); }, 1},
      {"u^2", [&] { return ad_integer_exponentiate(u, 2); }, 1},
      {"copy", [&] { return ad(u); }, 1},
      {"init_const", [] { return ad_const(1.0, 3); }, 1},
  };
  for (const auto& c : cases) {
    long count = 0;
    {
      // Opened after the table is built, so allocations by its std::function objects are left out.
      // The count is read while the scope is still open.
      heap_counter::scope heap;
      const ad x = c.op();
      // A compiler may remove a new and delete pair whose result is never used, so x is handed on
      // before the count is read.
      heap_counter::escape(x);
      count = heap.count();
    }
    EXPECT_EQ(count, c.arrays) << c.name;
  }
}

class AdHeapDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns malloc";
    // This style runs the test program again for the child process instead of continuing in a
    // plain fork, which is slower but does not depend on which threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(AdHeapDeathTest, InitConstAndInitReportTheBytesTheyCouldNotGet) {
  // The block runs in a child process, so the forced failure and the exit leave this one
  // untouched. Ten doubles need 80 bytes. Reaching _Exit(0) would mean that the failed allocation
  // went unnoticed, and the expected exit code 1 turns that into a test failure. The pattern fixes
  // the whole message, including its source position, so it must change together with the text
  // that init_const reports.
  EXPECT_EXIT(
      {
        ad x;
        heap_counter::fail_next = true;
        init_const(x, 1.0, 10);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1),
      "^In file 'src/fmad\\.cpp', around line 143: Error allocating 80 bytes: "
      "Cannot allocate memory\n$");
  // Here three directions need 24 bytes. The pattern has no end anchor, so the rest of the message
  // is left open.
  EXPECT_EXIT(
      {
        ad x;
        heap_counter::fail_next = true;
        init(x, 1.0, 1, 3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1),
      "^In file 'src/fmad\\.cpp', around line 121: Error allocating 24 bytes: ");
}

}  // namespace
