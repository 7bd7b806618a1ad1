#include "namelist.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace quellan {
namespace {

constexpr int END = EOF;        // the end of the file, as the character source gives it
constexpr int EMPTY_SLOT = -2;  // nothing pushed back
constexpr std::int32_t END_OF_FILE_STATUS = -1;
constexpr std::int32_t INPUT_ERROR_STATUS = 5010;
constexpr std::size_t MESSAGE_LENGTH = 199;
constexpr std::int64_t REPEAT_LIMIT = 200000000;
// Characters kept for a second look at an abandoned infinity or NaN. Only a
// NaN's parenthesised part can be long, and the word, read again as a name,
// stops at its "(", so characters beyond this bound are never looked at again.
constexpr std::size_t LOOK_BACK_LENGTH = 1024;

[[nodiscard]] bool is_blank(int c) { return c == ' ' || c == '\t'; }
[[nodiscard]] bool is_digit(int c) { return c >= '0' && c <= '9'; }
[[nodiscard]] bool is_sign(int c) { return c == '+' || c == '-'; }
[[nodiscard]] bool is_separator(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '/' ||
         c == '!';
}
[[nodiscard]] bool ends_number(int c) { return c == END || is_separator(c); }
[[nodiscard]] bool is_exponent_letter(int c) {
  return c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
}
[[nodiscard]] int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
[[nodiscard]] bool starts_infinity_or_nan(int c) {
  return c == 'i' || c == 'I' || c == 'n' || c == 'N';
}

// Sign-preserving infinity or zero for a real text that from_chars found out
// of range: |x| is then either above the largest double or below half the
// smallest subnormal, so the decimal exponent of the leading nonzero digit
// tells which. `text` is normalised: digits, optional ".", optional "e" with
// optional sign and digits; it holds a nonzero digit (zero is never out of
// range).
[[nodiscard]] double out_of_range_value(std::string_view text, bool negative) {
  const std::size_t e_pos = text.find('e');
  const std::string_view mantissa = text.substr(0, e_pos);
  std::int64_t exponent = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view digits = text.substr(e_pos + 1);
    bool exponent_negative = false;
    if (!digits.empty() && is_sign(digits.front())) {
      exponent_negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    constexpr std::int64_t SATURATION = 1000000000000;  // far beyond any double
    for (char d : digits) exponent = std::min(SATURATION, exponent * 10 + (d - '0'));
    if (exponent_negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  const auto first_i = static_cast<std::int64_t>(first);
  const auto point_i = static_cast<std::int64_t>(point);
  const std::int64_t position = first < point ? point_i - first_i - 1 : point_i - first_i;
  const double magnitude = exponent + position >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// One read of one group: the character source with its push-back slot and
// look-back, the read state and the outcome. Every step returns as soon as
// the outcome is set (`stopped_`); after that the source gives only the end
// of the file, so no loop can go on.
class reader {
 public:
  reader(std::FILE* file, std::string_view group, std::span<const namelist_variable> variables)
      : file_(file), group_(group), variables_(variables) {
    for (const namelist_variable& v : variables_)
      longest_name_ = std::max(longest_name_, v.name.size());
  }

  [[nodiscard]] namelist_result read() {
    find_group();
    if (stopped_) return result_;
    eat_separator();
    while (!stopped_ && !complete_) item();
    if (stopped_) return result_;
    skip_line();  // the rest of the terminator's line
    if (stopped_) return result_;
    return {};
  }

 private:
  // --- character source -------------------------------------------------

  int take() {
    int c;
    if (stopped_) {
      c = END;
    } else if (slot_ != EMPTY_SLOT) {
      c = slot_;
      slot_ = EMPTY_SLOT;
    } else if (replay_pos_ < replay_.size()) {
      c = static_cast<unsigned char>(replay_[replay_pos_++]);
    } else {
      c = take_from_file();
    }
    line_end_ = c == '\n' || c == END;
    return c;
  }

  int take_from_file() {
    if (at_end_) return END;
    const int c = std::getc(file_);
    if (c != EOF) return static_cast<unsigned char>(c);
    at_end_ = true;
    if (std::ferror(file_)) {
      const int error = errno;
      // A failure must never read as success or as one of the reader's own
      // statuses.
      fail_system(error > 0 && error != INPUT_ERROR_STATUS ? error : EIO);
    }
    return END;
  }

  void push_back(int c) { slot_ = c; }

  // Gives the kept characters back to the source, ahead of what it still holds.
  void give_back(std::string kept) {
    kept.append(replay_, replay_pos_);
    replay_ = std::move(kept);
    replay_pos_ = 0;
  }

  void skip_line() {
    int c;
    do {
      c = take();
    } while (c != '\n' && c != END);
  }

  // --- outcome ------------------------------------------------------------

  void set_outcome(std::int32_t status, std::string message) {
    if (stopped_) return;  // the first failure wins
    stopped_ = true;
    if (message.size() > MESSAGE_LENGTH) message.resize(MESSAGE_LENGTH);
    while (!message.empty() && message.back() == ' ') message.pop_back();
    result_ = {status, std::move(message)};
  }
  void fail(std::string message) { set_outcome(INPUT_ERROR_STATUS, std::move(message)); }
  // A message naming the item: prefix, item counter, suffix.
  void fail_item(std::string_view prefix, std::string_view suffix = {}) {
    fail(std::string(prefix) + std::to_string(item_) + std::string(suffix));
  }
  void fail_system(int error) { set_outcome(error, std::strerror(error)); }
  void end_of_file() { set_outcome(END_OF_FILE_STATUS, "End of file"); }

  // --- separators -----------------------------------------------------------

  int eat_spaces() {
    int c;
    do {
      c = take();
    } while (c == ' ' || c == '\t' || c == '\r');
    push_back(c);
    return c;
  }

  void eat_separator() {
    comma_ = false;
    int c = take();
    if (is_blank(c)) {
      eat_spaces();
      c = take();
      if (c == ',') {
        comma_ = true;
        eat_spaces();
        return;
      }
      if (c == ';') {  // after a blank a semicolon acts as a comma
        push_back(',');
        comma_ = true;
        eat_spaces();
        return;
      }
      if (c >= '0') {
        push_back(c);
        return;
      }
    } else if (c >= '0') {
      if (c == ';') {
        fail("Semicolon not allowed as separator with DECIMAL='point'");
        return;
      }
      push_back(c);
      return;
    }
    switch (c) {
      case '\r':
        c = take();
        if (c == END) return;
        if (c != '\n') {
          push_back(c);  // a lone CR is dropped
          return;
        }
        [[fallthrough]];
      case '\n':
        skip_line_ends_and_comment_lines();
        return;
      case '!':
        skip_line();
        return;
      case ',':
        comma_ = true;
        eat_spaces();
        return;
      case '/':
        complete_ = true;
        return;
      default:
        push_back(c);
        return;
    }
  }

  void skip_line_ends_and_comment_lines() {
    for (;;) {
      const int c = take();
      if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
      if (c == '!') {  // only blanks since the line feed: a comment line
        skip_line();
        continue;
      }
      push_back(c);
      return;
    }
  }

  void finish_separator() {
    for (;;) {
      eat_spaces();
      const int c = take();
      if (c == '\n' || c == '\r') continue;
      if (c == '!') {
        skip_line();
        continue;
      }
      if (c == ',') {
        if (comma_) {
          push_back(c);
          return;
        }
        if (eat_spaces() == '\n') continue;
        return;
      }
      if (c == '/') {
        complete_ = true;
        return;
      }
      push_back(c);
      return;
    }
  }

  // --- group and items ---------------------------------------------------------

  void find_group() {
    for (;;) {
      int c = take();
      if (c == END) {
        end_of_file();
        return;
      }
      if (c == '!') {
        skip_line();
        continue;
      }
      if (c != '&' && c != '$') continue;
      bool matched = true;
      for (char g : group_) {
        if (lower(take()) != g) {  // the mismatching character is consumed
          matched = false;
          break;
        }
      }
      if (!matched) continue;
      c = take();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '!') {
        push_back(c);
        return;
      }
      if (c == ',' || c == ';') {
        fail("Non blank after namelist name not allowed");
        return;
      }
      push_back(c);  // a longer name: not this group
    }
  }

  // Runs the separator steps that may stand before a name, an "=" or a value;
  // false when the group's terminator was met or the read stopped.
  [[nodiscard]] bool separator_then_line_end(bool full) {
    if (full) {
      eat_separator();
    } else {
      eat_spaces();
    }
    if (stopped_ || complete_) return false;
    if (line_end_) finish_separator();
    return !stopped_ && !complete_;
  }

  void item() {
    if (!separator_then_line_end(true)) return;
    const int c = take();
    switch (c) {
      case END:
        end_of_file();
        return;
      case '=': {
        const int next = take();
        if (next == '?') return;
        if (next == END) {
          end_of_file();
        } else {
          fail("namelist read: misplaced = sign");
        }
        return;
      }
      case '?':
        return;
      case '&':
      case '$':
        for (char e : std::string_view("end")) {
          if (lower(take()) != e) {
            fail("namelist not terminated with / or &end");
            return;
          }
        }
        complete_ = true;
        return;
      case '/':
        complete_ = true;
        return;
      default:
        assignment(c);
        return;
    }
  }

  void assignment(int first) {
    const namelist_variable* variable = read_name(first);
    if (variable == nullptr) return;
    const std::string_view name = variable->name;
    if (!separator_then_line_end(true)) return;
    const int c = take();
    if (c == END) {
      end_of_file();
      return;
    }
    if (c != '=') {
      fail("Equal sign must follow namelist object name " + std::string(name));
      return;
    }
    repeat_ = 0;
    ++item_;
    if (!separator_then_line_end(false)) return;
    const bool abandoned =
        variable->kind == namelist_kind::real64 ? read_real(*variable) : read_integer(*variable);
    if (stopped_ || abandoned) return;
    if (repeat_ >= 2) fail("Repeat count too large for namelist object " + std::string(name));
  }

  // Null when the read stopped.
  [[nodiscard]] const namelist_variable* read_name(int c) {
    // A name longer than every variable's cannot match, and the message shows
    // fewer characters than this; the rest need not be kept.
    const std::size_t keep = std::max(longest_name_ + 1, MESSAGE_LENGTH);
    std::string name;
    do {
      if (!is_separator(c) && name.size() < keep) name += static_cast<char>(lower(c));
      c = take();
      if (c == END) {
        end_of_file();
        return nullptr;
      }
    } while (c != '=' && c != ' ' && c != '\t' && c != '(' && c != '%');
    push_back(c);
    const auto found = std::find_if(variables_.begin(), variables_.end(),
                                    [&](const namelist_variable& v) { return v.name == name; });
    if (found == variables_.end()) {
      fail("Cannot match namelist object name " + name);
      return nullptr;
    }
    if (c == '(') {
      fail("Qualifier for a scalar or non-character namelist object " + name);
      return nullptr;
    }
    if (c == '%') {
      fail("Attempt to get derived component for " + name);
      return nullptr;
    }
    return &*found;
  }

  // --- values -----------------------------------------------------------------
  // The value readers return true when the value was abandoned: the character
  // that did not fit is pushed back and starts the next item.

  [[nodiscard]] bool abandon(int c) {
    if (c == END) {
      end_of_file();
    } else {
      push_back(c);
    }
    return true;
  }

  [[nodiscard]] bool null_value(int c) {
    push_back(c);
    eat_separator();
    return false;
  }

  // Sets the repeat count from its digits; false when the read stopped.
  [[nodiscard]] bool set_repeat_count(std::string_view digits) {
    std::int64_t r = 0;
    for (char d : digits) r = std::min(REPEAT_LIMIT + 1, r * 10 + (d - '0'));
    if (r == 0) {
      fail_item("Zero repeat count in item ", " of list input");
    } else if (r > REPEAT_LIMIT) {
      fail_item("Repeat count overflow in item ", " of list input");
    }
    if (stopped_) return false;
    repeat_ = r;
    return true;
  }

  [[nodiscard]] bool read_real(const namelist_variable& variable) {
    real_text t;
    int c = take();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/' || c == '!') {
      return null_value(c);
    }
    if (is_sign(c)) {
      t.negative = c == '-';
      return real_after_sign(variable, t, take());
    }
    if (starts_infinity_or_nan(c)) return infinity_or_nan(variable, c, false);
    if (!is_digit(c) && c != '.') return abandon(c);
    t.collect(c);
    // The digits so far may be a repeat count.
    for (;;) {
      c = take();
      if (is_digit(c)) {
        t.collect(c);
      } else if (c == '.') {
        if (t.point) return abandon(c);
        return real_fraction(variable, t.collect(c));
      } else if (is_exponent_letter(c)) {
        return real_exponent_letter(variable, t);
      } else if (is_sign(c)) {
        t.text += 'e';
        t.text += static_cast<char>(c);
        return real_exponent_digits(variable, t, take());
      } else if (c == '*') {
        if (t.point) return abandon(c);
        return real_after_repeat_count(variable, t);
      } else if (ends_number(c)) {
        return real_complete(variable, t, c);
      } else {
        return abandon(c);
      }
    }
  }

  struct real_text {
    std::string text;  // normalised: digits, ".", "e", exponent sign and digits
    bool negative = false;
    bool point = false;
    bool mantissa_digit = false;
    real_text& collect(int c) {
      if (c == '.') {
        point = true;
      } else {
        mantissa_digit = true;
      }
      text += static_cast<char>(c);
      return *this;
    }
  };

  [[nodiscard]] bool real_after_repeat_count(const namelist_variable& variable, real_text& t) {
    if (!set_repeat_count(t.text)) return false;
    t = real_text{};
    int c = take();
    if (is_separator(c)) return null_value(c);
    if (is_sign(c)) {
      t.negative = c == '-';
      c = take();
    }
    return real_after_sign(variable, t, c);
  }

  // A value from its first character after the sign, if any: no repeat
  // count can follow.
  [[nodiscard]] bool real_after_sign(const namelist_variable& variable, real_text& t, int c) {
    if (is_digit(c) || c == '.') return real_fraction(variable, t.collect(c));
    if (starts_infinity_or_nan(c)) return infinity_or_nan(variable, c, t.negative);
    return abandon(c);
  }

  [[nodiscard]] bool real_fraction(const namelist_variable& variable, real_text& t) {
    for (;;) {
      const int c = take();
      if (is_digit(c)) {
        t.collect(c);
      } else if (c == '.') {
        if (t.point) return abandon(c);
        t.collect(c);
      } else if (is_exponent_letter(c)) {
        return real_exponent_letter(variable, t);
      } else if (is_sign(c)) {  // 1.0-3 is 1.0e-3
        t.text += 'e';
        t.text += static_cast<char>(c);
        return real_exponent_digits(variable, t, take());
      } else if (ends_number(c)) {
        return real_complete(variable, t, c);
      } else {
        return abandon(c);
      }
    }
  }

  [[nodiscard]] bool real_exponent_letter(const namelist_variable& variable, real_text& t) {
    t.text += 'e';
    int c = take();
    if (is_sign(c)) {
      t.text += static_cast<char>(c);
      c = take();
    }
    return real_exponent_digits(variable, t, c);
  }

  [[nodiscard]] bool real_exponent_digits(const namelist_variable& variable, real_text& t, int c) {
    if (!is_digit(c)) {
      if (c == END) {
        end_of_file();
      } else {
        fail_item("Bad real number in item ", " of list input");
      }
      return false;
    }
    for (;;) {
      t.text += static_cast<char>(c);
      c = take();
      if (is_digit(c)) continue;
      if (ends_number(c)) return real_complete(variable, t, c);
      return abandon(c);
    }
  }

  [[nodiscard]] bool real_complete(const namelist_variable& variable, const real_text& t, int c) {
    push_back(c);
    eat_separator();
    if (stopped_) return false;
    // A mantissa without digits ("." or ".e5") has no value to convert.
    if (!t.mantissa_digit) {
      fail("Error during floating point read");
      return false;
    }
    double value = 0.0;
    const char* begin = t.text.data();
    const char* end = begin + t.text.size();
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ec == std::errc::result_out_of_range) {
      value = out_of_range_value(t.text, false);
    } else if (r.ec != std::errc{} || r.ptr != end) {
      fail("Error during floating point read");
      return false;
    }
    assign(variable, t.negative ? -value : value);
    return false;
  }

  [[nodiscard]] bool infinity_or_nan(const namelist_variable& variable, int first, bool negative) {
    // Everything taken from the first letter on is kept for a second look,
    // except the blanks and line ends skipped after the word.
    std::string kept(1, static_cast<char>(first));
    auto keep = [&](int c) {
      if (c != END && kept.size() < LOOK_BACK_LENGTH) kept += static_cast<char>(c);
    };
    auto take_kept = [&] {
      const int c = take();
      keep(c);
      return c;
    };
    // Takes the given letters in either case; false at the first that does
    // not fit.
    auto letters = [&](std::string_view word) {
      for (char w : word) {
        if (lower(take_kept()) != w) return false;
      }
      return true;
    };
    // Abandons with look-back: the kept characters are read again, from the
    // first letter on; a sign before the word is dropped. Whatever ended the
    // word (a line feed included) is among them, and the end of the file
    // repeats after them.
    auto give_up = [&] {
      give_back(std::move(kept));
      return true;
    };
    const bool nan = lower(first) == 'n';
    int c;
    if (!nan) {
      if (!letters("nf")) return give_up();
      c = take();
      if (lower(c) == 'i') {
        keep(c);
        if (!letters("nity")) return give_up();
        c = take();
      }
    } else {
      if (!letters("an")) return give_up();
      c = take();
      if (c == '(') {
        keep(c);
        do {
          c = take_kept();
          if (c == END) return abandon(c);  // no ")" came: the read is cut off
          if (is_separator(c)) return give_up();
        } while (c != ')');
        c = take();
      }
    }
    // c, the character after the word, is not kept yet.
    switch (c) {
      case ',':
      case '/':
      case '\t':
      case ';':
      case '!':
      case END:
        break;
      case '\n':
      case ' ':
      case '\r':
        do {
          c = take();
        } while (c == '\n' || c == '\r' || c == ' ');
        // After blanks or line ends the end of the file does not take the
        // value: the read is cut off.
        if (c == END) return abandon(c);
        if (c == '=') {  // the word was the next item's name
          keep(c);
          return give_up();
        }
        break;
      default:
        keep(c);
        return give_up();
    }
    push_back(c);
    eat_separator();
    if (stopped_) return false;
    const double magnitude =
        nan ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    assign(variable, std::copysign(magnitude, negative ? -1.0 : 1.0));
    return false;
  }

  [[nodiscard]] bool read_integer(const namelist_variable& variable) {
    int c = take();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/' || c == ';' ||
        c == '!') {
      return null_value(c);
    }
    std::string digits;
    bool negative = false;
    if (is_sign(c)) {
      negative = c == '-';
      return integer_digits(variable, negative, take());
    }
    if (!is_digit(c)) return abandon(c);
    digits += static_cast<char>(c);
    for (;;) {
      c = take();
      if (is_digit(c)) {
        digits += static_cast<char>(c);
      } else if (c == '*') {
        if (!set_repeat_count(digits)) return false;
        c = take();
        if (is_separator(c)) return null_value(c);
        if (is_sign(c)) {
          negative = c == '-';
          c = take();
        }
        return integer_digits(variable, negative, c);
      } else if (ends_number(c)) {
        return integer_complete(variable, negative, digits, c);
      } else {
        return abandon(c);
      }
    }
  }

