/*
 * Computes the toolbar's logical size from its monitor. The width is the monitor's logical width
 * less 40, capped at 1600. The expanded height is its logical height less 100, at least 600.
 */
#include "core/toolbar/toolbar_size.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {
constexpr double kUnknownScreenWidth = 1400;
constexpr double kUnknownScreenExpandedHeight = 800;
constexpr double kMaxWidth = 1600;
constexpr double kMinExpandedHeight = 600;
constexpr double kDefaultCollapsedHeight = 48;
}  // namespace

WindowSize toolbar_size(const std::optional<Monitor>& monitor, bool expanded, std::optional<double> collapsed_height) {
    double width = kUnknownScreenWidth;
    double expanded_height = kUnknownScreenExpandedHeight;
    // With no monitor or a non-positive scale, the size falls back to 1400 by 800. A 3840×2160
    // monitor at scale 2 gives 1920 − 40 = 1880, capped to 1600, and 1080 − 100 = 980.
    if (monitor && monitor->scale_factor > 0) {
        width = std::min(monitor->physical_width / monitor->scale_factor - 40, kMaxWidth);
        expanded_height = std::max(monitor->physical_height / monitor->scale_factor - 100, kMinExpandedHeight);
    }
    if (expanded) return {width, expanded_height};
    // The collapsed height supplied by the caller is rounded up, so 47.2 becomes 48; otherwise the
    // height is 48.
    return {width, collapsed_height ? std::ceil(*collapsed_height) : kDefaultCollapsedHeight};
}

}  // namespace ombrix
