// Numbers and quantities with derivative directions for the tests: constants,
// one seeded direction, given derivatives, and the bit-for-bit comparison of
// two numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fmad.hpp"
#include "test_support.hpp"
#include "units.hpp"

namespace support {

// A constant quantity with n derivative directions, all zero.
template <class Q>
[[nodiscard]] Q q(double value, std::int32_t n = 0) {
  return Q::constant(value, n);
}

// A quantity whose derivative direction k of n is 1, the others 0.
template <class Q>
[[nodiscard]] Q seeded(double value, std::int32_t k, std::int32_t n) {
  Q quantity;
  quellan::init(quantity.v, value, k, n);
  return quantity;
}

// x, unknown to the compiler. The library functions are the platform's: a
// value they are given in a test must reach them at run time, not be folded
// by the compiler's own (correctly rounded) arithmetic.
[[nodiscard]] inline double opaque(double x) {
  volatile double v = x;
  return v;
}

// (v; d1, d2, ...) with bounds 1..n, its value opaque.
[[nodiscard]] inline quellan::ad make_ad(double v, const std::vector<double>& d) {
  quellan::ad x;
  quellan::init_const(x, opaque(v), static_cast<std::int32_t>(d.size()));
  std::int32_t i = 1;
  for (double e : d) x.d(i++) = e;
  return x;
}

inline std::string describe(const quellan::ad& x) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << x.v;
  if (!x.present()) return s.str() + "; absent)";
  s << ";";
  for (std::int32_t i = 1; i <= x.size(); ++i) s << " " << x.d(i);
  s << ") bounds " << x.lbound() << ".." << x.ubound();
  return s.str();
}

// The same number: presence, bounds, and the bits of value and derivatives.
inline ::testing::AssertionResult same_ad(const quellan::ad& got, const quellan::ad& want) {
  bool same = got.present() == want.present() && got.lbound() == want.lbound() &&
              got.size() == want.size() && same_bits(got.v, want.v);
  for (std::int32_t i = 1; same && i <= got.size(); ++i) same = same_bits(got.d(i), want.d(i));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << describe(got) << ", want " << describe(want);
}

}  // namespace support
