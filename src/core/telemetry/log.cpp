#include "core/telemetry/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <simdjson.h>

#include "core/telemetry/event_reader.h"
#include "core/telemetry/file_ops.h"
#include "core/telemetry/unicode_text.h"

namespace ombrix {

namespace {

using telemetry_detail::os_error;

// One lock per log file for the whole process, found by the file's resolved path.
std::mutex& lock_for(const std::filesystem::path& path) {
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ignored;
    auto key = std::filesystem::weakly_canonical(path, ignored);
    if (key.empty()) key = path;
    std::lock_guard guard(registry_lock);
    auto& lock = locks[key.string()];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Calls `visit` with each line that may hold a record: line feeds end lines, one carriage return
// before a line feed is dropped, blank lines are skipped, and so is a last line without its line feed
// (an append that was cut short, or one still being written).
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_blank(line)) visit(line);
        start = end + 1;
    }
}

class LineReader {
public:
    // The parsed record, or nothing when the line is not one (bad JSON, bad UTF-8, bad shape).
    // `line` must be followed in memory by simdjson's padding; lines of a PaddedText are.
    std::optional<simdjson::dom::element> record(std::string_view line) {
        auto parsed = parser_.parse(line.data(), line.size(), false);
        if (parsed.error()) return std::nullopt;
        if (telemetry_detail::event_shape_error(parsed.value())) return std::nullopt;
        return parsed.value();
    }

private:
    simdjson::dom::parser parser_;
};

Result<telemetry_detail::PaddedText> read_log_text(const std::filesystem::path& path) {
    auto text = telemetry_detail::read_padded(path, simdjson::SIMDJSON_PADDING);
    if (!text) return fail("Could not read log: " + text.error());
    return text;
}

// The event types each category keeps; any other category keeps every event.
std::optional<std::vector<std::string_view>> category_types(const std::optional<std::string>& category) {
    if (!category) return std::nullopt;
    if (*category == "tokens") return std::vector<std::string_view>{"token_tick"};
    if (*category == "threats") return std::vector<std::string_view>{"port_blocked", "injection_blocked"};
    if (*category == "signatures") return std::vector<std::string_view>{"agent_signature"};
    return std::nullopt;
}

class ModelFilter {
public:
    explicit ModelFilter(const std::optional<std::string>& filter) {
        if (filter && !filter->empty()) needle_ = lower_case(*filter);
    }

    bool keeps(std::string_view model) {
        if (!needle_) return true;
        // Logs hold few distinct models; lower-case each once per read.
        auto found = verdicts_.find(model);
        if (found != verdicts_.end()) return found->second;
        const bool keep = lower_case(model).find(*needle_) != std::string::npos;
        verdicts_.emplace(std::string(model), keep);
        return keep;
    }

private:
    std::optional<std::string> needle_;
    std::map<std::string, bool, std::less<>> verdicts_;
};

}  // namespace

Result<std::filesystem::path> TelemetryLog::log_path() const {
    if (data_dir_.empty()) return fail("No app data directory: the per-user data folder is unknown");
    std::error_code error;
    std::filesystem::create_directories(data_dir_, error);
    if (error) return fail("Could not create " + utf8_lossy(data_dir_.string()) + ": " + error.message());
    return data_dir_ / kTelemetryFileName;
}

Result<std::vector<TelemetryEvent>> TelemetryLog::read_all_at(const std::filesystem::path& path) const {
    std::vector<TelemetryEvent> events;
    if (!file_exists(path)) return events;
    auto text = read_log_text(path);
    if (!text) return Failure{text.error()};
    LineReader reader;
    for_each_line(text->text(), [&](std::string_view line) {
        if (auto record = reader.record(line)) events.push_back(telemetry_detail::read_checked_event(*record));
    });
    return events;
}

Result<std::vector<TelemetryEvent>> TelemetryLog::read_all() const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    return read_all_at(*path);
}

