// Flow paths (opening fraction and mass-flow law) and the system record
// (indexing, totals, flow matrices).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ad_support.hpp"
#include "cva.hpp"

namespace {

using namespace quellan;

using support::q;
using support::seeded;

// Used as a time in the table of opening fractions.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Dry air in 0.1 m of a 1 cm2 bore at pressure p and temperature temp.
cv_type air(double p, std::int32_t n = 0, double temp = 300.0) {
  // Each quantity gets the same derivative count n, with all derivatives zero; tests that need a
  // direction replace single fields afterwards. The inverse mass of 100 stands for a 0.01 kg
  // projectile, which matters once the volume has a velocity.
  return cv_type::set(q<si_length>(0.1, n), q<si_velocity>(0.0, n), {q<unitless>(1.0, n)},
                      q<si_pressure>(p, n), q<si_temperature>(temp, n), "air",
                      q<si_area>(1.0e-4, n), q<si_inverse_mass>(100.0, n), q<si_pressure>(0.0, n),
                      q<si_pressure>(0.0, n), q<si_stiffness>(0.0, n), q<si_length>(0.0, n),
                      {dry_air}, 0);
}

// A volume of constant state: pressure and temperature are given directly. This allows values such
// as zero or negative ones that a test wants to impose.
cv_type reservoir(double p, double temp, std::int32_t n = 0) {
  return cv_type::set_const("reservoir", q<si_area>(1.0e-4, n), q<si_pressure>(p, n),
                            q<si_temperature>(temp, n), {dry_air}, {q<unitless>(1.0, n)}, 0);
}

// Plain numbers, so that a test can alter one of them and build another path. The defaults
// describe an active path that is fully open from the start, as t_opening is 0, and has no
// constant flow.
struct path_data {
  double a_e = 1.0e-5, b = 0.5, t_opening = 0.0, alpha_0 = 0.0, alpha_slope_0 = 0.0;
  double m_dot_0 = 0.0;
  bool active = true;
};

// Fills in each field of path_data with n zero derivatives, for an inactive path too.
con_type path(const path_data& d, std::int32_t n = 0) {
  con_type p;
  p.active = d.active;
  p.a_e = q<si_area>(d.a_e, n);
  p.b = q<unitless>(d.b, n);
  p.t_opening = q<si_time>(d.t_opening, n);
  p.alpha_0 = q<unitless>(d.alpha_0, n);
  p.alpha_slope_0 = q<unitless>(d.alpha_slope_0, n);
  p.m_dot_0 = q<si_mass_flow_rate>(d.m_dot_0, n);
  return p;
}

// The choked flow a_e p_i sqrt((1 - b) / (R_i T_i)) out of cv_i.
double choked(const cv_type& cv_i, double a_e, double b) {
  // The grouping of the factors matters: several tests compare this value with EXPECT_EQ, and
  // another order of multiplication could differ in the last bit.
  return (a_e * cv_i.p_cv().v.v) * std::sqrt((1.0 - b) / (cv_i.r_cv().v.v * cv_i.temp_cv().v.v));
}

// The value alone, at a time without derivatives.
double flow(const con_type& p, double t, const cv_type& i, const cv_type& j) {
  return p.m_dot(q<si_time>(t), i, j).v.v;
}

// ---- Opening fraction -----------------------------------------------------------------

TEST(OpeningFraction, CubicFromTheStartToFullyOpen) {
  // Equal bounds lo and hi demand an exact value; the last row leaves a range for rounding.
  struct row {
    double t_opening, alpha_0, slope, t, lo, hi;
  };
  // The cubic runs in x = t / t_opening from alpha_0 with slope s to 1 with slope 0. From alpha_0
  // = 0 it is s x (1 - x)^2 + 3 x^2 - 2 x^3. With s = 1 and x = 1/2 that is 0.125 + 0.5 = 0.625;
  // with s = 4 and x = 2/3 it is 8/27 + 20/27 = 28/27. A time that is not a number counts as fully
  // open.
  const row rows[] = {
      {0.0, 0.3, 2.0, 0.0, 1.0, 1.0},  // opens at once
      {0.0, 0.3, 2.0, 1.0, 1.0, 1.0},
      {2e-3, 0.0, 1.0, 1e-3, 0.625, 0.625},  // 5/8 at half the opening time
      {2e-3, 0.0, 1.0, 2e-3, 1.0, 1.0},
      {2e-3, 0.0, 1.0, 5.0, 1.0, 1.0},
      {2e-3, 0.0, 1.0, nan, 1.0, 1.0},
      {2e-3, 0.3, 2.0, 0.0, 0.3, 0.3},
      {2e-3, 1.0, 0.0, 0.5e-3, 1.0, 1.0},
      {2e-3, 1.0, 0.0, 1.5e-3, 1.0, 1.0},
      {3e-3, 0.0, 4.0, 2e-3, 1.037, 1.038},  // not clamped: 28/27 at x = 2/3
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.t_opening << " " << r.alpha_0 << " " << r.slope << " " << r.t);
    path_data d;
    d.t_opening = r.t_opening;
    d.alpha_0 = r.alpha_0;
    d.alpha_slope_0 = r.slope;
    const unitless a = path(d).alpha_m_dot(q<si_time>(r.t));
    // Two ordered comparisons also reject a result that is not a number, since both would be
    // false.
    EXPECT_GE(a.v.v, r.lo);
    EXPECT_LE(a.v.v, r.hi);
  }
}

