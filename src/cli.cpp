/*
 * Turns the command line into the input file name or, when there is none to use, prints the usage
 * and version text and ends the process with status 0. A missing name and a help or version
 * request look the same to the caller, since both arrive as an empty optional.
 */
#include "cli.hpp"

#include <array>

#include "records.hpp"
#include "stops.hpp"

#ifndef QUELLAN_COMPILER
#define QUELLAN_COMPILER "unknown compiler"
#endif
#ifndef QUELLAN_BUILD_FLAGS
#define QUELLAN_BUILD_FLAGS ""
#endif

namespace quellan {

namespace {
constexpr std::string_view version = "1.0.0";
constexpr std::string_view version_stamp = "2026-12-22 09:00:00 +0000";
constexpr std::string_view web_address = "https://quellan.example.org";
constexpr std::string_view author = "Written by the quellan developers.";

constexpr std::array<std::string_view, 6> help_options{"--help",    "-help",    "-h",
                                                       "--version", "-version", "-v"};
}  // namespace

std::optional<std::string> input_file_argument(int argc, const char* const* argv) {
  std::string_view arg;
  // The cut comes before the trim, so blanks that the cut leaves at the end go too; an argument of
  // blanks alone ends up empty and counts as no name.
  if (argc > 1 && argv[1] != nullptr) arg = std::string_view(argv[1]).substr(0, argument_length);
  while (!arg.empty() && arg.back() == ' ') arg.remove_suffix(1);
  if (arg.empty()) return std::nullopt;
  for (std::string_view option : help_options) {
    // The whole argument must match, case included: "-h" asks for help, but "-h.txt" is a file
    // name.
    if (arg == option) return std::nullopt;
  }
  return std::string(arg);
}

void write_usage() {
  record_output& out = standard_output();
  out.record("Usage: quellan FILENAME");
  out.record("Version: ", version, " (", version_stamp, ")");
  out.record("Build: release");
  out.record("Compiler: ", QUELLAN_COMPILER);
  out.record("Compiler flags: ", QUELLAN_BUILD_FLAGS);
  // The address and the credit share one record.
  out.record("<", web_address, ">\n", author);
}

std::string get_input_file_name_from_cli(int argc, const char* const* argv) {
  std::optional<std::string> name = input_file_argument(argc, argv);
  if (!name) {
    write_usage();
    quiet_stop(0);
  }
  return *std::move(name);
}

}  // namespace quellan
