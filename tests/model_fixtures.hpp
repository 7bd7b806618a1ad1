// Launcher models assembled in code, built the way the input readers build
// them (same constructors, same conversions, same order of arithmetic), and
// small file helpers for the tests of the run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cva.hpp"
#include "cva_run.hpp"

namespace fixtures {

using namespace quellan;

// Input values in the readers' units (m, m3, g, kPa, ms, K, N/m).
struct pneumatic_inputs {
  double d_barrel = 0.0045;
  double d_chamber = 0.025;
  double d_e = 0.002;
  double l_travel = 0.45;
  double m_proj = 0.55;
  double p_chamber = 1500.0;  // gauge
  double p_fd_proj = 50.0;
  double p_fs_proj = 100.0;
  double vol_chamber = 5e-05;
  double vol_dead = 1e-07;
  double b = 0.5;
  double p_atm = 101.325;
  double t_opening = 0.0;
  double temp_atm = 288.15;
};

struct springer_inputs {
  double d_barrel = 0.0045;
  double d_e = 0.002;
  double d_plunger = 0.025;
  double delta_pre = 0.05;
  double k = 1500.0;
  double l_draw = 0.06;
  double l_travel = 0.45;
  double m_plunger = 150.0;
  double m_proj = 0.55;
  double m_spring = 20.0;
  double p_fd_plunger = 10.0;
  double p_fd_proj = 50.0;
  double p_fs_plunger = 20.0;
  double p_fs_proj = 100.0;
  double vol_dead = 1e-07;
  double b = 0.5;
  double p_atm = 101.325;
  double temp_atm = 288.15;
};

template <class Q>
Q q(double value) {
  return Q::constant(value, 0);
}

inline si_area circle(double d) { return 0.7853981633974483 * square(q<si_length>(d)); }

inline std::vector<gas_type> air() { return {dry_air}; }
inline std::vector<unitless> pure() { return {q<unitless>(1.0)}; }

// The barrel: gas behind the projectile, partner 3, exit after l_travel.
inline cv_type barrel(const si_volume& vol_dead, const si_area& csa, const si_pressure& p,
                      const si_temperature& temp, const si_mass& m_proj, const si_pressure& p_fs,
                      const si_pressure& p_fd, const si_length& l_travel) {
  const si_length x0 = vol_dead / csa;
  const si_length x_stop = x0 + l_travel;
  const si_inverse_mass m_inv = 1.0 / m_proj;
  return cv_type::set(x0, q<si_velocity>(0.0), pure(), p, temp, "barrel", csa, m_inv, p_fs, p_fd,
                      q<si_stiffness>(0.0), q<si_length>(0.0), air(), 3, {.x_stop = x_stop});
}

// The active path between barrel and driving volume (t_opening in s).
inline con_type two_way_path(double d_e, double b, double t_opening, double alpha_0,
                             double alpha_slope_0) {
  con_type path;
  path.active = true;
  path.a_e = circle(d_e);
  path.b = q<unitless>(b);
  path.t_opening = q<si_time>(t_opening);
  path.alpha_0 = q<unitless>(alpha_0);
  path.alpha_slope_0 = q<unitless>(alpha_slope_0);
  path.m_dot_0 = q<si_mass_flow_rate>(0.0);
  return path;
}

// Barrel (1), chamber (2, immovable, filled isentropically), atmosphere (3,
// mirror of 1); the valve joins 1 and 2 in both directions.
inline cv_system_type pneumatic(const pneumatic_inputs& in = {}) {
  cv_system_type sys = cv_system_type::with_size(3);
  sys.path(1, 2) = two_way_path(in.d_e, in.b, in.t_opening * 0.001, 0.0, 1.0);
  sys.path(2, 1) = sys.path(1, 2);

  const si_pressure p_atm = q<si_pressure>(in.p_atm * 1000.0);
  const si_temperature temp_atm = q<si_temperature>(in.temp_atm);
  const si_area a_barrel = circle(in.d_barrel);
  sys.volume(1) = barrel(q<si_volume>(in.vol_dead), a_barrel, p_atm, temp_atm,
                         q<si_mass>(in.m_proj * 0.001), q<si_pressure>(in.p_fs_proj * 1000.0),
                         q<si_pressure>(in.p_fd_proj * 1000.0), q<si_length>(in.l_travel));
  const si_area a_chamber = circle(in.d_chamber);
  const si_length chamber_length = q<si_volume>(in.vol_chamber) / a_chamber;
  const si_pressure p_chamber = p_atm + q<si_pressure>(in.p_chamber * 1000.0);
  const si_pressure zero_p = q<si_pressure>(0.0);
  sys.volume(2) =
      cv_type::set(chamber_length, q<si_velocity>(0.0), pure(), p_chamber, temp_atm, "chamber",
                   a_chamber, q<si_inverse_mass>(0.0), zero_p, zero_p, q<si_stiffness>(0.0),
                   q<si_length>(0.0), air(), 0, {.isentropic = true, .p_ref = p_atm});
  sys.volume(3) = cv_type::set_const("atmosphere", a_barrel, p_atm, temp_atm, air(), pure(), 1);
  return sys;
}

// Barrel (1), plunger tube (2, spring-driven), atmospheres for barrel (3)
// and plunger (4); the transfer port joins 1 and 2, open from the start.
inline cv_system_type springer(const springer_inputs& in = {}) {
  cv_system_type sys = cv_system_type::with_size(4);
  sys.path(1, 2) = two_way_path(in.d_e, in.b, 0.0, 1.0, 0.0);
  sys.path(2, 1) = sys.path(1, 2);

  const si_pressure p_atm = q<si_pressure>(in.p_atm * 1000.0);
  const si_temperature temp_atm = q<si_temperature>(in.temp_atm);
  const si_area a_plunger = circle(in.d_plunger);
  sys.volume(4) =
      cv_type::set_const("atmosphere for plunger", a_plunger, p_atm, temp_atm, air(), pure(), 2);
  const si_area a_barrel = circle(in.d_barrel);
  sys.volume(3) =
      cv_type::set_const("atmosphere for barrel", a_barrel, p_atm, temp_atm, air(), pure(), 1);
  const si_inverse_mass m_inv_plunger = 1.0 / q<si_mass>(in.m_plunger * 0.001);
  sys.volume(2) = cv_type::set(
      q<si_length>(in.l_draw), q<si_velocity>(0.0), pure(), p_atm, temp_atm, "plunger tube",
      a_plunger, m_inv_plunger, q<si_pressure>(in.p_fs_plunger * 1000.0),
      q<si_pressure>(in.p_fd_plunger * 1000.0), q<si_stiffness>(in.k), q<si_length>(in.delta_pre),
      air(), 4, {.m_spring = q<si_mass>(in.m_spring * 0.001)});
  sys.volume(1) = barrel(q<si_volume>(in.vol_dead), a_barrel, p_atm, temp_atm,
                         q<si_mass>(in.m_proj * 0.001), q<si_pressure>(in.p_fs_proj * 1000.0),
                         q<si_pressure>(in.p_fd_proj * 1000.0), q<si_length>(in.l_travel));
  return sys;
}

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

// The integrated state of two systems is the same, value for value and bit
// for bit (NaN equals NaN, 0 does not equal -0).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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

// A fresh directory under the test temporary directory, removed afterwards.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "quellan_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  //! Absolute history stem for `name` in this directory.
  [[nodiscard]] std::string stem(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The lines of a text whose records end in CR LF, without their ends. A
// text that does not end in CR LF gives its unterminated rest as a last line.
inline std::vector<std::string> crlf_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// The titles of a header line, without their quotes (titles hold commas).
inline std::vector<std::string> titles(std::string_view line) {
  std::vector<std::string> out;
  while (line.size() >= 2 && line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(line.substr(1, close - 1));
    line.remove_prefix(std::min(close + 2, line.size()));  // the quote and its comma
  }
  return out;
}

// The cells of one data line.
inline std::vector<std::string> cells(std::string_view line) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = line.find(',');
    out.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace fixtures
