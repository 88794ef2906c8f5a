#pragma once
#include <filesystem>
#include <vector>

#include "core/paths.h"

namespace ombrix {

// The per-user data folder (named after the bundle identifier) and the resource folder, see below.
// An existing data folder is made private on the way (0700, its files 0600), whatever the umask.
AppPaths resolve_app_paths();

// The folders that may hold the speech model, in the order they are searched: beside the binary (a
// build tree; the bundle's resources on macOS), the per-user data folder, then `system_dirs` (an
// administrator's folder, then the installed package's share folder). The first that holds the model
// is the resource folder. Without one it is the folder beside the binary when there is one, else the
// per-user data folder, where ombrix-fetch-speech-model puts the model for a user (so a model placed
// there while the app runs is found by the next transcription), else the last system folder.
std::filesystem::path choose_resource_dir(const std::filesystem::path& beside_binary,
                                          const std::filesystem::path& data_dir,
                                          const std::vector<std::filesystem::path>& system_dirs);

}  // namespace ombrix
