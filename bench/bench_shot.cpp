// Cost of whole shots and of one Runge-Kutta step.
//
//   shot/pneumatic, shot/springer  both examples end to end: read the input,
//                                  run the shot, write the history file
//   shot/springer_long             the springer example with dt = 1e-6 s
//   step/ad, step/plain            one step of the springer model, by the
//                                  simulator and by the same arithmetic on
//                                  plain doubles (plain_step.hpp)
//   step/ratio                     both in alternating sweeps: ad / plain
//
// The step benchmarks cycle over states spread over a whole springer shot,
// so that the branches of the rates are weighed about as often as a shot
// takes them. The plain step must give the simulator's bits: the setup
// checks every step of the shot.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cva_run.hpp"
#include "io.hpp"
#include "plain_step.hpp"

#ifndef QUELLAN_EXAMPLES_DIR
#error "QUELLAN_EXAMPLES_DIR must name the examples directory"
#endif

namespace {

namespace fs = std::filesystem;
using namespace quellan;

// A fresh directory that is the working directory while it lives: the
// history file is written relative to it.
class scratch_dir {
 public:
  scratch_dir() : home_(fs::current_path()) {
    std::string name = (fs::temp_directory_path() / "quellan_bench_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
    fs::current_path(path_);
  }
  ~scratch_dir() {
    std::error_code ignored;
    fs::current_path(home_, ignored);
    fs::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path home_;
  fs::path path_;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

fs::path example(const char* name) { return fs::path(QUELLAN_EXAMPLES_DIR) / name; }

// The input text with its time step set to `dt`: a "dt = ..." line of its
// own is replaced (as the examples have it), else one is added after the
// group name.
std::string with_time_step(const std::string& text, const std::string& group,
                           const std::string& dt) {
  const auto is_dt_line = [](const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 2, "dt") != 0) return false;
    const std::size_t next = line.find_first_not_of(" \t", first + 2);
    return next != std::string::npos && line[next] == '=';
  };
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  bool has_dt = false;
  for (const std::string& line : lines) has_dt = has_dt || is_dt_line(line);
  std::string out;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("&" + group);
    const bool group_line = at != std::string::npos && at == line.find_first_not_of(" \t");
    out += is_dt_line(line) ? "  dt = " + dt : line;
    out += '\n';
    if (!has_dt && group_line) out += "  dt = " + dt + "\n";
  }
  return out;
}

struct shot_result {
  std::int32_t rc = 0;    // reader status, else the run's return code
  double dt = 0.0;        // time step [s]
  double t = 0.0;         // end of the shot [s]
  double v_muzzle = 0.0;  // [m/s]
  // Steps of the run up to the muzzle; the few extra steps that refine the
  // exit are not counted.
  [[nodiscard]] double steps() const { return std::ceil(t / dt); }
};

// What the program does with one input file.
shot_result shoot(const std::string& file) {
  model_input input = read_pneumatic_namelist(file);
  if (input.rc == READ_GROUP_ABSENT) input = read_springer_namelist(file);
  shot_result result;
  if (input.rc != 0) {
    result.rc = input.rc;
    return result;
  }
  run_status_type status;
  cv_system_type sys_out;
  run(input.sys, sys_out, input.config, status);
  result.rc = status.rc;
  result.dt = input.config.dt.v.v;
  result.t = status.t.v.v;
  result.v_muzzle = sys_out.volume(1).x_dot.v.v;
  return result;
}

// Times `text`, written as `name` into a fresh directory, shot after shot.
// A time step other than 0 is checked against the one the reader gave.
void shot_benchmark(benchmark::State& state, const std::string& name, const std::string& text,
                    double expected_dt = 0.0) {
  if (text.empty()) {
    state.SkipWithError("cannot read the example");
    return;
  }
  scratch_dir dir;
  write_text(dir.path() / name, text);
  const std::string file = (dir.path() / name).string();
  const shot_result first = shoot(file);
  if (first.rc != 0) {
    state.SkipWithError("the shot does not end at the muzzle");
    return;
  }
  if (expected_dt != 0.0 && first.dt != expected_dt) {
    state.SkipWithError("the input does not take the intended time step");
    return;
  }
  if (!fs::exists(dir.path() / (fs::path(name).stem().string() + ".csv"))) {
    state.SkipWithError("no history file written");
    return;
  }
  for (auto _ : state) {
    const shot_result r = shoot(file);
    benchmark::DoNotOptimize(r.v_muzzle);
  }
  state.counters["steps"] = first.steps();
  state.counters["dt"] = first.dt;
  state.counters["v_muzzle"] = first.v_muzzle;
  state.counters["per_step"] = benchmark::Counter(
      first.steps(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_shot_pneumatic(benchmark::State& state) {
  shot_benchmark(state, "pneumatic.nml", read_text(example("pneumatic.nml")));
}
void BM_shot_springer(benchmark::State& state) {
  shot_benchmark(state, "springer.nml", read_text(example("springer.nml")));
}
// The springer example with dt = 1e-6 s: a shot of thousands of steps.
void BM_shot_springer_long(benchmark::State& state) {
  const std::string text = read_text(example("springer.nml"));
  const std::string long_text = text.empty() ? text : with_time_step(text, "springer", "1e-6");
  shot_benchmark(state, "springer.nml", long_text, 1e-6);
}

// ---- One step -----------------------------------------------------------------------

// States of the springer example's shot (samples of its steps up to the muzzle),
// for both steps; built once.
struct step_states {
  std::vector<cv_system_type> sys;
  std::vector<si_time> t;
  std::vector<plain::system> plain_sys;
  si_time dt;
  std::string error;      // empty when the plain step reproduces time_step
  double max_ulps = 0.0;  // largest difference between the two steps, in ulps
  double steps_checked = 0.0;
};

constexpr std::size_t sample_size = 64;

// Distance of two doubles in units in the last place.
double ulps(double a, double b) {
  if (std::memcmp(&a, &b, sizeof a) == 0) return 0.0;
  if (std::isnan(a) || std::isnan(b)) return INFINITY;
  const auto key = [](double x) {
    std::int64_t i = 0;
    std::memcpy(&i, &x, sizeof x);
    return i < 0 ? INT64_MIN - i : i;
  };
  return std::fabs(static_cast<double>(key(a)) - static_cast<double>(key(b)));
}

double compare(const cv_system_type& real, const plain::system& p) {
  double worst = 0.0;
  const auto see = [&](double a, double b) { worst = std::fmax(worst, ulps(a, b)); };
  for (int i = 1; i <= real.size(); ++i) {
    const cv_type& c = real.volume(i);
    const plain::volume& v = p.vol(i);
    see(c.x.v.v, v.x);
    see(c.x_dot.v.v, v.x_dot);
    see(c.e.v.v, v.e);
    see(c.e_f.v.v, v.e_f);
    for (std::size_t k = 0; k < c.m.size(); ++k) see(c.m[k].v.v, v.m[k]);
  }
  return worst;
}

const step_states& springer_states() {
  static const step_states states = [] {
    step_states s;
    scratch_dir dir;
    write_text(dir.path() / "springer.nml", read_text(example("springer.nml")));
    const model_input input = read_springer_namelist((dir.path() / "springer.nml").string());
    if (input.rc != 0) {
      s.error = "cannot read the springer example";
      return s;
    }
    s.dt = input.config.dt;
    cv_system_type sys = input.sys;
    cv_system_type sys_new;
    step_workspace work;
    si_time t = si_time::constant(0.0, 0);
    plain::system p{};
    plain::system p_new{};
    std::vector<cv_system_type> all_sys;
    std::vector<si_time> all_t;
    std::vector<plain::system> all_plain;
    for (int step = 0; step < 1000000; ++step) {
      const cv_type& barrel = sys.volume(1);
      if (barrel.x >= barrel.x_stop) break;
      if (!plain::from_system(sys, p)) {
        s.error = "the springer model does not fit the plain arrays";
        return s;
      }
      time_step(sys, t, s.dt, sys_new, work);
      plain::time_step(p, t.v.v, s.dt.v.v, p_new);
      s.max_ulps = std::fmax(s.max_ulps, compare(sys_new, p_new));
      all_sys.push_back(sys);
      all_t.push_back(t);
      all_plain.push_back(p);
      t = t + s.dt;
      std::swap(sys, sys_new);
    }
    // Every step of the shot was checked; the benchmarks take evenly spaced
    // ones, few enough to stay in cache as the two states of a run do.
    const std::size_t stride = (all_sys.size() + sample_size - 1) / sample_size;
    for (std::size_t i = 0; i < all_sys.size(); i += stride) {
      s.sys.push_back(all_sys[i]);
      s.t.push_back(all_t[i]);
      s.plain_sys.push_back(all_plain[i]);
    }
    s.steps_checked = static_cast<double>(all_sys.size());
    if (all_sys.size() < 10) s.error = "the springer shot is too short";
    if (s.max_ulps != 0.0) s.error = "the plain step does not reproduce time_step bit for bit";
    return s;
  }();
  return states;
}

bool ready(benchmark::State& state, const step_states& s) {
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return false;
  }
  state.counters["states"] = static_cast<double>(s.sys.size());
  state.counters["checked"] = s.steps_checked;
  state.counters["max_ulps"] = s.max_ulps;
  return true;
}

void BM_step_ad(benchmark::State& state) {
  const step_states& s = springer_states();
  if (!ready(state, s)) return;
  cv_system_type out;
  step_workspace work;  // held for the whole sweep, as the run driver holds it
  std::size_t i = 0;
  for (auto _ : state) {
    time_step(s.sys[i], s.t[i], s.dt, out, work);
    benchmark::DoNotOptimize(out.cv[0].x.v.v);
    if (++i == s.sys.size()) i = 0;
  }
}

void BM_step_plain(benchmark::State& state) {
  const step_states& s = springer_states();
  if (!ready(state, s)) return;
  plain::system out{};
  std::size_t i = 0;
  for (auto _ : state) {
    plain::time_step(s.plain_sys[i], s.t[i].v.v, s.dt.v.v, out);
    benchmark::DoNotOptimize(out.cv[0].x);
    benchmark::ClobberMemory();
    if (++i == s.sys.size()) i = 0;
  }
}

// Both steps over the whole shot in turn, so that both see the same machine
// state; the counters give the time per step of each and their ratio.
void BM_step_ratio(benchmark::State& state) {
  const step_states& s = springer_states();
  if (!ready(state, s)) return;
  using clock = std::chrono::steady_clock;
  cv_system_type out;
  step_workspace work;
  plain::system plain_out{};
  std::chrono::duration<double> t_ad{0.0};
  std::chrono::duration<double> t_plain{0.0};
  for (auto _ : state) {
    const auto a = clock::now();
    for (std::size_t i = 0; i < s.sys.size(); ++i) {
      time_step(s.sys[i], s.t[i], s.dt, out, work);
      benchmark::DoNotOptimize(out.cv[0].x.v.v);
    }
    const auto b = clock::now();
    for (std::size_t i = 0; i < s.sys.size(); ++i) {
      plain::time_step(s.plain_sys[i], s.t[i].v.v, s.dt.v.v, plain_out);
      benchmark::DoNotOptimize(plain_out.cv[0].x);
      benchmark::ClobberMemory();
    }
    const auto c = clock::now();
    t_ad += b - a;
    t_plain += c - b;
  }
  const double steps = static_cast<double>(state.iterations()) * static_cast<double>(s.sys.size());
  state.counters["ad_ns_per_step"] = 1e9 * t_ad.count() / steps;
  state.counters["plain_ns_per_step"] = 1e9 * t_plain.count() / steps;
  state.counters["ratio"] = t_ad.count() / t_plain.count();
}

}  // namespace

BENCHMARK(BM_shot_pneumatic)->Name("shot/pneumatic")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shot_springer)->Name("shot/springer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shot_springer_long)->Name("shot/springer_long")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_step_ad)->Name("step/ad")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_step_plain)->Name("step/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_step_ratio)->Name("step/ratio")->Unit(benchmark::kMillisecond);
