// The outcomes the namelist reader may give for arbitrary bytes: a read, an
// end of file, or one of its input errors with its name or item filled in.
// Shared by the random-input tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "namelist.hpp"

namespace namelist_outcomes {

using quellan::namelist_result;
using quellan::namelist_variable;

// Reads group "pneumatic" from `bytes` as the whole file; nothing if the
// bytes cannot be opened as a stream.
inline std::optional<namelist_result> read_pneumatic(std::string bytes,
                                                     std::span<const namelist_variable> table) {
  std::FILE* f = fmemopen(bytes.data(), bytes.size(), "r");
  if (f == nullptr) return std::nullopt;
  namelist_result r = quellan::namelist_read(f, "pneumatic", table);
  std::fclose(f);
  return r;
}

inline bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// "<digits><suffix>" with a positive item number.
inline bool item_then(std::string_view rest, std::string_view suffix) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  return n > 0 && rest[0] != '0' && rest.substr(n) == suffix;
}

inline bool is_variable(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// One of the error texts of the reader, naming one of `names` or an item.
inline bool documented_error(std::string_view m, std::span<const std::string_view> names) {
  for (std::string_view exact :
       {"Non blank after namelist name not allowed", "namelist read: misplaced = sign",
        "namelist not terminated with / or &end", "Error during floating point read",
        "Semicolon not allowed as separator with DECIMAL='point'"}) {
    if (m == exact) return true;
  }
  if (starts_with(m, "Cannot match namelist object name")) return true;
  for (std::string_view with_name :
       {"Qualifier for a scalar or non-character namelist object ",
        "Attempt to get derived component for ", "Equal sign must follow namelist object name ",
        "Repeat count too large for namelist object "}) {
    if (starts_with(m, with_name)) return is_variable(m.substr(with_name.size()), names);
  }
  for (std::string_view with_item : {"Zero repeat count in item ", "Repeat count overflow in item ",
                                     "Bad real number in item "}) {
    if (starts_with(m, with_item)) return item_then(m.substr(with_item.size()), " of list input");
  }
  constexpr std::string_view overflow = "Integer overflow while reading item ";
  if (starts_with(m, overflow)) return item_then(m.substr(overflow.size()), "");
  return false;
}

// A status the reader documents, with its message, for a table of `names`.
inline bool documented(const namelist_result& r, std::span<const std::string_view> names) {
  if (r.message.size() > 199) return false;
  switch (r.status) {
    case 0:
      return true;
    case -1:
      return r.message == "End of file";
    case 5010:
      return documented_error(r.message, names);
    default:
      return false;
  }
}

}  // namespace namelist_outcomes
