// The Runge-Kutta step and its stages on launcher models assembled in code.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ad_support.hpp"
#include "model_fixtures.hpp"

namespace {

using namespace quellan;
using support::q;
using support::same_bits;

using fixtures::advance;
using fixtures::state_at;

std::vector<gas_type> air() { return {dry_air}; }
std::vector<unitless> pure() { return {q<unitless>(1.0)}; }

std::vector<cv_delta_type> zero_increments(const cv_system_type& sys) {
  std::vector<cv_delta_type> delta(sys.cv.size());
  for (cv_delta_type& d : delta) {
    d.x = q<si_length>(0.0);
    d.x_dot = q<si_velocity>(0.0);
    d.e = q<si_energy>(0.0);
    d.e_f = q<si_energy>(0.0);
    d.m.assign(sys.cv[0].m.size(), q<si_mass>(0.0));
  }
  return delta;
}

::testing::AssertionResult same_increments(const std::vector<cv_delta_type>& a,
                                           const std::vector<cv_delta_type>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < a.size(); ++i) {
    bool same = same_bits(a[i].x.v.v, b[i].x.v.v) && same_bits(a[i].x_dot.v.v, b[i].x_dot.v.v) &&
                same_bits(a[i].e.v.v, b[i].e.v.v) && same_bits(a[i].e_f.v.v, b[i].e_f.v.v) &&
                a[i].m.size() == b[i].m.size();
    for (std::size_t k = 0; same && k < a[i].m.size(); ++k) {
      same = same_bits(a[i].m[k].v.v, b[i].m[k].v.v);
    }
    if (!same)
      return ::testing::AssertionFailure() << "increments of volume " << i + 1 << " differ";
  }
  return ::testing::AssertionSuccess();
}

struct model_case {
  const char* name;
  std::function<cv_system_type()> build;
  int steps;  // steps taken before the state is used
};

const model_case moving_models[] = {
    {"pneumatic at the start", [] { return fixtures::pneumatic(); }, 0},
    {"pneumatic in the shot", [] { return fixtures::pneumatic(); }, 60},
    {"spring piston at the start", [] { return fixtures::springer(); }, 0},
    {"spring piston in the shot", [] { return fixtures::springer(); }, 400},
};

// The system with every number given n derivative directions, all zero but
// the first direction of the barrel's boundary position.
cv_system_type seeded_in_x(const cv_system_type& start, std::int32_t n) {
  cv_system_type sys = fixtures::with_directions(start, n);
  sys.volume(1).x = support::seeded<si_length>(sys.volume(1).x.v.v, 1, n);
  return sys;
}

TEST(TimeStep, ValuesDoNotDependOnTheDerivativeDirections) {
  // Derivative directions ride along with the values and must never change
  // them: with and without directions a step gives the same bits.
  for (const model_case& c : moving_models) {
    SCOPED_TRACE(c.name);
    const state_at start = advance(c.build(), c.steps, 1e-5);
    cv_system_type bare = start.sys;
    cv_system_type seeded = seeded_in_x(start.sys, 2);
    si_time t = start.t;
    si_time t_seeded = q<si_time>(t.v.v, 2);
    const si_time dt = q<si_time>(1e-5);
    const si_time dt_seeded = q<si_time>(dt.v.v, 2);
    cv_system_type next;
    for (int step = 0; step < 200; ++step) {
      time_step(bare, t, dt, next);
      std::swap(bare, next);
      time_step(seeded, t_seeded, dt_seeded, next);
      std::swap(seeded, next);
      ASSERT_TRUE(fixtures::same_state(bare, seeded)) << "step " << step;
      ASSERT_EQ(seeded.volume(1).x.n_d(), 2);
      t = t + dt;
      t_seeded = t_seeded + dt_seeded;
    }
  }
}

TEST(TimeStep, ZeroStepLengthLeavesTheStateUnchanged) {
  for (const model_case& c : moving_models) {
    SCOPED_TRACE(c.name);
    const state_at start = advance(c.build(), c.steps, 1e-5);
    cv_system_type next;
    time_step(start.sys, start.t, q<si_time>(0.0), next);
    EXPECT_TRUE(fixtures::same_state(next, start.sys));
  }
}

