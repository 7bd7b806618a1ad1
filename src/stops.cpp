#include "stops.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "records.hpp"

namespace quellan {

namespace {

// Fatal texts bypass the record output: they go straight to the descriptor,
// their lines end in a bare line feed, and a failure to write them is
// ignored (the stop still ends the process). They are written piece by piece
// so that no stop needs the heap: the allocation-failure stop runs when it
// has none left.
void write_piece(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

template <class... Pieces>
void write_direct(const Pieces&... pieces) noexcept {
  (write_piece(std::string_view(pieces)), ...);
}

// The decimal digits of an integer, held in place.
class decimal {
 public:
  template <class Integer>
  explicit decimal(Integer value) noexcept
      : size_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr -
                                       digits_)) {}
  operator std::string_view() const noexcept { return {digits_, size_}; }

 private:
  char digits_[24];
  std::size_t size_;
};

[[noreturn]] void end_process(int exit_status) noexcept {
  close_all_outputs();
  std::_Exit(exit_status);
}

constexpr std::string_view runtime_error_prefix = "Fatal error: ";

}  // namespace

void error_stop(std::string_view message) {
  standard_output().flush();
  write_direct("ERROR STOP ", message, "\n");
  end_process(1);
}

void quiet_stop(std::int32_t exit_status) {
  standard_output().flush();
  standard_error().flush();
  end_process(exit_status);
}

void report_allocation_failure(source_position position, unsigned long byte_count) {
  const int error_number = errno;
  write_direct("In file '", position.path, "', around line ", decimal(position.line),
               ": Error allocating ", decimal(byte_count), " bytes: ", std::strerror(error_number),
               "\n");
  end_process(1);
}

void report_double_allocation(source_position position, std::string_view variable_name) {
  write_direct("At line ", decimal(position.line), " of file ", position.path, "\n",
               runtime_error_prefix, "Attempting to allocate already allocated variable '",
               variable_name, "'\n");
  end_process(2);
}

void report_allocation_overflow() {
  write_direct(runtime_error_prefix,
               "Integer overflow when calculating the amount of memory to allocate\n");
  end_process(2);
}

void fatal_stop(std::string_view text, int exit_status) {
  standard_output().flush();
  write_direct(text, "\n");
  end_process(exit_status);
}

}  // namespace quellan
