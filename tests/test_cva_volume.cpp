// Control volumes: record, constructors, equations of state, mixture rules,
// friction, equation of motion and energies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ad_support.hpp"
#include "cva.hpp"

namespace {

using namespace quellan;

using support::q;
using support::seeded;

// Second species for the mixture tests. With gamma 5/3, cv is 1.5 r and cp is 2.5 r, and r = r_u /
// 0.004 is about 2079 J/(kg K), some seven times that of dry air. The 5000 and 227000 come back as
// literals in TwoSpeciesFollowTheMixingRules, so a change here must be made there too.
const gas_type light_gas{"light gas", 5.0 / 3.0, 3000.0, 5000.0, 0.004, 227000.0};

// Plain-number inputs for build. The defaults describe a free boundary without friction or spring
// in front of 1e-5 m3 of dry air at 10 bar. Several tests rely on 300 K being the temperature at
// which the gas reference energies hold, and on the numbers that follow from these defaults.
struct volume_data {
  double x = 0.1, x_dot = 0.0, p = 1.0e6, temp = 300.0, csa = 1.0e-4, m_inv = 100.0;
  double p_fs = 0.0, p_fd = 0.0, k = 0.0, delta_pre = 0.0;
  std::int32_t i_mirror = 0;
  std::int32_t type = NORMAL_CV;
  double m_spring = 0.0;
  // One weight for each entry of gas, in the same order; a test that changes one list has to
  // change the other.
  std::vector<double> y{1.0};
  std::vector<gas_type> gas{dry_air};
};

// A gas volume built by set, every quantity with n derivative directions.
cv_type build(const volume_data& d, std::int32_t n = 0) {
  std::vector<unitless> y;
  for (double yi : d.y) y.push_back(q<unitless>(yi, n));
  // Only type and m_spring are passed on; the other options stay at the defaults of set_options.
  // Tests of x_stop, eos, const_friction or the isentropic fill therefore call set themselves.
  set_options o;
  o.type = d.type;
  o.m_spring = q<si_mass>(d.m_spring, n);
  return cv_type::set(q<si_length>(d.x, n), q<si_velocity>(d.x_dot, n), y, q<si_pressure>(d.p, n),
                      q<si_temperature>(d.temp, n), "vol", q<si_area>(d.csa, n),
                      q<si_inverse_mass>(d.m_inv, n), q<si_pressure>(d.p_fs, n),
                      q<si_pressure>(d.p_fd, n), q<si_stiffness>(d.k, n),
                      q<si_length>(d.delta_pre, n), d.gas, d.i_mirror, o);
}

// Constant-state counterpart of build, with the partner index 0. Without options it becomes a
// mirror volume, so a test that needs a normal one, or a boundary speed, has to pass o.
cv_type atmosphere(std::int32_t n = 0, const set_const_options& o = {}) {
  return cv_type::set_const("atmosphere", q<si_area>(1.0e-4, n), q<si_pressure>(101325.0, n),
                            q<si_temperature>(288.15, n), {dry_air}, {q<unitless>(1.0, n)}, 0, o);
}

// Absolute tolerance for a relative error of 1e-12, for example 1e-6 Pa at 1e6 Pa. It is 0 for an
// expected value of 0, where EXPECT_NEAR then asks for equality.
double rel(double expected) { return std::fabs(expected) * 1e-12; }

// ---- Record and copies ------------------------------------------------------------

static_assert(std::is_same_v<decltype(cv_type::set_const("", si_area{}, si_pressure{},
                                                         si_temperature{}, {}, {}, 0)),
                             cv_type>,
              "constructors hand back the new volume");

TEST(CvRecord, DefaultStateHoldsZerosWithoutDerivativeStorage) {
  const cv_type cv;
  // The copy goes through the same checks as the original, since copying a quantity that has no
  // derivative storage must not create any.
  const cv_type copy = cv;
  for (const cv_type* r : {&cv, &copy}) {
    EXPECT_TRUE(r->m.empty());
    EXPECT_TRUE(r->gas.empty());
    EXPECT_TRUE(r->y_const.empty());
    EXPECT_EQ(r->eos, 0);
    EXPECT_EQ(r->type, 0);
    EXPECT_EQ(r->i_mirror, 0);
    EXPECT_FALSE(r->const_friction);
    EXPECT_EQ(r->label.trimmed(), "");
    for (const ad* q : {&r->x.v, &r->x_dot.v, &r->e.v, &r->e_f.v, &r->csa.v, &r->m_inv.v,
                        &r->p_fs.v, &r->p_fd.v, &r->k.v, &r->delta_pre.v, &r->p_const.v,
                        &r->temp_const.v, &r->x_stop.v, &r->m_spring.v}) {
      EXPECT_EQ(q->v, 0.0);
      // Absent storage is not the same as zero directions: a field that a constructor has filled
      // reports present() even with n = 0, as ConstantStateVolume checks for m_spring.
      EXPECT_FALSE(q->present());
    }
  }
}

TEST(CvRecord, CopiesAreDeep) {
  // Two directions are needed here, because without them there would be no derivative arrays that
  // the copy could share with its source.
  const cv_type source = build({}, 2);
  const double m0 = source.m[0].v.v;
  {
    // The copy lives in a scope of its own, so the checks below run after its destruction. They
    // would notice both a write through shared storage and storage released together with the
    // copy.
    cv_type copy = source;
    copy.m[0].v.v = 7.0;
    copy.m[0].v.d(1) = 3.0;
    copy.gas[0].gamma = 1.3;
    copy.x.v.d(2) = 5.0;
  }
  EXPECT_EQ(source.m[0].v.v, m0);
  EXPECT_EQ(source.m[0].v.d(1), 0.0);
  EXPECT_EQ(source.gas[0].gamma, 1.4);
  EXPECT_EQ(source.x.v.d(2), 0.0);
  EXPECT_NEAR(source.p_cv().v.v, 1.0e6, rel(1.0e6) * 10);

  // set leaves y_const empty, so the depth of that vector's copy has to be tried on a
  // constant-state volume.
  const cv_type a = atmosphere(1);
  cv_type b = a;
  b.y_const[0].v.v = 0.5;
  b.y_const[0].v.d(1) = 1.0;
  EXPECT_EQ(a.y_const[0].v.v, 1.0);
  EXPECT_EQ(a.y_const[0].v.d(1), 0.0);
}

// ---- Constructors ---------------------------------------------------------------------

TEST(CvSet, ReproducesTheInitialStateAndTakesTheDefaults) {
  volume_data d;
  // Away from 300 K the energy has a part that depends on the temperature, so the round trip
  // through temp_cv really exercises the inversion.
  d.temp = 350.0;
  const cv_type cv = build(d);
  EXPECT_NEAR(cv.temp_cv().v.v, 350.0, rel(350.0) * 10);
  EXPECT_NEAR(cv.p_cv().v.v, 1.0e6, rel(1.0e6) * 10);
  // The same product of volume and density that the fill is expected to use, which is why equality
  // is asked for. The line after it is the independent check by hand: 10 / (287.0025 * 350) is
  // about 9.955e-5 kg, with a wider tolerance because the gas constant is rounded.
  const si_mass expected =
      cv.vol_cv() * cv.rho_eos(q<si_pressure>(1.0e6), q<si_temperature>(350.0), {q<unitless>(1.0)});
  EXPECT_EQ(cv.m_total().v.v, expected.v.v);
  EXPECT_NEAR(cv.m_total().v.v, 1.0e6 * 1.0e-5 / (287.0025 * 350.0), 1e-9);
  EXPECT_EQ(cv.x_stop.v.v, 1000.0);
  EXPECT_EQ(cv.eos, IDEAL_EOS);
  EXPECT_EQ(cv.type, NORMAL_CV);
  EXPECT_EQ(cv.m_spring.v.v, 0.0);
  EXPECT_FALSE(cv.const_friction);
  EXPECT_EQ(cv.e_f.v.v, 0.0);
  // set leaves the constant-state components alone.
  EXPECT_FALSE(cv.p_const.v.present());
  EXPECT_FALSE(cv.temp_const.v.present());
  EXPECT_TRUE(cv.y_const.empty());
}

TEST(CvSet, AtTheReferenceTemperatureTheEnergyIsTheMassTimesU0) {
  // The default fill is at 300 K, where the part of the energy proportional to T - 300 vanishes.
  // Nothing is left to round, so both results are compared exactly.
  const cv_type cv = build({});
  EXPECT_EQ(cv.e.v.v, cv.m_total().v.v * 214070.0);
  EXPECT_EQ(cv.temp_cv().v.v, 300.0);
}

TEST(CvSet, TakesTheOptionsGiven) {
  // Every option set here differs from its default, so one that got lost on the way into the
  // volume would show: x_stop is 0.45 instead of 1000, m_spring 0.02 instead of 0, and the type,
  // friction and eos settings are likewise the other choice.
  set_options o;
  o.x_stop = q<si_length>(0.45);
  o.type = MIRROR_CV;
  o.m_spring = q<si_mass>(0.02);
  o.const_friction = true;
  o.eos = CONST_EOS;
  const cv_type cv =
      cv_type::set(q<si_length>(0.1), q<si_velocity>(-2.0), {q<unitless>(1.0)},
                   q<si_pressure>(1.0e5), q<si_temperature>(300.0), "tube", q<si_area>(1.0e-4),
                   q<si_inverse_mass>(0.0), q<si_pressure>(10.0), q<si_pressure>(5.0),
                   q<si_stiffness>(300.0), q<si_length>(0.02), {dry_air}, 1, o);
  EXPECT_EQ(cv.x_stop.v.v, 0.45);
  EXPECT_EQ(cv.type, MIRROR_CV);
  EXPECT_EQ(cv.m_spring.v.v, 0.02);
  EXPECT_TRUE(cv.const_friction);
  EXPECT_EQ(cv.eos, CONST_EOS);
  EXPECT_EQ(cv.i_mirror, 1);
  EXPECT_EQ(cv.x_dot.v.v, -2.0);
  EXPECT_EQ(cv.k.v.v, 300.0);
  EXPECT_EQ(cv.delta_pre.v.v, 0.02);
  EXPECT_EQ(cv.label.trimmed(), "tube");
  // Filled as an ideal gas whatever the code.
  EXPECT_GT(cv.m[0].v.v, 0.0);
}

TEST(CvSet, IsentropicStartTemperature) {
  volume_data d;
  d.p = 101325.0;
  const cv_type plain = build(d);
  set_options o;
  o.isentropic = true;
  o.p_ref = q<si_pressure>(101325.0);
  // With isentropic set, the 300 K passed in is the temperature at p_ref and not that of the
  // filled volume. The fill temperature is 300 (p / p_ref)^((gamma - 1) / gamma), so p = p_ref
  // gives a factor of exactly 1 and the bits of the plain fill.
  auto isentropic = [&](double p) {
    return cv_type::set(q<si_length>(0.1), q<si_velocity>(0.0), {q<unitless>(1.0)},
                        q<si_pressure>(p), q<si_temperature>(300.0), "chamber", q<si_area>(1.0e-4),
                        q<si_inverse_mass>(100.0), q<si_pressure>(0.0), q<si_pressure>(0.0),
                        q<si_stiffness>(0.0), q<si_length>(0.0), {dry_air}, 0, o);
  };
  // No compression: exactly the plain fill.
  const cv_type same = isentropic(101325.0);
  EXPECT_EQ(same.m[0].v.v, plain.m[0].v.v);
  EXPECT_EQ(same.e.v.v, plain.e.v.v);
  // Ten times the reference pressure: 300 K * 10^(0.4/1.4), about 579 K.
  const cv_type hot = isentropic(1013250.0);
  EXPECT_NEAR(hot.temp_cv().v.v, 579.209, 1e-3);
  // The volume still has the pressure asked for. The higher temperature shows up as less mass,
  // about 300 / 579 = 0.52 of what a fill at 300 K would hold.
  EXPECT_NEAR(hot.p_cv().v.v, 1013250.0, 1e-6);
}

TEST(CvSet, LabelsAreCutOrPaddedTo32Characters) {
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const cv_type a = cv_type::set_const(forty, q<si_area>(1.0), q<si_pressure>(1.0),
                                       q<si_temperature>(1.0), {dry_air}, {q<unitless>(1.0)}, 0);
  // Of the 40 characters the first 32 stay, up to and including the letter v. In the other
  // direction, the 7 characters of the second label are followed by 25 blanks.
  EXPECT_EQ(a.label.padded(), forty.substr(0, 32));
  const cv_type b = cv_type::set_const("barrel!", q<si_area>(1.0), q<si_pressure>(1.0),
                                       q<si_temperature>(1.0), {dry_air}, {q<unitless>(1.0)}, 0);
  EXPECT_EQ(b.label.padded(), "barrel!" + std::string(25, ' '));
}

TEST(CvSet, DefaultsAndZerosCarryTheArgumentsDerivativeCount) {
  for (std::int32_t n : {0, 2}) {
    SCOPED_TRACE(n);
    const cv_type g = build({}, n);
    // Quantities that the constructors make themselves, such as the default x_stop or the zero
    // e_f, must have as many directions as the arguments, and all of them zero. For n = 0 the size
    // check does the work and the inner loop does not run.
    for (const ad* q : {&g.x_stop.v, &g.m_spring.v, &g.e_f.v, &g.e.v, &g.m[0].v}) {
      ASSERT_EQ(q->size(), n);
      for (std::int32_t i = 1; i <= n; ++i) EXPECT_EQ(q->d(i), 0.0);
    }
    const cv_type a = atmosphere(n);
    for (const ad* q : {&a.x.v, &a.x_dot.v, &a.e.v, &a.e_f.v, &a.m_inv.v, &a.p_fs.v, &a.p_fd.v,
                        &a.k.v, &a.delta_pre.v, &a.x_stop.v, &a.m_spring.v, &a.m[0].v}) {
      ASSERT_EQ(q->size(), n);
      for (std::int32_t i = 1; i <= n; ++i) EXPECT_EQ(q->d(i), 0.0);
    }
  }
}

TEST(CvSetConst, ConstantStateVolume) {
  const cv_type a = atmosphere();
  EXPECT_EQ(a.x.v.v, 1.0);
  // The length is fixed at 1 m, so the volume in m3 has the same number as the cross-section in
  // m2.
  EXPECT_EQ(a.vol_cv().v.v, 1.0e-4);
  ASSERT_EQ(a.m.size(), 1u);
  // The volume starts without mass or energy; its pressure and temperature come from p_const and
  // temp_const instead of being worked out from its contents.
  EXPECT_EQ(a.m[0].v.v, 0.0);
  EXPECT_EQ(a.e.v.v, 0.0);
  EXPECT_EQ(a.e_f.v.v, 0.0);
  EXPECT_EQ(a.m_inv.v.v, 0.0);
  EXPECT_EQ(a.x_stop.v.v, 1000.0);
  EXPECT_EQ(a.eos, CONST_EOS);
  EXPECT_EQ(a.type, MIRROR_CV);
  EXPECT_EQ(a.x_dot.v.v, 0.0);
  EXPECT_EQ(a.m_spring.v.v, 0.0);
  EXPECT_TRUE(a.m_spring.v.present());
  EXPECT_FALSE(a.const_friction);
  ASSERT_EQ(a.y_const.size(), 1u);
  EXPECT_EQ(a.y_const[0].v.v, 1.0);

  set_const_options o;
  o.type = NORMAL_CV;
  o.x_dot = q<si_velocity>(3.0);
  const cv_type b = atmosphere(0, o);
  EXPECT_EQ(b.type, NORMAL_CV);
  EXPECT_EQ(b.x_dot.v.v, 3.0);

  // Fixed state whatever the density; no mass, so density and enthalpy are zero.
  cv_type moved = a;
  // A hundredth of the length. An ideal gas would answer with another pressure, whereas here the
  // state must stay as it was given.
  moved.x = q<si_length>(0.01);
  // The cast gives both list entries the type const cv_type*. Without it one would be const and
  // the other not, and the element type of the braced list could not be deduced.
  for (const cv_type* v : {&a, static_cast<const cv_type*>(&moved)}) {
    EXPECT_EQ(v->temp_cv().v.v, 288.15);
    EXPECT_EQ(v->p_cv().v.v, 101325.0);
    EXPECT_EQ(v->rho_cv().v.v, 0.0);
    EXPECT_EQ(v->h_cv().v.v, 0.0);
  }
}

// ---- Equations of state and mixture properties ----------------------------------------

TEST(CvMixture, OneSpecies) {
  const cv_type cv = build({});
  const std::vector<unitless> chi = cv.chi();
  ASSERT_EQ(chi.size(), 1u);
  EXPECT_EQ(chi[0].v.v, 1.0);
  EXPECT_EQ(cv.y()[0].v.v, 1.0);
  EXPECT_EQ(cv.r_cv().v.v, r_gas(dry_air, 0).v.v);
  EXPECT_EQ(cv.p_c().v.v, 3770000.0);
  EXPECT_EQ(cv.gamma_cv({q<unitless>(1.0)}).v.v, 1.4);
  // h_cv starts from the gas's own reference enthalpy and not from u + r T, which would give
  // 214070 + 287.0025 * 300 = 300170.75 instead of 300190.
  EXPECT_NEAR(cv.h_cv().v.v, 300190.0, 1e-9);
  EXPECT_NEAR(cv.u_cv().v.v, 214070.0, 1e-9);
}

TEST(CvMixture, DensityOfTheDefaultAtmosphere) {
  const cv_type cv = build({});
  // The pressure, temperature and composition are those passed in, so the state of cv plays no
  // part; it supplies the gas list. Equality holds only while p is divided by the product r T,
  // since another grouping may round differently.
  const double rho =
      cv.rho_eos(q<si_pressure>(101325.0), q<si_temperature>(288.15), {q<unitless>(1.0)}).v.v;
  EXPECT_EQ(rho, 101325.0 / (r_gas(dry_air, 0).v.v * 288.15));
  EXPECT_NEAR(rho, 1.2252, 1e-4);
}

TEST(CvMixture, TwoSpeciesFollowTheMixingRules) {
  volume_data d;
  d.gas = {dry_air, light_gas};
  d.y = {0.25, 0.75};
  d.temp = 350.0;
  const cv_type cv = build(d);
  const double r1 = r_u / dry_air.molar_mass, r2 = r_u / light_gas.molar_mass;
  // Moles per kilogram of mixture. The light gas has 0.75 of the mass but about 0.956 of the
  // moles, so exchanging mass and mole fractions anywhere changes the results clearly.
  const double n1 = 0.25 / dry_air.molar_mass, n2 = 0.75 / light_gas.molar_mass;
  const double chi1 = n1 / (n1 + n2), chi2 = n2 / (n1 + n2);
  const std::vector<unitless> chi = cv.chi();
  EXPECT_NEAR(chi[0].v.v, chi1, 1e-15);
  EXPECT_NEAR(chi[1].v.v, chi2, 1e-15);
  EXPECT_NEAR(cv.y()[0].v.v, 0.25, 1e-15);
  EXPECT_NEAR(cv.y()[1].v.v, 0.75, 1e-15);
  EXPECT_NEAR(cv.r_cv().v.v, 0.25 * r1 + 0.75 * r2, rel(r2));
  // The critical pressure is weighted by mole fractions, unlike the gas constant above. That gives
  // about 383,000 Pa, where mass fractions would give 1,112,750 Pa.
  EXPECT_NEAR(cv.p_c().v.v, chi1 * 3770000.0 + chi2 * 227000.0, rel(3770000.0));
  // From r = cp - cv and gamma = cp / cv. The mixture's gamma is the ratio of the mass-weighted cp
  // and cv, not the weighted mean of the two gammas.
  const double cp1 = 1.4 * r1 / 0.4, cv1 = r1 / 0.4;
  const double cp2 = (5.0 / 3.0) * r2 / (2.0 / 3.0), cv2 = r2 / (2.0 / 3.0);
  EXPECT_NEAR(cv.gamma_cv({q<unitless>(0.25), q<unitless>(0.75)}).v.v,
              (0.25 * cp1 + 0.75 * cp2) / (0.25 * cv1 + 0.75 * cv2), 1e-14);
  // The temperature inversion and the pressure recover the filled state.
  EXPECT_NEAR(cv.temp_cv().v.v, 350.0, 1e-10);
  EXPECT_NEAR(cv.p_cv().v.v, 1.0e6, 1e-6);
  // The species enthalpies hold at 300 K, so the fill at 350 K adds cp times 50 K to each before
  // they are weighted by mass.
  const double h = 0.25 * (300190.0 + cp1 * 50.0) + 0.75 * (5000.0 + cp2 * 50.0);
  EXPECT_NEAR(cv.h_cv().v.v, h, rel(h) * 10);
  EXPECT_NEAR(cv.u_cv().v.v, cv.e.v.v / cv.m_total().v.v, rel(1.0e6));
}

TEST(CvMixture, ScalingTheWeightsChangesNoFraction) {
  volume_data d;
  d.gas = {dry_air, light_gas};
  d.y = {0.3, 0.7};
  const cv_type cv = build(d);
  cv_type doubled = cv;
  // Doubling changes only the binary exponent of each mass, so the quotients keep every bit and
  // equality can be asked for. A factor such as 3 could alter the last digit.
  for (si_mass& m : doubled.m) m = 2.0 * m;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(doubled.chi()[i].v.v, cv.chi()[i].v.v);
    EXPECT_EQ(doubled.y()[i].v.v, cv.y()[i].v.v);
  }
  EXPECT_EQ(doubled.r_cv().v.v, cv.r_cv().v.v);
  EXPECT_EQ(doubled.p_c().v.v, cv.p_c().v.v);