TEST(TimeStep, SystemAtRestStaysAtRest) {
  // Gas in every ideal-gas volume, no open path, every boundary at rest and
  // immovable (the plunger's spring pushes, but m_inv is 0).
  const auto closed = [](cv_system_type sys) {
    for (con_type& path : sys.con) path.active = false;
    for (cv_type& c : sys.cv) {
      if (c.type == NORMAL_CV) c.m_inv = q<si_inverse_mass>(0.0);
    }
    return sys;
  };
  const cv_system_type systems[] = {closed(fixtures::pneumatic()), closed(fixtures::springer())};
  for (const cv_system_type& sys : systems) {
    const state_at later = advance(sys, 25, 1e-3);
    EXPECT_TRUE(fixtures::same_state(later.sys, sys));
  }
}

// ---- Steps whose result is known by hand ----------------------------------------------

// A boundary between two constant-state volumes: volume 1 moves by its
// equation of motion with the mass, spring and pressures given here, volume
// 2 is its mirror. Neither pressure changes as the boundary moves and there
// is no friction, so the rates are affine in the state:
//   x' = x_dot,  x_dot' = b - w2 x,  e' = -(p csa) x_dot,
// with m_eff = 1 / (1 / m_inv + m_spring / 3), w2 = k m_eff and
// b = m_eff (csa (p - p_partner) - k delta_pre).
struct piston {
  double x = 0.05, x_dot = 3.0;         // [m], [m/s]
  double p = 2.0e5, p_partner = 2.0e5;  // [Pa]
  double m_inv = 50.0, m_spring = 0.0;  // [1/kg], [kg]
  double k = 0.0, delta_pre = 0.0;      // [N/m], [m]
};
constexpr double piston_csa = 1.0e-4;  // [m2]

cv_system_type piston_system(const piston& d) {
  cv_system_type sys = cv_system_type::with_size(2);
  const si_temperature temp = q<si_temperature>(300.0);
  cv_type& c = sys.volume(1);
  c = cv_type::set_const("piston", q<si_area>(piston_csa), q<si_pressure>(d.p), temp, air(), pure(),
                         2, {.type = NORMAL_CV, .x_dot = q<si_velocity>(d.x_dot)});
  c.x = q<si_length>(d.x);
  c.m_inv = q<si_inverse_mass>(d.m_inv);
  c.m_spring = q<si_mass>(d.m_spring);
  c.k = q<si_stiffness>(d.k);
  c.delta_pre = q<si_length>(d.delta_pre);
  sys.volume(2) = cv_type::set_const("outside", q<si_area>(piston_csa), q<si_pressure>(d.p_partner),
                                     temp, air(), pure(), 1);
  return sys;
}

struct motion {
  double x, x_dot;
};

// The classical fourth-order step of an affine system is the Taylor
// polynomial of its exact flow to fourth order: with x'' = b - w2 x every
// higher derivative is -w2 times the one two orders below.
motion fourth_order_taylor(const piston& d, double h) {
  const double m_eff = 1.0 / (1.0 / d.m_inv + d.m_spring / 3.0);
  const double w2 = d.k * m_eff;
  const double b = m_eff * (piston_csa * (d.p - d.p_partner) - d.k * d.delta_pre);
  double x[6] = {d.x, d.x_dot, b - w2 * d.x, 0.0, 0.0, 0.0};
  for (int i = 3; i < 6; ++i) x[i] = -w2 * x[i - 2];
  const double c[5] = {1.0, h, h * h / 2.0, h * h * h / 6.0, h * h * h * h / 24.0};
  motion m{0.0, 0.0};
  for (int i = 4; i >= 0; --i) {
    m.x += c[i] * x[i];
    m.x_dot += c[i] * x[i + 1];
  }
  return m;
}

// One step of the piston system against the hand result: position, velocity,
// the mirror's position, and the energy, as e + p csa x is an invariant of
// the rates.
void expect_hand_result(const piston& d, double dt, double rel) {
  const cv_system_type sys = piston_system(d);
  cv_system_type next;
  time_step(sys, q<si_time>(0.0), q<si_time>(dt), next);
  const motion want = fourth_order_taylor(d, dt);
  const cv_type& c = next.volume(1);
  const double dx = want.x - d.x;
  EXPECT_NEAR(c.x.v.v, want.x, rel * std::fabs(want.x));
  EXPECT_NEAR(c.x_dot.v.v, want.x_dot, rel * (std::fabs(want.x_dot) + std::fabs(d.x_dot)));
  EXPECT_NEAR(next.volume(2).x.v.v, 1.0 - dx, rel);
  const double work = d.p * piston_csa;
  EXPECT_NEAR(c.e.v.v + work * c.x.v.v, work * d.x, rel * work * d.x);
  EXPECT_EQ(c.e_f.v.v, 0.0);
}

