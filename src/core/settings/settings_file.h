#pragma once
// The durable copy of the page's stored settings and of the on-device account records: one small
// JSON file in the data folder, {"key": "text", ...}, rewritten at once and crash-safe on every
// change. The page's own storage is written by the web engine seconds later, so after a crash this
// copy is the newer one.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"

namespace ombrix {

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
// A settings file is a few kilobytes; anything this large is not one.
inline constexpr std::size_t SETTINGS_FILE_MAX_BYTES = 8 * 1024 * 1024;

// The global hotkey's name ("Ctrl+Alt+Space", or "off"); the shell reads it at start.
inline constexpr std::string_view GLOBAL_HOTKEY_SETTING = "ombrix.global-hotkey";

// The keys the file holds for the page. Others found in the file are kept on rewrite and never read.
inline constexpr std::array<std::string_view, 11> SETTINGS_KEYS{
    "ombrix.grid-connected",   "ombrix.local-endpoints",    "ombrix.siem-webhook-url", "ombrix.custom-blocklist-ports",
    "ombrix.device-accounts",  "ombrix.device-user-tokens", "ombrix-auth",             "ombrix.save-history",
    "ombrix.stream-answers",   "ombrix.selected-channels",  GLOBAL_HOTKEY_SETTING,
};

struct SettingsRead {
    std::vector<std::pair<std::string, std::string>> values;  // known keys with text values, file order
    // A usable file was there: its values are the newest, and a key it lacks was removed.
    bool stored = false;
    // Set when a damaged file was moved aside; says where to.
    std::optional<std::string> notice;
};

// The stored values. A missing file reads as none. A file that is not a JSON object (or is too
// large) is renamed "settings.json.damaged-{seconds since 1970 on `clock`}-{process}-{count}" and reads
// as none, with a notice.
Result<SettingsRead> read_settings(const std::filesystem::path& data_dir,
                                   const SystemClock& clock = std::chrono::system_clock::now);

// One stored text value, for the shell at start-up; nothing when the file, the key or a text value
// is missing, or the file cannot be used. Unlike read_settings it leaves a damaged file where it is,
// so the page's own read still moves it aside and tells the person.
std::optional<std::string> peek_setting(const std::filesystem::path& data_dir, std::string_view key);

// Sets `key` to `value`, or removes it when there is none. Fails with "Unknown setting {key}" for a
// key outside SETTINGS_KEYS; a damaged file is moved aside first, as read_settings does.
Status write_setting(const std::filesystem::path& data_dir, const std::string& key,
                     const std::optional<std::string>& value,
                     const SystemClock& clock = std::chrono::system_clock::now);

}  // namespace ombrix
