/*
 * Keeps, per log path, an index of where each readable record's line sits in the file and which
 * model and event type it names, so that pages can be read without parsing the whole log.
 * LogSnapshot::open stats the opened file and compares its FileIdentity with the index kept in the
 * process-wide KeptIndexes. An equal identity reuses that index. A file that only grew is extended
 * by extend_index from byte `scanned` onward. Anything else is rebuilt by build_index, and the
 * result is stored back. keep_written_index lets this process's own rewrites seed that store, and
 * events() re-reads each record by offset through the snapshot's descriptor.
 */
#include "core/telemetry/read_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <simdjson.h>

#include "core/files/file_ops.h"
#include "core/telemetry/log_lines.h"

namespace ombrix::telemetry_detail {

using files::os_error;
using files::read_padded;

namespace {

// Collapses a timespec into one count so FileIdentity can compare times with ==; for example, 2 s
// and 5 ns gives 2000000005.
std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The indexes kept for the whole process, one per log file, by the path it was opened with.
class KeptIndexes {
public:
    // Returns a shared pointer, so a snapshot keeps its index alive even after keep or forget
    // replaces the entry.
    std::shared_ptr<const ReadIndex> find(const std::filesystem::path& path) {
        std::lock_guard guard(lock_);
        auto found = indexes_.find(path.string());
        return found == indexes_.end() ? nullptr : found->second;
    }
    void keep(const std::filesystem::path& path, std::shared_ptr<const ReadIndex> index) {
        std::lock_guard guard(lock_);
        // Keyed by the path's string, so two spellings of the same file (a/b and ./a/b) are
        // separate entries.
        indexes_[path.string()] = std::move(index);
    }
    void forget(const std::filesystem::path& path) {
        std::lock_guard guard(lock_);
        indexes_.erase(path.string());
    }

private:
    // Each member function takes this lock before touching indexes_.
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const ReadIndex>> indexes_;
};

// A function-local static is built on first use, and C++ makes that first initialisation
// thread-safe.
KeptIndexes& kept_indexes() {
    static KeptIndexes kept;
    return kept;
}

// is_transparent, together with std::equal_to<> in Names, lets positions.find take a string_view
// without building a std::string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// How many bytes of the indexed part's start and end are compared before the index is extended.
constexpr std::size_t kSampleBytes = 4096;

// Text shorter than kSampleBytes is taken whole.
std::string first_bytes(std::string_view text) { return std::string(text.substr(0, kSampleBytes)); }
std::string last_bytes(std::string_view text) {
    // The min keeps the start in range: text of 100 bytes starts at 0; text of 5000 bytes starts
    // at 904.
    return std::string(text.substr(text.size() - std::min(text.size(), kSampleBytes)));
}

// Indexes the whole lines of `text`, which starts at byte `base` of the file.
void index_lines(IndexBuilder& builder, std::string_view text, std::uint64_t base) {
    LineReader reader;
    for_each_line(text, [&](std::string_view line) {
        const auto* record = reader.record(line);
        // Lines the reader cannot turn into a record are left out, so the index may hold fewer
        // records than the file has lines.
        if (!record) return;
        builder.add(base + static_cast<std::uint64_t>(line.data() - text.data()), static_cast<std::uint32_t>(line.size()),
                    record->model(), record->event_type());
    });
    const auto last_feed = text.rfind('\n');
    // `scanned` ends just after the last '\n'. For "a\nbc" at base 0 it is 2, so the unfinished
    // "bc" is read again by the next extension.
    builder.index().scanned = base + (last_feed == std::string_view::npos ? 0 : last_feed + 1);
}

// Declared ahead because bytes_at and extend_index use it before its definition.
bool read_fully_at(int fd, char* into, std::size_t length, std::uint64_t offset);

// What the file holds at [offset, offset + length), or nothing when it cannot be read whole.
std::optional<std::string> bytes_at(int fd, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    if (!read_fully_at(fd, out.data(), length, offset)) return std::nullopt;
    return out;
}

Result<std::shared_ptr<const ReadIndex>> build_index(int fd, const FileIdentity& identity) {
    // Asks for SIMDJSON_PADDING spare bytes after the text, which the record parser reads past the
    // line's end.
    auto text = read_padded(fd, simdjson::SIMDJSON_PADDING);
    if (!text) return Failure{text.error()};
    // An append after the fstat is left for the next read, which sees another size.
    const auto view = text->text().substr(0, static_cast<std::size_t>(identity.size));
    IndexBuilder builder;
    builder.index().records.reserve(view.size() / 200);  // records are a couple of hundred bytes
    index_lines(builder, view, 0);
    auto index = builder.finish();
    index->identity = identity;
    // head and tail are sampled only from whole lines, because an append may still complete the
    // unfinished last line.
    const auto scanned = view.substr(0, static_cast<std::size_t>(index->scanned));
    index->head = first_bytes(scanned);
    index->tail = last_bytes(scanned);
    return std::shared_ptr<const ReadIndex>(std::move(index));
}

// The index of a file that only grew since `kept` was made of it, from its new bytes alone; nothing
// when it did not only grow.
Result<std::shared_ptr<const ReadIndex>> extend_index(int fd, const ReadIndex& kept, const FileIdentity& identity) {
    // Device and inode tell whether the path still names the same file.
    const bool same_file = kept.identity.device == identity.device && kept.identity.inode == identity.inode;
    // An append always makes the file longer; the same size with another time is a rewrite.
    if (!same_file || identity.size <= kept.identity.size || static_cast<std::uint64_t>(identity.size) < kept.scanned) {
        // An empty pointer, unlike a Failure, tells open to rebuild the index instead of failing.
        return std::shared_ptr<const ReadIndex>();
    }
    // A file rewritten in place, or a new one that got the old one's inode, differs in these.
    if (bytes_at(fd, 0, kept.head.size()) != kept.head ||
        bytes_at(fd, kept.scanned - kept.tail.size(), kept.tail.size()) != kept.tail) {
        return std::shared_ptr<const ReadIndex>();
    }
    // The read starts at `scanned`, so it includes any unfinished line from last time. With
    // scanned 1000 and size 1300, it reads 300 bytes from 1000.
    const auto length = static_cast<std::size_t>(static_cast<std::uint64_t>(identity.size) - kept.scanned);
    std::string buffer(length + simdjson::SIMDJSON_PADDING, '\0');
    // A file cut short meanwhile, or unreadable there: it is indexed anew, which names any failure.
    if (!read_fully_at(fd, buffer.data(), length, kept.scanned)) return std::shared_ptr<const ReadIndex>();
    const std::string_view added(buffer.data(), length);
    // Works on a copy of `kept`, so model and type numbers continue where they stopped.
    IndexBuilder builder(kept);
    index_lines(builder, added, kept.scanned);
    auto index = builder.finish();
    index->identity = identity;
    // With no new whole line, `scanned` stays the same and so do the samples.
    if (index->scanned > kept.scanned) {
        const auto scanned_now = added.substr(0, static_cast<std::size_t>(index->scanned - kept.scanned));
        // head only grows while it is shorter than the sample; once it holds 4096 bytes, an append
        // cannot change it.
        if (index->head.size() < kSampleBytes) {
            index->head = first_bytes(index->head + std::string(scanned_now));
        }
        // A full old tail plus 300 new bytes gives the last 4096 of those 4396.
        index->tail = last_bytes(kept.tail + std::string(scanned_now));
    }
    return std::shared_ptr<const ReadIndex>(std::move(index));
}

// pread may return fewer bytes than asked for, so the loop resumes. EINTR is retried; end of file
// (0) or an error gives false. pread leaves the descriptor's own offset unchanged.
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

// Numbers each distinct name once; a log holds only a few distinct models and event types.
struct IndexBuilder::Names {
    // Points into the index owned by the builder; index_ is declared before models_ and types_, so
    // it exists when they are built.
    std::vector<std::string>* names;
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> positions;