TEST(TimeStep, MovesABoundaryThatNoForceActsOnAtItsVelocity) {
  // Equal pressures, no spring, no friction: x advances by x_dot dt, and
  // x_dot stays exactly as it was.
  struct row {
    double x_dot, dt;
  };
  for (const row& r : {row{3.0, 1e-3}, row{-0.7, 2.5e-4}, row{250.0, 1e-5}}) {
    SCOPED_TRACE(r.x_dot);
    piston d;
    d.x_dot = r.x_dot;
    const cv_system_type sys = piston_system(d);
    cv_system_type next;
    time_step(sys, q<si_time>(0.0), q<si_time>(r.dt), next);
    EXPECT_NEAR(next.volume(1).x.v.v, d.x + r.x_dot * r.dt, 4e-16 * d.x);
    EXPECT_EQ(next.volume(1).x_dot.v.v, r.x_dot);
    expect_hand_result(d, r.dt, 1e-14);
  }
}

TEST(TimeStep, GivesTheFourthOrderTaylorStepOfALinearSpring) {
  // x_dot' = b - w2 x with w2 dt^2 = 0.1: a second- or third-order step,
  // or other weights, miss the hand result by far more than rounding.
  struct row {
    const char* what;
    piston d;
  };
  const row rows[] = {
      {"spring, equal pressures", {.k = 2000.0, .delta_pre = 0.01}},
      {"spring against a pressure difference, moving in",
       {.x_dot = -1.5, .p = 3.0e5, .p_partner = 1.0e5, .k = 2000.0, .delta_pre = 0.01}},
      {"a third of the spring's mass moves",
       {.p_partner = 1.5e5, .m_spring = 0.03, .k = 3000.0, .delta_pre = 0.02}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    expect_hand_result(r.d, 1e-3, 1e-14);
  }
}

// Gas behind a sprung boundary with friction (1), against a constant-state
// volume (2) that the constructor makes a normal volume: it keeps the speed
// it was given, having no mass to accelerate. The inputs are the gas
// volume's length (set after filling, so that its pressure follows) and the
// partner's pressure; with n directions, input k is seeded as direction k.
using reservoir_inputs = std::array<double, 2>;

cv_system_type gas_against_moving_reservoir(const reservoir_inputs& in, std::int32_t n) {
  const auto input = [&](auto zero, std::int32_t k) {
    using Q = decltype(zero);
    const double v = in[static_cast<std::size_t>(k - 1)];
    return k <= n ? support::seeded<Q>(v, k, n) : q<Q>(v, n);
  };
  cv_system_type sys = cv_system_type::with_size(2);
  sys.volume(1) = cv_type::set(q<si_length>(0.1, n), q<si_velocity>(0.0, n), {q<unitless>(1.0, n)},
                               q<si_pressure>(3.0e5, n), q<si_temperature>(300.0, n), "gas",
                               q<si_area>(1.0e-4, n), q<si_inverse_mass>(100.0, n),
                               q<si_pressure>(5.0e4, n), q<si_pressure>(3.0e4, n),
                               q<si_stiffness>(400.0, n), q<si_length>(0.02, n), air(), 2);
  sys.volume(1).x = input(si_length{}, 1);
  sys.volume(2) = cv_type::set_const("reservoir", q<si_area>(1.0e-4, n), input(si_pressure{}, 2),
                                     q<si_temperature>(288.15, n), air(), {q<unitless>(1.0, n)}, 1,
                                     {.type = NORMAL_CV, .x_dot = q<si_velocity>(2.0, n)});
  return sys;
}

TEST(TimeStep, DerivativesThroughAConstantStateNormalVolumeMatchCentralDifferences) {
  const reservoir_inputs at = {0.1, 1.0e5};
  const reservoir_inputs h = {1e-6, 10.0};  // central-difference steps
  const auto step = [](const reservoir_inputs& in, std::int32_t n) {
    cv_system_type next;
    time_step(gas_against_moving_reservoir(in, n), q<si_time>(0.0, n), q<si_time>(1e-4, n), next);
    return next;
  };
  struct output {
    const char* name;
    const ad& (*of)(const cv_system_type&);
  };
  const output outputs[] = {
      {"x of 1", [](const cv_system_type& s) -> const ad& { return s.volume(1).x.v; }},
      {"x_dot of 1", [](const cv_system_type& s) -> const ad& { return s.volume(1).x_dot.v; }},
      {"e of 1", [](const cv_system_type& s) -> const ad& { return s.volume(1).e.v; }},
      {"e_f of 1", [](const cv_system_type& s) -> const ad& { return s.volume(1).e_f.v; }},
      {"x of 2", [](const cv_system_type& s) -> const ad& { return s.volume(2).x.v; }},
      {"e of 2", [](const cv_system_type& s) -> const ad& { return s.volume(2).e.v; }},
  };
  const cv_system_type plain = step(at, 0);
  for (const std::int32_t n : {1, 2}) {
    SCOPED_TRACE(n);
    const cv_system_type next = step(at, n);
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      reservoir_inputs up = at, down = at;
      up[k] += h[k];
      down[k] -= h[k];
      const cv_system_type after_up = step(up, 0), after_down = step(down, 0);
      for (const output& o : outputs) {
        const ad& got = o.of(next);
        ASSERT_EQ(got.size(), n) << o.name;
        EXPECT_EQ(got.v, o.of(plain).v) << o.name;
        const double fd = (o.of(after_up).v - o.of(after_down).v) / (2.0 * h[k]);
        const double d = got.d(static_cast<std::int32_t>(k + 1));
        EXPECT_NEAR(d, fd, 1e-7 * std::fabs(fd)) << o.name << ", direction " << k + 1;
      }
    }
  }
}