TEST(OpeningFraction, SlopeAtBothEndsAndDerivativeCountWhenOpen) {
  // The slope is given per unit of x, so the derivative with respect to time at the start is 0.5 /
  // 2e-3 = 250 per second.
  path_data d;
  d.t_opening = 2e-3;
  d.alpha_0 = 0.2;
  d.alpha_slope_0 = 0.5;
  const con_type p = path(d, 1);
  // d alpha / dt = s / t_opening at the start and 0 at the end.
  EXPECT_NEAR(p.alpha_m_dot(seeded<si_time>(0.0, 1, 1)).v.d(1), 0.5 / 2e-3, 1e-9);
  // Just short of the end, so the cubic is still evaluated and not the constant that follows it.
  EXPECT_NEAR(p.alpha_m_dot(seeded<si_time>(2e-3 * (1 - 1e-9), 1, 1)).v.d(1), 0.0, 1e-3);
  // Past the end the fraction is the constant 1, but it must still carry one derivative, or it
  // could not be combined with the other quantities of the flow.
  const unitless open = p.alpha_m_dot(seeded<si_time>(3e-3, 1, 1));
  ASSERT_EQ(open.n_d(), 1);
  EXPECT_EQ(open.v.d(1), 0.0);
}

// ---- Mass-flow law --------------------------------------------------------------------

TEST(FlowLaw, ValuesAcrossThePressureRatio) {
  const cv_type up = air(1.0e6);
  const con_type p = path({});
  const double q = choked(up, 1.0e-5, 0.5);
  // Factor f above the switch point, from m = 0.999 - k ln(1 + exp(-(r - 0.999) / k)).
  auto f_high = [](double r) {
    // The smooth minimum of r and 0.999. At r = 0.9 it is about 0.9 - 5e-7, so z is 0.8 and the
    // factor is 0.6. That small shift is why the check at 9 bar allows 1e-5.
    const double m = 0.999 - 0.01 * std::log1p(std::exp(-(r - 0.999) / 0.01));
    const double z = (m - 0.5) / 0.5;
    return std::sqrt(1.0 - z * z);
  };
  // Compared exactly: at such a low ratio the smoothing may not leave even a rounding error.
  EXPECT_EQ(flow(p, 0.0, up, air(1.0e5)), q);               // r = 0.1: gate shut, f exactly 1
  EXPECT_NEAR(flow(p, 0.0, up, air(5.0e5)), q, q * 1e-12);  // r = b
  EXPECT_NEAR(flow(p, 0.0, up, air(9.0e5)), 0.6 * q, q * 1e-5);
  // Midway through the switch: w = 0.5, dp = p_i - 0.5 p_j, f about 0.17.
  const double r = 0.9995;
  // Checks the reference formula itself: at 0.9995 the minimum is about 0.9923, z about 0.9846 and
  // the factor about 0.1747.
  EXPECT_GT(f_high(r), 0.17);
  EXPECT_LT(f_high(r), 0.18);
  // Dividing p_i - 0.5 p_j by p_i gives 1 - 0.5 r = 0.50025, so about 0.087 of the choked flow is
  // left here.
  EXPECT_NEAR(flow(p, 0.0, up, air(r * 1.0e6)), (1.0 - 0.5 * r) * f_high(r) * q, q * 1e-9);
  EXPECT_EQ(flow(p, 0.0, up, up), 0.0);                        // equal pressures
  EXPECT_EQ(flow(p, 0.0, up, air(1.0e6 * (1 + 1e-12))), 0.0);  // reversed
}

