/*
 * Exercises TelemetryLog against a real file in a temporary folder: appends, paged and filtered
 * reads, deletes, clears, trimming, reads after outside changes, and error reporting. LogFixture
 * gives every test its own data folder, log path and TelemetryLog. Its page and all_ids helpers
 * turn a failed read into a test failure and an empty result. Tests set up the file either through
 * the log or by writing bytes directly, then compare what the log reads, writes or reports.
 * Queries are given as offset, limit, model filter and category, in that order.
 */
#include "core/telemetry/log.h"

#include <gtest/gtest.h>


#include <fstream>
#include <functional>

#include "support/test_support.h"
#include "telemetry_fixtures.h"

namespace ombrix {
namespace {

using testing::ids_of;
using testing::make_event;
using testing::raw_line;
using testing::read_file;
using testing::write_file;

struct LogFixture : ::testing::Test {
    testing::TempDir temp;
    std::filesystem::path data_dir = temp.path() / "share" / "com.ombrix.toolbar";
    std::filesystem::path file = data_dir / "telemetry.jsonl";
    TelemetryLog log{data_dir};

    // Returns an empty page after a failed read, so the calling test can keep comparing instead of
    // dereferencing an error.
    TelemetryPage page(TelemetryQuery query) {
        auto result = log.read_page(query);
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? *result : TelemetryPage{};
    }
    // Ids come in file order, oldest first, unlike pages, which list newest first.
    std::vector<std::string> all_ids() {
        auto events = log.read_all();
        EXPECT_TRUE(events.ok()) << events.error();
        return events.ok() ? ids_of(*events) : std::vector<std::string>{};
    }
};

using TelemetryLogTest = LogFixture;

TEST_F(TelemetryLogTest, WithoutAFileReadsAnEmptyPageAndClearsWithoutError) {
    auto empty = page({0, 10, {}, {}});
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.total, 0u);
    // An empty page still serialises both keys.
    EXPECT_EQ(to_json(empty).dump(), R"({"rows":[],"total":0})");
    EXPECT_TRUE(log.clear().ok());
    // Clearing a log that never existed succeeds and does not create the file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TelemetryLogTest, AnEmptyAppendTouchesNothingNotEvenTheFolder) {
    ASSERT_TRUE(log.append({}).ok());
    // The two-level data folder does not exist beforehand, so its absence shows the empty append
    // did no file work at all.
    EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST_F(TelemetryLogTest, AppendsOneCanonicalLineEachAndReadsNewestFirst) {
    ASSERT_TRUE(log.append({make_event("A"), make_event("B")}).ok());
    ASSERT_TRUE(log.append({make_event("C")}).ok());
    EXPECT_EQ(read_file(file), *to_log_line(make_event("A")) + "\n" + *to_log_line(make_event("B")) + "\n" +
                                   *to_log_line(make_event("C")) + "\n");
    // Pages list newest first even across separate appends: C, then the batch's B, then A.
    EXPECT_EQ(ids_of(page({0, 10, {}, {}}).rows), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(TelemetryLogTest, SkipsEveryLineThatIsNotARecord) {
    // A record that looks complete but lacks rft_level, which the reader must reject like any
    // other junk line.
    const std::string missing_level =
        R"({"id":"x","created_at":"t","session_id":"s","model":"m","event_type":"e","tokens_consumed":1,"cost_usd":1,"wandb_mode":"L"})";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> ids;  // file order
    } cases[] = {
        {"blank, words and a record without rft_level",
         "\n   \t\n" + raw_line("one") + "\nplain words here\n" + missing_level + "\n" + raw_line("two") + "\n",
         {"one", "two"}},
        {"carriage return before each line feed", raw_line("one") + "\r\n\r\n" + raw_line("two") + "\r\n", {"one", "two"}},
        {"white space around the JSON", "  " + raw_line("one") + " \t\n", {"one"}},
        {"a line of invalid UTF-8 costs only itself",
         raw_line("one") + "\n" + raw_line("bad\xC3\x28") + "\n\xFF\xFE\n" + raw_line("two") + "\n", {"one", "two"}},
        {"a last line without its line feed", raw_line("one") + "\n" + raw_line("two"), {"one"}},
        {"a JSON value that is not an object", "[1,2]\n\"text\"\n" + raw_line("one") + "\n", {"one"}},
    };
    // Each case overwrites the whole file.
    for (const auto& c : cases) {
        write_file(file, c.content);
        EXPECT_EQ(all_ids(), c.ids) << c.name;
        auto read = page({0, 10, {}, {}});
        // The total counts only readable records, so skipped lines never inflate it. A final line
        // that lacks its line feed is skipped even though its JSON is complete.
        EXPECT_EQ(read.total, c.ids.size()) << c.name;
    }
}

TEST_F(TelemetryLogTest, AnAppendAfterACutShortLineStartsOnAFreshLine) {
    // The first 40 bytes of a record, ending mid-line with no line feed.
    const std::string torn = raw_line("torn").substr(0, 40);
    write_file(file, raw_line("one") + "\n" + torn);
    ASSERT_TRUE(log.append({make_event("two")}).ok());
    // The log writes a line feed before its own line, so the torn fragment stays a separate junk
    // line and the new record is readable.
    EXPECT_EQ(read_file(file), raw_line("one") + "\n" + torn + "\n" + *to_log_line(make_event("two")) + "\n");
    EXPECT_EQ(all_ids(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TelemetryLogTest, RewritesDropUnreadableLinesAndWriteEveryLineCanonically) {
    write_file(file, "junk\n" + raw_line("keep") + "\n" + raw_line("bad\xFF") + "\n" +
                         R"({ "id" : "spaced", "created_at":"t","session_id":"s","model":"m","event_type":"e",)"
                         R"("tokens_consumed":3,"cost_usd":1,"rft_level":1,"wandb_mode":"L","metadata":null,"x":1 })" "\n");
    // Deleting an absent id still rewrites the file, and the rewrite is what normalises it here.
    ASSERT_TRUE(log.delete_event("not-there").ok());
    // Only the two records survive. The junk line and the line with id bad are dropped, spaces are
    // removed, 3 becomes 3.0, and the null metadata and unknown key x are gone.
    EXPECT_EQ(read_file(file),
              R"({"id":"keep","created_at":"t","session_id":"s","model":"claude","event_type":"token_tick",)"
              R"("tokens_consumed":1.0,"cost_usd":0.5,"rft_level":2,"wandb_mode":"LOCAL"})" "\n"
              R"({"id":"spaced","created_at":"t","session_id":"s","model":"m","event_type":"e",)"
              R"("tokens_consumed":3.0,"cost_usd":1.0,"rft_level":1,"wandb_mode":"L"})" "\n");
}

TEST_F(TelemetryLogTest, DeleteRemovesEveryEventWithTheExactIdAndCreatesAnEmptyLogWhenThereWasNone) {
    ASSERT_TRUE(log.delete_event("x").ok());
    // Deleting with no file leaves an empty log file behind rather than nothing.
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_file(file), "");

    ASSERT_TRUE(log.append({make_event("a"), make_event("dup"), make_event("Dup"), make_event("dup")}).ok());
    ASSERT_TRUE(log.delete_event("dup").ok());
    // Matching is exact and case-sensitive: both dup copies go and Dup stays.
    EXPECT_EQ(all_ids(), (std::vector<std::string>{"a", "Dup"}));
}

TEST_F(TelemetryLogTest, ClearDeletesTheFileUntilTheNextAppend) {
    ASSERT_TRUE(log.append({make_event("a")}).ok());
    ASSERT_TRUE(log.clear().ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(log.append({make_event("b")}).ok());
    EXPECT_EQ(all_ids(), (std::vector<std::string>{"b"}));
}

TEST_F(TelemetryLogTest, ModelFilterIsACaseInsensitiveUnicodeSubstring) {
    std::vector<TelemetryEvent> events;
    // The model doubles as the id, so results can be read off by model.
    for (const char* model : {"claude", "Claude-3", "grok", "CLAUDE", "ΣΟΦΙΑ", "Straße", "İstanbul"}) {
        events.push_back(make_event(model, model));
    }
    ASSERT_TRUE(log.append(events).ok());
    struct Case {
        std::optional<std::string> filter;
        std::vector<std::string> ids;
    } cases[] = {
        {"CLAU", {"CLAUDE", "Claude-3", "claude"}},
        {"claude-3", {"Claude-3"}},
        {"", {"İstanbul", "Straße", "ΣΟΦΙΑ", "CLAUDE", "grok", "Claude-3", "claude"}},
        {std::nullopt, {"İstanbul", "Straße", "ΣΟΦΙΑ", "CLAUDE", "grok", "Claude-3", "claude"}},
        {"σοφ", {"ΣΟΦΙΑ"}},
        {"ΣΟΦ", {"ΣΟΦΙΑ"}},
        {"STRASSE", {}},  // lower-casing, not case folding
        {"ß", {"Straße"}},
        {"i̇st", {"İstanbul"}},  // İ lower-cases to i + combining dot above
        {" claude", {}},  // no trimming
    };
    // Results stay newest first. An empty filter behaves like no filter, while a leading space is
    // matched literally.
    for (const auto& c : cases) {
        auto read = page({0, 50, c.filter, {}});
        EXPECT_EQ(ids_of(read.rows), c.ids) << c.filter.value_or("<absent>");
        EXPECT_EQ(read.total, c.ids.size()) << c.filter.value_or("<absent>");
    }
}

TEST_F(TelemetryLogTest, CategoryKeepsTheTableTypesAndAnythingElseKeepsAll) {
    ASSERT_TRUE(log.append({make_event("t", "m", "token_tick"), make_event("p", "m", "port_blocked"),
                            make_event("i", "m", "injection_blocked"), make_event("s", "m", "agent_signature"),
                            make_event("o", "m", "other")})
                    .ok());
    struct Case {
        std::optional<std::string> category;
        std::vector<std::string> ids;
    } cases[] = {
        {"tokens", {"t"}},
        {"threats", {"i", "p"}},
        {"signatures", {"s"}},
        {"Threats", {"o", "s", "i", "p", "t"}},
        {"all", {"o", "s", "i", "p", "t"}},
        {"", {"o", "s", "i", "p", "t"}},
        {std::nullopt, {"o", "s", "i", "p", "t"}},
    };
    // Category names match exactly. tokens, threats and signatures select their event types, and
    // any other value, Threats included, applies no category filter.
    for (const auto& c : cases) {
        EXPECT_EQ(ids_of(page({0, 50, {}, c.category}).rows), c.ids) << c.category.value_or("<absent>");
    }
    // Model and category filters combine, and M matches the model m because model matching ignores
    // case.
    auto both = page({0, 50, "M", "threats"});
    EXPECT_EQ(ids_of(both.rows), (std::vector<std::string>{"i", "p"}));
}

TEST_F(TelemetryLogTest, PagesSkipOffsetThenTakeLimitWhileTotalCountsEveryMatch) {
    std::vector<TelemetryEvent> events;
    for (int i = 0; i < 120; ++i) events.push_back(make_event(std::to_string(i)));
    // The grok event is outside the claude filter, so the total stays 120 in every case.
    events.push_back(make_event("other", "grok"));
    ASSERT_TRUE(log.append(events).ok());
    struct Case {
        std::uint64_t offset, limit;
        std::size_t rows;
        const char* first;
    } cases[] = {
        {100, 50, 20, "19"},
        {200, 50, 0, nullptr},
        {0, 0, 0, nullptr},
        {0, 3, 3, "119"},
        {119, 18446744073709551615ULL, 1, "0"},
        {18446744073709551615ULL, 18446744073709551615ULL, 0, nullptr},
    };
    // Rows are newest first, so offset 100 starts at id 19 (119 − 100). An offset and limit at the
    // largest uint64 must not overflow, and limit 0 still reports the total.
    for (const auto& c : cases) {
        auto read = page({c.offset, c.limit, "claude", {}});
        EXPECT_EQ(read.total, 120u) << c.offset << "+" << c.limit;
        ASSERT_EQ(read.rows.size(), c.rows) << c.offset << "+" << c.limit;
        if (c.first) EXPECT_EQ(read.rows.front().id, c.first);
    }
}

// Pages come from what the file holds now, however it changed since the last read.
TEST_F(TelemetryLogTest, PagesFollowEveryChangeOfTheFileSinceTheLastRead) {
    // Each step is read twice, so a read right after another read must still match the file.
    const auto ids = [&] { return ids_of(page({0, 10, {}, {}}).rows); };
    ASSERT_TRUE(log.append({make_event("a"), make_event("b")}).ok());
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));

    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> ids;  // newest first
    } steps[] = {
        {"an append", [&] { ASSERT_TRUE(log.append({make_event("c")}).ok()); }, {"c", "b", "a"}},
        {"a delete (the file rewritten and renamed over)", [&] { ASSERT_TRUE(log.delete_event("b").ok()); },
         {"c", "a"}},
        {"an outside rewrite in place", [&] { write_file(file, raw_line("x") + "\n" + raw_line("y") + "\n"); },
         {"y", "x"}},
        {"an outside rewrite in place, one line longer", [&] { write_file(file, raw_line("x") + "\n" + raw_line("yy") + "\n"); },
         {"yy", "x"}},
        {"another file renamed over it",
         [&] {
             // Renaming a different file over the log replaces it at the same path, so nothing
             // read before may be reused.
             write_file(temp.path() / "other.jsonl", raw_line("z") + "\n");
             std::filesystem::rename(temp.path() / "other.jsonl", file);
         },
         {"z"}},
        {"clear", [&] { ASSERT_TRUE(log.clear().ok()); }, {}},
        {"the first append after clear", [&] { ASSERT_TRUE(log.append({make_event("n")}).ok()); }, {"n"}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(ids(), step.ids) << step.name;
        EXPECT_EQ(ids(), step.ids) << step.name << ", read again";
    }
}

// A log that only grew is read on from where the last read stopped; these steps check that what it
// then shows is still what the whole file holds, on a log longer than the bytes compared to tell
// growth from a rewrite.
TEST_F(TelemetryLogTest, AfterALogGrewPagesAndCountsAreThoseOfTheWholeFile) {
    std::string content;
    // Sixty grok lines, none of which the vllm filter matches at first.
    for (int i = 0; i < 60; ++i) content += raw_line("l" + std::to_string(i), "grok") + "\n";
    write_file(file, content);
    // Writes bytes behind the log's back, the way another program would, appending with no
    // line-feed handling.
    const auto append_raw = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::app) << bytes; };
    // One vllm record split at byte 40 across two steps. Until its line feed arrives it must not
    // be counted.
    const std::string half = raw_line("a2", "vllm");

    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> newest;  // the three newest ids
        std::uint64_t vllm;               // how many events the model filter "vllm" finds
    } steps[] = {
        {"nothing yet", [] {}, {"l59", "l58", "l57"}, 0},
        {"a line appended by another program", [&] { append_raw(raw_line("a1", "vllm") + "\n"); }, {"a1", "l59", "l58"}, 1},
        {"half a line appended", [&] { append_raw(half.substr(0, 40)); }, {"a1", "l59", "l58"}, 1},
        {"the rest of that line", [&] { append_raw(half.substr(40) + "\n"); }, {"a2", "a1", "l59"}, 2},
        {"an append by the log after a cut-short line",
         [&] {
             // Leaves an unfinished fragment, so the log's own append must start on a fresh line
             // for a3 to be read.
             append_raw(R"({"id":)");
             ASSERT_TRUE(log.append({make_event("a3", "vllm")}).ok());
         },
         {"a3", "a2", "a1"}, 3},
        {"a rewrite in place that grows, its start kept, a model near its end changed",
         [&] {
             std::string now = read_file(file);
             const auto at = now.find(raw_line("l59", "grok"));
             ASSERT_NE(at, std::string::npos);
             // grok and vllm have the same length, so the replacement keeps every byte position
             // and only the added a4 line grows the file. The changed l59 raises the vllm count
             // from 3 to 4.
             now.replace(at, raw_line("l59", "grok").size(), raw_line("l59", "vllm"));
             write_file(file, now + raw_line("a4", "grok") + "\n");
         },
         {"a4", "a3", "a2"}, 4},
        {"appends by the log", [&] { ASSERT_TRUE(log.append({make_event("a5", "vllm"), make_event("a6")}).ok()); },
         {"a6", "a5", "a4"}, 5},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(ids_of(page({0, 3, {}, {}}).rows), step.newest) << step.name;
        const auto vllm = page({0, 50, std::string("vllm"), {}});
        EXPECT_EQ(vllm.total, step.vllm) << step.name;
        EXPECT_EQ(vllm.rows.size(), step.vllm) << step.name;
        // The unfiltered total must match a full read at every step.
        EXPECT_EQ(page({0, 0, {}, {}}).total, all_ids().size()) << step.name;
    }
}

