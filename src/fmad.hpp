// The number `ad`: a value with its partial derivatives along n derivative
// directions (forward-mode automatic differentiation).
//
// A dual number carries f and f' together; arithmetic applies the chain rule
// entry by entry. With u = (3; 1, 0) (value 3, derivatives 1 and 0) and
// w = (2; 0, 1):
//   u * w = (6; 1*2 + 3*0, 0*2 + 3*1) = (6; 2, 3)
//   u / w = (1.5; (1*2 - 3*0)/4, (0*2 - 3*1)/4) = (1.5; 0.5, -0.75)
//
// The derivative array may be absent (a default value), which differs from
// present and empty. Every result owns a new array; with no derivative
// directions an operation touches no heap memory. In an operation on two
// `ad` values one operand sets the result's extent; entries that the other
// lacks (an absent or shorter array) read as 0.0, never past its end. Each
// elementary operation is rounded separately in the written order: the
// results are part of the system's output and must not depend on the
// compiler.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "checks.hpp"
#include "stops.hpp"

namespace quellan {

class ad {
 public:
  double v = 0.0;  //!< the value

  ad() noexcept = default;
  ~ad() { discard(d_); }

  ad(const ad& o) : v(o.v), n_(o.n_), lb_(o.lb_) {
    if (o.n_ > 0) {
      d_ = allocate(o.n_);
      std::memcpy(d_, o.d_, sizeof(double) * static_cast<std::size_t>(o.n_));
    }
  }
  ad(ad&& o) noexcept : v(o.v), d_(o.d_), n_(o.n_), lb_(o.lb_) {
    o.d_ = nullptr;
    o.n_ = -1;
    o.lb_ = 1;
  }
  ad& operator=(const ad& o) {
    if (this == &o) return *this;
    if (o.n_ > 0) {
      if (n_ != o.n_) {
        double* fresh = allocate(o.n_);
        std::free(d_);
        d_ = fresh;
      }
      std::memcpy(d_, o.d_, sizeof(double) * static_cast<std::size_t>(o.n_));
    } else {
      discard(d_);
      d_ = nullptr;
    }
    v = o.v;
    n_ = o.n_;
    lb_ = o.lb_;
    return *this;
  }
  ad& operator=(ad&& o) noexcept {
    if (this == &o) return *this;
    discard(d_);
    v = o.v;
    d_ = o.d_;
    n_ = o.n_;
    lb_ = o.lb_;
    o.d_ = nullptr;
    o.n_ = -1;
    o.lb_ = 1;
    return *this;
  }

  //! The derivative array is allocated (possibly empty).
  [[nodiscard]] bool present() const noexcept { return n_ >= 0; }
  //! Number of derivative entries; 0 when absent or empty.
  [[nodiscard]] std::int32_t size() const noexcept { return n_ > 0 ? n_ : 0; }
  [[nodiscard]] std::int32_t lbound() const noexcept { return lb_; }
  [[nodiscard]] std::int32_t ubound() const noexcept { return lb_ + size() - 1; }
  //! Entry i, counted from 1 at the array's first entry.
  [[nodiscard]] double d(std::int32_t i) const noexcept { return d_[i - 1]; }
  double& d(std::int32_t i) noexcept { return d_[i - 1]; }

  //! Releases the derivative array and marks it absent.
  void release() noexcept {
    discard(d_);
    d_ = nullptr;
    n_ = -1;
    lb_ = 1;
  }

  //! Gives the array the bounds lb .. lb + n - 1 with all entries 0.0
  //! (the system only uses lb = 1; other bounds serve the bounds rules).
  void reshape(std::int32_t lb, std::int32_t n) {
    release();
    n_ = n > 0 ? n : 0;
    lb_ = n > 0 ? lb : 1;
    if (n_ > 0) {
      d_ = allocate(n_);
      for (std::int32_t i = 0; i < n_; ++i) d_[i] = 0.0;
    }
  }

  friend void init_const(ad& target, double value, std::int32_t n);
  friend void init(ad& target, double value, std::int32_t k, std::int32_t n);
  friend double* allocate_derivatives_for_init(std::int32_t n);
  friend double* allocate_derivatives_for_init_const(std::int32_t n);

