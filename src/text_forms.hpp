// The three text forms in which numbers leave the system. Each is the
// correctly rounded decimal text of the exact binary value (ties to even),
// built in a fixed buffer without heap memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellan {

template <std::size_t N>
class fixed_text {
 public:
  [[nodiscard]] std::string_view view() const noexcept { return {buf_.data(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Used by the formatters.
  std::array<char, N> buf_{};
  std::size_t size_ = 0;
};

// General real form: 17 significant digits; fixed notation for
// 0.1 <= |x| < 1e17 ("288.14999999999998", "10000000000000000."), otherwise
// "0.<17 digits>E<sign><exponent>" ("0.10000000000000001E-4"); "NaN",
// "Inf", "-Inf"; a set sign bit always gives "-". 3 to 25 characters.
[[nodiscard]] fixed_text<32> general_real_text(double x) noexcept;

// Integer form: decimal digits without leading zeros, "-" when negative.
[[nodiscard]] fixed_text<16> integer_text(std::int32_t n) noexcept;

// Two-decimal form: fixed notation with two decimals and no digit before
// the point when the integer part is zero (".50", "-.00"); "NaN", "Inf",
// "-Inf". Up to 313 characters.
[[nodiscard]] fixed_text<320> two_decimal_text(double x) noexcept;

}  // namespace quellan
