// The Runge-Kutta step of the simulator written again on plain doubles: the
// same rates by the same formulas, with every operation in the same order
// and grouping, so that it gives the same bits as time_step. It is the
// yardstick for the cost of the ad and quantity layers: whatever time_step
// takes beyond this is overhead of the number types, not arithmetic.
//
// Like time_step it takes each volume's pressure once per stage, for the
// flows, the motion and the energy rates; only the storage is plain (fixed
// arrays, no heap).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "checks.hpp"
#include "cva.hpp"
#include "cva_run.hpp"
#include "fmad.hpp"

namespace plain {

// from_system refuses a system beyond these limits. The other functions index the fixed arrays
// without a check of their own, so a system filled by other means must keep n and species within
// them.
inline constexpr int max_species = 4;
inline constexpr int max_volumes = 6;

inline constexpr int ideal_eos = quellan::IDEAL_EOS;
inline constexpr int const_eos = quellan::CONST_EOS;
inline constexpr int normal_cv = quellan::NORMAL_CV;
inline constexpr int mirror_cv = quellan::MIRROR_CV;
inline constexpr double r_u = quellan::r_u;
inline constexpr double temp_ref = quellan::temp_ref;
inline constexpr double one_third = 1.0 / 3.0;

struct gas {
  double gamma, u_0, h_0, molar_mass, p_crit;
};

struct volume {
  double x, x_dot;
  double m[max_species];
  double e, e_f;
  int eos, type;
  double csa, m_inv, p_fs, p_fd, k, delta_pre;
  gas g[max_species];
  // The number stays counted from 1 as in the simulator, so code that indexes an array with it
  // subtracts 1.
  int i_mirror;  // from 1, 0 = none
  double p_const, temp_const;
  double y_const[max_species];
  double x_stop, m_spring;
  bool const_friction;
};

struct path {
  bool active;
  double a_e, b, t_opening, alpha_0, alpha_slope_0, m_dot_0;
};

struct system {
  int n;        // volumes
  int species;  // species of every volume
  volume cv[max_volumes];
  path con[max_volumes * max_volumes];

