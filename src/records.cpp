#include "records.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stops.hpp"

namespace quellan {

namespace {
// Open history files, so that a fatal stop can complete and close them.
record_output* open_files = nullptr;
}  // namespace

record_output::record_output(int fd, std::string name, bool owns_fd, bool flush_each_record)
    : fd_(fd), name_(std::move(name)), owns_fd_(owns_fd), flush_each_record_(flush_each_record) {
  if (!flush_each_record_) buffer_.reserve(history_buffer_size);
}

record_output::~record_output() { close_quietly(); }

record_output& standard_output() {
  static record_output out(STDOUT_FILENO, "standard output", false, true);
  return out;
}

record_output& standard_error() {
  static record_output err(STDERR_FILENO, "standard error", false, true);
  return err;
}

void record_output::append(std::string_view text) {
  buffer_.append(text);
  if (!flush_each_record_ && buffer_.size() >= history_buffer_size) flush();
}

void record_output::records(std::initializer_list<std::string_view> lines) {
  if (lines.size() == 0) return;
  std::size_t size = buffer_.size();
  for (const std::string_view line : lines) size += line.size() + 2;
  buffer_.reserve(size);
  for (const std::string_view line : lines) buffer_.append(line).append("\r\n", 2);
  open_record_ = false;
  if (flush_each_record_ || buffer_.size() >= history_buffer_size) flush();
}

void record_output::end_record() { records({std::string_view()}); }

bool record_output::write_out(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void record_output::flush() {
  if (fd_ < 0 || buffer_.empty()) return;
  const bool ok = write_out(buffer_.data(), buffer_.size());
  const int error_number = errno;
  buffer_.clear();
  if (!ok) refused(error_number);
}

void record_output::refused(int error_number) {
  // A target that refused a write gets nothing more: a line cut by the
  // refusal stays cut rather than being completed as if it were whole.
  if (owns_fd_) ::close(fd_);
  fd_ = -1;
  if (this == &standard_error()) {
    // Nowhere left to say it.
    close_all_outputs();
    std::_Exit(2);
  }
  fatal_stop("Cannot write to " + name_ + ": " + std::strerror(error_number), 2);
}

// Writes without appending: completing a record here must not need the heap
// (the allocation-failure stop runs through this).
void record_output::close_quietly() noexcept {
  if (fd_ < 0) return;
  const bool written = buffer_.empty() || write_out(buffer_.data(), buffer_.size());
  if (written && open_record_ && owns_fd_) (void)write_out("\r\n", 2);
  open_record_ = false;
  buffer_.clear();
  if (owns_fd_) ::close(fd_);
  fd_ = -1;
}

history_file::~history_file() {
  if (out_ != nullptr) close();
}

int history_file::open(const std::string& file_name) {
  if (out_ != nullptr) close();
  int fd;
  do {
    fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  out_ = new record_output(fd, "file '" + file_name + "'", true, false);
  out_->next_ = open_files;
  open_files = out_;
  return 0;
}

void history_file::close() {
  if (out_ == nullptr) return;
  record_output* out = out_;
  // It stays chained while its last record is completed and written: a fatal
  // stop on the way (no heap for the record end, a refused write) still
  // finds it.
  if (out->open_record_) out->end_record();
  out->flush();
  for (record_output** p = &open_files; *p != nullptr; p = &(*p)->next_) {
    if (*p == out) {
      *p = out->next_;
      break;
    }
  }
  out_ = nullptr;
  const bool closed = ::close(out->fd_) == 0;
  const int error_number = errno;
  out->fd_ = -1;
  const std::string name = std::move(out->name_);
  delete out;
  if (!closed) fatal_stop("Cannot write to " + name + ": " + std::strerror(error_number), 2);
}

void close_all_outputs() noexcept {
  for (record_output* f = open_files; f != nullptr; f = f->next_) f->close_quietly();
  standard_output().close_quietly();
  standard_error().close_quietly();
}

void ignore_write_signals() noexcept {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quellan
