// Counts heap requests made by the code under test. The test binary
// replaces malloc, calloc and realloc with forwarders to the C library's own
// allocator (operator new goes through malloc too), so every request can be
// counted, and one request, or every request from some point on, can be made
// to fail on purpose.
//
// Include in exactly one source file of a test binary. A sanitizer that
// replaces malloc itself cannot be combined with this: the replacement is
// compiled out and heap_counter::available() is false.
#pragma once

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUELLAN_HEAP_COUNTER 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUELLAN_HEAP_COUNTER 0
#endif
#endif
#ifndef QUELLAN_HEAP_COUNTER
#define QUELLAN_HEAP_COUNTER 1
#endif

namespace heap_counter {

inline bool counting = false;
inline long requests = 0;
inline bool fail_next = false;
inline bool fail_all = false;  // every request from now on

[[nodiscard]] constexpr bool available() { return QUELLAN_HEAP_COUNTER != 0; }

// Heap requests made while it is alive.
class scope {
 public:
  scope() {
    requests = 0;
    counting = true;
  }
  ~scope() { counting = false; }
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
  [[nodiscard]] long count() const { return requests; }
};

// Keeps the compiler from proving a value unused (and so dropping the
// allocation that made it).
template <class T>
inline void escape(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

// True for a request that must fail; counts it when counting.
inline bool note_request() {
  if (counting) ++requests;
  if (fail_next || fail_all) {
    fail_next = false;
    errno = ENOMEM;
    return true;
  }
  return false;
}

}  // namespace heap_counter

#if QUELLAN_HEAP_COUNTER
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) noexcept {
  return heap_counter::note_request() ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  return heap_counter::note_request() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  return heap_counter::note_request() ? nullptr : __libc_realloc(p, size);
}
}
#endif
