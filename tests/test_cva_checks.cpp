// The run configuration and the checks made after every step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model_fixtures.hpp"

namespace {

using namespace quellan;
using fixtures::masses;
using fixtures::temperatures;
using support::q;

// Every ordered comparison with this value is false, which is how it slips past a limit test.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// ---- set_run_config -------------------------------------------------------------

TEST(SetRunConfig, StemIsCutOrPaddedTo128Characters) {
  // 200 characters, of which the first 128 are 100 'a' and 28 'b'. In the padded rows the blanks
  // make up the difference: 4 + 124 for "shot", 9 + 119 for " dir/shot", whose leading blank is
  // kept.
  const std::string long_stem = std::string(100, 'a') + std::string(100, 'b');
  const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {"shot", "shot" + std::string(124, ' ')},
      {long_stem, long_stem.substr(0, 128)},
      {std::string(128, 'x'), std::string(128, 'x')},
      {"", std::string(128, ' ')},
      {" dir/shot ", " dir/shot" + std::string(119, ' ')},
  };
  for (const auto& c : cases) {
    run_config_type config;
    set_run_config(config, c.given, 0);
    EXPECT_EQ(config.csv_file.padded(), c.stored) << "stem '" << c.given << "'";
  }
}

TEST(SetRunConfig, AbsentOptionsTakeTheirDefaultsWithTheGivenDerivativeCount) {
  // Without derivatives and with three, since the defaults have to be built with the count that is
  // passed in.
  for (const std::int32_t n_d : {0, 3}) {
    SCOPED_TRACE(n_d);
    run_config_type config;
    // Earlier contents are discarded.
    set_run_config(config, "old", 0,
                   {.write_csv = true,
                    .csv_interval = 7,
                    .t_stop = q<si_time>(2.0),
                    .dt = q<si_time>(0.5),
                    .check_conservation = false});
    // The call above gave each option a value other than its default, so anything left over from
    // it would show in the checks below.
    set_run_config(config, "shot", n_d);
    EXPECT_FALSE(config.write_csv);
    EXPECT_EQ(config.csv_interval, 10);
    EXPECT_EQ(config.t_stop.v.v, 0.5);
    EXPECT_EQ(config.dt.v.v, 1e-5);
    EXPECT_TRUE(config.check_conservation);
    // The counts are asserted first, because the loop reads derivatives 1 to n_d. A default is a
    // constant, so they are all zero.
    ASSERT_EQ(config.t_stop.n_d(), n_d);
    ASSERT_EQ(config.dt.n_d(), n_d);
    for (std::int32_t i = 1; i <= n_d; ++i) {
      EXPECT_EQ(config.t_stop.v.d(i), 0.0);
      EXPECT_EQ(config.dt.v.d(i), 0.0);
    }
  }
}

// A negative stop time and a negative interval are kept as they are. The given t_stop also keeps
// its own two derivatives, although the call passes a count of 0.
TEST(SetRunConfig, GivenOptionsAreStoredUnchecked) {
  si_time t_stop = si_time::constant(-1.0, 2);
  t_stop.v.d(2) = 4.0;
  run_config_type config;
  set_run_config(config, "shot", 0,
                 {.write_csv = true,
                  .csv_interval = -3,
                  .t_stop = t_stop,
                  .dt = q<si_time>(0.25),
                  .check_conservation = false});
  EXPECT_TRUE(config.write_csv);
  EXPECT_EQ(config.csv_interval, -3);
  EXPECT_EQ(config.t_stop.v.v, -1.0);
  ASSERT_EQ(config.t_stop.n_d(), 2);
  EXPECT_EQ(config.t_stop.v.d(2), 4.0);
  EXPECT_EQ(config.dt.v.v, 0.25);
  EXPECT_FALSE(config.check_conservation);
}

// ---- check_sys ------------------------------------------------------------------

