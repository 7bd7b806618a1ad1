// Record output to files and the standard streams: CR LF record ends, open
// and closed records, untranslated bytes, and refused writes as real exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "records.hpp"
#include "test_support.hpp"
#include "text_forms.hpp"

namespace {

using namespace quellan;
using support::read_file;

// A fresh directory per test, removed afterwards.
class RecordsTest : public testing::Test {
 protected:
  // Under the threadsafe style the child would run this test again from its start in a new
  // process. dir_ would then be built under another name, and the parent would not find the files
  // the child wrote.
  void SetUp() override {
    // Forked death-test children share this directory with the parent.
    GTEST_FLAG_SET(death_test_style, "fast");
  }

  // Each test has its own fixture object and hence its own directory. A death-test child ends by
  // exiting and does not destroy its copy of this member, so the files stay in place for the
  // parent to read.
  const support::temp_dir dir_;
};

TEST_F(RecordsTest, FileRecordsJoinTheirItemsAndEndInCrLf) {
  const std::string path = dir_.file("shot.csv");
  {
    history_file h;
    ASSERT_EQ(h.open(path), 0);
    record_output& out = h.out();
    EXPECT_FALSE(out.record_open());
    out.put("\"t\",");
    EXPECT_TRUE(out.record_open());
    out.put("\"x\",");
    out.record("\"rc\"");
    EXPECT_FALSE(out.record_open());
    out.put(general_real_text(0.0), ",");
    out.put(general_real_text(1.0), ",");
    out.record(integer_text(-1));
    out.record("trailing blanks   ");
    // A call without items and a call with one empty item both give a bare CR LF, the two empty
    // records in the expected bytes.
    out.record();
    out.record("");
    out.record("address\ncredit");  // a line feed inside an item stays one byte
    // The item's own CR is kept in front of the record end, so this record's bytes are c, r, CR,
    // CR, LF.
    out.record("cr\r");
    h.close();
    EXPECT_FALSE(h.is_open());
  }
  EXPECT_EQ(read_file(path),
            "\"t\",\"x\",\"rc\"\r\n"
            "0.0000000000000000,1.0000000000000000,-1\r\n"
            "trailing blanks   \r\n"
            "\r\n"
            "\r\n"
            "address\ncredit\r\n"
            "cr\r\r\n");
}

TEST_F(RecordsTest, ClosingAFileCompletesAnOpenRecordOnly) {
  struct close_case {
    const char* name;
    std::function<void(history_file&)> write_and_close;
    std::string bytes;
  };
  const close_case cases[] = {
      {"close with an open record",
       [](history_file& h) {
         h.out().put("1.0000000000000000,");
         h.close();
       },
       "1.0000000000000000,\r\n"},
      {"destruction with an open record", [](history_file& h) { h.out().put("a,", "b,"); },
       "a,b,\r\n"},
      {"close after an ended record",
       [](history_file& h) {
         h.out().record("x");
         h.close();
       },
       "x\r\n"},
      {"close with nothing written", [](history_file& h) { h.close(); }, ""},
  };
  for (const auto& c : cases) {
    // The cases share this name, so they also rely on open to empty the file: the last case
    // expects no bytes although the one before it left x and CR LF.
    const std::string path = dir_.file("close.csv");
    {
      // One case does not call close, so the end of this scope is what completes its record before
      // the file is read.
      history_file h;
      ASSERT_EQ(h.open(path), 0) << c.name;
      c.write_and_close(h);
    }
    EXPECT_EQ(read_file(path), c.bytes) << c.name;
  }
}

TEST_F(RecordsTest, LongOutputArrivesWholeAndInOrder) {
  // Far more than any write buffer, with lines split over many writes.
  const std::string path = dir_.file("long.csv");
  std::string expected;
  {
    history_file h;
    ASSERT_EQ(h.open(path), 0);
    for (int line = 0; line < 20000; ++line) {
      for (int cell = 0; cell < 3; ++cell) {
        const auto text = general_real_text(line * 0.5 + cell);
        h.out().put(text, ",");
        expected.append(text.view()).append(",");
      }
      h.out().record(integer_text(line));
      expected.append(integer_text(line).view()).append("\r\n");
    }
  }
  // A line takes at least 60 bytes: three cells of 18 characters, each with a comma, one digit and
  // CR LF. 20000 such lines make 1,200,000 bytes, above the 1,048,576 required here.
  EXPECT_GT(expected.size(), 1u << 20);
  EXPECT_EQ(read_file(path), expected);
}

TEST_F(RecordsTest, OpenReplacesAnExistingFileAndReportsTheSystemError) {
  const std::string path = dir_.file("again.csv");
  // The old text has 27 bytes and the new record 5, so a file opened without being cut to zero
  // length would still show old text after it.
  support::write_file(path, "old content that is longer\n");
  {
    history_file h;
    ASSERT_EQ(h.open(path), 0);
    h.out().record("new");
  }
  EXPECT_EQ(read_file(path), "new\r\n");

  history_file missing;
  EXPECT_EQ(missing.open(dir_.file("no-such-dir/x.csv")), ENOENT);
  EXPECT_FALSE(missing.is_open());
}

// The captures redirect descriptors 1 and 2, where these records go.
TEST_F(RecordsTest, StandardStreamRecordsEndInCrLfWithoutTranslation) {
  testing::internal::CaptureStdout();
  standard_output().record("muzzle velocity: ", two_decimal_text(0.5), " m/s");
  standard_output().record("muzzle velocity: ", two_decimal_text(std::nan("")), " m/s");
  standard_output().put("Version: ");
  standard_output().record("1.0.0");
  standard_output().record("<address>\nauthor");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "muzzle velocity: .50 m/s\r\n"
            "muzzle velocity: NaN m/s\r\n"
            "Version: 1.0.0\r\n"
            "<address>\nauthor\r\n");

