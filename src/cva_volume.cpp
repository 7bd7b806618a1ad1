// Control volumes: constructors, equations of state, mixture rules, friction,
// equation of motion and energies. Every sum starts from a zero constant and
// adds its terms in index order; every formula keeps its written grouping.
#include <cmath>

#include "checks.hpp"
#include "cva.hpp"
#include "stops.hpp"

namespace quellan {

namespace {

constexpr double one_third = 1.0 / 3.0;  // the part of the spring mass that moves

// s_i = sum_j (w_j M_i / M_j) for the weights w (masses or mass fractions):
// the divisor of mole fraction i, which needs no normalised weights.
template <class W>
W molar_weight_sum(const std::vector<W>& w, const std::vector<gas_type>& gas, std::size_t i,
                   std::int32_t n) {
  W s = W::constant(0.0, n);
  for (std::size_t j = 0; j < w.size(); ++j) {
    const double q = gas[i].molar_mass / gas[j].molar_mass;
    s = s + w[j] * q;
  }
  return s;
}

// Mole fraction i by the weights w: chi_i = w_i / s_i.
template <class W>
unitless mole_fraction(const std::vector<W>& w, const std::vector<gas_type>& gas, std::size_t i,
                       std::int32_t n) {
  return w[i] / molar_weight_sum(w, gas, i, n);
}

template <class W>
std::vector<unitless> mole_fractions(const std::vector<W>& w, const std::vector<gas_type>& gas,
                                     std::int32_t n) {
  std::vector<unitless> chi;
  chi.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) chi.push_back(mole_fraction(w, gas, i, n));
  return chi;
}

// Effective inverse mass of the boundary with a third of the spring:
// m_inv / (1 + m_spring m_inv / 3), exactly 0 for an immovable boundary.
si_inverse_mass effective_inverse_mass(const cv_type& cv) {
  return cv.m_inv / (1.0 + ((one_third * cv.m_spring) * cv.m_inv));
}

// Saturating branch of the static friction law.
si_pressure p_f0_high(const si_pressure& p_net, const si_pressure& p_fs, const si_pressure& a) {
  if (is_close(p_fs.v.v, 0.0)) return p_fs;
  return p_fs * tanh(((abs(p_net) - a) / (p_fs - a)) + atanh(a / p_fs));
}

}  // namespace

void assert_mass(const cv_type& cv) {
  if (cv.eos != IDEAL_EOS && cv.eos != CONST_EOS) error_stop("cva (assert_mass): invalid cv%eos");
}

// ---- Constructors --------------------------------------------------------------

cv_type cv_type::set(const si_length& x, const si_velocity& x_dot, const std::vector<unitless>& y,
                     const si_pressure& p, const si_temperature& temp, std::string_view label,
                     const si_area& csa, const si_inverse_mass& m_inv, const si_pressure& p_fs,
                     const si_pressure& p_fd, const si_stiffness& k, const si_length& delta_pre,
                     const std::vector<gas_type>& gas, std::int32_t i_mirror,
                     const set_options& options) {
  const std::int32_t n = x.n_d();
  cv_type cv;
  cv.x = x;
  cv.x_dot = x_dot;
  cv.e_f = si_energy::constant(0.0, n);
  cv.label = label;
  cv.csa = csa;
  cv.m_inv = m_inv;
  cv.p_fs = p_fs;
  cv.p_fd = p_fd;
  cv.k = k;
  cv.delta_pre = delta_pre;
  cv.gas = gas;
  cv.i_mirror = i_mirror;
  cv.x_stop = options.x_stop ? *options.x_stop : si_length::constant(default_x_stop, n);
  cv.const_friction = options.const_friction;
  cv.eos = options.eos;
  cv.type = options.type;
  cv.m_spring = options.m_spring ? *options.m_spring : si_mass::constant(0.0, n);
  cv.m.resize(y.size());

  si_temperature t0;
  if (options.isentropic && options.p_ref) {
    const unitless gamma = cv.gamma_cv(y);
    const unitless ratio = p / *options.p_ref;
    t0 = temp * pow(ratio, (gamma - 1.0) / gamma);
  } else {
    t0 = temp;
  }

  const si_volume v = cv.vol_cv();
  const si_mass_density rho = cv.rho_eos(p, t0, y);
  const si_mass m_sum = v * rho;
  cv.e = si_energy::constant(0.0, n);
  for (std::size_t i = 0; i < y.size(); ++i) {
    cv.m[i] = y[i] * m_sum;
    cv.e = cv.e + cv.m[i] * u_gas(cv.gas[i], t0);
  }
  assert_mass(cv);
  return cv;
}

