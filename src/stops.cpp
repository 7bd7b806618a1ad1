#include "stops.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "records.hpp"

namespace quellan {

namespace {

// Fatal texts bypass the record output: they go straight to the descriptor,
// their lines end in a bare line feed, and a failure to write them is
// ignored (the stop still ends the process).
void write_direct(std::string_view text) noexcept {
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

[[noreturn]] void end_process(int exit_status) noexcept {
  close_all_outputs();
  std::_Exit(exit_status);
}

constexpr std::string_view runtime_error_prefix = "Fatal error: ";

}  // namespace

void error_stop(std::string_view message) {
  standard_output().flush();
  std::string text = "ERROR STOP ";
  text.append(message);
  text.push_back('\n');
  write_direct(text);
  end_process(1);
}

void quiet_stop(std::int32_t exit_status) {
  standard_output().flush();
  standard_error().flush();
  end_process(exit_status);
}

void report_allocation_failure(source_position position, unsigned long byte_count) {
  const int error_number = errno;
  std::string text = "In file '";
  text.append(position.path);
  text += "', around line " + std::to_string(position.line) + ": Error allocating " +
          std::to_string(byte_count) + " bytes: " + std::strerror(error_number) + "\n";
  write_direct(text);
  end_process(1);
}

void report_double_allocation(source_position position, std::string_view variable_name) {
  std::string text = "At line " + std::to_string(position.line) + " of file ";
  text.append(position.path);
  text += "\n";
  text.append(runtime_error_prefix);
  text += "Attempting to allocate already allocated variable '";
  text.append(variable_name);
  text += "'\n";
  write_direct(text);
  end_process(2);
}

void report_allocation_overflow() {
  std::string text(runtime_error_prefix);
  text += "Integer overflow when calculating the amount of memory to allocate\n";
  write_direct(text);
  end_process(2);
}

void fatal_stop(std::string_view text, int exit_status) {
  standard_output().flush();
  std::string line(text);
  line.push_back('\n');
  write_direct(line);
  end_process(exit_status);
}

}  // namespace quellan
