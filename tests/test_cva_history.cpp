// The history file, line by line and byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_fixtures.hpp"
#include "records.hpp"
#include "text_forms.hpp"

namespace {

using namespace quellan;
using support::q;

// The bytes that write_csv_row gives for each row (type, status code) in turn.
std::string history_of(const cv_system_type& sys, const si_time& t,
                       const std::vector<std::pair<std::int32_t, std::int32_t>>& rows) {
  // Each call gets a directory of its own, so bytes of an earlier call cannot end up in the
  // result.
  const support::temp_dir dir;
  const std::string name = dir.file("h.csv");
  {
    // The inner block ends the life of the history file before it is read back. The open is
    // checked with EXPECT because an ASSERT returns without a value and does not compile in a
    // function that returns a string.
    history_file file;
    EXPECT_EQ(file.open(name), 0);
    for (const auto& [row_type, rc] : rows) {
      run_status_type status;
      status.rc = rc;
      write_csv_row(file.out(), sys, t, row_type, status);
    }
    // Closing comes before read_file, since output may still be held in a buffer until then.
    file.close();
  }
  return support::read_file(name);
}

// The time and the code passed here are fillers: neither appears in the header text, which depends
// on the labels, gases and kinds of the volumes.
std::string header_of(const cv_system_type& sys) {
  return history_of(sys, q<si_time>(0.0), {{ROW_HEADER, 0}});
}

// A gas volume and an atmosphere with values whose cells are known exactly:
// 2^-20 kg of air at 300 K in 2^-11 m3, a spring, a moving boundary.
cv_system_type exact_system() {
  // The values are mostly powers of two, so the expected cells can be worked out by hand. The
  // density is 2^-20 kg / (0.5 m * 2^-10 m2) = 2^-9 = 0.001953125 kg/m3, the spring energy 0.5 *
  // 64 * (0.5 + 0.25)^2 = 18 J, and the kinetic energy (-2)^2 / (2 * 0.5) = 4 J.
  cv_system_type sys = cv_system_type::with_size(2);
  cv_type& gas = sys.volume(1);
  gas.label = "gas";
  gas.eos = IDEAL_EOS;
  gas.type = NORMAL_CV;
  gas.gas = {dry_air};
  gas.x = q<si_length>(0.5);
  gas.x_dot = q<si_velocity>(-2.0);
  gas.m = {q<si_mass>(std::ldexp(1.0, -20))};
  gas.e = gas.m[0] * q<si_specific_energy>(dry_air.u_0);  // exactly 300 K
  gas.e_f = q<si_energy>(0.25);
  gas.csa = q<si_area>(std::ldexp(1.0, -10));
  gas.m_inv = q<si_inverse_mass>(0.5);
  gas.k = q<si_stiffness>(64.0);
  gas.delta_pre = q<si_length>(0.25);
  cv_type& air = sys.volume(2);
  air = cv_type::set_const("air", gas.csa, q<si_pressure>(101314.0), q<si_temperature>(288.15),
                           {dry_air}, {q<unitless>(1.0)}, 1);
  // Mass and energy of the atmosphere are set by hand so that its share of the totals is known:
  // 0.1 mg and 0.75 J.
  air.m[0] = q<si_mass>(1e-7);
  air.e = q<si_energy>(0.75);
  return sys;
}

TEST(HistoryFile, DataCellsAreScaledValuesInTheGeneralRealForm) {
  // The header row is given the code -1 as well, which must leave no trace in it. The two data
  // rows differ in their code alone, so their lines must agree up to the last cell.
  const std::string text = history_of(exact_system(), q<si_time>(9e-6),
                                      {{ROW_HEADER, -1}, {ROW_DATA, -1}, {ROW_DATA, 10}});
  // The total energy adds the gas, friction, spring and kinetic energies of the first volume to
  // the energy of the atmosphere: 0.20415 + 0.25 + 18 + 4 + 0.75 = 23.20415 J. The total mass is
  // 0.95367 + 0.1 = 1.05367 mg.
  EXPECT_EQ(text,
            "\"t (ms)\",\"m_total (mg)\",\"e_total (J)\","
            "\"x (m, gas)\",\"x_dot (m/s, gas)\",\"m (mg, dry air, gas)\",\"e (J, gas)\","
            "\"p (kPa, absolute, gas)\",\"temp (K, gas)\",\"rho (kg/m3, gas)\",\"e_f (J, gas)\","
            "\"e_s (J, gas)\",\"e_k (J, gas)\","
            "\"m (mg, dry air, air)\",\"e (J, air)\",\"p (kPa, absolute, air)\",\"temp (K, air)\","
            "\"return code\"\r\n"
            // t * 1000.0 (not t / 0.001), masses * 1000000.0, pressures * 0.001
            // (not / 1000.0): each scale shows in the last digit.
            "0.90000000000000011E-2,1.0536743164062499,23.204153060913086,"
            "0.50000000000000000,-2.0000000000000000,0.95367431640625000,0.20415306091308594,"
            "0.16816553125040265,300.00000000000000,0.19531250000000000E-2,0.25000000000000000,"
            "18.000000000000000,4.0000000000000000,"
            "0.99999999999999992E-1,0.75000000000000000,101.31400000000001,288.14999999999998,"
            "-1\r\n"
            "0.90000000000000011E-2,1.0536743164062499,23.204153060913086,"
            "0.50000000000000000,-2.0000000000000000,0.95367431640625000,0.20415306091308594,"
            "0.16816553125040265,300.00000000000000,0.19531250000000000E-2,0.25000000000000000,"
            "18.000000000000000,4.0000000000000000,"
            "0.99999999999999992E-1,0.75000000000000000,101.31400000000001,288.14999999999998,"
            "10\r\n");
}

// The line has 31 titles: three for time and totals, 9 for the barrel, 10 for the plunger tube, 4
// for each of the two atmospheres, and the return code. Code that picks cells by index depends on
// this order.
TEST(HistoryFile, HeaderOfTheSpringPistonModel) {
  // A normal volume without spring has nine cells, with a spring ten (the
  // spring energy before the kinetic energy), an atmosphere four.
  EXPECT_EQ(header_of(fixtures::springer()),
            "\"t (ms)\",\"m_total (mg)\",\"e_total (J)\","
            "\"x (m, barrel)\",\"x_dot (m/s, barrel)\",\"m (mg, dry air, barrel)\","
            "\"e (J, barrel)\",\"p (kPa, absolute, barrel)\",\"temp (K, barrel)\","
            "\"rho (kg/m3, barrel)\",\"e_f (J, barrel)\",\"e_k (J, barrel)\","
            "\"x (m, plunger tube)\",\"x_dot (m/s, plunger tube)\","
            "\"m (mg, dry air, plunger tube)\",\"e (J, plunger tube)\","
            "\"p (kPa, absolute, plunger tube)\",\"temp (K, plunger tube)\","
            "\"rho (kg/m3, plunger tube)\",\"e_f (J, plunger tube)\",\"e_s (J, plunger tube)\","
            "\"e_k (J, plunger tube)\","
            "\"m (mg, dry air, atmosphere for barrel)\",\"e (J, atmosphere for barrel)\","
            "\"p (kPa, absolute, atmosphere for barrel)\",\"temp (K, atmosphere for barrel)\","
            "\"m (mg, dry air, atmosphere for plunger)\",\"e (J, atmosphere for plunger)\","
            "\"p (kPa, absolute, atmosphere for plunger)\",\"temp (K, atmosphere for plunger)\","
            "\"return code\"\r\n");
}

// Three kinds of volume show that each group of cells has its own condition. The mirror volume
// keeps the density but has no motion or boundary energies, while the normal volume at constant
// state has those and lacks the density.
TEST(HistoryFile, CellsFollowTheCodesAsStoredForEverySpecies) {
  const gas_type argon{"ar", 1.667, 93000.0, 155000.0, 0.039948, 4.87e6};
  const std::vector<gas_type> gases{dry_air, argon};
  const std::vector<unitless> y{q<unitless>(0.75), q<unitless>(0.25)};
  const si_area csa = q<si_area>(1e-4);
  const si_pressure p = q<si_pressure>(2e5);
  const si_temperature temp = q<si_temperature>(300.0);
  const si_pressure zero_p = q<si_pressure>(0.0);
  cv_system_type sys = cv_system_type::with_size(3);
  // Leading blanks of a label stay; an all-blank label leaves nothing.
  sys.volume(1) = cv_type::set(q<si_length>(0.1), q<si_velocity>(1.0), y, p, temp, "  lead", csa,
                               q<si_inverse_mass>(100.0), zero_p, zero_p, q<si_stiffness>(0.0),
                               q<si_length>(0.0), gases, 2);
  sys.volume(2) = cv_type::set(q<si_length>(0.2), q<si_velocity>(-1.0), y, p, temp, "   ", csa,
                               q<si_inverse_mass>(0.0), zero_p, zero_p, q<si_stiffness>(0.0),
                               q<si_length>(0.0), gases, 1, {.type = MIRROR_CV});
  sys.volume(3) = cv_type::set_const("c", csa, p, temp, gases, y, 0, {.type = NORMAL_CV});
  // This stiffness is enough to bring in the e_s column of the third volume; the other two have a
  // stiffness of exactly zero and no such column.
  sys.volume(3).k = q<si_stiffness>(1e-300);  // tiny, but not close to zero

  const std::string text = history_of(sys, q<si_time>(0.0), {{ROW_HEADER, 0}, {ROW_DATA, 0}});
  const std::vector<std::string> lines = support::crlf_records(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "\"t (ms)\",\"m_total (mg)\",\"e_total (J)\","
            "\"x (m,   lead)\",\"x_dot (m/s,   lead)\",\"m (mg, dry air,   lead)\","
            "\"m (mg, ar,   lead)\",\"e (J,   lead)\",\"p (kPa, absolute,   lead)\","
            "\"temp (K,   lead)\",\"rho (kg/m3,   lead)\",\"e_f (J,   lead)\",\"e_k (J,   lead)\","
            "\"m (mg, dry air, )\",\"m (mg, ar, )\",\"e (J, )\",\"p (kPa, absolute, )\","
            "\"temp (K, )\",\"rho (kg/m3, )\","
            "\"x (m, c)\",\"x_dot (m/s, c)\",\"m (mg, dry air, c)\",\"m (mg, ar, c)\",\"e (J, c)\","
            "\"p (kPa, absolute, c)\",\"temp (K, c)\",\"e_f (J, c)\",\"e_s (J, c)\",\"e_k (J, c)\","
            "\"return code\"");
  const std::vector<std::string> data = support::cells(lines[1]);
  // Titles contain commas inside their quotes, so the header is split by titles() and the plain
  // numbers by cells(). Equal counts mean that every value stands under a title.
  ASSERT_EQ(data.size(), support::titles(lines[0]).size());
  // The two mass cells of each volume, in species order.
  const struct {
    std::size_t cell;
    double value;
  } masses[] = {{5, sys.volume(1).m[0].v.v},
                {6, sys.volume(1).m[1].v.v},
                {13, sys.volume(2).m[0].v.v},
                {14, sys.volume(2).m[1].v.v},
                {21, 0.0},
                {22, 0.0}};
  // The indices follow from the header: 3 leading cells and x, x_dot put the first masses at 5 and
  // 6. The first volume ends at 12, the second starts with its masses at 13, and the third starts
  // at 19 with x, x_dot. Its masses are written as zero because its state is constant.
  for (const auto& m : masses) {
    EXPECT_EQ(data[m.cell], std::string(general_real_text(m.value * 1000000.0))) << m.cell;
  }
  // With equal masses, two species in the wrong order would pass the comparison above.
  EXPECT_NE(sys.volume(1).m[0].v.v, sys.volume(1).m[1].v.v);
}

TEST(HistoryFile, ReturnCodeCellIsInTheIntegerForm) {
  const struct {
    std::int32_t rc;
    const char* text;
  } cases[] = {{-1, "-1"}, {0, "0"}, {9, "9"}, {10, "10"}, {2147483647, "2147483647"}};
  const cv_system_type sys = fixtures::pneumatic();
  for (const auto& c : cases) {
    const std::string text = history_of(sys, q<si_time>(0.0), {{ROW_DATA, c.rc}});
    // The leading comma makes the match cover the whole cell; without it the expected text "0"
    // would also match a line that ends in "10".
    const std::string tail = std::string(",") + c.text + "\r\n";
    // The sizes are unsigned, so a text shorter than the tail would wrap the difference below and
    // make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(support::crlf_records(text).size(), 1u);
  }
}

TEST(HistoryFileDeathTest, InvalidRowTypeStopsBeforeAnyCellIsWritten) {
  const cv_system_type sys = fixtures::pneumatic();
  const std::string header = header_of(sys);
  for (const std::int32_t row_type : {0, 3, -1}) {
    SCOPED_TRACE(row_type);
    // A fresh directory for each row type keeps the header left by the previous one from standing
    // in for this one.
    const support::temp_dir dir;
    const std::string name = dir.file("h.csv");
    // The statement runs in a child process, because the stop ends the process. Status 99 for a
    // failed open keeps that case apart from the expected status 1, and the anchored pattern
    // allows no other error output.
    EXPECT_EXIT(
        {
          history_file file;
          if (file.open(name) != 0) std::_Exit(99);
          run_status_type status;
          write_csv_row(file.out(), sys, q<si_time>(0.0), ROW_HEADER, status);
          write_csv_row(file.out(), sys, q<si_time>(0.0), row_type, status);
        },
        testing::ExitedWithCode(1), "^ERROR STOP cva \\(write_csv_row, t\\): invalid row_type\n$");
    // The complete line before the stop is kept, and nothing follows it.
    EXPECT_EQ(support::read_file(name), header);
  }
}

}  // namespace
