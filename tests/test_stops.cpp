// The fatal stops, each run for real in a child process.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "heap_counter.hpp"
#include "records.hpp"
#include "stops.hpp"
#include "test_support.hpp"

// Room left on the disk, as a test sets it: once writes to descriptors
// above standard error have taken that many more bytes, the next one fails
// with ENOSPC, and later writes go through again, as when space is freed.
// So a target that writes on after a refusal shows in its file. Negative:
// every write goes through.
namespace disk {
namespace {
long room = -1;
}  // namespace
}  // namespace disk

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  if (fd > STDERR_FILENO && disk::room >= 0) {
    if (disk::room == 0) {
      disk::room = -1;
      errno = ENOSPC;
      return -1;
    }
    size = std::min(size, static_cast<std::size_t>(disk::room));
    disk::room -= static_cast<long>(size);
  }
  return ::syscall(SYS_write, fd, data, size);
}

namespace {

using namespace quellan;

class FatalStopDeathTest : public testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child, which runs this test from its
  // beginning. The tests here therefore build their file names from fixed texts, so that parent
  // and child arrive at the same path.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalStopDeathTest, ErrorStopWritesItsTextWithABareLineFeedAndEndsWithStatusOne) {
  // The percent sign must come out unchanged, which shows that the message is not used as a printf
  // format. The parentheses are escaped for the regular expression alone.
  EXPECT_EXIT(error_stop("cva (p_eos): invalid cv%eos"), testing::ExitedWithCode(1),
              "^ERROR STOP cva \\(p_eos\\): invalid cv%eos\n$");
  // Blanks in the message are kept; an empty message still gets its prefix.
  EXPECT_EXIT(error_stop("  x  "), testing::ExitedWithCode(1), "^ERROR STOP   x  \n$");
  EXPECT_EXIT(error_stop(""), testing::ExitedWithCode(1), "^ERROR STOP \n$");
}

