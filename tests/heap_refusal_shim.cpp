// A library to preload into a program under test: the heap refuses the k-th
// call of malloc, calloc or realloc in the process with ENOMEM, and with
// HEAP_REFUSAL_ONWARD set every call after it too. k is read from the
// environment variable HEAP_REFUSAL_AT (absent or 0: nothing is refused).
// When HEAP_REFUSAL_MARK names a file, that file is created at the k-th
// call, so that a test can tell a run in which it never came.
//
// The requests are forwarded to the C library's own allocator; nothing here
// allocates. Counting starts once the environment can be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

extern char** environ;

namespace {

bool configured = false;
long refuse_at = 0;
bool onward = false;
const char* mark = nullptr;
long requests = 0;

// True for a request that must fail.
bool refuse() {
  if (!configured) {
    if (environ == nullptr) return false;
    configured = true;
    const char* at = std::getenv("HEAP_REFUSAL_AT");
    refuse_at = at != nullptr ? std::strtol(at, nullptr, 10) : 0;
    onward = std::getenv("HEAP_REFUSAL_ONWARD") != nullptr;
    mark = std::getenv("HEAP_REFUSAL_MARK");
  }
  if (refuse_at == 0) return false;
  ++requests;
  if (requests < refuse_at || (requests > refuse_at && !onward)) return false;
  if (requests == refuse_at && mark != nullptr) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept { return refuse() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) noexcept {
  return refuse() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  return refuse() ? nullptr : __libc_realloc(p, size);
}
}
