// Gas species with constant heat capacities. The species constants are plain
// reals; the species functions turn them into quantities.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "units.hpp"

namespace quellan {

//! A blank-padded text of fixed length (labels and species names).
template <std::size_t N>
class padded_text {
 public:
  constexpr padded_text() { chars_.fill(' '); }
  //! The first N characters of `text`, padded with blanks.
  constexpr padded_text(std::string_view text) : padded_text() {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < text.size() && i < N; ++i) chars_[i] = text[i];
  }
  constexpr padded_text(const char* text) : padded_text(std::string_view(text)) {}  // NOLINT
  //! All N characters, trailing blanks included.
  [[nodiscard]] constexpr std::string_view padded() const { return {chars_.data(), N}; }
  //! Without trailing blanks (leading blanks stay).
  [[nodiscard]] constexpr std::string_view trimmed() const {
    std::size_t n = N;
    while (n > 0 && chars_[n - 1] == ' ') --n;
    return {chars_.data(), n};
  }

 private:
  std::array<char, N> chars_{};
};

struct gas_type {
  padded_text<32> name;     //!< species name
  double gamma = 0.0;       //!< c_p / c_v
  double u_0 = 0.0;         //!< specific internal energy at temp_ref [J/kg]
  double h_0 = 0.0;         //!< specific enthalpy at temp_ref [J/kg]
  double molar_mass = 0.0;  //!< [kg/mol]
  double p_crit = 0.0;      //!< critical pressure [Pa]
};

inline constexpr double r_u = 8.31446261815324;  //!< universal gas constant [J/(mol K)]
inline constexpr double temp_ref = 300.0;        //!< reference temperature of u_0, h_0 [K]

inline const gas_type dry_air{"dry air", 1.4, 214070.0, 300190.0, 0.02897, 3770000.0};

//! R = r_u / molar_mass [J/(kg K)], with n zero derivatives.
[[nodiscard]] si_specific_heat r_gas(const gas_type& gas, std::int32_t n_d);
//! c_v = R / (gamma - 1) [J/(kg K)]
[[nodiscard]] si_specific_heat c_v_gas(const gas_type& gas, std::int32_t n_d);
//! c_p = gamma R / (gamma - 1) [J/(kg K)]
[[nodiscard]] si_specific_heat c_p_gas(const gas_type& gas, std::int32_t n_d);
//! u = u_0 + c_v (temp - temp_ref) [J/kg]
[[nodiscard]] si_specific_energy u_gas(const gas_type& gas, const si_temperature& temp);
//! h = h_0 + c_p (temp - temp_ref) [J/kg]
[[nodiscard]] si_specific_energy h_gas(const gas_type& gas, const si_temperature& temp);

}  // namespace quellan
