// The input readers on real files: what each group accepts, the lines it
// writes for what it refuses, and the model and run configuration it builds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "io.hpp"
#include "test_support.hpp"

namespace {

using namespace quellan;

using reader = model_input (*)(std::string_view);
using assignments = std::vector<std::pair<std::string, std::string>>;

// Only required variables appear here, so a group built from this list alone also exercises the
// defaults. Values are text, which lets a case control the exact spelling the reader sees. Lengths
// are in m, masses in g, pressures in kPa and volumes in m3.
const assignments pneumatic_base{
    {"d_barrel", "0.0045"},  {"d_chamber", "0.03"},   {"d_e", "0.0025"},     {"l_travel", "0.4"},
    {"m_proj", "0.5"},       {"p_chamber", "1200.0"}, {"p_fd_proj", "40.0"}, {"p_fs_proj", "80.0"},
    {"vol_chamber", "4e-5"}, {"vol_dead", "2e-7"},
};

// The springer group has no chamber variables; `d_plunger`, `l_draw`, `k` and the plunger masses
// and frictions take their place.
const assignments springer_base{
    {"d_barrel", "0.0045"},   {"d_e", "0.0025"},        {"d_plunger", "0.028"},
    {"delta_pre", "0.04"},    {"k", "2000.0"},          {"l_draw", "0.07"},
    {"l_travel", "0.4"},      {"m_plunger", "130.0"},   {"m_proj", "0.5"},
    {"m_spring", "25.0"},     {"p_fd_plunger", "10.0"}, {"p_fd_proj", "40.0"},
    {"p_fs_plunger", "20.0"}, {"p_fs_proj", "80.0"},    {"vol_dead", "2e-7"},
};

// The base assignments with `changes` applied: a new value replaces the
// old, an empty one removes the variable, an unknown name is appended.
std::string group_text(const std::string& group, assignments vars, const assignments& changes) {
  // `vars` is a by-value copy, so the shared base lists stay unchanged between cases. Replaced
  // variables keep their position and new ones go to the end, which means an unknown name is met
  // only after the base values have been read.
  for (const auto& [name, value] : changes) {
    auto it = vars.begin();
    while (it != vars.end() && it->first != name) ++it;
    if (it == vars.end()) {
      vars.emplace_back(name, value);
    } else if (value.empty()) {
      vars.erase(it);
    } else {
      it->second = value;
    }
  }
  // The layout is a namelist group: `&name`, one assignment per line, and a closing `/`. Without
  // the slash the group counts as cut off.
  std::string text = "&" + group + "\n";
  for (const auto& [name, value] : vars) text += "  " + name + " = " + value + "\n";
  return text + "/\n";
}

// Seventeen significant digits are enough for a double to survive the trip through text unchanged,
// which the exact comparisons and the sentinel cases rely on.
std::string g17(double x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

// Each expected message ends in CR LF, and an empty list gives an empty string, which is how a
// passing case states that nothing was written.
std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\r\n";
  return text;
}

std::string required_line(const std::string& name, const std::string& group) {
  return name + " in the " + group + " namelist group is required.";
}

// `value` is the number as the reader prints it, not as the input spelled it, and `suffix` carries
// its own leading and trailing blanks.
std::string range_line(const std::string& name, const std::string& group, const std::string& value,
                       const std::string& suffix) {
  return name + " in the " + group + " namelist group equals " + value + suffix;
}

// Pairs the reader's result with what it wrote to standard error, so a case can check the return
// code against the messages.
struct outcome {
  model_input input;
  std::string err;
};

// googletest builds a new fixture for each test, so each one gets its own temporary directory.
// Reads within one test reuse the same file name and replace the content.
class Readers : public testing::Test {
 protected:
  void SetUp() override {
    // The history stem depends on the separator that PATH shows.
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  }

  // The default name matters: `expect_run_config` expects the CSV stem "shot", which follows from
  // "shot.nml".
  outcome read(reader r, const std::string& text, const std::string& name = "shot.nml") {
    const std::string path = dir_.file(name);
    support::write_file(path, text);
    // Capture surrounds only the reader call, and the text is fetched right after it, so output
    // from one case cannot leak into the next.
    testing::internal::CaptureStderr();
    model_input input = r(path);
    return {std::move(input), testing::internal::GetCapturedStderr()};
  }

