/*
 * Turns doubles and 32-bit integers into decimal text inside fixed buffers, leaving the rounding
 * to std::to_chars. Both real forms first offer the value to one helper for NaN and the infinities
 * and return at once if it wrote them, so the code after that meets finite values. A cursor then
 * moves through the buffer behind an optional minus sign, and its distance from the start becomes
 * the text's size.
 */
#include "text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quellan {

namespace {

// Writes the special values; returns true when x was one.
template <std::size_t N>
bool special(double x, fixed_text<N>& out) noexcept {
  const char* s = nullptr;
  if (std::isnan(x)) {
    s = "NaN";
  } else if (std::isinf(x)) {
    s = x > 0 ? "Inf" : "-Inf";
  } else {
    return false;
  }
  out.size_ = std::strlen(s);
  std::memcpy(out.buf_.data(), s, out.size_);
  return true;
}

// Exact decimal powers 1e0 .. 1e17.
constexpr double pow10_table[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

}  // namespace

fixed_text<32> general_real_text(double x) noexcept {
  fixed_text<32> out;
  if (special(x, out)) return out;
  char* p = out.buf_.data();
  char* const end = p + out.buf_.size();
  if (std::signbit(x)) *p++ = '-';
  const double m = std::fabs(x);
  if (m == 0.0) {
    std::memcpy(p, "0.0000000000000000", 18);
    out.size_ = static_cast<std::size_t>(p + 18 - out.buf_.data());
    return out;
  }
  if (m < 0.1 || m >= 1e17) {
    // d.dddddddddddddddde[+-]q  ->  0.ddddddddddddddddd E sign (q + 1)
    char tmp[40];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, m, std::chars_format::scientific, 16);
    const char* e =
        static_cast<const char*>(std::memchr(tmp, 'e', static_cast<std::size_t>(r.ptr - tmp)));
    // from_chars accepts no leading plus, so one is stepped over. Moving the point one place left
    // raises the exponent by one: 1e-5 arrives as 1.0000000000000001e-05, so q = -5 and the text
    // ends in E-4.
    int q = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, q);
    const int exponent = q + 1;
    *p++ = '0';
    *p++ = '.';
    *p++ = tmp[0];
    std::memcpy(p, tmp + 2, 16);
    p += 16;
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    p = std::to_chars(p, end, exponent < 0 ? -exponent : exponent).ptr;
  } else {
    // 288.15 passes 1, 10 and 100, so k = 3 and 14 decimals make 17 digits; 0.5 leaves k = 0 and
    // gets 17 decimals.
    int k = 0;  // digits of the integer part; a power of ten opens its decade
    while (k < 17 && m >= pow10_table[k]) ++k;
    p = std::to_chars(p, end, m, std::chars_format::fixed, 17 - k).ptr;
    // With a precision of 0, to_chars writes no point, but the form keeps one.
    if (k == 17) *p++ = '.';
  }
  out.size_ = static_cast<std::size_t>(p - out.buf_.data());
  return out;
}

fixed_text<16> integer_text(std::int32_t n) noexcept {
  fixed_text<16> out;
  out.size_ = static_cast<std::size_t>(
      std::to_chars(out.buf_.data(), out.buf_.data() + out.buf_.size(), n).ptr - out.buf_.data());
  return out;
}

fixed_text<320> two_decimal_text(double x) noexcept {
  fixed_text<320> out;
  if (special(x, out)) return out;
  char* p = out.buf_.data();
  if (std::signbit(x)) *p++ = '-';
  char* const digits = p;
  p = std::to_chars(p, out.buf_.data() + out.buf_.size(), std::fabs(x), std::chars_format::fixed, 2)
          .ptr;
  // The ranges overlap, hence memmove: "0.50" shifts three characters left and the end steps back
  // by one.
  if (digits[0] == '0' && digits[1] == '.') {
    // No digit before the point when the integer part is zero.
    std::memmove(digits, digits + 1, static_cast<std::size_t>(p - digits - 1));
    --p;
  }
  out.size_ = static_cast<std::size_t>(p - out.buf_.data());
  return out;
}

}  // namespace quellan