cv_type cv_type::set_const(std::string_view label, const si_area& csa, const si_pressure& p,
                           const si_temperature& temp, const std::vector<gas_type>& gas,
                           const std::vector<unitless>& y, std::int32_t i_mirror,
                           const set_const_options& options) {
  const std::int32_t n = p.n_d();
  cv_type cv;
  cv.m.assign(gas.size(), si_mass::constant(0.0, n));
  cv.x = si_length::constant(1.0, n);
  cv.e = si_energy::constant(0.0, n);
  cv.e_f = si_energy::constant(0.0, n);
  cv.m_inv = si_inverse_mass::constant(0.0, n);
  cv.p_fs = si_pressure::constant(0.0, n);
  cv.p_fd = si_pressure::constant(0.0, n);
  cv.k = si_stiffness::constant(0.0, n);
  cv.delta_pre = si_length::constant(0.0, n);
  cv.x_stop = si_length::constant(default_x_stop, n);
  // No spring mass, but with the record's directions: a normal volume's
  // equation of motion divides by a sum that contains it.
  cv.m_spring = si_mass::constant(0.0, n);
  cv.label = label;
  cv.csa = csa;
  cv.eos = CONST_EOS;
  cv.gas = gas;
  cv.i_mirror = i_mirror;
  cv.p_const = p;
  cv.temp_const = temp;
  cv.y_const = y;
  cv.type = options.type;
  cv.x_dot = options.x_dot ? *options.x_dot : si_velocity::constant(0.0, n);
  if (cv.type != NORMAL_CV && cv.type != MIRROR_CV) {
    error_stop("cva (set_const): invalid cv%type");
  }
  return cv;
}

// ---- Equations of state and mixture properties -----------------------------------

si_volume cv_type::vol_cv() const { return x * csa; }

si_mass cv_type::m_total() const {
  si_mass total = si_mass::constant(0.0, m.empty() ? 0 : m[0].n_d());
  for (const si_mass& mi : m) total = total + mi;
  return total;
}

si_mass_density cv_type::rho_cv() const {
  assert_mass(*this);
  const si_volume v = vol_cv();
  const si_mass mass = m_total();
  if (eos != IDEAL_EOS && eos != CONST_EOS) error_stop("cva (rho_cv): invalid cv%eos");
  return mass / v;
}

si_temperature cv_type::temp_cv() const {
  assert_mass(*this);
  if (eos == IDEAL_EOS) {
    const std::int32_t n = m[0].n_d();
    si_energy a = si_energy::constant(0.0, n);
    si_heat_capacity b = si_heat_capacity::constant(0.0, n);
    for (std::size_t i = 0; i < m.size(); ++i) {
      a = a + m[i] * si_specific_energy::constant(gas[i].u_0, n);
    }
    for (std::size_t i = 0; i < m.size(); ++i) b = b + m[i] * c_v_gas(gas[i], n);
    return si_temperature::constant(temp_ref, n) + ((e - a) / b);
  }
  if (eos == CONST_EOS) return temp_const;
  error_stop("cva (temp_cv): invalid cv%eos");
}

si_pressure cv_type::p_eos(const si_mass_density& rho, const si_temperature& temp) const {
  if (eos == IDEAL_EOS) {
    const si_specific_heat r = r_cv();
    return (rho * r) * temp;
  }
  if (eos == CONST_EOS) return p_const;
  error_stop("cva (p_eos): invalid cv%eos");
}

