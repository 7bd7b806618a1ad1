// Quantity types: which operations exist (proved at compile time over the
// whole type table), and what the existing ones compute (at run time).
#include <gtest/gtest.h>

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ad_support.hpp"
#include "heap_counter.hpp"
#include "units.hpp"

// clang-format off
// The 120 type names with their exponent codes: the 22 named types, then the
// 98 anonymous ones, whose code is their name.
#define NAMED_TYPES(X) \
  X(unitless, p00,p00,p00,p00,p00) X(si_length, p10,p00,p00,p00,p00) \
  X(si_mass, p00,p10,p00,p00,p00) X(si_time, p00,p00,p10,p00,p00) \
  X(si_temperature, p00,p00,p00,p10,p00) X(si_mole, p00,p00,p00,p00,p10) \
  X(si_area, p20,p00,p00,p00,p00) X(si_volume, p30,p00,p00,p00,p00) \
  X(si_velocity, p10,p00,m10,p00,p00) X(si_acceleration, p10,p00,m20,p00,p00) \
  X(si_pressure, m10,p10,m20,p00,p00) X(si_energy, p20,p10,m20,p00,p00) \
  X(si_energy_flow_rate, p20,p10,m30,p00,p00) X(si_mass_density, m30,p10,p00,p00,p00) \
  X(si_mass_flow_rate, p00,p10,m10,p00,p00) X(si_specific_energy, p20,p00,m20,p00,p00) \
  X(si_specific_heat, p20,p00,m20,m10,p00) X(si_heat_capacity, p20,p10,m20,m10,p00) \
  X(si_stiffness, p00,p10,m20,p00,p00) X(si_inverse_mass, p00,m10,p00,p00,p00) \
  X(si_molar_mass, p00,p10,p00,p00,m10) X(si_molar_gas_constant, p20,p10,m20,m10,m10)

// The exponents stand in the order length, mass, time, temperature, mole, as the base types above
// show. The entry m10,p10,m20,m10,p00 therefore denotes unit_m10_p10_m20_m10_p00. The name checks
// further down expand this same list, so a missing or repeated row stops the build.
#define ANONYMOUS_TYPES(X) \
  X(m10,m10,p00,p00,p00) X(m10,m10,p00,p10,p00) X(m10,m10,p10,p00,p00) X(m10,m10,p10,p10,p00) \
  X(m10,m10,p20,p00,p00) X(m10,m10,p20,p10,p00) X(m10,p00,m10,p00,p00) X(m10,p00,m20,p00,p00) \
  X(m10,p00,p00,p00,p00) X(m10,p00,p00,p10,p00) X(m10,p00,p10,p00,p00) X(m10,p00,p10,p10,p00) \
  X(m10,p00,p20,p00,p00) X(m10,p00,p20,p10,p00) X(m10,p10,m20,m10,p00) X(m10,p10,p00,p00,p00) \
  X(m10,p10,p10,p00,p00) X(m10,p10,p20,p00,p00) X(m10,p20,m20,m10,m10) X(m10,p20,m20,p00,p00) \
  X(m20,m10,p20,p00,p00) X(m20,m10,p20,p10,p00) X(m20,p00,m10,p00,p00) X(m20,p00,m20,p00,p00) \
  X(m20,p00,p00,p00,p00) X(m20,p00,p20,p00,p00) X(m20,p00,p20,p10,p00) X(m20,p10,m10,p00,p00) \
  X(m20,p10,m20,p00,p00) X(m20,p10,p00,p00,p00) X(m20,p10,p20,p00,p00) X(m20,p10,p20,p10,p00) \
  X(m30,p00,p00,p00,p00) X(m30,p20,p00,p00,p00) X(p00,m10,p10,p00,p00) X(p00,m10,p20,p00,p00) \
  X(p00,m10,p20,p10,p00) X(p00,p00,m10,p00,p00) X(p00,p00,m20,p00,p00) X(p00,p00,p00,m10,p00) \
  X(p00,p00,p20,p00,p00) X(p00,p00,p20,p10,p00) X(p00,p10,m20,m10,p00) X(p00,p10,m30,m10,p00) \
  X(p00,p10,m30,p00,p00) X(p00,p10,p00,m10,p00) X(p00,p10,p00,p10,p00) X(p00,p20,m10,p00,p00) \
  X(p00,p20,m20,p00,p00) X(p00,p20,p00,p00,p00) X(p10,m10,m10,p00,p00) X(p10,m10,m20,p00,p00) \
  X(p10,m10,p00,p00,p00) X(p10,m10,p10,p00,p00) X(p10,m10,p20,p00,p00) X(p10,m10,p20,p10,p00) \
  X(p10,p00,m10,m10,p00) X(p10,p00,m10,p10,p00) X(p10,p00,m20,m10,p00) X(p10,p00,m20,p10,p00) \
  X(p10,p00,m30,p00,p00) X(p10,p00,p00,m10,p00) X(p10,p00,p00,p10,p00) X(p10,p00,p10,p00,p00) \
  X(p10,p00,p20,p00,p00) X(p10,p10,m10,p00,p00) X(p10,p10,m20,m10,p00) X(p10,p10,m20,p00,p00) \
  X(p10,p10,m30,p00,p00) X(p10,p10,p00,p00,p00) X(p20,m10,p00,p00,p00) X(p20,m10,p00,p10,p00) \
  X(p20,m10,p10,p00,p00) X(p20,m10,p10,p10,p00) X(p20,m10,p20,p00,p00) X(p20,m10,p20,p10,p00) \
  X(p20,p00,m10,p00,p00) X(p20,p00,m30,p00,p00) X(p20,p00,p00,m10,p00) X(p20,p00,p00,p10,p00) \
  X(p20,p00,p10,p00,p00) X(p20,p10,m10,p00,p00) X(p20,p10,m20,p00,m10) X(p20,p10,p00,p00,p00) \
  X(p20,p20,m20,m10,p00) X(p20,p20,m20,p00,p00) X(p30,m10,p00,p00,p00) X(p30,m10,p20,p00,p00) \
  X(p30,m10,p20,p10,p00) X(p30,p00,m10,p00,p00) X(p30,p00,m20,m10,p00) X(p30,p00,m20,p00,p00) \
  X(p30,p00,m30,m10,p00) X(p30,p00,m30,p00,p00) X(p30,p10,m20,m10,p00) X(p30,p10,m20,p00,p00) \
  X(p30,p10,m30,m10,p00) X(p30,p10,m30,p00,p00)
// clang-format on

// A vector that has a named type has no code name: declaring the code names
// here fails to compile if the header ever provides one of them.
#define DECLARE_CODE_NAME(name, l, m, t, k, n) struct unit_##l##_##m##_##t##_##k##_##n;
namespace quellan {
// The expansion ignores the type name and declares a struct under the code name, such as
// unit_p10_p00_p00_p00_p00 for si_length. The conflict with a type alias arises only in the same
// scope, which is why this stands inside namespace quellan.
NAMED_TYPES(DECLARE_CODE_NAME)
}  // namespace quellan
#undef DECLARE_CODE_NAME