  testing::internal::CaptureStderr();
  standard_error().record("ERROR: return code ", integer_text(4));
  standard_error().record();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: return code 4\r\n\r\n");
}

// ---- Refused writes --------------------------------------------------------------

// Points a standard descriptor at a device that refuses every write.
void refuse_writes_on(int fd) {
  // /dev/full opens normally and fails writes with ENOSPC. Status 99 marks a failed setup and
  // cannot be mistaken for the status 2 under test. The descriptor is not restored, so this
  // belongs inside a death-test child.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0 || ::dup2(full, fd) < 0) std::_Exit(99);
}

TEST_F(RecordsTest, ARefusedWriteEndsTheProcessWithStatusTwoAndSaysWhere) {
  struct refusal_case {
    const char* name;
    void (*write)();
    const char* message;
  };
  const refusal_case cases[] = {
      {"file, at close",
       [] {
         history_file h;
         if (h.open("/dev/full") != 0) std::_Exit(99);
         h.out().record("0.0000000000000000,-1");
         h.close();
       },
       "/dev/full"},
      {"file, in a long open line",
       [] {
         history_file h;
         if (h.open("/dev/full") != 0) std::_Exit(99);
         // These are 1.9 million bytes without a record end or a close, so the refusal has to
         // surface during a put. If none did, the exit with status 0 below would fail the case.
         for (int i = 0; i < 100000; ++i) h.out().put("0.0000000000000000,");
         std::_Exit(0);
       },
       "/dev/full"},
      {"standard output",
       [] {
         refuse_writes_on(STDOUT_FILENO);
         standard_output().record("SUCCESS!");
         std::_Exit(0);
       },
       "standard output"},
  };
  for (const auto& c : cases) {
    // The pattern demands a single line that names the target and ends in the system's text for
    // ENOSPC. The character classes exclude line feeds, so a second line would not match.
    EXPECT_EXIT(c.write(), testing::ExitedWithCode(2),
                std::string("^[^\n]*") + c.message + "[^\n]*No space left on device\n$")
        << c.name;
  }
}

// The same holds for every other fatal stop (see the stop tests).
TEST_F(RecordsTest, ARefusedWriteStillCompletesTheOpenHistoryRecords) {
  // One file is left in the middle of a record and the other after a finished one. The stop must
  // add CR LF to the first and nothing to the second.
  const std::string open_line = dir_.file("open.csv"), closed_line = dir_.file("closed.csv");
  EXPECT_EXIT(
      {
        history_file a;
        history_file b;
        if (a.open(open_line) != 0 || b.open(closed_line) != 0) std::_Exit(99);
        a.out().record("\"t\",\"rc\"");
        a.out().put("0.50000000000000000,");
        b.out().record("done");
        refuse_writes_on(STDOUT_FILENO);
        standard_output().record("SUCCESS!");
        std::_Exit(0);
      },
      testing::ExitedWithCode(2), "standard output");
  EXPECT_EQ(read_file(open_line), "\"t\",\"rc\"\r\n0.50000000000000000,\r\n");
  EXPECT_EQ(read_file(closed_line), "done\r\n");
}

}  // namespace
