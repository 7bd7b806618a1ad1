#include "fmad.hpp"

namespace quellan {

namespace {
double* allocate_or_stop(std::int32_t n, int line) {
  void* p = std::malloc(sizeof(double) * static_cast<std::size_t>(n));
  if (p == nullptr) {
    report_allocation_failure({"src/fmad.cpp", line}, 8ul * static_cast<unsigned long>(n));
  }
  return static_cast<double*>(p);
}
}  // namespace

// The failure reports of init and init_const name fixed positions (line 121
// for init, 143 for init_const) so that their text does not move with edits
// to this file.
double* allocate_derivatives_for_init(std::int32_t n) { return allocate_or_stop(n, 121); }

double* allocate_derivatives_for_init_const(std::int32_t n) { return allocate_or_stop(n, 143); }

}  // namespace quellan
