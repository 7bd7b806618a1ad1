// The quellan program as a user runs it: each case starts the real binary in
// a fresh working directory and compares its exit status, the bytes of its
// standard output and standard error, and the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using support::crlf_records;
using support::read_file;
using support::temp_dir;
using support::write_file;

const std::string& example(const std::string& name) {
  static const std::string pneumatic =
      read_file(fs::path(QUELLAN_SOURCE_DIR) / "examples" / "pneumatic.nml");
  static const std::string springer =
      read_file(fs::path(QUELLAN_SOURCE_DIR) / "examples" / "springer.nml");
  return name == "pneumatic" ? pneumatic : springer;
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// Something to put in the working directory before the run.
struct entry {
  std::string name;
  std::string text;
  bool directory = false;
};

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// What a run changes in the child beyond the plain case.
struct launch {
  int stdout_fd = -1;                      // standard output on this descriptor
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE
  std::vector<std::string> env = {};       // NAME=value, over the inherited ones
};

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(work_); }

  void put(const entry& e) {
    if (e.directory) {
      fs::create_directories(work_ / e.name);
    } else {
      write_file(work_ / e.name, e.text);
    }
  }

  // Runs quellan with `args` (nothing: no argument at all) in the working
  // directory, PATH showing "/" separators, stdin empty. The child starts
  // with the default dispositions of SIGPIPE and SIGXFSZ, whatever the test
  // runner ignores or blocks: only the program itself may keep it alive.
  run_result run(const std::optional<std::vector<std::string>>& args,
                 const char* stdout_path = nullptr, const launch& how = {}) {
    const std::string out_path = stdout_path ? stdout_path : (root_.path() / "stdout").string();
    const std::string err_path = (root_.path() / "stderr").string();
    std::vector<std::string> env_text{"PATH=/usr/local/bin:/usr/bin:/bin"};
    env_text.insert(env_text.end(), how.env.begin(), how.env.end());
    const auto set_here = [&](std::string_view e) {
      return std::any_of(env_text.begin(), env_text.end(), [&](const std::string& mine) {
        return e.substr(0, e.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
      });
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (!set_here(*e)) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_text{QUELLAN_BINARY};
    if (args) arg_text.insert(arg_text.end(), args->begin(), args->end());
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
      sigset_t write_signals;
      ::sigemptyset(&write_signals);
      for (const int s : {SIGPIPE, SIGXFSZ}) {
        ::signal(s, SIG_DFL);
        ::sigaddset(&write_signals, s);
      }
      ::sigprocmask(SIG_UNBLOCK, &write_signals, nullptr);
      if (how.file_size_limit != RLIM_INFINITY) {
        rlimit size_limit{};
        ::getrlimit(RLIMIT_FSIZE, &size_limit);
        size_limit.rlim_cur = how.file_size_limit;
        if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(127);
      }
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = how.stdout_fd >= 0
                          ? how.stdout_fd
                          : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(work_.c_str()) != 0) ::_exit(127);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(QUELLAN_BINARY, argv.data(), env.data());
      ::_exit(127);
    }
    run_result r;
    int wait_status = 0;
    EXPECT_EQ(::waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);
    r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (!stdout_path && how.stdout_fd < 0) r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }

  // Names in the working directory, sorted; directories end in "/".
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(work_)) {
      names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const temp_dir root_;
  const fs::path work_ = root_.path() / "work";
};

const std::string empty_input =
    "ERROR: Empty input file? No pneumatic or springer namelists detected.\r\n";

struct e2e_case {
  const char* what;
  std::vector<entry> files;
  std::optional<std::vector<std::string>> args;
  int status;
  std::string out;  // "usage": the usage and version text
  std::string err;
  std::vector<std::string> after;  // the working directory after the run, sorted
};

