/*
 * Reads a namelist group from a file and turns its values into a system of control volumes joined
 * by flow paths. A constexpr table per model gives each variable's unit, preset and range checks;
 * group_values holds the numbers in input units and converts them to SI when a builder asks.
 * read_group runs the common sequence: open, read, test for missing variables, test ranges, and
 * only then build the system and set the run configuration. The builders can also work on presets
 * filled in by hand, which skips those tests.
 */
#include "io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "checks.hpp"
#include "namelist.hpp"
#include "port.hpp"
#include "records.hpp"
#include "stops.hpp"
#include "text_forms.hpp"

namespace quellan {

namespace {

// ---- Group tables -------------------------------------------------------------

//! An input unit: its SI dimension and the factor to SI (0 for none).
struct input_unit {
  dim d;
  double to_si;
};
// The exponents run length, mass, time, temperature, as the metre, gram, second and kelvin entries
// show; the fifth is zero throughout this table. A factor of 0.0 marks a unit that is already SI,
// not a multiplication by zero.
constexpr input_unit no_unit{{0, 0, 0, 0, 0}, 0.0};
constexpr input_unit metre{{1, 0, 0, 0, 0}, 0.0};
constexpr input_unit cubic_metre{{3, 0, 0, 0, 0}, 0.0};
constexpr input_unit gram{{0, 1, 0, 0, 0}, 0.001};
// A pascal is kg/(m s2), hence the exponents -1, 1, -2; an input of 101.325 becomes 101325 Pa.
constexpr input_unit kilopascal{{-1, 1, -2, 0, 0}, 1000.0};
constexpr input_unit millisecond{{0, 0, 1, 0, 0}, 0.001};
constexpr input_unit second{{0, 0, 1, 0, 0}, 0.0};
constexpr input_unit kelvin{{0, 0, 0, 1, 0}, 0.0};
constexpr input_unit newton_per_metre{{0, 1, -2, 0, 0}, 0.0};
constexpr input_unit metre_per_second{{1, 0, -1, 0, 0}, 0.0};

enum class bound { above_zero, at_least_zero, at_most_one, at_most_hundredth };

struct range_check {
  bound kind;
  std::string_view suffix;  //!< ends the message when the check fails
};

// Each comparison is false for a NaN, so a NaN fails whichever bound it is tested against.
[[nodiscard]] bool passes(const range_check& check, double value) {
  switch (check.kind) {
    case bound::above_zero:
      return value > 0.0;
    case bound::at_least_zero:
      return value >= 0.0;
    case bound::at_most_one:
      return value <= 1.0;
    case bound::at_most_hundredth:
      return value <= 0.01;
  }
  return false;
}

// Works as a marker because each required variable has a check that rules out negative numbers. A
// file that really gives -1 for one is therefore reported as missing.
constexpr double not_given = -1.0;

}  // namespace

//! One variable of a group: required ones are preset to not_given.
struct input_variable {
  std::string_view name;
  namelist_kind kind;
  bool required;
  double preset;
  input_unit unit;
  std::array<range_check, 2> checks;
  // Number of leading entries of checks that are run; entries past it are ignored.
  int n_checks;
};

namespace {

// Each suffix finishes the sentence begun by head in read_group, and states the limit in the unit
// of the input file rather than in SI.
constexpr range_check positive_m{bound::above_zero, " but must be > 0.0 m. "};
constexpr range_check nonnegative_m{bound::at_least_zero, " but must be >= 0.0 m. "};
constexpr range_check positive_g{bound::above_zero, " but must be > 0.0 g. "};
constexpr range_check positive_kpa{bound::above_zero, " but must be > 0.0 kPa. "};
constexpr range_check nonnegative_kpa{bound::at_least_zero, " but must be >= 0.0 kPa. "};
constexpr range_check positive_m3{bound::above_zero, " but must be > 0.0 m3. "};
constexpr range_check positive_n_m{bound::above_zero, " but must be > 0.0 N/m. "};
constexpr range_check nonnegative_m_s{bound::at_least_zero, " but must be >= 0.0 m/s. "};
constexpr range_check nonnegative{bound::at_least_zero, " but must be >= 0.0. "};
constexpr range_check at_most_one{bound::at_most_one, " but must be <= 1.0. "};
constexpr range_check positive_s{bound::above_zero, " but must be > 0.00 s. "};
constexpr range_check at_most_hundredth{bound::at_most_hundredth, " but must be <= 0.01. "};
constexpr range_check nonnegative_ms{bound::at_least_zero, " but must be >= 0.0 ms. "};
constexpr range_check positive_k{bound::above_zero, " but must be > 0.0 K. "};

// The one check fills both array slots, but the count of 1 keeps it from running twice.
constexpr input_variable required(std::string_view name, input_unit unit, range_check check) {
  return {name, namelist_kind::real64, true, not_given, unit, {check, check}, 1};
}
constexpr input_variable optional(std::string_view name, double preset, input_unit unit,
                                  range_check check) {
  return {name, namelist_kind::real64, false, preset, unit, {check, check}, 1};
}
constexpr input_variable optional(std::string_view name, double preset, input_unit unit,
                                  range_check first, range_check second) {
  return {name, namelist_kind::real64, false, preset, unit, {first, second}, 2};
}
// Accepted from result files and not used.
constexpr input_variable actual_rc{"actual_rc", namelist_kind::int32, false, 0.0, no_unit, {}, 0};

// Stored order: required variables, then optional ones, each alphabetical.
constexpr std::array pneumatic_variables{
    required("d_barrel", metre, positive_m),
    required("d_chamber", metre, positive_m),
    required("d_e", metre, positive_m),
    required("l_travel", metre, positive_m),
    required("m_proj", gram, positive_g),
    required("p_chamber", kilopascal, positive_kpa),
    required("p_fd_proj", kilopascal, nonnegative_kpa),
    required("p_fs_proj", kilopascal, nonnegative_kpa),
    required("vol_chamber", cubic_metre, positive_m3),
    required("vol_dead", cubic_metre, positive_m3),
    actual_rc,
    optional("actual_v_muzzle", 0.0, metre_per_second, nonnegative_m_s),
    optional("b", 0.5, no_unit, nonnegative, at_most_one),
    optional("dt", default_dt, second, positive_s, at_most_hundredth),
    optional("p_atm", 101.325, kilopascal, positive_kpa),
    optional("t_opening", 0.0, millisecond, nonnegative_ms),
    optional("temp_atm", 288.15, kelvin, positive_k),
};

// Same ordering as the pneumatic table. There is no t_opening because build_springer passes a
// constant zero, while dt has to be in both tables since read_group asks for it whichever model is
// read.
constexpr std::array springer_variables{
    required("d_barrel", metre, positive_m),
    required("d_e", metre, positive_m),
    required("d_plunger", metre, positive_m),
    required("delta_pre", metre, nonnegative_m),
    required("k", newton_per_metre, positive_n_m),
    required("l_draw", metre, positive_m),
    required("l_travel", metre, positive_m),
    required("m_plunger", gram, positive_g),
    required("m_proj", gram, positive_g),
    required("m_spring", gram, positive_g),
    required("p_fd_plunger", kilopascal, nonnegative_kpa),
    required("p_fd_proj", kilopascal, nonnegative_kpa),
    required("p_fs_plunger", kilopascal, nonnegative_kpa),
    required("p_fs_proj", kilopascal, nonnegative_kpa),
    required("vol_dead", cubic_metre, positive_m3),
    actual_rc,
    optional("actual_v_muzzle", 0.0, metre_per_second, nonnegative_m_s),
    optional("b", 0.5, no_unit, nonnegative, at_most_one),
    optional("dt", default_dt, second, positive_s, at_most_hundredth),
    optional("p_atm", 101.325, kilopascal, positive_kpa),
    optional("temp_atm", 288.15, kelvin, positive_k),
};

using model_builder = cv_system_type (*)(const group_values&);

//! The path between the barrel and the volume that drives it (either way).
[[nodiscard]] con_type two_way_path(const group_values& in, const si_time& t_opening,
                                    double alpha_0, double alpha_slope_0) {
  con_type path;
  path.active = true;
  path.a_e = circle_area(in.get<si_length>("d_e"));
  path.b = in.get<unitless>("b");
  path.t_opening = t_opening;
  // The two alpha values set how the path starts: the pneumatic valve passes 0 and 1 with an
  // opening time, the springer port 1 and 0 with a time of zero.
  path.alpha_0 = unitless::constant(alpha_0, 0);
  path.alpha_slope_0 = unitless::constant(alpha_slope_0, 0);
  path.m_dot_0 = si_mass_flow_rate::constant(0.0, 0);
  return path;
}

// A single fraction of 1 goes with the one-species gas vector of the builders; a second species
// would need a second entry here.
[[nodiscard]] std::vector<unitless> pure_composition() { return {unitless::constant(1.0, 0)}; }

[[nodiscard]] std::FILE* open_input(std::string_view filename) {
  const std::string name(filename);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is saved at once, since the later calls can overwrite it.
  int error = fd < 0 ? errno : 0;
  struct stat info {};
  // Opening a directory read-only succeeds on POSIX systems and only reading it fails, so it is
  // turned into an open error here.
  if (error == 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  std::FILE* file = error == 0 ? ::fdopen(fd, "r") : nullptr;
  if (file == nullptr) {
    // No error so far means that fdopen itself failed. Its errno is taken before close, which
    // could change it.
    if (error == 0) error = errno;
    if (fd >= 0) ::close(fd);
    fatal_stop("Cannot open file '" + name + "': " + std::strerror(error), 2);
  }
  // The stream now owns the descriptor, so the caller's fclose releases both.
  return file;
}

//! The procedure common to both readers.
[[nodiscard]] model_input read_group(std::string_view filename, std::string_view group,
                                     std::span<const input_variable> table, model_builder build) {
  model_input result;
  group_values values(table);

  std::FILE* file = open_input(filename);
  // The entries point into the storage of values, which must stay alive and keep its size until
  // namelist_read has finished. The missing-variable test below relies on a variable absent from
  // the file keeping its preset.
  const std::vector<namelist_variable> vars = values.namelist_table();
  const namelist_result read = namelist_read(file, group, vars);
  // Closing before the status is looked at covers the early returns below as well.
  std::fclose(file);
  if (read.status == -1) {
    result.rc = READ_GROUP_ABSENT;
    return result;
  }
  if (read.status != 0) {
    standard_error().record(read.message);
    result.rc = read.status;
    return result;
  }

  // A reference into result, so whatever the checks leave in rc is what the caller receives.
  // Neither loop breaks off after a failed check, which lets one run name several bad variables.
  std::int32_t& rc = result.rc;
  const std::string in_group = std::string(" in the ") + std::string(group) + " namelist group";
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].required) continue;
    impure_check(!is_close(values.value(i), not_given),
                 std::string(table[i].name) + in_group + " is required.", rc);
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const input_variable& var = table[i];
    // This passes over actual_rc, an integer whose number lives in integers_ and not in the real
    // values.
    if (var.n_checks == 0) continue;
    const double value = values.value(i);
    // A missing variable already has its message from the first loop; without this skip it would
    // also be reported as out of range because of the -1 marker.
    if (var.required && is_close(value, not_given)) continue;
    const std::string head = std::string(var.name) + in_group + " equals " +
                             std::string(general_real_text(value).view());
    // Each bound is tested separately with its own message. For b = 1.5 the lower bound passes and
    // only the message ending in "<= 1.0" applies.
    for (int c = 0; c < var.n_checks; ++c) {
      impure_check(passes(var.checks[c], value), head + std::string(var.checks[c].suffix), rc);
    }
  }
  // The builders divide by areas and masses made from these inputs, so a zero diameter or mass
  // must not get past this point.
  if (rc != 0) return result;

