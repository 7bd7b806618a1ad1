// Cost of the ad operations at 0 and 3 derivative directions beside the same
// arithmetic on plain doubles. Every run of the simulator uses 0 directions,
// so ad<0> against double is the overhead that the whole integration pays.
#include <benchmark/benchmark.h>

#include <cmath>

#include "fmad.hpp"

namespace {

using quellan::ad;

// Operand kinds.
struct plain_double {
  static double make(double v, int) { return v; }
};
template <int N>
struct ad_directions {
  static ad make(double v, int k) {
    ad x;
    quellan::init(x, v, k, N);
    return x;
  }
};
using ad_0 = ad_directions<0>;
using ad_3 = ad_directions<3>;

double root(double x) { return std::sqrt(x); }
ad root(const ad& x) { return quellan::ad_sqrt(x); }
double power(double x, double r) { return std::pow(x, r); }
ad power(const ad& x, double r) { return quellan::ad_real_exponentiate(x, r); }

// Operations on two operands a and b (the unary ones ignore b).
struct add {
  template <class T>
  static T apply(const T& a, const T& b) {
    return a + b;
  }
};
struct mul {
  template <class T>
  static T apply(const T& a, const T& b) {
    return a * b;
  }
};
struct div {
  template <class T>
  static T apply(const T& a, const T& b) {
    return a / b;
  }
};
struct sqrt {
  template <class T>
  static T apply(const T& a, const T&) {
    return root(a);
  }
};
struct pow {
  template <class T>
  static T apply(const T& a, const T&) {
    return power(a, 1.4);
  }
};
// A mass-flow-like formula: eight operations with real constants mixed in.
struct mixed {
  template <class T>
  static T apply(const T& a, const T& b) {
    return 0.6 * a * root((1.0 - b) / (287.0 * a * b)) + (a - b) * (a - b);
  }
};

template <class Op, class Kind>
void bm(benchmark::State& state) {
  auto a = Kind::make(0.75, 1);
  auto b = Kind::make(0.25, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    auto r = Op::apply(a, b);
    benchmark::DoNotOptimize(r);
  }
}

#define QUELLAN_BENCH_OP(op)                \
  BENCHMARK_TEMPLATE(bm, op, plain_double); \
  BENCHMARK_TEMPLATE(bm, op, ad_0);         \
  BENCHMARK_TEMPLATE(bm, op, ad_3)

QUELLAN_BENCH_OP(add);
QUELLAN_BENCH_OP(mul);
QUELLAN_BENCH_OP(div);
QUELLAN_BENCH_OP(sqrt);
QUELLAN_BENCH_OP(pow);
QUELLAN_BENCH_OP(mixed);

}  // namespace
