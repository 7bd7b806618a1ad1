// The input readers: one namelist group each, checked, converted to SI and
// built into a launcher model with its run configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cva.hpp"
#include "cva_run.hpp"
#include "namelist.hpp"

namespace quellan {

inline constexpr std::int32_t READ_GROUP_ABSENT = -1;

//! What a reader gives back. rc: 0 the model is built (sys and config
//! filled); READ_GROUP_ABSENT the file holds no such group (nothing was
//! written); positive, the number of failed checks or the status of a failed
//! read, whose messages are on standard error (sys empty, config reset).
struct model_input {
  std::int32_t rc = 0;
  cv_system_type sys;
  run_config_type config;
};

//! The "pneumatic" group: a chamber discharging through a valve into the
//! barrel. Three volumes: barrel, chamber, atmosphere.
[[nodiscard]] model_input read_pneumatic_namelist(std::string_view filename);

//! The "springer" group: a spring-driven plunger compressing the air that
//! drives the projectile. Four volumes: barrel, plunger tube and the
//! atmospheres in front of the projectile and behind the plunger.
[[nodiscard]] model_input read_springer_namelist(std::string_view filename);

//! One variable of a group's table (defined with the tables).
struct input_variable;

//! The values of one group in input units, each preset as its table says
//! (a required one to the not-given mark) until the namelist changes it.
class group_values {
 public:
  explicit group_values(std::span<const input_variable> table);

  //! The namelist variable table pointing at this object's storage.
  [[nodiscard]] std::vector<namelist_variable> namelist_table();

  //! Sets a real variable by name, in input units, as the namelist would.
  void set(std::string_view name, double value);

  [[nodiscard]] double value(std::size_t i) const { return values_[i]; }

  //! The SI quantity of a real variable, without derivatives.
  template <class Q>
  [[nodiscard]] Q get(std::string_view name) const {
    return Q::constant(value_in_si(name, Q::dimension), 0);
  }

 private:
  [[nodiscard]] double value_in_si(std::string_view name, const dim& d) const;

  std::span<const input_variable> table_;
  std::vector<double> values_;
  std::vector<std::int32_t> integers_;
};

//! The preset values of each group, before anything is read.
[[nodiscard]] group_values pneumatic_presets();
[[nodiscard]] group_values springer_presets();

//! The launcher models of the two groups from their values.
[[nodiscard]] cv_system_type build_pneumatic(const group_values& in);
[[nodiscard]] cv_system_type build_springer(const group_values& in);

//! The area of a circle of diameter d.
[[nodiscard]] si_area circle_area(const si_length& d);

//! The barrel volume: gas at p and temp behind the projectile, whose start
//! position is vol_dead / csa and whose exit lies l_travel further on.
[[nodiscard]] cv_type create_barrel(const si_volume& vol_dead, const si_area& csa,
                                    const si_pressure& p, const si_temperature& temp,
                                    const si_mass& m_proj, const si_pressure& p_fs,
                                    const si_pressure& p_fd, const si_length& l_travel,
                                    const std::vector<gas_type>& gas);

}  // namespace quellan
