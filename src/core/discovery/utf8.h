#pragma once
// UTF-8 helpers for text that comes from the file system: names and .env files are bytes, and the
// bus carries text.
#include <string>
#include <string_view>

namespace ombrix {

bool is_valid_utf8(std::string_view bytes);

// The bytes as text: each invalid sequence becomes one U+FFFD replacement character.
std::string utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ombrix