TEST(FlowLaw, FallsSmoothlyToZeroThroughTheSwitch) {
  const cv_type up = air(1.0e6);
  const con_type p = path({});
  // The sweep covers ratios from 0.998 to 1 in 200 steps of 1e-5. The flow may not rise at any
  // step, nor fall by 2 percent or more of its first value, which rules out a jump.
  double last = flow(p, 0.0, up, air(0.998e6));
  for (int i = 1; i <= 200; ++i) {
    const double r = 0.998 + 0.002 * i / 200.0;
    const double f = flow(p, 0.0, up, air(r * 1.0e6));
    EXPECT_LE(f, last) << r;
    EXPECT_LT(last - f, 0.02 * flow(p, 0.0, up, air(0.998e6))) << r;
    last = f;
  }
  // The last step has equal pressures, where the flow has to have reached zero.
  EXPECT_NEAR(last, 0.0, 1e-12);
  // No step where the switch starts.
  EXPECT_NEAR(flow(p, 0.0, up, air(0.999e6 * (1 - 1e-12))),
              flow(p, 0.0, up, air(0.999e6 * (1 + 1e-12))), 1e-12);
}

TEST(FlowLaw, ConstantFlowOpeningAndDirection) {
  const cv_type up = air(1.0e6);
  const cv_type down = air(1.0e5);
  path_data d;
  d.m_dot_0 = 2.0e-3;
  // The same path_data is altered between the three calls, so the order counts: open has no
  // opening time, opening reaches 5/8 at 1e-3 s, and closed differs from opening only in being
  // inactive.
  const con_type open = path(d);
  d.t_opening = 2e-3;
  d.alpha_slope_0 = 1.0;
  const con_type opening = path(d);
  d.active = false;
  const con_type closed = path(d);
  // From here on q is this number and hides the helper of the same name.
  const double q = choked(up, 1.0e-5, 0.5);

  EXPECT_EQ(flow(open, 0.0, up, up), 2.0e-3);  // equal pressures: alpha m_dot_0
  // The opening fraction scales the constant flow as well as the pressure-driven part.
  EXPECT_EQ(flow(opening, 1e-3, up, up), 0.625 * 2.0e-3);
  EXPECT_NEAR(flow(open, 0.0, up, down), 2.0e-3 + q, q * 1e-12);
  EXPECT_NEAR(flow(opening, 1e-3, up, down), 0.625 * (2.0e-3 + q), q * 1e-12);
  // With the lower pressure upstream the constant flow stops too. The next check shows that a
  // reversal of one part in 1e12 is enough, while equal pressures still let it pass.
  EXPECT_EQ(flow(open, 0.0, down, up), 0.0);  // never against the pressures
  EXPECT_EQ(flow(open, 0.0, up, air(1.0e6 * (1 + 1e-12))), 0.0);
  // An inactive path gives zero in both directions and at equal pressures, although its constant
  // flow is not zero.
  for (const cv_type* j : {&down, &up}) {
    EXPECT_EQ(flow(closed, 0.0, up, *j), 0.0);
    EXPECT_EQ(flow(closed, 0.0, *j, up), 0.0);
  }
  // A zero flow carries the derivative count of the upstream position.
  const con_type three = path(d, 3);
  // The helper needs its qualified name because of the local q. The path here is inactive, yet its
  // result must have three derivatives to fit into later sums.
  EXPECT_EQ(three.m_dot(support::q<si_time>(0.0, 3), air(1.0e6, 3), air(1.0e5, 3)).n_d(), 3);
}

