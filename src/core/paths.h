#pragma once
// Folders the application owns, resolved by the platform layer at start.
#include <filesystem>

namespace ombrix {

struct AppPaths {
    std::filesystem::path data_dir;      // per-user data folder, named after the bundle identifier
    std::filesystem::path resource_dir;  // the application's resource folder
};

}  // namespace ombrix
