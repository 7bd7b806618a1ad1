// Closeness test and counted checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace quellan {

// True when |a - b| is strictly below 25 spacings of doubles at
// max(|a|, |b|) (at least 25 * 2^-1022). False for any infinite or NaN
// argument, and when a - b overflows.
[[nodiscard]] bool is_close(double a, double b) noexcept;

// The spacing of doubles at |x|: 2^(e - 53) for x = f 2^e with 0.5 <= |f| < 1,
// never below 2^-1022; NaN for an infinite or NaN x.
[[nodiscard]] double spacing(double x) noexcept;

// When `condition` is false, writes `message` as one record to standard
// error and adds 1 to `rc`. Nothing happens when it is true.
void impure_check(bool condition, std::string_view message, std::int32_t& rc);

}  // namespace quellan