  const volume& vol(int i) const { return cv[i - 1]; }
  // Paths are packed by rows of n, not of max_volumes: with n = 2, path (2, 1) is con[2]. Changing
  // n without refilling con would make every later row point at the wrong path.
  const path& con_ij(int i, int j) const { return con[(i - 1) * n + (j - 1)]; }
};

// Changes of the integrated values over one step, already multiplied by dt, so that a stage can
// add a fraction of them straight to the state.
struct delta {
  double x, x_dot, m[max_species], e, e_f;
};

// Entry (i, j) of m_dot and h_dot is the flow out of volume i into volume j, packed by rows of n
// like the paths. Flow the other way is entry (j, i).
struct flows {
  double p[max_volumes];
  double m_dot[max_volumes * max_volumes];
  double h_dot[max_volumes * max_volumes];
};

[[noreturn]] inline void invalid() { std::abort(); }

// ---- Species ---------------------------------------------------------------------

inline double r_gas(const gas& g) { return r_u / g.molar_mass; }
inline double c_v_gas(const gas& g) {
  const double r = r_gas(g);
  return r / (g.gamma - 1.0);
}
inline double c_p_gas(const gas& g) {
  const double r = r_gas(g);
  return (g.gamma * r) / (g.gamma - 1.0);
}
inline double u_gas(const gas& g, double temp) { return g.u_0 + c_v_gas(g) * (temp - temp_ref); }
inline double h_gas(const gas& g, double temp) { return g.h_0 + c_p_gas(g) * (temp - temp_ref); }

// ---- Volume state ------------------------------------------------------------------

inline void assert_mass(const volume& c, int) {
  // Only the kind of equation of state is checked here; the masses are not looked at.
  if (c.eos != ideal_eos && c.eos != const_eos) invalid();
}
// Values that is_close takes for zero become exactly 0.0.
inline double abs_q(double u) { return quellan::is_close(u, 0.0) ? 0.0 : std::fabs(u); }
inline double square(double u) { return quellan::ipow(u, 2); }

inline double vol_cv(const volume& c) { return c.x * c.csa; }

inline double m_total(const volume& c, int ns) {
  double total = 0.0;
  for (int i = 0; i < ns; ++i) total = total + c.m[i];
  return total;
}

inline double rho_cv(const volume& c, int ns) {
  assert_mass(c, ns);
  const double v = vol_cv(c);
  const double mass = m_total(c, ns);
  if (c.eos != ideal_eos && c.eos != const_eos) invalid();
  return mass / v;
}

// Solves e = sum of m_i (u_0i + c_v_i (T - temp_ref)) for T. With one species, u_0 = 0, m = 2, c_v
// = 700 and e = 14000, the result is temp_ref + 10. A const_eos volume gives its set temperature
// whatever its energy.
inline double temp_cv(const volume& c, int ns) {
  assert_mass(c, ns);
  if (c.eos == ideal_eos) {
    double a = 0.0;
    double b = 0.0;
    for (int i = 0; i < ns; ++i) a = a + c.m[i] * c.g[i].u_0;
    for (int i = 0; i < ns; ++i) b = b + c.m[i] * c_v_gas(c.g[i]);
    return temp_ref + ((c.e - a) / b);
  }
  if (c.eos == const_eos) return c.temp_const;
  invalid();
}

// Turns masses into mole fractions chi, then divides r_u by the mean molar mass. Equal masses with
// molar masses 2 and 4 give chi = 1 / 1.5 = 2/3 and 1 / 3, so the mean is 8/3. With all masses
// zero the division is 0 / 0 and the result is NaN, which m_dot screens out through the pressure.
inline double r_cv(const volume& c, int ns) {
  assert_mass(c, ns);
  double chi[max_species];
  for (int i = 0; i < ns; ++i) {
    double s = 0.0;
    for (int j = 0; j < ns; ++j) {
      const double q = c.g[i].molar_mass / c.g[j].molar_mass;
      s = s + c.m[j] * q;
    }
    chi[i] = c.m[i] / s;
  }
  double d = 0.0;
  for (int i = 0; i < ns; ++i) d = d + chi[i] * c.g[i].molar_mass;
  return r_u / d;
}

inline double p_eos(const volume& c, int ns, double rho, double temp) {
  if (c.eos == ideal_eos) {
    const double r = r_cv(c, ns);
    return (rho * r) * temp;
  }
  if (c.eos == const_eos) return c.p_const;
  invalid();
}

inline double p_cv(const volume& c, int ns) {
  const double rho = rho_cv(c, ns);
  const double temp = temp_cv(c, ns);
  return p_eos(c, ns, rho, temp);
}

inline double h_cv(const volume& c, int ns) {
  assert_mass(c, ns);
  const double mass = m_total(c, ns);
  const double temp = temp_cv(c, ns);
  double h = 0.0;
  for (int i = 0; i < ns; ++i) {
    // The test avoids 0 / 0 in a volume without mass, where each weight becomes 0.
    const double yi = quellan::is_close(mass, 0.0) ? 0.0 : c.m[i] / mass;
    h = h + yi * h_gas(c.g[i], temp);
  }
  return h;
}

// ---- Friction and the equation of motion -------------------------------------------------

inline double p_f0_high(double p_net, double p_fs, double a) {
  // With p_fs = 0 the caller's a is 0 too, and a / p_fs below would be 0 / 0.
  if (quellan::is_close(p_fs, 0.0)) return p_fs;
  // The atanh term shifts the curve so that it equals a at |p_net| = a, where the linear part of
  // p_f0 ends, and then levels off towards p_fs. For p_fs = 1000 and a = 100, a p_net of 100 gives
  // 100 and one of 1000 gives about 801.
  return p_fs * std::tanh(((abs_q(p_net) - a) / (p_fs - a)) + std::atanh(a / p_fs));
}

// Friction at rest balances a small net pressure exactly, up to a tenth of p_fs on either side.
// Beyond that it follows p_f0_high with the sign of p_net.
inline double p_f0(const volume& c, double p_net) {
  const double a = 0.1 * c.p_fs;
  if (p_net <= -a) return -p_f0_high(p_net, c.p_fs, a);
  if (p_net <= a) return p_net;
  return p_f0_high(p_net, c.p_fs, a);
}

inline double p_f(const volume& c, double p_net) {
  const double v_s = 0.1;
  if (c.const_friction) return c.p_fs;
  const double t = std::tanh(c.x_dot / v_s);
  const double p0 = p_f0(c, p_net);
  // At rest t is 0 and the friction is p0. At speed t nears 1 or -1, p0 cancels and p_fd or -p_fd
  // is left, so the friction opposes the motion. At x_dot = v_s, t is about 0.76.
  return p0 + ((c.p_fd - (t * p0)) * t);
}

// Equals 1 / (m + m_spring / 3) but needs no mass, so m_inv = 0 works and gives 0, a boundary that
// does not accelerate. With m_inv = 2 and m_spring = 0.3 it is 2 / 1.2, or 1 / 0.6.
inline double effective_inverse_mass(const volume& c) {
  return c.m_inv / (1.0 + ((one_third * c.m_spring) * c.m_inv));
}

struct motion {
  double p_f;
  double x_ddot;
};

inline motion normal_motion(const system& s, int i, const double* p) {
  const volume& c = s.vol(i);
  const int j = c.i_mirror;
  // Without a mirror volume the far side of the boundary counts as zero pressure.
  const double p_j = j > 0 ? p[j - 1] : 0.0;
  const double p_i = p[i - 1];
  const double dp = p_i - p_j;
  // The spring force is put as a pressure over csa only to find the friction. The acceleration
  // below takes dp and the spring as separate terms, so the spring is not counted twice.
  const double p_net = dp - ((c.k / c.csa) * (c.x + c.delta_pre));
  const double friction = p_f(c, p_net);
  const double m_eff = effective_inverse_mass(c);
  return {friction, ((c.csa * m_eff) * (dp - friction)) - ((c.k * m_eff) * (c.x + c.delta_pre))};
}

// ---- Flow paths ---------------------------------------------------------------------------

inline double alpha_m_dot(const path& p, double t) {
  if (p.t_opening > t) {
    const double x = t / p.t_opening;
    const double a = p.alpha_0;
    const double s = p.alpha_slope_0;
    // Cubic in x that starts at alpha_0 with slope alpha_slope_0 and reaches 1 with zero slope,
    // joining the constant 1 returned after opening. With both parameters 0, x = 0.5 gives 0.75 -
    // 0.25 = 0.5.
    return ((a + s * x) + (((3.0 - 3.0 * a) - 2.0 * s) * square(x))) -
           (((2.0 - 2.0 * a) - s) * (x * square(x)));
  }
  return 1.0;
}

inline double m_dot(const path& p, double t, const volume& cv_i, double p_i, double p_j, int ns) {
  // A path carries flow only from i to j; the reverse is left to path (j, i). NaN needs its own
  // test because p_i < p_j is false for it.
  if (!p.active || p_i < p_j || std::isnan(p_i) || std::isnan(p_j)) return 0.0;
  const double r_i = r_cv(cv_i, ns);
  const double t_i = temp_cv(cv_i, ns);
  // Written as a negated comparison so that NaN also returns here, before the division by p_i and
  // the root.
  if (!(p_i > 0.0) || !(t_i > 0.0)) return 0.0;
  const double r = p_j / p_i;
  const double alpha = alpha_m_dot(p, t);
  // With b = 1 the divisions by 1 - b below would fail, so only the fixed flow is left.
  if (p.b == 1.0) return alpha * p.m_dot_0;

  double w;
  if (r < 0.999) {
    w = 0.0;
  } else {
    const double y = (1.0 - r) / (1.0 - 0.999);
    // As r goes from 0.999 to 1, y falls from 1 to 0 and w rises smoothly from 0 to 1; r = 0.9995
    // gives w = 0.5. Thus dp passes from p_i to p_i - p_j, and the q_c part fades to zero at equal
    // pressures.
    w = ((((2.0 * y) * y) * y) - ((3.0 * y) * y)) + 1.0;
  }
  const double dp = p_i - w * p_j;

  const double q_c = (p.a_e * dp) * std::sqrt((1.0 - p.b) / (r_i * t_i));
  const double k = 0.01;
  const double c = 0.999;
  // Smooth minimum of r and c, so m stays below c even when r reaches 1. At r = c it is c - k ln
  // 2, about 0.992.
  const double m = -(k * std::log(std::exp(-(r / k)) + std::exp(-(c / k))));
  const double g = square((m - p.b) / (1.0 - p.b)) * 0.5;
  // A smooth switch around r = b: well below b, h is near 0 and f near 1, so the flow no longer
  // depends on r. Well above it h is near 2, which cancels the 0.5 in g and gives the elliptic
  // fall of the flow.
  const double h = 1.0 + std::tanh((r - p.b) / k);
  const double f = std::sqrt(1.0 - g * h);
  return alpha * (p.m_dot_0 + q_c * f);
}

inline void calculate_flows(const system& s, double t, flows& f) {
  const int n = s.n;
  // All pressures come first, since each path needs those of both its ends.
  for (int i = 1; i <= n; ++i) f.p[i - 1] = p_cv(s.vol(i), s.species);
  for (int i = 1; i <= n; ++i) {
    const volume& cv_i = s.vol(i);
    const double h_i = h_cv(cv_i, s.species);
    for (int j = 1; j <= n; ++j) {
      const int ij = (i - 1) * n + (j - 1);
      f.m_dot[ij] = m_dot(s.con_ij(i, j), t, cv_i, f.p[i - 1], f.p[j - 1], s.species);
      // Flow carries the enthalpy of the volume it leaves.
      f.h_dot[ij] = h_i * f.m_dot[ij];
    }
  }
}

// ---- The step ---------------------------------------------------------------------------------

inline double mass_fraction(const volume& c, int k, double total) {
  // A const_eos volume hands out its set composition, whatever masses have gathered in it.
  if (c.eos == const_eos) return c.y_const[k];
  if (quellan::is_close(total, 0.0)) return 0.0;
  return c.m[k] / total;
}

// The volumes and paths in use, as the simulator copies its system records.
inline void copy_system(const system& from, system& to) {
  to.n = from.n;
  to.species = from.species;
  for (int i = 0; i < from.n; ++i) to.cv[i] = from.cv[i];
  for (int i = 0; i < from.n * from.n; ++i) to.con[i] = from.con[i];
}

// Writes to d_out dt times the rates at the state sys + c * d_in and the time t + c * dt.
inline void rk_stage(double t, double dt, double c, const system& sys, const delta* d_in,
                     delta* d_out) {
  // Static buffers spare the stack but are shared by all calls, so two threads must not run steps
  // at once.
  static system st;
  static flows f;
  static double fraction[max_volumes][max_species];
  const int n = sys.n;
  const int ns = sys.species;

  copy_system(sys, st);
  for (int i = 0; i < n; ++i) {
    const volume& s = sys.cv[i];
    volume& g = st.cv[i];
    const delta& d = d_in[i];
    g.x = s.x + c * d.x;
    g.x_dot = s.x_dot + c * d.x_dot;
    g.e = s.e + c * d.e;
    g.e_f = s.e_f + c * d.e_f;
    for (int k = 0; k < ns; ++k) g.m[k] = s.m[k] + c * d.m[k];
  }
  const double t_stage = t + c * dt;
  calculate_flows(st, t_stage, f);
  const auto fm = [&](int i, int j) { return f.m_dot[(i - 1) * n + (j - 1)]; };
  const auto fh = [&](int i, int j) { return f.h_dot[(i - 1) * n + (j - 1)]; };

  for (int j = 0; j < n; ++j) {
    const volume& cj = st.cv[j];
    const double total = m_total(cj, ns);
    for (int k = 0; k < ns; ++k) fraction[j][k] = mass_fraction(cj, k, total);
  }

  // Each boundary's equation of motion once a stage, when first needed.
  motion motions[max_volumes];
  bool has_motion[max_volumes] = {};
  const auto motion_of = [&](int k) -> const motion& {
    // A mirror volume asks for its partner's motion, so either of the two may come first; the flag
    // keeps the result from being worked out twice.
    if (!has_motion[k - 1]) {
      motions[k - 1] = normal_motion(st, k, f.p);
      has_motion[k - 1] = true;
    }
    return motions[k - 1];
  };

  for (int i = 1; i <= n; ++i) {
    const volume& ci = st.vol(i);
    delta& out = d_out[i - 1];

    double d_x_d_t;
    if (ci.type == normal_cv) {
      d_x_d_t = ci.x_dot;
    } else if (ci.type == mirror_cv) {
      // A mirror volume shares its partner's boundary: what one gains in length the other loses,
      // hence the minus sign here and in the acceleration.
      d_x_d_t = -st.vol(ci.i_mirror).x_dot;
    } else {
      invalid();
    }
    out.x = dt * d_x_d_t;

    double x_ddot;
    if (ci.type == normal_cv) {
      x_ddot = motion_of(i).x_ddot;
    } else if (ci.type == mirror_cv) {
      x_ddot = -motion_of(ci.i_mirror).x_ddot;
    } else {
      invalid();
    }
    out.x_dot = dt * x_ddot;

    const double p = f.p[i - 1];
    double d_e_d_t = -((p * ci.csa) * ci.x_dot);
    for (int j = 1; j <= n; ++j) {
      // The path from a volume to itself is added and then subtracted, so it needs no special
      // case. Keep the order of these two lines, because regrouping the sum can change its last
      // bits.
      d_e_d_t = d_e_d_t + fh(j, i);
      d_e_d_t = d_e_d_t - fh(i, j);
    }
    out.e = dt * d_e_d_t;

    double d_e_f_d_t;
    if (ci.type == normal_cv) {
      d_e_f_d_t = (motion_of(i).p_f * ci.csa) * ci.x_dot;
    } else if (ci.type == mirror_cv) {
      // The partner already books the friction work of the shared boundary; booking it here too
      // would count it twice.
      d_e_f_d_t = 0.0;
    } else {
      invalid();
    }
    out.e_f = dt * d_e_f_d_t;

    const double* y_i = fraction[i - 1];
    for (int k = 0; k < ns; ++k) {
      double d_m_d_t = 0.0;
      for (int j = 1; j <= n; ++j) {
        // Inflow brings the composition of the source volume, while outflow takes this volume's
        // own.
        d_m_d_t = d_m_d_t + fraction[j - 1][k] * fm(j, i);
        d_m_d_t = d_m_d_t - y_i[k] * fm(i, j);
      }
      out.m[k] = dt * d_m_d_t;
    }
  }
}

// Weights the four stage changes 1, 2, 2, 1 over 6. With old = 1 and each change 0.6, the result
// is 1 + 3.6 / 6 = 1.6.
inline double combine(double old, double a, double b, double c, double d) {
  return old + (((a + 2.0 * b) + 2.0 * c) + d) / 6.0;
}

inline void time_step(const system& sys, double t, double dt, system& sys_new) {
  static delta delta_0[max_volumes], k1[max_volumes], k2[max_volumes], k3[max_volumes],
      k4[max_volumes];
  const int n = sys.n;
  const int ns = sys.species;
  for (int i = 0; i < n; ++i) {
    delta_0[i].x = 0.0;
    delta_0[i].x_dot = 0.0;
    delta_0[i].e = 0.0;
    delta_0[i].e_f = 0.0;
    for (int k = 0; k < ns; ++k) delta_0[i].m[k] = 0.0;
  }

  // Each stage starts from sys and uses the change found by the stage before it, so the order is
  // fixed. The first one has no predecessor and takes the zeros of delta_0.
  rk_stage(t, dt, 0.0, sys, delta_0, k1);
  rk_stage(t, dt, 0.5, sys, k1, k2);
  rk_stage(t, dt, 0.5, sys, k2, k3);
  rk_stage(t, dt, 1.0, sys, k3, k4);

  // Brings over the constants and paths; the loop then replaces just the integrated values.
  copy_system(sys, sys_new);
  for (int i = 0; i < n; ++i) {
    const volume& s = sys.cv[i];
    volume& g = sys_new.cv[i];
    g.x = combine(s.x, k1[i].x, k2[i].x, k3[i].x, k4[i].x);
    g.x_dot = combine(s.x_dot, k1[i].x_dot, k2[i].x_dot, k3[i].x_dot, k4[i].x_dot);
    g.e = combine(s.e, k1[i].e, k2[i].e, k3[i].e, k4[i].e);
    g.e_f = combine(s.e_f, k1[i].e_f, k2[i].e_f, k3[i].e_f, k4[i].e_f);
    for (int k = 0; k < ns; ++k) {
      g.m[k] = combine(s.m[k], k1[i].m[k], k2[i].m[k], k3[i].m[k], k4[i].m[k]);
    }
    assert_mass(g, ns);
  }
}

// ---- Conversion from the simulator's records ----------------------------------------------------

//! The plain copy of sys; false when it does not fit the fixed arrays.
inline bool from_system(const quellan::cv_system_type& sys, system& out) {
  const int n = sys.size();
  if (n < 1 || n > max_volumes) return false;
  const int ns = static_cast<int>(sys.cv[0].m.size());
  if (ns < 1 || ns > max_species) return false;
  // Clears what an earlier conversion left, such as y_const, which is filled only for const_eos
  // volumes. A false return after this point leaves out partly filled.
  out = system{};
  out.n = n;
  out.species = ns;
  for (int i = 1; i <= n; ++i) {
    const quellan::cv_type& c = sys.volume(i);
    if (static_cast<int>(c.m.size()) != ns || static_cast<int>(c.gas.size()) != ns) return false;
    volume& v = out.cv[i - 1];
    v.x = c.x.v.v;
    v.x_dot = c.x_dot.v.v;
    for (int k = 0; k < ns; ++k) v.m[k] = c.m[static_cast<std::size_t>(k)].v.v;
    v.e = c.e.v.v;
    v.e_f = c.e_f.v.v;
    v.eos = c.eos;
    v.type = c.type;
    v.csa = c.csa.v.v;
    v.m_inv = c.m_inv.v.v;
    v.p_fs = c.p_fs.v.v;
    v.p_fd = c.p_fd.v.v;
    v.k = c.k.v.v;
    v.delta_pre = c.delta_pre.v.v;
    for (int k = 0; k < ns; ++k) {
      const quellan::gas_type& g = c.gas[static_cast<std::size_t>(k)];
      // The values go in by position, so their order must follow the fields of gas; the same holds
      // for path below.
      v.g[k] = {g.gamma, g.u_0, g.h_0, g.molar_mass, g.p_crit};
    }
    v.i_mirror = c.i_mirror;
    v.p_const = c.p_const.v.v;
    v.temp_const = c.temp_const.v.v;
    if (c.eos == const_eos) {
      if (static_cast<int>(c.y_const.size()) != ns) return false;
      for (int k = 0; k < ns; ++k) v.y_const[k] = c.y_const[static_cast<std::size_t>(k)].v.v;
    }
    v.x_stop = c.x_stop.v.v;
    v.m_spring = c.m_spring.v.v;
    v.const_friction = c.const_friction;
  }
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const quellan::con_type& c = sys.path(i, j);
      // The stride is n, as con_ij expects.
      out.con[(i - 1) * n + (j - 1)] = {c.active,        c.a_e.v.v,     c.b.v.v,
                                        c.t_opening.v.v, c.alpha_0.v.v, c.alpha_slope_0.v.v,
                                        c.m_dot_0.v.v};
    }
  }
  return true;
}

}  // namespace plain