namespace {

using namespace quellan;

// ============================================================================
// Compile time: the operation set
// ============================================================================

// Each concept asks whether an expression compiles, so an operation that is
// missing, or one that exists where it must not, changes a count below.
template <class A, class B>
concept has_product = requires(const A& a, const B& b) {
  a* b;
};
template <class A, class B>
concept has_quotient = requires(const A& a, const B& b) {
  a / b;
};
template <class A, class B>
concept has_sum = requires(const A& a, const B& b) {
  a + b;
};
template <class A, class B>
concept has_difference = requires(const A& a, const B& b) {
  a - b;
};
template <class A>
concept has_plus = requires(const A& a) {
  +a;
};
template <class A>
concept has_minus = requires(const A& a) {
  -a;
};
template <class A, class B>
concept has_less = requires(const A& a, const B& b) {
  a < b;
};
template <class A, class B>
concept has_less_equal = requires(const A& a, const B& b) {
  a <= b;
};
template <class A, class B>
concept has_greater = requires(const A& a, const B& b) {
  a > b;
};
template <class A, class B>
concept has_greater_equal = requires(const A& a, const B& b) {
  a >= b;
};
// True as soon as one of the four orderings compiles. It serves to prove absences, where a single
// stray operator must be enough to fail the check.
template <class A, class B>
concept has_any_comparison =
    has_less<A, B> || has_less_equal<A, B> || has_greater<A, B> || has_greater_equal<A, B>;
// Covers ==, != and the three-way operator together, because defining one of them can make others
// compile through rewritten expressions.
template <class A, class B>
concept has_equality = requires(const A& a, const B& b) {
  a == b;
}
|| requires(const A& a, const B& b) { a != b; }
|| requires(const A& a, const B& b) { a <=> b; };
template <class A>
concept has_square = requires(const A& a) {
  square(a);
};
template <class A>
concept has_sqrt = requires(const A& a) {
  sqrt(a);
};
template <class A>
concept has_abs = requires(const A& a) {
  abs(a);
};
template <class A, class B>
concept has_min = requires(const A& a, const B& b) {
  min(a, b);
};
template <class A, class B>
concept has_max = requires(const A& a, const B& b) {
  max(a, b);
};
template <class A, class B>
concept has_pow = requires(const A& a, const B& b) {
  pow(a, b);
};
template <class A>
concept has_exp = requires(const A& a) {
  exp(a);
};
template <class A>
concept has_log = requires(const A& a) {
  log(a);
};
template <class A>
concept has_sin = requires(const A& a) {
  sin(a);
};
template <class A>
concept has_cos = requires(const A& a) {
  cos(a);
};
template <class A>
concept has_tan = requires(const A& a) {
  tan(a);
};
template <class A>
concept has_tanh = requires(const A& a) {
  tanh(a);
};
template <class A>
concept has_atanh = requires(const A& a) {
  atanh(a);
};

// Declared but not defined, so it may appear in decltype only. It yields a const lvalue, so the
// operations must accept operands they cannot modify.
template <class T>
const T& val();  // an operand of type T in unevaluated expressions

template <class A, class B>
using product_t = decltype(val<A>() * val<B>());
template <class A, class B>
using quotient_t = decltype(val<A>() / val<B>());

// The loops over index sequences below take their length from the table itself. The assertion ties
// it to the 120 names listed above, so a change to the header's table has to be matched here.
constexpr std::size_t N = quantity_dims.size();
static_assert(N == 120);

template <std::size_t I>
using Q = quantity<quantity_dims[I]>;
// Later checks pick types by position, for example count_type<0> and row<5>. This pins those
// positions, so a reordered table fails here and does not silently check another type.
static_assert(std::is_same_v<Q<0>, unitless> && std::is_same_v<Q<1>, si_length> &&
              std::is_same_v<Q<5>, si_mole>);

// How many operations of each kind exist between two table entries.
struct pair_counts {
  int product = 0, quotient = 0, sum = 0, difference = 0;
  int less = 0, less_equal = 0, greater = 0, greater_equal = 0;
  int min = 0, max = 0, power = 0;

  // The fold expressions below add their counts through this operator. A field added to the struct
  // needs a line here too; otherwise a sum would keep the count of its leftmost operand alone.
  friend constexpr pair_counts operator+(pair_counts x, const pair_counts& y) {
    x.product += y.product;
    x.quotient += y.quotient;
    x.sum += y.sum;
    x.difference += y.difference;
    x.less += y.less;
    x.less_equal += y.less_equal;
    x.greater += y.greater;
    x.greater_equal += y.greater_equal;
    x.min += y.min;
    x.max += y.max;
    x.power += y.power;
    return x;
  }
};

// Counts what exists for (A, B) and proves each result type against the
// vector arithmetic as it goes. Plain requires-expressions rather than the
// concepts above: 14,400 pairs times eleven concept checks cost g++ about
// ten seconds more.
template <std::size_t I, std::size_t J>
consteval pair_counts count_pair() {
  using A = Q<I>;
  using B = Q<J>;
  // The vectors are kept beside the types because the expected result type is computed from them:
  // adding exponents for a product, subtracting them for a quotient.
  constexpr dim a = quantity_dims[I];
  constexpr dim b = quantity_dims[J];
  pair_counts c;
  // An operation that does not compile leaves its count at 0 and is no error here; the totals
  // further down catch it. One that compiles with the wrong result type stops the build at once.
  if constexpr (requires(const A& x, const B& y) { x* y; }) {
    static_assert(std::is_same_v<product_t<A, B>, quantity<a + b>>);
    c.product = 1;
  }
  if constexpr (requires(const A& x, const B& y) { x / y; }) {
    static_assert(std::is_same_v<quotient_t<A, B>, quantity<a - b>>);
    c.quotient = 1;
  }
  // The second condition forbids sums across types: any pair that compiles must have A and B
  // identical, so the total cannot exceed one per type.
  if constexpr (requires(const A& x, const B& y) { x + y; }) {
    static_assert(std::is_same_v<decltype(val<A>() + val<B>()), A> && std::is_same_v<A, B>);
    c.sum = 1;
  }
  if constexpr (requires(const A& x, const B& y) { x - y; }) {
    static_assert(std::is_same_v<decltype(val<A>() - val<B>()), A> && std::is_same_v<A, B>);
    c.difference = 1;
  }
  if constexpr (requires(const A& x, const B& y) { x < y; }) {
    static_assert(std::is_same_v<decltype(val<A>() < val<B>()), bool> && std::is_same_v<A, B>);
    c.less = 1;
  }
  if constexpr (requires(const A& x, const B& y) { x <= y; }) {
    static_assert(std::is_same_v<decltype(val<A>() <= val<B>()), bool> && std::is_same_v<A, B>);
    c.less_equal = 1;
  }
  if constexpr (requires(const A& x, const B& y) { x > y; }) {
    static_assert(std::is_same_v<decltype(val<A>() > val<B>()), bool> && std::is_same_v<A, B>);
    c.greater = 1;
  }
  if constexpr (requires(const A& x, const B& y) { x >= y; }) {
    static_assert(std::is_same_v<decltype(val<A>() >= val<B>()), bool> && std::is_same_v<A, B>);
    c.greater_equal = 1;
  }
  if constexpr (requires(const A& x, const B& y) { min(x, y); }) {
    static_assert(std::is_same_v<decltype(min(val<A>(), val<B>())), A> && std::is_same_v<A, B>);
    c.min = 1;
  }
  if constexpr (requires(const A& x, const B& y) { max(x, y); }) {
    static_assert(std::is_same_v<decltype(max(val<A>(), val<B>())), A> && std::is_same_v<A, B>);
    c.max = 1;
  }
  // The result must be unitless whatever the operands are. That unitless is also the sole base and
  // exponent follows from the total of 1 below, together with the worked absences.
  if constexpr (requires(const A& x, const B& y) { pow(x, y); }) {
    static_assert(std::is_same_v<decltype(pow(val<A>(), val<B>())), unitless>);
    c.power = 1;
  }
  return c;
}

template <std::size_t I, std::size_t... J>
consteval pair_counts count_row(std::index_sequence<J...>) {
  // The fold has no starting value, so the index pack must not be empty; N is 120.
  return (count_pair<I, J>() + ...);
}
// A variable template is evaluated once for each I. The overall total and the member count of a
// type both read it, so the 14,400 pairs are not examined twice.
template <std::size_t I>
constexpr pair_counts row = count_row<I>(std::make_index_sequence<N>{});

// How many operations of each kind exist for one table entry alone, or
// with a plain real.
struct type_counts {
  // Most fields become 0 or 1 for one type. real_sums counts four expressions, real_comparisons
  // two operand orders and equalities three operand pairings.
  int times_real = 0, real_times = 0, over_real = 0, inverse = 0;
  int plus = 0, minus = 0, real_sums = 0, real_comparisons = 0, equalities = 0;
  int square = 0, sqrt = 0, abs = 0, pow_real = 0;
  int exp = 0, log = 0, sin = 0, cos = 0, tan = 0, tanh = 0, atanh = 0;

