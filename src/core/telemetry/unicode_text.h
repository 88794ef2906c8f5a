#pragma once
// Lower-casing for the log's model filter. (UTF-8 repair of displayed paths is core/discovery/utf8.h.)
#include <string>
#include <string_view>

namespace ombrix {

// Full Unicode lower-casing (not locale-tailored), as the model filter compares names.
std::string lower_case(std::string_view utf8);

}  // namespace ombrix
