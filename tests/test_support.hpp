// What the tests share about files and numbers: a temporary directory, whole
// files read and written as bytes, the records of a CR LF text, and one rule
// for numbers that must be the same bit for bit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace support {

// The same bits, so that +0 and -0 differ; any NaN matches any NaN, since
// the sign and payload of a NaN that arithmetic makes are the machine's and
// every NaN is written as the same text.
[[nodiscard]] inline bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A fresh directory under the test temporary directory, removed with
// everything in it afterwards.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "quellan_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  //! The absolute name of `name` in this directory (a file or a history stem).
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The bytes of a file; a file that cannot be read fails the test.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the file with exactly these bytes.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// The records of a text whose every record ends in CR LF, without their
// ends; text after the last CR LF fails the test.
inline std::vector<std::string> crlf_records(std::string_view text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string_view::npos;
       start = end + 2) {
    records.emplace_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return records;
}

// The titles of a history header record, without their quotes (titles hold
// commas).
inline std::vector<std::string> titles(std::string_view record) {
  std::vector<std::string> out;
  while (record.size() >= 2 && record.front() == '"') {
    const std::size_t close = record.find('"', 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(record.substr(1, close - 1));
    record.remove_prefix(std::min(close + 2, record.size()));  // the quote and its comma
  }
  return out;
}

// The cells of one history data record.
inline std::vector<std::string> cells(std::string_view record) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = record.find(',');
    out.emplace_back(record.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    record.remove_prefix(comma + 1);
  }
}

}  // namespace support