// A relative change of the total mass by `relative`, put into the chamber.
void change_mass(cv_system_type& sys, double relative) {
  // The total is read before the chamber is touched, so the change is relative to the old total.
  // Adding a constant with the same derivative count changes the value and leaves the derivatives
  // as they were. With relative = 2e-5 the total grows by the factor 1 + 2e-5, and 2e-5 is the
  // figure check_sys should report.
  const double m0 = sys.m_total_sys().v.v;
  si_mass& m = sys.volume(2).m[0];
  m = m + si_mass::constant(relative * m0, m.n_d());
}

// A relative change of the total energy by `relative`, put into the chamber.
void change_energy(cv_system_type& sys, double relative) {
  // As for the mass: the old total sets the scale, and the constant leaves the derivatives of the
  // chamber's energy alone.
  const double e0 = sys.e_total_sys().v.v;
  si_energy& e = sys.volume(2).e;
  e = e + si_energy::constant(relative * e0, e.n_d());
}

// Moves the atmosphere's side of the barrel's mirror pair by a relative
// change of the position sum.
void change_position_sum(cv_system_type& sys, double relative) {
  // The sum of both positions is the scale, so moving one side by relative * s0 changes the sum by
  // exactly that fraction, up to rounding.
  const double s0 = sys.volume(1).x.v.v + sys.volume(3).x.v.v;
  si_length& x = sys.volume(3).x;
  x = x + si_length::constant(relative * s0, x.n_d());
}

// One change to a good state and the findings it should cause. The codes expected in this file are
// -1 to carry on, 0 for an exit, 1 for the stop time, 2 for negative mass, 3 for a temperature not
// above zero, 4 and 5 for the total mass and energy, 6 and 7 for their derivatives, 8 for the
// critical pressure and 9 for the position sum.
struct check_case {
  const char* name;
  // Works on copies made for the row, so rows do not influence one another. It may alter the
  // configuration as well as the state.
  std::function<void(cv_system_type&, run_config_type&)> change;
  double t;
  std::int32_t rc;
  std::vector<std::int32_t> i_cv;
  // Expected data of the changed state; empty for none.
  std::function<std::vector<double>(const cv_system_type&)> data;
  double data_tolerance = 0.0;  // 0: exact
};

const auto none = [](const cv_system_type&) { return std::vector<double>{}; };
// The inner lambda takes value by copy, because it is called long after this function has
// returned.
const auto only = [](double value) {
  return [value](const cv_system_type&) { return std::vector<double>{value}; };
};