TEST(RkStage, MirrorIncrementIsTheExactNegativeOfItsPartners) {
  for (const model_case& c : moving_models) {
    SCOPED_TRACE(c.name);
    state_at s = advance(c.build(), c.steps, 1e-5);
    // The mirror's own velocity must play no part.
    for (cv_type& v : s.sys.cv) {
      if (v.type == MIRROR_CV) v.x_dot = q<si_velocity>(123.0);
    }
    const si_time dt = q<si_time>(1e-5);
    std::vector<cv_delta_type> delta = zero_increments(s.sys);
    for (const double stage_c : {0.0, 0.5, 0.5, 1.0}) {
      std::vector<cv_delta_type> out;
      rk_stage(s.t, dt, stage_c, s.sys, delta, out);
      int mirrors = 0;
      for (std::int32_t i = 1; i <= s.sys.size(); ++i) {
        const cv_type& v = s.sys.volume(i);
        if (v.type != MIRROR_CV) continue;
        ++mirrors;
        const cv_delta_type& mine = out[static_cast<std::size_t>(i - 1)];
        const cv_delta_type& partner = out[static_cast<std::size_t>(v.i_mirror - 1)];
        EXPECT_TRUE(same_bits(mine.x.v.v, -partner.x.v.v)) << "volume " << i << ", c " << stage_c;
        EXPECT_TRUE(same_bits(mine.x_dot.v.v, -partner.x_dot.v.v))
            << "volume " << i << ", c " << stage_c;
        EXPECT_EQ(mine.e_f.v.v, 0.0);
      }
      EXPECT_GT(mirrors, 0);
      delta = std::move(out);
    }
  }
}

TEST(RkStage, EvaluatesTheFlowsAtTheStageTime) {
  // A valve that opens over 1 ms makes the chamber's loss depend on the time.
  group_values in = fixtures::pneumatic_inputs();
  in.set("t_opening", 1.0);
  const state_at s = advance(build_pneumatic(in), 20, 1e-5);
  const si_time dt = q<si_time>(1e-5);
  const std::vector<cv_delta_type> zero = zero_increments(s.sys);
  for (const double stage_c : {0.5, 1.0}) {
    SCOPED_TRACE(stage_c);
    std::vector<cv_delta_type> staged, at_stage_time, at_start;
    // With zero increments the stage state is the start state; only the
    // stage time t + c dt differs.
    rk_stage(s.t, dt, stage_c, s.sys, zero, staged);
    rk_stage(s.t + stage_c * dt, dt, 0.0, s.sys, zero, at_stage_time);
    rk_stage(s.t, dt, 0.0, s.sys, zero, at_start);
    EXPECT_TRUE(same_increments(staged, at_stage_time));
    EXPECT_LT(staged[1].m[0].v.v, at_start[1].m[0].v.v);  // the valve is wider later
  }
}

