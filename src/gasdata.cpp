/*
 * Derives the gas constant, the heat capacities and the energy and enthalpy laws of a species from
 * its constants. Both heat capacities start from r_gas, and both energies pass through
 * at_temperature with the matching heat capacity, taking their derivative count from the
 * temperature.
 */
#include "gasdata.hpp"

namespace quellan {

si_specific_heat r_gas(const gas_type& gas, std::int32_t n_d) {
  return si_specific_heat::constant(r_u / gas.molar_mass, n_d);
}

si_specific_heat c_v_gas(const gas_type& gas, std::int32_t n_d) {
  const si_specific_heat r = r_gas(gas, n_d);
  // For dry_air, r is about 287.0 and gamma - 1 is 0.4, giving about 717.5 J/(kg K); gamma must
  // differ from 1.
  return r / (gas.gamma - 1.0);
}

si_specific_heat c_p_gas(const gas_type& gas, std::int32_t n_d) {
  const si_specific_heat r = r_gas(gas, n_d);
  return (gas.gamma * r) / (gas.gamma - 1.0);
}

namespace {
// value_0 + c (temp - temp_ref), the species' linear law through its value
// at the reference temperature.
si_specific_energy at_temperature(double value_0, const si_specific_heat& c,
                                  const si_temperature& temp) {
  const std::int32_t n = temp.n_d();
  const auto t_ref = si_temperature::constant(temp_ref, n);
  const auto v0 = si_specific_energy::constant(value_0, n);
  return v0 + c * (temp - t_ref);
}
}  // namespace

si_specific_energy u_gas(const gas_type& gas, const si_temperature& temp) {
  return at_temperature(gas.u_0, c_v_gas(gas, temp.n_d()), temp);
}

si_specific_energy h_gas(const gas_type& gas, const si_temperature& temp) {
  return at_temperature(gas.h_0, c_p_gas(gas, temp.n_d()), temp);
}

}  // namespace quellan
