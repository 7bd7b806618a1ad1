// Random and hostile inputs for the namelist reader: every outcome must be a
// documented status with its message, the read must end, and reading the same
// bytes twice must give the same outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "namelist.hpp"
#include "namelist_outcomes.hpp"
#include "test_support.hpp"

namespace {

using quellan::namelist_kind;
using quellan::namelist_result;
using quellan::namelist_variable;

// The order is fixed by read_bytes, which picks names by index: 0 to 2 belong to the doubles and 3
// and 4 to the integers.
constexpr std::string_view NAMES[] = {"d_barrel", "d_chamber", "m_proj", "actual_rc", "n_steps"};

struct store {
  double d_barrel = -1.0;
  double d_chamber = -1.0;
  double m_proj = -1.0;
  std::int32_t actual_rc = -7;
  std::int32_t n_steps = -7;
  // Doubles go through same_bits because a plain == would make a NaN differ from itself, and one
  // of the seeds reads a NaN.
  bool operator==(const store& o) const {
    using support::same_bits;
    return same_bits(d_barrel, o.d_barrel) && same_bits(d_chamber, o.d_chamber) &&
           same_bits(m_proj, o.m_proj) && actual_rc == o.actual_rc && n_steps == o.n_steps;
  }
};

struct outcome {
  namelist_result result;
  store values;
};

// Each call starts from new presets, so two reads of the same bytes can be compared field by
// field.
outcome read_bytes(const std::string& bytes) {
  outcome o;
  const namelist_variable table[] = {
      {NAMES[0], namelist_kind::real64, &o.values.d_barrel},
      {NAMES[1], namelist_kind::real64, &o.values.d_chamber},
      {NAMES[2], namelist_kind::real64, &o.values.m_proj},
      {NAMES[3], namelist_kind::int32, &o.values.actual_rc},
      {NAMES[4], namelist_kind::int32, &o.values.n_steps},
  };
  std::optional<namelist_result> r = namelist_outcomes::read_pneumatic(bytes, table);
  // ADD_FAILURE does not leave the function. The caller gets the presets back, and the loops that
  // test HasFailure stop there.
  if (!r) {
    ADD_FAILURE() << "fmemopen failed";
    return o;
  }
  o.result = *std::move(r);
  return o;
}

// The documented outcomes; also checks that a second read agrees.
void check(const std::string& input, const outcome& o) {
  const namelist_result& r = o.result;
  EXPECT_TRUE(namelist_outcomes::documented(r, NAMES))
      << "status " << r.status << ", message " << testing::PrintToString(r.message);
  // Any difference here means the outcome depends on something besides the input, such as state
  // left from the first read.
  const outcome again = read_bytes(input);
  EXPECT_EQ(again.result.status, r.status);
  EXPECT_EQ(again.result.message, r.message);
  EXPECT_TRUE(again.values == o.values);
}

// A read that does not end fails the test instead of stalling the suite.
class NamelistFuzz : public testing::Test {
 protected:
  void SetUp() override {
    // The handler may interrupt any code, so it calls only write and _exit, both
    // async-signal-safe. It is installed before the alarm is set because the default action of
    // SIGALRM kills the process without the message.
    std::signal(SIGALRM, [](int) {
      constexpr char text[] = "namelist read did not end\n";
      (void)!write(2, text, sizeof text - 1);
      // Ends the whole process, so tests after this one do not run.
      _exit(3);
    });
    // The 120 seconds cover a whole test, not a single read.
    alarm(120);
  }
  void TearDown() override {
    // The alarm is cancelled before the default action returns; otherwise a late one would kill a
    // following test.
    alarm(0);
    std::signal(SIGALRM, SIG_DFL);
  }
};

// Each seed has to read with status 0 and contain "neumatic" or "NEUMATIC", which the mutation
// test searches for.
const std::string SEEDS[] = {
    "&pneumatic\n  d_barrel = 0.5, d_chamber = 2.5d-1 ! m\n  actual_rc = -12\n/\n",
    "title\n&springer m_proj = 1 /\n&PNEUMATIC m_proj = 1*7.5 n_steps = 3 $end\n",
    "$pneumatic d_barrel = -Infinity d_chamber = nan(q1) m_proj = inf\n\n n_steps = 2 /",
    "&pneumatic\r\nd_bar\r\nrel =\r\n\r\n ! c\r\n 1.0-3 ; d_chamber = , m_proj = .5e+2\r\n/\r\n",
    "&pneumatic actual_rc = 2147483647, n_steps = 1*-0 ? =? &end",
};

// Bytes the reader gives a meaning to, chosen more often than the rest.
constexpr std::string_view ALPHABET = "&$/!=?,;*.+-()% \t\r\n0123456789eEdDqQiInNaAfFtTyY_xz";

// Mostly mutates after the group header (`body` onwards): a broken header
// only ever gives "End of file".
std::string mutate(std::string s, std::size_t body, std::mt19937& rng) {
  // Gives a number from 0 to n - 1. n must be at least 1, since 0 - 1 would wrap to the largest
  // size.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // One time in three any of the 256 byte values, otherwise one from ALPHABET.
  auto byte = [&]() -> char {
    if (pick(3) == 0) return static_cast<char>(pick(256));
    return ALPHABET[pick(ALPHABET.size())];
  };
  const std::size_t steps = 1 + pick(4);
  for (std::size_t i = 0; i < steps; ++i) {
    // Seven times in eight the change stays behind the header. Once the text has shrunk to `body`
    // or less, the whole of it is open to change.
    const std::size_t from = body < s.size() && pick(8) != 0 ? body : 0;
    // `at` may equal s.size(). That is a valid place to insert, but there is no byte there to
    // replace, erase or copy.
    const std::size_t at = from + pick(s.size() - from + 1);
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
        if (at < s.size()) s[at] = byte();
        break;
      case 3:
      case 4:
      case 5:
        s.insert(at, 1, byte());
        break;
      case 6:
      case 7:
        if (at < s.size()) s.erase(at, 1 + pick(4));
        break;
      case 8:  // repeat a piece
      case 9:
        // substr makes a copy of 1 to 16 bytes first, so inserting into the same string is no
        // problem. The target can be anywhere, the header included.
        if (at < s.size()) s.insert(pick(s.size() + 1), s.substr(at, 1 + pick(16)));
        break;
      case 10:  // splice in a piece of another seed
      {
        const std::string& other = SEEDS[pick(std::size(SEEDS))];
        s.insert(at, other.substr(pick(other.size()), 1 + pick(24)));
        break;
      }
      default:
        // Cuts the text at `at`, possibly down to nothing; the next step then draws from pick(1)
        // and gets 0.
        s.resize(at);
        break;
    }
  }
  return s;
}