  const support::temp_dir dir_;
};

// A refused input must leave the system empty and the configuration at its unset state, so a
// caller that overlooks `rc` finds no half-built model.
void expect_nothing_built(const model_input& in) {
  EXPECT_TRUE(in.sys.cv.empty());
  EXPECT_TRUE(in.sys.con.empty());
  EXPECT_FALSE(in.config.write_csv);
  EXPECT_EQ(in.config.csv_file.trimmed(), "");
}

// The cut-off groups contain zeros that would fail a range check. Silence therefore shows that
// values are not checked until the group is complete. A header behind `!` is comment text and does
// not open a group.
TEST_F(Readers, AbsentOrCutOffGroupIsSilent) {
  const std::string pneumatic = group_text("pneumatic", pneumatic_base, {});
  const std::string springer = group_text("springer", springer_base, {});
  const struct {
    const char* what;
    reader r;
    std::string text;
  } cases[] = {
      {"empty file, pneumatic", read_pneumatic_namelist, ""},
      {"empty file, springer", read_springer_namelist, ""},
      {"only springer", read_pneumatic_namelist, springer},
      {"only pneumatic", read_springer_namelist, pneumatic},
      {"pneumatic cut off", read_pneumatic_namelist,
       "&pneumatic\n  d_barrel = 0.0045\n  m_proj = 0.0\n"},
      {"springer cut off", read_springer_namelist, "&springer\n  k = 0.0\n  d_barrel"},
      {"header in a comment", read_pneumatic_namelist, "! &pneumatic\n d_barrel = 0.0 /\n"},
  };
  for (const auto& c : cases) {
    const outcome o = read(c.r, c.text);
    EXPECT_EQ(o.input.rc, READ_GROUP_ABSENT) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    expect_nothing_built(o.input);
  }
}

// An empty but closed group is present, so it goes through the checks and every required variable
// is reported: 10 lines for pneumatic, 15 for springer. The order is alphabetical in both lists.
TEST_F(Readers, EveryMissingRequiredVariableInStoredOrder) {
  const std::vector<std::string> pneumatic{"d_barrel",    "d_chamber", "d_e",       "l_travel",
                                           "m_proj",      "p_chamber", "p_fd_proj", "p_fs_proj",
                                           "vol_chamber", "vol_dead"};
  const std::vector<std::string> springer{
      "d_barrel",     "d_e",       "d_plunger",    "delta_pre", "k",
      "l_draw",       "l_travel",  "m_plunger",    "m_proj",    "m_spring",
      "p_fd_plunger", "p_fd_proj", "p_fs_plunger", "p_fs_proj", "vol_dead"};
  const struct {
    reader r;
    std::string group;
    const std::vector<std::string>& names;
  } cases[] = {{read_pneumatic_namelist, "pneumatic", pneumatic},
               {read_springer_namelist, "springer", springer}};
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back(required_line(name, c.group));
    const outcome o = read(c.r, "&" + c.group + " /\n");
    EXPECT_EQ(o.err, lines(expected)) << c.group;
    // The return code is the number of message lines, not a fixed error value.
    EXPECT_EQ(o.input.rc, static_cast<std::int32_t>(c.names.size())) << c.group;
    expect_nothing_built(o.input);
  }
}

// One row of the check table: `changes` is applied to the base group chosen by `springer`, and the
// length of `err` is also the expected return code.
struct check_case {
  const char* what;
  bool springer;
  assignments changes;
  std::vector<std::string> err;  // expected lines; none: the group passes
};