// The rows pin down the order of the tests as much as the limits: several plant two faults at once
// and name the one that must be reported. Where a limit is approximate, one row lies clearly below
// it and another clearly above.
const check_case check_cases[] = {
    {"unchanged start", [](cv_system_type&, run_config_type&) {}, 1e-5, -1, {}, none},
    {"exit wins over a later negative mass",
     [](cv_system_type& s, run_config_type&) {
       s.volume(1).x = s.volume(1).x_stop;  // exactly at the exit counts
       // Volume 2 comes after volume 1, so the exit found first ends the search and this mass is
       // not reported.
       s.volume(2).m[0] = q<si_mass>(-1e-9);
     },
     1e-5,
     0,
     {1},
     none},
    {"exit of a mirror volume",
     [](cv_system_type& s, run_config_type&) { s.volume(3).x_stop = s.volume(3).x; },
     1e-5,
     0,
     {3},
     none},
    {"an earlier volume's failure wins over a later exit",
     [](cv_system_type& s, run_config_type&) {
       // A negative internal energy makes the temperature negative, which gives code 3 for volume
       // 1 before volume 3 is looked at.
       s.volume(1).e = q<si_energy>(-1.0);
       s.volume(3).x_stop = s.volume(3).x;
     },
     1e-5,
     3,
     {1},
     temperatures},
    {"negative mass before a later negative temperature",
     [](cv_system_type& s, run_config_type&) {
       // Two different faults in two volumes: the one in the lower-numbered volume decides the
       // code, and volume 3 does not appear in the list.
       s.volume(2).m[0] = q<si_mass>(-1e-9);
       s.volume(3).temp_const = q<si_temperature>(-5.0);
     },
     1e-5,
     2,
     {2},
     masses},
    {"negative masses are all listed",
     [](cv_system_type& s, run_config_type&) {
       // Here both volumes have the same fault. The search does not stop at the first one, so the
       // list holds 1 and 3.
       s.volume(1).m[0] = q<si_mass>(-1e-9);
       s.volume(3).m[0] = q<si_mass>(-2e-9);
     },
     1e-5,
     2,
     {1, 3},
     masses},
    {"temperature of exactly 0 K",
     [](cv_system_type& s, run_config_type&) { s.volume(3).temp_const = q<si_temperature>(0.0); },
     1e-5,
     3,
     {3},
     temperatures},
    {"critical pressure reached exactly",
     [](cv_system_type& s, run_config_type&) {
       // One species: the pseudo-critical pressure is the species' own.
       s.volume(1).gas[0].p_crit = s.volume(1).p_cv().v.v;
     },
     1e-5,
     8,
     {1},
     [](const cv_system_type& s) {
       // The atmosphere's entry is left open.
       return std::vector<double>{s.volume(1).p_cv().v.v, s.volume(2).p_cv().v.v};
     }},
    {"critical pressure exceeded in two volumes",
     [](cv_system_type& s, run_config_type&) {
       // A limit far below the pressure of either volume, so both must be listed and not just the
       // first.
       s.volume(1).gas[0].p_crit = 1000.0;
       s.volume(2).gas[0].p_crit = 1000.0;
     },
     1e-5,
     8,
     {1, 2},
     [](const cv_system_type& s) {
       // Two values for a system of three volumes: the test compares as many entries as are given
       // here and checks the full length separately.
       return std::vector<double>{s.volume(1).p_cv().v.v, s.volume(2).p_cv().v.v};
     }},
    {"critical pressure one spacing above the pressure",
     [](cv_system_type& s, run_config_type&) {
       // nextafter gives the next larger double, the smallest margin there is. Together with the
       // row where equality counts as reached, this places the limit exactly at the pressure.
       s.volume(2).gas[0].p_crit = std::nextafter(s.volume(2).p_cv().v.v, 1e300);
     },
     1e-5,
     -1,
     {},
     none},
    {"constant-state volumes have no critical pressure",
     [](cv_system_type& s, run_config_type&) { s.volume(3).gas[0].p_crit = 1.0; },
     1e-5,
     -1,
     {},
     none},
    {"position sum changed by 2e-12",
     [](cv_system_type& s, run_config_type&) { change_position_sum(s, 2e-12); },
     1e-5,
     9,
     {1},
     only(2e-12),
     1e-15},
    {"position sum changed by 0.5e-12",
     [](cv_system_type& s, run_config_type&) { change_position_sum(s, 0.5e-12); },
     1e-5,
     -1,
     {},
     none},
    {"mass is tested before energy",
     [](cv_system_type& s, run_config_type&) {
       // Both totals are off. Code 4 with the mass figure shows that the energy was not reported
       // in its place.
       change_mass(s, 2e-5);
       change_energy(s, 1e-3);
     },
     1e-5,
     4,
     {},
     only(2e-5),
     1e-15},
    {"mass changed by 0.5e-5",
     [](cv_system_type& s, run_config_type&) { change_mass(s, 0.5e-5); },
     1e-5,
     -1,
     {},
     none},
    {"energy changed by 1e-3",
     [](cv_system_type& s, run_config_type&) { change_energy(s, 1e-3); },
     1e-5,
     5,
     {},
     only(1e-3),
     1e-15},
    {"energy changed by 0.5e-4",
     [](cv_system_type& s, run_config_type&) { change_energy(s, 0.5e-4); },
     1e-5,
     -1,
     {},
     none},
    {"state checks win over conservation",
     [](cv_system_type& s, run_config_type&) {
       // The energy error alone would give code 5, as an earlier row shows. The negative
       // temperature is found first and hides it.
       change_energy(s, 1e-3);
       s.volume(3).temp_const = q<si_temperature>(-1.0);
     },
     1e-5,
     3,
     {3},
     temperatures},
    {"conservation unchecked",
     [](cv_system_type& s, run_config_type& c) {
       // Either change would be reported if the check were on, so -1 can come only from the
       // switch.
       change_mass(s, 2e-5);
       change_energy(s, 1e-3);
       c.check_conservation = false;
     },
     1e-5,
     -1,
     {},
     none},
    {"conservation unchecked at t_stop",
     [](cv_system_type& s, run_config_type& c) {
       // The switch turns off the conservation tests but not the comparison with the stop time, so
       // the result is 1 and not -1.
       change_mass(s, 2e-5);
       c.check_conservation = false;
     },
     0.5,
     1,
     {},
     none},
    {"time exactly t_stop", [](cv_system_type&, run_config_type&) {}, 0.5, 1, {}, none},
    {"time just below t_stop",
     [](cv_system_type&, run_config_type&) {},
     std::nextafter(0.5, 0.0),
     -1,
     {},
     none},
    {"a failure at t_stop reports the failure",
     [](cv_system_type& s, run_config_type&) { change_energy(s, 1e-3); },
     0.75,
     5,
     {},
     only(1e-3),
     1e-15},
    {"a position that is not a number fails no test",
     [](cv_system_type& s, run_config_type&) { s.volume(1).x = q<si_length>(nan_value); },
     1e-5,
     -1,
     {},
     none},
};