TEST_F(EndToEnd, UsageAndVersionText) {
  const run_result r = run(std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> rec = crlf_records(r.out);
  ASSERT_EQ(rec.size(), 6u) << r.out;
  EXPECT_EQ(rec[0], "Usage: quellan FILENAME");
  EXPECT_EQ(rec[1].rfind("Version: ", 0), 0u) << rec[1];
  EXPECT_EQ(rec[1].back(), ')') << rec[1];
  EXPECT_EQ(rec[2], "Build: release");
  EXPECT_EQ(rec[3].rfind("Compiler: ", 0), 0u) << rec[3];
  EXPECT_EQ(rec[4].rfind("Compiler flags: ", 0), 0u) << rec[4];
  EXPECT_NE(rec[4].find("-ffp-contract=off"), std::string::npos) << rec[4];
  EXPECT_EQ(rec[5].front(), '<') << rec[5];
  EXPECT_NE(rec[5].find(">\n"), std::string::npos) << rec[5];
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\r'), 6);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7);
}

TEST_F(EndToEnd, FailureTable) {
  const std::string pneumatic = example("pneumatic");
  const std::string springer = example("springer");
  const std::string pneumatic_success = read_file(fs::path(QUELLAN_TEST_DATA) / "pneumatic.stdout");
  const std::string springer_success = "SUCCESS!\r\nmuzzle velocity: 123.01 m/s\r\n";
  const entry p{"pneumatic.nml", pneumatic};
  const entry s{"springer.nml", springer};
  const std::string dt_line = "  dt          = 1e-5 ";
  const std::string springer_dt_line = "  dt           = 1e-5 ";
  const std::string group_end = "/\n";

  // A name cut at 1024 characters: only the cut part is named.
  std::string long_arg;
  while (long_arg.size() < 1500) long_arg += "x/";
  const std::string long_arg_cut = long_arg.substr(0, 1024);

  const std::vector<e2e_case> cases = {
      // Usage and version text; the file is not looked at.
      {"no argument", {p}, std::nullopt, 0, "usage", "", {"pneumatic.nml"}},
      {"empty argument", {p}, std::vector<std::string>{""}, 0, "usage", "", {"pneumatic.nml"}},
      {"blank argument", {p}, std::vector<std::string>{"   "}, 0, "usage", "", {"pneumatic.nml"}},
      {"--help", {p}, std::vector<std::string>{"--help"}, 0, "usage", "", {"pneumatic.nml"}},
      {"-help", {p}, std::vector<std::string>{"-help"}, 0, "usage", "", {"pneumatic.nml"}},
      {"-h", {p}, std::vector<std::string>{"-h"}, 0, "usage", "", {"pneumatic.nml"}},
      {"--version", {p}, std::vector<std::string>{"--version"}, 0, "usage", "", {"pneumatic.nml"}},
      {"-version", {p}, std::vector<std::string>{"-version"}, 0, "usage", "", {"pneumatic.nml"}},
      {"-v", {p}, std::vector<std::string>{"-v"}, 0, "usage", "", {"pneumatic.nml"}},
      {"-h, then a file",
       {p},
       std::vector<std::string>{"-h", "pneumatic.nml"},
       0,
       "usage",
       "",
       {"pneumatic.nml"}},

      // Missing input file.
      {"--HELP is a name",
       {},
       std::vector<std::string>{"--HELP"},
       66,
       "",
       "ERROR: Input file \"--HELP\" does not exist.\r\n",
       {}},
      {"-V is a name",
       {},
       std::vector<std::string>{"-V"},
       66,
       "",
       "ERROR: Input file \"-V\" does not exist.\r\n",
       {}},
      {"missing, then -h",
       {},
       std::vector<std::string>{"shot.nml", "-h"},
       66,
       "",
       "ERROR: Input file \"shot.nml\" does not exist.\r\n",
       {}},
      {"trailing blanks dropped",
       {},
       std::vector<std::string>{"shot.nml  "},
       66,
       "",
       "ERROR: Input file \"shot.nml\" does not exist.\r\n",
       {}},
      {"a file taken for a directory",
       {p},
       std::vector<std::string>{"pneumatic.nml/x"},
       66,
       "",
       "ERROR: Input file \"pneumatic.nml/x\" does not exist.\r\n",
       {"pneumatic.nml"}},
      {"1500 characters",
       {},
       std::vector<std::string>{long_arg},
       66,
       "",
       "ERROR: Input file \"" + long_arg_cut + "\" does not exist.\r\n",
       {}},

      // Both launchers to success.
      {"pneumatic example",
       {p},
       std::vector<std::string>{"pneumatic.nml"},
       0,
       pneumatic_success,
       "",
       {"pneumatic.csv", "pneumatic.nml"}},
      {"springer example",
       {s},
       std::vector<std::string>{"springer.nml"},
       0,
       springer_success,
       "",
       {"springer.csv", "springer.nml"}},
      {"second argument ignored",
       {p},
       std::vector<std::string>{"pneumatic.nml", "--help"},
       0,
       pneumatic_success,
       "",
       {"pneumatic.csv", "pneumatic.nml"}},

      // A failed check and a read error for each group: no history file.
      {"pneumatic check",
       {{"bad.nml", replaced(pneumatic, "1200.0", "0.0")}},
       std::vector<std::string>{"bad.nml"},
       64,
       "",
       "p_chamber in the pneumatic namelist group equals 0.0000000000000000 but must be > 0.0 "
       "kPa. \r\n",
       {"bad.nml"}},
      {"pneumatic read error",
       {{"bad.nml", replaced(pneumatic, group_end, "  bogus = 1\n/\n")}},
       std::vector<std::string>{"bad.nml"},
       64,
       "",
       "Cannot match namelist object name bogus\r\n",
       {"bad.nml"}},
      {"springer check",
       {{"bad.nml", replaced(springer, "2000.0", "0.0")}},
       std::vector<std::string>{"bad.nml"},
       64,
       "",
       "k in the springer namelist group equals 0.0000000000000000 but must be > 0.0 N/m. \r\n",
       {"bad.nml"}},
      {"springer with a pneumatic-only variable",
       {{"bad.nml", replaced(springer, group_end, "  t_opening = 0.5\n/\n")}},
       std::vector<std::string>{"bad.nml"},
       64,
       "",
       "Cannot match namelist object name t_opening\r\n",
       {"bad.nml"}},

      // Which group is read.
      {"both groups: pneumatic",
       {{"both.nml", springer + pneumatic}},
       std::vector<std::string>{"both.nml"},
       0,
       pneumatic_success,
       "",
       {"both.csv", "both.nml"}},
      {"bad pneumatic, good springer",
       {{"both.nml", springer + replaced(pneumatic, "1200.0", "0.0")}},
       std::vector<std::string>{"both.nml"},
       64,
       "",
       "p_chamber in the pneumatic namelist group equals 0.0000000000000000 but must be > 0.0 "
       "kPa. \r\n",
       {"both.nml"}},
      {"springer, then a cut-off pneumatic group",
       {{"both.nml", springer + "&pneumatic\n  d_barrel = 0.0045\n"}},
       std::vector<std::string>{"both.nml"},
       0,
       springer_success,
       "",
       {"both.csv", "both.nml"}},
      {"neither group",
       {{"none.nml", "d_barrel = 0.0045\n&pneumatics /\n"}},
       std::vector<std::string>{"none.nml"},
       64,
       "",
       empty_input,
       {"none.nml"}},
      {"empty file",
       {{"none.nml", ""}},
       std::vector<std::string>{"none.nml"},
       64,
       "",
       empty_input,
       {"none.nml"}},
      {"only a cut-off group",
       {{"none.nml", "&springer\n  k = 0.0\n"}},
       std::vector<std::string>{"none.nml"},
       64,
       "",
       empty_input,
       {"none.nml"}},
      {"a NaN cut off before its \")\"",
       {{"none.nml", "&pneumatic\n  actual_v_muzzle = nan(x"}},
       std::vector<std::string>{"none.nml"},
       64,
       "",
       empty_input,
       {"none.nml"}},
      {"an infinity, then line feeds and the end",
       {{"none.nml", "&pneumatic\n  actual_v_muzzle = 3*inf\n\n"}},
       std::vector<std::string>{"none.nml"},
       64,
       "",
       empty_input,
       {"none.nml"}},

      // Runs that end with a return code other than 0 keep their history.
      {"time limit",
       {{"heavy.nml", replaced(replaced(pneumatic, "= 0.5      ! projectile", "= 1e6 ! projectile"),
                               dt_line, "  dt = 1e-3 ")}},
       std::vector<std::string>{"heavy.nml"},
       64,
       "",
       "ERROR: return code 1\r\n",
       {"heavy.csv", "heavy.nml"}},
      {"final state not finite",
       {{"coarse.nml", replaced(pneumatic, dt_line, "  dt = 0.005 ")}},
       std::vector<std::string>{"coarse.nml"},
       64,
       "",
       "ERROR: return code 10\r\n",
       {"coarse.csv", "coarse.nml"}},
      {"negative mass",
       {{"coarse.nml", replaced(springer, springer_dt_line, "  dt = 0.001 ")}},
       std::vector<std::string>{"coarse.nml"},
       64,
       "",
       "ERROR: return code 2\r\n",
       {"coarse.csv", "coarse.nml"}},
      {"history file cannot be opened",
       {p, {"pneumatic.csv", "", true}},
       std::vector<std::string>{"pneumatic.nml"},
       64,
       "",
       "Cannot open file 'pneumatic.csv': Is a directory\r\nERROR: return code 21\r\n",
       {"pneumatic.csv/", "pneumatic.nml"}},

      // Inputs that cannot be opened: a fatal stop, status 2.
      {"directory",
       {{"runs", "", true}},
       std::vector<std::string>{"runs"},
       2,
       "",
       "Cannot open file 'runs': Is a directory\n",
       {"runs/"}},

      // The history file must not replace its input.
      {"history would replace input",
       {{"shot.csv", pneumatic}},
       std::vector<std::string>{"shot.csv"},
       64,
       "",
       "ERROR: The history file \"shot.csv\" would replace the input file; rename the input "
       "file.\r\n",
       {"shot.csv"}},
      {"same file by another name",
       {{"shot.csv", pneumatic}},
       std::vector<std::string>{"./shot.csv"},
       64,
       "",
       "ERROR: The history file \"shot.csv\" would replace the input file; rename the input "
       "file.\r\n",
       {"shot.csv"}},
      {"same base name in another directory",
       {{"in", "", true}, {"in/shot.csv", pneumatic}},
       std::vector<std::string>{"in/shot.csv"},
       0,
       pneumatic_success,
       "",
       {"in/", "shot.csv"}},
  };

  const std::string usage = run(std::nullopt).out;
  ASSERT_EQ(crlf_records(usage).size(), 6u);
  for (const e2e_case& c : cases) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    for (const entry& e : c.files) put(e);
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out == "usage" ? usage : c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(listing(), c.after) << c.what;
    for (const entry& e : c.files) {
      if (!e.directory) {
        EXPECT_EQ(read_file(work_ / e.name), e.text) << c.what << ": " << e.name;
      }
    }
  }
}

