// Flow paths and the system record.
#include <cmath>

#include "checks.hpp"
#include "cva.hpp"
#include "stops.hpp"

namespace quellan {

unitless con_type::alpha_m_dot(const si_time& t) const {
  if (t_opening > t) {
    const unitless x = t / t_opening;
    const unitless& a = alpha_0;
    const unitless& s = alpha_slope_0;
    return ((a + s * x) + (((3.0 - 3.0 * a) - 2.0 * s) * square(x))) -
           (((2.0 - 2.0 * a) - s) * (x * square(x)));
  }
  return unitless::constant(1.0, t_opening.n_d());
}

si_mass_flow_rate con_type::m_dot(const si_time& t, const cv_type& cv_i,
                                  const cv_type& cv_j) const {
  // Both pressures first: a volume that cannot give one stops the program
  // even on an inactive path.
  const si_pressure p_i = cv_i.p_cv();
  const si_pressure p_j = cv_j.p_cv();
  return m_dot(t, cv_i, p_i, p_j);
}

si_mass_flow_rate con_type::m_dot(const si_time& t, const cv_type& cv_i, const si_pressure& p_i,
                                  const si_pressure& p_j) const {
  if (!active || p_i < p_j || std::isnan(p_i.v.v) || std::isnan(p_j.v.v)) {
    return si_mass_flow_rate::constant(0.0, cv_i.x.n_d());
  }
  const si_specific_heat r_i = cv_i.r_cv();
  const si_temperature t_i = cv_i.temp_cv();
  // Nothing flows out of a state without a positive pressure and
  // temperature: the law has no real value there.
  if (!(p_i.v.v > 0.0) || !(t_i.v.v > 0.0)) {
    return si_mass_flow_rate::constant(0.0, cv_i.x.n_d());
  }
  const unitless r = p_j / p_i;
  const unitless alpha = alpha_m_dot(t);
  // At b = 1 the pressure-driven term vanishes with sqrt(1 - b); its limit
  // leaves the constant flow alone.
  if (b.v.v == 1.0) return alpha * m_dot_0;

  // Switch near equal pressures: 0 below r = 0.999, a cubic up to 1 at r = 1.
  unitless w;
  if (r.v.v < 0.999) {
    w = unitless::constant(0.0, r.n_d());
  } else {
    const unitless y = (1.0 - r) / (1.0 - 0.999);
    w = ((((2.0 * y) * y) * y) - ((3.0 * y) * y)) + 1.0;
  }
  const si_pressure dp = p_i - w * p_j;

  const si_mass_flow_rate q_c = (a_e * dp) * sqrt((1.0 - b) / (r_i * t_i));
  // Smooth minimum of r and 0.999 with sharpness 0.01.
  const unitless k = unitless::constant(0.01, r.n_d());
  const unitless c = unitless::constant(0.999, r.n_d());
  const unitless m = -(k * log(exp(-(r / k)) + exp(-(c / k))));
  const unitless g = square((m - b) / (1.0 - b)) * 0.5;
  const unitless h = 1.0 + tanh((r - b) / k);
  const unitless f = sqrt(1.0 - g * h);
  return alpha * (m_dot_0 + q_c * f);
}

cv_system_type cv_system_type::with_size(std::int32_t n) {
  cv_system_type sys;
  // The n by n paths are counted before anything is allocated: a count whose
  // byte size the path array cannot hold is an overflow, not a request the
  // heap refuses. No extent is below zero.
  const auto extent = static_cast<std::size_t>(n > 0 ? n : 0);
  if (extent != 0 && extent > sys.con.max_size() / extent) report_allocation_overflow();
  sys.cv.resize(extent);
  sys.con.resize(extent * extent);
  return sys;
}

si_mass cv_system_type::m_total_sys() const {
  si_mass total = si_mass::constant(0.0, cv[0].m[0].n_d());
  for (const cv_type& c : cv) total = total + c.m_total();
  return total;
}

si_energy cv_system_type::e_total_sys() const {
  si_energy total = si_energy::constant(0.0, cv[0].e.n_d());
  for (const cv_type& c : cv) total = total + c.e_total();
  return total;
}

void cv_system_type::calculate_flows(const si_time& t, flow_matrices& flows) const {
  const std::int32_t n = size();
  flows.n = n;
  flows.m_dot.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  flows.h_dot.resize(flows.m_dot.size());
  // Each pressure once, for every volume in index order: a volume that
  // cannot give one stops the program whether or not a path is active.
  flows.p.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) flows.p[static_cast<std::size_t>(i - 1)] = volume(i).p_cv();
  for (std::int32_t i = 1; i <= n; ++i) {
    const cv_type& cv_i = volume(i);
    // The upstream enthalpy is the same for every path out of volume i.
    const si_specific_energy h_i = cv_i.h_cv();
    for (std::int32_t j = 1; j <= n; ++j) {
      const auto ij = static_cast<std::size_t>((i - 1) * n + (j - 1));
      flows.m_dot[ij] = path(i, j).m_dot(t, cv_i, flows.pressure(i), flows.pressure(j));
      flows.h_dot[ij] = h_i * flows.m_dot[ij];
    }
  }
}

}  // namespace quellan