// At b = 1 the choked flow contains sqrt(0) and the factor f divides by 1 - b = 0. The result must
// nevertheless be a plain number with a finite derivative at every ratio, from deep in the choked
// range to equal pressures.
TEST(FlowLaw, CriticalRatioOneGivesTheLimitAlphaTimesTheConstantFlow) {
  const cv_type up = air(1.0e6, 1);
  for (double m_dot_0 : {0.0, 2.0e-3}) {
    path_data d;
    d.b = 1.0;
    d.m_dot_0 = m_dot_0;
    d.t_opening = 2e-3;
    d.alpha_slope_0 = 1.0;
    const con_type p = path(d, 1);
    for (double r : {0.1, 0.5, 0.9, 0.9995, 1.0}) {
      SCOPED_TRACE(testing::Message() << m_dot_0 << " " << r);
      for (double t : {1e-3, 5e-3}) {
        // 1e-3 s is half the opening time, which gives 5/8; at 5e-3 s the path is fully open.
        const double alpha = t < 2e-3 ? 0.625 : 1.0;
        const si_mass_flow_rate f = p.m_dot(seeded<si_time>(t, 1, 1), up, air(r * 1.0e6, 1));
        EXPECT_EQ(f.v.v, alpha * m_dot_0);
        EXPECT_TRUE(std::isfinite(f.v.d(1)));
      }
    }
    EXPECT_EQ(p.m_dot(q<si_time>(0.0, 1), up, air(1.1e6, 1)).v.v, 0.0);
  }
  // It is the limit of the law as b approaches 1.
  path_data near;
  // sqrt(1 - b) is now 1e-6 instead of sqrt(0.5), so the pressure-driven part shrinks to about
  // 1.4e-6 of the choked flow at b = 0.5. That fits in the tolerance of 1e-5.
  near.b = 1.0 - 1e-12;
  near.m_dot_0 = 2.0e-3;
  EXPECT_NEAR(flow(path(near), 0.0, air(1.0e6), air(1.0e5)), 2.0e-3,
              choked(air(1.0e6), 1.0e-5, 0.5) * 1e-5);
}

TEST(FlowLaw, NothingFlowsOutOfAStateWithoutPositivePressureOrTemperature) {
  cv_type cold = air(1.0e6);
  cold.e = q<si_energy>(-1.0e3);  // far below absolute zero: negative T and p
  // Confirms the premise of the first row before it is used.
  ASSERT_LT(cold.temp_cv().v.v, 0.0);
  ASSERT_LT(cold.p_cv().v.v, 0.0);
  cv_type empty = air(1.0e6);
  empty.m[0] = q<si_mass>(0.0);  // no mass: NaN pressure
  // The downstream pressures of the first four rows are below the upstream ones, so the order of
  // the pressures would allow a flow and the state itself has to prevent it. For the cold volume,
  // twice its negative pressure is the lower one.
  struct row {
    const char* what;
    cv_type up, down;
  };
  const row rows[] = {
      {"negative temperature", cold, reservoir(2.0 * cold.p_cv().v.v, 300.0)},
      {"zero pressure", reservoir(0.0, 300.0), reservoir(-1.0e5, 300.0)},
      {"zero temperature", reservoir(1.0e5, 0.0), reservoir(1.0e4, 300.0)},
      {"negative temperature reservoir", reservoir(1.0e5, -5.0), reservoir(1.0e4, 300.0)},
      {"upstream without mass", empty, air(1.0e5)},
      {"downstream without mass", air(1.0e6), empty},
  };
  path_data d;
  // A constant flow is set so that the test also fails if only the pressure-driven part is
  // suppressed.
  d.m_dot_0 = 1.0e-3;
  const con_type p = path(d);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(flow(p, 0.0, r.up, r.down), 0.0);
  }
}