// Each case starts from a valid group, so any line written is due to its changes alone.
TEST_F(Readers, ChecksOfEachVariable) {
  const std::string P = "pneumatic", S = "springer";
  const double one_ulp = std::ldexp(1.0, -52);  // spacing of doubles at 1.0
  // A required variable counts as not given when it lies within 24 spacings of -1.0, on either
  // side. Below 1.0 in magnitude doubles lie twice as close together, so these offsets are still
  // exact.
  const std::string near_above = g17(-1.0 + 24 * one_ulp);
  const std::string near_below = g17(-1.0 - 24 * one_ulp);
  // One spacing further, -1 + 25 * 2^-52 prints as -0.99999999999999445 and is treated as a real
  // value, so the range message replaces the required one.
  const std::string just_outside = g17(-1.0 + 25 * one_ulp);
  // Expected numbers show 17 significant digits, and small ones switch to an exponent form, so
  // 0.02 becomes 0.20000000000000000E-1. The sentinel applies to required variables only: -1 for
  // `vol_dead` reads as missing, while -1 for the optional `t_opening` or `temp_atm` is an
  // ordinary value that fails its range. A NaN in `b` fails both of its bounds and so gives two
  // lines.
  const check_case cases[] = {
      // One case per message suffix.
      {"d_barrel zero",
       false,
       {{"d_barrel", "0.0"}},
       {range_line("d_barrel", P, "0.0000000000000000", " but must be > 0.0 m. ")}},
      {"d_chamber negative",
       false,
       {{"d_chamber", "-0.5"}},
       {range_line("d_chamber", P, "-0.50000000000000000", " but must be > 0.0 m. ")}},
      {"m_proj zero",
       false,
       {{"m_proj", "0"}},
       {range_line("m_proj", P, "0.0000000000000000", " but must be > 0.0 g. ")}},
      {"p_chamber zero",
       false,
       {{"p_chamber", "0.0"}},
       {range_line("p_chamber", P, "0.0000000000000000", " but must be > 0.0 kPa. ")}},
      {"p_fd_proj negative",
       false,
       {{"p_fd_proj", "-2.0"}},
       {range_line("p_fd_proj", P, "-2.0000000000000000", " but must be >= 0.0 kPa. ")}},
      {"vol_chamber zero",
       false,
       {{"vol_chamber", "0.0"}},
       {range_line("vol_chamber", P, "0.0000000000000000", " but must be > 0.0 m3. ")}},
      {"actual_v_muzzle -1",
       false,
       {{"actual_v_muzzle", "-1.0"}},
       {range_line("actual_v_muzzle", P, "-1.0000000000000000", " but must be >= 0.0 m/s. ")}},
      {"b negative",
       false,
       {{"b", "-0.5"}},
       {range_line("b", P, "-0.50000000000000000", " but must be >= 0.0. ")}},
      {"b above one",
       false,
       {{"b", "1.5"}},
       {range_line("b", P, "1.5000000000000000", " but must be <= 1.0. ")}},
      {"dt zero",
       false,
       {{"dt", "0.0"}},
       {range_line("dt", P, "0.0000000000000000", " but must be > 0.00 s. ")}},
      {"dt 0.02",
       false,
       {{"dt", "0.02"}},
       {range_line("dt", P, "0.20000000000000000E-1", " but must be <= 0.01. ")}},
      {"t_opening -1",
       false,
       {{"t_opening", "-1.0"}},
       {range_line("t_opening", P, "-1.0000000000000000", " but must be >= 0.0 ms. ")}},
      {"temp_atm -1",
       false,
       {{"temp_atm", "-1.0"}},
       {range_line("temp_atm", P, "-1.0000000000000000", " but must be > 0.0 K. ")}},
      {"p_atm zero",
       false,
       {{"p_atm", "0.0"}},
       {range_line("p_atm", P, "0.0000000000000000", " but must be > 0.0 kPa. ")}},
      {"k zero",
       true,
       {{"k", "0.0"}},
       {range_line("k", S, "0.0000000000000000", " but must be > 0.0 N/m. ")}},
      {"delta_pre negative",
       true,
       {{"delta_pre", "-0.5"}},
       {range_line("delta_pre", S, "-0.50000000000000000", " but must be >= 0.0 m. ")}},
      {"m_spring zero",
       true,
       {{"m_spring", "0.0"}},
       {range_line("m_spring", S, "0.0000000000000000", " but must be > 0.0 g. ")}},
      {"p_fs_plunger negative",
       true,
       {{"p_fs_plunger", "-2.0"}},
       {range_line("p_fs_plunger", S, "-2.0000000000000000", " but must be >= 0.0 kPa. ")}},
      {"springer dt and temp_atm",
       true,
       {{"temp_atm", "0.0"}, {"dt", "0.02"}},
       {range_line("dt", S, "0.20000000000000000E-1", " but must be <= 0.01. "),
        range_line("temp_atm", S, "0.0000000000000000", " but must be > 0.0 K. ")}},

      // NaN fails every comparison and is not taken for missing.
      {"d_e NaN", false, {{"d_e", "NaN"}}, {range_line("d_e", P, "NaN", " but must be > 0.0 m. ")}},
      {"b NaN",
       false,
       {{"b", "nan"}},
       {range_line("b", P, "NaN", " but must be >= 0.0. "),
        range_line("b", P, "NaN", " but must be <= 1.0. ")}},
      {"springer b NaN",
       true,
       {{"b", "NaN"}},
       {range_line("b", S, "NaN", " but must be >= 0.0. "),
        range_line("b", S, "NaN", " but must be <= 1.0. ")}},
      {"m_plunger NaN",
       true,
       {{"m_plunger", "NaN"}},
       {range_line("m_plunger", S, "NaN", " but must be > 0.0 g. ")}},

      // The not-given sentinel and its neighbourhood.
      {"vol_dead -1", false, {{"vol_dead", "-1.0"}}, {required_line("vol_dead", P)}},
      {"d_barrel 24 spacings above -1",
       false,
       {{"d_barrel", near_above}},
       {required_line("d_barrel", P)}},
      {"d_barrel 24 spacings below -1",
       false,
       {{"d_barrel", near_below}},
       {required_line("d_barrel", P)}},
      {"d_barrel 25 spacings above -1",
       false,
       {{"d_barrel", just_outside}},
       {range_line("d_barrel", P, "-0.99999999999999445", " but must be > 0.0 m. ")}},
      {"l_draw -1", true, {{"l_draw", "-1"}}, {required_line("l_draw", S)}},

      // Bounds that pass.
      {"b one, dt 0.01", false, {{"b", "1.0"}, {"dt", "0.01"}}, {}},
      {"b zero", false, {{"b", "0.0"}}, {}},
      {"friction zero", false, {{"p_fs_proj", "0.0"}, {"p_fd_proj", "0.0"}}, {}},
      {"t_opening zero", false, {{"t_opening", "0.0"}}, {}},
      {"delta_pre zero", true, {{"delta_pre", "0.0"}}, {}},
      {"springer b one, dt 0.01", true, {{"b", "1.0"}, {"dt", "0.01"}}, {}},

      // Required lines first, then range lines in stored order.
      {"mixed springer",
       true,
       {{"b", "2.0"}, {"d_barrel", ""}, {"k", "0.0"}, {"vol_dead", ""}, {"p_atm", "-1.0"}},
       {required_line("d_barrel", S), required_line("vol_dead", S),
        range_line("k", S, "0.0000000000000000", " but must be > 0.0 N/m. "),
        range_line("b", S, "2.0000000000000000", " but must be <= 1.0. "),
        range_line("p_atm", S, "-1.0000000000000000", " but must be > 0.0 kPa. ")}},
      {"mixed pneumatic",
       false,
       {{"temp_atm", "0.0"}, {"m_proj", "-1.0"}, {"d_barrel", "0.0"}, {"p_fs_proj", ""}},
       {required_line("m_proj", P), required_line("p_fs_proj", P),
        range_line("d_barrel", P, "0.0000000000000000", " but must be > 0.0 m. "),
        range_line("temp_atm", P, "0.0000000000000000", " but must be > 0.0 K. ")}},
  };
  for (const check_case& c : cases) {
    const std::string group = c.springer ? "springer" : "pneumatic";
    // Reader, group name and base list must all follow the same flag; a mismatch would give an
    // absent group instead of a failed check.
    const outcome o =
        read(c.springer ? read_springer_namelist : read_pneumatic_namelist,
             group_text(group, c.springer ? springer_base : pneumatic_base, c.changes));
    EXPECT_EQ(o.err, lines(c.err)) << c.what;
    // A missing variable and a failed range each add one. The mixed springer case has two of the
    // first and three of the second, so `rc` is 5.
    EXPECT_EQ(o.input.rc, static_cast<std::int32_t>(c.err.size())) << c.what;
    if (c.err.empty()) {
      // A passing group builds three volumes for pneumatic and four for springer.
      EXPECT_EQ(o.input.sys.size(), c.springer ? 4 : 3) << c.what;
    } else {
      expect_nothing_built(o.input);
    }
  }
}

