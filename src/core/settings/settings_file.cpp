/*
 * Keeps the settings JSON file in the data folder behind a lock taken beside it. read_settings and
 * write_setting each create the folder, take the lock and load the file; a damaged file is renamed
 * aside under a unique name and then treated as empty. write_setting changes one key and writes
 * the whole object back, so keys outside SETTINGS_KEYS that are already in the file survive.
 * peek_setting loads without the lock and gives up on a damaged file.
 */
#include "core/settings/settings_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/files/file_ops.h"
#include "core/json.h"

namespace ombrix {

namespace {

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / SETTINGS_FILE_NAME; }

bool is_known_key(std::string_view key) {
    return std::find(SETTINGS_KEYS.begin(), SETTINGS_KEYS.end(), key) != SETTINGS_KEYS.end();
}

// The file's object: nothing when there is no file, a failure naming why it cannot be used otherwise.
struct Loaded {
    Json object = Json::object();
    std::optional<std::string> damage;  // why the file cannot be used
    bool found = false;
};

Result<Loaded> load(const std::filesystem::path& path) {
    std::error_code missing;
    // A missing file is a clean start with found false. When the existence check itself reports an
    // error, the code falls through to the read.
    if (!std::filesystem::exists(path, missing) && !missing) return Loaded{};
    auto text = files::read_padded(path, 0);
    if (!text) return fail("Could not read settings: " + text.error());
    // Checked before parsing, so an oversized file is moved aside as damaged instead of being
    // parsed.
    if (text->text().size() > SETTINGS_FILE_MAX_BYTES) return Loaded{Json::object(), "file is larger than 8 MiB"};
    auto object = read_json(text->text());
    // Damage comes back as a successful Loaded with `damage` set, so callers can rename the file;
    // only a read error is a failure.
    if (!object) return Loaded{Json::object(), object.error()};
    if (!object->is_object()) return Loaded{Json::object(), "not a JSON object"};
    return Loaded{std::move(*object), std::nullopt, true};
}

// "<path>.damaged-<seconds since 1970>-<process>-<count>": a name no earlier damaged copy holds.
std::filesystem::path aside_name(const std::filesystem::path& path, const SystemClock& clock) {
    // Shared by every call in the process, so two renames within the same second still get
    // different names.
    static std::atomic<unsigned long> count{0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
    std::filesystem::path aside = path;
    aside += ".damaged-" + std::to_string(seconds) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    return aside;
}

// Renames the damaged file out of the way and says so; the page then falls back to its own storage.
Result<std::string> move_aside(const std::filesystem::path& path, const std::string& why, const SystemClock& clock) {
    const auto aside = aside_name(path, clock);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        return fail("Could not move aside damaged settings file " + path.string() + ": " + files::os_error(errno));
    }
    return "Settings file " + path.string() + " was damaged (" + why + ") and moved aside to " + aside.string();
}

Result<Loaded> load_or_move_aside(const std::filesystem::path& path, std::optional<std::string>& notice,
                                  const SystemClock& clock) {
    auto loaded = load(path);
    if (!loaded || !loaded->damage) return loaded;
    auto moved = move_aside(path, *loaded->damage, clock);
    if (!moved) return Failure{moved.error()};
    notice = std::move(*moved);
    // After the rename the caller works from an empty object with found false. A read then reports
    // nothing stored, and a write starts a fresh file.
    return Loaded{};
}

Status make_folder(const std::filesystem::path& data_dir) {
    if (auto error = files::ensure_private_folder(data_dir)) return fail("Could not create " + data_dir.string() + ": " + error.message());
    return done();
}

}  // namespace

Result<SettingsRead> read_settings(const std::filesystem::path& data_dir, const SystemClock& clock) {
    if (auto made = make_folder(data_dir); !made) return Failure{made.error()};
    const auto path = settings_path(data_dir);
    auto lock = files::lock_beside(path);
    if (!lock) return fail("Could not lock settings: " + lock.error());
    SettingsRead read;
    auto loaded = load_or_move_aside(path, read.notice, clock);
    if (!loaded) return Failure{loaded.error()};
    read.stored = loaded->found;
    for (const auto& [key, value] : loaded->object.items()) {
        // Unknown keys and non-text values are left out here but stay in the file.
        if (is_known_key(key) && value.is_string()) read.values.emplace_back(key, value.get<std::string>());
    }
    return read;
}

std::optional<std::string> peek_setting(const std::filesystem::path& data_dir, std::string_view key) {
    // Every write replaces the file whole (replace_durably), so a read needs no lock.
    auto loaded = load(settings_path(data_dir));
    if (!loaded || loaded->damage) return std::nullopt;
    // Unlike read_settings and write_setting, this does not check the key against SETTINGS_KEYS.
    const auto found = loaded->object.find(std::string(key));
    if (found == loaded->object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Status write_setting(const std::filesystem::path& data_dir, const std::string& key,
                     const std::optional<std::string>& value, const SystemClock& clock) {
    // Checked before the folder is made or the lock is taken, so an unknown key touches nothing on
    // disk.
    if (!is_known_key(key)) return fail("Unknown setting " + key);
    if (auto made = make_folder(data_dir); !made) return made;
    const auto path = settings_path(data_dir);
    auto lock = files::lock_beside(path);
    if (!lock) return fail("Could not lock settings: " + lock.error());
    std::optional<std::string> notice;
    auto loaded = load_or_move_aside(path, notice, clock);
    if (!loaded) return Failure{loaded.error()};
    Json& object = loaded->object;
    if (value) object[key] = *value;
    else object.erase(key);
    // The whole object is written while the lock is still held, so another read_settings or
    // write_setting waits and then sees the new contents.
    auto written = files::replace_durably(path, to_json_text(object) + "\n");
    if (!written) return fail("Could not write settings: " + written.error());
    return done();
}

}  // namespace ombrix
