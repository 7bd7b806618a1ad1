// Quantities for the tests of the control-volume layer: plain constants and
// values seeded with one derivative direction.
#pragma once

#include <cstdint>

#include "cva.hpp"

namespace cva_test {

// A constant with n derivative directions, all zero.
template <class Q>
Q c(double value, std::int32_t n = 0) {
  return Q::constant(value, n);
}

// Value with derivative direction k of n set to 1.
template <class Q>
Q seeded(double value, std::int32_t k, std::int32_t n) {
  Q q;
  quellan::init(q.v, value, k, n);
  return q;
}

}  // namespace cva_test
