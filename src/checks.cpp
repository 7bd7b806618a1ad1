#include "checks.hpp"

#include <algorithm>
#include <cmath>

#include "records.hpp"

namespace quellan {

double spacing(double x) noexcept {
  if (!std::isfinite(x)) return std::nan("");
  if (x == 0.0) return std::ldexp(1.0, -1022);
  int e = 0;
  (void)std::frexp(x, &e);
  return std::ldexp(1.0, std::max(e - 53, -1022));
}

bool is_close(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return false;
  // 25 times a power of two is exact; a NaN spacing (an infinite
  // argument) fails the comparison.
  const double t = 25.0 * spacing(std::max(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) < t;
}

void impure_check(bool condition, std::string_view message, std::int32_t& rc) {
  if (condition) return;
  standard_error().record(message);
  rc += 1;
}

}  // namespace quellan
