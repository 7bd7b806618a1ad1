#include "port.hpp"

#include <algorithm>
#include <cstdlib>

namespace quellan {

namespace {
constexpr std::size_t path_buffer_length = 1024;
constexpr char dir_seps[2] = {'/', '\\'};
}  // namespace

std::int32_t platform() {
  const char* value = std::getenv("PATH");
  const std::string_view path =
      value == nullptr ? std::string_view() : std::string_view(value).substr(0, path_buffer_length);
  const bool slash = path.find('/') != std::string_view::npos;
  const bool backslash = path.find('\\') != std::string_view::npos;
  if (slash && !backslash) return PLATFORM_SLASH;
  if (backslash && !slash) return PLATFORM_BACKSLASH;
  return PLATFORM_UNKNOWN;
}

std::string path_basename(std::string_view path) {
  // Positions from 1, 0 when absent.
  const std::size_t dot = path.rfind('.') + 1;  // npos + 1 == 0
  const std::int32_t code = platform();
  const std::size_t sep = code == PLATFORM_UNKNOWN ? 0 : path.rfind(dir_seps[code - 1]) + 1;
  if (dot < sep + 2) return {};
  std::string stem(path.substr(sep, std::min(dot - 1 - sep, stem_length)));
  // The stem is a blank-padded text whose users drop its trailing blanks, so
  // blanks that end the stem itself ("shot .nml") go with the padding.
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return stem;
}

}  // namespace quellan
