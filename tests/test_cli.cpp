// The command line: which first arguments name an input file, and the bytes
// of the usage and version text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "records.hpp"
#include "test_support.hpp"

namespace {

using quellan::input_file_argument;

// The vector is laid out as main would receive it: program name, arguments, closing null pointer.
// The count passed on leaves out the null, so {"a", "b"} gives 3. The pointers borrow the strings
// in args, which stay alive for the whole call.
std::optional<std::string> argument_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"quellan"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return input_file_argument(static_cast<int>(args.size()) + 1, argv.data());
}

// One row of the table: the arguments after the program name, and the file name they should give.
struct argument_case {
  const char* what;
  std::vector<std::string> args;
  std::optional<std::string> name;  // nothing: usage text
};

TEST(InputFileArgument, TableOfArguments) {
  // 1500 characters, so the cut at 1024 leaves the 1000 'a' and 24 of the 'b'.
  const std::string long_name = std::string(1000, 'a') + std::string(500, 'b');
  // The blanks alone fill the 1024 characters that are kept, so the name behind them is lost and
  // nothing remains.
  const std::string blanks_then_name = std::string(1024, ' ') + "shot.nml";
  // 1030 characters before "zz". The cut keeps 1000 'c' and 24 blanks, and those blanks are then
  // dropped. Trimming before cutting would leave them in place, because "zz" still ends the string
  // at that point.
  const std::string name_then_blanks = std::string(1000, 'c') + std::string(30, ' ') + "zz";
  const argument_case cases[] = {
      {"no argument", {}, std::nullopt},
      {"empty", {""}, std::nullopt},
      {"blanks", {"    "}, std::nullopt},
      {"--help", {"--help"}, std::nullopt},
      {"-help", {"-help"}, std::nullopt},
      {"-h", {"-h"}, std::nullopt},
      {"--version", {"--version"}, std::nullopt},
      {"-version", {"-version"}, std::nullopt},
      {"-v", {"-v"}, std::nullopt},
      {"option with trailing blanks", {"-h   "}, std::nullopt},
      {"upper-case option is a name", {"--HELP"}, "--HELP"},
      {"upper-case short option is a name", {"-V"}, "-V"},
      {"leading blank makes a name", {" -h"}, " -h"},
      {"trailing blanks dropped", {"shot.nml   "}, "shot.nml"},
      {"inner blanks kept", {"my shot.nml "}, "my shot.nml"},
      {"cut to 1024 characters", {long_name}, long_name.substr(0, 1024)},
      {"cut leaves only blanks", {blanks_then_name}, std::nullopt},
      {"cut, then trailing blanks dropped", {name_then_blanks}, std::string(1000, 'c')},
      {"second argument ignored", {"shot.nml", "--help"}, "shot.nml"},
      {"second argument not used as name", {"", "shot.nml"}, std::nullopt},
  };
  for (const argument_case& c : cases) {
    EXPECT_EQ(argument_of(c.args), c.name) << c.what;
  }
}

// A count of zero with a null first entry is a legal start of a program, so not even the program
// name may be read.
TEST(InputFileArgument, ArgumentVectorWithoutArguments) {
  const char* argv[] = {nullptr};
  EXPECT_EQ(input_file_argument(0, argv), std::nullopt);
}