  // The builder works on the same values that were just checked, and dt has by now been held to
  // above 0 and at most 0.01 s.
  result.sys = build(values);
  set_run_config(result.config, path_basename(filename), 0,
                 {.write_csv = true, .dt = values.get<si_time>("dt")});
  return result;
}

}  // namespace

// ---- The values of a group -------------------------------------------------------

group_values::group_values(std::span<const input_variable> table)
    : table_(table), values_(table.size()), integers_(table.size(), 0) {
  // Only a view of the table is kept, so the table must outlive this object; the ones in this file
  // have static storage. Values and integers are both as long as the table, which lets one index
  // serve all three.
  for (std::size_t i = 0; i < table.size(); ++i) values_[i] = table[i].preset;
}

std::vector<namelist_variable> group_values::namelist_table() {
  std::vector<namelist_variable> vars;
  vars.reserve(table_.size());
  for (std::size_t i = 0; i < table_.size(); ++i) {
    // Each kind gets an address of its own type: an int32 written into a double's storage would
    // not read back as a number.
    void* storage = table_[i].kind == namelist_kind::int32 ? static_cast<void*>(&integers_[i])
                                                           : static_cast<void*>(&values_[i]);
    vars.push_back({table_[i].name, table_[i].kind, storage});
  }
  return vars;
}

