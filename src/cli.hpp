// The command line: the input file name, or the usage and version text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quellan {

//! Longest argument kept; the rest is cut off.
inline constexpr std::size_t argument_length = 1024;

//! The first argument cut to argument_length characters and without trailing
//! blanks; nothing when it is empty or asks for help or the version.
[[nodiscard]] std::optional<std::string> input_file_argument(int argc, const char* const* argv);

//! Writes the usage and version text to standard output: six records.
void write_usage();

//! The input file name of the command line. For a help or version request
//! (or no name) writes the usage text and ends the process with status 0.
[[nodiscard]] std::string get_input_file_name_from_cli(int argc, const char* const* argv);

}  // namespace quellan
