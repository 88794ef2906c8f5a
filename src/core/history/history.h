#pragma once
// The history of runs: every task sent with what each channel answered, kept in one SQLite file in
// the data folder and searchable by the words of the task and of every answer. The records and their
// JSON form are in record.h, the file's format in schema.h, the SQLite layer in sqlite.h.
//
// One connection per store, opened on first use and shared by the worker threads under a mutex.
// A file SQLite reports as damaged is moved aside whole (with its -wal and -shm), a fresh file is
// started and the operation is tried once more; the store keeps a notice of it until taken.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/record.h"
#include "core/result.h"

namespace ombrix {

inline constexpr std::string_view kHistoryFileName = "history.sqlite3";
inline constexpr std::uint64_t kHistoryDefaultLimit = 50;
inline constexpr std::uint64_t kHistoryMaxLimit = 200;
// A search is typed by a person: a few words. Past these it fails at once instead of holding the
// store (and every history command behind it) for seconds.
inline constexpr std::size_t kMaxSearchBytes = 4096;
inline constexpr std::size_t kMaxSearchWords = 64;
inline constexpr const char* kSearchReplaced = "Search stopped: a newer search replaced it";

struct HistoryQuery {
    std::string text;  // plain words; empty (or only separators) matches every run
    std::uint64_t limit = kHistoryDefaultLimit;
    std::uint64_t offset = 0;
};

class HistoryStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `data_dir` is the per-user data folder; nothing is opened or created before the first call.
    explicit HistoryStore(std::filesystem::path data_dir, Clock clock = std::chrono::system_clock::now);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Saves the run in one transaction (all of it or nothing) and answers its id. Ids only grow.
    Result<std::int64_t> save_run(const HistoryRun& run);
    // Runs where every word of the query occurs in the task or in any answer's text or error, the last
    // word also as the start of a word; case and diacritics ignored. A limit above kHistoryMaxLimit is
    // read as kHistoryMaxLimit. Hands over (and clears) the damage notice. Fails with "Search is too
    // long: at most 4 KiB" or "… at most 64 words" past kMaxSearchBytes or kMaxSearchWords, and with
    // kSearchReplaced when a later search began before this one finished (safe to call from any thread).
    Result<HistoryPage> search(const HistoryQuery& query);
    // False when there is no run with this id.
    Result<bool> delete_run(std::int64_t id);
    Status clear();

    std::filesystem::path file_path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The FTS5 expression for the given words (each already one token of the text's tokenizer): each
// quoted as an FTS5 string, joined by AND, the last one a prefix. Empty for no words.
std::string fts_match_expression(const std::vector<std::string_view>& words);

}  // namespace ombrix
