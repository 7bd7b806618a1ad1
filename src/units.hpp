// Dimension-typed quantities. Every physical value is a quantity<D>: one
// `ad` in SI base units whose type carries its dimension vector D over
// (length, mass, time, temperature, amount of substance). Exactly 120
// vectors have a type (the table below); an operation exists only when its
// result's vector is one of them, so a dimension error does not compile.
// Nothing is stored or tested at run time: a quantity is its `ad`.
#pragma once

#include <array>
#include <cstdint>

#include "fmad.hpp"

namespace quellan {

//! Exponents of m, kg, s, K and mol.
struct dim {
  // The order matters, because the table and the aliases fill these by position: {-1, 1, -2, 0, 0}
  // means 1/m, kg, 1/s^2. They stay public plain integers so that a dim can serve as a template
  // argument, which requires a structural type.
  int l, m, t, k, n;

  // Compares all five exponents; the table lookup and the duplicate check both rest on it.
  friend constexpr bool operator==(const dim&, const dim&) = default;
  // Multiplying quantities adds exponents: velocity {1, 0, -1, 0, 0} times time {0, 0, 1, 0, 0}
  // gives length {1, 0, 0, 0, 0}. The sum may be a vector outside the table; the caller's
  // constraint tests that, not this operator.
  friend constexpr dim operator+(dim a, dim b) {
    return {a.l + b.l, a.m + b.m, a.t + b.t, a.k + b.k, a.n + b.n};
  }
  // Dividing subtracts the divisor's exponents: energy {2, 1, -2, 0, 0} over volume {3, 0, 0, 0,
  // 0} gives pressure {-1, 1, -2, 0, 0}.
  friend constexpr dim operator-(dim a, dim b) {
    return {a.l - b.l, a.m - b.m, a.t - b.t, a.k - b.k, a.n - b.n};
  }
  // The vector of a reciprocal: mass {0, 1, 0, 0, 0} becomes inverse mass {0, -1, 0, 0, 0}.
  // Negating a quantity is a different matter and leaves its vector alone.
  friend constexpr dim operator-(dim a) { return {-a.l, -a.m, -a.t, -a.k, -a.n}; }
  // The vector of a square, equal to adding the vector to itself: velocity {1, 0, -1, 0, 0} gives
  // specific energy {2, 0, -2, 0, 0}.
  [[nodiscard]] constexpr dim doubled() const { return {2 * l, 2 * m, 2 * t, 2 * k, 2 * n}; }
  // Comparing the remainder with zero also works for negative exponents: -1 % 2 is -1 and so
  // counts as odd, while -2 % 2 is 0. A zero exponent is even, so the dimensionless vector passes.
  [[nodiscard]] constexpr bool even() const {
    return l % 2 == 0 && m % 2 == 0 && t % 2 == 0 && k % 2 == 0 && n % 2 == 0;
  }
  // Exact only after even() has held. Integer division drops the remainder, so an exponent of 3
  // would silently become 1; sqrt tests even() in its constraint for this reason.
  [[nodiscard]] constexpr dim halved() const { return {l / 2, m / 2, t / 2, k / 2, n / 2}; }
};

// The 120 dimension vectors (exponents of m, kg, s, K, mol) that have a
// quantity type: the 22 named ones first, then the 98 anonymous ones.
inline constexpr std::array<dim, 120> quantity_dims{{
    dim{0, 0, 0, 0, 0},     // unitless
    dim{1, 0, 0, 0, 0},     // si_length
    dim{0, 1, 0, 0, 0},     // si_mass
    dim{0, 0, 1, 0, 0},     // si_time
    dim{0, 0, 0, 1, 0},     // si_temperature
    dim{0, 0, 0, 0, 1},     // si_mole
    dim{2, 0, 0, 0, 0},     // si_area
    dim{3, 0, 0, 0, 0},     // si_volume
    dim{1, 0, -1, 0, 0},    // si_velocity
    dim{1, 0, -2, 0, 0},    // si_acceleration
    dim{-1, 1, -2, 0, 0},   // si_pressure
    dim{2, 1, -2, 0, 0},    // si_energy
    dim{2, 1, -3, 0, 0},    // si_energy_flow_rate
    dim{-3, 1, 0, 0, 0},    // si_mass_density
    dim{0, 1, -1, 0, 0},    // si_mass_flow_rate
    dim{2, 0, -2, 0, 0},    // si_specific_energy
    dim{2, 0, -2, -1, 0},   // si_specific_heat
    dim{2, 1, -2, -1, 0},   // si_heat_capacity
    dim{0, 1, -2, 0, 0},    // si_stiffness
    dim{0, -1, 0, 0, 0},    // si_inverse_mass
    dim{0, 1, 0, 0, -1},    // si_molar_mass
    dim{2, 1, -2, -1, -1},  // si_molar_gas_constant
    dim{-1, -1, 0, 0, 0},  dim{-1, -1, 0, 1, 0}, dim{-1, -1, 1, 0, 0},   dim{-1, -1, 1, 1, 0},
    dim{-1, -1, 2, 0, 0},  dim{-1, -1, 2, 1, 0}, dim{-1, 0, -1, 0, 0},   dim{-1, 0, -2, 0, 0},
    dim{-1, 0, 0, 0, 0},   dim{-1, 0, 0, 1, 0},  dim{-1, 0, 1, 0, 0},    dim{-1, 0, 1, 1, 0},
    dim{-1, 0, 2, 0, 0},   dim{-1, 0, 2, 1, 0},  dim{-1, 1, -2, -1, 0},  dim{-1, 1, 0, 0, 0},
    dim{-1, 1, 1, 0, 0},   dim{-1, 1, 2, 0, 0},  dim{-1, 2, -2, -1, -1}, dim{-1, 2, -2, 0, 0},
    dim{-2, -1, 2, 0, 0},  dim{-2, -1, 2, 1, 0}, dim{-2, 0, -1, 0, 0},   dim{-2, 0, -2, 0, 0},
    dim{-2, 0, 0, 0, 0},   dim{-2, 0, 2, 0, 0},  dim{-2, 0, 2, 1, 0},    dim{-2, 1, -1, 0, 0},
    dim{-2, 1, -2, 0, 0},  dim{-2, 1, 0, 0, 0},  dim{-2, 1, 2, 0, 0},    dim{-2, 1, 2, 1, 0},
    dim{-3, 0, 0, 0, 0},   dim{-3, 2, 0, 0, 0},  dim{0, -1, 1, 0, 0},    dim{0, -1, 2, 0, 0},
    dim{0, -1, 2, 1, 0},   dim{0, 0, -1, 0, 0},  dim{0, 0, -2, 0, 0},    dim{0, 0, 0, -1, 0},
    dim{0, 0, 2, 0, 0},    dim{0, 0, 2, 1, 0},   dim{0, 1, -2, -1, 0},   dim{0, 1, -3, -1, 0},
    dim{0, 1, -3, 0, 0},   dim{0, 1, 0, -1, 0},  dim{0, 1, 0, 1, 0},     dim{0, 2, -1, 0, 0},
    dim{0, 2, -2, 0, 0},   dim{0, 2, 0, 0, 0},   dim{1, -1, -1, 0, 0},   dim{1, -1, -2, 0, 0},
    dim{1, -1, 0, 0, 0},   dim{1, -1, 1, 0, 0},  dim{1, -1, 2, 0, 0},    dim{1, -1, 2, 1, 0},
    dim{1, 0, -1, -1, 0},  dim{1, 0, -1, 1, 0},  dim{1, 0, -2, -1, 0},   dim{1, 0, -2, 1, 0},
    dim{1, 0, -3, 0, 0},   dim{1, 0, 0, -1, 0},  dim{1, 0, 0, 1, 0},     dim{1, 0, 1, 0, 0},
    dim{1, 0, 2, 0, 0},    dim{1, 1, -1, 0, 0},  dim{1, 1, -2, -1, 0},   dim{1, 1, -2, 0, 0},
    dim{1, 1, -3, 0, 0},   dim{1, 1, 0, 0, 0},   dim{2, -1, 0, 0, 0},    dim{2, -1, 0, 1, 0},
    dim{2, -1, 1, 0, 0},   dim{2, -1, 1, 1, 0},  dim{2, -1, 2, 0, 0},    dim{2, -1, 2, 1, 0},
    dim{2, 0, -1, 0, 0},   dim{2, 0, -3, 0, 0},  dim{2, 0, 0, -1, 0},    dim{2, 0, 0, 1, 0},
    dim{2, 0, 1, 0, 0},    dim{2, 1, -1, 0, 0},  dim{2, 1, -2, 0, -1},   dim{2, 1, 0, 0, 0},
    dim{2, 2, -2, -1, 0},  dim{2, 2, -2, 0, 0},  dim{3, -1, 0, 0, 0},    dim{3, -1, 2, 0, 0},
    dim{3, -1, 2, 1, 0},   dim{3, 0, -1, 0, 0},  dim{3, 0, -2, -1, 0},   dim{3, 0, -2, 0, 0},
    dim{3, 0, -3, -1, 0},  dim{3, 0, -3, 0, 0},  dim{3, 1, -2, -1, 0},   dim{3, 1, -2, 0, 0},
    dim{3, 1, -3, -1, 0},  dim{3, 1, -3, 0, 0},
}};

//! The vector has a quantity type.
[[nodiscard]] constexpr bool allowed(dim d) {
  // A plain linear search. In the constraints below it runs during compilation, so its length
  // costs nothing at run time, and the order of the table has no effect on the answer.
  for (const dim& q : quantity_dims) {
    if (q == d) return true;
  }
  // A false result removes the constrained operator from consideration. Area times area would be
  // {4, 0, 0, 0, 0}, which has no entry, so that product does not compile until the vector is
  // added to the table.
  return false;
}

//! A vector with no duplicate in the table (checked below for all 120).
[[nodiscard]] constexpr bool table_entries_unique() {
  for (std::size_t i = 0; i < quantity_dims.size(); ++i) {
    // Starting at i + 1 visits each pair once and never compares an entry with itself; for the
    // last i the loop has no rounds.
    for (std::size_t j = i + 1; j < quantity_dims.size(); ++j) {
      if (quantity_dims[i] == quantity_dims[j]) return false;
    }
  }
  return true;
}
// This also catches a table that has become too short. Missing initializers of the fixed-size
// array are filled with zero vectors, which repeat the unitless entry at the top. Too many entries
// are already an error of the array itself.
static_assert(table_entries_unique(), "two quantity types share a vector");

// The same vector as in unitless, so quantity<dimensionless> and unitless are one type.
inline constexpr dim dimensionless{0, 0, 0, 0, 0};

// The constraint sits on the type itself, so merely naming a quantity with a vector outside the
// table is an error. There are no constructors: it is an aggregate, which lets the operators below
// wrap an ad result in braces. Such a wrap is taken at its word, so whoever builds a quantity
// directly from an ad is responsible for the dimension and the SI scale.
template <dim D>
requires(allowed(D)) struct quantity {
  // The only member stored in an object; the size check at the end of the header depends on that.
  ad v;  //!< value and derivatives in SI base units

  // Static, so it takes no room in an object; it gives code that has only the type access to its
  // vector.
  static constexpr dim dimension = D;

  //! A constant with n zero derivatives.
  [[nodiscard]] static quantity constant(double value, std::int32_t n) {
    // The value is stored as given, without any unit conversion, so it must already be in SI base
    // units: a pressure of 1 bar has to come in as 100000.
    quantity q;
    init_const(q.v, value, n);
    return q;
  }
  //! The number of derivative directions it carries.
  [[nodiscard]] std::int32_t n_d() const noexcept { return v.size(); }
};

// ---- Products and quotients: the result's vector must have a type ----------

template <dim A, dim B>
requires(allowed(A + B)) [[nodiscard]] inline quantity<A + B> operator*(const quantity<A>& a,
                                                                        const quantity<B>& b) {
  // The vector is worked out in the return type during compilation, leaving just the ad operation
  // to run. Mass density {-3, 1, 0, 0, 0} times volume {3, 0, 0, 0, 0} comes back as mass {0, 1,
  // 0, 0, 0}.
  return {ad_ad_multiply(a.v, b.v)};
}
// Dividing two quantities of one type gives the zero vector, and so a unitless result; this is how
// a dimensional value reaches exp, log and the other functions that take pure numbers. The order
// counts: length over time is a velocity, time over length is {-1, 0, 1, 0, 0}.
template <dim A, dim B>
requires(allowed(A - B)) [[nodiscard]] inline quantity<A - B> operator/(const quantity<A>& a,
                                                                        const quantity<B>& b) {
  return {ad_ad_divide(a.v, b.v)};
}
// A plain real counts as dimensionless, so the vector stays A and needs no test: A already has a
// type. The factor takes no part in template deduction, so an integer such as 2 converts to double
// here.
template <dim A>
[[nodiscard]] inline quantity<A> operator*(const quantity<A>& a, double r) {
  return {ad_real_multiply(a.v, r)};
}
// A separate overload is needed because a double does not convert to a quantity, so a real on the
// left would match nothing else.
template <dim A>
[[nodiscard]] inline quantity<A> operator*(double r, const quantity<A>& a) {
  return {real_ad_multiply(r, a.v)};
}
// Keeps the vector, unlike the division of a real by a quantity, which negates it.
template <dim A>
[[nodiscard]] inline quantity<A> operator/(const quantity<A>& a, double r) {
  return {ad_real_divide(a.v, r)};
}
// Exists only where the negated vector has an entry. One over a time gives {0, 0, -1, 0, 0}; one
// over an energy flow rate would need {-2, -1, 3, 0, 0}, which is not in the table, so it does not
// compile.
template <dim A>
requires(allowed(-A)) [[nodiscard]] inline quantity<-A> operator/(double r, const quantity<A>& a) {
  return {real_ad_divide(r, a.v)};
}

// ---- Sums, differences and signs of one type ---------------------------------

template <dim A>
[[nodiscard]] inline quantity<A> operator+(const quantity<A>& a, const quantity<A>& b) {
  // Both operands must deduce the same A, so adding a length to a mass finds no match. The sum
  // keeps that vector, which is why no constraint is needed.
  return {ad_ad_add(a.v, b.v)};
}
// A difference has the type of its operands: two temperatures give an si_temperature, with no
// separate type for an interval.
template <dim A>
[[nodiscard]] inline quantity<A> operator-(const quantity<A>& a, const quantity<A>& b) {
  return {ad_ad_subtract(a.v, b.v)};
}
template <dim A>
[[nodiscard]] inline quantity<A> operator+(const quantity<A>& a) {
  return {ad_add_unary(a.v)};
}
// Changes the sign of the quantity, not of its exponents: a negated pressure is still a pressure.
template <dim A>
[[nodiscard]] inline quantity<A> operator-(const quantity<A>& a) {
  return {ad_subtract_unary(a.v)};
}

// ---- Comparisons of values (false when either is NaN); no equality -----------

template <dim A>
[[nodiscard]] inline bool operator<(const quantity<A>& a, const quantity<A>& b) noexcept {
  // Both sides need the same vector. A limit given as a plain real, even for a unitless value,
  // must first become a quantity, for example through constant().
  return lt_ad(a.v, b.v);
}
template <dim A>
[[nodiscard]] inline bool operator<=(const quantity<A>& a, const quantity<A>& b) noexcept {
  return le_ad(a.v, b.v);
}
template <dim A>
[[nodiscard]] inline bool operator>(const quantity<A>& a, const quantity<A>& b) noexcept {
  return gt_ad(a.v, b.v);
}
// Because a NaN makes each of the four comparisons false, !(a < b) is not interchangeable with a
// >= b: with a NaN on either side the first is true and the second false.
template <dim A>
[[nodiscard]] inline bool operator>=(const quantity<A>& a, const quantity<A>& b) noexcept {
  return ge_ad(a.v, b.v);
}

// Named types.
using unitless = quantity<dim{0, 0, 0, 0, 0}>;
using si_length = quantity<dim{1, 0, 0, 0, 0}>;
using si_mass = quantity<dim{0, 1, 0, 0, 0}>;
using si_time = quantity<dim{0, 0, 1, 0, 0}>;
using si_temperature = quantity<dim{0, 0, 0, 1, 0}>;
using si_mole = quantity<dim{0, 0, 0, 0, 1}>;
using si_area = quantity<dim{2, 0, 0, 0, 0}>;
using si_volume = quantity<dim{3, 0, 0, 0, 0}>;
using si_velocity = quantity<dim{1, 0, -1, 0, 0}>;
using si_acceleration = quantity<dim{1, 0, -2, 0, 0}>;
using si_pressure = quantity<dim{-1, 1, -2, 0, 0}>;
using si_energy = quantity<dim{2, 1, -2, 0, 0}>;
using si_energy_flow_rate = quantity<dim{2, 1, -3, 0, 0}>;
using si_mass_density = quantity<dim{-3, 1, 0, 0, 0}>;
using si_mass_flow_rate = quantity<dim{0, 1, -1, 0, 0}>;
using si_specific_energy = quantity<dim{2, 0, -2, 0, 0}>;
using si_specific_heat = quantity<dim{2, 0, -2, -1, 0}>;
using si_heat_capacity = quantity<dim{2, 1, -2, -1, 0}>;
using si_stiffness = quantity<dim{0, 1, -2, 0, 0}>;
using si_inverse_mass = quantity<dim{0, -1, 0, 0, 0}>;
using si_molar_mass = quantity<dim{0, 1, 0, 0, -1}>;
using si_molar_gas_constant = quantity<dim{2, 1, -2, -1, -1}>;

// Anonymous types, named by their exponent codes.
using unit_m10_m10_p00_p00_p00 = quantity<dim{-1, -1, 0, 0, 0}>;
using unit_m10_m10_p00_p10_p00 = quantity<dim{-1, -1, 0, 1, 0}>;
using unit_m10_m10_p10_p00_p00 = quantity<dim{-1, -1, 1, 0, 0}>;
using unit_m10_m10_p10_p10_p00 = quantity<dim{-1, -1, 1, 1, 0}>;
using unit_m10_m10_p20_p00_p00 = quantity<dim{-1, -1, 2, 0, 0}>;
using unit_m10_m10_p20_p10_p00 = quantity<dim{-1, -1, 2, 1, 0}>;
using unit_m10_p00_m10_p00_p00 = quantity<dim{-1, 0, -1, 0, 0}>;
using unit_m10_p00_m20_p00_p00 = quantity<dim{-1, 0, -2, 0, 0}>;
using unit_m10_p00_p00_p00_p00 = quantity<dim{-1, 0, 0, 0, 0}>;
using unit_m10_p00_p00_p10_p00 = quantity<dim{-1, 0, 0, 1, 0}>;
using unit_m10_p00_p10_p00_p00 = quantity<dim{-1, 0, 1, 0, 0}>;
using unit_m10_p00_p10_p10_p00 = quantity<dim{-1, 0, 1, 1, 0}>;
using unit_m10_p00_p20_p00_p00 = quantity<dim{-1, 0, 2, 0, 0}>;
using unit_m10_p00_p20_p10_p00 = quantity<dim{-1, 0, 2, 1, 0}>;
using unit_m10_p10_m20_m10_p00 = quantity<dim{-1, 1, -2, -1, 0}>;
using unit_m10_p10_p00_p00_p00 = quantity<dim{-1, 1, 0, 0, 0}>;
using unit_m10_p10_p10_p00_p00 = quantity<dim{-1, 1, 1, 0, 0}>;
using unit_m10_p10_p20_p00_p00 = quantity<dim{-1, 1, 2, 0, 0}>;
using unit_m10_p20_m20_m10_m10 = quantity<dim{-1, 2, -2, -1, -1}>;
using unit_m10_p20_m20_p00_p00 = quantity<dim{-1, 2, -2, 0, 0}>;
using unit_m20_m10_p20_p00_p00 = quantity<dim{-2, -1, 2, 0, 0}>;
using unit_m20_m10_p20_p10_p00 = quantity<dim{-2, -1, 2, 1, 0}>;
using unit_m20_p00_m10_p00_p00 = quantity<dim{-2, 0, -1, 0, 0}>;
using unit_m20_p00_m20_p00_p00 = quantity<dim{-2, 0, -2, 0, 0}>;
using unit_m20_p00_p00_p00_p00 = quantity<dim{-2, 0, 0, 0, 0}>;
using unit_m20_p00_p20_p00_p00 = quantity<dim{-2, 0, 2, 0, 0}>;
using unit_m20_p00_p20_p10_p00 = quantity<dim{-2, 0, 2, 1, 0}>;
using unit_m20_p10_m10_p00_p00 = quantity<dim{-2, 1, -1, 0, 0}>;
using unit_m20_p10_m20_p00_p00 = quantity<dim{-2, 1, -2, 0, 0}>;
using unit_m20_p10_p00_p00_p00 = quantity<dim{-2, 1, 0, 0, 0}>;
using unit_m20_p10_p20_p00_p00 = quantity<dim{-2, 1, 2, 0, 0}>;
using unit_m20_p10_p20_p10_p00 = quantity<dim{-2, 1, 2, 1, 0}>;
using unit_m30_p00_p00_p00_p00 = quantity<dim{-3, 0, 0, 0, 0}>;
using unit_m30_p20_p00_p00_p00 = quantity<dim{-3, 2, 0, 0, 0}>;
using unit_p00_m10_p10_p00_p00 = quantity<dim{0, -1, 1, 0, 0}>;
using unit_p00_m10_p20_p00_p00 = quantity<dim{0, -1, 2, 0, 0}>;
using unit_p00_m10_p20_p10_p00 = quantity<dim{0, -1, 2, 1, 0}>;
using unit_p00_p00_m10_p00_p00 = quantity<dim{0, 0, -1, 0, 0}>;
using unit_p00_p00_m20_p00_p00 = quantity<dim{0, 0, -2, 0, 0}>;
using unit_p00_p00_p00_m10_p00 = quantity<dim{0, 0, 0, -1, 0}>;
using unit_p00_p00_p20_p00_p00 = quantity<dim{0, 0, 2, 0, 0}>;
using unit_p00_p00_p20_p10_p00 = quantity<dim{0, 0, 2, 1, 0}>;
using unit_p00_p10_m20_m10_p00 = quantity<dim{0, 1, -2, -1, 0}>;
using unit_p00_p10_m30_m10_p00 = quantity<dim{0, 1, -3, -1, 0}>;
using unit_p00_p10_m30_p00_p00 = quantity<dim{0, 1, -3, 0, 0}>;
using unit_p00_p10_p00_m10_p00 = quantity<dim{0, 1, 0, -1, 0}>;
using unit_p00_p10_p00_p10_p00 = quantity<dim{0, 1, 0, 1, 0}>;
using unit_p00_p20_m10_p00_p00 = quantity<dim{0, 2, -1, 0, 0}>;
using unit_p00_p20_m20_p00_p00 = quantity<dim{0, 2, -2, 0, 0}>;
using unit_p00_p20_p00_p00_p00 = quantity<dim{0, 2, 0, 0, 0}>;
using unit_p10_m10_m10_p00_p00 = quantity<dim{1, -1, -1, 0, 0}>;
using unit_p10_m10_m20_p00_p00 = quantity<dim{1, -1, -2, 0, 0}>;
using unit_p10_m10_p00_p00_p00 = quantity<dim{1, -1, 0, 0, 0}>;
using unit_p10_m10_p10_p00_p00 = quantity<dim{1, -1, 1, 0, 0}>;
using unit_p10_m10_p20_p00_p00 = quantity<dim{1, -1, 2, 0, 0}>;
using unit_p10_m10_p20_p10_p00 = quantity<dim{1, -1, 2, 1, 0}>;
using unit_p10_p00_m10_m10_p00 = quantity<dim{1, 0, -1, -1, 0}>;
using unit_p10_p00_m10_p10_p00 = quantity<dim{1, 0, -1, 1, 0}>;
using unit_p10_p00_m20_m10_p00 = quantity<dim{1, 0, -2, -1, 0}>;
using unit_p10_p00_m20_p10_p00 = quantity<dim{1, 0, -2, 1, 0}>;
using unit_p10_p00_m30_p00_p00 = quantity<dim{1, 0, -3, 0, 0}>;
using unit_p10_p00_p00_m10_p00 = quantity<dim{1, 0, 0, -1, 0}>;
using unit_p10_p00_p00_p10_p00 = quantity<dim{1, 0, 0, 1, 0}>;
using unit_p10_p00_p10_p00_p00 = quantity<dim{1, 0, 1, 0, 0}>;
using unit_p10_p00_p20_p00_p00 = quantity<dim{1, 0, 2, 0, 0}>;
using unit_p10_p10_m10_p00_p00 = quantity<dim{1, 1, -1, 0, 0}>;
using unit_p10_p10_m20_m10_p00 = quantity<dim{1, 1, -2, -1, 0}>;
using unit_p10_p10_m20_p00_p00 = quantity<dim{1, 1, -2, 0, 0}>;
using unit_p10_p10_m30_p00_p00 = quantity<dim{1, 1, -3, 0, 0}>;
using unit_p10_p10_p00_p00_p00 = quantity<dim{1, 1, 0, 0, 0}>;
using unit_p20_m10_p00_p00_p00 = quantity<dim{2, -1, 0, 0, 0}>;
using unit_p20_m10_p00_p10_p00 = quantity<dim{2, -1, 0, 1, 0}>;
using unit_p20_m10_p10_p00_p00 = quantity<dim{2, -1, 1, 0, 0}>;
using unit_p20_m10_p10_p10_p00 = quantity<dim{2, -1, 1, 1, 0}>;
using unit_p20_m10_p20_p00_p00 = quantity<dim{2, -1, 2, 0, 0}>;
using unit_p20_m10_p20_p10_p00 = quantity<dim{2, -1, 2, 1, 0}>;
using unit_p20_p00_m10_p00_p00 = quantity<dim{2, 0, -1, 0, 0}>;
using unit_p20_p00_m30_p00_p00 = quantity<dim{2, 0, -3, 0, 0}>;
using unit_p20_p00_p00_m10_p00 = quantity<dim{2, 0, 0, -1, 0}>;
using unit_p20_p00_p00_p10_p00 = quantity<dim{2, 0, 0, 1, 0}>;
using unit_p20_p00_p10_p00_p00 = quantity<dim{2, 0, 1, 0, 0}>;
using unit_p20_p10_m10_p00_p00 = quantity<dim{2, 1, -1, 0, 0}>;
using unit_p20_p10_m20_p00_m10 = quantity<dim{2, 1, -2, 0, -1}>;
using unit_p20_p10_p00_p00_p00 = quantity<dim{2, 1, 0, 0, 0}>;
using unit_p20_p20_m20_m10_p00 = quantity<dim{2, 2, -2, -1, 0}>;
using unit_p20_p20_m20_p00_p00 = quantity<dim{2, 2, -2, 0, 0}>;
using unit_p30_m10_p00_p00_p00 = quantity<dim{3, -1, 0, 0, 0}>;
using unit_p30_m10_p20_p00_p00 = quantity<dim{3, -1, 2, 0, 0}>;
using unit_p30_m10_p20_p10_p00 = quantity<dim{3, -1, 2, 1, 0}>;
using unit_p30_p00_m10_p00_p00 = quantity<dim{3, 0, -1, 0, 0}>;
using unit_p30_p00_m20_m10_p00 = quantity<dim{3, 0, -2, -1, 0}>;
using unit_p30_p00_m20_p00_p00 = quantity<dim{3, 0, -2, 0, 0}>;
using unit_p30_p00_m30_m10_p00 = quantity<dim{3, 0, -3, -1, 0}>;
using unit_p30_p00_m30_p00_p00 = quantity<dim{3, 0, -3, 0, 0}>;
using unit_p30_p10_m20_m10_p00 = quantity<dim{3, 1, -2, -1, 0}>;
using unit_p30_p10_m20_p00_p00 = quantity<dim{3, 1, -2, 0, 0}>;
using unit_p30_p10_m30_m10_p00 = quantity<dim{3, 1, -3, -1, 0}>;
using unit_p30_p10_m30_p00_p00 = quantity<dim{3, 1, -3, 0, 0}>;

// ---- Dimensionless values alone meet plain reals in sums and differences ----

[[nodiscard]] inline unitless operator+(const unitless& a, double r) {
  // Allowed because a plain real has the zero vector too. For another quantity the real would need
  // a unit that the code cannot know, so it has to be wrapped with constant() before it is added.
  return {ad_real_add(a.v, r)};
}
[[nodiscard]] inline unitless operator+(double r, const unitless& a) {
  return {real_ad_add(r, a.v)};
}
[[nodiscard]] inline unitless operator-(const unitless& a, double r) {
  return {ad_real_subtract(a.v, r)};
}
// The real is the minuend here, as in 1.0 - x, so this cannot be swapped for the overload above:
// both the value and the derivatives would change sign.
[[nodiscard]] inline unitless operator-(double r, const unitless& a) {
  return {real_ad_subtract(r, a.v)};
}

// ---- Powers and functions -------------------------------------------------------

//! base ** exponent; the derivative count comes from the exponent.
[[nodiscard]] inline unitless pow(const unitless& base, const unitless& exponent) {
  // Base and exponent are both unitless because the vector of a general power would depend on the
  // exponent's run-time value, while a type is fixed at compile time. A dimensional base has to go
  // through square, sqrt, products or a ratio.
  return {ad_ad_exponentiate(base.v, exponent.v)};
}
// Chosen when the exponent is a plain number, including an integer literal, which converts to
// double; such an exponent brings no derivatives of its own.
[[nodiscard]] inline unitless pow(const unitless& base, double exponent) {
  return {ad_real_exponentiate(base.v, exponent)};
}

//! The integer power 2; exists where the doubled vector has a type.
template <dim A>
requires(allowed(A.doubled()))
    [[nodiscard]] inline quantity<A.doubled()> square(const quantity<A>& a) {
  // The literal 2 and doubled() belong together; changing one without the other would give the
  // result a wrong dimension. The type is the same as that of a * a, since A + A equals
  // A.doubled().
  return {ad_integer_exponentiate(a.v, 2)};
}
//! Exists where every exponent is even and the halved vector has a type.
template <dim A>
requires(A.even() && allowed(A.halved()))
    [[nodiscard]] inline quantity<A.halved()> sqrt(const quantity<A>& a) {
  // A pressure over a mass density has the vector {2, 0, -2, 0, 0}; all exponents are even, so its
  // root is {1, 0, -1, 0, 0}, a velocity. The root of a volume does not compile, because 3 is odd.
  return {ad_sqrt(a.v)};
}
// The vector is unchanged, so this exists for every quantity type without a constraint.
template <dim A>
[[nodiscard]] inline quantity<A> abs(const quantity<A>& a) {
  return {ad_abs(a.v)};
}
//! The smaller value as a copy; the left one on a tie.
template <dim A>
[[nodiscard]] inline quantity<A> min(const quantity<A>& a, const quantity<A>& b) {
  // On a tie the argument order decides whose derivatives are carried on, so swapping the
  // arguments can change the derivatives even though the value stays the same.
  return {ad_ad_min_2(a.v, b.v)};
}
//! The larger value as a copy; the left one on a tie.
template <dim A>
[[nodiscard]] inline quantity<A> max(const quantity<A>& a, const quantity<A>& b) {
  // A fixed lower bound must be a quantity of the same type, for example one made with constant();
  // a plain real does not match.
  return {ad_ad_max_2(a.v, b.v)};
}

// These functions take unitless arguments only, as a sum of different powers of a dimensional
// value would have no single vector. An argument with a dimension must first be divided by one of
// its own type.
[[nodiscard]] inline unitless exp(const unitless& a) { return {ad_exp(a.v)}; }
// The logarithm of a pressure is therefore written as that of a ratio of two pressures, whose
// exponents cancel to the zero vector.
[[nodiscard]] inline unitless log(const unitless& a) { return {ad_log(a.v)}; }
[[nodiscard]] inline unitless sin(const unitless& a) { return {ad_sin(a.v)}; }
[[nodiscard]] inline unitless cos(const unitless& a) { return {ad_cos(a.v)}; }
[[nodiscard]] inline unitless tan(const unitless& a) { return {ad_tan(a.v)}; }
[[nodiscard]] inline unitless tanh(const unitless& a) { return {ad_tanh(a.v)}; }
[[nodiscard]] inline unitless atanh(const unitless& a) { return {ad_atanh(a.v)}; }

// Checks one dimensionless and one dimensional type; as the template's layout does not depend on
// D, they stand for the rest. A second data member or a virtual function in quantity would fail
// here.
static_assert(sizeof(unitless) == sizeof(ad) && sizeof(si_pressure) == sizeof(ad));

}  // namespace quellan
