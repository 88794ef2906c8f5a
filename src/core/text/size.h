#pragma once
// A limit's size as its error text says it: whole mebibytes or kibibytes where it is one, else bytes.
#include <cstddef>
#include <string>

namespace ombrix {

inline std::string byte_size_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = 1024 * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace ombrix