TEST(FlowLaw, DerivativesMatchFiniteDifferences) {
  // Directions: 1 upstream position, 2 downstream position, 3 time.
  path_data d;
  d.t_opening = 2e-3;
  d.alpha_0 = 0.2;
  d.alpha_slope_0 = 0.5;
  d.m_dot_0 = 1.0e-4;
  const double x_i = 0.1, x_j = 0.1, t = 0.8e-3;
  // One ratio in the choked range, one between b and the switch, and one in the middle of the
  // switch, so that each form of the law is differentiated.
  for (double r : {0.3, 0.7, 0.9995}) {
    SCOPED_TRACE(r);
    // With n = 0 this gives a plain value for the differences; with n = 3 each input is seeded
    // with a unit derivative in its own direction. The position is replaced after the volume is
    // built, so mass and energy stay fixed and the pressure follows the volume.
    auto value = [&](double xi, double xj, double tt, std::int32_t n) {
      cv_type up = air(1.0e6, n);
      cv_type down = air(r * 1.0e6, n);
      up.x = n ? seeded<si_length>(xi, 1, n) : q<si_length>(xi);
      down.x = n ? seeded<si_length>(xj, 2, n) : q<si_length>(xj);
      const si_time time = n ? seeded<si_time>(tt, 3, n) : q<si_time>(tt);
      return path(d, n).m_dot(time, up, down);
    };
    const si_mass_flow_rate f = value(x_i, x_j, t, 3);
    ASSERT_EQ(f.n_d(), 3);
    // Carrying derivatives may not alter the value, not even in the last bit.
    EXPECT_EQ(f.v.v, value(x_i, x_j, t, 0).v.v);
    // Central differences: their error falls with the square of the step, while rounding grows as
    // the step shrinks. The time step is smaller because the opening lasts only 2e-3 s.
    const double h = 1e-7, ht = 1e-9;
    const double fd[] = {
        (value(x_i + h, x_j, t, 0).v.v - value(x_i - h, x_j, t, 0).v.v) / (2 * h),
        (value(x_i, x_j + h, t, 0).v.v - value(x_i, x_j - h, t, 0).v.v) / (2 * h),
        (value(x_i, x_j, t + ht, 0).v.v - value(x_i, x_j, t - ht, 0).v.v) / (2 * ht)};
    for (std::int32_t k = 1; k <= 3; ++k) {
      // The relative part covers the error of the differences. The small absolute part is needed
      // where the derivative is zero, as for the downstream position in the choked range.
      EXPECT_NEAR(f.v.d(k), fd[k - 1], std::fabs(fd[k - 1]) * 1e-5 + 1e-12) << k;
    }
    EXPECT_LT(f.v.d(1), 0.0);  // a larger upstream volume is at a lower pressure
    EXPECT_GT(f.v.d(3), 0.0);  // the valve is opening
    if (r < 0.5) {
      EXPECT_LT(std::fabs(f.v.d(2)), 1e-12);  // choked: the downstream state does not matter
    } else {
      EXPECT_GT(f.v.d(2), 0.0);
    }
  }
}

// In the "threadsafe" style the child process runs the test program anew up to the death
// statement, instead of continuing from a bare fork.
class FlowDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FlowDeathTest, AnInactivePathStillAsksBothVolumesForTheirPressure) {
  path_data d;
  d.active = false;
  cv_type bad = air(1.0e5);
  // A value the equation-of-state check rejects, used as a probe: the process ends as soon as the
  // pressure of this volume is asked for. Placing it downstream and then upstream shows that an
  // inactive path asks both.
  bad.eos = 3;
  EXPECT_EXIT((void)flow(path(d), 0.0, air(1.0e6), bad), testing::ExitedWithCode(1),
              "^ERROR STOP cva \\(assert_mass\\): invalid cv%eos\n$");
  EXPECT_EXIT((void)flow(path(d), 0.0, bad, air(1.0e6)), testing::ExitedWithCode(1),
              "^ERROR STOP cva \\(assert_mass\\): invalid cv%eos\n$");
}

// ---- System record ---------------------------------------------------------------------

TEST(CvSystem, DefaultSizeAndIndexingFromOne) {
  cv_system_type sys = cv_system_type::with_size(3);
  ASSERT_EQ(sys.size(), 3);
  // One path for each ordered pair of volumes, the diagonal included: 3 * 3 = 9.
  ASSERT_EQ(sys.con.size(), 9u);
  EXPECT_EQ(&sys.volume(1), &sys.cv[0]);
  EXPECT_EQ(&sys.volume(3), &sys.cv[2]);
  for (const con_type& p : sys.con) {
    EXPECT_FALSE(p.active);
    // Not merely zero: a new path has no value stored at all until one is assigned.
    EXPECT_FALSE(p.a_e.v.present());
  }
  for (const cv_type& v : sys.cv) EXPECT_EQ(v.eos, 0);
  for (std::int32_t i = 1; i <= 3; ++i) {
    // 10 i + j is different for each pair, from 11 to 33. All are written before any is read, so
    // two pairs sharing one element would show up.
    for (std::int32_t j = 1; j <= 3; ++j) sys.path(i, j).a_e = q<si_area>(10.0 * i + j);
  }
  for (std::int32_t i = 1; i <= 3; ++i) {
    for (std::int32_t j = 1; j <= 3; ++j) EXPECT_EQ(sys.path(i, j).a_e.v.v, 10.0 * i + j);
  }
  EXPECT_TRUE(cv_system_type{}.cv.empty());
  EXPECT_TRUE(cv_system_type{}.con.empty());
  // A negative size behaves like an empty system.
  EXPECT_TRUE(cv_system_type::with_size(-1).cv.empty());
  EXPECT_TRUE(cv_system_type::with_size(-1).con.empty());
}

