// The run driver and the refinement of the exit step, on launcher models
// assembled in code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "heap_counter.hpp"
#include "model_fixtures.hpp"
#include "records.hpp"
#include "text_forms.hpp"

namespace {

using namespace quellan;
using fixtures::masses;
using fixtures::temperatures;
using support::q;
using support::same_bits;

// The final state and status of a run together with what it wrote, so that tests can hold the file
// against the results in memory.
struct shot {
  cv_system_type out;
  run_status_type status;
  std::vector<std::string> lines;  // of the history file, if one was written
};

// The config holds the stem of the file name and the suffix is added here, as run does. With
// write_csv off nothing is read and lines stays empty, so such tests may pass a stem that does not
// exist.
shot run_shot(const cv_system_type& sys, const run_config_type& config) {
  shot s;
  run(sys, s.out, config, s.status);
  if (config.write_csv) {
    s.lines =
        support::crlf_records(support::read_file(std::string(config.csv_file.trimmed()) + ".csv"));
  }
  return s;
}

// 64-bit FNV-1a of a text.
std::uint64_t fingerprint(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325u;
  // The cast matters where char is signed: a byte above 127 would be extended with ones and change
  // the upper bits of the hash. The product wraps modulo 2^64, which unsigned arithmetic defines.
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return h;
}

// Times are scaled by the same multiplication as in the history; a division by 0.001 can round to
// another last digit and break the text comparison.
std::string time_cell(const si_time& t) { return std::string(general_real_text(t.v.v * 1000.0)); }

// Every data line but the last carries -1, the last the final code, and the
// last line is the final state at the final time.
void expect_history_lines(const shot& s) {
  // Three lines are the least a run can leave: header, initial state and final state. A failed
  // ASSERT returns from this helper and not from the test that called it.
  ASSERT_GE(s.lines.size(), 3u);
  const std::size_t titles = support::titles(s.lines[0]).size();
  for (std::size_t i = 1; i < s.lines.size(); ++i) {
    const std::vector<std::string> cells = support::cells(s.lines[i]);
    ASSERT_EQ(cells.size(), titles) << "line " << i + 1;
    const bool last = i + 1 == s.lines.size();
    EXPECT_EQ(cells.back(), last ? std::string(integer_text(s.status.rc)) : "-1")
        << "line " << i + 1;
  }
  EXPECT_EQ(support::cells(s.lines[1])[0], "0.0000000000000000");
  const std::vector<std::string> final_cells = support::cells(s.lines.back());
  EXPECT_EQ(final_cells[0], time_cell(s.status.t));
  // Cell 3 follows time, total mass and total energy. It is the position of volume 1 as long as
  // that volume is a normal one, whose cells start with x.
  EXPECT_EQ(final_cells[3], std::string(general_real_text(s.out.volume(1).x.v.v)));
}

// A barrel whose projectile is held at a constant speed (immovable boundary
// given a velocity), its atmosphere following; the valve is shut.
cv_system_type constant_velocity(double v) {
  cv_system_type sys = fixtures::pneumatic();
  // Both directions of the valve are shut, so no gas passes between barrel and chamber.
  sys.path(1, 2).active = false;
  sys.path(2, 1).active = false;
  // A zero inverse mass turns any force into zero acceleration, so the speed set on the next line
  // holds for the whole run.
  sys.volume(1).m_inv = q<si_inverse_mass>(0.0);
  sys.volume(1).x_dot = q<si_velocity>(v);
  // The atmosphere gets the opposite speed, which keeps the sum of the two positions constant, as
  // the position check demands.
  sys.volume(3).x_dot = q<si_velocity>(-v);
  return sys;
}

// ---- Complete shots -----------------------------------------------------------------

TEST(Run, CompleteShotsOfBothModels) {
  // Times and speeds are hexadecimal literals, so they name one double exactly. The line counts
  // follow from the exit times: 5.27 ms is 527 whole steps of 1e-5 s, giving 52 periodic lines at
  // every tenth step, plus header, initial and final line, 55 in all. The spring piston with 1631
  // steps has 163 + 3 = 166.
  const struct {
    const char* name;
    std::function<cv_system_type()> build;
    double exit_time;
    double muzzle_velocity;
    const char* muzzle_text;
    std::size_t lines;
    std::uint64_t history;  // fingerprint of the whole file
  } cases[] = {
      {"pneumatic", [] { return fixtures::pneumatic(); }, 0x1.598f188f4eadep-8,
       0x1.2977aa23ad5cdp+7, "148.73", 55, 0x656e81785131b99eu},
      {"spring piston", [] { return fixtures::springer(); }, 0x1.0b4e7df27a3bep-6,
       0x1.b3067b88b2112p+6, "108.76", 166, 0xaf84062e0e71e5e9u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::temp_dir dir;
    const cv_system_type start = c.build();
    const shot s = run_shot(start, fixtures::shot_config(dir.file("shot")));
    // Every cell of every line, bit for bit as the arithmetic gives it.
    EXPECT_EQ(fingerprint(support::read_file(dir.file("shot.csv"))), c.history);
    EXPECT_EQ(s.status.rc, 0);
    EXPECT_EQ(s.status.i_cv, std::vector<std::int32_t>{1});
    EXPECT_TRUE(s.status.data.empty());
    EXPECT_EQ(s.status.t.v.v, c.exit_time);
    const cv_type& barrel = s.out.volume(1);
    EXPECT_EQ(barrel.x_dot.v.v, c.muzzle_velocity);
    EXPECT_EQ(std::string(two_decimal_text(barrel.x_dot.v.v)), c.muzzle_text);
    // The exit position is met within a small tolerance and not bit for bit, because the
    // refinement stops once it is close enough.
    EXPECT_NEAR(barrel.x.v.v, barrel.x_stop.v.v, 1e-14);

    EXPECT_EQ(s.lines.size(), c.lines);
    expect_history_lines(s);
    // The second data line is the state after ten steps, at the summed time.
    EXPECT_EQ(support::cells(s.lines[2])[0], time_cell(fixtures::time_after(10, 1e-5)));
  }
}

TEST(Run, RealShotsConserveMassAndEnergyWithoutTheChecks) {
  const cv_system_type models[] = {fixtures::pneumatic(), fixtures::springer()};
  for (const cv_system_type& start : models) {
    const support::temp_dir dir;
    // With the checks off, run does not end the shot for a drifting total, so the drift has to be
    // measured here. An interval of 1 records each step, which keeps a short excursion from
    // falling between two lines.
    const shot s =
        run_shot(start, fixtures::shot_config(dir.file("shot"), 1e-5,
                                              {.csv_interval = 1, .check_conservation = false}));
    ASSERT_EQ(s.status.rc, 0);
    // The shorter shot takes 527 steps, so fewer lines would mean that the interval was not
    // honoured or the run ended early.
    ASSERT_GT(s.lines.size(), 500u);
    // Totals of every step, as the history records them.
    const double m0 = std::stod(support::cells(s.lines[1])[1]);
    const double e0 = std::stod(support::cells(s.lines[1])[2]);
    double worst_m = 0.0, worst_e = 0.0;
    for (std::size_t i = 2; i < s.lines.size(); ++i) {
      const std::vector<std::string> cells = support::cells(s.lines[i]);
      worst_m = std::max(worst_m, std::fabs(std::stod(cells[1]) - m0) / m0);
      worst_e = std::max(worst_e, std::fabs(std::stod(cells[2]) - e0) / e0);
    }
    EXPECT_LE(worst_m, 1e-5);
    EXPECT_LE(worst_e, 1e-4);
    EXPECT_GT(worst_e, 0.0);  // the totals were really read
  }
}

// ---- Lines of the history ----------------------------------------------------------------

TEST(Run, HistoryLinesForOutcomesAfterGivenSteps) {
  // The last step gets the final line in place of a periodic one: 20 steps at interval 10 record
  // step 10 alone. Intervals of zero or below turn the periodic lines off but leave the initial
  // and the final line.
  const struct {
    int steps;
    std::int32_t interval;
    std::vector<int> recorded;  // steps that get a periodic line
  } cases[] = {
      {1, 10, {}}, {20, 10, {10}}, {25, 10, {10, 20}}, {3, 1, {1, 2}}, {25, 0, {}}, {25, -3, {}},
  };
  const cv_system_type start = fixtures::pneumatic();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << " steps, interval " << c.interval);
    const support::temp_dir dir;
    // The stop time is summed step by step as the run sums its own time. A product such as 25 *
    // 1e-5 can differ in the last bit and make the run stop one step later or earlier.
    const si_time t_end = fixtures::time_after(c.steps, 1e-5);
    const shot s =
        run_shot(start, fixtures::shot_config(dir.file("shot"), 1e-5,
                                              {.csv_interval = c.interval, .t_stop = t_end}));
    EXPECT_EQ(s.status.rc, 1);
    EXPECT_TRUE(s.status.i_cv.empty());
    EXPECT_TRUE(same_bits(s.status.t.v.v, t_end.v.v));
    // The expected state comes from advancing the same start by the same number of steps outside
    // run, so recording must not influence the result.
    EXPECT_TRUE(fixtures::same_state(s.out, fixtures::advance(start, c.steps, 1e-5).sys));
    ASSERT_EQ(s.lines.size(), 3 + c.recorded.size());
    expect_history_lines(s);
    for (std::size_t j = 0; j < c.recorded.size(); ++j) {
      EXPECT_EQ(support::cells(s.lines[2 + j])[0],
                time_cell(fixtures::time_after(c.recorded[j], 1e-5)));
    }
  }
}

