// Control volumes, flow paths and the system of connected volumes.
//
// Indices of volumes that the records carry (i_mirror, i_cv of a run
// status) count from 1, with 0 for none; containers are indexed through
// cv_system_type::volume() and con(), which do the one conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gasdata.hpp"
#include "stops.hpp"
#include "units.hpp"

namespace quellan {

// Equation-of-state codes and control-volume kinds.
inline constexpr std::int32_t IDEAL_EOS = 1;  //!< ideal gas
inline constexpr std::int32_t CONST_EOS = 2;  //!< constant pressure and temperature
inline constexpr std::int32_t NORMAL_CV = 1;  //!< boundary obeys the equation of motion
inline constexpr std::int32_t MIRROR_CV = 2;  //!< follows the boundary of volume i_mirror

//! Exit position of a volume built without one [m]: far past any launcher.
inline constexpr double default_x_stop = 1000.0;

struct cv_type;

//! Optional arguments of cv_type::set.
struct set_options {
  std::optional<si_length> x_stop{};   //!< exit position; default_x_stop when absent
  bool isentropic = false;             //!< start temperature by isentropic compression
  std::optional<si_pressure> p_ref{};  //!< pressure compressed from (with isentropic)
  std::int32_t eos = IDEAL_EOS;
  std::int32_t type = NORMAL_CV;
  std::optional<si_mass> m_spring{};  //!< 0 kg when absent
  bool const_friction = false;
};

//! Optional arguments of cv_type::set_const.
struct set_const_options {
  std::int32_t type = MIRROR_CV;
  std::optional<si_velocity> x_dot{};  //!< 0 m/s when absent
};

//! One control volume: a body of gas (or a constant-state reservoir) with one
//! moving boundary along its axis.
struct cv_type {
  si_length x;                    //!< boundary position = length of the volume [m]
  si_velocity x_dot;              //!< boundary velocity, positive when growing [m/s]
  std::vector<si_mass> m;         //!< mass of each species [kg]
  si_energy e;                    //!< internal energy of the gas [J]
  si_energy e_f;                  //!< energy dissipated by friction [J]
  padded_text<32> label;          //!< name; titles the history columns
  std::int32_t eos = 0;           //!< IDEAL_EOS or CONST_EOS
  std::int32_t type = 0;          //!< NORMAL_CV or MIRROR_CV
  si_area csa;                    //!< cross-section of volume and boundary [m2]
  si_inverse_mass m_inv;          //!< inverse moving mass; 0 = immovable [1/kg]
  si_pressure p_fs;               //!< static friction pressure [Pa]
  si_pressure p_fd;               //!< dynamic friction pressure [Pa]
  si_stiffness k;                 //!< spring stiffness; 0 = no spring [N/m]
  si_length delta_pre;            //!< spring deflection at x = 0 [m]
  std::vector<gas_type> gas;      //!< species list
  std::int32_t i_mirror = 0;      //!< partner across the boundary (from 1), 0 = none
  si_pressure p_const;            //!< fixed pressure of a CONST_EOS volume [Pa]
  si_temperature temp_const;      //!< fixed temperature of a CONST_EOS volume [K]
  std::vector<unitless> y_const;  //!< composition leaving a CONST_EOS volume
  si_length x_stop;               //!< exit position [m]
  si_mass m_spring;               //!< spring mass; a third moves with the boundary [kg]
  bool const_friction = false;    //!< friction pressure is p_fs at all times

  // ---- Constructors -------------------------------------------------------
  //! A gas volume that starts at pressure p and temperature temp (or, with
  //! isentropic, at the temperature reached compressing gas at temp from
  //! p_ref to p); masses and energy follow from the ideal-gas law.
  [[nodiscard]] static cv_type set(const si_length& x, const si_velocity& x_dot,
                                   const std::vector<unitless>& y, const si_pressure& p,
                                   const si_temperature& temp, std::string_view label,
                                   const si_area& csa, const si_inverse_mass& m_inv,
                                   const si_pressure& p_fs, const si_pressure& p_fd,
                                   const si_stiffness& k, const si_length& delta_pre,
                                   const std::vector<gas_type>& gas, std::int32_t i_mirror,
                                   const set_options& options = {});
  //! A constant-state volume: fixed p, temp and outflow composition y; x = 1 m.
  [[nodiscard]] static cv_type set_const(std::string_view label, const si_area& csa,
                                         const si_pressure& p, const si_temperature& temp,
                                         const std::vector<gas_type>& gas,
                                         const std::vector<unitless>& y, std::int32_t i_mirror,
                                         const set_const_options& options = {});