// Stores the number as given, in the table's input unit and without a range check. For p_atm,
// 101.325 means kilopascals. An unknown name, or the name of an integer variable, ends in the
// error stop.
void group_values::set(std::string_view name, double value) {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].name != name) continue;
    if (table_[i].kind != namelist_kind::real64) break;
    values_[i] = value;
    return;
  }
  error_stop(std::string("io: no real input variable: ") + std::string(name));
}

// The requested dimension must equal the table's, so asking for a length under the name of a mass
// stops instead of returning a wrong number. With m_proj at 0.5 g the result is 0.0005 kg.
double group_values::value_in_si(std::string_view name, const dim& d) const {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].name != name) continue;
    const input_unit& unit = table_[i].unit;
    if (table_[i].kind != namelist_kind::real64 || !(unit.d == d)) break;
    // Values already in SI are returned untouched, as multiplying by their 0.0 factor would wipe
    // them out.
    return unit.to_si == 0.0 ? values_[i] : values_[i] * unit.to_si;
  }
  error_stop(std::string("io: no input variable of that dimension: ") + std::string(name));
}

// Required entries still hold -1 here, and neither set nor build_pneumatic tests ranges, so a
// caller has to fill them in before building.
group_values pneumatic_presets() { return group_values(pneumatic_variables); }