// n by n paths whose byte size the path array cannot hold: the smallest such
// n and the largest n there is. The count is taken before any allocation.
TEST_F(FlowDeathTest, APathCountBeyondTheByteRangeIsAnOverflow) {
  const std::size_t most = std::vector<con_type>().max_size();
  // The root is taken in double and may be slightly off. The two loops then move it to the exact
  // integer: its square exceeds the limit and that of its predecessor does not.
  auto smallest = static_cast<std::size_t>(std::sqrt(static_cast<double>(most)));
  while (smallest * smallest <= most) ++smallest;
  while ((smallest - 1) * (smallest - 1) > most) --smallest;
  // Makes sure that the conversion to a 32-bit count below keeps the value.
  ASSERT_LE(smallest, std::size_t{std::numeric_limits<std::int32_t>::max()});
  for (const std::int32_t n :
       {static_cast<std::int32_t>(smallest), std::numeric_limits<std::int32_t>::max()}) {
    // The volumes alone would need a great deal of memory for such n, so the message can appear in
    // this form only if the path count is tested first.
    EXPECT_EXIT((void)cv_system_type::with_size(n), testing::ExitedWithCode(2),
                "^[^\n]*Integer overflow when calculating the amount of memory to allocate\n$")
        << n;
  }
}

// Barrel (2 bar), chamber (10 bar) and atmosphere.
cv_system_type three_volumes(std::int32_t n = 0) {
  cv_system_type sys = cv_system_type::with_size(3);
  sys.volume(1) = air(2.0e5, n);
  // Gives the barrel kinetic energy, which the test of the totals looks for.
  sys.volume(1).x_dot = q<si_velocity>(30.0, n);
  sys.volume(2) = air(1.0e6, n, 350.0);
  sys.volume(3) = reservoir(101325.0, 288.15, n);
  for (std::int32_t i = 1; i <= 3; ++i) {
    // Every pair starts as an inactive path with complete data, so quantities that carry n
    // derivatives exist everywhere. The pairs that matter are replaced below.
    for (std::int32_t j = 1; j <= 3; ++j) {
      path_data d;
      d.active = false;
      sys.path(i, j) = path(d, n);
    }
  }
  path_data into_barrel;
  into_barrel.a_e = 2.0e-5;
  sys.path(2, 1) = path(into_barrel, n);
  path_data back;
  back.a_e = 7.0e-6;
  // Active but directed from 2 bar to 10 bar, so it must stay without flow. Its area differs from
  // that of the opposite path, so mixing up the two indices would be noticed.
  sys.path(1, 2) = path(back, n);
  sys.path(1, 3) = path({}, n);
  sys.path(3, 1) = path({}, n);
  path_data leak;
  // A path from the chamber to itself sees equal pressures, so nothing but the constant flow
  // remains.
  leak.m_dot_0 = 1.0e-3;
  sys.path(2, 2) = path(leak, n);
  return sys;
}

