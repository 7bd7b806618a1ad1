// The host's directory separator and the history file stem of an input name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quellan {

inline constexpr std::int32_t PLATFORM_SLASH = 1;      //!< separator "/"
inline constexpr std::int32_t PLATFORM_BACKSLASH = 2;  //!< separator "\"
inline constexpr std::int32_t PLATFORM_UNKNOWN = -1;   //!< neither could be chosen

//! Length of a stem.
inline constexpr std::size_t stem_length = 128;

//! The separator code, judged from the first 1024 characters of PATH (read
//! anew on each call): the one separator it holds, else PLATFORM_UNKNOWN.
[[nodiscard]] std::int32_t platform();

//! The name after its last separator, up to (not including) its last ".",
//! cut to stem_length characters; empty without a "." after the separator.
//! Returned without trailing blanks (the padded stem as its users see it):
//! callers pad where they need a fixed width.
[[nodiscard]] std::string path_basename(std::string_view path);

}  // namespace quellan
