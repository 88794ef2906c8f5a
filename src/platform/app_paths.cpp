#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "core/files/file_ops.h"
#include "core/talkback/commands.h"

namespace ombrix {

namespace {
constexpr const char* kBundleIdentifier = "com.ombrix.toolbar";

bool holds_model(const std::filesystem::path& folder) {
    std::error_code error;
    return !folder.empty() && std::filesystem::is_regular_file(folder / kSpeechModelFile, error);
}

bool is_folder(const std::filesystem::path& folder) {
    std::error_code error;
    return !folder.empty() && std::filesystem::is_directory(folder, error);
}
}  // namespace

std::filesystem::path choose_resource_dir(const std::filesystem::path& beside_binary,
                                          const std::filesystem::path& data_dir,
                                          const std::vector<std::filesystem::path>& system_dirs) {
    std::vector<std::filesystem::path> search{beside_binary, data_dir};
    search.insert(search.end(), system_dirs.begin(), system_dirs.end());
    for (const auto& folder : search) {
        if (holds_model(folder)) return folder;
    }
    if (is_folder(beside_binary)) return beside_binary;
    if (!data_dir.empty()) return data_dir;
    return system_dirs.empty() ? beside_binary : system_dirs.back();
}

AppPaths resolve_app_paths() {
    AppPaths paths;
    const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Left empty when the platform names no data folder, so that commands report it instead of
    // writing beside the working directory.
    if (!data_home.isEmpty()) paths.data_dir = std::filesystem::path(data_home.toStdString()) / kBundleIdentifier;
    // What an earlier version left readable is tightened before anything else is written; a missing
    // folder is made private by the first command that writes to it.
    std::error_code missing;
    if (!paths.data_dir.empty() && std::filesystem::is_directory(paths.data_dir, missing)) files::make_folder_private(paths.data_dir);
    QDir binary(QCoreApplication::applicationDirPath());
#ifdef __APPLE__
    paths.resource_dir = choose_resource_dir(binary.absoluteFilePath("../Resources").toStdString(), paths.data_dir, {});
#else
    // <prefix>/bin/ombrix finds <prefix>/share/ombrix, wherever the package was installed.
    paths.resource_dir = choose_resource_dir(
        binary.absoluteFilePath("resources").toStdString(), paths.data_dir,
        {"/usr/local/share/ombrix", QDir::cleanPath(binary.absoluteFilePath("../share/ombrix")).toStdString()});
#endif
    return paths;
}

}  // namespace ombrix
