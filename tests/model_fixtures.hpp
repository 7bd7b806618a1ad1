// Launcher models built by the program's own builders from the inputs the
// run tests use, and what the tests of the run need around them: the run
// configuration, a number of steps taken, and states compared bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "ad_support.hpp"
#include "cva.hpp"
#include "cva_run.hpp"
#include "io.hpp"
#include "test_support.hpp"

namespace fixtures {

using namespace quellan;
using support::q;
using support::same_bits;

// A group's values with the given variables set, in the namelist's units.
inline group_values set_all(group_values in,
                            std::initializer_list<std::pair<std::string_view, double>> values) {
  for (const auto& [name, value] : values) in.set(name, value);
  return in;
}

// The inputs of the pneumatic launcher (m, m3, g, kPa; p_chamber is gauge) and
// of the spring piston launcher (m, m3, g, kPa, N/m); the optional ones keep
// their presets.
inline group_values pneumatic_inputs() {
  return set_all(pneumatic_presets(), {{"d_barrel", 0.0045},
                                       {"d_chamber", 0.025},
                                       {"d_e", 0.002},
                                       {"l_travel", 0.45},
                                       {"m_proj", 0.55},
                                       {"p_chamber", 1500.0},
                                       {"p_fd_proj", 50.0},
                                       {"p_fs_proj", 100.0},
                                       {"vol_chamber", 5e-05},
                                       {"vol_dead", 1e-07}});
}

inline group_values springer_inputs() {
  return set_all(springer_presets(), {{"d_barrel", 0.0045},
                                      {"d_e", 0.002},
                                      {"d_plunger", 0.025},
                                      {"delta_pre", 0.05},
                                      {"k", 1500.0},
                                      {"l_draw", 0.06},
                                      {"l_travel", 0.45},
                                      {"m_plunger", 150.0},
                                      {"m_proj", 0.55},
                                      {"m_spring", 20.0},
                                      {"p_fd_plunger", 10.0},
                                      {"p_fd_proj", 50.0},
                                      {"p_fs_plunger", 20.0},
                                      {"p_fs_proj", 100.0},
                                      {"vol_dead", 1e-07}});
}

// Barrel (1), chamber (2), atmosphere (3).
inline cv_system_type pneumatic() { return build_pneumatic(pneumatic_inputs()); }

// Barrel (1), plunger tube (2), atmospheres for barrel (3) and plunger (4).
inline cv_system_type springer() { return build_springer(springer_inputs()); }

// The readers' configuration: history on, every other setting its default.
inline run_config_type shot_config(std::string_view stem, double dt = 1e-5,
                                   run_config_options options = {}) {
  if (!options.write_csv) options.write_csv = true;
  if (!options.dt) options.dt = q<si_time>(dt);
  run_config_type config;
  set_run_config(config, stem, 0, options);
  return config;
}

// The time after `steps` steps of length dt: the running sum, as the run
// driver forms it.
inline si_time time_after(int steps, double dt_value) {
  const si_time dt = q<si_time>(dt_value);
  si_time t = q<si_time>(0.0);
  for (int i = 0; i < steps; ++i) t = t + dt;
  return t;
}

struct state_at {
  cv_system_type sys;
  si_time t;
};

// The state after `steps` steps of length dt from t = 0.
inline state_at advance(cv_system_type sys, int steps, double dt_value) {
  const si_time dt = q<si_time>(dt_value);
  si_time t = q<si_time>(0.0);
  cv_system_type next;
  for (int i = 0; i < steps; ++i) {
    time_step(sys, t, dt, next);
    t = t + dt;
    std::swap(sys, next);
  }
  return {std::move(sys), std::move(t)};
}

// The system with every number given n derivative directions, all zero.
inline cv_system_type with_directions(cv_system_type sys, std::int32_t n) {
  const auto lift = [n](auto&... quantity) { (init_const(quantity.v, quantity.v.v, n), ...); };
  for (cv_type& c : sys.cv) {
    lift(c.x, c.x_dot, c.e, c.e_f, c.csa, c.m_inv, c.p_fs, c.p_fd, c.k, c.delta_pre, c.p_const,
         c.temp_const, c.x_stop, c.m_spring);
    for (si_mass& m : c.m) lift(m);
    for (unitless& y : c.y_const) lift(y);
  }
  for (con_type& p : sys.con) lift(p.a_e, p.b, p.t_opening, p.alpha_0, p.alpha_slope_0, p.m_dot_0);
  return sys;
}

// The integrated state of two systems is the same, value for value and bit
// for bit.
inline ::testing::AssertionResult same_state(const cv_system_type& a, const cv_system_type& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::int32_t i = 1; i <= a.size(); ++i) {
    const cv_type& u = a.volume(i);
    const cv_type& w = b.volume(i);
    const auto differ = [&](const char* what, double x, double y) {
      return ::testing::AssertionFailure()
             << what << " of volume " << i << ": " << x << " versus " << y;
    };
    if (!same_bits(u.x.v.v, w.x.v.v)) return differ("x", u.x.v.v, w.x.v.v);
    if (!same_bits(u.x_dot.v.v, w.x_dot.v.v)) return differ("x_dot", u.x_dot.v.v, w.x_dot.v.v);
    if (!same_bits(u.e.v.v, w.e.v.v)) return differ("e", u.e.v.v, w.e.v.v);
    if (!same_bits(u.e_f.v.v, w.e_f.v.v)) return differ("e_f", u.e_f.v.v, w.e_f.v.v);
    if (u.m.size() != w.m.size()) return ::testing::AssertionFailure() << "species counts differ";
    for (std::size_t k = 0; k < u.m.size(); ++k) {
      if (!same_bits(u.m[k].v.v, w.m[k].v.v)) return differ("m", u.m[k].v.v, w.m[k].v.v);
    }
  }
  return ::testing::AssertionSuccess();
}

// The total mass and the temperature of each volume, in volume order.
inline std::vector<double> masses(const cv_system_type& sys) {
  std::vector<double> out;
  for (const cv_type& c : sys.cv) out.push_back(c.m_total().v.v);
  return out;
}

inline std::vector<double> temperatures(const cv_system_type& sys) {
  std::vector<double> out;
  for (const cv_type& c : sys.cv) out.push_back(c.temp_cv().v.v);
  return out;
}

}  // namespace fixtures
