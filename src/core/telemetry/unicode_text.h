#pragma once
// The two pieces of Unicode text handling the log needs.
#include <string>
#include <string_view>

namespace ombrix {

// Full Unicode lower-casing (not locale-tailored), as the model filter compares names.
std::string lower_case(std::string_view utf8);

// Bytes shown as text: every maximal ill-formed UTF-8 subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ombrix