TEST(CheckSys, ReturnCodesInTheirOrderWithVolumesAndData) {
  // Serves as the reference for every row and as the source of each row's copy, so it must stay
  // unchanged.
  const cv_system_type start = fixtures::pneumatic();
  for (const check_case& c : check_cases) {
    SCOPED_TRACE(c.name);
    cv_system_type sys = start;
    run_config_type config = fixtures::shot_config("shot");
    c.change(sys, config);
    run_status_type status;
    // Stale findings are planted so that a row expecting empty lists fails if check_sys does not
    // clear them.
    status.i_cv = {7, 8};  // earlier findings are discarded
    status.data = {1.0};
    // 42 differs from every time in the table, so a write to status.t would be noticed at the end
    // of the row.
    status.t = q<si_time>(42.0);
    check_sys(sys, start, q<si_time>(c.t), config, status);
    EXPECT_EQ(status.rc, c.rc);
    EXPECT_EQ(status.i_cv, c.i_cv);
    // The expected values are computed from the changed state, since some of them are the masses,
    // temperatures or pressures of that state.
    const std::vector<double> data = c.data(sys);
    // Code 8 has an entry for every volume; only those of ideal gases are given.
    ASSERT_EQ(status.data.size(), c.rc == 8 ? sys.cv.size() : data.size());
    for (std::size_t k = 0; k < data.size(); ++k) {
      // Values copied from the state must match bit for bit. Relative changes come from a
      // subtraction of nearly equal totals and need a tolerance.
      if (c.data_tolerance == 0.0) {
        EXPECT_EQ(status.data[k], data[k]) << "data(" << k + 1 << ")";
      } else {
        EXPECT_NEAR(status.data[k], data[k], c.data_tolerance) << "data(" << k + 1 << ")";
      }
    }
    EXPECT_EQ(status.t.v.v, 42.0);  // the time is the driver's
  }
}

