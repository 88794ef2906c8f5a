#pragma once
// Unicode case mapping (the log's model filter compares names lower-cased).
#include <string>
#include <string_view>

namespace ombrix {

// Full Unicode lower-casing (not locale-tailored), as the model filter compares names.
std::string lower_case(std::string_view utf8);

}  // namespace ombrix