TEST(RkStage, ConstantStateOutflowCarriesItsComposition) {
  // The atmosphere blows into the barrel with the composition y_const, not
  // that of the mass it happens to hold; the valve is shut.
  cv_system_type sys = fixtures::pneumatic();
  sys.path(1, 2).active = false;
  sys.path(2, 1).active = false;
  sys.path(3, 1) = sys.path(1, 2);
  sys.path(3, 1).active = true;
  cv_type& atmosphere = sys.volume(3);
  atmosphere.p_const = 2.0 * atmosphere.p_const;
  atmosphere.y_const = {q<unitless>(0.25)};
  atmosphere.m[0] = q<si_mass>(1e-6);
  const si_time t = q<si_time>(0.0);
  const si_time dt = q<si_time>(1e-5);

  std::vector<cv_delta_type> out;
  rk_stage(t, dt, 0.0, sys, zero_increments(sys), out);
  const si_mass_flow_rate inflow = sys.path(3, 1).m_dot(t, atmosphere, sys.volume(1));
  ASSERT_GT(inflow.v.v, 0.0);
  EXPECT_EQ(out[0].m[0].v.v, (dt * (0.25 * inflow)).v.v);
  EXPECT_TRUE(same_bits(out[2].m[0].v.v, -out[0].m[0].v.v));
  EXPECT_EQ(out[1].m[0].v.v, 0.0);
}

// ---- Scratch space of the step -------------------------------------------------------------

constexpr int trajectory_steps = 1000;

// The state after each step from t = 0.
using trajectory = std::vector<cv_system_type>;

// Every step in a workspace of its own: the reference.
trajectory stepped_alone(cv_system_type sys) {
  const si_time dt = q<si_time>(1e-5);
  si_time t = q<si_time>(0.0);
  cv_system_type next;
  trajectory states;
  for (int i = 0; i < trajectory_steps; ++i) {
    time_step(sys, t, dt, next);
    t = t + dt;
    std::swap(sys, next);
    states.push_back(sys);
  }
  return states;
}

// One model stepped in one workspace that it keeps.
class stepper {
 public:
  explicit stepper(cv_system_type start) : sys_(std::move(start)) {}
  const cv_system_type& step() {
    time_step(sys_, t_, dt_, next_, work_);
    t_ = t_ + dt_;
    std::swap(sys_, next_);
    return sys_;
  }

 private:
  cv_system_type sys_;
  cv_system_type next_;
  si_time t_ = q<si_time>(0.0);
  si_time dt_ = q<si_time>(1e-5);
  step_workspace work_;
};

// Two models of different sizes, one with a spring and a spring mass.
TEST(TimeStep, TwoModelsSteppedInTurnGiveTheBitsOfEachAlone) {
  const trajectory pneumatic = stepped_alone(fixtures::pneumatic());
  const trajectory springer = stepped_alone(fixtures::springer());
  stepper a(fixtures::pneumatic());
  stepper b(fixtures::springer());
  for (int i = 0; i < trajectory_steps; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ASSERT_TRUE(fixtures::same_state(a.step(), pneumatic[at])) << "pneumatic, step " << i + 1;
    ASSERT_TRUE(fixtures::same_state(b.step(), springer[at])) << "springer, step " << i + 1;
  }
}

TEST(TimeStep, TwoModelsSteppedFromTwoThreadsGiveTheBitsOfEachAlone) {
  const trajectory pneumatic = stepped_alone(fixtures::pneumatic());
  const trajectory springer = stepped_alone(fixtures::springer());
  trajectory got_pneumatic;
  trajectory got_springer;
  std::latch start(2);
  const auto shoot = [&start](cv_system_type sys, trajectory& out) {
    stepper s(std::move(sys));
    start.arrive_and_wait();  // both step at the same time
    for (int i = 0; i < trajectory_steps; ++i) out.push_back(s.step());
  };
  std::thread a(shoot, fixtures::pneumatic(), std::ref(got_pneumatic));
  std::thread b(shoot, fixtures::springer(), std::ref(got_springer));
  a.join();
  b.join();
  ASSERT_EQ(got_pneumatic.size(), pneumatic.size());
  ASSERT_EQ(got_springer.size(), springer.size());
  for (std::size_t i = 0; i < pneumatic.size(); ++i) {
    ASSERT_TRUE(fixtures::same_state(got_pneumatic[i], pneumatic[i]))
        << "pneumatic, step " << i + 1;
    ASSERT_TRUE(fixtures::same_state(got_springer[i], springer[i])) << "springer, step " << i + 1;
  }
}

TEST(TimeStepDeathTest, InvalidVolumeKindStopsInTheFirstStage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cv_system_type sys = fixtures::pneumatic();
  sys.volume(2).type = 3;
  cv_system_type next;
  EXPECT_EXIT(time_step(sys, q<si_time>(0.0), q<si_time>(1e-5), next), testing::ExitedWithCode(1),
              "^ERROR STOP cva \\(d_x_d_t\\): invalid cv%type\n$");
}

}  // namespace