// Builds a log of `count` events whose size after appending `next` is exactly `final_size` bytes.
void write_log_reaching(const std::filesystem::path& file, std::size_t count, const TelemetryEvent& next,
                        std::size_t final_size) {
    // Bytes left for the first count lines once the next event's line and its line feed are set
    // aside.
    const std::size_t budget = final_size - (to_log_line(next)->size() + 1);
    // Size of a line whose id is empty, line feed included. Each line is then base plus its id
    // length.
    const std::size_t base = raw_line("").size() + 1;
    std::string content;
    content.reserve(budget);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t remaining_lines = count - i;
        // Spreads the remaining budget evenly over the lines still to write, and the last line
        // takes whatever is left, so the sum is exact. With a budget of 100, three lines and a
        // base of 20, the ids are 13, 13 and 14 bytes long.
        const std::size_t id_length = (budget - content.size()) / remaining_lines - base;
        std::string id = std::to_string(i);
        // The id starts with its index and is padded with '-', so the line whose id begins 1- is
        // the second one written.
        id += std::string(id_length - id.size(), '-');
        content += raw_line(id) + "\n";
    }
    ASSERT_EQ(content.size() + to_log_line(next)->size() + 1, final_size);
    write_file(file, content);
}

TEST_F(TelemetryLogTest, TrimsToTheNewestFiftyThousandOnlyWhenBothLimitsAreExceeded) {
    const auto next = make_event("newest");
    struct Case {
        const char* name;
        std::size_t events_before;
        std::size_t final_size;
        std::size_t events_after;
    } cases[] = {
        {"10 000 001 bytes with 50 001 events", 50'000, 10'000'001, 50'000},
        {"10 000 000 bytes with 50 001 events", 50'000, 10'000'000, 50'001},
        {"10 000 001 bytes with 40 000 events", 39'999, 10'000'001, 40'000},
    };
    // The first case trims to 50 000 events. The second sits exactly at 10 000 000 bytes and the
    // third has only 40 000 events, and neither is trimmed.
    for (const auto& c : cases) {
        write_log_reaching(file, c.events_before, next, c.final_size);
        const std::string before = read_file(file);
        ASSERT_TRUE(log.append({next}).ok()) << c.name;
        auto ids = all_ids();
        ASSERT_EQ(ids.size(), c.events_after) << c.name;
        EXPECT_EQ(ids.back(), "newest") << c.name;
        // An untouched log gains one event and reaches final_size exactly. A trimmed one loses
        // only event 0, so the oldest id left begins 1-.
        if (c.events_after == c.events_before + 1) {
            EXPECT_EQ(std::filesystem::file_size(file), c.final_size) << c.name << ": untouched";
        } else {
            EXPECT_EQ(ids.front().substr(0, 2), "1-") << c.name << ": only the oldest is gone";
        }
    }
}

