// Time integration and the run: the Runge-Kutta step, the run configuration
// and status with the per-step checks, the history file, the refinement of
// the exit step and the run driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cva.hpp"
#include "records.hpp"

namespace quellan {

// ---- Runge-Kutta step -----------------------------------------------------------

//! Increments of one volume's integrated state over one stage (rate * dt).
struct cv_delta_type {
  si_length x;
  si_velocity x_dot;
  std::vector<si_mass> m;
  si_energy e;
  si_energy e_f;
};

//! Scratch space of the step: the stage state, the flow matrices, the
//! species fractions, the boundaries' motion and the increments of the stages. No result depends on
//! what it held before a step; it only keeps its storage, so that once a step
//! has sized it the following steps make no heap requests. It belongs to
//! whoever steps a system and serves one step at a time: steps that may run
//! at once need one each.
struct step_workspace {
  cv_system_type stage;
  flow_matrices flows;
  std::vector<std::vector<unitless>> fraction;  //!< species fractions of each volume's gas
  std::vector<cv_delta_type> delta_0, k1, k2, k3, k4;
  std::vector<boundary_motion> motion;  //!< of each volume's boundary in the stage
  std::vector<bool> has_motion;         //!< motion(i) is worked out for the stage
};

//! One stage: the rates of the state sys + c * delta_in at time t + c dt,
//! times dt, into delta_out (resized to the system).
void rk_stage(const si_time& t, const si_time& dt, double c, const cv_system_type& sys,
              const std::vector<cv_delta_type>& delta_in, std::vector<cv_delta_type>& delta_out);

//! The classical four-stage step from sys at t over dt into sys_new (whose
//! former content is replaced), in the scratch space work.
void time_step(const cv_system_type& sys, const si_time& t, const si_time& dt,
               cv_system_type& sys_new, step_workspace& work);

//! The same in a workspace of its own, set up for this one call.
void time_step(const cv_system_type& sys, const si_time& t, const si_time& dt,
               cv_system_type& sys_new);

// ---- Run configuration, status and checks -----------------------------------------

//! Length of the history file stem.
inline constexpr std::size_t csv_file_length = 128;

//! Time step of a run whose input gives none [s].
inline constexpr double default_dt = 1e-5;
//! End time of a run that reaches no other outcome [s].
inline constexpr double default_t_stop = 0.5;

struct run_config_type {
  padded_text<csv_file_length> csv_file;  //!< history file stem
  bool write_csv = false;                 //!< write the history file
  std::int32_t csv_interval = 10;         //!< a data line every csv_interval steps
  si_time t_stop;                         //!< the run ends with code 1 at this time [s]
  si_time dt;                             //!< fixed time step [s]
  bool check_conservation = true;         //!< run the conservation checks (codes 4 to 7)
};

//! Optional arguments of set_run_config.
struct run_config_options {
  std::optional<bool> write_csv{};
  std::optional<std::int32_t> csv_interval{};
  std::optional<si_time> t_stop{};
  std::optional<si_time> dt{};
  std::optional<bool> check_conservation{};
};

void set_run_config(run_config_type& config, std::string_view csv_file, std::int32_t n_d,
                    const run_config_options& options = {});

// Return codes of a run (besides the errno of a history file that cannot be
// opened).
inline constexpr std::int32_t RC_RUNNING = -1;
inline constexpr std::int32_t RC_EXIT = 0;    //!< exit position reached
inline constexpr std::int32_t RC_T_STOP = 1;  //!< t_stop reached
inline constexpr std::int32_t RC_NEGATIVE_MASS = 2;
inline constexpr std::int32_t RC_TEMPERATURE = 3;  //!< temperature at or below 0 K
inline constexpr std::int32_t RC_MASS = 4;         //!< total mass not conserved
inline constexpr std::int32_t RC_ENERGY = 5;       //!< total energy not conserved
inline constexpr std::int32_t RC_MASS_DERIVATIVE = 6;
inline constexpr std::int32_t RC_ENERGY_DERIVATIVE = 7;
inline constexpr std::int32_t RC_CRITICAL_PRESSURE = 8;  //!< ideal gas at its critical pressure
inline constexpr std::int32_t RC_POSITION_SUM = 9;       //!< mirror pair moved apart
inline constexpr std::int32_t RC_NOT_FINITE = 10;        //!< final state not finite
inline constexpr std::int32_t RC_EXIT_NOT_PLACED = 11;   //!< exit could not be placed
inline constexpr std::int32_t RC_NONE = 2147483647;      //!< no check has run yet

struct run_status_type {
  std::int32_t rc = RC_NONE;       //!< return code
  si_time t;                       //!< time at which the run ended [s]
  std::vector<std::int32_t> i_cv;  //!< volumes involved (from 1), ascending
  std::vector<double> data;        //!< plain values documenting the outcome (SI)
};

//! Compares sys at time t with the initial state sys_start and sets rc,
//! i_cv and data of status (its t is the caller's).
void check_sys(const cv_system_type& sys, const cv_system_type& sys_start, const si_time& t,
               const run_config_type& config, run_status_type& status);

// ---- History file -----------------------------------------------------------------------

inline constexpr std::int32_t ROW_HEADER = 1;
inline constexpr std::int32_t ROW_DATA = 2;

//! Appends one complete line to the history file: the header (row_type 1)
//! or the state of sys at time t with the return code of status (row_type 2).
void write_csv_row(record_output& csv, const cv_system_type& sys, const si_time& t,
                   std::int32_t row_type, const run_status_type& status);

// ---- Exit refinement and the run ----------------------------------------------------------

//! Re-integrates the step from sys_old at t_old by the secant method on the
//! step length so that the boundary of volume i_cv (from 1) ends at its exit
//! position; returns the refined state in sys_out and its time in t.
//! sys_new, the state that crossed the exit, is taken over, not copied; the
//! trial steps run in work.
void sys_interp(const si_time& t_old, std::int32_t i_cv, const cv_system_type& sys_old,
                cv_system_type sys_new, const run_config_type& config, si_time& t,
                cv_system_type& sys_out, step_workspace& work);

//! Integrates sys_start to the end of the shot: the final state goes to
//! sys_out (untouched when the history file cannot be opened), the outcome
//! to status.
void run(const cv_system_type& sys_start, cv_system_type& sys_out, const run_config_type& config,
         run_status_type& status);

}  // namespace quellan
