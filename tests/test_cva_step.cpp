// The Runge-Kutta step and its stages on launcher models assembled in code.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model_fixtures.hpp"

namespace {

using namespace quellan;
using support::q;
using support::same_bits;

using fixtures::advance;
using fixtures::state_at;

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

TEST(TimeStep, CombinesTheFourStagesWithTheClassicalWeights) {
  // Stages at c = 0, 1/2, 1/2, 1, each from the increments of the one
  // before; new = old + (((k1 + 2 k2) + 2 k3) + k4) / 6, bit for bit.
  for (const model_case& c : moving_models) {
    SCOPED_TRACE(c.name);
    const state_at s = advance(c.build(), c.steps, 1e-5);
    const si_time dt = q<si_time>(1e-5);
    std::vector<cv_delta_type> k1, k2, k3, k4;
    rk_stage(s.t, dt, 0.0, s.sys, zero_increments(s.sys), k1);
    rk_stage(s.t, dt, 0.5, s.sys, k1, k2);
    rk_stage(s.t, dt, 0.5, s.sys, k2, k3);
    rk_stage(s.t, dt, 1.0, s.sys, k3, k4);
    const auto combine = [](const auto& old, const auto& a, const auto& b, const auto& c3,
                            const auto& d) { return old + (((a + 2.0 * b) + 2.0 * c3) + d) / 6.0; };
    cv_system_type expected = s.sys;
    for (std::size_t i = 0; i < expected.cv.size(); ++i) {
      const cv_type& o = s.sys.cv[i];
      cv_type& e = expected.cv[i];
      e.x = combine(o.x, k1[i].x, k2[i].x, k3[i].x, k4[i].x);
      e.x_dot = combine(o.x_dot, k1[i].x_dot, k2[i].x_dot, k3[i].x_dot, k4[i].x_dot);
      e.e = combine(o.e, k1[i].e, k2[i].e, k3[i].e, k4[i].e);
      e.e_f = combine(o.e_f, k1[i].e_f, k2[i].e_f, k3[i].e_f, k4[i].e_f);
      for (std::size_t k = 0; k < e.m.size(); ++k) {
        e.m[k] = combine(o.m[k], k1[i].m[k], k2[i].m[k], k3[i].m[k], k4[i].m[k]);
      }
    }
    cv_system_type next;
    time_step(s.sys, s.t, dt, next);
    EXPECT_TRUE(fixtures::same_state(next, expected));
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