// The same status goes through a failing call and then a good one. The code, the volume list and
// the data of the first call must all be gone after the second.
TEST(CheckSys, KeepsNoStateBetweenCalls) {
  const cv_system_type start = fixtures::pneumatic();
  cv_system_type bad = start;
  change_energy(bad, 1e-3);
  const run_config_type config = fixtures::shot_config("shot");
  run_status_type status;
  check_sys(bad, start, q<si_time>(1e-5), config, status);
  ASSERT_EQ(status.rc, 5);
  check_sys(start, start, q<si_time>(1e-5), config, status);
  EXPECT_EQ(status.rc, -1);
  EXPECT_TRUE(status.i_cv.empty());
  EXPECT_TRUE(status.data.empty());
}

// ---- Derivative checks ------------------------------------------------------------

TEST(CheckSys, DerivativesOfTheTotalsAreTestedAfterTheirValues) {
  // The rows fix an order that the code numbers do not show: the mass derivatives (6) come before
  // the energy value (5), and that comes before the energy derivatives (7). The data for 6 and 7
  // are a magnitude without its sign and the index of the direction, counted from 1: {0, 2e-8,
  // -3e-8} gives {3e-8, 3}.
  const struct {
    const char* name;
    std::vector<double> mass_derivatives;    // of the chamber's mass
    std::vector<double> energy_derivatives;  // of the chamber's energy
    // Relative to the total energy, as in change_energy; 0 leaves the value alone.
    double energy_change;
    std::int32_t rc;
    // Left empty for code 5, whose single figure is compared with energy_change instead.
    std::vector<double> data;
  } cases[] = {
      {"largest magnitude and its index", {0.0, 2e-8, -3e-8}, {}, 0.0, 6, {3e-8, 3.0}},
      {"first of equal magnitudes", {-2e-8, 2e-8, 0.0}, {}, 0.0, 6, {2e-8, 1.0}},
      {"not-a-number entries are passed over", {nan_value, 2e-8, 0.0}, {}, 0.0, 6, {2e-8, 2.0}},
      {"mass limit is strict", {1e-8, 0.0, 0.0}, {}, 0.0, -1, {}},
      {"mass derivative before the energy value", {0.0, 0.0, 2e-8}, {}, 1e-3, 6, {2e-8, 3.0}},
      {"energy derivative", {}, {0.0, -2e-5, 1e-5}, 0.0, 7, {2e-5, 2.0}},
      {"energy value before its derivative", {}, {2e-5, 0.0, 0.0}, 1e-3, 5, {}},
      {"energy limit is strict", {}, {1e-5, -1e-5, 0.0}, 0.0, -1, {}},
  };
  // Three directions, so the lists of three entries above fill every derivative of the chamber's
  // mass or energy.
  const cv_system_type start = fixtures::with_directions(fixtures::pneumatic(), 3);
  const run_config_type config = fixtures::shot_config("shot");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv_system_type sys = start;
    for (std::size_t k = 0; k < c.mass_derivatives.size(); ++k) {
      // Entry k of the list belongs to direction k + 1. An empty list skips the loop and keeps the
      // derivatives of the start.
      sys.volume(2).m[0].v.d(static_cast<std::int32_t>(k + 1)) = c.mass_derivatives[k];
    }
    for (std::size_t k = 0; k < c.energy_derivatives.size(); ++k) {
      sys.volume(2).e.v.d(static_cast<std::int32_t>(k + 1)) = c.energy_derivatives[k];
    }
    // The added constant has zero derivatives, so the ones set just before survive this step.
    if (c.energy_change != 0.0) change_energy(sys, c.energy_change);
    run_status_type status;
    check_sys(sys, start, q<si_time>(1e-5), config, status);
    EXPECT_EQ(status.rc, c.rc);
    EXPECT_TRUE(status.i_cv.empty());
    // The reported energy change carries rounding from the two totals, so it is compared with a
    // tolerance. The other rows must match exactly, including the index stored as a double.
    if (c.rc == 5) {
      ASSERT_EQ(status.data.size(), 1u);
      EXPECT_NEAR(status.data[0], c.energy_change, 1e-15);
    } else {
      EXPECT_EQ(status.data, c.data);
    }
  }
}

}  // namespace
