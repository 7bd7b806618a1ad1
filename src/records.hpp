// Record output: every line the system writes is one record that ends in a
// carriage return and a line feed. Bytes go out untranslated. A target keeps
// at most one open record (a line still being written); a history file that
// is closed with an open record gets its CR LF first.
//
// A write that a target refuses (a full disk, a closed pipe) ends the
// process with exit status 2 and a message on standard error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quellan {

// A history file's records gather in a buffer of this many bytes before
// they are written.
inline constexpr std::size_t history_buffer_size = std::size_t{1} << 16;

class record_output {
 public:
  record_output(const record_output&) = delete;
  record_output& operator=(const record_output&) = delete;
  ~record_output();

  // Appends items to the current record and leaves it open.
  template <class... Items>
  void put(const Items&... items) {
    (append(std::string_view(items)), ...);
    open_record_ = true;
  }

  // Appends items, then ends the record.
  template <class... Items>
  void record(const Items&... items) {
    (append(std::string_view(items)), ...);
    end_record();
  }

  // Ends the current record with the first line and adds the others as
  // whole records. The room for all of them is had before any is kept, so
  // a stop on the way (no heap left) writes none of them.
  void records(std::initializer_list<std::string_view> lines);

  void end_record();
  void flush();
  [[nodiscard]] bool record_open() const noexcept { return open_record_; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

 private:
  friend record_output& standard_output();
  friend record_output& standard_error();
  friend class history_file;
  friend void close_all_outputs() noexcept;

  record_output(int fd, std::string name, bool owns_fd, bool flush_each_record);
  void append(std::string_view text);
  bool write_out(const char* data, std::size_t size) noexcept;
  [[noreturn]] void refused(int error_number);
  void close_quietly() noexcept;

  int fd_;
  std::string name_;
  bool owns_fd_;
  bool flush_each_record_;
  bool open_record_ = false;
  std::string buffer_;
  record_output* next_ = nullptr;  // chain of open files
};

record_output& standard_output();
record_output& standard_error();

// A file opened for writing, created or replaced. `open` returns 0 or the
// system's error number.
class history_file {
 public:
  history_file() = default;
  history_file(const history_file&) = delete;
  history_file& operator=(const history_file&) = delete;
  ~history_file();

  [[nodiscard]] int open(const std::string& file_name);
  [[nodiscard]] bool is_open() const noexcept { return out_ != nullptr; }
  record_output& out() noexcept { return *out_; }
  // Completes an open record, flushes and closes; a refused write or close
  // ends the process with exit status 2.
  void close();

 private:
  record_output* out_ = nullptr;
};

// Completes open file records, flushes and closes every output. Used by the
// fatal stops; never fails and needs no heap.
void close_all_outputs() noexcept;

// Makes a refused write fail with the system's error (a closed pipe, a file
// past the size limit) instead of a signal that ends the process, so that it
// ends through the refused-write stop. Called once, at start-up.
void ignore_write_signals() noexcept;

}  // namespace quellan