  // A value with n uninitialised derivative entries, bounds 1..n.
  static ad with_size(double value, std::int32_t n) {
    ad r;
    r.v = value;
    r.n_ = n > 0 ? n : 0;
    if (r.n_ > 0) r.d_ = allocate(r.n_);
    return r;
  }
  // A copy of u's derivatives (and bounds) with another value.
  static ad with_copy(double value, const ad& u) {
    ad r(u);
    r.v = value;
    return r;
  }
  // A value whose derivatives come from two operands: g sets the extent n,
  // and entry i is entry(g.d(i), o.d(i)), where o.d(i) reads as 0.0 past
  // the end of o's array (absent, empty or shorter).
  template <class Entry>
  static ad with_pair(double value, const ad& g, const ad& o, Entry entry) {
    ad r;
    r.v = value;
    r.n_ = 0;
    const std::int32_t n = g.n_;
    if (n > 0) {
      r.d_ = pair_entries(g.d_, n, o.d_, o.size(), entry);
      r.n_ = n;
    }
    return r;
  }

 private:
  // With no derivative directions every array pointer is null; skipping the
  // call to free for it keeps that hot path free of library calls.
  static void discard(double* p) noexcept {
    if (p != nullptr) std::free(p);
  }
  // The n entries of with_pair in a new array; o holds m of them. Kept out
  // of line and handed only arrays and counts, so that every operation
  // inlines small and costs no more than the test of n when there are no
  // derivative directions.
  template <class Entry>
  [[gnu::noinline]] static double* pair_entries(const double* g, std::int32_t n, const double* o,
                                                std::int32_t m, Entry entry) {
    double* r = allocate(n);
    const std::int32_t k = m < n ? m : n;
    std::int32_t i = 0;
    for (; i < k; ++i) r[i] = entry(g[i], o[i]);
    for (; i < n; ++i) r[i] = entry(g[i], 0.0);
    return r;
  }
  static double* allocate(std::int32_t n) {
    void* p = std::malloc(sizeof(double) * static_cast<std::size_t>(n));
    if (p == nullptr) {
      report_allocation_failure({"src/fmad.hpp", __LINE__}, 8ul * static_cast<unsigned long>(n));
    }
    return static_cast<double*>(p);
  }

