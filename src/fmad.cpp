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

double* allocate_derivatives_for_init(std::int32_t n) { return allocate_or_stop(n, __LINE__); }

double* allocate_derivatives_for_init_const(std::int32_t n) {
  return allocate_or_stop(n, __LINE__);
}

}  // namespace quellan
