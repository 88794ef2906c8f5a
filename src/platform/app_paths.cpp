#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace ombrix {

namespace {
constexpr const char* kBundleIdentifier = "com.ombrix.toolbar";
}

AppPaths resolve_app_paths() {
    AppPaths paths;
    const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Left empty when the platform names no data folder, so that commands report it instead of
    // writing beside the working directory.
    if (!data_home.isEmpty()) paths.data_dir = std::filesystem::path(data_home.toStdString()) / kBundleIdentifier;
    QDir binary(QCoreApplication::applicationDirPath());
#ifdef __APPLE__
    paths.resource_dir = std::filesystem::path(binary.absoluteFilePath("../Resources").toStdString());
#else
    paths.resource_dir = std::filesystem::path(binary.absoluteFilePath("resources").toStdString());
#endif
    return paths;
}

}  // namespace ombrix