group_values springer_presets() { return group_values(springer_variables); }

// The factor is pi / 4: a diameter of 0.02 m gives about 0.000314 m2.
si_area circle_area(const si_length& d) { return 0.7853981633974483 * square(d); }

// ---- The two models ---------------------------------------------------------------------

cv_system_type build_pneumatic(const group_values& in) {
  // Slot 1 is the barrel, 2 the chamber and 3 the atmosphere. The path indices and the slot
  // numbers passed to the volumes depend on this order.
  cv_system_type sys = cv_system_type::with_size(3);
  // The valve opens from closed over t_opening.
  sys.path(1, 2) = two_way_path(in, in.get<si_time>("t_opening"), 0.0, 1.0);
  // Flow may go either way through the same opening, so the reverse path is a copy and must be
  // made after the forward one is filled in.
  sys.path(2, 1) = sys.path(1, 2);

  const si_velocity at_rest = si_velocity::constant(0.0, 0);
  const std::vector<unitless> y = pure_composition();
  // A zero inverse mass stands for an infinite mass, which keeps the chamber's length fixed while
  // it uses the same volume type as the moving parts.
  const si_inverse_mass immovable = si_inverse_mass::constant(0.0, 0);
  const si_stiffness no_spring = si_stiffness::constant(0.0, 0);
  const si_length no_deflection = si_length::constant(0.0, 0);
  const si_pressure no_friction = si_pressure::constant(0.0, 0);

  const si_area a_barrel = circle_area(in.get<si_length>("d_barrel"));
  const std::vector<gas_type> gas{dry_air};
  const si_pressure p_atm = in.get<si_pressure>("p_atm");
  const si_temperature temp_atm = in.get<si_temperature>("temp_atm");
  sys.volume(1) =
      create_barrel(in.get<si_volume>("vol_dead"), a_barrel, p_atm, temp_atm,
                    in.get<si_mass>("m_proj"), in.get<si_pressure>("p_fs_proj"),
                    in.get<si_pressure>("p_fd_proj"), in.get<si_length>("l_travel"), gas);

  const si_area a_chamber = circle_area(in.get<si_length>("d_chamber"));
  // A volume is described by length and area, so the length is chosen to reproduce vol_chamber:
  // 0.0001 m3 at a diameter of 0.05 m gives about 0.0509 m.
  const si_length l_chamber = in.get<si_volume>("vol_chamber") / a_chamber;
  // The input is a gauge pressure. With 500 kPa given and the preset p_atm, the chamber starts at
  // 601325 Pa absolute.
  const si_pressure p_chamber = p_atm + in.get<si_pressure>("p_chamber");
  sys.volume(2) = cv_type::set(l_chamber, at_rest, y, p_chamber, temp_atm, "chamber", a_chamber,
                               immovable, no_friction, no_friction, no_spring, no_deflection, gas,
                               0, {.isentropic = true, .p_ref = p_atm});

  // The closing 1 matches the barrel's slot, whose area this volume shares.
  sys.volume(3) = cv_type::set_const("atmosphere", a_barrel, p_atm, temp_atm, gas, y, 1);
  return sys;
}

