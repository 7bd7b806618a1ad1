// Fatal stops: each ends the process at once. Before it ends, every open
// output is flushed and closed (an open history record is completed first).
#pragma once

#include <cstdint>
#include <string_view>

namespace quellan {

// Position of an allocating statement in the system's sources.
struct source_position {
  std::string_view path;
  int line;
};

// An impossible internal case: "ERROR STOP <message>" and exit status 1.
[[noreturn]] void error_stop(std::string_view message);

// Ends the process with the given status and writes nothing.
[[noreturn]] void quiet_stop(std::int32_t exit_status);

// The heap could not supply an owned array: exit status 1.
[[noreturn]] void report_allocation_failure(source_position position, unsigned long byte_count);

// An array that already holds storage was allocated again: exit status 2.
[[noreturn]] void report_double_allocation(source_position position,
                                           std::string_view variable_name);

// The element count of an allocation overflowed: exit status 2.
[[noreturn]] void report_allocation_overflow();

// A stop with a free text: the text and a line feed go to standard error,
// then the process ends with `exit_status` (used for refused writes and
// input files that cannot be opened).
[[noreturn]] void fatal_stop(std::string_view text, int exit_status);

}  // namespace quellan
