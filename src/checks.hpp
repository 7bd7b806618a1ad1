// Closeness test and counted checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace quellan {

// True when |a - b| is strictly below 25 spacings of doubles at
// max(|a|, |b|) (at least 25 * 2^-1022). False for any infinite or NaN
// argument, and when a - b overflows.
[[nodiscard]] bool is_close(double a, double b) noexcept;

// When `condition` is false, writes `message` as one record to standard
// error and adds 1 to `rc`. Nothing happens when it is true.
void impure_check(bool condition, std::string_view message, std::int32_t& rc);

}  // namespace quellan