  // As with pair_counts, each field must be added here, or totals over several types would lose
  // the counts of the right-hand operands.
  friend constexpr type_counts operator+(type_counts x, const type_counts& y) {
    x.times_real += y.times_real;
    x.real_times += y.real_times;
    x.over_real += y.over_real;
    x.inverse += y.inverse;
    x.plus += y.plus;
    x.minus += y.minus;
    x.real_sums += y.real_sums;
    x.real_comparisons += y.real_comparisons;
    x.equalities += y.equalities;
    x.square += y.square;
    x.sqrt += y.sqrt;
    x.abs += y.abs;
    x.pow_real += y.pow_real;
    x.exp += y.exp;
    x.log += y.log;
    x.sin += y.sin;
    x.cos += y.cos;
    x.tan += y.tan;
    x.tanh += y.tanh;
    x.atanh += y.atanh;
    return x;
  }
};

template <std::size_t I>
consteval type_counts count_type() {
  using A = Q<I>;
  constexpr dim a = quantity_dims[I];
  // A quantity must have exactly the size and alignment of the ad it holds, so the unit exists in
  // the type alone and takes no storage.
  static_assert(sizeof(A) == sizeof(ad) && alignof(A) == alignof(ad));
  static_assert(std::is_same_v<decltype(A::v), ad>);
  type_counts c;
  if constexpr (has_product<A, double>) {
    static_assert(std::is_same_v<product_t<A, double>, A>);
    c.times_real = 1;
  }
  if constexpr (has_product<double, A>) {
    static_assert(std::is_same_v<product_t<double, A>, A>);
    c.real_times = 1;
  }
  if constexpr (has_quotient<A, double>) {
    static_assert(std::is_same_v<quotient_t<A, double>, A>);
    c.over_real = 1;
  }
  // The result type carries the negated vector, so this exists only for types whose inverse is
  // usable as a type: 1 / si_mass gives si_inverse_mass, while 1 / si_mole does not compile.
  if constexpr (has_quotient<double, A>) {
    static_assert(std::is_same_v<quotient_t<double, A>, quantity<-a>>);
    c.inverse = 1;
  }
  if constexpr (has_plus<A>) {
    static_assert(std::is_same_v<decltype(+val<A>()), A>);
    c.plus = 1;
  }
  if constexpr (has_minus<A>) {
    static_assert(std::is_same_v<decltype(-val<A>()), A>);
    c.minus = 1;
  }
  // The braces turn each bool into 0 or 1 without narrowing. A type that allowed just one of the
  // four forms would still show up in the sum.
  c.real_sums = int{has_sum<A, double>} + int{has_sum<double, A>} + int{has_difference<A, double>} +
                int{has_difference<double, A>};
  // The four result checks hang on the first form alone. This suffices because the total of 4 for
  // unitless proves that the four forms exist together.
  if constexpr (has_sum<A, double>) {
    static_assert(std::is_same_v<decltype(val<A>() + 1.0), unitless>);
    static_assert(std::is_same_v<decltype(1.0 + val<A>()), unitless>);
    static_assert(std::is_same_v<decltype(val<A>() - 1.0), unitless>);
    static_assert(std::is_same_v<decltype(1.0 - val<A>()), unitless>);
  }
  c.real_comparisons = int{has_any_comparison<A, double>} + int{has_any_comparison<double, A>};
  c.equalities =
      int{has_equality<A, A>} + int{has_equality<A, double>} + int{has_equality<double, A>};
  if constexpr (has_square<A>) {
    static_assert(std::is_same_v<decltype(square(val<A>())), quantity<a.doubled()>>);
    c.square = 1;
  }
  // Halving the exponents gives whole numbers only when all of them are even. si_area has length
  // exponent 2 and gives si_length; si_length has 1 and no root.
  if constexpr (has_sqrt<A>) {
    static_assert(a.even());
    static_assert(std::is_same_v<decltype(sqrt(val<A>())), quantity<a.halved()>>);
    c.sqrt = 1;
  }
  if constexpr (has_abs<A>) {
    static_assert(std::is_same_v<decltype(abs(val<A>())), A>);
    c.abs = 1;
  }
  if constexpr (has_pow<A, double>) {
    static_assert(std::is_same_v<decltype(pow(val<A>(), 1.0)), unitless>);
    c.pow_real = 1;
  }
  if constexpr (has_exp<A>) {
    static_assert(std::is_same_v<decltype(exp(val<A>())), unitless>);
    c.exp = 1;
  }
  if constexpr (has_log<A>) {
    static_assert(std::is_same_v<decltype(log(val<A>())), unitless>);
    c.log = 1;
  }
  if constexpr (has_sin<A>) {
    static_assert(std::is_same_v<decltype(sin(val<A>())), unitless>);
    c.sin = 1;
  }
  if constexpr (has_cos<A>) {
    static_assert(std::is_same_v<decltype(cos(val<A>())), unitless>);
    c.cos = 1;
  }
  if constexpr (has_tan<A>) {
    static_assert(std::is_same_v<decltype(tan(val<A>())), unitless>);
    c.tan = 1;
  }
  if constexpr (has_tanh<A>) {
    static_assert(std::is_same_v<decltype(tanh(val<A>())), unitless>);
    c.tanh = 1;
  }
  if constexpr (has_atanh<A>) {
    static_assert(std::is_same_v<decltype(atanh(val<A>())), unitless>);
    c.atanh = 1;
  }
  return c;
}

// Member operations of one type: everything with it as the left operand,
// plus the two forms with a real on the left.
template <std::size_t I>
consteval int member_operations() {
  // min, max, square, sqrt, abs and the unitless functions are left out of this sum, as they are
  // free functions; they are totalled separately below. The powers are included.
  constexpr pair_counts r = row<I>;
  constexpr type_counts t = count_type<I>();
  return r.product + r.quotient + t.times_real + t.real_times + t.over_real + t.inverse + r.sum +
         r.difference + t.plus + t.minus + r.less + r.less_equal + r.greater + r.greater_equal +
         t.real_sums + r.power + t.pow_real;
}

template <std::size_t... I>
consteval pair_counts count_all_pairs(std::index_sequence<I...>) {
  return (row<I> + ...);
}
template <std::size_t... I>
consteval type_counts count_all_types(std::index_sequence<I...>) {
  return (count_type<I>() + ...);
}
template <std::size_t... I>
consteval int count_all_members(std::index_sequence<I...>) {
  // The total can be checked from the parts: 4019 products, 4019 quotients, 360 forms with a real
  // factor or divisor, 71 inverses, 964 sums, signs and comparisons, and 2 powers make 9435.
  return (member_operations<I>() + ...);
}

constexpr pair_counts pairs = count_all_pairs(std::make_index_sequence<N>{});
constexpr type_counts types = count_all_types(std::make_index_sequence<N>{});

// Between two quantities.
static_assert(pairs.product == 4019);
// The equal totals for products and quotients are counted independently. A change to the type
// table will normally move both, and the member totals below with them.
static_assert(pairs.quotient == 4019);
static_assert(pairs.sum == 120 && pairs.difference == 120);
static_assert(pairs.less == 120 && pairs.less_equal == 120);
static_assert(pairs.greater == 120 && pairs.greater_equal == 120);
static_assert(pairs.min == 120 && pairs.max == 120);
static_assert(pairs.power == 1);  // unitless to a unitless power

// With a real, or alone.
static_assert(types.times_real == 120 && types.real_times == 120 && types.over_real == 120);
// 71 of the 120 types can divide a real; the other 49 have no inverse operation.
static_assert(types.inverse == 71);
static_assert(types.plus == 120 && types.minus == 120);
// Two sums, two signs and four comparisons for each of the 120 types make 960, and the four forms
// between unitless and a real bring it to 964.
static_assert(pairs.sum + pairs.difference + types.plus + types.minus + pairs.less +
                  pairs.less_equal + pairs.greater + pairs.greater_equal + types.real_sums ==
              964);
static_assert(types.real_sums == 4 && count_type<0>().real_sums == 4);  // unitless only
static_assert(types.real_comparisons == 0);
static_assert(types.equalities == 0);
// The eleven squares and eleven roots are the pairs listed one by one under square_and_root
// further down. A new square in the header needs a row there as well as new numbers here.
static_assert(types.square == 11 && types.sqrt == 11);
static_assert(types.pow_real == 1 && count_type<0>().pow_real == 1);
constexpr int unitless_functions =
    types.exp + types.log + types.sin + types.cos + types.tan + types.tanh + types.atanh;
constexpr type_counts unitless_alone = count_type<0>();
// Seven functions in total and seven on unitless alone leave none for the other 119 types.
static_assert(unitless_functions == 7 &&
              unitless_alone.exp + unitless_alone.log + unitless_alone.sin + unitless_alone.cos +
                      unitless_alone.tan + unitless_alone.tanh + unitless_alone.atanh ==
                  7);
// abs, min and max give 120 each, the squares and roots 11 each, and the unitless functions 7: 360
// + 22 + 7 = 389.
static_assert(types.abs + pairs.min + pairs.max + types.square + types.sqrt + unitless_functions ==
              389);

// Member operations per type and in all.
static_assert(count_all_members(std::make_index_sequence<N>{}) == 9435);
// Eight of the 155 are the sum, the difference, two signs and four comparisons with its own type.
// The remaining 147 are products and quotients, including those with a real.
static_assert(member_operations<1>() == 155);  // si_length
// This is the 195 multiplicative operations checked below plus 14 others: the eight every type
// has, four sums and differences with a real, and two powers.
static_assert(member_operations<0>() == 209);  // unitless
// Three of the nine are the forms with a real factor or divisor. There is no inverse, so six
// products and quotients with other quantities remain.
static_assert(row<5>.product + row<5>.quotient + count_type<5>().times_real +
                  count_type<5>().real_times + count_type<5>().over_real +
                  count_type<5>().inverse ==
              9);  // si_mole
// The number agrees with 120 products, 71 quotients matching the 71 inverses, and the four forms
// with a real.
static_assert(row<0>.product + row<0>.quotient + count_type<0>().times_real +
                  count_type<0>().real_times + count_type<0>().over_real +
                  count_type<0>().inverse ==
              195);  // unitless

// ---- Worked members and absences ---------------------------------------------

static_assert(std::is_same_v<product_t<si_length, si_length>, si_area>);
// Pressure (-1, 1, -2) times area (2, 0, 0) gives (1, 1, -2) in length, mass and time. Mass times
// acceleration, checked below, arrives at the same type, so the two can be added and compared.
static_assert(std::is_same_v<product_t<si_pressure, si_area>, unit_p10_p10_m20_p00_p00>);
static_assert(std::is_same_v<quotient_t<si_volume, si_area>, si_length>);
static_assert(std::is_same_v<quotient_t<double, si_mass>, si_inverse_mass>);
static_assert(std::is_same_v<product_t<double, si_area>, si_area>);
static_assert(std::is_same_v<product_t<si_pressure, si_volume>, si_energy>);
static_assert(std::is_same_v<quotient_t<si_energy, si_mass>, si_specific_energy>);
static_assert(
    std::is_same_v<product_t<si_mass_flow_rate, si_specific_energy>, si_energy_flow_rate>);
static_assert(std::is_same_v<product_t<si_specific_heat, si_temperature>, si_specific_energy>);
static_assert(std::is_same_v<quotient_t<si_pressure, si_mass_density>, si_specific_energy>);
static_assert(std::is_same_v<product_t<si_molar_mass, si_specific_heat>, si_molar_gas_constant>);
static_assert(std::is_same_v<product_t<si_mass, si_acceleration>, unit_p10_p10_m20_p00_p00>);
static_assert(std::is_same_v<quotient_t<double, si_time>, unit_p00_p00_m10_p00_p00>);
static_assert(std::is_same_v<product_t<si_inverse_mass, si_mass>, unitless>);
static_assert(std::is_same_v<quotient_t<si_length, si_length>, unitless>);
static_assert(std::is_same_v<quotient_t<si_mole, si_mole>, unitless>);
static_assert(std::is_same_v<product_t<si_length, si_area>, si_volume>);
static_assert(std::is_same_v<product_t<si_area, si_length>, si_volume>);
static_assert(std::is_same_v<quotient_t<double, si_length>, unit_m10_p00_p00_p00_p00>);

// A product compiles only if the table has its vector. Volume squared would need length exponent 6
// and area squared 4, while the largest length exponent in the table is 3.
static_assert(!has_product<si_volume, si_volume>);
static_assert(!has_product<si_area, si_area>);
static_assert(!has_product<si_temperature, si_temperature>);
static_assert(!has_quotient<double, si_molar_mass>);
static_assert(!has_quotient<double, si_mole>);
static_assert(!has_quotient<double, si_molar_gas_constant>);
static_assert(!has_quotient<double, si_energy_flow_rate>);
// Dividing a unitless quantity follows the same rule as dividing a plain real: where the inverse
// vector is absent, neither form compiles.
static_assert(!has_quotient<unitless, si_energy_flow_rate>);
static_assert(!has_quotient<unitless, si_molar_mass>);
static_assert(!has_square<si_area>);
static_assert(!has_sqrt<si_volume>);
static_assert(!has_sqrt<si_length>);
static_assert(!has_sum<si_length, si_area>);
static_assert(!has_difference<si_length, si_area>);
static_assert(!has_sum<si_time, double> && !has_sum<double, si_time>);
static_assert(!has_difference<si_time, double> && !has_difference<double, si_time>);
// A unitless quantity is not a wildcard: it cannot be added to a length, just as a plain real
// cannot be added to a time.
static_assert(!has_sum<si_length, unitless> && !has_sum<unitless, si_length>);
// Unitless mixes with a real in sums and powers but not in comparisons, so a threshold has to be
// made a unitless quantity before it is compared.
static_assert(!has_any_comparison<unitless, double> && !has_any_comparison<double, unitless>);
static_assert(!has_any_comparison<si_length, si_area>);
static_assert(!has_equality<unitless, unitless> && !has_equality<unitless, double>);
static_assert(!has_exp<si_length> && !has_log<si_pressure> && !has_tanh<si_time>);
static_assert(!has_pow<si_length, double> && !has_pow<si_length, unitless>);
// The exponent may be a real or unitless, but a real base with a unitless exponent is refused.
static_assert(!has_pow<unitless, si_length> && !has_pow<double, unitless>);
static_assert(!has_min<si_length, si_area> && !has_max<si_length, double>);

// ---- Names and vectors -------------------------------------------------------

// One field of an exponent code: "p10" is +1, "m20" is -2.
consteval int code_field(const char* f) {
  // The tests run from left to right and stop at the first failure, so a text that is too short is
  // rejected before a character past its end is read. Reaching the throw in a consteval function
  // is a compile error, which makes a misspelt code stop the build.
  if ((f[0] != 'p' && f[0] != 'm') || f[1] < '0' || f[1] > '9' || f[2] != '0' || f[3] != '\0') {
    throw "bad exponent field";
  }
  const int size = f[1] - '0';
  return f[0] == 'm' ? -size : size;
}
// The # operator turns each code into the text that code_field reads. The order of the fields must
// match the order of the members of dim.
#define CODE_DIM(l, m, t, k, n) \
  dim { code_field(#l), code_field(#m), code_field(#t), code_field(#k), code_field(#n) }

// Every name denotes the type of the vector its code spells.
#define CHECK_NAMED(name, l, m, t, k, n) \
  static_assert(std::is_same_v<name, quantity<CODE_DIM(l, m, t, k, n)>>, #name);
#define CHECK_ANONYMOUS(l, m, t, k, n)                                                     \
  static_assert(                                                                           \
      std::is_same_v<unit_##l##_##m##_##t##_##k##_##n, quantity<CODE_DIM(l, m, t, k, n)>>, \
      "unit_" #l "_" #m "_" #t "_" #k "_" #n);
// The two expansions produce one assertion per name, 120 in all, each with the name as its
// message, so a failure says which alias is wrong.
NAMED_TYPES(CHECK_NAMED)
ANONYMOUS_TYPES(CHECK_ANONYMOUS)

// ... and no two names share a vector, so the 120 names cover the table once.
#define NAMED_DIM(name, l, m, t, k, n) CODE_DIM(l, m, t, k, n),
#define ANONYMOUS_DIM(l, m, t, k, n) CODE_DIM(l, m, t, k, n),
constexpr dim alias_dims[] = {NAMED_TYPES(NAMED_DIM) ANONYMOUS_TYPES(ANONYMOUS_DIM)};
static_assert(std::size(alias_dims) == 120);
consteval bool names_distinct() {
  // Comparing every entry with those before it covers each pair once, 7140 comparisons for 120
  // entries, all at compile time.
  for (std::size_t i = 0; i < std::size(alias_dims); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (alias_dims[i] == alias_dims[j]) return false;
    }
  }
  return true;
}
static_assert(names_distinct());
#undef NAMED_DIM
#undef ANONYMOUS_DIM
#undef CHECK_NAMED
#undef CHECK_ANONYMOUS
#undef CODE_DIM
#undef NAMED_TYPES
#undef ANONYMOUS_TYPES

// The squares and their roots, type by type.
template <class T, class S>
constexpr bool square_and_root =
    std::is_same_v<decltype(square(val<T>())), S>&& std::is_same_v<decltype(sqrt(val<S>())), T>;
// Both directions are checked in one constant: squaring T must give S and the root of S must give
// T back. Unitless is its own square and root.
static_assert(square_and_root<unitless, unitless>);
static_assert(square_and_root<si_length, si_area>);
static_assert(square_and_root<si_mass, unit_p00_p20_p00_p00_p00>);
static_assert(square_and_root<si_time, unit_p00_p00_p20_p00_p00>);
// Velocity (1, 0, -1) doubles to (2, 0, -2), which is the vector of specific energy, so a velocity
// can be taken as the root of an energy per mass.
static_assert(square_and_root<si_velocity, si_specific_energy>);
static_assert(square_and_root<si_mass_flow_rate, unit_p00_p20_m20_p00_p00>);
static_assert(square_and_root<unit_m10_p00_m10_p00_p00, unit_m20_p00_m20_p00_p00>);
static_assert(square_and_root<unit_m10_p00_p00_p00_p00, unit_m20_p00_p00_p00_p00>);
static_assert(square_and_root<unit_m10_p00_p10_p00_p00, unit_m20_p00_p20_p00_p00>);
static_assert(square_and_root<unit_p00_p00_m10_p00_p00, unit_p00_p00_m20_p00_p00>);
static_assert(square_and_root<unit_p10_p10_m10_p00_p00, unit_p20_p20_m20_p00_p00>);

// ============================================================================
// Run time
// ============================================================================

using support::make_ad;
using support::same_ad;
using support::same_bits;

template <class T>
T make(double v, std::initializer_list<double> d) {
  // An empty list gives an array that is present with no elements, which differs from the absent
  // array of a default-constructed quantity. Tests below rely on the distinction.
  return T{make_ad(v, d)};
}

struct forwarded {
  const char* what;
  ad got;
  ad want;
};

void expect_forwarded(const std::vector<forwarded>& cases) {
  // The second check is needed as well: two results that both lacked a derivative array could
  // compare equal, yet an operation must deliver an array, even an empty one.
  for (const forwarded& c : cases) {
    EXPECT_TRUE(same_ad(c.got, c.want)) << c.what;
    EXPECT_TRUE(c.got.present()) << c.what;
  }
}

// Operands with as many derivative directions as the parameter says (up to
// three), so that each rule is seen with and without derivatives.
class QuantityFamilies : public testing::TestWithParam<int> {
 protected:
  template <class T>
  T operand(double v, double d1, double d2, double d3) const {
    const double all[] = {d1, d2, d3};
    ad r = ad_const(v, GetParam());
    // d counts from 1 and the local array from 0, hence the i - 1. Only the first GetParam() of
    // the three given derivatives are used, so the parameter must not exceed 3.
    for (std::int32_t i = 1; i <= GetParam(); ++i) r.d(i) = all[i - 1];
    return T{std::move(r)};
  }
};

TEST_P(QuantityFamilies, ProductsAndQuotientsApplyTheirAdOperationLeftOperandFirst) {
  const auto p = operand<si_pressure>(2.0e5, 1.0, -3.0, 0.5);
  const auto a = operand<si_area>(0.75, 0.25, 2.0, -1.5);
  const auto m = operand<si_mass>(3.0, 0.5, 0.0, 2.0);
  const auto im = operand<si_inverse_mass>(0.125, -1.0, 4.0, 0.25);
  const double r = 0.7853981633974483;
  // Each row compares the operator with a direct call of the ad function it should use, operands
  // in the written order. The pairs a / m and m / a would expose a swapped operand.
  expect_forwarded({
      {"p * a", (p * a).v, ad_ad_multiply(p.v, a.v)},
      {"a * p", (a * p).v, ad_ad_multiply(a.v, p.v)},
      {"a / m", (a / m).v, ad_ad_divide(a.v, m.v)},
      {"m / a", (m / a).v, ad_ad_divide(m.v, a.v)},
      {"im * m", (im * m).v, ad_ad_multiply(im.v, m.v)},
      {"m * m", (m * m).v, ad_ad_multiply(m.v, m.v)},
      {"m / m", (m / m).v, ad_ad_divide(m.v, m.v)},
      {"a * r", (a * r).v, ad_real_multiply(a.v, r)},
      {"r * a", (r * a).v, real_ad_multiply(r, a.v)},
      {"a / r", (a / r).v, ad_real_divide(a.v, r)},
      {"r / m", (r / m).v, real_ad_divide(r, m.v)},
  });
}

TEST_P(QuantityFamilies, SumsDifferencesAndSignsApplyTheirAdOperationLeftOperandFirst) {
  const auto x = operand<si_length>(1.5, 1.0, -2.0, 0.75);
  const auto y = operand<si_length>(-0.25, 0.5, 3.0, -4.0);
  const auto u = operand<unitless>(0.25, 2.0, -1.0, 0.125);
  const double r = 1.0;
  // Subtraction is listed in both orders, and with the real on either side, because these forms
  // need different functions: 0.25 - 1 and 1 - 0.25 have opposite signs in value and in
  // derivatives.
  expect_forwarded({
      {"x + y", (x + y).v, ad_ad_add(x.v, y.v)},
      {"x - y", (x - y).v, ad_ad_subtract(x.v, y.v)},
      {"y - x", (y - x).v, ad_ad_subtract(y.v, x.v)},
      {"+x", (+x).v, ad_add_unary(x.v)},
      {"-x", (-x).v, ad_subtract_unary(x.v)},
      {"u + r", (u + r).v, ad_real_add(u.v, r)},
      {"r + u", (r + u).v, real_ad_add(r, u.v)},
      {"u - r", (u - r).v, ad_real_subtract(u.v, r)},
      {"r - u", (r - u).v, real_ad_subtract(r, u.v)},
  });
}

TEST_P(QuantityFamilies, PowersAndFunctionsApplyTheirAdOperation) {
  const auto len = operand<si_length>(3.0, 1.0, 0.5, -2.0);
  const auto area = operand<si_area>(9.0, 6.0, 0.0, 1.5);
  const auto p = operand<si_pressure>(-5.0, 1.0, 0.0, -3.0);
  const auto small = operand<si_pressure>(-1e-307, 1.0, 2.0, 3.0);
  const auto u = operand<unitless>(0.3, 1.0, -2.0, 0.5);
  const auto w = operand<unitless>(2.5, 0.5, 1.0, -0.25);
  // len is 3 and its double is 6, so min must return the left operand and max the right one. Both
  // powers of u and w are present so that base and exponent cannot be exchanged unnoticed.
  expect_forwarded({
      {"square(len)", square(len).v, ad_integer_exponentiate(len.v, 2)},
      {"sqrt(area)", sqrt(area).v, ad_sqrt(area.v)},
      {"abs(p)", abs(p).v, ad_abs(p.v)},
      {"abs(small)", abs(small).v, ad_abs(small.v)},
      {"exp(u)", exp(u).v, ad_exp(u.v)},
      {"log(u)", log(u).v, ad_log(u.v)},
      {"sin(u)", sin(u).v, ad_sin(u.v)},
      {"cos(u)", cos(u).v, ad_cos(u.v)},
      {"tan(u)", tan(u).v, ad_tan(u.v)},
      {"tanh(u)", tanh(u).v, ad_tanh(u.v)},
      {"atanh(u)", atanh(u).v, ad_atanh(u.v)},
      {"pow(w, u)", pow(w, u).v, ad_ad_exponentiate(w.v, u.v)},
      {"pow(u, w)", pow(u, w).v, ad_ad_exponentiate(u.v, w.v)},
      {"pow(w, w)", pow(w, w).v, ad_ad_exponentiate(w.v, w.v)},
      {"pow(w, 0.5)", pow(w, 0.5).v, ad_real_exponentiate(w.v, 0.5)},
      {"min(len, len2)", min(len, len * 2.0).v, ad_ad_min_2(len.v, (len * 2.0).v)},
      {"max(len, len2)", max(len, len * 2.0).v, ad_ad_max_2(len.v, (len * 2.0).v)},
  });
}

// The value 0 runs the rules with an empty derivative array, 2 and 3 with filled ones. The lambda
// must return distinct names made of letters, digits or underscores, such as 2Directions.
INSTANTIATE_TEST_SUITE_P(DerivativeDirections, QuantityFamilies, testing::Values(0, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Directions";
                         });

TEST(QuantityArithmetic, GivesTheWorkedValuesAndDerivatives) {
  const auto u = make<si_length>(3.0, {1.0, 0.0});
  const auto w = make<si_time>(2.0, {0.0, 1.0});
  const auto diameter = make<si_length>(3.0, {1.0, 0.5});
  const auto two = make<unitless>(2.0, {1.0, 0.0});
  const auto three = make<unitless>(3.0, {0.0, 1.0});
  const double inf = std::numeric_limits<double>::infinity();
  // The values follow by hand. For u / w, 3 / 2 = 1.5 with derivatives 1 / 2 and -3 / 4. For 2 **
  // 3, the derivative by the base is 3 times 2^2 = 12 and that by the exponent is 8 log 2. For the
  // root of 9 with derivative 6, it is 6 / (2 times 3) = 1.
  const std::vector<forwarded> cases = {
      {"volume / area", (make<si_volume>(2.0, {}) / make<si_area>(0.5, {})).v, make_ad(4.0, {})},
      {"u * w", (u * w).v, make_ad(6.0, {2.0, 3.0})},
      {"u / w", (u / w).v, make_ad(1.5, {0.5, -0.75})},
      {"u * u", (u * u).v, make_ad(9.0, {6.0, 0.0})},
      {"1 / mass", (1.0 / make<si_mass>(2.0, {1.0})).v, make_ad(0.5, {-0.25})},
      {"1 / +0 mass", (1.0 / make<si_mass>(0.0, {})).v, make_ad(inf, {})},
      {"square", square(diameter).v, make_ad(9.0, {6.0, 3.0})},
      {"sqrt", sqrt(make<si_area>(9.0, {6.0, 0.0})).v, make_ad(3.0, {1.0, 0.0})},
      // 0 times the sign -1 is -0.
      {"abs", abs(make<si_pressure>(-5.0, {1.0, 0.0})).v, make_ad(5.0, {-1.0, -0.0})},
      {"abs of -0", abs(make<si_energy>(-0.0, {1.0, 2.0})).v, make_ad(0.0, {0.0, 0.0})},
      {"tanh of 0", tanh(make<unitless>(0.0, {1.0, 2.0})).v, make_ad(0.0, {1.0, 2.0})},
      {"exp of 0", exp(make<unitless>(0.0, {1.0, 2.0})).v, make_ad(1.0, {1.0, 2.0})},
      {"4 ** 0.5", pow(make<unitless>(4.0, {}), 0.5).v, make_ad(2.0, {})},
      {"2 ** 3", pow(two, three).v, make_ad(8.0, {12.0, 8.0 * std::log(2.0)})},
      {"1 - 0.25", (1.0 - make<unitless>(0.25, {})).v, make_ad(0.75, {})},
      {"0.25 - 1", (make<unitless>(0.25, {}) - 1.0).v, make_ad(-0.75, {})},
      {"1 + 0.25", (1.0 + make<unitless>(0.25, {})).v, make_ad(1.25, {})},
      {"0.25 + 1", (make<unitless>(0.25, {}) + 1.0).v, make_ad(1.25, {})},
  };
  expect_forwarded(cases);
  EXPECT_TRUE(same_ad(u.v, make_ad(3.0, {1.0, 0.0}))) << "operand of u * u changed";
  // The root of a negative value gives NaN and the program goes on; it is not a fatal stop.
  EXPECT_TRUE(std::isnan(sqrt(make<si_area>(-1.0, {})).v.v));
}

TEST(QuantityArithmetic, TakesTheDerivativeCountFromTheLeftOperand) {
  // The left operands have two derivatives and the right ones three. The operand that sets the
  // count is the shorter one in every check here, so a count taken from the other would show up as
  // 3.
  const auto x = make<si_length>(2.0, {1.0, 2.0});
  const auto y = make<si_length>(4.0, {3.0, 4.0, 5.0});
  const auto t = make<si_time>(0.5, {1.0, 0.0, 1.0});
  EXPECT_EQ((x + y).v.size(), 2);
  EXPECT_EQ((x - y).v.size(), 2);
  EXPECT_EQ((x * y).v.size(), 2);
  EXPECT_EQ((x / t).v.size(), 2);
  // The power by a quantity counts from its exponent instead.
  const auto base = make<unitless>(2.0, {1.0, 2.0, 3.0});
  const auto exponent = make<unitless>(3.0, {0.0, 1.0});
  EXPECT_EQ(pow(base, exponent).v.size(), 2);
}

TEST(QuantitySigns, FlipTheSignBitOfZeroValuesAndDerivatives) {
  const auto zero = make<si_velocity>(0.0, {0.0, -0.0});
  // Negation must flip the sign bit of each number. Subtracting from +0 would not do, since 0 - 0
  // is +0 and the expected value here is -0.
  EXPECT_TRUE(same_ad((-zero).v, make_ad(-0.0, {-0.0, 0.0})));
  EXPECT_TRUE(same_ad((-(-zero)).v, zero.v));
  EXPECT_TRUE(same_ad((+zero).v, zero.v));
  const auto x = make<si_time>(1.25, {1.0, 2.0});
  // Equal numbers subtract to +0 under the default rounding, so neither the value nor the
  // derivatives may come out as -0.
  EXPECT_TRUE(same_ad((x - x).v, make_ad(0.0, {0.0, 0.0})));
  EXPECT_TRUE(same_ad(x.v, make_ad(1.25, {1.0, 2.0})));
}

TEST(QuantityComparisons, CompareValuesOnlyAndAreFalseWithNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    double x, y;
    bool lt, le, gt, ge;
  };
  // The two zeros count as equal, so they satisfy <= and >= in both orders. With a NaN on either
  // side all four are false, which means that !(x < y) cannot stand in for x >= y.
  const row rows[] = {
      {1.0, 2.0, true, true, false, false},     {2.0, 1.0, false, false, true, true},
      {1.0, 1.0, false, true, false, true},     {0.0, -0.0, false, true, false, true},
      {-0.0, 0.0, false, true, false, true},    {nan, 1.0, false, false, false, false},
      {1.0, nan, false, false, false, false},   {nan, nan, false, false, false, false},
      {-inf, -1e308, true, true, false, false},
  };
  for (const row& c : rows) {
    // Different derivatives, to show they take no part.
    const auto x = make<si_pressure>(c.x, {1.0, 0.0});
    const auto y = make<si_pressure>(c.y, {-5.0, 7.0});
    EXPECT_EQ(x < y, c.lt) << c.x << " < " << c.y;
    EXPECT_EQ(x <= y, c.le) << c.x << " <= " << c.y;
    EXPECT_EQ(x > y, c.gt) << c.x << " > " << c.y;
    EXPECT_EQ(x >= y, c.ge) << c.x << " >= " << c.y;
  }
  // Comparing an object with itself shows that identity is no shortcut to true when the value is
  // NaN.
  const auto x = make<unitless>(nan, {});
  EXPECT_FALSE(x < x || x <= x || x > x || x >= x);
}

TEST(QuantityMinMax, ChooseTheLeftOperandOnTiesAndWhenTheRightIsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    double x, y;
    bool min_is_left, max_is_left;
  };
  // The table fits one rule: the right operand is returned only when it is strictly smaller for
  // min, or strictly larger for max. Equal values, zeros of either sign and a NaN on either side
  // therefore return the left operand, so a NaN on the left stays.
  const row rows[] = {
      {1.0, 2.0, true, false}, {2.0, 1.0, false, true}, {1.0, 1.0, true, true},
      {0.0, -0.0, true, true}, {-0.0, 0.0, true, true}, {1.0, nan, true, true},
      {nan, 1.0, true, true},  {nan, nan, true, true},
  };
  for (const row& c : rows) {
    // The derivatives tell which operand came back.
    const auto x = make<si_energy>(c.x, {1.0, 0.0});
    const auto y = make<si_energy>(c.y, {0.0, 1.0});
    EXPECT_TRUE(same_ad(min(x, y).v, c.min_is_left ? x.v : y.v)) << "min " << c.x << ", " << c.y;
    EXPECT_TRUE(same_ad(max(x, y).v, c.max_is_left ? x.v : y.v)) << "max " << c.x << ", " << c.y;
  }
}

// The derivative rules of sin, cos and tan against central differences.
TEST(QuantityFunctions, TrigonometricDerivativesMatchDifferenceQuotients) {
  // With this step the central difference has a truncation error near 1e-12 and a rounding error
  // near 1e-10, both far below the tolerance of 1e-6 used for the slopes.
  const double h = 1e-6;
  for (double x0 : {-1.2, -0.3, 0.0, 0.4, 1.1}) {
    // The second direction has derivative -2, so its result must be -2 times the slope. This
    // checks that the incoming derivative is multiplied in and not replaced; its tolerance is
    // doubled accordingly.
    const auto x = make<unitless>(x0, {1.0, -2.0});
    const struct {
      const char* what;
      unitless f;
      double (*plain)(double);
    } rows[] = {{"sin", sin(x), [](double v) { return std::sin(v); }},
                {"cos", cos(x), [](double v) { return std::cos(v); }},
                {"tan", tan(x), [](double v) { return std::tan(v); }}};
    for (const auto& c : rows) {
      const double slope = (c.plain(x0 + h) - c.plain(x0 - h)) / (2.0 * h);
      EXPECT_DOUBLE_EQ(c.f.v.v, c.plain(x0)) << c.what << " at " << x0;
      EXPECT_NEAR(c.f.v.d(1), slope, 1e-6 * (1.0 + std::fabs(slope))) << c.what << " at " << x0;
      EXPECT_NEAR(c.f.v.d(2), -2.0 * slope, 2e-6 * (1.0 + std::fabs(slope)))
          << c.what << " at " << x0;
    }
  }
}

// ---- Heap use ------------------------------------------------------------------

// The result takes over the array that its one `ad` operation made: no second
// copy, and a comparison allocates nothing.
TEST(QuantityHeap, EachOperationAllocatesOnlyTheArrayOfItsAdResult) {
  if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns malloc";
  struct operands {
    si_length x, y;
    si_time t;
    si_area a;
    unitless u;
  };
  using run = void (*)(const operands&);
  const struct {
    const char* what;
    run op;
    // The number of allocations expected when there are derivatives. With zero directions the loop
    // below expects none for any row, as an empty array must not touch the heap.
    long arrays;  // with derivative directions
  } rows[] = {
      {"x * y", [](const operands& o) { heap_counter::escape(o.x * o.y); }, 1},
      {"x / t", [](const operands& o) { heap_counter::escape(o.x / o.t); }, 1},
      {"x * r", [](const operands& o) { heap_counter::escape(o.x * 2.0); }, 1},
      {"r * x", [](const operands& o) { heap_counter::escape(2.0 * o.x); }, 1},
      {"x / r", [](const operands& o) { heap_counter::escape(o.x / 2.0); }, 1},
      {"r / t", [](const operands& o) { heap_counter::escape(2.0 / o.t); }, 1},
      {"x + y", [](const operands& o) { heap_counter::escape(o.x + o.y); }, 1},
      {"x - y", [](const operands& o) { heap_counter::escape(o.x - o.y); }, 1},
      {"+x", [](const operands& o) { heap_counter::escape(+o.x); }, 1},
      {"-x", [](const operands& o) { heap_counter::escape(-o.x); }, 1},
      {"u + r", [](const operands& o) { heap_counter::escape(o.u + 1.0); }, 1},
      {"r - u", [](const operands& o) { heap_counter::escape(1.0 - o.u); }, 1},
      {"square", [](const operands& o) { heap_counter::escape(square(o.x)); }, 1},
      {"sqrt", [](const operands& o) { heap_counter::escape(sqrt(o.a)); }, 1},
      {"abs", [](const operands& o) { heap_counter::escape(abs(o.x)); }, 1},
      {"min", [](const operands& o) { heap_counter::escape(min(o.x, o.y)); }, 1},
      {"max", [](const operands& o) { heap_counter::escape(max(o.x, o.y)); }, 1},
      {"exp", [](const operands& o) { heap_counter::escape(exp(o.u)); }, 1},
      {"pow(u, u)", [](const operands& o) { heap_counter::escape(pow(o.u, o.u)); }, 1},
      {"pow(u, r)", [](const operands& o) { heap_counter::escape(pow(o.u, 0.5)); }, 1},
      {"x < y", [](const operands& o) { heap_counter::escape(o.x < o.y); }, 0},
      {"x >= y", [](const operands& o) { heap_counter::escape(o.x >= o.y); }, 0},
  };
  for (const std::int32_t n : {0, 2}) {
    // The operands are built before the counting scope opens, so their own arrays are not counted.
    // They are const and shared by all rows, so no row can affect the next.
    const operands o{si_length::constant(2.0, n), si_length::constant(3.0, n),
                     si_time::constant(4.0, n), si_area::constant(9.0, n),
                     unitless::constant(0.5, n)};
    for (const auto& c : rows) {
      long count = 0;
      {
        // The count is copied out before the scope ends, and the check follows after it, so that
        // anything the test macro allocates stays out of the figure.
        const heap_counter::scope heap;
        c.op(o);
        count = heap.count();
      }
      EXPECT_EQ(count, n > 0 ? c.arrays : 0) << c.what << " with " << n << " directions";
    }
  }
}

// ---- Value semantics ---------------------------------------------------------

TEST(QuantityValue, StartsAtZeroWithAnAbsentDerivativeArray) {
  const si_mass m;
  EXPECT_TRUE(same_bits(m.v.v, 0.0));
  EXPECT_FALSE(m.v.present());
  // Empty braces must leave the array absent as well, just like plain default construction.
  const unit_p10_p10_m20_p00_p00 f{};
  EXPECT_FALSE(f.v.present());
}

TEST(QuantityValue, CopiesKeepAbsentAndEmptyArraysApart) {
  const si_length absent;
  // This array is present but has no elements, unlike the one above. A copy made by element count
  // alone would turn one state into the other.
  const si_length empty = make<si_length>(1.0, {});
  const si_length copy_of_absent = absent;
  const si_length copy_of_empty = empty;
  EXPECT_TRUE(same_ad(copy_of_absent.v, absent.v));
  EXPECT_TRUE(same_ad(copy_of_empty.v, empty.v));
  EXPECT_TRUE(copy_of_empty.v.present());

  // Assignment replaces whatever the target held, in either direction.
  si_length target = make<si_length>(5.0, {1.0, 2.0, 3.0});
  target = empty;
  EXPECT_TRUE(same_ad(target.v, empty.v));
  target = make<si_length>(6.0, {4.0});
  target = absent;
  EXPECT_TRUE(same_ad(target.v, absent.v));
  target = make<si_length>(7.0, {8.0, 9.0});
  EXPECT_TRUE(same_ad(target.v, make_ad(7.0, {8.0, 9.0})));
}

TEST(QuantityValue, CopiesOwnTheirDerivatives) {
  const si_energy source = make<si_energy>(2.0, {1.0, 2.0});
  si_energy constructed = source;
  si_energy assigned = make<si_energy>(0.0, {0.0, 0.0});
  assigned = source;
  // The two copies are changed at different positions, so a shared array would show in the source
  // or in the other copy.
  constructed.v.d(1) = 10.0;
  assigned.v.d(2) = 20.0;
  EXPECT_TRUE(same_ad(source.v, make_ad(2.0, {1.0, 2.0})));
  EXPECT_TRUE(same_ad(constructed.v, make_ad(2.0, {10.0, 2.0})));
  EXPECT_TRUE(same_ad(assigned.v, make_ad(2.0, {1.0, 20.0})));

  // Results own fresh arrays too: changing one leaves its operand alone.
  si_energy plus = +source;
  // min returns its left operand here, which is source itself. The result must still be a separate
  // copy, as the write to its first derivative shows.
  si_energy smaller = min(source, source);
  plus.v.d(1) = -1.0;
  smaller.v.d(1) = -2.0;
  EXPECT_TRUE(same_ad(source.v, make_ad(2.0, {1.0, 2.0})));

  // Arrays of quantities copy every element.
  const std::vector<si_energy> many{source, si_energy{}, make<si_energy>(3.0, {})};
  std::vector<si_energy> copies = many;
  copies[0].v.d(2) = 30.0;
  EXPECT_TRUE(same_ad(many[0].v, source.v));
  EXPECT_FALSE(copies[1].v.present());
  EXPECT_TRUE(copies[2].v.present());
}

TEST(QuantityValue, SelfAssignmentChangesNothing) {
  si_pressure p = make<si_pressure>(101325.0, {1.0, -1.0});
  si_pressure empty = make<si_pressure>(1.0, {});
  si_pressure absent;
  // The three states react differently to an assignment that frees the target's array before
  // copying: p would lose its derivatives. The copy taken beforehand gives the comparison
  // something that the assignment cannot change.
  for (si_pressure* q : {&p, &empty, &absent}) {
    const ad before = q->v;
    si_pressure& alias = *q;
    *q = alias;
    EXPECT_TRUE(same_ad(q->v, before));
  }
}

TEST(QuantityValue, ReleaseLeavesAnAbsentArrayAndMayBeRepeated) {
  si_time t = make<si_time>(0.5, {1.0});
  // release may be called on an array that is already absent, and the object remains usable:
  // init_const then gives it a new value and two zero derivatives.
  t.v.release();
  EXPECT_FALSE(t.v.present());
  t.v.release();
  EXPECT_FALSE(t.v.present());
  init_const(t.v, 0.25, 2);
  EXPECT_TRUE(same_ad(t.v, make_ad(0.25, {0.0, 0.0})));
}

}  // namespace
