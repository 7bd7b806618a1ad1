// libFuzzer target for the namelist reader: the bytes are the whole input
// file. Besides the sanitizers' findings, an outcome other than a documented
// status with its message, or a second read of the same bytes that disagrees,
// aborts.
#include "namelist.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
  std::string buffer(reinterpret_cast<const char*>(data), size);
  std::FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
  if (f == nullptr) std::abort();
  const namelist_variable table[] = {
      {NAMES[0], namelist_kind::real64, &s.reals[0]},
      {NAMES[1], namelist_kind::real64, &s.reals[1]},
      {NAMES[2], namelist_kind::real64, &s.reals[2]},
      {NAMES[3], namelist_kind::real64, &s.reals[3]},
      {NAMES[4], namelist_kind::int32, &s.integer},
  };
  namelist_result r = quellan::namelist_read(f, "pneumatic", table);
  std::fclose(f);
  return r;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool item_then(std::string_view rest, std::string_view suffix) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  return n > 0 && rest[0] != '0' && rest.substr(n) == suffix;
}

bool is_variable(std::string_view name) {
  for (std::string_view n : NAMES) {
    if (n == name) return true;
  }
  return false;
}

bool documented_error(std::string_view m) {
  for (std::string_view exact :
       {"Non blank after namelist name not allowed", "namelist read: misplaced = sign",
        "namelist not terminated with / or &end", "Error during floating point read",
        "Semicolon not allowed as separator with DECIMAL='point'"}) {
    if (m == exact) return true;
  }
  if (starts_with(m, "Cannot match namelist object name")) return true;
  for (std::string_view with_name :
       {"Qualifier for a scalar or non-character namelist object ",
        "Attempt to get derived component for ", "Equal sign must follow namelist object name ",
        "Repeat count too large for namelist object "}) {
    if (starts_with(m, with_name)) return is_variable(m.substr(with_name.size()));
  }
  for (std::string_view with_item : {"Zero repeat count in item ", "Repeat count overflow in item ",
                                     "Bad real number in item "}) {
    if (starts_with(m, with_item)) return item_then(m.substr(with_item.size()), " of list input");
  }
  constexpr std::string_view overflow = "Integer overflow while reading item ";
  if (starts_with(m, overflow)) return item_then(m.substr(overflow.size()), "");
  return false;
}

bool documented(const namelist_result& r) {
  if (r.message.size() > 199) return false;
  switch (r.status) {
    case 0:
      return true;
    case -1:
      return r.message == "End of file";
    case 5010:
      return documented_error(r.message);
    default:
      return false;
  }
}

bool same(const store& a, const store& b) {
  for (int i = 0; i < 4; ++i) {
    const bool both_nan = std::isnan(a.reals[i]) && std::isnan(b.reals[i]);
    if (!both_nan && std::memcmp(&a.reals[i], &b.reals[i], sizeof(double)) != 0) return false;
  }
  return a.integer == b.integer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  store first, second;
  const namelist_result r = read(data, size, first);
  if (!documented(r)) {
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
