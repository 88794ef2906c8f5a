#pragma once
// Size rules of the toolbar window, in logical pixels.
#include <optional>

#include "core/toolbar/window_handle.h"

namespace ombrix {

struct WindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const WindowSize&) const = default;
};

WindowSize toolbar_size(const std::optional<Monitor>& monitor, bool expanded, std::optional<double> collapsed_height);

}  // namespace ombrix
