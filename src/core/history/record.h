#pragma once
// A saved run as it crosses the bus. Each record is described once, member by member (record.cpp): the
// shape the page's types are generated from, the check and reading of a run the page sends, and the
// JSON the page reads back all come from that description, so they cannot drift apart.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bus/shape.h"
#include "core/json.h"
#include "core/result.h"

namespace ombrix {

struct HistoryAnswer {
    std::string channel;
    std::string model;
    std::optional<std::string> text;   // what the model answered
    std::optional<std::string> error;  // why it did not; normally exactly one of the two is set
    std::uint64_t total_tokens = 0;
    std::uint64_t latency_ms = 0;
    // What kind of failure `error` is ("blocked", "noKey", …, failure_kind's names and the page's own),
    // for an answer that failed. Older runs and older pages have none, so the member may be absent.
    std::optional<std::string> kind;
};

// A run as the page hands it over: the task as sent and each channel's outcome, in column order.
struct HistoryRun {
    std::string task;
    std::vector<HistoryAnswer> answers;
};

struct SavedRun {
    std::int64_t id = 0;
    std::int64_t saved_at_ms = 0;  // milliseconds since 1970 UTC
    HistoryRun run;
};

struct HistoryPage {
    std::uint64_t total = 0;     // runs matching the query
    std::vector<SavedRun> runs;  // newest first, the page asked for
    // Set once after a damaged file was moved aside, then cleared.
    std::optional<std::string> notice;
};

// HistoryRunInput, the run history_save_run is handed: {task, answers: [HistoryAnswer]}.
Shape history_run_input_shape();
// HistorySearchResult, a page of saved runs: {total, runs: [HistoryRun], notice}, a HistoryRun being
// {id, savedAt, task, answers}.
Shape history_page_shape();

// Reads a run sent over the bus; the failure names the bad or missing field in the reader's words.
// Members the record does not declare are ignored.
Result<HistoryRun> run_from_json(const Json& value);
Json to_json(const SavedRun& run);
Json to_json(const HistoryPage& page);

// "2026-03-01T12:34:56.789Z".
std::string iso_utc_millis(std::int64_t ms_since_epoch);

}  // namespace ombrix
