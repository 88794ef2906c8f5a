#pragma once
// Writing JSON text straight into a buffer, in exactly the form nlohmann's compact dump gives, for
// the log's hot paths where building a JSON value first costs more than the write itself.
#include <string>
#include <string_view>

namespace ombrix::telemetry_detail {

// A quoted string: '"', '\\' and control characters escaped, everything else (UTF-8) as is.
void append_json_string(std::string& out, std::string_view text);
// The shortest text that reads back as the same double, always with a fraction or an exponent.
void append_json_float(std::string& out, double value);

}  // namespace ombrix::telemetry_detail
