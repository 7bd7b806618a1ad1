/*
 * Checks how the platform code is derived from the PATH variable and how a file name is reduced to
 * its stem under each code. Both functions under test depend on the process environment, so each
 * case sets PATH first and then makes its call. The fixture saves the variable before a test and
 * restores it afterwards, which keeps the cases from affecting one another or the rest of the
 * program.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "port.hpp"

namespace {

using quellan::path_basename;
using quellan::platform;
using quellan::PLATFORM_BACKSLASH;
using quellan::PLATFORM_SLASH;
using quellan::PLATFORM_UNKNOWN;

// Sets PATH for one test and puts the original back afterwards.
class PortTest : public testing::Test {
 protected:
  void SetUp() override {
    // Copies the text, because the pointer from getenv may become invalid once setenv runs. An
    // empty saved_ means PATH was not set at all.
    if (const char* p = std::getenv("PATH")) saved_ = p;
  }
  void TearDown() override {
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  // nullopt removes the variable, while an empty string leaves it set but empty; the tests cover
  // both.
  static void set_path(const std::optional<std::string>& value) {
    if (value) {
      setenv("PATH", value->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  std::optional<std::string> saved_;
};

const std::string SLASH_PATH = "/usr/local/bin:/usr/bin:/bin";
const std::string BACKSLASH_PATH = "C:\\Windows\\system32;C:\\Windows";

TEST_F(PortTest, PlatformFromPath) {
  // A separator counts when it is the only kind found; both kinds or neither give
  // PLATFORM_UNKNOWN. After 1023 letters the separator is character 1024 and counts, after 1024
  // letters it is too late. In the last case the backslash is character 1025, so "/" alone
  // decides.
  const struct {
    std::optional<std::string> path;
    std::int32_t code;
  } cases[] = {
      {SLASH_PATH, PLATFORM_SLASH},
      {BACKSLASH_PATH, PLATFORM_BACKSLASH},
      {"C:\\bin;/usr/bin", PLATFORM_UNKNOWN},
      {"bin:sbin", PLATFORM_UNKNOWN},
      {"", PLATFORM_UNKNOWN},
      {std::nullopt, PLATFORM_UNKNOWN},
      // Only the first 1024 characters count.
      {std::string(1023, 'a') + "/", PLATFORM_SLASH},
      {std::string(1024, 'a') + "/", PLATFORM_UNKNOWN},
      {std::string(1023, 'a') + "\\", PLATFORM_BACKSLASH},
      {std::string(1024, 'a') + "\\", PLATFORM_UNKNOWN},
      {"/bin" + std::string(1020, 'a') + "\\", PLATFORM_SLASH},
  };
  for (const auto& c : cases) {
    // Shows at most 40 characters of PATH, plus its length, which is what tells the long cases
    // apart.
    SCOPED_TRACE(c.path ? "PATH=" + c.path->substr(0, 40) + "... (" +
                              std::to_string(c.path->size()) + " characters)"
                        : std::string("PATH unset"));
    set_path(c.path);
    EXPECT_EQ(platform(), c.code);
  }
}

// Changes PATH between two calls in one process, so a result remembered from the first call would
// fail the second check.
TEST_F(PortTest, PlatformReadsPathOnEachCall) {
  set_path(SLASH_PATH);
  EXPECT_EQ(platform(), PLATFORM_SLASH);
  set_path(BACKSLASH_PATH);
  EXPECT_EQ(platform(), PLATFORM_BACKSLASH);
}

TEST_F(PortTest, BasenameUnderEachPlatformCode) {
  // Longer than the 128 characters a stem may have. The limit applies to the stem alone: a
  // directory of 300 characters before "/x.nml" still gives "x".
  const std::string long_stem(200, 's');
  // The stem runs from the last separator to the last dot after it, and is empty without such a
  // dot. So "runs.old/shot" gives "" when "/" separates, but "runs" when no separator is known.
  const struct {
    std::optional<std::string> path_variable;
    std::string name;
    std::string stem;
  } cases[] = {
      // Separator "/".
      {SLASH_PATH, "runs/shot.nml", "shot"},
      {SLASH_PATH, "/home/u/runs/shot.old.nml", "shot.old"},
      {SLASH_PATH, "shot.old.nml", "shot.old"},
      {SLASH_PATH, "shot.nml", "shot"},
      {SLASH_PATH, "C:\\data\\shot.nml", "C:\\data\\shot"},
      {SLASH_PATH, "shot", ""},
      {SLASH_PATH, "runs.old/shot", ""},
      {SLASH_PATH, "runs/.nml", ""},
      {SLASH_PATH, ".nml", ""},
      {SLASH_PATH, "shot.", "shot"},
      {SLASH_PATH, "runs/a.b", "a"},
      {SLASH_PATH, "", ""},
      {SLASH_PATH, "runs/shot .nml", "shot"},  // blanks ending the stem go with the padding
      {SLASH_PATH, "runs/ shot.nml", " shot"},
      {SLASH_PATH, "runs/" + long_stem + ".nml", long_stem.substr(0, 128)},
      {SLASH_PATH, long_stem + std::string(100, 'd') + "/x.nml", "x"},
      // Separator "\".
      {BACKSLASH_PATH, "C:\\data\\shot.nml", "shot"},
      {BACKSLASH_PATH, "runs/shot.nml", "runs/shot"},
      {BACKSLASH_PATH, "C:\\runs.old\\shot", ""},
      {BACKSLASH_PATH, "..\\shot.old.nml", "shot.old"},
      // Neither separator can be chosen.
      {"C:\\bin;/usr/bin", "runs/shot.nml", "runs/shot"},
      {"bin", "runs\\shot.nml", "runs\\shot"},
      {std::nullopt, "runs/shot.nml", "runs/shot"},
      {std::nullopt, "runs.old/shot", "runs"},
      {std::nullopt, long_stem + ".nml", long_stem.substr(0, 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH " + c.path_variable.value_or("unset") + ", name " + c.name);
    // Has to come before the call below, whose separator follows from PATH.
    set_path(c.path_variable);
    EXPECT_EQ(path_basename(c.name), c.stem);
  }
}

}  // namespace
