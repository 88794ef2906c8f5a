#include "core/telemetry/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include <simdjson.h>

#include "core/text/utf8.h"
#include "core/telemetry/event_reader.h"
#include "core/files/file_ops.h"
#include "core/telemetry/log_lines.h"
#include "core/telemetry/read_index.h"
#include "core/text/case.h"

namespace ombrix {

namespace {

using files::os_error;

// One lock per log file for the whole process, found by the file's resolved path.
std::mutex& process_lock_for(const std::filesystem::path& path) {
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

// Writers of one log take the process's lock, then the lock file's, so that appends and rewrites
// from two processes (the window and a script's `ombrix bus`) never interleave: a rewrite that read
// the log before another process appended would otherwise drop that acknowledged event.
class WriterLock {
public:
    static Result<WriterLock> take(const std::filesystem::path& path) {
        std::unique_lock local(process_lock_for(path));
        auto shared = files::lock_beside(path);
        if (!shared) return fail("Could not lock log: " + shared.error());
        return WriterLock(std::move(local), std::move(*shared));
    }

private:
    WriterLock(std::unique_lock<std::mutex> local, files::FileLock shared)
        : local_(std::move(local)), shared_(std::move(shared)) {}
    std::unique_lock<std::mutex> local_;
    files::FileLock shared_;
};

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

using telemetry_detail::for_each_line;
using telemetry_detail::LineReader;

Result<files::PaddedText> read_log_text(const std::filesystem::path& path) {
    auto text = files::read_padded(path, simdjson::SIMDJSON_PADDING);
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

    // Asked once per distinct model of the log's index.
    bool keeps(std::string_view model) const {
        return !needle_ || lower_case(model).find(*needle_) != std::string::npos;
    }

private:
    std::optional<std::string> needle_;
};

// The log's text and the lines of it that hold records (views into the text), in file order.
struct RecordLines {
    files::PaddedText text;
    std::vector<std::string_view> lines;
};

// Reads the log and keeps the record lines `keep` accepts; a missing file has none. `keep` sees each
// record while its parse is current (the record's strings live in the parser).
template <class Keep>
Result<RecordLines> record_lines(const std::filesystem::path& path, LineReader& reader, Keep keep) {
    RecordLines out;
    if (!file_exists(path)) return out;
    auto text = read_log_text(path);
    if (!text) return Failure{text.error()};
    out.text = std::move(*text);
    const auto view = out.text.text();
    out.lines.reserve(view.size() / 128);  // records are a couple of hundred bytes
    for_each_line(view, [&](std::string_view line) {
        auto record = reader.record(line);
        if (record && keep(*record)) out.lines.push_back(line);
    });
    return out;
}

const auto keep_all = [](const telemetry_detail::EventFields&) { return true; };

// Replaces the log by the given record lines, each rewritten in canonical form. The index of what it
// wrote is kept for the next read, which then parses nothing again.
Status write_lines(const std::filesystem::path& path, std::span<const std::string_view> lines, LineReader& reader) {
    std::size_t size = 0;
    for (auto line : lines) size += line.size() + 1;
    std::string content;
    content.reserve(size + size / 8);
    telemetry_detail::IndexBuilder index;
    index.index().records.reserve(lines.size());
    for (auto line : lines) {
        const auto* record = reader.record(line);
        const std::size_t offset = content.size();
        auto written = record->append_log_line(content);
        if (!written) return Failure{written.error()};
        index.add(offset, static_cast<std::uint32_t>(content.size() - offset), record->model(), record->event_type());
        content += '\n';
    }
    auto replaced = files::replace_durably(path, content);
    if (!replaced) return fail("Could not write log: " + replaced.error());
    telemetry_detail::keep_written_index(path, index.finish(), content);
    return done();
}

}  // namespace

Result<std::filesystem::path> TelemetryLog::log_path() const {
    if (data_dir_.empty()) return fail("No app data directory: the per-user data folder is unknown");
    if (auto error = files::ensure_private_folder(data_dir_)) {
        return fail("Could not create " + utf8_lossy(data_dir_.string()) + ": " + error.message());
    }
    return data_dir_ / kTelemetryFileName;
}

Result<std::vector<TelemetryEvent>> TelemetryLog::read_all_at(const std::filesystem::path& path) const {
    LineReader reader;
    auto records = record_lines(path, reader, keep_all);
    if (!records) return Failure{records.error()};
    std::vector<TelemetryEvent> events;
    events.reserve(records->lines.size());
    for (auto line : records->lines) events.push_back(reader.record(line)->event());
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
    content.reserve(events.size() * 256);
    for (const auto& event : events) {
        auto written = append_log_line(content, event);
        if (!written) return Failure{written.error()};
        content += '\n';
    }
    auto replaced = files::replace_durably(path, content);
    if (!replaced) return fail("Could not write log: " + replaced.error());
    return done();
}

Status TelemetryLog::write_all(const std::vector<TelemetryEvent>& events) const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    auto guard = WriterLock::take(*path);
    if (!guard) return Failure{guard.error()};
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
    auto guard = WriterLock::take(*path);
    if (!guard) return Failure{guard.error()};