  // ---- Equations of state and mixture properties --------------------------
  [[nodiscard]] si_volume vol_cv() const;        //!< x csa
  [[nodiscard]] si_mass m_total() const;         //!< sum of the species masses
  [[nodiscard]] si_mass_density rho_cv() const;  //!< m_total / vol_cv
  [[nodiscard]] si_temperature temp_cv() const;  //!< from e (ideal gas) or temp_const
  [[nodiscard]] si_pressure p_eos(const si_mass_density& rho, const si_temperature& temp) const;
  [[nodiscard]] si_pressure p_cv() const;           //!< p_eos(rho_cv, temp_cv)
  [[nodiscard]] si_specific_heat r_cv() const;      //!< mixture gas constant
  [[nodiscard]] si_pressure p_c() const;            //!< pseudo-critical pressure (Kay's rule)
  [[nodiscard]] si_specific_energy h_cv() const;    //!< mixture specific enthalpy
  [[nodiscard]] si_specific_energy u_cv() const;    //!< mixture specific internal energy
  [[nodiscard]] std::vector<unitless> chi() const;  //!< mole fractions
  [[nodiscard]] std::vector<unitless> y() const;    //!< mass fractions
  //! Ratio of specific heats of the composition y.
  [[nodiscard]] unitless gamma_cv(const std::vector<unitless>& y) const;
  //! Ideal-gas density of the composition y at p and temp.
  [[nodiscard]] si_mass_density rho_eos(const si_pressure& p, const si_temperature& temp,
                                        const std::vector<unitless>& y) const;

  // ---- Friction and boundary energies ---------------------------------------
  //! Static friction pressure for the net driving pressure p_net.
  [[nodiscard]] si_pressure p_f0(const si_pressure& p_net) const;
  //! Friction pressure: the static law blended into p_fd with the velocity.
  [[nodiscard]] si_pressure p_f(const si_pressure& p_net) const;
  [[nodiscard]] si_energy e_s() const;      //!< spring energy 0.5 k (x + delta_pre)^2
  [[nodiscard]] si_energy e_k() const;      //!< kinetic energy of boundary and 1/3 spring
  [[nodiscard]] si_energy e_total() const;  //!< e + e_f + e_s + e_k
};

//! Stops the program unless eos is IDEAL_EOS or CONST_EOS.
void assert_mass(const cv_type& cv);

//! Acceleration of the boundary of volume i (from 1) by its equation of motion.
[[nodiscard]] si_acceleration d_x_dot_d_t_normal(const std::vector<cv_type>& cv, std::int32_t i);
//! Acceleration of the boundary of volume i (from 1) according to its kind.
[[nodiscard]] si_acceleration d_x_dot_d_t(const std::vector<cv_type>& cv, std::int32_t i);
//! The same, given p, the pressures (p_cv) of all volumes in index order.
[[nodiscard]] si_acceleration d_x_dot_d_t(const std::vector<cv_type>& cv, std::int32_t i,
                                          const std::vector<si_pressure>& p);

//! What the equation of motion gives for the boundary of volume i (from 1).
struct boundary_motion {
  si_pressure p_f;         //!< friction pressure on the boundary [Pa]
  si_acceleration x_ddot;  //!< acceleration of the boundary [m/s2]
};
//! The friction pressure and acceleration of volume i by its equation of
//! motion, given p as above: what d_x_dot_d_t_normal gives, with the friction
//! pressure the friction power needs.
[[nodiscard]] boundary_motion d_x_dot_d_t_motion(const std::vector<cv_type>& cv, std::int32_t i,
                                                 const std::vector<si_pressure>& p);
namespace cva_detail {

// The mirror rule: a mirror volume's boundary is its partner's, seen from the
// other side, so its rate is the partner's negated; normal_rate(k) is the
// rate of a volume k that moves by itself.
template <class Rate>
auto rate_by_kind(const std::vector<cv_type>& cv, std::int32_t i, const Rate& normal_rate,
                  const char* invalid_kind) {
  const cv_type& c = cv[static_cast<std::size_t>(i - 1)];
  if (c.type == NORMAL_CV) return normal_rate(i);
  if (c.type == MIRROR_CV) return -normal_rate(c.i_mirror);
  error_stop(invalid_kind);
}

}  // namespace cva_detail

//! Velocity of the boundary of volume i (from 1) according to its kind.
[[nodiscard]] inline si_velocity d_x_d_t(const std::vector<cv_type>& cv, std::int32_t i) {
  return cva_detail::rate_by_kind(
      cv, i,
      [&cv](std::int32_t k) -> const si_velocity& {
        return cv[static_cast<std::size_t>(k - 1)].x_dot;
      },
      "cva (d_x_d_t): invalid cv%type");
}

//! One directed flow path con(i, j) from volume i to volume j.
struct con_type {
  bool active = false;        //!< the path can carry flow
  si_area a_e;                //!< effective flow area [m2]
  unitless b;                 //!< critical pressure ratio
  si_time t_opening;          //!< fully open from this time on [s]
  unitless alpha_0;           //!< opening fraction at time zero
  unitless alpha_slope_0;     //!< its slope over t / t_opening at time zero
  si_mass_flow_rate m_dot_0;  //!< constant flow added before the opening scales it [kg/s]

