// The checks made after every step.
#include <cmath>

#include "cva_run.hpp"

namespace quellan {

namespace {

// Largest magnitude among the derivatives of q and the index (from 1) of its
// first occurrence; NaN entries are passed over.
struct largest_derivative {
  double magnitude = 0.0;
  // Stays 0 when no derivative has a magnitude above zero.
  std::int32_t index = 0;
};

template <class Q>
largest_derivative find_largest_derivative(const Q& q) {
  largest_derivative best;
  for (std::int32_t i = 1; i <= q.v.size(); ++i) {
    const double a = std::fabs(q.v.d(i));
    // The strict comparison keeps the first of equal magnitudes: derivatives 2, -5, 5 give
    // magnitude 5 at index 2.
    if (a > best.magnitude) best = {a, i};
  }
  return best;
}

void fail(run_status_type& status, std::int32_t rc, std::vector<std::int32_t> i_cv,
          std::vector<double> data) {
  status.rc = rc;
  status.i_cv = std::move(i_cv);
  status.data = std::move(data);
}

}  // namespace

// Leaves one outcome in status, that of the first check to fail, so the order of the checks is
// their priority. Volumes go in index order, then come the system totals and last the time limit.
// The caller's loop goes on only while rc is below 0.
void check_sys(const cv_system_type& sys, const cv_system_type& sys_start, const si_time& t,
               const run_config_type& config, run_status_type& status) {
  status.rc = RC_RUNNING;
  status.i_cv.clear();
  status.data.clear();
  const std::int32_t n = sys.size();

  for (std::int32_t i = 1; i <= n; ++i) {
    const cv_type& c = sys.volume(i);
    // Tested first, so an exit outranks a bad state of the same volume or a later one. The run
    // reads the index stored here to choose the boundary it refines.
    if (c.x >= c.x_stop) return fail(status, RC_EXIT, {i}, {});

    if (c.m_total().v.v < 0.0) {
      std::vector<std::int32_t> which;
      std::vector<double> masses;
      // On failure all volumes are scanned again: i_cv names just the offenders, while data holds
      // one value per volume.
      for (std::int32_t j = 1; j <= n; ++j) {
        const double m = sys.volume(j).m_total().v.v;
        masses.push_back(m);
        if (m < 0.0) which.push_back(j);
      }
      return fail(status, RC_NEGATIVE_MASS, std::move(which), std::move(masses));
    }

    // Zero fails here, whereas a total mass of exactly zero passes the check above.
    if (c.temp_cv().v.v <= 0.0) {
      std::vector<std::int32_t> which;
      std::vector<double> temps;
      for (std::int32_t j = 1; j <= n; ++j) {
        const double temp = sys.volume(j).temp_cv().v.v;
        temps.push_back(temp);
        if (temp <= 0.0) which.push_back(j);
      }
      return fail(status, RC_TEMPERATURE, std::move(which), std::move(temps));
    }

    if (c.eos == IDEAL_EOS && c.p_cv() >= c.p_c()) {
      std::vector<std::int32_t> which;
      // Constant-state volumes keep the 0.0, so entry j - 1 still belongs to volume j.
      std::vector<double> pressures(static_cast<std::size_t>(n), 0.0);
      for (std::int32_t j = 1; j <= n; ++j) {
        const cv_type& cj = sys.volume(j);
        if (cj.eos != IDEAL_EOS) continue;
        const si_pressure p = cj.p_cv();
        pressures[static_cast<std::size_t>(j - 1)] = p.v.v;
        if (p >= cj.p_c()) which.push_back(j);
      }
      return fail(status, RC_CRITICAL_PRESSURE, std::move(which), std::move(pressures));
    }

    // Partners share one boundary, so what one gains in length the other loses: 0.3 m + 0.7 m at
    // the start must still add up to 1 m, within a relative 1e-12.
    if (c.type == NORMAL_CV && c.i_mirror > 0) {
      const std::int32_t j = c.i_mirror;
      const si_length s = c.x + sys.volume(j).x;
      const si_length s0 = sys_start.volume(i).x + sys_start.volume(j).x;
      const unitless r = abs(s - s0) / s0;
      if (r.v.v > 1e-12) return fail(status, RC_POSITION_SUM, {i}, {r.v.v});
    }
  }

  if (config.check_conservation) {
    const si_mass m0 = sys_start.m_total_sys();
    const si_mass dm = sys.m_total_sys() - m0;
    // The value is judged relative to the start, its derivatives by absolute size. With 0.002 kg
    // at the start, a change of 3e-8 kg gives 1.5e-5 and fails.
    const unitless rm = abs(dm) / m0;
    if (rm.v.v > 1e-5) return fail(status, RC_MASS, {}, {rm.v.v});
    if (const largest_derivative l = find_largest_derivative(dm); l.magnitude > 1e-8) {
      return fail(status, RC_MASS_DERIVATIVE, {}, {l.magnitude, static_cast<double>(l.index)});
    }
    const si_energy e0 = sys_start.e_total_sys();
    const si_energy de = sys.e_total_sys() - e0;
    const unitless re = abs(de) / e0;
    if (re.v.v > 1e-4) return fail(status, RC_ENERGY, {}, {re.v.v});
    if (const largest_derivative l = find_largest_derivative(de); l.magnitude > 1e-5) {
      return fail(status, RC_ENERGY_DERIVATIVE, {}, {l.magnitude, static_cast<double>(l.index)});
    }
  }

  // Reached only when no check has returned, so an exit or a failure in the same step outranks the
  // time limit.
  if (t >= config.t_stop) status.rc = RC_T_STOP;
}

}  // namespace quellan
