// The history store on real SQLite files in a temporary data folder.
#include "core/history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace ombrix {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

HistoryAnswer text_answer(std::string text, std::string channel = "grok") {
    return HistoryAnswer{channel, channel + "-model", std::move(text), std::nullopt, 120, 900};
}

HistoryAnswer error_answer(std::string error, std::string channel = "claude") {
    return HistoryAnswer{channel, channel + "-model", std::nullopt, std::move(error), 0, 30000};
}

std::vector<std::string> tasks_of(const HistoryPage& page) {
    std::vector<std::string> tasks;
    for (const auto& run : page.runs) tasks.push_back(run.run.task);
    return tasks;
}

HistoryPage search(HistoryStore& store, std::string text, std::uint64_t limit = kHistoryDefaultLimit,
                   std::uint64_t offset = 0) {
    auto page = store.search({std::move(text), limit, offset});
    if (!page) ADD_FAILURE() << page.error();
    return page ? *page : HistoryPage{};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::filesystem::path> moved_aside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("history.sqlite3.corrupt-")) found.push_back(entry.path());
    }
    return found;
}

// Four runs, oldest first; their words are what the query cases look for.
class HistoryQueries : public ::testing::Test {
protected:
    void SetUp() override {
        const HistoryRun runs[] = {
            {"Explain the café menu", {text_answer("Espresso costs two euros"), error_answer("[error] timeout upstream")}},
            {"Write a haiku about NEAR objects (space)",
             {text_answer(R"(Quote: "stars" and *asterisks* - dashes AND OR)")}},
            {"Compare databases", {text_answer("SQLite is embedded"), text_answer("Postgres is a server", "gpt")}},
            {"CAFE IN CAPITALS", {text_answer(std::string("nul\0inside", 10))}},
        };
        for (const auto& run : runs) ASSERT_TRUE(store.save_run(run));
    }

    testing::TempDir dir;
    HistoryStore store{dir.path()};
};

TEST_F(HistoryQueries, EveryWordMustOccurTheLastAlsoAsAPrefixIgnoringCaseAndDiacritics) {
    const std::string cafe = "Explain the café menu";
    const std::string haiku = "Write a haiku about NEAR objects (space)";
    const std::string databases = "Compare databases";
    const std::string capitals = "CAFE IN CAPITALS";
    const std::vector<std::string> all = {capitals, databases, haiku, cafe};
    struct Case {
        std::string query;
        std::vector<std::string> tasks;  // newest first
    };
    const Case cases[] = {
        {"", all},
        {"  ,;.!  ", all},  // separators only: no words
        {"\"", all},
        {"cafe", {capitals, cafe}},
        {"CAFÉ", {capitals, cafe}},
        {"Cafe\xcc\x81", {capitals, cafe}},  // e with a combining acute accent
        {"caf", {capitals, cafe}},           // the last word is a prefix
        {"caf menu", {}},                    // earlier words are not
        {"menu caf", {cafe}},
        {"menu cafés", {}},
        {"SQLITE", {databases}},
        {"espresso upstream", {cafe}},             // a text and an error of two answers
        {"explain espresso timeout", {cafe}},      // the task and two answers
        {"sqlite postgres compare", {databases}},  // the task and two different answers
        {"sqlite haiku", {}},                      // words of two different runs
        {"NEAR", {haiku}},
        {"near(objects space)", {haiku}},
        {"AND OR", {haiku}},
        {"dashes AND", {haiku}},
        {"-dashes", {haiku}},
        {"*asterisks*", {haiku}},
        {"\"stars", {haiku}},
        {"stars\"", {haiku}},
        {"(space", {haiku}},
        {"stars NOT", {}},        // NOT is a word like any other, and no run holds it
        {"body:stars", {}},       // not a column filter: "body" is a word no run holds
        {"^write haiku", {haiku}},
        {"+haiku", {haiku}},
        {"{body} : stars", {}},
        {"'nul' inside", {capitals}},
        {std::string("nul\0inside", 10), {capitals}},
        {std::string("sqlite\0", 7), {databases}},
    };
    for (const auto& c : cases) {
        auto page = store.search({c.query, kHistoryDefaultLimit, 0});
        ASSERT_TRUE(page) << "query [" << c.query << "]: " << page.error();
        EXPECT_THAT(tasks_of(*page), ElementsAreArray(c.tasks)) << "query [" << c.query << "]";
        EXPECT_EQ(page->total, c.tasks.size()) << "query [" << c.query << "]";
    }
}