cv_system_type build_springer(const group_values& in) {
  // Slot 1 is the barrel, 2 the plunger tube, 3 the barrel's atmosphere and 4 the plunger's.
  // Keeping the barrel's atmosphere in slot 3, as in the pneumatic model, lets both share
  // create_barrel.
  cv_system_type sys = cv_system_type::with_size(4);
  // The transfer port is open from the start.
  sys.path(1, 2) = two_way_path(in, si_time::constant(0.0, 0), 1.0, 0.0);
  sys.path(2, 1) = sys.path(1, 2);

  const si_velocity at_rest = si_velocity::constant(0.0, 0);
  const std::vector<unitless> y = pure_composition();

  const si_area a_plunger = circle_area(in.get<si_length>("d_plunger"));
  const std::vector<gas_type> gas{dry_air};
  const si_pressure p_atm = in.get<si_pressure>("p_atm");
  const si_temperature temp_atm = in.get<si_temperature>("temp_atm");
  sys.volume(4) =
      cv_type::set_const("atmosphere for plunger", a_plunger, p_atm, temp_atm, gas, y, 2);

  const si_area a_barrel = circle_area(in.get<si_length>("d_barrel"));
  sys.volume(3) = cv_type::set_const("atmosphere for barrel", a_barrel, p_atm, temp_atm, gas, y, 1);

  // The mass is in kilograms by now: 200 g becomes 0.2 kg and an inverse of 5 per kg.
  const si_inverse_mass m_inv_plunger = 1.0 / in.get<si_mass>("m_plunger");
  // The tube starts at its drawn length and at p_atm, the same pressure as the atmosphere in slot
  // 4, so there is no pressure difference across the plunger at the start. The 4 passed after the
  // gas matches that slot.
  sys.volume(2) = cv_type::set(
      in.get<si_length>("l_draw"), at_rest, y, p_atm, temp_atm, "plunger tube", a_plunger,
      m_inv_plunger, in.get<si_pressure>("p_fs_plunger"), in.get<si_pressure>("p_fd_plunger"),
      in.get<si_stiffness>("k"), in.get<si_length>("delta_pre"), gas, 4,
      {.m_spring = in.get<si_mass>("m_spring")});

  sys.volume(1) =
      create_barrel(in.get<si_volume>("vol_dead"), a_barrel, p_atm, temp_atm,
                    in.get<si_mass>("m_proj"), in.get<si_pressure>("p_fs_proj"),
                    in.get<si_pressure>("p_fd_proj"), in.get<si_length>("l_travel"), gas);
  return sys;
}

cv_type create_barrel(const si_volume& vol_dead, const si_area& csa, const si_pressure& p,
                      const si_temperature& temp, const si_mass& m_proj, const si_pressure& p_fs,
                      const si_pressure& p_fd, const si_length& l_travel,
                      const std::vector<gas_type>& gas) {
  // The constants take their derivative count from vol_dead so that they agree with inputs
  // carrying derivatives; the other arguments should have the same count.
  const std::int32_t n_d = vol_dead.n_d();
  const si_velocity at_rest = si_velocity::constant(0.0, n_d);
  const si_stiffness no_spring = si_stiffness::constant(0.0, n_d);
  const si_length no_deflection = si_length::constant(0.0, n_d);
  const std::vector<unitless> y{unitless::constant(1.0, n_d)};
  // The dead volume is turned into a length of barrel, and positions count from its far end. With
  // 0.000001 m3 and a 0.01 m bore, x0 is about 0.0127 m, and a travel of 0.3 m puts x_stop at
  // about 0.3127 m.
  const si_length x0 = vol_dead / csa;
  const si_length x_stop = x0 + l_travel;
  const si_inverse_mass m_inv = 1.0 / m_proj;
  // The 3 matches the slot where both builders put the barrel's atmosphere; changing that slot
  // means changing it here too.
  return cv_type::set(x0, at_rest, y, p, temp, "barrel", csa, m_inv, p_fs, p_fd, no_spring,
                      no_deflection, gas, 3, {.x_stop = x_stop});
}

// Table and builder belong together: build_pneumatic asks for d_chamber, vol_chamber and
// t_opening, which the springer table does not have.
model_input read_pneumatic_namelist(std::string_view filename) {
  return read_group(filename, "pneumatic", pneumatic_variables, build_pneumatic);
}

model_input read_springer_namelist(std::string_view filename) {
  return read_group(filename, "springer", springer_variables, build_springer);
}

}  // namespace quellan