Status TelemetryLog::write_all_unlocked(const std::filesystem::path& path,
                                        const std::vector<TelemetryEvent>& events) const {
    std::string content;
    for (const auto& event : events) {
        auto line = to_log_line(event);
        if (!line) return Failure{line.error()};
        content += *line;
        content += '\n';
    }
    auto replaced = telemetry_detail::replace_durably(path, content);
    if (!replaced) return fail("Could not write log: " + replaced.error());
    return done();
}

Status TelemetryLog::write_all(const std::vector<TelemetryEvent>& events) const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    std::lock_guard guard(lock_for(*path));
    return write_all_unlocked(*path, events);
}

namespace {

// A file whose last byte is not a line feed ends in a cut-short line; the next record must not be
// glued onto it.
bool ends_mid_line(int fd, off_t size) {
    if (size == 0) return false;
    char last = '\n';
    return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

Status TelemetryLog::append(const std::vector<TelemetryEvent>& events) const {
    if (events.empty()) return done();
    auto path = log_path();
    if (!path) return Failure{path.error()};
    std::lock_guard guard(lock_for(*path));

    const int fd = ::open(path->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail("Could not open log: " + os_error(errno));
    struct stat info {};
    bool fresh_line_needed = ::fstat(fd, &info) == 0 && ends_mid_line(fd, info.st_size);
    for (const auto& event : events) {
        auto line = to_log_line(event);
        if (!line) {
            ::close(fd);
            return Failure{line.error()};
        }
        std::string record = fresh_line_needed ? "\n" + *line : std::move(*line);
        record += '\n';
        fresh_line_needed = false;
        if (!telemetry_detail::write_fully(fd, record)) {
            const int error_number = errno;
            ::close(fd);
            return fail("Could not append: " + os_error(error_number));
        }
    }
    const bool sized = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!sized) return done();
    return trim_if_due(*path, static_cast<std::uintmax_t>(info.st_size));
}

Status TelemetryLog::trim_if_due(const std::filesystem::path& path, std::uintmax_t size) const {
    if (size <= kTelemetryTrimBytes) return done();
    auto events = read_all_at(path);
    if (!events) return Failure{events.error()};
    if (events->size() <= kTelemetryKeepEvents) return done();
    events->erase(events->begin(), events->end() - static_cast<std::ptrdiff_t>(kTelemetryKeepEvents));
    return write_all_unlocked(path, *events);
}

Result<TelemetryPage> TelemetryLog::read_page(const TelemetryQuery& query) const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    TelemetryPage page;
    if (!file_exists(*path)) return page;
    auto text = read_log_text(*path);
    if (!text) return Failure{text.error()};

    // The filters are judged while each line's parse is current (its strings live in the parser);
    // only the kept lines' text is held, to page through newest first afterwards.
    LineReader reader;
    ModelFilter model_filter(query.model_filter);
    const auto types = category_types(query.category);
    std::vector<std::string_view> kept;
    for_each_line(text->text(), [&](std::string_view line) {
        auto record = reader.record(line);
        if (!record) return;
        const auto fields = telemetry_detail::read_filter_fields(*record);
        if (!model_filter.keeps(fields.model)) return;
        if (types && std::find(types->begin(), types->end(), fields.event_type) == types->end()) return;
        kept.push_back(line);
    });

    page.total = kept.size();
    for (std::uint64_t index = query.offset; index < kept.size() && index - query.offset < query.limit; ++index) {
        const auto line = kept[kept.size() - 1 - index];
        page.rows.push_back(telemetry_detail::read_checked_event(*reader.record(line)));
    }
    return page;
}

Status TelemetryLog::delete_event(const std::string& id) const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    std::lock_guard guard(lock_for(*path));
    auto events = read_all_at(*path);
    if (!events) return Failure{events.error()};
    std::erase_if(*events, [&](const TelemetryEvent& event) { return event.id == id; });
    return write_all_unlocked(*path, *events);
}

Status TelemetryLog::clear() const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    std::lock_guard guard(lock_for(*path));
    if (!file_exists(*path)) return done();
    if (::unlink(path->c_str()) != 0) return fail("Could not clear log: " + os_error(errno));
    return done();
}

Result<std::string> TelemetryLog::file_path_text() const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    return utf8_lossy(path->string());
}

}  // namespace ombrix