TEST_F(NamelistFuzz, SeedsAreValidGroups) {
  for (const std::string& seed : SEEDS) {
    SCOPED_TRACE(seed);
    const outcome o = read_bytes(seed);
    EXPECT_EQ(o.result.status, 0) << o.result.message;
  }
}

TEST_F(NamelistFuzz, RandomMutationsOfValidGroups) {
  // A fixed seed makes a failing iteration repeatable, though the standard leaves the
  // distribution's algorithm open, so another library may produce other inputs.
  std::mt19937 rng(20240611);
  int read = 0, end = 0, error = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string input = SEEDS[i % std::size(SEEDS)];
    // The spelling that is absent gives npos, the largest size, so min keeps the one found. Adding
    // 8, the length of "neumatic", puts `body` just after the group name.
    const std::size_t body = std::min(input.find("neumatic"), input.find("NEUMATIC")) + 8;
    // One round for even i, two for odd. With five seeds, an odd number, each seed gets both; an
    // even number of seeds would tie each to one round count.
    const int rounds = 1 + i % 2;
    for (int k = 0; k < rounds; ++k) input = mutate(input, body, rng);
    SCOPED_TRACE(testing::Message() << "iteration " << i << ": " << testing::PrintToString(input));
    const outcome o = read_bytes(input);
    check(input, o);
    // Stops at the first bad input instead of reporting up to 50000.
    if (HasFailure()) return;
    read += o.result.status == 0;
    end += o.result.status == -1;
    error += o.result.status == 5010;
  }
  // The mutations must reach all three outcomes, not just one.
  EXPECT_GT(read, 500);
  // 500 is one percent of the iterations.
  EXPECT_GT(end, 500);
  EXPECT_GT(error, 500);
}