template <class T>
Status status_of(const Result<T>& result) {
    // Keeps only a read's success or error text, so reads and commands fit in one table of Status
    // values.
    if (result.ok()) return done();
    return Failure{result.error()};
}

TEST_F(TelemetryLogTest, FileFailuresAreReportedWithTheOperatingSystemsWords) {
    // A folder at the log's path makes each file operation fail with the system's own message.
    std::filesystem::create_directories(file);  // the log's name taken by a folder
    struct Case {
        const char* name;
        Status status;
        std::string message;
    } cases[] = {
        {"append", log.append({make_event("a")}), "Could not open log: Is a directory"},
        {"read", status_of(log.read_page({0, 1, {}, {}})), "Could not read log: Is a directory"},
        {"delete", log.delete_event("a"), "Could not read log: Is a directory"},
        {"clear", log.clear(), "Could not clear log: Is a directory"},
    };
    // The cases run as the array is built, in listed order. Delete fails on its read first, so it
    // reports a read error.
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status.ok()) << c.name;
        EXPECT_EQ(c.status.error(), c.message) << c.name;
    }
}

TEST_F(TelemetryLogTest, AFailedRewriteLeavesTheLogAsItWas) {
    ASSERT_TRUE(log.append({make_event("a"), make_event("b")}).ok());
    const std::string before = read_file(file);
    {
        // The rewrite cannot be staged: the process may write no more than one byte to any file.
        testing::FileSizeLimit limit(1);
        // With a one-byte limit the staged copy cannot be written, so the delete fails before
        // replacing the log.
        auto deleted = log.delete_event("a");
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error(), "Could not write log: File too large");
    }
    EXPECT_EQ(read_file(file), before);
    // Nothing of the staged copy is left beside the log.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(TelemetryLogTest, TheDataFolderIsCreatedOrItsFailureNamed) {
    // The constructor does not create the folder, since an empty append leaves it absent. It
    // exists here because of file_path_text.
    auto path = log.file_path_text();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, file.string());
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));

    write_file(temp.path() / "plain-file", "x");
    // Its parent is a plain file, so creating the folder fails and the error names the full path.
    TelemetryLog blocked(temp.path() / "plain-file" / "com.ombrix.toolbar");
    auto failed = blocked.append({make_event("a")});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not create " + (temp.path() / "plain-file" / "com.ombrix.toolbar").string() +
                                  ": Not a directory");

    // An empty data path fails with a message that begins with the fixed prefix; the rest is not
    // checked.
    auto nowhere = TelemetryLog({}).read_page({0, 1, {}, {}});
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().rfind("No app data directory: ", 0), 0u) << nowhere.error();
}

TEST_F(TelemetryLogTest, APathThatIsNotUnicodeIsShownWithReplacementCharacters) {
    TelemetryLog odd(temp.path() / "caf\xE9" / "com.ombrix.toolbar");
    auto path = odd.file_path_text();
    ASSERT_TRUE(path.ok()) << path.error();
    // The invalid byte is shown as the UTF-8 replacement character, and the rest of the path is
    // kept as it was.
    EXPECT_EQ(*path, (temp.path() / "caf\xEF\xBF\xBD" / "com.ombrix.toolbar" / "telemetry.jsonl").string());
}

}  // namespace
}  // namespace ombrix