    // Seeds the map from an existing list, so a continued index gives known names their old
    // numbers.
    explicit Names(std::vector<std::string>& list) : names(&list) {
        for (std::uint32_t at = 0; at < list.size(); ++at) positions.emplace(list[at], at);
    }
    std::uint32_t position(std::string_view name) {
        auto found = positions.find(name);
        if (found != positions.end()) return found->second;
        const auto position = static_cast<std::uint32_t>(names->size());
        names->emplace_back(name);
        // The map keeps its own copy of the name as key.
        positions.emplace(names->back(), position);
        return position;
    }
};

IndexBuilder::IndexBuilder()
    : index_(std::make_shared<ReadIndex>()),
      models_(std::make_unique<Names>(index_->models)),
      types_(std::make_unique<Names>(index_->types)) {}

IndexBuilder::IndexBuilder(const ReadIndex& from)
    : index_(std::make_shared<ReadIndex>(from)),
      models_(std::make_unique<Names>(index_->models)),
      types_(std::make_unique<Names>(index_->types)) {}

IndexBuilder::~IndexBuilder() = default;

void IndexBuilder::add(std::uint64_t offset, std::uint32_t length, std::string_view model, std::string_view event_type) {
    index_->records.push_back({offset, length, models_->position(model), types_->position(event_type)});
}

// The size must equal content.size(); any other outcome, including a null index, forgets the path
// so the next read rebuilds.
void keep_written_index(const std::filesystem::path& path, std::shared_ptr<ReadIndex> index, std::string_view content) {
    struct stat info {};
    if (!index || ::stat(path.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != content.size()) {
        kept_indexes().forget(path);
        return;
    }
    // The identity comes from a stat taken after the write, so the next open matches it if nothing
    // changed since.
    index->identity = FileIdentity::of(info);
    const auto last_feed = content.rfind('\n');
    // Computed the same way as in index_lines, so a later append is read from the right byte.
    index->scanned = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    const auto scanned = content.substr(0, static_cast<std::size_t>(index->scanned));
    index->head = first_bytes(scanned);
    index->tail = last_bytes(scanned);
    kept_indexes().keep(path, std::move(index));
}

Result<LogSnapshot> LogSnapshot::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file becomes an empty index with fd -1 and is not kept.
        if (errno == ENOENT) return LogSnapshot(path, -1, std::make_shared<const ReadIndex>());
        return fail(os_error(errno));
    }
    // Made before fstat so that its destructor closes the descriptor on each failing return below.
    LogSnapshot snapshot(path, fd, nullptr);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error(errno));
    const auto identity = FileIdentity::of(info);
    auto kept = kept_indexes().find(path);
    // On an exact identity match, the kept index is used without reading any bytes.
    if (kept && kept->identity == identity) {
        snapshot.index_ = std::move(kept);
        return snapshot;
    }
    if (kept) {
        auto extended = extend_index(fd, *kept, identity);
        // A read failure while extending is returned; only the empty-pointer result falls through
        // to a full rebuild.
        if (!extended) return Failure{extended.error()};
        if (*extended) {
            kept_indexes().keep(path, *extended);
            snapshot.index_ = std::move(*extended);
            return snapshot;
        }
    }
    auto built = build_index(fd, identity);
    if (!built) return Failure{built.error()};
    kept_indexes().keep(path, *built);
    snapshot.index_ = std::move(*built);
    return snapshot;
}

LogSnapshot::LogSnapshot(LogSnapshot&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), index_(std::move(other.index_)) {
    // Leaves the moved-from object with -1, so only one destructor closes the descriptor.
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
        // assign reuses the buffer's capacity and keeps the padding zeroed beyond each line.
        buffer.assign(record.length + simdjson::SIMDJSON_PADDING, '\0');
        // A failed read and a line that no longer parses are treated alike, as a changed file.
        const auto* fields = read_fully_at(fd_, buffer.data(), record.length, record.offset)
                                 ? reader.record(std::string_view(buffer.data(), record.length))
                                 : nullptr;
        if (!fields) {
            // Dropping the kept index makes the next open index the file anew.
            kept_indexes().forget(path_);
            return fail("the file changed while it was read");
        }
        out.push_back(fields->event());
    }
    return out;
}

}  // namespace ombrix::telemetry_detail
