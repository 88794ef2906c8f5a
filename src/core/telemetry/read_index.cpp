#include "core/telemetry/read_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <simdjson.h>

#include "core/files/file_ops.h"
#include "core/telemetry/log_lines.h"

namespace ombrix::telemetry_detail {

using files::os_error;
using files::read_padded;

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The indexes kept for the whole process, one per log file, by the path it was opened with.
class KeptIndexes {
public:
    std::shared_ptr<const ReadIndex> find(const std::filesystem::path& path) {
        std::lock_guard guard(lock_);
        auto found = indexes_.find(path.string());
        return found == indexes_.end() ? nullptr : found->second;
    }
    void keep(const std::filesystem::path& path, std::shared_ptr<const ReadIndex> index) {
        std::lock_guard guard(lock_);
        indexes_[path.string()] = std::move(index);
    }
    void forget(const std::filesystem::path& path) {
        std::lock_guard guard(lock_);
        indexes_.erase(path.string());
    }

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const ReadIndex>> indexes_;
};

KeptIndexes& kept_indexes() {
    static KeptIndexes kept;
    return kept;
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// Numbers each distinct name once; a log holds only a few distinct models and event types.
class Names {
public:
    explicit Names(std::vector<std::string>& names) : names_(names) {}
    std::uint32_t position(std::string_view name) {
        auto found = positions_.find(name);
        if (found != positions_.end()) return found->second;
        const auto position = static_cast<std::uint32_t>(names_.size());
        names_.emplace_back(name);
        positions_.emplace(names_.back(), position);
        return position;
    }

private:
    std::vector<std::string>& names_;
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> positions_;
};

Result<std::shared_ptr<const ReadIndex>> build_index(int fd, const FileIdentity& identity) {
    auto text = read_padded(fd, simdjson::SIMDJSON_PADDING);
    if (!text) return Failure{text.error()};
    auto index = std::make_shared<ReadIndex>();
    index->identity = identity;
    const auto view = text->text();
    index->records.reserve(view.size() / 200);  // records are a couple of hundred bytes
    Names models(index->models);
    Names types(index->types);
    LineReader reader;
    for_each_line(view, [&](std::string_view line) {
        const auto* record = reader.record(line);
        if (!record) return;
        index->records.push_back({static_cast<std::uint64_t>(line.data() - view.data()),
                                  static_cast<std::uint32_t>(line.size()), models.position(record->model()),
                                  types.position(record->event_type())});
    });
    return std::shared_ptr<const ReadIndex>(std::move(index));
}

bool read_fully_at(int fd, char* into, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

Result<LogSnapshot> LogSnapshot::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return LogSnapshot(path, -1, std::make_shared<const ReadIndex>());
        return fail(os_error(errno));
    }
    LogSnapshot snapshot(path, fd, nullptr);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error(errno));
    const auto identity = FileIdentity::of(info);
    if (auto kept = kept_indexes().find(path); kept && kept->identity == identity) {
        snapshot.index_ = std::move(kept);
        return snapshot;
    }
    auto built = build_index(fd, identity);
    if (!built) return Failure{built.error()};
    kept_indexes().keep(path, *built);
    snapshot.index_ = std::move(*built);
    return snapshot;
}

LogSnapshot::LogSnapshot(LogSnapshot&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), index_(std::move(other.index_)) {
    other.fd_ = -1;
}

LogSnapshot::~LogSnapshot() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<TelemetryEvent>> LogSnapshot::events(const std::vector<IndexedRecord>& records) const {
    std::vector<TelemetryEvent> out;
    out.reserve(records.size());
    LineReader reader;
    std::string buffer;
    for (const auto& record : records) {
        buffer.assign(record.length + simdjson::SIMDJSON_PADDING, '\0');
        const auto* fields = read_fully_at(fd_, buffer.data(), record.length, record.offset)
                                 ? reader.record(std::string_view(buffer.data(), record.length))
                                 : nullptr;
        if (!fields) {
            kept_indexes().forget(path_);
            return fail("the file changed while it was read");
        }
        out.push_back(fields->event());
    }
    return out;
}

}  // namespace ombrix::telemetry_detail
