// The program's global operator new and delete. A request that the heap
// refuses ends the process through the allocation-failure stop (the open
// history record completed, status 1) instead of throwing an exception that
// nothing catches. No new handler is installed or called.
//
// The nothrow forms keep their contract and return null: their callers (the
// standard library's temporary buffers) then make do with less memory.
//
// Every form allocates with the C library and releases with free, so the
// deletes are replaced with the news.
#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "stops.hpp"

namespace {

void* allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

void* allocate(std::size_t size, std::align_val_t alignment) noexcept {
  std::size_t a = static_cast<std::size_t>(alignment);
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = nullptr;
  const int error_number = ::posix_memalign(&p, a, size != 0 ? size : 1);
  if (error_number != 0) {
    errno = error_number;
    return nullptr;
  }
  return p;
}

void* granted(void* p, std::size_t size) {
  if (p == nullptr) quellan::report_allocation_failure({"src/heap.cpp", __LINE__}, size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return granted(allocate(size), size); }
void* operator new[](std::size_t size) { return granted(allocate(size), size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return granted(allocate(size, alignment), size);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return granted(allocate(size, alignment), size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignment);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
