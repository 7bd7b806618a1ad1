// The input readers: one namelist group each, checked, converted to SI and
// built into a launcher model with its run configuration.
#pragma once

#include <cstdint>
#include <string_view>

#include "cva.hpp"
#include "cva_run.hpp"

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

//! The barrel volume: gas at p and temp behind the projectile, whose start
//! position is vol_dead / csa and whose exit lies l_travel further on.
[[nodiscard]] cv_type create_barrel(const si_volume& vol_dead, const si_area& csa,
                                    const si_pressure& p, const si_temperature& temp,
                                    const si_mass& m_proj, const si_pressure& p_fs,
                                    const si_pressure& p_fd, const si_length& l_travel,
                                    const std::vector<gas_type>& gas);

}  // namespace quellan
