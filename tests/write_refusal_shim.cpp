// A library to preload into a program under test: the k-th call of write on
// a descriptor above standard error fails once with ENOSPC, as on a full
// disk; every other write goes through. k is read from the environment
// variable WRITE_REFUSAL_AT (absent or 0: nothing is refused). A target that
// would take later writes again shows whether the program still writes to a
// target after it refused one.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern char** environ;

namespace {

bool configured = false;
long refuse_at = 0;
long writes = 0;

bool refuse(int fd) {
  if (fd <= STDERR_FILENO) return false;
  if (!configured) {
    if (environ == nullptr) return false;
    configured = true;
    const char* at = std::getenv("WRITE_REFUSAL_AT");
    refuse_at = at != nullptr ? std::strtol(at, nullptr, 10) : 0;
  }
  return refuse_at != 0 && ++writes == refuse_at;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  if (refuse(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return ::syscall(SYS_write, fd, data, size);
}