  const std::vector<unitless> y{q<unitless>(0.3), q<unitless>(0.7)};
  const std::vector<unitless> y2{q<unitless>(0.6), q<unitless>(1.4)};
  // The second set of weights adds up to 2. gamma_cv and rho_eos must divide by the sum of the
  // weights themselves, so a caller may pass masses as well as fractions.
  EXPECT_EQ(cv.gamma_cv(y2).v.v, cv.gamma_cv(y).v.v);
  const auto p = q<si_pressure>(2.0e5);
  const auto t = q<si_temperature>(320.0);
  EXPECT_EQ(cv.rho_eos(p, t, y2).v.v, cv.rho_eos(p, t, y).v.v);
}

// No mass: each function returns what IEEE arithmetic gives for its formula.
// Whatever divides by the mass (or by sums of weighted masses) is NaN; the
// ideal-gas temperature is (e - 0) / 0, so NaN for e = 0 and +Inf for e > 0.
TEST(CvMixture, VolumeWithoutMassGivesTheIeeeResultsOfItsFormulas) {
  cv_type empty = build({});
  // set fills the volume with gas, so mass and energy are both taken out afterwards. Leaving the
  // energy in would turn this case into the warm one.
  empty.m[0] = q<si_mass>(0.0);
  empty.e = q<si_energy>(0.0);
  cv_type warm = empty;
  warm.e = q<si_energy>(1.0);
  const cv_type atm = atmosphere();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* what;
    std::function<double(const cv_type&)> f;
    double empty, warm, atm;  // NaN stands for "is NaN"
  };
  // The third column shows where the constant state takes over: temperature and pressure are the
  // given ones and the enthalpy is 0, while r_cv, p_c, u_cv and the fractions still divide by the
  // missing mass and are NaN.
  const row rows[] = {
      {"m_total", [](const cv_type& v) { return v.m_total().v.v; }, 0.0, 0.0, 0.0},
      {"rho_cv", [](const cv_type& v) { return v.rho_cv().v.v; }, 0.0, 0.0, 0.0},
      {"temp_cv", [](const cv_type& v) { return v.temp_cv().v.v; }, nan, inf, 288.15},
      {"p_cv", [](const cv_type& v) { return v.p_cv().v.v; }, nan, nan, 101325.0},
      {"r_cv", [](const cv_type& v) { return v.r_cv().v.v; }, nan, nan, nan},
      {"p_c", [](const cv_type& v) { return v.p_c().v.v; }, nan, nan, nan},
      {"h_cv", [](const cv_type& v) { return v.h_cv().v.v; }, nan, nan, 0.0},
      {"u_cv", [](const cv_type& v) { return v.u_cv().v.v; }, nan, nan, nan},
      {"chi", [](const cv_type& v) { return v.chi()[0].v.v; }, nan, nan, nan},
      {"y", [](const cv_type& v) { return v.y()[0].v.v; }, nan, nan, nan},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The order must be the same as that of the volumes in the next array, as the loop pairs them
    // by index.
    const double expected[] = {r.empty, r.warm, r.atm};
    const cv_type* volumes[] = {&empty, &warm, &atm};
    for (int i = 0; i < 3; ++i) {
      const double got = r.f(*volumes[i]);
      // NaN compares unequal to itself, so EXPECT_EQ could not confirm it.
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(got)) << i << ": " << got;
      } else {
        EXPECT_EQ(got, expected[i]) << i;
      }
    }
  }
  // All-zero fractions.
  const std::vector<unitless> zero{q<unitless>(0.0)};
  EXPECT_TRUE(std::isnan(empty.gamma_cv(zero).v.v));
  EXPECT_TRUE(std::isnan(empty.rho_eos(q<si_pressure>(1.0e5), q<si_temperature>(300.0), zero).v.v));
}