  //! Opening fraction at time t: a cubic from (0, alpha_0) with slope
  //! alpha_slope_0 to (1, 1) with slope 0 over t / t_opening, then 1.
  [[nodiscard]] unitless alpha_m_dot(const si_time& t) const;
  //! Mass flow from cv_i to cv_j at time t; zero against the pressure difference.
  [[nodiscard]] si_mass_flow_rate m_dot(const si_time& t, const cv_type& cv_i,
                                        const cv_type& cv_j) const;
  //! The same, given p_i and p_j, the pressures (p_cv) of cv_i and cv_j.
  [[nodiscard]] si_mass_flow_rate m_dot(const si_time& t, const cv_type& cv_i,
                                        const si_pressure& p_i, const si_pressure& p_j) const;
};

//! Mass and enthalpy flows of one stage between every ordered pair of volumes.
struct flow_matrices {
  std::int32_t n = 0;
  std::vector<si_mass_flow_rate> m_dot;    //!< m_dot(i, j): from volume i to j [kg/s]
  std::vector<si_energy_flow_rate> h_dot;  //!< enthalpy carried by m_dot(i, j) [W]
  std::vector<si_pressure> p;              //!< p_cv of each volume of the stage state [Pa]

  [[nodiscard]] const si_mass_flow_rate& m(std::int32_t i, std::int32_t j) const {
    return m_dot[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  }
  [[nodiscard]] const si_energy_flow_rate& h(std::int32_t i, std::int32_t j) const {
    return h_dot[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  }
  [[nodiscard]] const si_pressure& pressure(std::int32_t i) const {
    return p[static_cast<std::size_t>(i - 1)];
  }
};

//! The simulated launcher: its volumes and the paths between them.
struct cv_system_type {
  std::vector<cv_type> cv;    //!< cv(1) is the barrel; its boundary is the projectile
  std::vector<con_type> con;  //!< n by n paths, row i = from volume i

  //! An n-volume system with every volume and path in its default state. An
  //! n whose n by n paths cannot be counted in bytes ends the process with
  //! the allocation-overflow stop.
  [[nodiscard]] static cv_system_type with_size(std::int32_t n);

  [[nodiscard]] std::int32_t size() const { return static_cast<std::int32_t>(cv.size()); }
  [[nodiscard]] cv_type& volume(std::int32_t i) { return cv[static_cast<std::size_t>(i - 1)]; }
  [[nodiscard]] const cv_type& volume(std::int32_t i) const {
    return cv[static_cast<std::size_t>(i - 1)];
  }
  [[nodiscard]] con_type& path(std::int32_t i, std::int32_t j) {
    return con[static_cast<std::size_t>((i - 1) * size() + (j - 1))];
  }
  [[nodiscard]] const con_type& path(std::int32_t i, std::int32_t j) const {
    return con[static_cast<std::size_t>((i - 1) * size() + (j - 1))];
  }

  [[nodiscard]] si_mass m_total_sys() const;    //!< total gas mass of all volumes
  [[nodiscard]] si_energy e_total_sys() const;  //!< total energy of all volumes
  //! Fills `flows` with the pressures and matrices of the stage state at
  //! time t (storage is reused from call to call).
  void calculate_flows(const si_time& t, flow_matrices& flows) const;
};

}  // namespace quellan