TEST(CvSystem, FlowMatricesOfAThreeVolumeSystem) {
  const cv_system_type sys = three_volumes();
  flow_matrices flows;
  // Storage left from a larger system is reused.
  cv_system_type::with_size(0).calculate_flows(q<si_time>(0.0), flows);
  EXPECT_EQ(flows.n, 0);
  EXPECT_TRUE(flows.m_dot.empty());
  EXPECT_TRUE(flows.h_dot.empty());
  cv_system_type bigger = three_volumes();
  bigger.cv.push_back(air(3.0e5));
  // Four volumes need 4 * 4 = 16 paths. Only the size of the result is of interest here.
  bigger.con.resize(16);
  bigger.calculate_flows(q<si_time>(0.0), flows);
  ASSERT_EQ(flows.m_dot.size(), 16u);

  // The same storage now has to shrink from 16 entries to 9 without keeping anything of the larger
  // system.
  sys.calculate_flows(q<si_time>(0.0), flows);
  ASSERT_EQ(flows.n, 3);
  ASSERT_EQ(flows.m_dot.size(), 9u);
  ASSERT_EQ(flows.h_dot.size(), 9u);
  ASSERT_EQ(flows.p.size(), 3u);
  for (std::int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(flows.pressure(i).v.v, sys.volume(i).p_cv().v.v) << i;
  }
  // The pressure ratio is 2 bar / 10 bar = 0.2, low enough for the factor to be exactly 1, so the
  // comparison can be exact.
  const double chamber_to_barrel = choked(sys.volume(2), 2.0e-5, 0.5);
  EXPECT_EQ(flows.m(2, 1).v.v, chamber_to_barrel);  // r = 0.2: choked
  EXPECT_EQ(flows.m(1, 2).v.v, 0.0);                // against the pressures
  EXPECT_GT(flows.m(1, 3).v.v, 0.0);
  EXPECT_EQ(flows.m(1, 3).v.v,
            sys.path(1, 3).m_dot(q<si_time>(0.0), sys.volume(1), sys.volume(3)).v.v);
  EXPECT_EQ(flows.m(3, 1).v.v, 0.0);
  EXPECT_EQ(flows.m(2, 2).v.v, 1.0e-3);  // active diagonal: alpha m_dot_0
  EXPECT_EQ(flows.m(1, 1).v.v, 0.0);
  EXPECT_EQ(flows.m(2, 3).v.v, 0.0);  // inactive
  for (std::int32_t i = 1; i <= 3; ++i) {
    // The gas carries the enthalpy of the volume it leaves, so row i of the matrix uses h of
    // volume i whatever the destination.
    const double h = sys.volume(i).h_cv().v.v;
    for (std::int32_t j = 1; j <= 3; ++j) {
      EXPECT_EQ(flows.h(i, j).v.v, h * flows.m(i, j).v.v) << i << j;
    }
  }
  // The second term is c_p times the 50 K by which the chamber's 350 K exceeds 300 K.
  EXPECT_NEAR(flows.h(2, 1).v.v, chamber_to_barrel * (300190.0 + c_p_gas(dry_air, 0).v.v * 50.0),
              1e-6);
}

TEST(CvSystem, TotalsAreSumsInIndexOrder) {
  const cv_system_type sys = three_volumes();
  double m = 0.0, e = 0.0;
  // Adding floating-point numbers in another order can change the last bits. The loop therefore
  // follows the index order that the exact comparison below requires.
  for (const cv_type& v : sys.cv) {
    m = m + v.m_total().v.v;
    e = e + v.e_total().v.v;
  }
  EXPECT_EQ(sys.m_total_sys().v.v, m);
  EXPECT_EQ(sys.e_total_sys().v.v, e);
  // The barrel's kinetic energy counts: 0.5 * 0.01 kg * (30 m/s)^2.
  EXPECT_NEAR(e - (sys.volume(1).e + sys.volume(2).e).v.v, 4.5, 1e-9);

  // With a single volume the total must be that volume's own figure, unchanged by the summation.
  cv_system_type one = cv_system_type::with_size(1);
  one.volume(1) = sys.volume(2);
  EXPECT_EQ(one.m_total_sys().v.v, sys.volume(2).m_total().v.v);
  EXPECT_EQ(one.e_total_sys().v.v, sys.volume(2).e_total().v.v);

  // The totals take on the derivative count of the volumes they are summed from.
  const cv_system_type with_derivatives = three_volumes(2);
  EXPECT_EQ(with_derivatives.m_total_sys().n_d(), 2);
  EXPECT_EQ(with_derivatives.e_total_sys().n_d(), 2);
}

TEST(CvSystem, CopiesAreDeep) {
  const cv_system_type source = three_volumes(1);
  {
    // The copy lives in its own block, so it is destroyed before the source is examined. Shared
    // storage would show either as changed values or as memory already released.
    cv_system_type copy = source;
    copy.volume(1).m[0].v.v = 9.0;
    copy.volume(1).m[0].v.d(1) = 1.0;
    copy.path(2, 1).a_e.v.d(1) = 1.0;
    copy.path(2, 1).active = false;
  }
  EXPECT_NE(source.volume(1).m[0].v.v, 9.0);
  EXPECT_EQ(source.volume(1).m[0].v.d(1), 0.0);
  EXPECT_EQ(source.path(2, 1).a_e.v.d(1), 0.0);
  EXPECT_TRUE(source.path(2, 1).active);
  flow_matrices flows;
  source.calculate_flows(q<si_time>(0.0, 1), flows);
  // The path was made inactive in the copy alone, so the chamber must still feed the barrel in the
  // source.
  EXPECT_GT(flows.m(2, 1).v.v, 0.0);
}

}  // namespace