// ---- Friction -------------------------------------------------------------------------

TEST(CvFriction, StaticLawBandSaturationAndSlope) {
  volume_data d;
  d.p_fs = 1000.0;
  const cv_type cv = build(d, 1);
  struct row {
    // Bounds on the friction pressure, then bounds on its derivative with respect to the load.
    // Equal bounds ask for an exact value.
    double p_net, lo, hi, slope_lo, slope_hi;
  };
  // With p_fs = 1000 the band reaches to a load of 100. Inside it friction cancels the load
  // exactly, with slope 1; outside it the slope starts at 1.1 and falls to 0 as the friction
  // levels off at 1000. The value is continuous at the edge but the slope jumps, so the rows next
  // to it show which branch was taken.
  const row rows[] = {
      {0.0, 0.0, 0.0, 1.0, 1.0},
      {50.0, 50.0, 50.0, 1.0, 1.0},
      {100.0, 100.0, 100.0, 1.0, 1.0},  // band edge: the band branch, exactly
      {-99.5, -99.5, -99.5, 1.0, 1.0},
      {-100.0, -100.0 - 1e-10, -100.0 + 1e-10, 1.0999, 1.1001},  // saturating branch
      {100.0 + 1e-9, 100.0, 100.0 + 2e-9, 1.0999, 1.1001},       // slope 1.1 outside
      {150.0, 154.0, 155.0, 0.9, 1.1},
      {-150.0, -155.0, -154.0, 0.9, 1.1},
      {1.0e7, 1000.0, 1000.0, 0.0, 0.0},
      {-1.0e7, -1000.0, -1000.0, 0.0, 0.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.p_net);
    // The load itself is seeded as direction 1, so the derivative of the result is directly the
    // slope of the law.
    const si_pressure f = cv.p_f0(seeded<si_pressure>(r.p_net, 1, 1));
    EXPECT_GE(f.v.v, r.lo);
    EXPECT_LE(f.v.v, r.hi);
    EXPECT_GE(f.v.d(1), r.slope_lo);
    EXPECT_LE(f.v.d(1), r.slope_hi);
  }
  // Odd in p_net.
  EXPECT_EQ(cv.p_f0(q<si_pressure>(-150.0, 1)).v.v, -cv.p_f0(q<si_pressure>(150.0, 1)).v.v);
  // No static friction: zero for every load.
  cv_type smooth = cv;
  // The band now has no width. The result must still be 0 for every load tried, including 0
  // itself, where a division by p_fs would give NaN and fail the comparison.
  smooth.p_fs = q<si_pressure>(0.0, 1);
  for (double p : {-1.0e6, -1.0, 0.0, 1.0, 1.0e6}) {
    EXPECT_EQ(smooth.p_f0(q<si_pressure>(p, 1)).v.v, 0.0) << p;
  }
}

