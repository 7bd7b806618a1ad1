#include "checks.hpp"

#include <algorithm>
#include <cmath>

#include "records.hpp"

namespace quellan {

bool is_close(double a, double b) noexcept {
  const double m = std::max(std::fabs(a), std::fabs(b));
  double t;
  if (!std::isfinite(m) || std::isnan(a) || std::isnan(b)) {
    return false;
  } else if (m == 0.0) {
    t = std::ldexp(25.0, -1022);
  } else {
    int e = 0;
    (void)std::frexp(m, &e);
    t = std::ldexp(25.0, std::max(e - 53, -1022));
  }
  return std::fabs(a - b) < t;
}

void impure_check(bool condition, std::string_view message, std::int32_t& rc) {
  if (condition) return;
  standard_error().record(message);
  rc += 1;
}

}  // namespace quellan