TEST_F(HistoryQueries, AQueryFullOfSyntaxIsStillPlainWords) {
    std::string many;
    for (std::size_t i = 0; i < kMaxSearchWords; ++i) many += (i % 2 ? "sqlite* " : "(\"postgres\") -");
    EXPECT_THAT(tasks_of(search(store, many)), ElementsAreArray({"Compare databases"}));
}

// A search is a few typed words: a pasted megabyte once held the store, and every history command
// behind it, for half a minute.
TEST_F(HistoryQueries, AQueryPastItsBytesOrWordsFailsAtOnce) {
    std::string words;
    for (std::size_t i = 0; i < kMaxSearchWords; ++i) words += "sqlite ";
    const struct {
        std::string query;
        const char* error;  // empty: the search runs
    } cases[] = {
        {words, ""},
        {words + "sqlite", "Search is too long: at most 64 words"},
        {std::string(kMaxSearchBytes, ' ') + "sqlite", "Search is too long: at most 4 KiB"},
        {std::string(kMaxSearchBytes, ' '), ""},
        {std::string(1'500'000, 'x'), "Search is too long: at most 4 KiB"},
    };
    for (const auto& c : cases) {
        auto page = store.search({c.query, kHistoryDefaultLimit, 0});
        EXPECT_EQ(page ? "" : page.error(), c.error) << c.query.size() << " bytes";
    }
    EXPECT_THAT(tasks_of(search(store, "sqlite")), ElementsAreArray({"Compare databases"})) << "the store serves on";
}

// The person typed on while a search waited: the older search gives way, the newer one answers.
TEST(HistorySearch, ASearchBegunLaterStopsTheOneStillWaitingOrRunning) {
    testing::TempDir dir;
    write_file(dir.path() / "history.sqlite3", std::string(4096, 'x'));
    // Moving the damaged file aside reads the clock with the store held: the first search waits there.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first_call{true};
    HistoryStore store(dir.path(), [&] {
        if (first_call.exchange(false)) released.wait();
        return std::chrono::system_clock::now();
    });
    auto older = std::async(std::launch::async, [&] { return store.search({"", kHistoryDefaultLimit, 0}); });
    while (first_call) std::this_thread::yield();
    auto newer = std::async(std::launch::async, [&] { return store.search({"", kHistoryDefaultLimit, 0}); });
    // The newer search counts itself before it waits for the store; give it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release.set_value();
    auto older_page = older.get();
    ASSERT_FALSE(older_page.ok());
    EXPECT_EQ(older_page.error(), kSearchReplaced);
    auto newer_page = newer.get();
    ASSERT_TRUE(newer_page.ok()) << newer_page.error();
    EXPECT_TRUE(newer_page->notice.has_value()) << "the damage notice goes to the search that answers";
}

TEST(HistoryMatchExpression, QuotesEveryWordAndMakesOnlyTheLastAPrefix) {
    EXPECT_EQ(fts_match_expression({}), "");
    EXPECT_EQ(fts_match_expression({"one"}), "\"one\"*");
    EXPECT_EQ(fts_match_expression({"a\"b", "NEAR", "c"}), "\"a\"\"b\" AND \"NEAR\" AND \"c\"*");
}

