// The classical four-stage Runge-Kutta step. The stage state, the flow
// matrices and the increments live in the caller's workspace, which keeps
// its storage from step to step, so that a step allocates nothing once the
// first has run.
#include "checks.hpp"
#include "cva_run.hpp"
#include "stops.hpp"

namespace quellan {

namespace {

// Mass fraction of species k (from 1) in the gas that leaves volume c.
unitless mass_fraction(const cv_type& c, std::size_t k, const si_mass& total) {
  if (c.eos == CONST_EOS) return c.y_const[k];
  if (is_close(total.v.v, 0.0)) return unitless::constant(0.0, c.x.n_d());
  return c.m[k] / total;
}

// Resizes an increment array to n volumes of species_count entries each.
void shape(std::vector<cv_delta_type>& delta, std::size_t n, std::size_t species_count) {
  delta.resize(n);
  for (cv_delta_type& d : delta) d.m.resize(species_count);
}

// The stages of one step start from the same state: only the first needs
// the whole of it copied into the workspace, the others only the
// integrated variables.
enum class stage_copy { whole, integrated };

void stage_rates(const si_time& t, const si_time& dt, double c, const cv_system_type& sys,
                 const std::vector<cv_delta_type>& delta_in, std::vector<cv_delta_type>& delta_out,
                 stage_copy copy, step_workspace& w) {
  const std::int32_t n = sys.size();
  const std::size_t species_count = sys.cv[0].m.size();
  shape(delta_out, static_cast<std::size_t>(n), species_count);

  // Stage state: the start state plus c times the previous increments.
  if (copy == stage_copy::whole) w.stage = sys;
  for (std::size_t i = 0; i < sys.cv.size(); ++i) {
    const cv_type& s = sys.cv[i];
    cv_type& g = w.stage.cv[i];
    const cv_delta_type& d = delta_in[i];
    g.x = s.x + c * d.x;
    g.x_dot = s.x_dot + c * d.x_dot;
    g.e = s.e + c * d.e;
    g.e_f = s.e_f + c * d.e_f;
    for (std::size_t k = 0; k < species_count; ++k) g.m[k] = s.m[k] + c * d.m[k];
  }
  const si_time t_stage = t + c * dt;
  const cv_system_type& st = w.stage;
  st.calculate_flows(t_stage, w.flows);
  const flow_matrices& f = w.flows;

  w.fraction.resize(static_cast<std::size_t>(n));
  for (std::size_t j = 0; j < st.cv.size(); ++j) {
    const cv_type& cj = st.cv[j];
    const si_mass total = cj.m_total();
    w.fraction[j].resize(species_count);
    for (std::size_t k = 0; k < species_count; ++k) w.fraction[j][k] = mass_fraction(cj, k, total);
  }

  // The equation of motion of a boundary serves its own acceleration and
  // friction power and its mirror's acceleration: each is worked out once a
  // stage, when first needed.
  w.motion.resize(static_cast<std::size_t>(n));
  w.has_motion.assign(static_cast<std::size_t>(n), false);
  const auto motion_of = [&](std::int32_t k) -> const boundary_motion& {
    const auto at = static_cast<std::size_t>(k - 1);
    if (!w.has_motion[at]) {
      w.motion[at] = d_x_dot_d_t_motion(st.cv, k, f.p);
      w.has_motion[at] = true;
    }
    return w.motion[at];
  };

  for (std::int32_t i = 1; i <= n; ++i) {
    const cv_type& ci = st.volume(i);
    cv_delta_type& out = delta_out[static_cast<std::size_t>(i - 1)];

    // Boundary velocity and acceleration.
    out.x = dt * d_x_d_t(st.cv, i);
    out.x_dot =
        dt * cva_detail::rate_by_kind(
                 st.cv, i,
                 [&](std::int32_t k) -> const si_acceleration& { return motion_of(k).x_ddot; },
                 "cva (d_x_dot_d_t): invalid cv%type");

    // Energy: work on the moving boundary, enthalpy in minus enthalpy out.
    const si_pressure& p = f.pressure(i);
    si_energy_flow_rate d_e_d_t = -((p * ci.csa) * ci.x_dot);
    for (std::int32_t j = 1; j <= n; ++j) {
      d_e_d_t = d_e_d_t + f.h(j, i);
      d_e_d_t = d_e_d_t - f.h(i, j);
    }
    out.e = dt * d_e_d_t;

    // Friction power at the friction pressure that acts on the boundary.
    si_energy_flow_rate d_e_f_d_t;
    if (ci.type == NORMAL_CV) {
      d_e_f_d_t = (motion_of(i).p_f * ci.csa) * ci.x_dot;
    } else if (ci.type == MIRROR_CV) {
      d_e_f_d_t = si_energy_flow_rate::constant(0.0, ci.csa.n_d());
    } else {
      error_stop("cva (d_e_f_d_t): invalid cv%type");
    }
    out.e_f = dt * d_e_f_d_t;

    // Species: inflow carries the source's composition, outflow volume i's.
    const std::vector<unitless>& y_i = w.fraction[static_cast<std::size_t>(i - 1)];
    for (std::size_t k = 0; k < species_count; ++k) {
      si_mass_flow_rate d_m_d_t = si_mass_flow_rate::constant(0.0, ci.x.n_d());
      for (std::int32_t j = 1; j <= n; ++j) {
        d_m_d_t = d_m_d_t + w.fraction[static_cast<std::size_t>(j - 1)][k] * f.m(j, i);
        d_m_d_t = d_m_d_t - y_i[k] * f.m(i, j);
      }
      out.m[k] = dt * d_m_d_t;
    }
  }
}

}  // namespace

void rk_stage(const si_time& t, const si_time& dt, double c, const cv_system_type& sys,
              const std::vector<cv_delta_type>& delta_in, std::vector<cv_delta_type>& delta_out) {
  step_workspace work;
  stage_rates(t, dt, c, sys, delta_in, delta_out, stage_copy::whole, work);
}

void time_step(const cv_system_type& sys, const si_time& t, const si_time& dt,
               cv_system_type& sys_new) {
  step_workspace work;
  time_step(sys, t, dt, sys_new, work);
}

void time_step(const cv_system_type& sys, const si_time& t, const si_time& dt,
               cv_system_type& sys_new, step_workspace& work) {
  std::vector<cv_delta_type>& delta_0 = work.delta_0;
  std::vector<cv_delta_type>& k1 = work.k1;
  std::vector<cv_delta_type>& k2 = work.k2;
  std::vector<cv_delta_type>& k3 = work.k3;
  std::vector<cv_delta_type>& k4 = work.k4;
  const std::size_t n = sys.cv.size();
  const std::size_t species_count = sys.cv[0].m.size();
  const std::int32_t n_d = sys.cv[0].m[0].n_d();
  shape(delta_0, n, species_count);
  for (cv_delta_type& d : delta_0) {
    d.x = si_length::constant(0.0, n_d);
    d.x_dot = si_velocity::constant(0.0, n_d);
    d.e = si_energy::constant(0.0, n_d);
    d.e_f = si_energy::constant(0.0, n_d);
    for (si_mass& m : d.m) m = si_mass::constant(0.0, n_d);
  }

  stage_rates(t, dt, 0.0, sys, delta_0, k1, stage_copy::whole, work);
  stage_rates(t, dt, 0.5, sys, k1, k2, stage_copy::integrated, work);
  stage_rates(t, dt, 0.5, sys, k2, k3, stage_copy::integrated, work);
  stage_rates(t, dt, 1.0, sys, k3, k4, stage_copy::integrated, work);

  // New value = old + (((k1 + 2 k2) + 2 k3) + k4) / 6.
  const auto combine = [](const auto& old, const auto& a, const auto& b, const auto& c,
                          const auto& d) { return old + (((a + 2.0 * b) + 2.0 * c) + d) / 6.0; };
  sys_new = sys;
  for (std::size_t i = 0; i < n; ++i) {
    const cv_type& s = sys.cv[i];
    cv_type& g = sys_new.cv[i];
    g.x = combine(s.x, k1[i].x, k2[i].x, k3[i].x, k4[i].x);
    g.x_dot = combine(s.x_dot, k1[i].x_dot, k2[i].x_dot, k3[i].x_dot, k4[i].x_dot);
    g.e = combine(s.e, k1[i].e, k2[i].e, k3[i].e, k4[i].e);
    g.e_f = combine(s.e_f, k1[i].e_f, k2[i].e_f, k3[i].e_f, k4[i].e_f);
    for (std::size_t k = 0; k < species_count; ++k) {
      g.m[k] = combine(s.m[k], k1[i].m[k], k2[i].m[k], k3[i].m[k], k4[i].m[k]);
    }
    assert_mass(g);
  }
}

}  // namespace quellan