TEST_F(EndToEnd, PneumaticHistoryMatchesGoldenFile) {
  const std::string golden = read_file(fs::path(QUELLAN_TEST_DATA) / "pneumatic.csv");
  ASSERT_FALSE(golden.empty());
  put({"pneumatic.nml", example("pneumatic")});
  ASSERT_EQ(run(std::vector<std::string>{"pneumatic.nml"}).status, 0);
  EXPECT_TRUE(read_file(work_ / "pneumatic.csv") == golden) << "pneumatic.csv differs from golden";

  // A springer group before it changes nothing in the shot.
  put({"both.nml", example("springer") + example("pneumatic")});
  ASSERT_EQ(run(std::vector<std::string>{"both.nml"}).status, 0);
  EXPECT_TRUE(read_file(work_ / "both.csv") == golden) << "both.csv differs from golden";
}

TEST_F(EndToEnd, HistoryEndsWithTheReturnCode) {
  // The last column is the return code: -1 on every line but the last.
  put({"springer.nml", example("springer")});
  ASSERT_EQ(run(std::vector<std::string>{"springer.nml"}).status, 0);
  std::istringstream csv(read_file(work_ / "springer.csv"));
  std::vector<std::string> rows;
  for (std::string row; std::getline(csv, row);) rows.push_back(row);
  ASSERT_GE(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_FALSE(rows[i].empty());
    EXPECT_EQ(rows[i].back(), '\r') << "line " << i;
    const std::string last_column = rows[i].substr(rows[i].rfind(',') + 1);
    if (i == 0) {
      EXPECT_EQ(last_column, "\"return code\"\r");
    } else {
      EXPECT_EQ(last_column, i + 1 == rows.size() ? "0\r" : "-1\r") << "line " << i;
    }
  }
}