// A name outside the group's own list stops the read. The case with `d_barrel` at zero and
// `m_proj` removed shows that a read error wins: neither of those problems is reported beside it.
TEST_F(Readers, ReadErrorIsOneLineWithTheReadStatus) {
  const struct {
    const char* what;
    bool springer;
    assignments changes;
    // For `actual_rc = 1.5` the expected name is ".5": the integer ends at the decimal point and
    // the rest is taken for the next object name.
    std::string line;
  } cases[] = {
      {"unknown name", false, {{"bogus", "1.0"}}, "Cannot match namelist object name bogus"},
      {"springer-only name", false, {{"k", "2000.0"}}, "Cannot match namelist object name k"},
      {"after failing values",
       false,
       {{"d_barrel", "0.0"}, {"m_proj", ""}, {"bogus", "1"}},
       "Cannot match namelist object name bogus"},
      {"t_opening", true, {{"t_opening", "0.5"}}, "Cannot match namelist object name t_opening"},
      {"d_chamber", true, {{"d_chamber", "0.03"}}, "Cannot match namelist object name d_chamber"},
      {"p_chamber", true, {{"p_chamber", "1200"}}, "Cannot match namelist object name p_chamber"},
      {"vol_chamber",
       true,
       {{"vol_chamber", "4e-5"}},
       "Cannot match namelist object name vol_chamber"},
      {"actual_rc is an integer",
       true,
       {{"actual_rc", "1.5 "}},
       "Cannot match namelist object name .5"},
  };
  for (const auto& c : cases) {
    const std::string group = c.springer ? "springer" : "pneumatic";
    const outcome o =
        read(c.springer ? read_springer_namelist : read_pneumatic_namelist,
             group_text(group, c.springer ? springer_base : pneumatic_base, c.changes));
    EXPECT_EQ(o.err, c.line + "\r\n") << c.what;
    // A failed read returns this fixed status, unlike the checks, whose code is a count of lines.
    EXPECT_EQ(o.input.rc, 5010) << c.what;
    expect_nothing_built(o.input);
  }
}

// Circle area from a diameter, pi/4 * d^2. The factor and the grouping `(d * d)` matter because
// results are compared bit for bit. A diameter of 0.0045 m gives about 1.59e-5 m2.
double area(double d) { return 0.7853981633974483 * (d * d); }

void expect_dry_air(const cv_type& cv) {
  // The assertion returns from this helper before `gas[0]` could be read from an empty list; the
  // calling test carries on.
  ASSERT_EQ(cv.gas.size(), 1u);
  EXPECT_EQ(cv.gas[0].name.trimmed(), dry_air.name.trimmed());
  EXPECT_EQ(cv.gas[0].gamma, dry_air.gamma);
}