// '#' stands for a digit and '~' for a sign; other characters for themselves.
bool has_shape(std::string_view text, std::string_view shape) {
  // Equal lengths are settled first, because the loop indexes both views with the same i.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = shape[i] == '#'   ? c >= '0' && c <= '9'
                    : shape[i] == '~' ? c == '+' || c == '-'
                                      : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The text is captured from the process's standard output. The flush has to come before the
// capture is read, so that bytes still held by standard_output() are part of the result.
std::string usage_text() {
  testing::internal::CaptureStdout();
  quellan::write_usage();
  quellan::standard_output().flush();
  return testing::internal::GetCapturedStdout();
}

TEST(Usage, SixRecordsWithTheirFixedTexts) {
  const std::string text = usage_text();
  const std::vector<std::string> r = support::crlf_records(text);
  // Fatal on a wrong count, since r[0] to r[5] are indexed below.
  ASSERT_EQ(r.size(), 6u) << text;
  EXPECT_EQ(r[0], "Usage: quellan FILENAME");
  // "Version: " VERSION " (" fixed stamp ")"
  const std::size_t paren = r[1].find(" (");
  // Fatal as well: substr would throw on npos.
  ASSERT_NE(paren, std::string::npos) << r[1];
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(r[1].rfind("Version: ", 0), 0u) << r[1];
  // The prefix is 9 characters long, so an empty version would put the parenthesis at 9 and fail.
  EXPECT_GT(paren, std::string_view("Version: ").size()) << r[1];
  EXPECT_TRUE(has_shape(r[1].substr(paren), " (####-##-## ##:##:## ~####)")) << r[1];
  EXPECT_EQ(r[2], "Build: release");

  // The compiler that built this test built the library too.
  const std::string version = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) +
                              "." + std::to_string(__GNUC_PATCHLEVEL__);
  EXPECT_EQ(r[3].rfind("Compiler: ", 0), 0u) << r[3];
  EXPECT_NE(r[3].find(version), std::string::npos) << r[3];
  EXPECT_EQ(r[4].rfind("Compiler flags: ", 0), 0u) << r[4];
  // This flag keeps the compiler from fusing a multiplication and an addition into one operation
  // with a single rounding.
  EXPECT_NE(r[4].find("-ffp-contract=off"), std::string::npos) << r[4];

  // Address and credit share one record, split by a bare line feed.
  const std::size_t close = r[5].find(">\n");
  ASSERT_NE(close, std::string::npos) << r[5];
  // With '<' at index 0, a '>' at index 1 would mean there is nothing between them. The credit
  // starts at close + 2, behind the '>' and the line feed.
  EXPECT_EQ(r[5].front(), '<');
  EXPECT_GT(close, 1u) << "empty address";
  EXPECT_LT(close + 2, r[5].size()) << "empty credit";
  EXPECT_EQ(r[5].find_first_of("\r\n", close + 2), std::string::npos) << r[5];

  // Every CR belongs to a record end; the only other LF is inside record 6.
  std::size_t cr = 0, lf = 0;
  // Each comparison adds 0 or 1. Six record ends give 6 CR and 6 LF, and the bare line feed makes
  // the seventh LF.
  for (char c : text) {
    cr += c == '\r';
    lf += c == '\n';
  }
  EXPECT_EQ(cr, 6u);
  EXPECT_EQ(lf, 7u);
}

// The usage text of the child process goes to /dev/null.
void name_from_cli_quietly(int argc, const char* const* argv) {
  // This runs in the child of a death test, so replacing descriptor 1 leaves the output of the
  // parent alone.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  (void)quellan::get_input_file_name_from_cli(argc, argv);
}

TEST(GetInputFileName, HelpEndsTheProcessWithStatusZero) {
  const char* argv[] = {"quellan", "-h", nullptr};
  // The pattern is matched against standard error, which must stay empty. A call that returned
  // instead of exiting would fail the test too.
  EXPECT_EXIT(name_from_cli_quietly(2, argv), testing::ExitedWithCode(0), "^$");
  const char* none[] = {"quellan", nullptr};
  EXPECT_EXIT(name_from_cli_quietly(1, none), testing::ExitedWithCode(0), "^$");
}

TEST(GetInputFileName, ReturnsTheName) {
  // The call runs in the test process itself, so treating the later "-h" as an option would end
  // the whole test program.
  const char* argv[] = {"quellan", "shot.nml  ", "-h", nullptr};
  EXPECT_EQ(quellan::get_input_file_name_from_cli(3, argv), "shot.nml");
}

}  // namespace