    const int fd = ::open(path->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, files::kPrivateFileMode);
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
        if (!files::write_fully(fd, record)) {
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
    LineReader reader;
    auto records = record_lines(path, reader, keep_all);
    if (!records) return Failure{records.error()};
    const auto& lines = records->lines;
    if (lines.size() <= kTelemetryKeepEvents) return done();
    return write_lines(path, std::span(lines).last(kTelemetryKeepEvents), reader);
}

namespace {

// For each distinct value of an indexed field, whether the query keeps it.
template <class Keeps>
std::vector<char> verdicts(const std::vector<std::string>& values, Keeps keeps) {
    std::vector<char> out;
    out.reserve(values.size());
    for (const auto& value : values) out.push_back(keeps(value) ? 1 : 0);
    return out;
}

Result<TelemetryPage> read_page_of(const telemetry_detail::LogSnapshot& snapshot, const TelemetryQuery& query) {
    const auto& index = snapshot.index();
    ModelFilter model_filter(query.model_filter);
    const auto types = category_types(query.category);
    const auto model_kept = verdicts(index.models, [&](const std::string& model) { return model_filter.keeps(model); });
    const auto type_kept = verdicts(index.types, [&](const std::string& type) {
        return !types || std::find(types->begin(), types->end(), type) != types->end();
    });

    TelemetryPage page;
    std::vector<telemetry_detail::IndexedRecord> shown;
    for (auto record = index.records.rbegin(); record != index.records.rend(); ++record) {  // newest first
        if (!model_kept[record->model] || !type_kept[record->type]) continue;
        if (page.total >= query.offset && page.total - query.offset < query.limit) shown.push_back(*record);
        ++page.total;
    }
    auto rows = snapshot.events(shown);
    if (!rows) return Failure{rows.error()};
    page.rows = std::move(*rows);
    return page;
}

}  // namespace

Result<TelemetryPage> TelemetryLog::read_page(const TelemetryQuery& query) const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    // A file changed in place under a kept index is read once more, from scratch.
    for (int attempt = 1;; ++attempt) {
        auto snapshot = telemetry_detail::LogSnapshot::open(*path);
        if (!snapshot) return fail("Could not read log: " + snapshot.error());
        auto page = read_page_of(*snapshot, query);
        if (page) return page;
        if (attempt == 2) return fail("Could not read log: " + page.error());
    }
}

Status TelemetryLog::delete_event(const std::string& id) const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    auto guard = WriterLock::take(*path);
    if (!guard) return Failure{guard.error()};
    LineReader reader;
    auto kept = record_lines(*path, reader, [&](const telemetry_detail::EventFields& record) { return record.id() != id; });
    if (!kept) return Failure{kept.error()};
    return write_lines(*path, kept->lines, reader);
}

Status TelemetryLog::clear() const {
    auto path = log_path();
    if (!path) return Failure{path.error()};
    auto guard = WriterLock::take(*path);
    if (!guard) return Failure{guard.error()};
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
