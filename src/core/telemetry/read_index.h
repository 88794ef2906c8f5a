#pragma once
// Where the log's records are, for paging and filtering without reading the whole log each time.
//
// Typing in the model filter reads a page per key press; parsing every line of a full log for each
// one costs several times what the page itself does. So the first read of a file notes, for every
// readable record, where its line is and the two fields the filters look at, and later reads of the
// unchanged file use that note and parse only the lines of the page. Any change of the file (an
// append, a rewrite, another file renamed over it) gives it another identity. A file that only grew
// (the same file, its indexed part unchanged as far as samples of its first and last bytes tell) has
// only its new lines indexed; anything else is indexed anew, unless this process wrote it and noted
// its index while writing (the log's own rewrites: trims and deletes).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/telemetry/event.h"

namespace ombrix::telemetry_detail {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    static FileIdentity of(const struct stat& info);
    bool operator==(const FileIdentity&) const = default;
};

struct IndexedRecord {
    std::uint64_t offset = 0;  // of the record's line in the file
    std::uint32_t length = 0;
    std::uint32_t model = 0;  // position in ReadIndex::models
    std::uint32_t type = 0;   // position in ReadIndex::types
};

struct ReadIndex {
    FileIdentity identity;
    std::vector<IndexedRecord> records;  // file order
    std::vector<std::string> models;     // each distinct `model` once
    std::vector<std::string> types;      // each distinct `event_type` once
    // The bytes read up to the end of the last whole line; a later append is read from here.
    std::uint64_t scanned = 0;
    // The first and the last bytes of those, to tell a file that grew from one rewritten.
    std::string head, tail;
};

// Builds an index line by line, the lines in file order.
class IndexBuilder {
public:
    IndexBuilder();
    // Goes on from an index of the file as it was (a copy: the kept one may be in use).
    explicit IndexBuilder(const ReadIndex& from);
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;
    ~IndexBuilder();

    void add(std::uint64_t offset, std::uint32_t length, std::string_view model, std::string_view event_type);
    ReadIndex& index() { return *index_; }
    std::shared_ptr<ReadIndex> finish() { return std::move(index_); }

private:
    struct Names;
    std::shared_ptr<ReadIndex> index_;
    std::unique_ptr<Names> models_, types_;
};

// After a writer of this process replaced the log at `path` by `content` (while holding the log's
// writer lock), keeps the index it built of `content` for the next read: a rewrite of 50 000 events
// need not be parsed a second time. Nothing is kept when the file is not what was written.
void keep_written_index(const std::filesystem::path& path, std::shared_ptr<ReadIndex> index, std::string_view content);

// The log file open for reading pages: the index of exactly the file that is open.
class LogSnapshot {
public:
    // A missing file is an empty log. Failures are the operating system's words.
    static Result<LogSnapshot> open(const std::filesystem::path& path);

    LogSnapshot(LogSnapshot&& other) noexcept;
    LogSnapshot& operator=(LogSnapshot&&) = delete;
    ~LogSnapshot();

    const ReadIndex& index() const { return *index_; }
    // The records' events, each parsed again from its line. Fails, and drops the kept index, when a
    // line no longer holds its record: the file was changed in place without changing its identity.
    Result<std::vector<TelemetryEvent>> events(const std::vector<IndexedRecord>& records) const;

private:
    LogSnapshot(std::filesystem::path path, int fd, std::shared_ptr<const ReadIndex> index)
        : path_(std::move(path)), fd_(fd), index_(std::move(index)) {}

    std::filesystem::path path_;
    int fd_ = -1;
    std::shared_ptr<const ReadIndex> index_;
};

}  // namespace ombrix::telemetry_detail