TEST(CvFriction, FrictionPressureAtRestAndAtSpeed) {
  volume_data d;
  d.p_fs = 1000.0;
  d.p_fd = 300.0;
  cv_type cv = build(d);
  const si_pressure loads[] = {q<si_pressure>(50.0), q<si_pressure>(-400.0), q<si_pressure>(5.0e5)};
  for (const si_pressure& load : loads) {
    SCOPED_TRACE(load.v.v);
    cv.x_dot = q<si_velocity>(0.0);
    EXPECT_EQ(cv.p_f(load).v.v, cv.p_f0(load).v.v);
    // The speed enters as T = tanh(x_dot / 0.1 m/s). At 10 m/s T rounds to 1, so the static part
    // drops out and p_fd is left, with the sign of the velocity and whatever the load is.
    cv.x_dot = q<si_velocity>(10.0);
    EXPECT_NEAR(cv.p_f(load).v.v, 300.0, 1e-12);
    cv.x_dot = q<si_velocity>(-10.0);
    EXPECT_NEAR(cv.p_f(load).v.v, -300.0, 1e-12);
    // In between: P0 (1 - T^2) + p_fd T.
    cv.x_dot = q<si_velocity>(0.05);
    const double t = std::tanh(0.5);
    EXPECT_NEAR(cv.p_f(load).v.v, cv.p_f0(load).v.v * (1.0 - t * t) + 300.0 * t, 1e-9);
  }
  cv_type constant = cv;
  // Constant friction goes round both laws: the result is p_fs for each speed tried, and p_fd has
  // no influence.
  constant.const_friction = true;
  for (double v : {0.0, 0.05, -10.0}) {
    constant.x_dot = q<si_velocity>(v);
    EXPECT_EQ(constant.p_f(q<si_pressure>(20.0)).v.v, 1000.0) << v;
  }
  // Without static friction the dynamic part alone remains; at 0.1 m/s that is 300 tanh(1), about
  // 228.5 Pa.
  cv_type smooth = cv;
  smooth.p_fs = q<si_pressure>(0.0);
  smooth.x_dot = q<si_velocity>(0.1);
  EXPECT_NEAR(smooth.p_f(q<si_pressure>(1.0e5)).v.v, 300.0 * std::tanh(1.0), 1e-12);
}