TEST(HistoryStore, AnswersComeBackAsSavedWithTheirTimeAndGrowingIds) {
    testing::TempDir dir;
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    HistoryStore store(dir.path(), [&] { return now; });
    const HistoryRun run{std::string("task with\0nul", 13),
                         {text_answer("# Title\n\n```js\nx()\n```"),
                          error_answer("[error] 429 rate limited"),
                          {"local", "llama3", std::nullopt, std::nullopt, 0, 0},  // left before it answered
                          {"odd", "m", "both", "set", 9'223'372'036'854'775'807ULL, 1}}};
    auto first = store.save_run(run);
    ASSERT_TRUE(first) << first.error();
    now += std::chrono::milliseconds(5);
    auto second = store.save_run({"later", {}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_GT(*second, *first);

    const auto page = search(store, "");
    ASSERT_EQ(page.runs.size(), 2u);
    const Json newest = to_json(page.runs[0]);
    EXPECT_EQ(newest, (Json{{"id", std::to_string(*second)}, {"savedAt", "2023-11-14T22:13:20.128Z"}, {"task", "later"},
                            {"answers", Json::array()}}));
    const Json oldest = to_json(page.runs[1]);
    EXPECT_EQ(oldest["savedAt"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(oldest["task"].get<std::string>(), run.task);
    EXPECT_EQ(oldest["answers"], Json::parse(R"([
        {"channel":"grok","model":"grok-model","text":"# Title\n\n```js\nx()\n```","error":null,"totalTokens":120,"latencyMs":900},
        {"channel":"claude","model":"claude-model","text":null,"error":"[error] 429 rate limited","totalTokens":0,"latencyMs":30000},
        {"channel":"local","model":"llama3","text":null,"error":null,"totalTokens":0,"latencyMs":0},
        {"channel":"odd","model":"m","text":"both","error":"set","totalTokens":9223372036854775807,"latencyMs":1}
    ])"));
}

TEST(HistoryStore, IsoTimesCarryMillisecondsAndZ) {
    EXPECT_EQ(iso_utc_millis(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(iso_utc_millis(951'782'400'007), "2000-02-29T00:00:00.007Z");
    EXPECT_EQ(iso_utc_millis(-1), "1969-12-31T23:59:59.999Z");
}

TEST(HistoryStore, PagesNewestFirstWithTheTotalOfAllMatches) {
    testing::TempDir dir;
    HistoryStore store(dir.path());
    for (int i = 0; i < 210; ++i) {
        HistoryRun run{"run " + std::to_string(i), {}};
        if (i % 3 == 0) run.answers.push_back(text_answer("every third"));
        ASSERT_TRUE(store.save_run(run));
    }
    struct Case {
        std::string query;
        std::uint64_t limit, offset;
        std::uint64_t total;
        std::vector<std::string> first_tasks;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 3, 0, 210, {"run 209", "run 208", "run 207"}, 3},
        {"", 3, 208, 210, {"run 1", "run 0"}, 2},
        {"", 3, 210, 210, {}, 0},
        {"", 3, 99'999'999'999'999'999ULL, 210, {}, 0},
        {"", 0, 0, 210, {}, 0},
        {"", 1000, 0, 210, {"run 209"}, kHistoryMaxLimit},  // read as the most a page holds
        {"third", 2, 1, 70, {"run 204", "run 201"}, 2},
        {"thi", 50, 60, 70, {"run 27", "run 24"}, 10},
    };
    for (const auto& c : cases) {
        const auto page = search(store, c.query, c.limit, c.offset);
        const std::string label = "[" + c.query + "] limit " + std::to_string(c.limit) + " offset " + std::to_string(c.offset);
        EXPECT_EQ(page.total, c.total) << label;
        EXPECT_EQ(page.runs.size(), c.count) << label;
        const auto tasks = tasks_of(page);
        for (std::size_t i = 0; i < c.first_tasks.size() && i < tasks.size(); ++i) EXPECT_EQ(tasks[i], c.first_tasks[i]) << label;
    }
}

TEST(HistoryStore, DeletingARunTakesItsWordsOutOfTheIndex) {
    testing::TempDir dir;
    HistoryStore store(dir.path());
    auto keep = store.save_run({"keep the apples", {text_answer("orchard")}});
    auto drop = store.save_run({"drop the apples", {text_answer("orchard bananas"), error_answer("[error] cherries")}});
    ASSERT_TRUE(keep && drop);

    EXPECT_EQ(store.delete_run(*drop).value(), true);
    EXPECT_EQ(store.delete_run(*drop).value(), false);
    EXPECT_EQ(store.delete_run(999'999).value(), false);
    for (const char* gone : {"bananas", "cherries", "drop"}) EXPECT_EQ(search(store, gone).total, 0u) << gone;
    EXPECT_THAT(tasks_of(search(store, "apples orchard")), ElementsAreArray({"keep the apples"}));

    // The id of the deleted newest run is never handed out again.
    auto next = store.save_run({"next", {}});
    ASSERT_TRUE(next);
    EXPECT_GT(*next, *drop);
}

TEST(HistoryStore, ChannelAndModelNamesAreSearchedAndLeaveTheIndexWithTheirRun) {
    testing::TempDir dir;
    HistoryStore store(dir.path());
    HistoryAnswer local = text_answer("plain words", "ollama");
    local.model = "llama3.2:3b";
    auto first = store.save_run({"first task", {text_answer("plain words", "grok"), local}});
    auto second = store.save_run({"second task", {error_answer("No API key stored for anthropic", "claude")}});
    ASSERT_TRUE(first && second);

    const struct {
        const char* query;
        std::vector<std::string> tasks;
    } cases[] = {
        {"ollama", {"first task"}},
        {"OLLAMA", {"first task"}},           // names are found whatever their case
        {"llama3", {"first task"}},           // a model name by its start
        {"claude", {"second task"}},          // a channel whose answer failed
        {"grok plain", {"first task"}},       // a name and an answer's words together
        {"claude-model", {"second task"}},
        {"task", {"second task", "first task"}},
    };
    for (const auto& c : cases) EXPECT_THAT(tasks_of(search(store, c.query)), ElementsAreArray(c.tasks)) << c.query;

    ASSERT_EQ(store.delete_run(*first).value(), true);
    EXPECT_EQ(search(store, "ollama").total, 0u);
    EXPECT_EQ(search(store, "grok").total, 0u);
}

TEST(HistoryStore, ClearLeavesNothingAndTheStoreGoesOn) {
    testing::TempDir dir;
    {
        HistoryStore store(dir.path());
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(store.save_run({"secret plan " + std::to_string(i), {text_answer("zebra")}}));
        }
        ASSERT_TRUE(store.clear());
        EXPECT_EQ(search(store, "").total, 0u);
        EXPECT_EQ(search(store, "zebra").total, 0u);
        ASSERT_TRUE(store.save_run({"after", {text_answer("zebra")}}));
        EXPECT_THAT(tasks_of(search(store, "zebra")), ElementsAreArray({"after"}));
    }
    // The cleared words are gone from the file, not only from the answers.
    EXPECT_THAT(read_file(dir.path() / "history.sqlite3"), ::testing::Not(HasSubstr("secret plan")));
}

TEST(HistoryStore, ASecondStoreOnTheFileSeesWhatTheFirstSavedAndReopensIt) {
    testing::TempDir dir;
    {
        HistoryStore first(dir.path());
        HistoryStore second(dir.path());  // as the window and `ombrix bus` share one file
        ASSERT_TRUE(first.save_run({"from the first", {text_answer("shared words")}}));
        EXPECT_THAT(tasks_of(search(second, "shared")), ElementsAreArray({"from the first"}));
    }
    HistoryStore reopened(dir.path());
    EXPECT_THAT(tasks_of(search(reopened, "words")), ElementsAreArray({"from the first"}));
    EXPECT_EQ(search(reopened, "").notice, std::nullopt);
}

// A file that is no database at all, as the first thing opened or as the first thing saved to.
TEST(HistoryDamage, AFileOfGarbageIsMovedAsideWithANoticeGivenOnce) {
    for (const bool save_first : {false, true}) {
        SCOPED_TRACE(save_first ? "saving first" : "searching first");
        testing::TempDir dir;
        const std::string garbage = std::string(4096, 'x') + "not a database";
        write_file(dir.path() / "history.sqlite3", garbage);
        auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'772'368'496)); };
        HistoryStore store(dir.path(), clock);

        if (save_first) ASSERT_TRUE(store.save_run({"saved into the fresh file", {}}));
        const auto first = search(store, "");
        ASSERT_TRUE(first.notice.has_value());
        const auto aside = dir.path() / "history.sqlite3.corrupt-20260301T123456Z";
        EXPECT_EQ(*first.notice,
                  "History file was damaged and moved aside to " + aside.string() + "; a new history was started.");
        EXPECT_EQ(read_file(aside), garbage);
        EXPECT_EQ(first.total, save_first ? 1u : 0u);

        EXPECT_EQ(search(store, "").notice, std::nullopt) << "given once";
        ASSERT_TRUE(store.save_run({"after the damage", {}}));
        EXPECT_THAT(tasks_of(search(store, "damage")), ElementsAreArray({"after the damage"}));
    }
}

// A real database whose pages were overwritten: SQLite finds the damage only when a statement reads
// them, long after the file opened.
TEST(HistoryDamage, DamageFoundByAStatementMovesTheFileAsideAndTheOperationRunsAgain) {
    testing::TempDir dir;
    const auto file = dir.path() / "history.sqlite3";
    {
        HistoryStore store(dir.path());
        std::string long_text;
        for (int i = 0; i < 4000; ++i) long_text += "word" + std::to_string(i) + " ";
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.save_run({"run " + std::to_string(i), {text_answer(long_text)}}));
    }
    std::string bytes = read_file(file);
    ASSERT_GT(bytes.size(), 64u * 1024u);
    for (std::size_t at = 8 * 4096; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7);
    write_file(file, bytes);

    HistoryStore store(dir.path());
    const auto page = search(store, "word3999");
    EXPECT_EQ(page.total, 0u);
    ASSERT_TRUE(page.notice.has_value());
    EXPECT_THAT(*page.notice, HasSubstr("moved aside to " + file.string() + ".corrupt-"));
    ASSERT_EQ(moved_aside(dir.path()).size(), 1u);
    EXPECT_EQ(read_file(moved_aside(dir.path())[0]), bytes);
}

// A history with one saved run whose file then claims `version` as its schema.
void save_one_run_then_mark_version(const std::filesystem::path& folder, int version) {
    {
        HistoryStore store(folder);
        ASSERT_TRUE(store.save_run({"kept", {}}));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "history.sqlite3").c_str(), &db), SQLITE_OK);
    const std::string pragma = "PRAGMA user_version = " + std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(HistoryDamage, AFileFromANewerVersionIsRefusedAndLeftAlone) {
    testing::TempDir dir;
    save_one_run_then_mark_version(dir.path(), 7);

    HistoryStore store(dir.path());
    auto page = store.search({"", 50, 0});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(),
              "Could not search the history: the file was written by a newer version of the program (schema 7, "
              "this program knows up to 3)");
    EXPECT_TRUE(moved_aside(dir.path()).empty());
}

// A negative version is no step of ours: it once indexed before the first schema step.
TEST(HistoryDamage, AFileWithANegativeSchemaVersionIsRefusedAndLeftAlone) {
    testing::TempDir dir;
    save_one_run_then_mark_version(dir.path(), -1);

    HistoryStore store(dir.path());
    auto saved = store.save_run({"new", {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save the run to history: the file has schema -1, which no version of this program writes");
    EXPECT_TRUE(moved_aside(dir.path()).empty());
}

// A file as the first schema wrote it: answers without a kind.
void write_first_schema_file(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* sql = R"sql(
        CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, saved_at INTEGER NOT NULL, task TEXT NOT NULL);
        CREATE TABLE answers (run_id INTEGER NOT NULL, position INTEGER NOT NULL, channel TEXT NOT NULL,
            model TEXT NOT NULL, text TEXT, error TEXT, total_tokens INTEGER NOT NULL, latency_ms INTEGER NOT NULL,
            PRIMARY KEY (run_id, position));
        CREATE VIRTUAL TABLE runs_fts USING fts5(body, content = '', tokenize = 'unicode61 remove_diacritics 2',
            prefix = '1 2 3');
        INSERT INTO runs (id, saved_at, task) VALUES (1, 1700000000000, 'older task');
        INSERT INTO answers VALUES
            (1, 0, 'grok', '', NULL, 'Blocked by Port Director on redirect: Port 22 is standard blocked', 0, 5),
            (1, 1, 'claude', '', NULL, 'No API key stored for anthropic', 0, 5),
            (1, 2, 'dream', '', NULL, 'Cancelled', 0, 5),
            (1, 3, 'ollama', '', NULL, 'Sovereign mode of a page the core never wrote', 0, 5),
            (1, 4, 'vllm', 'm', 'an answer', NULL, 3, 5),
            (1, 5, 'lmstudio', 'm', 'Blocked by Port Director: an answer that only reads like one', 'cut at 3 tokens', 3, 5);
        INSERT INTO runs_fts (rowid, body) VALUES (1, 'older task');
        PRAGMA user_version = 1;
    )sql";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(HistoryMigration, AFileOfTheFirstSchemaGetsEachFailedAnswersKindFromItsError) {
    testing::TempDir dir;
    write_first_schema_file(dir.path() / "history.sqlite3");

    HistoryStore store(dir.path());
    const auto page = search(store, "older");
    ASSERT_EQ(page.runs.size(), 1u);
    std::vector<std::optional<std::string>> kinds;
    for (const auto& answer : page.runs[0].run.answers) kinds.push_back(answer.kind);
    // The core's own sentences get their kind; text the core never wrote and answers with text get none.
    EXPECT_EQ(kinds, (std::vector<std::optional<std::string>>{"blocked", "noKey", "cancelled", std::nullopt,
                                                               std::nullopt, std::nullopt}));
    const Json answers = to_json(page.runs[0])["answers"];
    EXPECT_EQ(answers[0]["kind"], "blocked");
    EXPECT_FALSE(answers[4].contains("kind"));

    // The migrated file takes new runs with their kinds and keeps searching both.
    HistoryAnswer refused = error_answer("Provider error: 500");
    refused.kind = "providerError";
    ASSERT_TRUE(store.save_run({"newer task", {refused}}));
    const auto both = search(store, "task");
    ASSERT_EQ(both.runs.size(), 2u);
    EXPECT_EQ(both.runs[0].run.answers[0].kind, "providerError");

    // The older run was indexed again with its answers and their channels, and still leaves the index whole.
    EXPECT_THAT(tasks_of(search(store, "lmstudio")), ElementsAreArray({"older task"}));
    EXPECT_THAT(tasks_of(search(store, "an answer")), ElementsAreArray({"older task"}));
    ASSERT_EQ(store.delete_run(page.runs[0].id).value(), true);
    EXPECT_EQ(search(store, "vllm").total, 0u);
    EXPECT_THAT(tasks_of(search(store, "task")), ElementsAreArray({"newer task"}));
}

TEST(HistoryRunFromJson, TheKindIsOptionalAndMustBeText) {
    const Json without = Json::parse(R"({"task":"t","answers":[{"channel":"c","model":"m","text":null,"error":"e","totalTokens":0,"latencyMs":5}]})");
    auto run = run_from_json(without);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->answers[0].kind, std::nullopt);

    Json with = without;
    with["answers"][0]["kind"] = "noKey";
    run = run_from_json(with);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->answers[0].kind, "noKey");

    with["answers"][0]["kind"] = 3;
    run = run_from_json(with);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "answer 0: `kind`: invalid type: integer `3`, expected a string");
}

TEST(HistoryRunFromJson, NamesTheBadFieldInTheReadersWords) {
    struct Case {
        const char* json;
        const char* error;  // empty when the run is read
    };
    const Case cases[] = {
        {R"({"task":"t","answers":[]})", ""},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","text":null,"error":"e","totalTokens":0,"latencyMs":5,"extra":1}]})", ""},
        {R"([])", "invalid type: sequence, expected struct HistoryRunInput"},
        {R"({"answers":[]})", "`task`: missing field `task`"},
        {R"({"task":3,"answers":[]})", "`task`: invalid type: integer `3`, expected a string"},
        {R"({"task":"t"})", "missing field `answers`"},
        {R"({"task":"t","answers":{}})", "`answers`: invalid type: map, expected a sequence"},
        {R"({"task":"t","answers":["x"]})", "answer 0: invalid type: string \"x\", expected struct HistoryAnswer"},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","text":"a","error":null,"totalTokens":1,"latencyMs":1},
                                   {"channel":"c","text":"a","error":null,"totalTokens":1,"latencyMs":1}]})",
         "answer 1: `model`: missing field `model`"},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","error":null,"totalTokens":1,"latencyMs":1}]})",
         "answer 0: `text`: missing field `text`"},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","text":5,"error":null,"totalTokens":1,"latencyMs":1}]})",
         "answer 0: `text`: invalid type: integer `5`, expected a string"},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","text":"a","error":null,"totalTokens":-1,"latencyMs":1}]})",
         "answer 0: `totalTokens`: invalid value: integer `-1`, expected usize"},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","text":"a","error":null,"totalTokens":1,"latencyMs":1.5}]})",
         "answer 0: `latencyMs`: invalid type: floating point `1.5`, expected usize"},
        {R"({"task":"t","answers":[{"channel":"c","model":"m","text":"a","error":null,"totalTokens":18446744073709551615,"latencyMs":1}]})",
         "answer 0: `totalTokens`: invalid value: integer `18446744073709551615`, expected an integer up to 9223372036854775807"},
    };
    for (const auto& c : cases) {
        auto run = run_from_json(Json::parse(c.json));
        if (*c.error == '\0') {
            EXPECT_TRUE(run) << c.json << ": " << run.error();
        } else {
            ASSERT_FALSE(run) << c.json;
            EXPECT_EQ(run.error(), c.error) << c.json;
        }
    }
}

}  // namespace
}  // namespace ombrix
