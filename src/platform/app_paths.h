#pragma once
#include "core/paths.h"

namespace ombrix {
// The per-user data folder (named after the bundle identifier) and the resource folder: beside the
// binary in a build tree, inside the bundle on macOS.
AppPaths resolve_app_paths();
}