TEST_F(EndToEnd, ShotWithoutAPlacedExitIsNoSuccess) {
  const std::string pneumatic = example("pneumatic");
  const std::string dt_line = "  dt          = 1e-5 ";
  const struct {
    const char* what;
    std::string input;
    std::string err;
    std::string last_code;  // of the history's final line
  } cases[] = {
      // The refinement of the largest step ends far short of the muzzle.
      {"largest step", replaced(pneumatic, dt_line, "  dt = 0.01 "), "ERROR: return code 11\r\n",
       "11"},
      // The chamber is longer than its exit position from the start.
      {"chamber past its exit",
       replaced(replaced(pneumatic, "= 0.03 ", "= 0.001 "), "= 4e-5 ", "= 1.0 "),
       "ERROR: return code 11\r\n", "11"},
      // A final state that is not finite is reported as such first.
      {"not finite", replaced(pneumatic, dt_line, "  dt = 0.005 "), "ERROR: return code 10\r\n",
       "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put({"shot.nml", c.input});
    const run_result r = run(std::vector<std::string>{"shot.nml"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    const std::vector<std::string> lines = crlf_records(read_file(work_ / "shot.csv"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back().substr(lines.back().rfind(',') + 1), c.last_code);
  }
}

// A loop of links and a name too long for the system can name no file.
TEST_F(EndToEnd, NamesThatCanNameNoFileDoNotExist) {
  ASSERT_EQ(::symlink("loop", (work_ / "loop").c_str()), 0);
  for (const std::string& name : {std::string("loop"), std::string(1024, 'a')}) {
    SCOPED_TRACE(name.substr(0, 8));
    const run_result r = run(std::vector<std::string>{name});
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Input file \"" + name + "\" does not exist.\r\n");
  }
}

// A file that may not be read, or looked up, exists: the open says why.
TEST_F(EndToEnd, UnreadableInputEndsWithStatusTwo) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  put({"locked.nml", example("pneumatic")});
  put({"closed", "", true});
  put({"closed/shot.nml", example("pneumatic")});
  ASSERT_EQ(::chmod((work_ / "locked.nml").c_str(), 0), 0);
  ASSERT_EQ(::chmod((work_ / "closed").c_str(), 0), 0);
  for (const std::string name : {"locked.nml", "closed/shot.nml"}) {
    const run_result r = run(std::vector<std::string>{name});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, "Cannot open file '" + name + "': Permission denied\n");
  }
  ::chmod((work_ / "closed").c_str(), 0700);  // so that it can be removed
}

TEST_F(EndToEnd, RefusedStandardOutputEndsWithStatusTwo) {
  put({"pneumatic.nml", example("pneumatic")});
  const run_result r = run(std::vector<std::string>{"pneumatic.nml"}, "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Cannot write to standard output: No space left on device\n");
  const run_result usage = run(std::nullopt, "/dev/full");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "Cannot write to standard output: No space left on device\n");
}