  [[nodiscard]] bool integer_digits(const namelist_variable& variable, bool negative, int c) {
    if (!is_digit(c)) return abandon(c);
    std::string digits;
    for (;;) {
      digits += static_cast<char>(c);
      c = take();
      if (is_digit(c)) continue;
      if (ends_number(c)) return integer_complete(variable, negative, digits, c);
      return abandon(c);
    }
  }

  [[nodiscard]] bool integer_complete(const namelist_variable& variable, bool negative,
                                      std::string_view digits, int c) {
    push_back(c);
    eat_separator();
    if (stopped_) return false;
    const std::int64_t limit = negative ? 2147483648 : 2147483647;
    std::int64_t magnitude = 0;
    for (char d : digits) magnitude = std::min(limit + 1, magnitude * 10 + (d - '0'));
    if (magnitude > limit) {
      fail_item("Integer overflow while reading item ");
      return false;
    }
    assign(variable, static_cast<std::int32_t>(negative ? -magnitude : magnitude));
    return false;
  }

  static void assign(const namelist_variable& variable, double value) {
    if (variable.kind == namelist_kind::real64) *static_cast<double*>(variable.storage) = value;
  }
  static void assign(const namelist_variable& variable, std::int32_t value) {
    if (variable.kind == namelist_kind::int32)
      *static_cast<std::int32_t*>(variable.storage) = value;
  }

  std::FILE* file_;
  std::string_view group_;
  std::span<const namelist_variable> variables_;
  std::size_t longest_name_ = 0;

  int slot_ = EMPTY_SLOT;
  std::string replay_;  // look-back characters given back, taken before the file
  std::size_t replay_pos_ = 0;
  bool at_end_ = false;

  bool line_end_ = false;  // the character taken last was a line feed or the end
  bool comma_ = false;     // eat_separator consumed a comma
  bool complete_ = false;  // the group's terminator has been read
  std::int64_t item_ = 0;  // assignments started in this read
  std::int64_t repeat_ = 0;

  bool stopped_ = false;
  namelist_result result_;
};

}  // namespace

namelist_result namelist_read(std::FILE* file, std::string_view group,
                              std::span<const namelist_variable> variables) {
  return reader(file, group, variables).read();
}

}  // namespace quellan