TEST(Run, HistoryOffLeavesAnExistingFileAlone) {
  const support::temp_dir dir;
  const std::string stem = dir.file("shot");
  // Opening the file for a new history would lose this text, so its survival shows that the file
  // was not touched.
  support::write_file(stem + ".csv", "keep\r\n");
  const shot s =
      run_shot(fixtures::pneumatic(),
               fixtures::shot_config(
                   stem, 1e-5, {.write_csv = false, .t_stop = fixtures::time_after(3, 1e-5)}));
  EXPECT_EQ(s.status.rc, 1);
  EXPECT_EQ(support::read_file(stem + ".csv"), "keep\r\n");
}

// ---- Return codes ----------------------------------------------------------------------

TEST(Run, EachOutcomeEndsTheRunWithItsStatus) {
  using data_of =
      std::function<std::vector<double>(const cv_system_type& out, const cv_system_type& start)>;
  // Expected data are computed from the final and initial states, so the table holds no numbers
  // that depend on the arithmetic. This one serves the outcome that reports no data.
  const data_of no_data = [](const cv_system_type&, const cv_system_type&) {
    return std::vector<double>{};
  };
  // Each row breaks one condition and leaves the run to find it. Codes that belong to volumes list
  // them in i_cv, while the energy code concerns the whole system and lists none. Its error builds
  // up slowly: the atmosphere of double area passes the limit after 82 steps, where most other
  // rows fail in the first.
  const struct {
    const char* name;
    std::function<cv_system_type()> build;
    double dt;
    std::int32_t rc;
    std::vector<std::int32_t> i_cv;
    int steps;  // after which the code is raised; 0 for a refined exit
    data_of data;
  } cases[] = {
      {"negative mass: the largest step overshoots in the spring piston",
       [] { return fixtures::springer(); },
       0.01,
       2,
       {1},
       1,
       [](const cv_system_type& out, const cv_system_type&) { return masses(out); }},
      {"temperature: an atmosphere at 0 K",
       [] {
         cv_system_type sys = fixtures::pneumatic();
         sys.volume(3).temp_const = q<si_temperature>(0.0);
         return sys;
       },
       1e-5,
       3,
       {3},
       1,
       [](const cv_system_type& out, const cv_system_type&) { return temperatures(out); }},
      {"energy: an atmosphere wider than the bore it follows",
       [] {
         cv_system_type sys = fixtures::pneumatic();
         sys.volume(3).csa = 2.0 * sys.volume(3).csa;
         return sys;
       },
       1e-5,
       5,
       {},
       82,
       [](const cv_system_type& out, const cv_system_type& start) {
         const double e0 = start.e_total_sys().v.v;
         return std::vector<double>{std::fabs(out.e_total_sys().v.v - e0) / e0};
       }},
      {"critical pressure: a chamber filled beyond it",
       [] {
         group_values in = fixtures::pneumatic_inputs();
         in.set("p_chamber", 4000.0);
         return build_pneumatic(in);
       },
       1e-5,
       8,
       {2},
       1,
       [](const cv_system_type& out, const cv_system_type&) {
         return std::vector<double>{out.volume(1).p_cv().v.v, out.volume(2).p_cv().v.v};
       }},
      {"position sum: a partner that does not follow",
       [] {
         cv_system_type sys = fixtures::pneumatic();
         cv_type& atmosphere = sys.volume(3);
         atmosphere = cv_type::set_const("atmosphere", atmosphere.csa, atmosphere.p_const,
                                         atmosphere.temp_const, {dry_air}, {q<unitless>(1.0)}, 1,
                                         {.type = NORMAL_CV});
         return sys;
       },
       1e-5,
       9,
       {1},
       1,
       [](const cv_system_type& out, const cv_system_type& start) {
         const double s0 = start.volume(1).x.v.v + start.volume(3).x.v.v;
         const double s = out.volume(1).x.v.v + out.volume(3).x.v.v;
         return std::vector<double>{std::fabs(s - s0) / s0};
       }},
      {"not finite: the largest step overshoots in the pneumatic model",
       [] { return fixtures::pneumatic(); },
       0.01,
       10,
       {1, 2, 3},
       0,
       no_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::temp_dir dir;
    const cv_system_type start = c.build();
    const shot s = run_shot(start, fixtures::shot_config(dir.file("shot"), c.dt));
    EXPECT_EQ(s.status.rc, c.rc);
    EXPECT_EQ(s.status.i_cv, c.i_cv);
    const std::vector<double> data = c.data(s.out, start);
    // Code 8 has an entry for every volume; only those of ideal gases are given.
    ASSERT_EQ(s.status.data.size(), c.rc == 8 ? s.out.cv.size() : data.size());
    for (std::size_t k = 0; k < data.size(); ++k) {
      // The expected value is computed anew here and may round differently, so a few units in the
      // last place are allowed.
      EXPECT_DOUBLE_EQ(s.status.data[k], data[k]) << "data(" << k + 1 << ")";
    }
    // Rows with zero steps skip this comparison, since their final state is not that of a whole
    // number of plain steps.
    if (c.steps > 0) {
      // The state and time at the end of the step that raised the code.
      EXPECT_TRUE(same_bits(s.status.t.v.v, fixtures::time_after(c.steps, c.dt).v.v));
      EXPECT_TRUE(fixtures::same_state(s.out, fixtures::advance(start, c.steps, c.dt).sys));
    }
    expect_history_lines(s);
    // One step does not reach the first periodic line, which leaves header, initial and final
    // line.
    if (c.steps == 1) {
      EXPECT_EQ(s.lines.size(), 3u);
    }
  }
}

// ---- Exit refinement ---------------------------------------------------------------------

TEST(Run, ConstantVelocityBoundaryExitsAtItsExitPositionOnTime) {
  const double v = 47.0;
  const cv_system_type start = constant_velocity(v);
  const double x0 = start.volume(1).x.v.v;
  const double x_stop = start.volume(1).x_stop.v.v;
  // Doubles from 0.25 up to 0.5 are 2^-54 apart, and the tolerance below is valid for that range
  // alone. A changed fixture would stop here instead of giving a misleading tolerance.
  ASSERT_TRUE(x_stop >= 0.25 && x_stop < 0.5);
  const double tol = 100.0 * std::ldexp(1.0, -54);  // 100 spacings of doubles at x_stop
  const run_config_type config =
      fixtures::shot_config("unused", 1e-5, {.write_csv = false, .check_conservation = false});

  // The refinement alone, from the step that crosses x_stop.
  const int before = static_cast<int>((x_stop - x0) / v / 1e-5);
  const fixtures::state_at old_state = fixtures::advance(start, before, 1e-5);
  cv_system_type crossed;
  time_step(old_state.sys, old_state.t, config.dt, crossed);
  // The two asserts make sure that the pair of states encloses the exit position, which the
  // refinement needs; rounding in the step count could otherwise shift the pair by one step.
  ASSERT_LT(old_state.sys.volume(1).x.v.v, x_stop);
  ASSERT_GE(crossed.volume(1).x.v.v, x_stop);
  si_time t_exit;
  cv_system_type refined;
  step_workspace work;
  sys_interp(old_state.t, 1, old_state.sys, crossed, config, t_exit, refined, work);
  EXPECT_NEAR(refined.volume(1).x.v.v, x_stop, tol);
  // At constant speed the position is linear in time, so the exit lies exactly the remaining
  // distance divided by v after the old state.
  const double expected = old_state.t.v.v + (x_stop - old_state.sys.volume(1).x.v.v) / v;
  EXPECT_NEAR(t_exit.v.v, expected, 1e-15);

  // The whole run ends there too.
  const shot s = run_shot(start, config);
  EXPECT_EQ(s.status.rc, 0);
  EXPECT_EQ(s.status.i_cv, std::vector<std::int32_t>{1});
  // The run takes the same steps and the same refinement as above, so its results must agree in
  // every bit. The analytic time on the next line gets a tolerance instead, because the run sums
  // its time over many steps.
  EXPECT_TRUE(same_bits(s.status.t.v.v, t_exit.v.v));
  EXPECT_NEAR(s.status.t.v.v, (x_stop - x0) / v, 1e-12 * (x_stop - x0) / v);
  EXPECT_TRUE(fixtures::same_state(s.out, refined));
  EXPECT_EQ(s.out.volume(1).x_dot.v.v, v);
}

// A piston on a spring between two reservoirs at the same pressure, swinging
// about x = 1 m with an amplitude of 0.01 m; it reaches its exit position
// near the top of the swing.
cv_system_type oscillator(double x_stop) {
  cv_system_type sys = cv_system_type::with_size(2);
  const si_area csa = circle_area(q<si_length>(0.025));
  const si_pressure p = q<si_pressure>(101325.0);
  const si_temperature temp = q<si_temperature>(288.15);
  cv_type& piston = sys.volume(1);
  // The same pressure acts on both sides of the same area, so the spring alone drives the piston.
  // It starts at the middle of the swing with 1 m/s.
  piston = cv_type::set_const("tube", csa, p, temp, {dry_air}, {q<unitless>(1.0)}, 2,
                              {.type = NORMAL_CV, .x_dot = q<si_velocity>(1.0)});
  // A mass of 0.15 kg on 1500 N/m gives sqrt(1500 / 0.15) = 100 rad/s, and a starting speed of 1
  // m/s then gives the amplitude 1 / 100 = 0.01 m.
  piston.m_inv = q<si_inverse_mass>(1.0 / 0.15);
  piston.k = q<si_stiffness>(1500.0);
  // The spring force depends on x + delta_pre, so -1 puts the relaxed position at x = 1 m.
  piston.delta_pre = q<si_length>(-1.0);
  piston.x_stop = q<si_length>(x_stop);
  sys.volume(2) = cv_type::set_const("air", csa, p, temp, {dry_air}, {q<unitless>(1.0)}, 1);
  return sys;
}

TEST(Run, RefinedStateIsCheckedAgainAndAnExitNotPlacedIsNoSuccess) {
  // With so long a step the secant search ends short of the exit position.
  const cv_system_type start = oscillator(1.0096596);
  const auto config = [](const si_time& t_stop) {
    return fixtures::shot_config(
        "unused", 0.008, {.write_csv = false, .t_stop = t_stop, .check_conservation = false});
  };
  const shot free_run = run_shot(start, config(q<si_time>(0.5)));
  // The state of the tenth and last re-integration.
  EXPECT_EQ(free_run.status.t.v.v, 0x1.b0028e4910a1ap-7);
  EXPECT_EQ(free_run.out.volume(1).x.v.v, 0x1.02790d216484bp+0);
  ASSERT_LT(free_run.out.volume(1).x.v.v, start.volume(1).x_stop.v.v);
  // Short of the exit and no other finding: no muzzle state.
  EXPECT_EQ(free_run.status.rc, 11);
  EXPECT_EQ(free_run.status.i_cv, std::vector<std::int32_t>{1});
  EXPECT_TRUE(free_run.status.data.empty());
  const double t_exit = free_run.status.t.v.v;
  // The refined time falls into the second step. The first one ends at 0.008 s, before the stop
  // times used below, so these are met by the second step and not earlier.
  ASSERT_GT(t_exit, 0.008);

  // t_stop inside the last step, reached by the refined time: code 1
  // replaces the exit, and nothing of the step check is left.
  const shot at_stop = run_shot(start, config(q<si_time>(t_exit)));
  EXPECT_EQ(at_stop.status.rc, 1);
  EXPECT_TRUE(at_stop.status.i_cv.empty());
  EXPECT_TRUE(at_stop.status.data.empty());
  EXPECT_EQ(at_stop.status.t.v.v, t_exit);
  EXPECT_TRUE(fixtures::same_state(at_stop.out, free_run.out));

  // t_stop just after the refined time: the unplaced exit is reported.
  const shot after_stop = run_shot(start, config(q<si_time>(std::nextafter(t_exit, 1.0))));
  EXPECT_EQ(after_stop.status.rc, 11);
  EXPECT_EQ(after_stop.status.i_cv, std::vector<std::int32_t>{1});
}

TEST(Run, ExitIsASuccessOnlyWhereTheRefinementPlacedIt) {
  // The same oscillator succeeds or fails by its step size alone. The third row makes the chamber
  // so narrow for its volume that it is longer than its exit position from the start; no step
  // crosses that position, and the volume reported is 2.
  const struct {
    const char* name;
    std::function<cv_system_type()> build;
    double dt;
    std::int32_t rc;
    std::int32_t i_exit;
  } cases[] = {
      {"a search that converges", [] { return oscillator(1.0096596); }, 0.001, 0, 1},
      {"a search that ends short", [] { return oscillator(1.0096596); }, 0.008, 11, 1},
      {"a chamber past its exit from the start",
       [] {
         group_values in = fixtures::pneumatic_inputs();
         in.set("d_chamber", 0.001);
         in.set("vol_chamber", 1.0);
         return build_pneumatic(in);
       },
       1e-5, 11, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::temp_dir dir;
    const shot s = run_shot(
        c.build(), fixtures::shot_config(dir.file("shot"), c.dt, {.check_conservation = false}));
    EXPECT_EQ(s.status.rc, c.rc);
    EXPECT_EQ(s.status.i_cv, std::vector<std::int32_t>{c.i_exit});
    EXPECT_TRUE(s.status.data.empty());
    const cv_type& exiting = s.out.volume(c.i_exit);
    // The tolerance grows with the exit position: between 1 and 2 the spacing is 2^-52, so 100
    // spacings are about 2.2e-14 m.
    const double tol = 100.0 * spacing(exiting.x_stop.v.v);
    // The comparison works in both directions: a success must be placed within the tolerance, and
    // a code 11 must not be.
    EXPECT_EQ(std::fabs(exiting.x.v.v - exiting.x_stop.v.v) < tol, c.rc == 0);
    expect_history_lines(s);
  }
}

TEST(SysInterp, BoundaryThatMovesLessThanTheToleranceReturnsTheFullStep) {
  cv_system_type old_state = fixtures::pneumatic();
  const double x_stop = old_state.volume(1).x_stop.v.v;
  ASSERT_TRUE(x_stop >= 0.25 && x_stop < 0.5);
  const double spacing = std::ldexp(1.0, -54);  // of doubles at x_stop
  // Old and new position lie on either side of the exit in both rounds: 50 spacings below it, and
  // 49 or 51 above. Multiples of the spacing are exact here, so the distance moved is exactly 99
  // or 101 spacings.
  old_state.volume(1).x = q<si_length>(x_stop - 50 * spacing);
  const run_config_type config = fixtures::shot_config("unused", 1e-5);
  for (const int moved : {99, 101}) {  // spacings moved in the step; the tolerance is 100
    SCOPED_TRACE(moved);
    cv_system_type new_state = old_state;
    new_state.volume(1).x = q<si_length>(x_stop + (moved - 50) * spacing);
    // A mark that no re-integration from the old state would reproduce.
    new_state.volume(2).e = new_state.volume(2).e + q<si_energy>(1.0);
    si_time t;
    // The output starts with another number of volumes, so it must be replaced as a whole and not
    // filled in place.
    cv_system_type out = cv_system_type::with_size(1);
    step_workspace work;
    sys_interp(q<si_time>(0.125), 1, old_state, new_state, config, t, out, work);
    // Below the tolerance the new state comes back unchanged, mark included, with the time of the
    // full step. Above it the state is integrated again from the old one, which loses the mark and
    // ends earlier.
    if (moved < 100) {
      EXPECT_TRUE(fixtures::same_state(out, new_state));
      EXPECT_EQ(t.v.v, 0.125 + 1e-5);
    } else {
      EXPECT_FALSE(fixtures::same_state(out, new_state));
      EXPECT_LT(t.v.v, 0.125 + 1e-5);
    }
  }
}

// ---- The history file cannot be opened or written ------------------------------------------

TEST(Run, HistoryFileThatCannotBeOpenedEndsTheRunBeforeAnyStep) {
  const support::temp_dir dir;
  // A regular file where the path needs a directory gives ENOTDIR, and a directory that has the
  // full name of the history file gives EISDIR when opened for writing.
  support::write_file(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "dir.csv");
  const struct {
    std::string stem;
    int error_number;
  } cases[] = {
      {dir.file("missing/shot"), ENOENT},
      {dir.file("file/shot"), ENOTDIR},
      {dir.file("dir"), EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    // The label and the size of one volume make any write to the output visible; a run that cannot
    // open its history must leave it as it was.
    cv_system_type out = cv_system_type::with_size(1);
    out.volume(1).label = "untouched";
    run_status_type status;
    status.i_cv = {5};  // what an earlier run left is reset
    status.data = {1.0};
    testing::internal::CaptureStderr();
    run(fixtures::pneumatic(), out, fixtures::shot_config(c.stem), status);
    const std::string err = testing::internal::GetCapturedStderr();
    // The return code is the error number of the failed open.
    EXPECT_EQ(status.rc, c.error_number);
    EXPECT_EQ(status.t.v.v, 0.0);
    EXPECT_TRUE(status.i_cv.empty());
    EXPECT_TRUE(status.data.empty());
    EXPECT_EQ(err,
              "Cannot open file '" + c.stem + ".csv': " + std::strerror(c.error_number) + "\r\n");
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.volume(1).label.trimmed(), "untouched");
  }
}

// Runs the body in `dir` as the working directory.
void in_directory(const std::filesystem::path& dir, const std::function<void()>& body) {
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow. An ASSERT that fails in the body returns from the body alone, and the directory is
  // still restored.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(previous);
}

TEST(Run, RelativeStemsAreOpenedInTheWorkingDirectory) {
  const support::temp_dir dir;
  // Two steps keep the run short: with no periodic line reached, the file has header, initial and
  // final line, the three counted at the end.
  const run_config_options short_run{.t_stop = fixtures::time_after(2, 1e-5)};
  in_directory(dir.path(), [&] {
    cv_system_type out;
    run_status_type status;
    run(fixtures::pneumatic(), out, fixtures::shot_config("rel", 1e-5, short_run), status);
    EXPECT_EQ(status.rc, 1);
    testing::internal::CaptureStderr();
    run(fixtures::pneumatic(), out, fixtures::shot_config("missing/rel", 1e-5, short_run), status);
    // The message names the file as it was given, relative to the working directory, and not as a
    // full path.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Cannot open file 'missing/rel.csv': ") + std::strerror(ENOENT) + "\r\n");
  });
  EXPECT_EQ(support::crlf_records(support::read_file(dir.path() / "rel.csv")).size(), 3u);
}

TEST(RunDeathTest, FailedWriteEndsWithStatusTwoAndKeepsWhatWasWritten) {
  const support::temp_dir dir;
  const cv_system_type start = fixtures::pneumatic();
  // Recording every step makes the file long enough for a limit of 100000 bytes to fall well
  // inside the run.
  const run_config_options every_step{.csv_interval = 1};
  {
    cv_system_type out;
    run_status_type status;
    run(start, out, fixtures::shot_config(dir.file("full"), 1e-5, every_step), status);
    ASSERT_EQ(status.rc, 0);
  }
  // The unlimited run serves as the reference: a run from the same start writes the same bytes, so
  // a limited file must be a prefix of this one.
  const std::string full = support::read_file(dir.file("full.csv"));
  ASSERT_GT(full.size(), 200000u);
  // The file size limit is met in the middle of the run, or by the last
  // bytes, which go out when the file is closed.
  for (const std::size_t limit : {std::size_t{100000}, full.size() - 10}) {
    SCOPED_TRACE(limit);
    const std::string stem = dir.file("limited");
    // The limit is set in the child process and ends with it. With SIGXFSZ ignored, a write past
    // the limit fails with an error instead of killing the process, and the program can report it.
    // Status 99 marks a limit that could not be set, status 0 a run that returned in spite of it;
    // both differ from the expected 2.
    EXPECT_EXIT(
        {
          // As the program starts, from the default disposition.
          ::signal(SIGXFSZ, SIG_DFL);
          ignore_write_signals();
          rlimit size_limit{};
          ::getrlimit(RLIMIT_FSIZE, &size_limit);
          size_limit.rlim_cur = limit;
          if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) std::_Exit(99);
          cv_system_type out;
          run_status_type status;
          run(start, out, fixtures::shot_config(stem, 1e-5, every_step), status);
          std::_Exit(0);
        },
        testing::ExitedWithCode(2), "Cannot write to file '.*limited\\.csv': File too large");
    // Everything up to the limit must be in the file, even where it ends in the middle of a line.
    EXPECT_EQ(support::read_file(stem + ".csv"), full.substr(0, limit));
  }
}

// ---- Heap traffic ---------------------------------------------------------------------------

TEST(Run, HeapRequestsDoNotGrowWithTheNumberOfSteps) {
  if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns the heap";
  const support::temp_dir dir;
  const cv_system_type start = fixtures::springer();
  // Counting starts after the config and the empty results exist and ends when run returns, so the
  // count covers the run alone. Results are new in each call; otherwise storage kept from an
  // earlier call would lower the later counts.
  const auto requests = [&](int steps, bool write_csv) {
    const run_config_type config = fixtures::shot_config(
        dir.file("heap"), 1e-5,
        {.write_csv = write_csv, .t_stop = fixtures::time_after(steps, 1e-5)});
    cv_system_type out;
    run_status_type status;
    const heap_counter::scope counted;
    run(start, out, config, status);
    // The result is made visible outside, so that the compiler cannot drop work whose result is
    // unused.
    heap_counter::escape(out);
    return counted.count();
  };
  (void)requests(3, true);  // what lives as long as the process is set up once
  for (const bool write_csv : {false, true}) {
    SCOPED_TRACE(write_csv);
    // With the history on, 5 steps write no periodic line and 400 steps write 39, so equal counts
    // also show that writing a line requests no memory. The spring piston needs 1631 steps to its
    // exit, so both runs end at their stop time.
    EXPECT_EQ(requests(5, write_csv), requests(400, write_csv));
  }
}

TEST(TimeStep, StepInAWarmWorkspaceMakesNoHeapRequests) {
  if (!heap_counter::available()) GTEST_SKIP() << "the sanitizer owns the heap";
  const cv_system_type models[] = {fixtures::pneumatic(), fixtures::springer()};
  for (const cv_system_type& start : models) {
    const si_time dt = q<si_time>(1e-5);
    si_time t = q<si_time>(0.0);
    cv_system_type sys = start;
    cv_system_type next;
    step_workspace work;
    // This step lies outside the count, because the workspace and the new state get their storage
    // here.
    time_step(sys, t, dt, next, work);  // sizes the workspace and the new state
    long requests = 0;
    {
      const heap_counter::scope counted;
      for (int i = 0; i < 50; ++i) {
        t = t + dt;
        // The swap hands the new state on as the next old one and gives back storage of the right
        // size to write into, so no state is copied or allocated. The time moves on with it, as it
        // must belong to the old state.
        std::swap(sys, next);
        time_step(sys, t, dt, next, work);
      }
      // The count is taken while the scope is active and compared after it, so whatever the test
      // macros request is not included.
      requests = counted.count();
    }
    heap_counter::escape(next);
    EXPECT_EQ(requests, 0) << start.size() << " volumes";
  }
}

}  // namespace