// Models built from files carry plain values, so the derivative count must be zero in positions,
// speeds, energies, masses and path areas alike.
void expect_without_derivatives(const cv_system_type& sys) {
  for (const cv_type& cv : sys.cv) {
    EXPECT_EQ(cv.x.n_d(), 0);
    EXPECT_EQ(cv.x_dot.n_d(), 0);
    EXPECT_EQ(cv.e.n_d(), 0);
    for (const si_mass& m : cv.m) EXPECT_EQ(m.n_d(), 0);
  }
  for (const con_type& con : sys.con) EXPECT_EQ(con.a_e.n_d(), 0);
}

// Only `dt` comes from the group. The other settings are the same for both readers, and the file
// name supplies the stem.
void expect_run_config(const run_config_type& config, double dt) {
  EXPECT_EQ(config.csv_file.trimmed(), "shot");
  EXPECT_TRUE(config.write_csv);
  EXPECT_EQ(config.csv_interval, 10);
  EXPECT_EQ(config.t_stop.v.v, 0.5);
  EXPECT_TRUE(config.check_conservation);
  EXPECT_EQ(config.dt.v.v, dt);
}

// The pair (1,2), (2,1): the same active path both ways.
struct path_values {
  double a_e, b, t_opening, alpha_0, alpha_slope_0;
};
// Flow can go either way between volumes 1 and 2, so both ordered pairs must hold the same
// settings; the trace names the pair that fails.
void expect_two_way_path(const cv_system_type& sys, const path_values& want) {
  for (const auto& [i, j] : {std::pair{1, 2}, std::pair{2, 1}}) {
    SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
    const con_type& path = sys.path(i, j);
    EXPECT_TRUE(path.active);
    EXPECT_EQ(path.a_e.v.v, want.a_e);
    EXPECT_EQ(path.b.v.v, want.b);
    EXPECT_EQ(path.t_opening.v.v, want.t_opening);
    EXPECT_EQ(path.alpha_0.v.v, want.alpha_0);
    EXPECT_EQ(path.alpha_slope_0.v.v, want.alpha_slope_0);
    EXPECT_EQ(path.m_dot_0.v.v, 0.0);
  }
}

// Every path but the pair (1,2), (2,1) is inactive and untouched.
void expect_inactive_paths(const cv_system_type& sys) {
  // Indices count from 1. The diagonal is included, so 7 of the 9 pneumatic paths and 14 of the 16
  // springer paths must be inactive.
  for (std::int32_t i = 1; i <= sys.size(); ++i) {
    for (std::int32_t j = 1; j <= sys.size(); ++j) {
      if ((i == 1 && j == 2) || (i == 2 && j == 1)) continue;
      EXPECT_FALSE(sys.path(i, j).active) << i << "," << j;
      EXPECT_EQ(sys.path(i, j).a_e.v.v, 0.0) << i << "," << j;
    }
  }
}