TEST_F(NamelistFuzz, RandomBinaryFiles) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    // At least one byte long, so the remainder by input.size() below never divides by zero.
    std::string input(1 + rng() % 4096, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    // Random bytes hardly ever spell the header, so half the inputs get one to take the reader
    // into the group.
    if (i % 2 == 0) input.insert(rng() % input.size(), "&pneumatic ");
    SCOPED_TRACE(testing::Message() << "binary file " << i);
    check(input, read_bytes(input));
    if (HasFailure()) return;
  }
}

// Hostile inputs with a known outcome, several of them megabytes long.
TEST_F(NamelistFuzz, HostileInputs) {
  const std::size_t big = 3u << 20;
  std::string many;  // assignments on one line without a final line feed
  // Each assignment overwrites the one before, so only the last number should remain in n_steps.
  for (int k = 1; many.size() < big; ++k) many += "n_steps = " + std::to_string(k) + ", ";
  // The counter is gone after the loop, so the last number is taken from the text; stol stops at
  // the comma.
  const std::int32_t last = [&] {
    const std::size_t at = many.rfind("= ");
    return static_cast<std::int32_t>(std::stol(many.substr(at + 2)));
  }();
  std::string comments;
  while (comments.size() < big) comments += "! &pneumatic d_barrel = 9 /\n";

  const double nan = std::nan("");
  // Inputs with a NUL byte pass their length, 26, because a plain literal would end at the NUL. In
  // the number of megabytes, `big` zeros precede the 1, which makes it 10^-(big + 1); the exponent
  // `big` brings it back to 0.1.
  struct {
    const char* what;
    std::string input;
    std::int32_t status;
    std::string message;
    store want;
  } cases[] = {
      {"only &", "&", -1, "End of file", {}},
      {"a megabyte of &", std::string(1u << 20, '&'), -1, "End of file", {}},
      {"NUL after the group name",
       std::string("&pneumatic\0 d_barrel = 1 /", 26),
       -1,
       "End of file",
       {}},
      {"NUL ends a value",
       std::string("&pneumatic d_barrel = 1\0 /", 26),
       5010,
       std::string("Cannot match namelist object name \0", 35),
       {}},
      {"megabytes of comments, then many assignments",
       comments + "&pneumatic " + many + "/",
       0,
       "",
       {.n_steps = last}},
      {"a very long line of blanks",
       "&pneumatic d_barrel =" + std::string(big, ' ') + "0.5 /",
       0,
       "",
       {.d_barrel = 0.5}},
      {"a number of megabytes",
       "&pneumatic d_barrel = 0." + std::string(big, '0') + "1e" + std::to_string(big) + " /",
       0,
       "",
       {.d_barrel = 0.1}},
      {"an integer of megabytes",
       "&pneumatic actual_rc = " + std::string(big, '0') + "5 /",
       0,
       "",
       {.actual_rc = 5}},
      {"an integer overflow of megabytes",
       "&pneumatic actual_rc = " + std::string(big, '9') + " /",
       5010,
       "Integer overflow while reading item 1",
       {}},
      {"a repeat count of megabytes",
       "&pneumatic d_barrel = " + std::string(big, '9') + "*1 /",
       5010,
       "Repeat count overflow in item 1 of list input",
       {}},
      {"a name of megabytes",
       "&pneumatic " + std::string(big, 'w') + " = 1 /",
       5010,
       "Cannot match namelist object name " + std::string(165, 'w'),
       {}},
      {"a long NaN",
       "&pneumatic d_barrel = nan(" + std::string(big, 'x') + ") /",
       0,
       "",
       {.d_barrel = nan}},
      {"a long NaN given back",
       "&pneumatic d_barrel = nan(" + std::string(big, 'x') + " /",
       5010,
       "Cannot match namelist object name nan",
       {}},
      {"a group cut off in a long value",
       "&pneumatic d_barrel = 1." + std::string(big, '5'),
       -1,
       "End of file",
       {.d_barrel = 1.5555555555555556}},
  };
  for (const auto& c : cases) {
    // Traces the short label, since the input can be megabytes long.
    SCOPED_TRACE(c.what);
    const outcome o = read_bytes(c.input);
    EXPECT_EQ(o.result.status, c.status);
    EXPECT_EQ(o.result.message, c.message);
    EXPECT_TRUE(o.values == c.want);
  }
}

}  // namespace
