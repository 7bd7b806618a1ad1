// Gas species data: the dry-air constants and the five species functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gasdata.hpp"

namespace {

using namespace quellan;

// A temperature whose derivative entries are `d`.
si_temperature temperature(double value, const std::vector<double>& d) {
  // The entry count comes from the list, so `{}` gives a temperature with no derivatives. The loop
  // shifts by one because `d(i)` counts from 1 and the vector from 0.
  const auto n = static_cast<std::int32_t>(d.size());
  si_temperature t = si_temperature::constant(value, n);
  for (std::int32_t i = 1; i <= n; ++i) t.v.d(i) = d[static_cast<std::size_t>(i - 1)];
  return t;
}

TEST(GasData, DryAirAndTheModuleConstantsHaveTheirValues) {
  // The padded name is always 32 characters: 7 of text and 25 trailing blanks. `trimmed()` drops
  // the blanks.
  EXPECT_EQ(dry_air.name.padded(), "dry air" + std::string(25, ' '));
  EXPECT_EQ(dry_air.name.trimmed(), "dry air");
  EXPECT_EQ(dry_air.gamma, 1.4);
  EXPECT_EQ(dry_air.u_0, 214070.0);
  EXPECT_EQ(dry_air.h_0, 300190.0);
  EXPECT_EQ(dry_air.molar_mass, 0.02897);
  EXPECT_EQ(dry_air.p_crit, 3770000.0);
  EXPECT_EQ(r_u, 8.31446261815324);
  EXPECT_EQ(temp_ref, 300.0);

  // An unfilled species holds zeros and a blank name.
  const gas_type blank;
  EXPECT_EQ(blank.name.trimmed(), "");
  EXPECT_EQ(blank.name.padded().size(), 32u);
  EXPECT_EQ(blank.gamma, 0.0);
  EXPECT_EQ(blank.molar_mass, 0.0);
}

TEST(GasData, SpecificHeatsOfDryAir) {
  const double r = r_gas(dry_air, 0).v.v;
  const double c_v = c_v_gas(dry_air, 0).v.v;
  const double c_p = c_p_gas(dry_air, 0).v.v;
  // Exact equality holds only if the library does the same operations in the same order;
  // regrouping a formula can change the last bit. The looser checks beside it pin the magnitude:
  // 8.31446 / 0.02897 is about 287.0025 J/(kg K).
  EXPECT_EQ(r, r_u / 0.02897);
  EXPECT_NEAR(r, 287.0, 0.01);
  EXPECT_EQ(c_v, r / (1.4 - 1.0));
  EXPECT_NEAR(c_v, 717.5, 0.01);
  EXPECT_EQ(c_p, (1.4 * r) / (1.4 - 1.0));
  EXPECT_NEAR(c_p, 1004.5, 0.01);
  EXPECT_NEAR(c_p - c_v, r, 1e-9);
  EXPECT_EQ(c_p / c_v, 1.4);
}

TEST(GasData, EnergiesAreTheReferenceValuesAtTheReferenceTemperature) {
  EXPECT_EQ(u_gas(dry_air, temperature(300.0, {})).v.v, 214070.0);
  EXPECT_EQ(h_gas(dry_air, temperature(300.0, {})).v.v, 300190.0);
}

// Both energies are straight lines through the reference point at 300 K. At 0 K, u is 214070 -
// 717.506 * 300, about -1182 J/kg, so a clamp at zero or at the reference value would fail here.
TEST(GasData, EnergiesGrowLinearlyWithTemperatureAndAreNotClippedBelowTheReference) {
  const double c_v = c_v_gas(dry_air, 0).v.v;
  const double c_p = c_p_gas(dry_air, 0).v.v;
  struct row {
    double temp, u, h;
  };
  const row rows[] = {
      {350.0, 214070.0 + c_v * 50.0, 300190.0 + c_p * 50.0},  // about 250 and 350 kJ/kg
      {250.0, 214070.0 + c_v * -50.0, 300190.0 + c_p * -50.0},
      {0.0, 214070.0 + c_v * -300.0, 300190.0 + c_p * -300.0},  // u is negative here
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.temp);
    EXPECT_EQ(u_gas(dry_air, temperature(r.temp, {})).v.v, r.u);
    EXPECT_EQ(h_gas(dry_air, temperature(r.temp, {})).v.v, r.h);
  }
  // Literal results back up the table, whose expected values use the library's own specific heats:
  // 717.506 * 50 adds about 35875.3 to 214070.
  EXPECT_NEAR(u_gas(dry_air, temperature(350.0, {})).v.v, 249945.3, 0.1);
  EXPECT_NEAR(h_gas(dry_air, temperature(350.0, {})).v.v, 350415.4, 0.1);
  EXPECT_LT(u_gas(dry_air, temperature(0.0, {})).v.v, 0.0);
}

TEST(GasData, DerivativeCountsFollowTheArgument) {
  for (std::int32_t n : {0, 1, 3}) {
    SCOPED_TRACE(n);
    for (const si_specific_heat& c :
         {r_gas(dry_air, n), c_v_gas(dry_air, n), c_p_gas(dry_air, n)}) {
      // The assertion stops the test before `d(i)` is read on a result with too few entries.
      ASSERT_EQ(c.n_d(), n);
      for (std::int32_t i = 1; i <= n; ++i) EXPECT_EQ(c.v.d(i), 0.0);
    }
  }
  // A temperature without derivative storage gives results without derivatives.
  const si_temperature bare{ad{}};
  EXPECT_EQ(u_gas(dry_air, bare).n_d(), 0);
}

// The specific heats are constant, so the chain rule leaves one product per entry. The list mixes
// a unit, a negative and a zero entry to show that sign and position survive.
TEST(GasData, EnergyDerivativesAreTheSpecificHeatTimesTheTemperatureDerivatives) {
  const double c_v = c_v_gas(dry_air, 0).v.v;
  const double c_p = c_p_gas(dry_air, 0).v.v;
  const std::vector<double> d{1.0, -2.5, 0.0};
  const si_specific_energy u = u_gas(dry_air, temperature(410.0, d));
  const si_specific_energy h = h_gas(dry_air, temperature(410.0, d));
  ASSERT_EQ(u.n_d(), 3);
  ASSERT_EQ(h.n_d(), 3);
  for (std::int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(u.v.d(i), c_v * d[static_cast<std::size_t>(i - 1)]) << i;
    EXPECT_EQ(h.v.d(i), c_p * d[static_cast<std::size_t>(i - 1)]) << i;
  }
}

// Changing the copy's name and gamma must leave the shared `dry_air` constant untouched.
TEST(GasData, ASpeciesIsAPlainValue) {
  gas_type copy = dry_air;
  copy.name = "helium";
  copy.gamma = 5.0 / 3.0;
  EXPECT_EQ(dry_air.name.trimmed(), "dry air");
  EXPECT_EQ(dry_air.gamma, 1.4);
  EXPECT_EQ(copy.name.trimmed(), "helium");
  EXPECT_EQ(copy.u_0, dry_air.u_0);
}

}  // namespace
