// The run configuration, the run driver and the refinement of the exit step.
#include "cva_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "checks.hpp"

namespace quellan {

void set_run_config(run_config_type& config, std::string_view csv_file, std::int32_t n_d,
                    const run_config_options& options) {
  // The record's own initialisers are the defaults of the plain settings;
  // the times need the derivative count.
  config = run_config_type{};
  config.csv_file = csv_file;
  config.write_csv = options.write_csv.value_or(config.write_csv);
  config.csv_interval = options.csv_interval.value_or(config.csv_interval);
  config.t_stop = options.t_stop ? *options.t_stop : si_time::constant(default_t_stop, n_d);
  config.dt = options.dt ? *options.dt : si_time::constant(default_dt, n_d);
  config.check_conservation = options.check_conservation.value_or(config.check_conservation);
}

namespace {

// Volumes (from 1) whose integrated state holds a value that is not finite.
std::vector<std::int32_t> volumes_not_finite(const cv_system_type& sys) {
  std::vector<std::int32_t> which;
  for (std::int32_t i = 1; i <= sys.size(); ++i) {
    const cv_type& c = sys.volume(i);
    bool finite = std::isfinite(c.x.v.v) && std::isfinite(c.x_dot.v.v) && std::isfinite(c.e.v.v) &&
                  std::isfinite(c.e_f.v.v);
    for (const si_mass& m : c.m) finite = finite && std::isfinite(m.v.v);
    if (!finite) which.push_back(i);
  }
  return which;
}

// How close the exiting boundary must come to its exit position: the
// refinement stops on it, and the run trusts no exit outside it.
double exit_tolerance(const si_length& x_stop) { return 100.0 * spacing(x_stop.v.v); }

}  // namespace

void sys_interp(const si_time& t_old, std::int32_t i_cv, const cv_system_type& sys_old,
                cv_system_type sys_new, const run_config_type& config, si_time& t,
                cv_system_type& sys_out, step_workspace& work) {
  const si_length& x_stop = sys_old.volume(i_cv).x_stop;
  const double tol = exit_tolerance(x_stop);
  si_time dt_a = si_time::constant(0.0, sys_new.volume(i_cv).x_stop.n_d());
  si_time dt_b = config.dt;
  cv_system_type sys_a = sys_old;
  cv_system_type sys_b = std::move(sys_new);
  cv_system_type sys_c;
  for (int iteration = 0; iteration < 10; ++iteration) {
    const si_length& x_a = sys_a.volume(i_cv).x;
    const si_length& x_b = sys_b.volume(i_cv).x;
    if (std::fabs(x_b.v.v - x_a.v.v) < tol) break;
    si_time dt_c = dt_b - ((dt_b - dt_a) * (x_b - x_stop)) / (x_b - x_a);
    time_step(sys_old, t_old, dt_c, sys_c, work);
    dt_a = std::move(dt_b);
    dt_b = std::move(dt_c);
    std::swap(sys_a, sys_b);  // the older iterate drops out ...
    std::swap(sys_b, sys_c);  // ... and the newest takes its place
  }
  sys_out = std::move(sys_b);
  t = t_old + dt_b;
}

void run(const cv_system_type& sys_start, cv_system_type& sys_out, const run_config_type& config,
         run_status_type& status) {
  status = run_status_type{};
  cv_system_type sys = sys_start;
  si_time t = si_time::constant(0.0, sys_start.volume(1).x.n_d());

  history_file csv;
  if (config.write_csv) {
    const std::string name = std::string(config.csv_file.trimmed()) + ".csv";
    const int error_number = csv.open(name);
    status.rc = error_number;
    if (error_number != 0) {
      standard_error().record("Cannot open file '", name, "': ", std::strerror(error_number));
      status.t = t;
      return;
    }
    status.rc = RC_RUNNING;
    write_csv_row(csv.out(), sys, t, ROW_HEADER, status);
    write_csv_row(csv.out(), sys, t, ROW_DATA, status);
  }

  // The scratch space of every step of this run, the exit refinement's too.
  step_workspace work;
  cv_system_type sys_new;
  si_time t_old;
  // Nothing bounds the number of steps, and a shot at the small steps the
  // checks accept can take more than 2^31 of them.
  std::int64_t step_count = 0;
  for (;;) {
    time_step(sys, t, config.dt, sys_new, work);
    t_old = t;
    t = t + config.dt;
    check_sys(sys_new, sys_start, t, config, status);
    if (status.rc >= 0) break;
    step_count += 1;
    if (config.write_csv && config.csv_interval >= 1 && step_count % config.csv_interval == 0) {
      write_csv_row(csv.out(), sys_new, t, ROW_DATA, status);
    }
    std::swap(sys, sys_new);
  }
  // The volume whose exit the refinement is to place (0: none).
  const std::int32_t i_exit = status.rc == RC_EXIT ? status.i_cv.front() : 0;

  if (status.rc != RC_EXIT) {
    sys_out = std::move(sys_new);
  } else {
    sys_interp(t_old, status.i_cv.front(), sys, std::move(sys_new), config, t, sys_out, work);
    run_status_type status_exit;
    check_sys(sys_out, sys_start, t, config, status_exit);
    if (status_exit.rc != RC_RUNNING) status = std::move(status_exit);
  }
  // A success must not rest on values that are not numbers.
  if (status.rc == RC_EXIT) {
    if (std::vector<std::int32_t> bad = volumes_not_finite(sys_out); !bad.empty()) {
      status.rc = RC_NOT_FINITE;
      status.i_cv = std::move(bad);
      status.data.clear();
    }
  }
  // Nor on an exit that the refinement could not place: its velocity is
  // no muzzle velocity.
  if (status.rc == RC_EXIT) {
    const cv_type& c = sys_out.volume(i_exit);
    if (!(std::fabs(c.x.v.v - c.x_stop.v.v) < exit_tolerance(c.x_stop))) {
      status.rc = RC_EXIT_NOT_PLACED;
      status.i_cv = {i_exit};
      status.data.clear();
    }
  }

  if (config.write_csv) {
    write_csv_row(csv.out(), sys_out, t, ROW_DATA, status);
    csv.close();
  }
  status.t = t;
}

}  // namespace quellan