// The step asks for pressures dozens of times per stage: one body with
// density, temperature and gas constant inlined keeps the values in
// registers instead of passing each through a returned record.
[[gnu::flatten]] si_pressure cv_type::p_cv() const {
  const si_mass_density rho = rho_cv();
  const si_temperature temp = temp_cv();
  return p_eos(rho, temp);
}

si_specific_heat cv_type::r_cv() const {
  assert_mass(*this);
  const std::int32_t n = m[0].n_d();
  // Each mole fraction is used once: no vector of them (this runs for
  // every pressure the step needs).
  si_molar_mass d = si_molar_mass::constant(0.0, n);
  for (std::size_t i = 0; i < m.size(); ++i) {
    d = d + mole_fraction(m, gas, i, n) * si_molar_mass::constant(gas[i].molar_mass, n);
  }
  return si_molar_gas_constant::constant(r_u, n) / d;
}

si_pressure cv_type::p_c() const {
  const std::int32_t n = m[0].n_d();
  si_pressure pc = si_pressure::constant(0.0, n);
  for (std::size_t i = 0; i < m.size(); ++i) {
    pc = pc + mole_fraction(m, gas, i, n) * si_pressure::constant(gas[i].p_crit, n);
  }
  return pc;
}

si_specific_energy cv_type::h_cv() const {
  assert_mass(*this);
  const std::int32_t n = m[0].n_d();
  const si_mass mass = m_total();
  const si_temperature temp = temp_cv();
  si_specific_energy h = si_specific_energy::constant(0.0, n);
  for (std::size_t i = 0; i < m.size(); ++i) {
    const unitless yi = is_close(mass.v.v, 0.0) ? unitless::constant(0.0, n) : m[i] / mass;
    h = h + yi * h_gas(gas[i], temp);
  }
  return h;
}

si_specific_energy cv_type::u_cv() const {
  assert_mass(*this);
  const std::int32_t n = m[0].n_d();
  const si_mass mass = m_total();
  const si_temperature temp = temp_cv();
  si_specific_energy u = si_specific_energy::constant(0.0, n);
  for (std::size_t i = 0; i < m.size(); ++i) u = u + ((m[i] * u_gas(gas[i], temp)) / mass);
  return u;
}

std::vector<unitless> cv_type::chi() const {
  return mole_fractions(m, gas, m.empty() ? 0 : m[0].n_d());
}

std::vector<unitless> cv_type::y() const {
  const si_mass mass = m_total();
  std::vector<unitless> fractions;
  fractions.reserve(m.size());
  for (const si_mass& mi : m) fractions.push_back(mi / mass);
  return fractions;
}

unitless cv_type::gamma_cv(const std::vector<unitless>& y) const {
  const std::int32_t n = y[0].n_d();
  si_specific_heat a = si_specific_heat::constant(0.0, n);
  si_specific_heat b = si_specific_heat::constant(0.0, n);
  for (std::size_t i = 0; i < y.size(); ++i) a = a + y[i] * c_p_gas(gas[i], n);
  for (std::size_t i = 0; i < y.size(); ++i) b = b + y[i] * c_v_gas(gas[i], n);
  return a / b;
}

si_mass_density cv_type::rho_eos(const si_pressure& p, const si_temperature& temp,
                                 const std::vector<unitless>& y) const {
  const std::int32_t n = p.n_d();
  si_molar_mass a = si_molar_mass::constant(0.0, n);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const unitless s = molar_weight_sum(y, gas, i, n);
    a = a + ((y[i] * si_molar_mass::constant(gas[i].molar_mass, n)) / s);
  }
  return p / ((si_molar_gas_constant::constant(r_u, n) / a) * temp);
}

// ---- Friction, equation of motion, energies -----------------------------------------

si_pressure cv_type::p_f0(const si_pressure& p_net) const {
  const si_pressure a = 0.1 * p_fs;
  if (p_net <= -a) return -p_f0_high(p_net, p_fs, a);
  if (p_net <= a) return p_net;
  return p_f0_high(p_net, p_fs, a);
}