// Standard output on a closed pipe, and a history file that meets the file
// size limit: the writes fail with the system's error and the program ends
// through its write-failure stop, not by SIGPIPE or SIGXFSZ.
TEST_F(EndToEnd, RefusedWritesEndWithStatusTwoNotBySignals) {
  // The finer step gives a history that goes out in more than one write.
  put({"fine.nml", replaced(example("pneumatic"), "  dt          = 1e-5 ", "  dt = 2e-6 ")});
  const std::vector<std::string> shot{"fine.nml"};
  ASSERT_EQ(run(shot).status, 0);
  const std::string full = read_file(work_ / "fine.csv");
  ASSERT_GT(full.size(), 100000u);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  fs::remove(work_ / "fine.csv");
  for (const auto& args :
       {std::optional<std::vector<std::string>>(shot), std::optional<std::vector<std::string>>()}) {
    const run_result r = run(args, nullptr, {.stdout_fd = pipe_ends[1]});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Cannot write to standard output: Broken pipe\n");
  }
  ::close(pipe_ends[1]);
  // The history was complete before the result line was refused.
  EXPECT_TRUE(read_file(work_ / "fine.csv") == full);

  // The limit is met by the first of the history's writes, in the middle of
  // the run, or by the last, when the file is closed. The file keeps the
  // bytes up to the limit; its cut line is left without a record end.
  for (const std::size_t limit : {std::size_t{30000}, full.size() - 10}) {
    SCOPED_TRACE(limit);
    ASSERT_NE(full.substr(limit - 2, 2), "\r\n");
    const run_result r = run(shot, nullptr, {.file_size_limit = limit});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot write to file 'fine.csv': File too large\n");
    EXPECT_TRUE(read_file(work_ / "fine.csv") == full.substr(0, limit));
  }
}