  double* d_ = nullptr;  //!< entries; null when absent or empty
  std::int32_t n_ = -1;  //!< -1 absent, otherwise the extent
  std::int32_t lb_ = 1;  //!< lower bound of the array
};

// The allocating statements of init and init_const (their failure reports
// name these positions).
double* allocate_derivatives_for_init(std::int32_t n);
double* allocate_derivatives_for_init_const(std::int32_t n);

//! Makes target a constant: the value with n zero derivatives (none for n <= 0).
inline void init_const(ad& target, double value, std::int32_t n) {
  target.release();
  target.n_ = n > 0 ? n : 0;
  if (target.n_ > 0) {
    target.d_ = allocate_derivatives_for_init_const(n);
    for (std::int32_t i = 0; i < n; ++i) target.d_[i] = 0.0;
  }
  target.v = value;
}
//! As init_const, with derivative k set to 1.0 (the k-th independent
//! variable); a k outside 1..n leaves every entry 0.0.
inline void init(ad& target, double value, std::int32_t k, std::int32_t n) {
  target.v = value;
  target.release();
  target.n_ = n > 0 ? n : 0;
  if (target.n_ > 0) {
    target.d_ = allocate_derivatives_for_init(n);
    for (std::int32_t i = 1; i <= n; ++i) target.d_[i - 1] = i == k ? 1.0 : 0.0;
  }
}
//! A constant: init_const applied to a fresh value.
[[nodiscard]] inline ad ad_const(double value, std::int32_t n) {
  ad r;
  init_const(r, value, n);
  return r;
}

// ---- Sums and differences --------------------------------------------------
// (u + w)' = u' + w';  (u - w)' = u' - w';  (r - u)' = -u'.

[[nodiscard]] inline ad ad_ad_add(const ad& u, const ad& w) {
  return ad::with_pair(u.v + w.v, u, w, [](double ud, double wd) { return ud + wd; });
}
[[nodiscard]] inline ad ad_real_add(const ad& u, double r) { return ad::with_copy(u.v + r, u); }
[[nodiscard]] inline ad real_ad_add(double r, const ad& u) { return ad::with_copy(r + u.v, u); }
[[nodiscard]] inline ad ad_add_unary(const ad& u) { return ad::with_copy(u.v, u); }

[[nodiscard]] inline ad ad_ad_subtract(const ad& u, const ad& w) {
  return ad::with_pair(u.v - w.v, u, w, [](double ud, double wd) { return ud - wd; });
}
[[nodiscard]] inline ad ad_real_subtract(const ad& u, double r) {
  return ad::with_copy(u.v - r, u);
}
[[nodiscard]] inline ad real_ad_subtract(double r, const ad& u) {
  const std::int32_t n = u.size();
  ad z = ad::with_size(r - u.v, n);
  for (std::int32_t i = 1; i <= n; ++i) z.d(i) = -u.d(i);
  return z;
}
[[nodiscard]] inline ad ad_subtract_unary(const ad& u) {
  const std::int32_t n = u.size();
  ad z = ad::with_size(-u.v, n);
  for (std::int32_t i = 1; i <= n; ++i) z.d(i) = -u.d(i);
  return z;
}

// ---- Products and quotients ------------------------------------------------
// (u w)' = u' w + u w';  (u / w)' = (u' w - u w') / (w w);  (r / u)' = -(r u') / (u u).

[[nodiscard]] inline ad ad_ad_multiply(const ad& u, const ad& w) {
  return ad::with_pair(u.v * w.v, u, w, [uv = u.v, wv = w.v](double ud, double wd) {
    return (ud * wv) + (uv * wd);
  });
}
[[nodiscard]] inline ad ad_real_multiply(const ad& u, double r) {
  const std::int32_t n = u.size();
  ad z = ad::with_size(u.v * r, n);
  for (std::int32_t i = 1; i <= n; ++i) z.d(i) = u.d(i) * r;
  return z;
}
[[nodiscard]] inline ad real_ad_multiply(double r, const ad& u) {
  const std::int32_t n = u.size();
  ad z = ad::with_size(r * u.v, n);
  for (std::int32_t i = 1; i <= n; ++i) z.d(i) = u.d(i) * r;
  return z;
}
[[nodiscard]] inline ad ad_ad_divide(const ad& u, const ad& w) {
  const double value = u.v / w.v;
  if (u.size() <= 0) return ad::with_size(value, 0);
  const double q = w.v * w.v;
  return ad::with_pair(value, u, w, [uv = u.v, wv = w.v, q](double ud, double wd) {
    return ((ud * wv) - (uv * wd)) / q;
  });
}
[[nodiscard]] inline ad ad_real_divide(const ad& u, double r) {
  const std::int32_t n = u.size();
  ad z = ad::with_size(u.v / r, n);
  for (std::int32_t i = 1; i <= n; ++i) z.d(i) = u.d(i) / r;
  return z;
}
[[nodiscard]] inline ad real_ad_divide(double r, const ad& u) {
  const std::int32_t n = u.size();
  ad z = ad::with_size(r / u.v, n);
  if (n > 0) {
    const double q = u.v * u.v;
    for (std::int32_t i = 1; i <= n; ++i) z.d(i) = -((r * u.d(i)) / q);
  }
  return z;
}

// ---- Value comparisons (ordered IEEE comparisons; false with a NaN) --------

[[nodiscard]] inline bool le_ad(const ad& u, double b) noexcept { return u.v <= b; }
[[nodiscard]] inline bool ge_ad(const ad& u, double b) noexcept { return u.v >= b; }
[[nodiscard]] inline bool lt_ad(const ad& u, double b) noexcept { return u.v < b; }
[[nodiscard]] inline bool gt_ad(const ad& u, double b) noexcept { return u.v > b; }
[[nodiscard]] inline bool le_ad(const ad& u, const ad& w) noexcept { return u.v <= w.v; }
[[nodiscard]] inline bool ge_ad(const ad& u, const ad& w) noexcept { return u.v >= w.v; }
[[nodiscard]] inline bool lt_ad(const ad& u, const ad& w) noexcept { return u.v < w.v; }
[[nodiscard]] inline bool gt_ad(const ad& u, const ad& w) noexcept { return u.v > w.v; }

// ---- Operators ---------------------------------------------------------------

[[nodiscard]] inline ad operator+(const ad& u, const ad& w) { return ad_ad_add(u, w); }
[[nodiscard]] inline ad operator+(const ad& u, double r) { return ad_real_add(u, r); }
[[nodiscard]] inline ad operator+(double r, const ad& u) { return real_ad_add(r, u); }
[[nodiscard]] inline ad operator+(const ad& u) { return ad_add_unary(u); }
[[nodiscard]] inline ad operator-(const ad& u, const ad& w) { return ad_ad_subtract(u, w); }
[[nodiscard]] inline ad operator-(const ad& u, double r) { return ad_real_subtract(u, r); }
[[nodiscard]] inline ad operator-(double r, const ad& u) { return real_ad_subtract(r, u); }
[[nodiscard]] inline ad operator-(const ad& u) { return ad_subtract_unary(u); }
[[nodiscard]] inline ad operator*(const ad& u, const ad& w) { return ad_ad_multiply(u, w); }
[[nodiscard]] inline ad operator*(const ad& u, double r) { return ad_real_multiply(u, r); }
[[nodiscard]] inline ad operator*(double r, const ad& u) { return real_ad_multiply(r, u); }
[[nodiscard]] inline ad operator/(const ad& u, const ad& w) { return ad_ad_divide(u, w); }
[[nodiscard]] inline ad operator/(const ad& u, double r) { return ad_real_divide(u, r); }
[[nodiscard]] inline ad operator/(double r, const ad& u) { return real_ad_divide(r, u); }
[[nodiscard]] inline bool operator<(const ad& u, const ad& w) noexcept { return lt_ad(u, w); }
[[nodiscard]] inline bool operator<=(const ad& u, const ad& w) noexcept { return le_ad(u, w); }
[[nodiscard]] inline bool operator>(const ad& u, const ad& w) noexcept { return gt_ad(u, w); }
[[nodiscard]] inline bool operator>=(const ad& u, const ad& w) noexcept { return ge_ad(u, w); }
[[nodiscard]] inline bool operator<(const ad& u, double b) noexcept { return lt_ad(u, b); }
[[nodiscard]] inline bool operator<=(const ad& u, double b) noexcept { return le_ad(u, b); }
[[nodiscard]] inline bool operator>(const ad& u, double b) noexcept { return gt_ad(u, b); }
[[nodiscard]] inline bool operator>=(const ad& u, double b) noexcept { return ge_ad(u, b); }
// No equality: closeness of values is is_close's business.
bool operator==(const ad&, const ad&) = delete;
bool operator==(const ad&, double) = delete;

// ---- Powers, roots and functions ---------------------------------------------

//! x to the integer power m by square-and-multiply, least significant bit
//! first; a negative m gives the reciprocal of the positive power.
[[nodiscard]] inline double ipow(double x, std::int32_t m) noexcept {
  std::uint32_t a = m < 0 ? 0u - static_cast<std::uint32_t>(m) : static_cast<std::uint32_t>(m);
  double y = (a & 1u) ? x : 1.0;
  a >>= 1;
  while (a != 0) {
    x = x * x;
    if (a & 1u) y = y * x;
    a >>= 1;
  }
  return m < 0 ? 1.0 / y : y;
}

// (u^w)' = ((u' w) / u + w' ln u) u^w; the count comes from the exponent.
[[nodiscard]] inline ad ad_ad_exponentiate(const ad& u, const ad& w) {
  const std::int32_t n = w.size();
  const double a = std::pow(u.v, w.v);
  if (n <= 0) return ad::with_size(a, n);
  const double c = std::log(u.v);
  return ad::with_pair(a, w, u, [uv = u.v, wv = w.v, a, c](double wd, double ud) {
    return (((ud * wv) / uv) + (wd * c)) * a;
  });
}
// (u^r)' = u' (u^(r-1) r)
[[nodiscard]] inline ad ad_real_exponentiate(const ad& u, double e) {
  const std::int32_t n = u.size();
  ad r = ad::with_size(std::pow(u.v, e), n);
  if (n > 0) {
    const double f = std::pow(u.v, e - 1.0) * e;
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * f;
  }
  return r;
}
// (u^k)' = u' (k u^(k-1))
[[nodiscard]] inline ad ad_integer_exponentiate(const ad& u, std::int32_t k) {
  const std::int32_t n = u.size();
  ad r = ad::with_size(ipow(u.v, k), n);
  if (n > 0) {
    const std::int32_t km1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) - 1u);
    const double f = static_cast<double>(k) * ipow(u.v, km1);
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * f;
  }
  return r;
}
// (sqrt u)' = u' / (2 sqrt u)
[[nodiscard]] inline ad ad_sqrt(const ad& u) {
  const std::int32_t n = u.size();
  const double s = std::sqrt(u.v);
  ad r = ad::with_size(s, n);
  if (n > 0) {
    const double f = s + s;
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) / f;
  }
  return r;
}
// |u|' = u' sign(u); a value close to zero gives the constant +0.
[[nodiscard]] inline ad ad_abs(const ad& u) {
  const std::int32_t n = u.size();
  if (is_close(u.v, 0.0)) return ad_const(0.0, n);
  const double m = std::fabs(u.v);
  ad r = ad::with_size(m, n);
  if (n > 0) {
    const double s = u.v / m;
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * s;
  }
  return r;
}
// (e^u)' = u' e^u
[[nodiscard]] inline ad ad_exp(const ad& u) {
  const std::int32_t n = u.size();
  const double e = std::exp(u.v);
  ad r = ad::with_size(e, n);
  for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * e;
  return r;
}
// (ln u)' = u' / u
[[nodiscard]] inline ad ad_log(const ad& u) {
  const std::int32_t n = u.size();
  ad r = ad::with_size(std::log(u.v), n);
  for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) / u.v;
  return r;
}
// (tanh u)' = u' (1 - tanh^2 u)
[[nodiscard]] inline ad ad_tanh(const ad& u) {
  const std::int32_t n = u.size();
  const double t = std::tanh(u.v);
  ad r = ad::with_size(t, n);
  if (n > 0) {
    const double f = 1.0 - t * t;
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * f;
  }
  return r;
}
// (atanh u)' = u' / (1 - u^2)
[[nodiscard]] inline ad ad_atanh(const ad& u) {
  const std::int32_t n = u.size();
  ad r = ad::with_size(std::atanh(u.v), n);
  if (n > 0) {
    const double f = 1.0 - u.v * u.v;
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) / f;
  }
  return r;
}
// (sin u)' = u' cos u
[[nodiscard]] inline ad ad_sin(const ad& u) {
  const std::int32_t n = u.size();
  ad r = ad::with_size(std::sin(u.v), n);
  if (n > 0) {
    const double f = std::cos(u.v);
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * f;
  }
  return r;
}
// (cos u)' = -u' sin u
[[nodiscard]] inline ad ad_cos(const ad& u) {
  const std::int32_t n = u.size();
  ad r = ad::with_size(std::cos(u.v), n);
  if (n > 0) {
    const double f = -std::sin(u.v);
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * f;
  }
  return r;
}
// (tan u)' = u' (1 + tan^2 u)
[[nodiscard]] inline ad ad_tan(const ad& u) {
  const std::int32_t n = u.size();
  const double t = std::tan(u.v);
  ad r = ad::with_size(t, n);
  if (n > 0) {
    const double f = 1.0 + t * t;
    for (std::int32_t i = 1; i <= n; ++i) r.d(i) = u.d(i) * f;
  }
  return r;
}
// The smaller (larger) of two values as a copy, derivatives included; on a
// tie, or when the right value is NaN, the left one. A NaN left value is
// returned as it is.
[[nodiscard]] inline ad ad_ad_min_2(const ad& u, const ad& w) { return w.v < u.v ? w : u; }
[[nodiscard]] inline ad ad_ad_max_2(const ad& u, const ad& w) { return w.v > u.v ? w : u; }

}  // namespace quellan