TEST_F(FatalStopDeathTest, ErrorStopAddsNothingToStandardOutput) {
  // The child's standard output goes to a file that must stay empty.
  const auto path = std::filesystem::path(testing::TempDir()) / "error_stop_stdout.txt";
  // Status 99 tells a failed redirection from the stop's own status 1. The freopen creates the
  // file, so its size can be read afterwards even when nothing was written to it.
  EXPECT_EXIT(
      {
        if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(99);
        error_stop("m");
      },
      testing::ExitedWithCode(1), "ERROR STOP m");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(FatalStopDeathTest, QuietStopWritesNothingAndEndsWithTheGivenStatus) {
  // The pattern matches an empty standard error only, and the three statuses show that the
  // argument is passed on, including 0.
  EXPECT_EXIT(quiet_stop(66), testing::ExitedWithCode(66), "^$");
  EXPECT_EXIT(quiet_stop(64), testing::ExitedWithCode(64), "^$");
  EXPECT_EXIT(quiet_stop(0), testing::ExitedWithCode(0), "^$");
}

TEST_F(FatalStopDeathTest, QuietStopDeliversARecordStillOpenOnStandardOutput) {
  const auto path = std::filesystem::path(testing::TempDir()) / "quiet_stop_stdout.txt";
  // The open record has to reach the file although the child ends without closing anything itself.
  // Unlike a history file, which gets its CR LF when the process stops, this output must end right
  // after the text partial.
  EXPECT_EXIT(
      {
        if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(99);
        standard_output().record("SUCCESS!");
        standard_output().put("partial");
        quiet_stop(0);
      },
      testing::ExitedWithCode(0), "^$");
  // Standard output is never completed with a record end.
  EXPECT_EQ(support::read_file(path), "SUCCESS!\r\npartial");
}

TEST_F(FatalStopDeathTest, AllocationFailureNamesPositionAndByteCountAndEndsWithStatusOne) {
  // With errno set to ENOMEM, some system text must follow the byte count, so the pattern asks for
  // at least one character. The second call leaves errno as it happens to be and accepts an empty
  // text too.
  EXPECT_EXIT(
      {
        errno = ENOMEM;
        report_allocation_failure({"src/fmad.cpp", 143}, 80);
      },
      testing::ExitedWithCode(1),
      "^In file 'src/fmad.cpp', around line 143: Error allocating 80 bytes: [^\n]+\n$");
  EXPECT_EXIT(report_allocation_failure({"src/cva.cpp", 7}, 0), testing::ExitedWithCode(1),
              "^In file 'src/cva.cpp', around line 7: Error allocating 0 bytes: [^\n]*\n$");
}

TEST_F(FatalStopDeathTest, DoubleAllocationNamesTheVariableAndEndsWithStatusTwo) {
  EXPECT_EXIT(report_double_allocation({"src/cva.cpp", 512}, "sys"), testing::ExitedWithCode(2),
              "^At line 512 of file src/cva.cpp\n[^\n]*Attempting to allocate already allocated "
              "variable 'sys'\n$");
}

TEST_F(FatalStopDeathTest, AllocationOverflowEndsWithStatusTwo) {
  EXPECT_EXIT(report_allocation_overflow(), testing::ExitedWithCode(2),
              "^[^\n]*Integer overflow when calculating the amount of memory to allocate\n$");
}

// A history line left open when the process stops must end up in the file,
// completed by CR LF, together with everything written before it; unless the
// disk fills while the stop writes the buffered lines: a line cut there must
// stay cut, not look whole.
TEST_F(FatalStopDeathTest, EveryStopCompletesAnOpenHistoryRecordUnlessItsWriteIsRefused) {
  struct stop_case {
    const char* name;
    void (*stop)();
    int status;
  };
  const stop_case cases[] = {
      {"error_stop", [] { error_stop("cva (write_row): invalid row type"); }, 1},
      {"quiet_stop", [] { quiet_stop(66); }, 66},
      {"report_allocation_failure",
       [] {
         report_allocation_failure({"src/fmad.cpp", 1}, 8);
       },
       1},
      {"report_double_allocation",
       [] {
         report_double_allocation({"src/cva.cpp", 1}, "cv");
       },
       2},
      {"report_allocation_overflow", [] { report_allocation_overflow(); }, 2},
  };
  const std::string header = "\"t\",\"rc\"";
  const std::string row = "0.0000000000000000,";
  const std::string buffered = header + "\r\n" + row;
  // The disk fills four bytes into the open record.
  const long room = static_cast<long>(header.size() + 2 + 4);
  for (const auto& c : cases) {
    for (const bool refused : {false, true}) {
      const std::string name = std::string(c.name) + (refused ? "_refused" : "");
      const auto path = std::filesystem::path(testing::TempDir()) / (name + ".csv");
      std::filesystem::remove(path);
      EXPECT_EXIT(
          {
            history_file h;
            if (h.open(path.string()) != 0) std::_Exit(99);
            h.out().record(header);
            h.out().put(row);
            if (refused) disk::room = room;
            c.stop();
          },
          testing::ExitedWithCode(c.status), "")
          << name;
      EXPECT_EQ(support::read_file(path), refused ? buffered.substr(0, room) : buffered + "\r\n")
          << name;
    }
  }
}

// The program's operator new (linked into this test as into the program):
// every form that may not return null ends through the allocation-failure
// stop, with the history's open record completed; the nothrow forms return
// null. No heap can supply the half of the address space asked for here.
class HeapDeathTest : public FatalStopDeathTest {
 protected:
  void SetUp() override {
    if (!QUELLAN_OWN_HEAP || !heap_counter::available()) {
      GTEST_SKIP() << "the sanitizer owns the heap";
    }
    FatalStopDeathTest::SetUp();
  }
  static constexpr std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  static constexpr std::align_val_t wide{64};

  // In a child, leaves the history record `line` open and runs `then`,
  // which must end through the allocation-failure stop for `bytes` (a
  // pattern); the file must then hold the record completed.
  static void expect_allocation_stop(const char* name, const std::string& line,
                                     const std::string& bytes,
                                     const std::function<void(history_file&)>& then) {
    // Named after the case: tests run side by side, and a death-test child
    // must find the parent's file.
    std::string file = std::string(name) + ".csv";
    std::replace(file.begin(), file.end(), ' ', '_');
    const auto path = std::filesystem::path(testing::TempDir()) / file;
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
          history_file h;
          if (h.open(path.string()) != 0) std::_Exit(99);
          h.out().put(line);
          then(h);
          std::_Exit(0);
        },
        testing::ExitedWithCode(1),
        "^In file 'src/heap\\.cpp', around line [0-9]+: Error allocating " + bytes +
            " bytes: Cannot allocate memory\n$")
        << name;
    EXPECT_TRUE(support::read_file(path) == line + "\r\n") << name;
  }
};

TEST_F(HeapDeathTest, ARefusedNewEndsThroughTheAllocationFailureStop) {
  struct new_case {
    const char* name;
    void* (*request)();
  };
  const new_case cases[] = {
      {"new", [] { return ::operator new(huge); }},
      {"new[]", [] { return ::operator new[](huge); }},
      {"aligned new", [] { return ::operator new(huge, wide); }},
      {"aligned new[]", [] { return ::operator new[](huge, wide); }},
  };
  for (const new_case& c : cases) {
    expect_allocation_stop(c.name, "0.0000000000000000,", std::to_string(huge),
                           [&](history_file&) { heap_counter::escape(c.request()); });
  }
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(huge, wide, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, wide, std::nothrow), nullptr);
}

// With no heap left at all, a stop still completes a long open history
// record and writes it: neither the stop nor the record end may need memory.
// The line falls one byte short of the history buffer, so that its record
// end no longer fits there.
TEST_F(HeapDeathTest, AStopWithNoHeapLeftStillWritesTheOpenHistoryRecordWhole) {
  const std::string line(history_buffer_size - 1, '7');
  // The stop completes the record itself.
  expect_allocation_stop("a stop while the record is open", line, "[0-9]+", [](history_file&) {
    heap_counter::fail_all = true;
    heap_counter::escape(::operator new(1));
  });
  // The stop comes from the close's own record end: the file must still be
  // among the open ones.
  expect_allocation_stop("a stop inside the close", line, "[0-9]+", [](history_file& h) {
    heap_counter::fail_all = true;
    h.close();
  });
}

}  // namespace