// The history file refuses one write, as a full disk would, and would take
// the next: nothing more reaches it after the refusal, not even a record end
// for the line that the refusal cut. The springer's history goes out in two
// writes, one in the middle of the run and one when the file is closed.
TEST_F(EndToEnd, AFileThatRefusedAWriteGetsNothingMore) {
  put({"springer.nml", example("springer")});
  const std::vector<std::string> shot{"springer.nml"};
  ASSERT_EQ(run(shot).status, 0);
  const std::string full = read_file(work_ / "springer.csv");
  // A sanitizer runtime must otherwise be the first library of the process.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  int refusals = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 100) << "every write refused";
    SCOPED_TRACE(k);
    fs::remove(work_ / "springer.csv");
    const run_result r = run(shot, nullptr,
                             {.env = {"LD_PRELOAD=" WRITE_REFUSAL_SHIM,
                                      "WRITE_REFUSAL_AT=" + std::to_string(k), asan_options}});
    if (r.status == 0) break;  // the history took fewer than k writes
    ++refusals;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot write to file 'springer.csv': No space left on device\n");
    // What the writes before the refused one took, and nothing after it.
    const std::string kept = read_file(work_ / "springer.csv");
    EXPECT_LT(kept.size(), full.size());
    EXPECT_TRUE(full.compare(0, kept.size(), kept) == 0) << kept.size() << " bytes kept";
  }
  EXPECT_GE(refusals, 2);
}

// The heap refuses the k-th request of the process, alone or with every
// later one, for k = 1, 2, ... up to the first k that the run never reaches.
// Every run ends well: as the whole shot, through the allocation-failure
// stop with the history's open line completed (a stop that needed the heap
// itself would not come through when every later request is refused), or,
// where the refused request was the input file's stream, with the open's
// reason and status 2. A run that fails leaves nothing on standard output:
// the success report goes out whole or not at all.
TEST_F(EndToEnd, EveryRefusedHeapRequestEndsThroughAStop) {
  if (!QUELLAN_OWN_HEAP) GTEST_SKIP() << "built without the program's heap (a sanitizer build)";
  const std::regex allocation_stop(
      "In file '[^']+', around line [0-9]+: Error allocating [0-9]+ bytes: "
      "Cannot allocate memory\n");
  const fs::path mark = root_.path() / "refused";

  for (const std::string launcher : {"pneumatic", "springer"}) {
    SCOPED_TRACE(launcher);
    const std::string input = launcher + ".nml";
    const fs::path history = work_ / (launcher + ".csv");
    put({input, example(launcher)});
    const run_result whole = run(std::vector<std::string>{input});
    ASSERT_EQ(whole.status, 0);
    const std::string full = read_file(history);
    const std::vector<std::string> full_lines = crlf_records(full);

    for (const bool onward : {false, true}) {
      SCOPED_TRACE(onward ? "every request from the k-th on" : "the k-th request alone");
      int stops = 0;
      for (int k = 1;; ++k) {
        ASSERT_LT(k, 5000) << "the run never runs out of requests";
        SCOPED_TRACE(k);
        fs::remove(mark);
        fs::remove(history);
        launch how{.env = {"LD_PRELOAD=" HEAP_REFUSAL_SHIM, "HEAP_REFUSAL_AT=" + std::to_string(k),
                           "HEAP_REFUSAL_MARK=" + mark.string()}};
        if (onward) how.env.emplace_back("HEAP_REFUSAL_ONWARD=1");
        const run_result r = run(std::vector<std::string>{input}, nullptr, how);
        const std::string lines = fs::exists(history) ? read_file(history) : "";
        if (r.status == 0) {
          // Only requests whose callers make do without them were refused.
          EXPECT_EQ(r.out, whole.out);
          EXPECT_EQ(r.err, "");
          EXPECT_TRUE(lines == full);
        } else if (r.status == 1) {
          ++stops;
          EXPECT_TRUE(std::regex_match(r.err, allocation_stop)) << r.err;
          EXPECT_EQ(r.out, "");
          // Whole lines of the shot's history, the last one cut and completed.
          const std::vector<std::string> written = crlf_records(lines);
          ASSERT_LE(written.size(), full_lines.size());
          for (std::size_t i = 0; i < written.size(); ++i) {
            const std::string& line = full_lines[i];
            EXPECT_EQ(i + 1 < written.size() ? line : line.substr(0, written[i].size()), written[i])
                << "line " << i;
          }
        } else {
          EXPECT_EQ(r.status, 2);
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err, "Cannot open file '" + input + "': Cannot allocate memory\n");
          EXPECT_FALSE(fs::exists(history));
        }
        if (HasFailure()) return;
        if (!fs::exists(mark)) {
          EXPECT_EQ(r.status, 0) << "nothing was refused";
          break;
        }
      }
      EXPECT_GT(stops, 0);
    }
  }
}

}  // namespace
