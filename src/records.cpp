#include "records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stops.hpp"

namespace quellan {

namespace {
// Open history files, so that a fatal stop can complete and close them.
record_output* open_files = nullptr;
constexpr std::size_t file_buffer_size = 1 << 16;
}  // namespace

record_output::record_output(int fd, std::string name, bool owns_fd, bool flush_each_record)
    : fd_(fd), name_(std::move(name)), owns_fd_(owns_fd), flush_each_record_(flush_each_record) {
  if (!flush_each_record_) buffer_.reserve(file_buffer_size);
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
  if (!flush_each_record_ && buffer_.size() >= file_buffer_size) flush();
}

void record_output::end_record() {
  buffer_.append("\r\n", 2);
  open_record_ = false;
  if (flush_each_record_ || buffer_.size() >= file_buffer_size) flush();
}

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
  std::string text = "Cannot write to " + name_ + ": " + std::strerror(error_number);
  if (this == &standard_error()) {
    // Nowhere left to say it.
    fd_ = -1;
    close_all_outputs();
    std::_Exit(2);
  }
  fatal_stop(text, 2);
}

void record_output::close_quietly() noexcept {
  if (fd_ < 0) return;
  if (open_record_ && owns_fd_) buffer_.append("\r\n", 2);
  open_record_ = false;
  if (!buffer_.empty()) (void)write_out(buffer_.data(), buffer_.size());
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
  // Unchain first: a refused write below must not find it again.
  for (record_output** p = &open_files; *p != nullptr; p = &(*p)->next_) {
    if (*p == out) {
      *p = out->next_;
      break;
    }
  }
  out_ = nullptr;
  if (out->open_record_) out->end_record();
  int error_number = 0;
  bool ok = true;
  if (!out->buffer_.empty()) {
    ok = out->write_out(out->buffer_.data(), out->buffer_.size());
    if (!ok) error_number = errno;
    out->buffer_.clear();
  }
  if (::close(out->fd_) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  out->fd_ = -1;
  std::string name = out->name_;
  delete out;
  if (!ok) fatal_stop("Cannot write to " + name + ": " + std::strerror(error_number), 2);
}

void close_all_outputs() noexcept {
  for (record_output* f = open_files; f != nullptr; f = f->next_) f->close_quietly();
  standard_output().close_quietly();
  standard_error().close_quietly();
}

}  // namespace quellan
