// libFuzzer target for the namelist reader: the bytes are the whole input
// file. Besides the sanitizers' findings, an outcome other than a documented
// status with its message, or a second read of the same bytes that disagrees,
// aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "namelist.hpp"
#include "namelist_outcomes.hpp"
#include "test_support.hpp"

namespace {

using quellan::namelist_kind;
using quellan::namelist_result;
using quellan::namelist_variable;

constexpr std::string_view NAMES[] = {"d_barrel", "d_chamber", "m_proj", "nan", "actual_rc"};

struct store {
  double reals[4] = {-1.0, -1.0, -1.0, -1.0};
  std::int32_t integer = -7;
};

namelist_result read(const std::uint8_t* data, std::size_t size, store& s) {
  const namelist_variable table[] = {
      {NAMES[0], namelist_kind::real64, &s.reals[0]},
      {NAMES[1], namelist_kind::real64, &s.reals[1]},
      {NAMES[2], namelist_kind::real64, &s.reals[2]},
      {NAMES[3], namelist_kind::real64, &s.reals[3]},
      {NAMES[4], namelist_kind::int32, &s.integer},
  };
  std::optional<namelist_result> r = namelist_outcomes::read_pneumatic(
      std::string(reinterpret_cast<const char*>(data), size), table);
  if (!r) std::abort();
  return *std::move(r);
}

bool same(const store& a, const store& b) {
  for (int i = 0; i < 4; ++i) {
    if (!support::same_bits(a.reals[i], b.reals[i])) return false;
  }
  return a.integer == b.integer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  store first, second;
  const namelist_result r = read(data, size, first);
  if (!namelist_outcomes::documented(r, NAMES)) {
    std::fprintf(stderr, "undocumented outcome: status %d, message \"%s\"\n",
                 static_cast<int>(r.status), r.message.c_str());
    std::abort();
  }
  const namelist_result again = read(data, size, second);
  if (again.status != r.status || again.message != r.message || !same(first, second)) {
    std::fprintf(stderr, "a second read disagrees\n");
    std::abort();
  }
  return 0;
}
