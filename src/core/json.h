#pragma once
// Answers keep the member order their records declare, so the core writes ordered JSON.
#include <nlohmann/json.hpp>

namespace ombrix {
using Json = nlohmann::ordered_json;
}
