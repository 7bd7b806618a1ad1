/*
 * Feeds namelist text to namelist_read and checks the status, the message and six variables bit
 * for bit. Both memory strings and disk streams go through one helper that binds a lookup table to
 * a fresh set of presets, so no read sees values left by another. A fixed table pins exact
 * results, errors included, for hand-written inputs. A seeded generator then writes the same
 * random values twice, once plainly and once in varied form, and the two reads must agree. The
 * last tests use real files, including streams that open but cannot be read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "namelist.hpp"
#include "test_support.hpp"

namespace {

using quellan::namelist_kind;
using quellan::namelist_read;
using quellan::namelist_result;
using quellan::namelist_variable;
using support::same_bits;

constexpr double INF = std::numeric_limits<double>::infinity();
const double NAN_POS = std::numeric_limits<double>::quiet_NaN();
// The sign bit is what sets this apart from NAN_POS. A plain == could not check either one, since
// a NaN compares unequal even to itself.
const double NAN_NEG = std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);

// The variables of the test group, with their presets. "info" and "nan" are
// there so that a word given back by the infinity and NaN reader can name one.
struct values {
  // No case in the table below expects -1.0 or -7 to be stored, so a variable that still holds its
  // preset there was left alone by the reader. Keep that true when adding cases, or a missed store
  // could pass unnoticed.
  double d_barrel = -1.0;
  double d_chamber = -1.0;
  double m_proj = -1.0;
  double info = -1.0;
  double nan = -1.0;
  std::int32_t actual_rc = -7;
};

// The reader's verdict is kept together with the variables because a failed read can still have
// stored some of them, and the tests check both.
struct outcome {
  namelist_result result;
  values v;
};

// The table holds addresses inside the local o, so it is valid only during this call. The result
// is assigned before o is returned, when the stores have already been made. The caller keeps
// ownership of the stream and closes it.
outcome read_from(std::FILE* file) {
  outcome o;
  const namelist_variable table[] = {
      {"d_barrel", namelist_kind::real64, &o.v.d_barrel},
      {"d_chamber", namelist_kind::real64, &o.v.d_chamber},
      {"m_proj", namelist_kind::real64, &o.v.m_proj},
      {"info", namelist_kind::real64, &o.v.info},
      {"nan", namelist_kind::real64, &o.v.nan},
      {"actual_rc", namelist_kind::int32, &o.v.actual_rc},
  };
  o.result = namelist_read(file, "pneumatic", table);
  return o;
}

// The buffer must outlive the stream, so the stream is closed before the function returns. The
// size leaves out the string's closing null, which keeps that byte from being read as input. The
// empty case passes a size of 0 and relies on fmemopen accepting it.
outcome read_text(const std::string& text) {
  std::string buffer = text;  // fmemopen wants a writable buffer
  std::FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
  // An ASSERT macro would not compile here, because it returns nothing from a function that must
  // return an outcome. The failure is recorded and the next line returns the presets.
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  outcome o = read_from(f);
  std::fclose(f);
  return o;
}

// The reader sets the sign of the NaN it reads itself (set after a "-"), so
// that sign is checked too.
bool same_value_and_sign(double a, double b) {
  return same_bits(a, b) && std::signbit(a) == std::signbit(b);
}

// Plain equality would accept -0.0 for 0.0 and reject a correctly read NaN, so the reals go
// through the predicate. EXPECT_PRED2 also prints both arguments on a failure. A variable added to
// the struct needs a line here, or its value goes unchecked.
void expect_values(const values& got, const values& want) {
  EXPECT_PRED2(same_value_and_sign, got.d_barrel, want.d_barrel);
  EXPECT_PRED2(same_value_and_sign, got.d_chamber, want.d_chamber);
  EXPECT_PRED2(same_value_and_sign, got.m_proj, want.m_proj);
  EXPECT_PRED2(same_value_and_sign, got.info, want.info);
  EXPECT_PRED2(same_value_and_sign, got.nan, want.nan);
  EXPECT_EQ(got.actual_rc, want.actual_rc);
}

// The table expects three statuses: 0 for a completed read, END when the input runs out first, and
// BAD for content the reader rejects. An error from the system is a fourth outcome, reported as
// its own errno value and checked in the last test.
constexpr std::int32_t OK = 0;
constexpr std::int32_t END = -1;
constexpr std::int32_t BAD = 5010;
const char* const EOF_TEXT = "End of file";

// The want field starts from the presets, so a case names only the variables it expects to change,
// and {} means that nothing was stored.
struct nl_case {
  std::string input;
  std::int32_t status;
  std::string message;
  values want;
};

// Must stay above the table, which uses it while being initialised: objects in one source file are
// set up in the order they are defined. The name overfills the error message, which the table
// expects cut at 199 characters. The fixed text takes 34 of them, so 199 - 34 = 165 letters of the
// name remain.
const std::string long_name(300, 'z');

// An error does not undo earlier stores: "m_proj = 1, d_barrel = 4.5e," keeps m_proj at 1. With
// "2*0.5" the value is stored before the count is refused, while with "0.5;" the separator fails
// first and nothing is stored. An exponent may be a bare sign, so "25-1" is 25 x 10^-1 = 2.5. In
// the halfway cases, 9007199254740993 is 2^53 + 1, between 2^53 and 2^53 + 2, and goes down to
// 2^53; 9007199254740995 is 2^53 + 3 and goes up to 2^53 + 4.
const nl_case cases[] = {
    // Finding the group.
    {"", END, EOF_TEXT, {}},
    {"&springer d_barrel = 9 /\n", END, EOF_TEXT, {}},
    {"&PNEUMATIC d_barrel = 0.5 /\n", OK, "", {.d_barrel = 0.5}},
    {"$pneumatic\td_barrel = 0.5 $END\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 0.5 &end\n", OK, "", {.d_barrel = 0.5}},
    {"title line = 7 /\n&springer d_barrel = 9 /\n&pneumatic\nd_barrel = 0.5\n/\n",
     OK,
     "",
     {.d_barrel = 0.5}},
    {"! &pneumatic d_barrel = 9 /\n&pneumatic d_barrel = 0.5 /", OK, "", {.d_barrel = 0.5}},
    {"&pneumatics d_barrel = 9 /\n&pneumatic d_barrel = 0.5 /\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 0.5 /\n&pneumatic d_barrel = 9 /\n", OK, "", {.d_barrel = 0.5}},
    // The mismatching character is consumed: the second "&" is not seen.
    {"&p&pneumatic d_barrel = 9 /\n", END, EOF_TEXT, {}},
    {"&pneumatic", END, EOF_TEXT, {}},
    {"&pneumatic, d_barrel = 0.5 /\n", BAD, "Non blank after namelist name not allowed", {}},
    {"&pneumatic; d_barrel = 0.5 /\n", BAD, "Non blank after namelist name not allowed", {}},
    {"&pneumatic/", OK, "", {}},
    // A group cut off before its terminator: the values read stay.
    {"&pneumatic\nd_barrel = 0.5\nactual_rc = 3\n",
     END,
     EOF_TEXT,
     {.d_barrel = 0.5, .actual_rc = 3}},

    // Separators, names and the equals sign.
    {"&pneumatic D_Barrel = 0.5, d_chamber=0.25 m_proj = 2 /\n",
     OK,
     "",
     {.d_barrel = 0.5, .d_chamber = 0.25, .m_proj = 2.0}},
    {"&pneumatic d_barrel = 0.5 ; d_chamber = 0.25 /\n",
     OK,
     "",
     {.d_barrel = 0.5, .d_chamber = 0.25}},
    {"&pneumatic d_barrel = 0.5; d_chamber = 0.25 /\n",
     BAD,
     "Semicolon not allowed as separator with DECIMAL='point'",
     {}},
    {"&pneumatic\r\nd_barrel = 0.5\r\n\r\n  ! note\r\nd_chamber = 0.25\r\n/\r\n",
     OK,
     "",
     {.d_barrel = 0.5, .d_chamber = 0.25}},
    // A "!" after the comma that ends a value is a comment; after a comma
    // that ends nothing it is dropped and its text read as items.
    {"&pneumatic d_barrel = 0.5, !d_chamber = 9\n/\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 0.5\n,!d_chamber = 9\n/\n",
     OK,
     "",
     {.d_barrel = 0.5, .d_chamber = 9.0}},
    {"&pneumatic d_barrel = 0.5,,!d_chamber = 9\n/\n", OK, "", {.d_barrel = 0.5, .d_chamber = 9.0}},
    {"&pneumatic d_barrel = 0.5 ;!d_chamber = 9\n/\n", OK, "", {.d_barrel = 0.5, .d_chamber = 9.0}},
    {"&pneumatic d_barrel = -,!d_chamber = 9\n/\n", OK, "", {.d_chamber = 9.0}},
    {"&pneumatic d_barrel = 0.5 ! note\n\r!d_chamber = 9\n/\n",
     OK,
     "",
     {.d_barrel = 0.5, .d_chamber = 9.0}},
    {"&pneumatic d_barrel = 0.5 ; ! note\n/\n",
     BAD,
     "Cannot match namelist object name",
     {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 1 d_barrel = 2 /\n", OK, "", {.d_barrel = 2.0}},
    {"&pneumatic d_bar\nrel = 1.0 /\n", OK, "", {.d_barrel = 1.0}},
    {"&pneumatic d_barrel ! note\n , = 0.5 /\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel /\n", OK, "", {}},
    {"&pneumatic =? ? d_barrel = 0.5 /\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic = 0.5 /\n", BAD, "namelist read: misplaced = sign", {}},
    {"&pneumatic d_barrel = 0.5 &foo /\n",
     BAD,
     "namelist not terminated with / or &end",
     {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 0.5 $en",
     BAD,
     "namelist not terminated with / or &end",
     {.d_barrel = 0.5}},
    {"&pneumatic xyz = 1 /\n", BAD, "Cannot match namelist object name xyz", {}},
    {"&pneumatic XyZ(1) = 1 /\n", BAD, "Cannot match namelist object name xyz", {}},
    {"&pneumatic " + long_name + " = 1 /\n",
     BAD,
     "Cannot match namelist object name " + long_name.substr(0, 199 - 34),
     {}},
    {"&pneumatic d_barrel(1) = 1 /\n",
     BAD,
     "Qualifier for a scalar or non-character namelist object d_barrel",
     {}},
    {"&pneumatic d_barrel%x = 1 /\n", BAD, "Attempt to get derived component for d_barrel", {}},
    {"&pneumatic D_BARREL 0.5 /\n",
     BAD,
     "Equal sign must follow namelist object name d_barrel",
     {}},

    // Null values and values on a later line.
    {"&pneumatic d_barrel = , d_chamber = 0.25 /\n", OK, "", {.d_chamber = 0.25}},
    {"&pneumatic d_barrel = /\n", OK, "", {}},
    {"&pneumatic d_barrel =\n\n  ! note\n  0.5 /\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = ! note\n0.5 d_chamber = 0.25 /\n",
     BAD,
     "Cannot match namelist object name 0.5",
     {}},

    // Repeat counts.
    {"&pneumatic d_barrel = 1*0.5 /\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic actual_rc = 1*-5 /\n", OK, "", {.actual_rc = -5}},
    {"&pneumatic d_barrel = 2*0.5 /\n",
     BAD,
     "Repeat count too large for namelist object d_barrel",
     {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 200000000*, /\n",
     BAD,
     "Repeat count too large for namelist object d_barrel",
     {}},
    {"&pneumatic actual_rc = 3* /\n",
     BAD,
     "Repeat count too large for namelist object actual_rc",
     {}},
    {"&pneumatic d_barrel = 0*0.5 /\n", BAD, "Zero repeat count in item 1 of list input", {}},
    {"&pneumatic m_proj = 1, actual_rc = 00*1 /\n",
     BAD,
     "Zero repeat count in item 2 of list input",
     {.m_proj = 1.0}},
    {"&pneumatic m_proj = 1, d_barrel = 200000001*0.5 /\n",
     BAD,
     "Repeat count overflow in item 2 of list input",
     {.m_proj = 1.0}},
    {"&pneumatic actual_rc = 99999999999999999999*1 /\n",
     BAD,
     "Repeat count overflow in item 1 of list input",
     {}},
    // A "*" after a decimal point abandons the value.
    {"&pneumatic d_barrel = .5*2 /\n", BAD, "Cannot match namelist object name *2", {}},

    // Reals.
    {"&pneumatic d_barrel = 2.5d-1, d_chamber = 2.5q-1, m_proj = 2.5E-1 /\n",
     OK,
     "",
     {.d_barrel = 0.25, .d_chamber = 0.25, .m_proj = 0.25}},
    {"&pneumatic d_barrel = 2.5-1, d_chamber = 25-1, m_proj = 1.0-3 /\n",
     OK,
     "",
     {.d_barrel = 0.25, .d_chamber = 2.5, .m_proj = 1.0e-3}},
    {"&pneumatic d_barrel = +.5E+1, d_chamber = -0, m_proj = 7. /\n",
     OK,
     "",
     {.d_barrel = 5.0, .d_chamber = -0.0, .m_proj = 7.0}},
    // Nearest double; the two halfway cases go to the even significand.
    {"&pneumatic d_barrel = 0.1 d_chamber = 9007199254740993 m_proj = 9007199254740995 /\n",
     OK,
     "",
     {.d_barrel = 0x1.999999999999ap-4, .d_chamber = 0x1p53, .m_proj = 0x1p53 + 4.0}},
    {"&pneumatic d_barrel = 1e400 d_chamber = -1d400 m_proj = 1e-400 /\n",
     OK,
     "",
     {.d_barrel = INF, .d_chamber = -INF, .m_proj = 0.0}},
    {"&pneumatic d_barrel = 4.9e-324 d_chamber = 2.4703282292062328e-324 "
     "m_proj = -2.4703282292062327e-324 /\n",
     OK,
     "",
     {.d_barrel = 0x1p-1074, .d_chamber = 0x1p-1074, .m_proj = -0.0}},
    {"&pneumatic m_proj = 1, d_barrel = 4.5e, /\n",
     BAD,
     "Bad real number in item 2 of list input",
     {.m_proj = 1.0}},
    {"&pneumatic d_barrel = 4.5d+x /\n", BAD, "Bad real number in item 1 of list input", {}},
    {"&pneumatic d_barrel = 4.5e", END, EOF_TEXT, {}},
    {"&pneumatic d_barrel = . /\n", BAD, "Error during floating point read", {}},
    {"&pneumatic d_barrel = -. /\n", BAD, "Error during floating point read", {}},
    {"&pneumatic d_barrel = abc /\n", BAD, "Cannot match namelist object name abc", {}},
    {"&pneumatic d_barrel = d_chamber = 0.1 /\n", OK, "", {.d_chamber = 0.1}},
    {"&pneumatic d_barrel = 1.5.5 /\n", BAD, "Cannot match namelist object name .5", {}},
    {"&pneumatic d_barrel = 0.5", END, EOF_TEXT, {.d_barrel = 0.5}},

    // Infinities and NaNs.
    {"&pneumatic d_barrel = -Infinity, d_chamber = INF/",
     OK,
     "",
     {.d_barrel = -INF, .d_chamber = INF}},
    {"&pneumatic d_barrel = nan(x1), d_chamber = -NaN, m_proj = inf\t/\n",
     OK,
     "",
     {.d_barrel = NAN_POS, .d_chamber = NAN_NEG, .m_proj = INF}},
    // The blanks after the word are skipped before the separator is taken, so
    // the semicolon no longer follows a blank.
    {"&pneumatic d_barrel = inf ; d_chamber = 1 /\n",
     BAD,
     "Semicolon not allowed as separator with DECIMAL='point'",
     {}},
    {"&pneumatic d_barrel = inf\n\n  d_chamber = 1 /\n",
     OK,
     "",
     {.d_barrel = INF, .d_chamber = 1.0}},
    // The end of the file directly after the word takes the value; after
    // blanks or line ends it cuts the read off with the value untaken.
    {"&pneumatic d_barrel = 3*inf",
     BAD,
     "Repeat count too large for namelist object d_barrel",
     {.d_barrel = INF}},
    {"&pneumatic d_barrel = 3*inf\n\n", END, EOF_TEXT, {}},
    {"&pneumatic d_barrel = nan(x1) \r\n ", END, EOF_TEXT, {}},
    {"&pneumatic d_barrel = inf\n= 1 /\n", BAD, "Cannot match namelist object name inf", {}},
    {"&pneumatic d_barrel = nan\n  = 5 /\n", OK, "", {.nan = 5.0}},
    {"&pneumatic d_barrel = -info = 2 /\n", OK, "", {.info = 2.0}},
    {"&pneumatic d_barrel = in\n= 1 /\n", BAD, "Cannot match namelist object name in", {}},
    {"&pneumatic d_barrel = nan(a b) /\n",
     BAD,
     "Qualifier for a scalar or non-character namelist object nan",
     {}},
    {"&pneumatic d_barrel = nan(x", END, EOF_TEXT, {}},
    {"&pneumatic d_barrel = infinite /\n", BAD, "Cannot match namelist object name infinite", {}},

    // Integers.
    {"&pneumatic actual_rc = -2147483648 /\n", OK, "", {.actual_rc = -2147483647 - 1}},
    {"&pneumatic actual_rc = +2147483647 /\n", OK, "", {.actual_rc = 2147483647}},
    {"&pneumatic actual_rc = 2147483648 /\n", BAD, "Integer overflow while reading item 1", {}},
    {"&pneumatic m_proj = 1 actual_rc = -2147483649 /\n",
     BAD,
     "Integer overflow while reading item 2",
     {.m_proj = 1.0}},
    {"&pneumatic actual_rc = 1.5 /\n", BAD, "Cannot match namelist object name .5", {}},
    {"&pneumatic actual_rc = ;\n",
     BAD,
     "Semicolon not allowed as separator with DECIMAL='point'",
     {}},
    {"&pneumatic actual_rc = 12\n", END, EOF_TEXT, {.actual_rc = 12}},

    // The terminator and the rest of its line.
    {"&pneumatic d_barrel = 0.5/ &x = ; garbage\n", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 0.5 /\n= garbage", OK, "", {.d_barrel = 0.5}},
    {"&pneumatic d_barrel = 0.5 / garbage", OK, "", {.d_barrel = 0.5}},
};

TEST(NamelistRead, TableOfCases) {
  for (const nl_case& c : cases) {
    // The trace lasts for one pass of the loop and names the input in each failure. The checks do
    // not stop the test, so one run shows every case that fails.
    SCOPED_TRACE("input: " + c.input);
    const outcome o = read_text(c.input);
    EXPECT_EQ(o.result.status, c.status);
    EXPECT_EQ(o.result.message, c.message);
    expect_values(o.v, c.want);
  }
}

// Files written by the README's rule for a value that is always read, made at
// random, must store the very bits that the same values written plainly do:
// any number form the rule allows, blanks, tabs and commas, comments holding
// any printable text, blank lines, LF and CR LF line ends, text before the
// group and after its "/" made of comment lines and blank lines.
class rule_writer {
 public:
  // A fixed seed repeats the same files from run to run with one build. Another standard library
  // may give other files, since the results of uniform_int_distribution and std::shuffle are not
  // fixed by the standard, nor is the order in which the operands of one + chain make their draws.
  explicit rule_writer(std::uint32_t seed) : rng_(seed) {}

  // Two spellings of the same six values. The plain one serves as the expected result, so the test
  // compares the reader with itself and leaves absolute values to the table of cases.
  struct written {
    std::string plain;
    std::string variant;
  };

  // Draws the values first, then writes both texts from them. The digits and exponent are kept as
  // text and a number, never as a double, so no rounding happens before the reader sees them.
  written file() {
    struct value {
      std::string_view name;
      bool integer;
      bool negative;
      std::string digits;  // significand without leading zeros
      int exponent;        // the value is digits x 10^exponent
    };
    std::vector<value> values;
    for (std::string_view name : {"d_barrel", "d_chamber", "m_proj", "info", "nan"}) {
      // At most 17 digits with an exponent from -30 to 30 keeps each magnitude between 1e-30 and
      // 1e47, far from overflow and underflow in a double.
      values.push_back({name, false, coin(), digits(17), pick(-30, 30)});
    }
    // Nine digits reach at most 999999999, which fits an int32 with either sign.
    values.push_back({"actual_rc", true, coin(), digits(9), 0});

    written w;
    w.plain = "&pneumatic\n";
    for (const value& v : values) {
      w.plain += std::string(v.name) + " = " + (v.negative ? "-" : "") + v.digits;
      if (!v.integer) w.plain += "e" + std::to_string(v.exponent);
      w.plain += "\n";
    }
    w.plain += "/\n";

    // The plain text is already written in the fixed order. Each name occurs once, so a new order
    // must not change what is stored.
    std::shuffle(values.begin(), values.end(), rng_);
    std::string& t = w.variant;
    t += filler();
    t += blanks() + (coin() ? "&" : "$") + any_case("pneumatic") + trailer();
    // True while the last assignment ended in a separator and not in a line end. Filler is whole
    // lines and may go in only when this is false: after a comma, a "!" is not always taken as a
    // comment, as the table shows.
    bool line_open = false;
    for (const value& v : values) {
      if (!line_open) t += filler() + blanks();
      t += any_case(v.name) + blanks() + "=" + blanks();
      t += v.integer ? integer_text(v.negative, v.digits)
                     : real_text(v.negative, v.digits, v.exponent);
      line_open = pick(0, 2) == 0;  // the next assignment on the same line
      if (line_open) {
        // Each choice holds a blank, a tab or a comma, so a value cannot run into the next name.
        // None holds two commas, so no stray empty item arises.
        const char* const ends[] = {" ", "\t", ",", ", ", " ,\t"};
        t += ends[pick(0, 4)] + blanks();
      } else {
        t += trailer();
      }
    }
    // The last assignment may have left its line open. Ending it here lets the filler that follows
    // start on a line of its own.
    if (line_open) t += line_end();
    t += filler() + blanks() + "/" + trailer() + filler();
    return w;
  }

 private:
  // Both bounds are included, so a pick used as an index must stop at the size less one.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool coin() { return pick(0, 1) == 1; }

  // Gives 1 to most digits, the first from 1 to 9. The number is therefore never zero and has no
  // leading zeros; the text writers add those themselves.
  std::string digits(int most) {
    std::string d(1, static_cast<char>('0' + pick(1, 9)));
    const int more = pick(0, most - 1);
    for (int i = 0; i < more; ++i) d += static_cast<char>('0' + pick(0, 9));
    return d;
  }
  std::string zeros() { return std::string(static_cast<std::size_t>(pick(0, 2)), '0'); }
  std::string sign(bool negative) { return negative ? "-" : (coin() ? "+" : ""); }
  // One value in four gets a count. Only 1 can be used, since a larger count is an error for a
  // scalar.
  std::string repeat() { return pick(0, 3) == 0 ? "1*" : ""; }

  // Spells significand x 10^exponent with the point moved by a random number of places and the
  // exponent corrected to match. For "125" and -2, which is 1.25, a fraction of 5 pads the digits
  // to "000125", splits them into "0" and "00125", and raises the exponent to 3: 0.00125e3 is
  // again 1.25.
  std::string real_text(bool negative, const std::string& significand, int exponent) {
    // Move the decimal point to any place, also before leading zeros.
    std::string d = significand;
    const auto fraction = static_cast<std::size_t>(pick(0, static_cast<int>(d.size()) + 3));
    // Pads so that at least one digit stands before the point. Without it the subtraction below
    // would wrap around whenever the fraction is longer than the digits.
    if (d.size() <= fraction) d.insert(0, fraction - d.size() + 1, '0');
    const std::size_t point = d.size() - fraction;
    std::string whole = d.substr(0, point);
    std::string part = d.substr(point);
    // Dropping the zero is allowed only with digits after the point; otherwise the number could
    // have no digit at all. The zeros() call below may still put some in front.
    if (whole == "0" && !part.empty() && coin()) whole.clear();  // ".5"
    std::string text = repeat() + sign(negative) + zeros() + whole;
    // A fraction needs its point, while a whole number gets one half the time. Extra zeros go only
    // after a written fraction, where they cannot change the value; after a whole number without a
    // point they would multiply it by ten.
    if (!part.empty() || coin()) text += "." + part + (part.empty() ? "" : zeros());  // "90."
    // Each digit moved behind the point divides the written number by ten, so the exponent grows
    // by one for each.
    const int e = exponent + static_cast<int>(fraction);
    const std::string magnitude = std::to_string(e < 0 ? -e : e);
    switch (pick(0, 2)) {
      case 0:  // a letter, any sign, leading zeros
        text += "eEdDqQ"[pick(0, 5)];
        text += e < 0 ? "-" : (coin() ? "+" : "");
        text += zeros() + magnitude;
        break;
      // The sign must be written even for a positive exponent, since it alone separates the
      // exponent from the digits: 1.5+3 is 1500, but 1.53 is another number.
      case 1:  // a sign alone
        text += (e < 0 ? "-" : "+") + magnitude;
        break;
      default:  // no exponent where none is needed
        if (e != 0) text += "e" + std::to_string(e);
        break;
    }
    return text;
  }

  // The count comes before the sign, as in "1*-5". Leading zeros do not alter the value, so the
  // text may be longer than nine digits and still fit.
  std::string integer_text(bool negative, const std::string& d) {
    return repeat() + sign(negative) + zeros() + d;
  }

  std::string blanks() {
    std::string b;
    for (int n = pick(0, 3); n > 0; --n) b += coin() ? ' ' : '\t';
    return b;
  }
  // Drawn anew for each line, so one file can mix both line ends.
  std::string line_end() { return coin() ? "\n" : "\r\n"; }
  // Any printable text, often with words that mean something outside a comment.
  std::string comment() {
    // These would open or close the group or assign a value if the reader took them as input, so a
    // comment that is not skipped whole is likely to show up as a wrong result.
    const char* const words[] = {"&pneumatic", "$PNEUMATIC /", "&end", "/", "d_barrel = 9", "?"};
    std::string c = "!";
    for (int n = pick(0, 30); n > 0; --n) {
      if (pick(0, 9) == 0) {
        c += words[pick(0, 5)];
      } else {
        // The range from the space to the tilde is printable ASCII and holds no line end, so the
        // comment runs until its caller adds one.
        c += static_cast<char>(pick(' ', '~'));
      }
    }
    return c;
  }
  // The rest of a line: blanks, a comment, or both, and its end.
  std::string trailer() {
    // The blanks may be empty, so a "!" can stand directly against a value, the group name or the
    // closing slash.
    std::string rest = blanks();
    if (coin()) rest += comment();
    return rest + line_end();
  }
  // Comment lines and blank lines.
  std::string filler() {
    // Each line carries its own end, so whatever is appended next starts on a fresh line, even
    // when no lines were made.
    std::string lines;
    for (int n = pick(0, 3); n > 0; --n) lines += blanks() + (coin() ? comment() : "") + line_end();
    return lines;
  }
  std::string any_case(std::string_view name) {
    std::string s(name);
    for (char& c : s) {
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF. Underscores pass through unchanged.
      if (coin()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
  }

  // Every helper draws from this one engine. Adding, removing or moving a draw changes all the
  // text made after it, so a failing file cannot be made again by its index once the generator has
  // been edited.
  std::mt19937 rng_;
};

TEST(NamelistRead, TextWrittenByTheRuleReadsAsPlainText) {
  // One writer serves the whole loop, so its state carries on and each pass gets new text. A
  // writer made inside the loop from the same seed would repeat the first file.
  rule_writer writer(20261231);
  for (int i = 0; i < 3000; ++i) {
    const rule_writer::written w = writer.file();
    const outcome plain = read_text(w.plain);
    // Without a good plain read there is nothing to compare against, so the test stops here.
    ASSERT_EQ(plain.result.status, OK) << w.plain;
    const outcome variant = read_text(w.variant);
    // PrintToString shows tabs and carriage returns as escapes, which would otherwise be invisible
    // in the failure text.
    SCOPED_TRACE("variant: " + testing::PrintToString(w.variant));
    EXPECT_EQ(variant.result.status, OK);
    EXPECT_EQ(variant.result.message, "");
    expect_values(variant.v, plain.v);
    // Stops at the first file that differs, so the log holds one input to study and not thousands.
    if (HasFailure()) return;
  }
}

// A fresh directory for each test.
class NamelistFile : public testing::Test {
 protected:
  // Returns the full path, so a file can be made inside an initialiser, as the failing-read test
  // does.
  std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    support::write_file(path, text);
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so this member is constructed anew and
  // tests cannot meet each other's files.
  const support::temp_dir dir_;
};

TEST_F(NamelistFile, ReadsAGroupFromADiskFile) {
  const std::string path =
      write_file("shot.nml", "shot data\n&pneumatic\n  d_barrel = 0.5 ! m\n  actual_rc = 4\n/\n");
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  const outcome o = read_from(f);
  std::fclose(f);
  EXPECT_EQ(o.result.status, 0);
  expect_values(o.v, {.d_barrel = 0.5, .actual_rc = 4});
}

// A failed read gives the system's error number and its description.
TEST_F(NamelistFile, FailedReadGivesTheSystemError) {
  // Both streams open without error and fail only when read. A directory can be opened with "r",
  // but reading it gives EISDIR; a stream opened with "w" gives EBADF. Mode "w" also empties the
  // file, which does not matter because its content is never reached.
  struct {
    std::string path;
    const char* mode;
    int error;
  } failing[] = {
      {dir_.path().string(), "r", EISDIR},
      {write_file("w.nml", "&pneumatic d_barrel = 0.5 /\n"), "w", EBADF},
  };
  for (const auto& fc : failing) {
    SCOPED_TRACE(fc.path);
    std::FILE* f = std::fopen(fc.path.c_str(), fc.mode);
    ASSERT_NE(f, nullptr);
    const outcome o = read_from(f);
    std::fclose(f);
    EXPECT_EQ(o.result.status, fc.error);
    EXPECT_EQ(o.result.message, std::strerror(fc.error));
    // The presets must survive: a read that fails at the system level stores nothing.
    expect_values(o.v, {});
  }
}

}  // namespace
