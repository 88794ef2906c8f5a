#pragma once
// The telemetry log: one file of events, one compact JSON record per line, oldest first.
//
// Changes of one log file (appends, trims, deletes, clearing) are serialised inside the process, so
// an append can never fall between the read and the rewrite of a delete or a trim. Reads take no
// lock: rewrites replace the file by a rename, so a reader sees either the old file or the new one,
// and a line still being appended has no line feed yet and is skipped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/telemetry/event.h"

namespace ombrix {

inline constexpr const char* kTelemetryFileName = "telemetry.jsonl";
// After an append, a file over this many bytes holding more than kTelemetryKeepEvents readable
// events is cut down to the newest kTelemetryKeepEvents.
inline constexpr std::uintmax_t kTelemetryTrimBytes = 10'000'000;
inline constexpr std::size_t kTelemetryKeepEvents = 50'000;

struct TelemetryQuery {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    std::optional<std::string> model_filter;  // case-insensitive substring of `model`; empty keeps all
    std::optional<std::string> category;      // "tokens", "threats", "signatures"; anything else keeps all
};

class TelemetryLog {
public:
    // `data_dir` is the per-user data folder; empty when the platform could not name one.
    explicit TelemetryLog(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    // The log file's path. Creates the data folder (and its parents) on every call.
    Result<std::filesystem::path> log_path() const;
    // Every readable event in file order; a missing file is an empty log. Unreadable lines (blank,
    // not JSON, not valid UTF-8, not a valid record, or a last line without its line feed) are skipped.
    Result<std::vector<TelemetryEvent>> read_all() const;
    // Replaces the whole log by `events` in canonical form.
    Status write_all(const std::vector<TelemetryEvent>& events) const;

    Status append(const std::vector<TelemetryEvent>& events) const;
    Result<TelemetryPage> read_page(const TelemetryQuery& query) const;
    Status delete_event(const std::string& id) const;
    Status clear() const;
    // The path as text for display (bytes that are not UTF-8 shown as U+FFFD).
    Result<std::string> file_path_text() const;

private:
    Status write_all_unlocked(const std::filesystem::path& path, const std::vector<TelemetryEvent>& events) const;
    Result<std::vector<TelemetryEvent>> read_all_at(const std::filesystem::path& path) const;
    Status trim_if_due(const std::filesystem::path& path, std::uintmax_t size) const;

    std::filesystem::path data_dir_;
};

}  // namespace ombrix