// ---- Equation of motion and energies ---------------------------------------------------

TEST(CvMotion, AccelerationByTheEquationOfMotion) {
  struct row {
    const char* what;
    volume_data d;
    double p_f;  // the friction pressure expected at that state
  };
  auto data = [](auto edit) {
    volume_data d;
    edit(d);
    return d;
  };
  const row rows[] = {
      {"free", data([](volume_data&) {}), 0.0},
      {"fast with friction", data([](volume_data& d) {
         d.p_fs = 2.0e4;
         d.p_fd = 1.0e4;
         d.x_dot = 10.0;
       }),
       1.0e4},
      {"spring", data([](volume_data& d) {
         d.k = 200.0;
         d.delta_pre = 0.05;
       }),
       0.0},
      {"spring mass", data([](volume_data& d) { d.m_spring = 0.03; }), 0.0},
      {"immovable", data([](volume_data& d) {
         // With m_inv = 0 the acceleration is 0 whatever the force, so the friction pressure of 0
         // listed for this row does not matter. The tolerance is then 0 as well.
         d.m_inv = 0.0;
         d.p_fs = 2.0e4;
         d.k = 200.0;
       }),
       0.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<cv_type> cv{build(r.d)};
    const double p = cv[0].p_cv().v.v;
    // There is no partner (i_mirror is 0), hence no opposing pressure. In the spring row the force
    // is 100 N - 200 * 0.15 N = 70 N, which gives 7000 m/s2. In the spring-mass row the divisor is
    // 1 + 100 * 0.03 / 3 = 2, which halves 10000 to 5000 m/s2.
    const double force = r.d.csa * (p - r.p_f) - r.d.k * (r.d.x + r.d.delta_pre);
    const double expected = r.d.m_inv * force / (1.0 + r.d.m_inv * r.d.m_spring / 3.0);
    const si_acceleration a = d_x_dot_d_t(cv, 1);
    EXPECT_NEAR(a.v.v, expected, std::fabs(expected) * 1e-10);
    EXPECT_EQ(a.v.v, d_x_dot_d_t_normal(cv, 1).v.v);
  }
}

TEST(CvMotion, MirrorAccelerationIsExactlyThePartnersNegative) {
  volume_data front;
  front.i_mirror = 2;
  front.p_fs = 3.0e4;
  front.p_fd = 2.0e4;
  front.x_dot = 0.03;
  front.k = 150.0;
  front.m_spring = 0.02;
  volume_data back;
  back.p = 2.0e5;
  back.i_mirror = 1;
  back.type = MIRROR_CV;
  // Spring, speed and mass of the mirror differ from those of the front on purpose of the check:
  // if any of them were used, the two accelerations would no longer be exact opposites.
  back.k = 500.0;
  back.x_dot = 4.0;
  back.m_inv = 20.0;
  std::vector<cv_type> cv{build(front, 2), build(back, 2)};
  // The lengths are seeded after the fill, so masses and energies stay fixed and each pressure
  // follows its own length. Seeding them before would let the mass follow instead and keep the
  // pressure constant.
  cv[0].x = seeded<si_length>(0.1, 1, 2);
  cv[1].x = seeded<si_length>(0.1, 2, 2);
  const si_acceleration a1 = d_x_dot_d_t(cv, 1);
  const si_acceleration a2 = d_x_dot_d_t(cv, 2);
  EXPECT_EQ(a2.v.v, -a1.v.v);
  EXPECT_EQ(a2.v.d(1), -a1.v.d(1));
  EXPECT_EQ(a2.v.d(2), -a1.v.d(2));
  EXPECT_GT(a1.v.d(2), 0.0);  // a larger partner volume pushes back less
  // Given the volumes' pressures, the same accelerations.
  const std::vector<si_pressure> p{cv[0].p_cv(), cv[1].p_cv()};
  // This overload takes the pressures from the caller, one for each volume in the order of cv, and
  // must agree with the one that works them out itself.
  EXPECT_EQ(d_x_dot_d_t(cv, 1, p).v.v, a1.v.v);
  EXPECT_EQ(d_x_dot_d_t(cv, 2, p).v.d(1), a2.v.d(1));
  // The mirror's own mass, spring and friction are not used (its csa is, through its pressure).
  cv[1].m_inv = q<si_inverse_mass>(1.0, 2);
  cv[1].k = q<si_stiffness>(1.0e6, 2);
  cv[1].p_fs = q<si_pressure>(1.0e6, 2);
  EXPECT_EQ(d_x_dot_d_t(cv, 2).v.v, a2.v.v);
  // Nor its own energies.
  EXPECT_EQ(cv[1].e_s().v.v, 0.0);
  EXPECT_EQ(cv[1].e_k().v.v, 0.0);
  EXPECT_EQ(cv[1].e_total().v.v, (cv[1].e + cv[1].e_f).v.v);
}

TEST(CvMotion, DerivativesMatchFiniteDifferences) {
  // Directions: 1 the boundary position, 2 its velocity, 3 the partner's
  // position (its pressure).
  struct row {
    const char* what;
    double p_fs;
  };
  // The friction band is a tenth of p_fs wide on either side, 5e3 Pa in the first row and 5e5 Pa
  // in the second, so the same state is differentiated once on each branch of the static law.
  const row rows[] = {{"saturating friction", 5.0e4}, {"band friction", 5.0e6}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto system = [&](double x1, double v1, double x2, std::int32_t n) {
      volume_data front;
      front.i_mirror = 2;
      front.p_fs = r.p_fs;
      front.p_fd = 3.0e4;
      front.k = 400.0;
      front.delta_pre = 0.03;
      front.m_spring = 0.05;
      volume_data back;
      back.p = 3.0e5;
      back.i_mirror = 1;
      back.type = MIRROR_CV;
      std::vector<cv_type> cv{build(front, n), build(back, n)};
      // Set after the fill, so the gas is compressed or expanded at fixed mass and energy: going
      // from 0.1 m to 0.12 m lowers the front pressure from 1e6 Pa to about 833,000 Pa. This is
      // how the positions come to act on the force.
      cv[0].x = n ? seeded<si_length>(x1, 1, n) : q<si_length>(x1);
      cv[0].x_dot = n ? seeded<si_velocity>(v1, 2, n) : q<si_velocity>(v1);
      cv[1].x = n ? seeded<si_length>(x2, 3, n) : q<si_length>(x2);
      return cv;
    };
    // At 0.04 m/s tanh(0.4) is about 0.38, so static and dynamic friction both contribute and the
    // velocity has a real derivative. At 10 m/s it would have vanished.
    const double x1 = 0.12, v1 = 0.04, x2 = 0.09;
    const si_acceleration a = d_x_dot_d_t(system(x1, v1, x2, 3), 1);
    ASSERT_EQ(a.n_d(), 3);
    EXPECT_EQ(a.v.v, d_x_dot_d_t(system(x1, v1, x2, 0), 1).v.v);
    const double h = 1e-6;
    auto acc = [&](double a1, double a2, double a3) {
      return d_x_dot_d_t(system(a1, a2, a3, 0), 1).v.v;
    };
    const double fd[] = {(acc(x1 + h, v1, x2) - acc(x1 - h, v1, x2)) / (2 * h),
                         (acc(x1, v1 + h, x2) - acc(x1, v1 - h, x2)) / (2 * h),
                         (acc(x1, v1, x2 + h) - acc(x1, v1, x2 - h)) / (2 * h)};
    for (std::int32_t i = 1; i <= 3; ++i) {
      // Without this, a direction lost both in the derivative and in the difference quotient would
      // pass as 0 against 0.
      EXPECT_NE(a.v.d(i), 0.0) << i;
      EXPECT_NEAR(a.v.d(i), fd[i - 1], std::fabs(fd[i - 1]) * 1e-5) << i;
    }
  }
}

TEST(CvEnergy, SpringKineticAndTotalEnergy) {
  volume_data d;
  d.k = 200.0;
  d.delta_pre = 0.05;
  d.x_dot = 10.0;
  d.m_spring = 0.03;
  cv_type cv = build(d);
  cv.e_f = q<si_energy>(2.0);
  EXPECT_NEAR(cv.e_s().v.v, 0.5 * 200.0 * 0.15 * 0.15, 1e-12);
  // 0.5 (1/m_inv + m_spring/3) v^2 = 0.5 * 0.02 * 100.
  EXPECT_NEAR(cv.e_k().v.v, 1.0, 1e-12);
  // Compared exactly, so the terms must be added in the same order as in e_total: gas energy,
  // friction energy, spring, then kinetic energy.
  EXPECT_EQ(cv.e_total().v.v, ((cv.e.v.v + 2.0) + cv.e_s().v.v) + cv.e_k().v.v);

  cv.x = q<si_length>(0.0);  // spring at x = 0: its preload alone
  EXPECT_NEAR(cv.e_s().v.v, 0.5 * 200.0 * 0.05 * 0.05, 1e-12);
  // m_inv = 0 stands for an immovable boundary. The mass 1 / m_inv would be infinite, so the
  // kinetic energy has to be 0 by rule, even though x_dot is still 10 m/s here.
  cv.m_inv = q<si_inverse_mass>(0.0);
  EXPECT_EQ(cv.e_k().v.v, 0.0);
  cv.k = q<si_stiffness>(0.0);
  EXPECT_EQ(cv.e_s().v.v, 0.0);
}

// ---- Fatal stops ----------------------------------------------------------------------

class CvDeathTest : public testing::Test {
 protected:
  // The threadsafe style starts the test program afresh for each death test instead of going on
  // from a forked copy of the running process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CvDeathTest, InvalidCodesStopWithTheirMessages) {
  cv_type bad_eos = build({});
  // The bad code is written into a finished volume, because set would already stop on it.
  bad_eos.eos = 3;
  cv_type bad_type = build({});
  bad_type.type = 3;
  // A regular expression, hence the escaped parentheses. The anchors ask for this one line and
  // nothing else on stderr.
  const std::string assert_mass_text = "^ERROR STOP cva \\(assert_mass\\): invalid cv%eos\n$";
  struct row {
    const char* what;
    std::function<void()> run;
    std::string text;
  };
  const row rows[] = {
      {"assert_mass default", [] { assert_mass(cv_type{}); }, assert_mass_text},
      {"assert_mass 3", [&] { assert_mass(bad_eos); }, assert_mass_text},
      {"rho_cv", [&] { (void)bad_eos.rho_cv(); }, assert_mass_text},
      {"temp_cv", [&] { (void)bad_eos.temp_cv(); }, assert_mass_text},
      {"p_cv", [&] { (void)bad_eos.p_cv(); }, assert_mass_text},
      {"r_cv", [&] { (void)bad_eos.r_cv(); }, assert_mass_text},
      {"h_cv", [&] { (void)bad_eos.h_cv(); }, assert_mass_text},
      {"u_cv", [&] { (void)bad_eos.u_cv(); }, assert_mass_text},
      {"set",
       [] {
         set_options o;
         o.eos = 3;
         (void)cv_type::set(q<si_length>(0.1), q<si_velocity>(0.0), {q<unitless>(1.0)},
                            q<si_pressure>(1.0e5), q<si_temperature>(300.0), "v",
                            q<si_area>(1.0e-4), q<si_inverse_mass>(1.0), q<si_pressure>(0.0),
                            q<si_pressure>(0.0), q<si_stiffness>(0.0), q<si_length>(0.0), {dry_air},
                            0, o);
       },
       assert_mass_text},
      {"p_eos", [&] { (void)bad_eos.p_eos(q<si_mass_density>(1.0), q<si_temperature>(300.0)); },
       "^ERROR STOP cva \\(p_eos\\): invalid cv%eos\n$"},
      {"set_const 3",
       [] {
         set_const_options o;
         o.type = 3;
         (void)atmosphere(0, o);
       },
       "^ERROR STOP cva \\(set_const\\): invalid cv%type\n$"},
      {"set_const 0",
       [] {
         set_const_options o;
         // 0 is the type of a default record, so a type that was never chosen is refused just like
         // an unknown one.
         o.type = 0;
         (void)atmosphere(0, o);
       },
       "^ERROR STOP cva \\(set_const\\): invalid cv%type\n$"},
      {"d_x_dot_d_t", [&] { (void)d_x_dot_d_t({bad_type}, 1); },
       "^ERROR STOP cva \\(d_x_dot_d_t\\): invalid cv%type\n$"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The statement runs in a child process, so its exit ends neither this loop nor the volumes
    // that the other rows use.
    EXPECT_EXIT(r.run(), testing::ExitedWithCode(1), r.text);
  }
}

TEST(CvAssertMass, AcceptsBothCodesWhateverTheMasses) {
  cv_type cv = build({});
  // In spite of its name, assert_mass passes zero and negative masses; what it checks is the eos
  // code.
  for (double m : {1.0e-3, 0.0, -1.0}) {
    cv.m[0] = q<si_mass>(m);
    for (std::int32_t eos : {IDEAL_EOS, CONST_EOS}) {
      cv.eos = eos;
      // Each capture has to be closed by GetCapturedStderr before the next begins, so the pair
      // stays inside the loop. A rejected code would end the whole test program here, as no death
      // test surrounds the call.
      testing::internal::CaptureStderr();
      assert_mass(cv);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
}

}  // namespace
