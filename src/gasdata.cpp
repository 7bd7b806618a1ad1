#include "gasdata.hpp"

namespace quellan {

si_specific_heat r_gas(const gas_type& gas, std::int32_t n_d) {
  return si_specific_heat::constant(r_u / gas.molar_mass, n_d);
}

si_specific_heat c_v_gas(const gas_type& gas, std::int32_t n_d) {
  const si_specific_heat r = r_gas(gas, n_d);
  return r / (gas.gamma - 1.0);
}

si_specific_heat c_p_gas(const gas_type& gas, std::int32_t n_d) {
  const si_specific_heat r = r_gas(gas, n_d);
  return (gas.gamma * r) / (gas.gamma - 1.0);
}

si_specific_energy u_gas(const gas_type& gas, const si_temperature& temp) {
  const std::int32_t n = temp.n_d();
  const auto t_ref = si_temperature::constant(temp_ref, n);
  const auto u0 = si_specific_energy::constant(gas.u_0, n);
  const si_specific_heat c = c_v_gas(gas, n);
  return u0 + c * (temp - t_ref);
}

si_specific_energy h_gas(const gas_type& gas, const si_temperature& temp) {
  const std::int32_t n = temp.n_d();
  const auto t_ref = si_temperature::constant(temp_ref, n);
  const auto h0 = si_specific_energy::constant(gas.h_0, n);
  const si_specific_heat c = c_p_gas(gas, n);
  return h0 + c * (temp - t_ref);
}

}  // namespace quellan
