// Reader of namelist groups: "&name", assignments "variable = value", and a
// closing "/" (or "&end"). Only scalar 64-bit reals and 32-bit integers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace quellan {

enum class namelist_kind { real64, int32 };

// One entry of a group's variable table.
struct namelist_variable {
  std::string_view name;  // lower case
  namelist_kind kind;
  void* storage;  // double* or std::int32_t*
};

// Status of a read and its message.
struct namelist_result {
  std::int32_t status = 0;  // 0 read, -1 end of file, 5010 input error, else errno
  std::string message;      // without trailing blanks; at most 199 characters
};

// Reads the first group named `group` (lower case) from `file` (opened for
// reading, positioned at its start). Variables not assigned keep their values.
[[nodiscard]] namelist_result namelist_read(std::FILE* file, std::string_view group,
                                            std::span<const namelist_variable> variables);

}  // namespace quellan