si_pressure cv_type::p_f(const si_pressure& p_net) const {
  const si_velocity v_s = si_velocity::constant(0.1, x.n_d());
  if (const_friction) return p_fs;
  const unitless t = tanh(x_dot / v_s);
  const si_pressure p0 = p_f0(p_net);
  return p0 + ((p_fd - (t * p0)) * t);
}

namespace {

// The pressure difference across the boundary of volume i, with pressure(k)
// the pressure of volume k (from 1): its own less its partner's (zero
// without a partner; the partner's is taken first).
template <class Pressure>
si_pressure pressure_difference(const std::vector<cv_type>& cv, std::int32_t i,
                                const Pressure& pressure) {
  const cv_type& c = cv[static_cast<std::size_t>(i - 1)];
  if (c.i_mirror <= 0) return pressure(i) - si_pressure::constant(0.0, c.csa.n_d());
  const auto& p_j = pressure(c.i_mirror);
  const auto& p_i = pressure(i);
  return p_i - p_j;
}

// The equation of motion of volume i's boundary. Friction answers the net
// pressure: the pressure difference less the spring force per unit area.
template <class Pressure>
boundary_motion normal_motion(const std::vector<cv_type>& cv, std::int32_t i,
                              const Pressure& pressure) {
  const cv_type& c = cv[static_cast<std::size_t>(i - 1)];
  const si_pressure dp = pressure_difference(cv, i, pressure);
  const si_pressure p_net = dp - ((c.k / c.csa) * (c.x + c.delta_pre));
  boundary_motion m{c.p_f(p_net), {}};
  const si_inverse_mass m_eff = effective_inverse_mass(c);
  m.x_ddot = ((c.csa * m_eff) * (dp - m.p_f)) - ((c.k * m_eff) * (c.x + c.delta_pre));
  return m;
}

template <class Pressure>
si_acceleration acceleration(const std::vector<cv_type>& cv, std::int32_t i,
                             const Pressure& pressure) {
  return cva_detail::rate_by_kind(
      cv, i, [&](std::int32_t k) { return normal_motion(cv, k, pressure).x_ddot; },
      "cva (d_x_dot_d_t): invalid cv%type");
}

// Pressures as the state functions give them.
auto state_pressure(const std::vector<cv_type>& cv) {
  return [&cv](std::int32_t k) { return cv[static_cast<std::size_t>(k - 1)].p_cv(); };
}

// Pressures given for all volumes in index order.
auto given_pressure(const std::vector<si_pressure>& p) {
  return [&p](std::int32_t k) -> const si_pressure& { return p[static_cast<std::size_t>(k - 1)]; };
}

}  // namespace

si_acceleration d_x_dot_d_t_normal(const std::vector<cv_type>& cv, std::int32_t i) {
  return normal_motion(cv, i, state_pressure(cv)).x_ddot;
}

si_acceleration d_x_dot_d_t(const std::vector<cv_type>& cv, std::int32_t i) {
  return acceleration(cv, i, state_pressure(cv));
}

si_acceleration d_x_dot_d_t(const std::vector<cv_type>& cv, std::int32_t i,
                            const std::vector<si_pressure>& p) {
  return acceleration(cv, i, given_pressure(p));
}

boundary_motion d_x_dot_d_t_motion(const std::vector<cv_type>& cv, std::int32_t i,
                                   const std::vector<si_pressure>& p) {
  return normal_motion(cv, i, given_pressure(p));
}

si_energy cv_type::e_s() const {
  if (type == MIRROR_CV) return si_energy::constant(0.0, x_dot.n_d());
  return (0.5 * k) * square(x + delta_pre);
}

si_energy cv_type::e_k() const {
  if (is_close(m_inv.v.v, 0.0) || type == MIRROR_CV) return si_energy::constant(0.0, x_dot.n_d());
  const si_inverse_mass m_eff = effective_inverse_mass(*this);
  return (0.5 * square(x_dot)) / m_eff;
}

si_energy cv_type::e_total() const { return ((e + e_f) + e_s()) + e_k(); }

}  // namespace quellan
