// quellan FILENAME: simulates the shot that the input file describes, writes
// its history file and prints the muzzle velocity.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "cli.hpp"
#include "io.hpp"
#include "records.hpp"
#include "text_forms.hpp"

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 64;
constexpr int exit_no_input = 66;

// A name that can name no file (absent, under a non-directory, too long, or
// a loop of links) does not exist. One that cannot be looked at for another
// reason, such as a denied directory, counts as present, so that opening it
// reports the system's reason.
bool file_exists(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG && errno != ELOOP;
}

// The history file is written relative to the working directory; it must
// never be the input file itself.
bool is_same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quellan;
  ignore_write_signals();
  const std::string filename = get_input_file_name_from_cli(argc, argv);
  record_output& err = standard_error();

  if (!file_exists(filename)) {
    err.record("ERROR: Input file \"", filename, "\" does not exist.");
    return exit_no_input;
  }

  model_input input = read_pneumatic_namelist(filename);
  if (input.rc == READ_GROUP_ABSENT) {
    input = read_springer_namelist(filename);
    if (input.rc == READ_GROUP_ABSENT) {
      err.record("ERROR: Empty input file? No pneumatic or springer namelists detected.");
      return exit_failure;
    }
  }
  if (input.rc != 0) return exit_failure;

  const std::string history_name = std::string(input.config.csv_file.trimmed()) + ".csv";
  if (input.config.write_csv && is_same_file(history_name, filename)) {
    err.record("ERROR: The history file \"", history_name,
               "\" would replace the input file; rename the input file.");
    return exit_failure;
  }

  run_status_type status;
  cv_system_type sys_out;
  run(input.sys, sys_out, input.config, status);
  if (status.rc != 0) {
    err.record("ERROR: return code ", integer_text(status.rc).view());
    return exit_failure;
  }

  // The whole report is composed before any of it goes out: a stop while
  // composing it (no heap left) must not leave "SUCCESS!" behind.
  std::string velocity = "muzzle velocity: ";
  velocity.append(two_decimal_text(sys_out.volume(1).x_dot.v.v).view()).append(" m/s");
  standard_output().records({"SUCCESS!", velocity});
  return exit_success;
}