// The optional values set here differ from the defaults checked in a later test, so a reader that
// ignored one of the physical settings would fail.
TEST_F(Readers, PneumaticModel) {
  const double a_barrel = area(0.0045);
  // The dead volume is worked back from the barrel area so that the starting position, volume over
  // area, comes out at 0.01 m.
  const std::string vol_dead = g17(a_barrel * 0.01);
  const outcome o = read(read_pneumatic_namelist, group_text("pneumatic", pneumatic_base,
                                                             {{"vol_dead", vol_dead},
                                                              {"l_travel", "0.5"},
                                                              {"b", "0.4"},
                                                              {"dt", "2e-5"},
                                                              {"p_atm", "100.0"},
                                                              {"t_opening", "0.5"},
                                                              {"temp_atm", "290.0"},
                                                              {"actual_rc", "5"},
                                                              {"actual_v_muzzle", "120"}}));
  // Later lines index into the built system, so the test stops here on failure and prints the
  // reader's messages.
  ASSERT_EQ(o.input.rc, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const cv_system_type& sys = o.input.sys;
  ASSERT_EQ(sys.size(), 3);
  // Paths form a full square table, one for each ordered pair of volumes: 3 * 3.
  ASSERT_EQ(sys.con.size(), 9u);

  const cv_type& barrel = sys.volume(1);
  EXPECT_EQ(barrel.label.trimmed(), "barrel");
  EXPECT_EQ(barrel.eos, IDEAL_EOS);
  EXPECT_EQ(barrel.type, NORMAL_CV);
  EXPECT_EQ(barrel.csa.v.v, a_barrel);
  // The text is parsed back so that the division starts from the same double the reader saw. The
  // next line then allows for rounding against the decimal 0.01.
  EXPECT_EQ(barrel.x.v.v, std::stod(vol_dead) / a_barrel);
  EXPECT_NEAR(barrel.x.v.v, 0.01, 1e-15);
  // The stop is measured on the same axis as `x`, so the travel is added to the starting position:
  // 0.01 + 0.5 = 0.51 m.
  EXPECT_EQ(barrel.x_stop.v.v, barrel.x.v.v + 0.5);
  EXPECT_NEAR(barrel.x_stop.v.v, 0.51, 1e-15);
  EXPECT_EQ(barrel.x_dot.v.v, 0.0);
  // The projectile mass is given in grams and stored as an inverse in 1/kg: 0.5 g becomes 1 /
  // 0.0005 = 2000.
  EXPECT_EQ(barrel.m_inv.v.v, 1.0 / (0.5 * 0.001));
  // Friction pressures change from kPa to Pa. Static and dynamic values differ, 80 and 40 kPa, so
  // swapping them would show.
  EXPECT_EQ(barrel.p_fs.v.v, 80.0 * 1000.0);
  EXPECT_EQ(barrel.p_fd.v.v, 40.0 * 1000.0);
  EXPECT_EQ(barrel.k.v.v, 0.0);
  EXPECT_EQ(barrel.delta_pre.v.v, 0.0);
  EXPECT_EQ(barrel.m_spring.v.v, 0.0);
  // Volume 3 is the atmosphere, whose own `i_mirror` is 1, so the two refer to each other.
  // Reordering the volumes would break both links.
  EXPECT_EQ(barrel.i_mirror, 3);
  EXPECT_FALSE(barrel.const_friction);
  // The starting gas state must give back `p_atm` and `temp_atm` through the equation of state, up
  // to rounding.
  EXPECT_NEAR(barrel.p_cv().v.v, 100000.0, 1e-7);
  EXPECT_NEAR(barrel.temp_cv().v.v, 290.0, 1e-9);
  expect_dry_air(barrel);

  const cv_type& chamber = sys.volume(2);
  const double a_chamber = area(0.03);
  EXPECT_EQ(chamber.label.trimmed(), "chamber");
  EXPECT_EQ(chamber.eos, IDEAL_EOS);
  EXPECT_EQ(chamber.type, NORMAL_CV);
  EXPECT_EQ(chamber.csa.v.v, a_chamber);
  // The chamber's length follows from its volume and area, 4e-5 / 7.07e-4, about 0.057 m.
  EXPECT_EQ(chamber.x.v.v, 4e-5 / a_chamber);
  EXPECT_EQ(chamber.x_dot.v.v, 0.0);
  // The chamber has no moving mass, so its inverse mass is zero, as are its friction and spring
  // values, and it has no mirror volume.
  EXPECT_EQ(chamber.m_inv.v.v, 0.0);
  EXPECT_EQ(chamber.p_fs.v.v, 0.0);
  EXPECT_EQ(chamber.p_fd.v.v, 0.0);
  EXPECT_EQ(chamber.k.v.v, 0.0);
  EXPECT_EQ(chamber.i_mirror, 0);
  EXPECT_EQ(chamber.x_stop.v.v, 1000.0);
  // Gauge pressure on top of p_atm; compressed isentropically from p_atm.
  EXPECT_NEAR(chamber.p_cv().v.v, 1300000.0, 1e-6);
  // The absolute pressure is 1200 + 100 = 1300 kPa, a ratio of 13. With gamma at 1.4 the exponent
  // is 0.4 / 1.4, so the temperature factor is about 2.081 and 290 K becomes roughly 603.5 K.
  const double temp_isentropic = 290.0 * std::pow(13.0, (dry_air.gamma - 1.0) / dry_air.gamma);
  EXPECT_NEAR(chamber.temp_cv().v.v, temp_isentropic, 1e-9);
  EXPECT_GT(chamber.temp_cv().v.v, 290.0 * 2);
  expect_dry_air(chamber);

  const cv_type& atmosphere = sys.volume(3);
  EXPECT_EQ(atmosphere.label.trimmed(), "atmosphere");
  EXPECT_EQ(atmosphere.eos, CONST_EOS);
  EXPECT_EQ(atmosphere.type, MIRROR_CV);
  // The atmosphere shares the barrel's area because it stands on the other side of the same
  // projectile. Its pressure and temperature are stored as constants.
  EXPECT_EQ(atmosphere.csa.v.v, a_barrel);
  EXPECT_EQ(atmosphere.i_mirror, 1);
  EXPECT_EQ(atmosphere.p_const.v.v, 100.0 * 1000.0);
  EXPECT_EQ(atmosphere.temp_const.v.v, 290.0);
  expect_dry_air(atmosphere);

  // The opening time changes from ms to s, 0.5 to 0.0005. The path starts with `alpha_0` at 0 and
  // a slope of 1, whereas the springer path starts at 1 with no slope.
  expect_two_way_path(sys, {area(0.0025), 0.4, 0.5 * 0.001, 0.0, 1.0});
  expect_inactive_paths(sys);
  expect_without_derivatives(sys);
  expect_run_config(o.input.config, 2e-5);
}

// Two moving parts need two mirrors: the barrel pairs with volume 3 and the plunger tube with
// volume 4.
TEST_F(Readers, SpringerModel) {
  const outcome o = read(read_springer_namelist,
                         group_text("springer", springer_base,
                                    {{"b", "0.45"}, {"p_atm", "100.0"}, {"temp_atm", "290.0"}}));
  ASSERT_EQ(o.input.rc, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const cv_system_type& sys = o.input.sys;
  ASSERT_EQ(sys.size(), 4);
  ASSERT_EQ(sys.con.size(), 16u);
  const double a_barrel = area(0.0045);
  const double a_plunger = area(0.028);

  const cv_type& barrel = sys.volume(1);
  EXPECT_EQ(barrel.label.trimmed(), "barrel");
  EXPECT_EQ(barrel.eos, IDEAL_EOS);
  EXPECT_EQ(barrel.type, NORMAL_CV);
  EXPECT_EQ(barrel.csa.v.v, a_barrel);
  // Here the base dead volume is used directly: 2e-7 / 1.59e-5 puts the projectile at about 0.0126
  // m.
  EXPECT_EQ(barrel.x.v.v, 2e-7 / a_barrel);
  EXPECT_EQ(barrel.x_stop.v.v, barrel.x.v.v + 0.4);
  EXPECT_EQ(barrel.m_inv.v.v, 1.0 / (0.5 * 0.001));
  EXPECT_EQ(barrel.p_fs.v.v, 80.0 * 1000.0);
  EXPECT_EQ(barrel.p_fd.v.v, 40.0 * 1000.0);
  EXPECT_EQ(barrel.k.v.v, 0.0);
  EXPECT_EQ(barrel.m_spring.v.v, 0.0);
  EXPECT_EQ(barrel.i_mirror, 3);
  EXPECT_NEAR(barrel.p_cv().v.v, 100000.0, 1e-7);
  EXPECT_NEAR(barrel.temp_cv().v.v, 290.0, 1e-9);

  const cv_type& tube = sys.volume(2);
  EXPECT_EQ(tube.label.trimmed(), "plunger tube");
  EXPECT_EQ(tube.eos, IDEAL_EOS);
  EXPECT_EQ(tube.type, NORMAL_CV);
  EXPECT_EQ(tube.csa.v.v, a_plunger);
  // The draw length is the tube's starting position as it stands, with no volume to divide by an
  // area.
  EXPECT_EQ(tube.x.v.v, 0.07);
  EXPECT_EQ(tube.x_dot.v.v, 0.0);
  // The plunger's 130 g give 1 / 0.13, about 7.69 per kg. The spring's 25 g are stored separately
  // as 0.025 kg and are not included in this inverse mass.
  EXPECT_EQ(tube.m_inv.v.v, 1.0 / (130.0 * 0.001));
  EXPECT_EQ(tube.p_fs.v.v, 20.0 * 1000.0);
  EXPECT_EQ(tube.p_fd.v.v, 10.0 * 1000.0);
  EXPECT_EQ(tube.k.v.v, 2000.0);
  EXPECT_EQ(tube.delta_pre.v.v, 0.04);
  EXPECT_EQ(tube.m_spring.v.v, 25.0 * 0.001);
  EXPECT_EQ(tube.i_mirror, 4);
  EXPECT_EQ(tube.x_stop.v.v, 1000.0);
  EXPECT_FALSE(tube.const_friction);
  EXPECT_NEAR(tube.p_cv().v.v, 100000.0, 1e-7);
  EXPECT_NEAR(tube.temp_cv().v.v, 290.0, 1e-9);

  // Expected values for volumes 3 and 4, in that order. Each has the area of the part it faces and
  // the index of that part's volume.
  const struct {
    const char* label;
    double csa;
    std::int32_t i_mirror;
  } atmospheres[] = {{"atmosphere for barrel", a_barrel, 1},
                     {"atmosphere for plunger", a_plunger, 2}};
  for (std::int32_t i = 3; i <= 4; ++i) {
    const cv_type& cv = sys.volume(i);
    // Volume 3 maps to entry 0 and volume 4 to entry 1, so the table order must match the volume
    // order.
    const auto& expected = atmospheres[i - 3];
    EXPECT_EQ(cv.label.trimmed(), expected.label);
    EXPECT_EQ(cv.eos, CONST_EOS);
    EXPECT_EQ(cv.type, MIRROR_CV);
    EXPECT_EQ(cv.csa.v.v, expected.csa);
    EXPECT_EQ(cv.i_mirror, expected.i_mirror);
    EXPECT_EQ(cv.m_spring.v.v, 0.0);
    EXPECT_EQ(cv.p_const.v.v, 100.0 * 1000.0);
    EXPECT_EQ(cv.temp_const.v.v, 290.0);
  }
  for (const cv_type& cv : sys.cv) expect_dry_air(cv);

  expect_two_way_path(sys, {area(0.0025), 0.45, 0.0, 1.0, 0.0});
  expect_inactive_paths(sys);
  expect_without_derivatives(sys);
  expect_run_config(o.input.config, 1e-5);
}

// Both readers share the defaults 0.5 for `b`, 101.325 kPa, 288.15 K and a time step of 1e-5 s.
// Pneumatic also has `t_opening`, which defaults to zero.
TEST_F(Readers, DefaultsOfTheOptionalVariables) {
  const outcome p = read(read_pneumatic_namelist, group_text("pneumatic", pneumatic_base, {}));
  ASSERT_EQ(p.input.rc, 0) << p.err;
  EXPECT_EQ(p.input.sys.path(1, 2).b.v.v, 0.5);
  EXPECT_EQ(p.input.sys.path(1, 2).t_opening.v.v, 0.0);
  EXPECT_EQ(p.input.sys.volume(3).p_const.v.v, 101.325 * 1000.0);
  EXPECT_EQ(p.input.sys.volume(3).temp_const.v.v, 288.15);
  EXPECT_EQ(p.input.config.dt.v.v, 1e-5);

  const outcome s = read(read_springer_namelist, group_text("springer", springer_base, {}));
  ASSERT_EQ(s.input.rc, 0) << s.err;
  EXPECT_EQ(s.input.sys.path(2, 1).b.v.v, 0.5);
  EXPECT_EQ(s.input.sys.volume(4).p_const.v.v, 101.325 * 1000.0);
  EXPECT_EQ(s.input.sys.volume(3).temp_const.v.v, 288.15);
  EXPECT_EQ(s.input.config.dt.v.v, 1e-5);
}

// The two groups have different `p_atm` values, so the stored pressure shows which one was used.
// Springer comes first, so the pneumatic reader has to pass over a complete foreign group to reach
// its own.
TEST_F(Readers, BothGroupsInOneFile) {
  // Each reader takes its own group and skips the other.
  const std::string text = group_text("springer", springer_base, {{"p_atm", "90.0"}}) +
                           group_text("pneumatic", pneumatic_base, {{"p_atm", "95.0"}});
  const outcome p = read(read_pneumatic_namelist, text);
  ASSERT_EQ(p.input.rc, 0) << p.err;
  EXPECT_EQ(p.input.sys.size(), 3);
  EXPECT_EQ(p.input.sys.volume(3).p_const.v.v, 95.0 * 1000.0);
  const outcome s = read(read_springer_namelist, text);
  ASSERT_EQ(s.input.rc, 0) << s.err;
  EXPECT_EQ(s.input.sys.size(), 4);
  EXPECT_EQ(s.input.sys.volume(3).p_const.v.v, 90.0 * 1000.0);
}

// `x_dot`, `k` and `delta_pre` are not arguments, so their derivative storage has to be sized from
// one. With counts that disagree, later arithmetic could not line the entries up. The readers
// themselves use a count of zero, so this path is covered only here.
TEST(CreateBarrel, ConstantsFollowTheDerivativeCountOfTheDeadVolume) {
  constexpr std::int32_t n = 2;
  // The arguments are already in SI units, so no factor of 1000 or 0.001 is applied: 5e-4 kg gives
  // an inverse mass of 2000.
  const cv_type barrel = create_barrel(
      si_volume::constant(2e-7, n), si_area::constant(1.5e-5, n), si_pressure::constant(1e5, n),
      si_temperature::constant(290.0, n), si_mass::constant(5e-4, n), si_pressure::constant(8e4, n),
      si_pressure::constant(4e4, n), si_length::constant(0.4, n), {dry_air});
  EXPECT_EQ(barrel.x_dot.n_d(), n);
  EXPECT_EQ(barrel.k.n_d(), n);
  EXPECT_EQ(barrel.delta_pre.n_d(), n);
  EXPECT_EQ(barrel.x_stop.n_d(), n);
  ASSERT_EQ(barrel.m.size(), 1u);
  EXPECT_EQ(barrel.m[0].n_d(), n);
  EXPECT_EQ(barrel.x.v.v, 2e-7 / 1.5e-5);
  EXPECT_EQ(barrel.x_stop.v.v, 2e-7 / 1.5e-5 + 0.4);
  EXPECT_EQ(barrel.m_inv.v.v, 1.0 / 5e-4);
  EXPECT_EQ(barrel.label.trimmed(), "barrel");
  EXPECT_EQ(barrel.i_mirror, 3);
}

// Characters that a POSIX extended regular expression gives a meaning.
std::string regex_quoted(const std::string& text) {
  // Each special character gets a backslash, so "/tmp/a.b" becomes "/tmp/a\.b" and the dot matches
  // only a dot.
  std::string quoted;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// Opening a directory ends the process instead of returning a code. `EXPECT_EXIT` runs the call in
// a child process, so the test itself survives, and matches the message against the child's
// standard error.
TEST_F(Readers, DirectoryEndsTheProcessWithStatusTwo) {
  const std::string dir = dir_.path().string();
  // The path goes into a regular expression, so it is quoted first; otherwise a special character
  // in the temporary directory's name could change what matches.
  const std::string message = "Cannot open file '" + regex_quoted(dir) + "': Is a directory";
  EXPECT_EXIT((void)read_pneumatic_namelist(dir), testing::ExitedWithCode(2), message);
  EXPECT_EXIT((void)read_springer_namelist(dir), testing::ExitedWithCode(2), message);
}

}  // namespace
