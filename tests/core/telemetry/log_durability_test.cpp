// The log under concurrent commands and under a process killed in the middle of a rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/telemetry/log.h"
#include "support/test_support.h"
#include "telemetry_fixtures.h"

namespace ombrix {
namespace {

using testing::ids_of;
using testing::make_event;
using testing::read_file;
using testing::write_file;

// Every line of the file, each of which must be a whole record.
std::vector<std::string> ids_of_every_line(const std::filesystem::path& file) {
    // The file is read as a whole so its final byte can be checked. A log that does not end in a
    // line feed would mean a record was cut short.
    const std::string content = read_file(file);
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "the log ends in a cut-short line";
    std::vector<std::string> ids;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        // The parse is asked not to throw, which passes a bad line on to event_from_json; its
        // failure is then reported below instead of ending the test.
        auto event = event_from_json(Json::parse(line, nullptr, false));
        EXPECT_TRUE(event.ok()) << "unreadable line: " << line;
        if (event.ok()) ids.push_back(event->id);
    }
    return ids;
}

TEST(TelemetryLogConcurrency, AppendsDeletesAndReadsAtOnceLoseAndDuplicateNothing) {
    testing::TempDir temp;
    const TelemetryLog log(temp.path() / "data");
    std::vector<TelemetryEvent> victims;
    // Sixty events already on disk, for the deleting thread to remove while the appenders run.
    for (int i = 0; i < 60; ++i) victims.push_back(make_event("victim-" + std::to_string(i)));
    ASSERT_TRUE(log.append(victims).ok());

    constexpr int kAppenders = 4, kBatches = 120;
    std::atomic<int> appenders_running{kAppenders};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAppenders; ++t) {
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBatches; ++b) {
                const std::string stem = "t" + std::to_string(t) + "-" + std::to_string(b);
                // Ids encode thread and batch as t<thread>-<batch>-a/b, so the final file can be
                // checked for loss, duplication and order.
                if (!log.append({make_event(stem + "-a"), make_event(stem + "-b")}).ok()) ++failures;
            }
            --appenders_running;
        });
    }
    // The deleter is not counted in appenders_running, so the readers may stop before it does;
    // join still waits for it.
    threads.emplace_back([&] {
        for (const auto& victim : victims) {
            if (!log.delete_event(victim.id).ok()) ++failures;
        }
    });
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            // Readers poll while appends and rewrites happen. A page whose rows disagree with its
            // own total would show a half-seen file.
            while (appenders_running > 0) {
                auto page = log.read_page({0, 20, {}, {}});
                if (!page.ok() || page->rows.size() != std::min<std::size_t>(20, page->total)) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(failures, 0);

    // With every victim deleted, the file must hold exactly the 4 × 120 × 2 = 960 appended ids,
    // each once.
    const auto ids = ids_of_every_line(temp.path() / "data" / "telemetry.jsonl");
    std::multiset<std::string> expected;
    for (int t = 0; t < kAppenders; ++t) {
        for (int b = 0; b < kBatches; ++b) {
            expected.insert("t" + std::to_string(t) + "-" + std::to_string(b) + "-a");
            expected.insert("t" + std::to_string(t) + "-" + std::to_string(b) + "-b");
        }
    }
    EXPECT_EQ(std::multiset<std::string>(ids.begin(), ids.end()), expected);
    // Each thread's events stay in the order it appended them.
    std::map<std::string, std::vector<std::string>> by_thread;
    // The thread key is the id up to its first '-', for example t2 from t2-17-a.
    for (const auto& id : ids) by_thread[id.substr(0, id.find('-'))].push_back(id);
    for (int t = 0; t < kAppenders; ++t) {
        std::vector<std::string> in_order;
        for (int b = 0; b < kBatches; ++b) {
            in_order.push_back("t" + std::to_string(t) + "-" + std::to_string(b) + "-a");
            in_order.push_back("t" + std::to_string(t) + "-" + std::to_string(b) + "-b");
        }
        EXPECT_EQ(by_thread["t" + std::to_string(t)], in_order) << "thread " << t;
    }
}

// Runs `work` in a child process and kills it with SIGKILL after `delay`.
void run_and_kill(const std::function<void()>& work, std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit right after the work, skipping atexit handlers and static
        // destructors in the forked copy of the test process.
        work();
        ::_exit(0);
    }
    // Kills whether or not the child has finished. A finished child stays a zombie until waitpid
    // reaps it, so its pid is not reused in between.
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Removes the rewrite's staged copies of `file` ("<name>.tmp-…") and says how many there were.
int remove_staged_copies(const std::filesystem::path& file) {
    // There is no separator after .tmp, so any name starting with telemetry.jsonl.tmp counts as a
    // staged copy.
    const std::string prefix = file.filename().string() + ".tmp";
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        std::filesystem::remove(entry.path());
        ++removed;
    }
    return removed;
}

struct KillCounts {
    int kills = 0;
    int during_rewrite = 0;  // the staged file was left behind: the kill landed inside a rewrite
};

// What a kill found, to steer the next one towards the rewrite.
enum class Landed { TooEarly, InRewrite, TooLate };

// Kills `work` at moments steered towards its rewrite until enough kills landed inside one, checking
// the log after each kill with `check`, which also says whether the work had finished.
template <class Check>
KillCounts kill_repeatedly(const std::filesystem::path& file, const std::string& original,
                           const std::function<void()>& work, std::chrono::microseconds first_delay, int wanted,
                           int attempts, Check check) {
    // A fixed seed makes the jitter sequence repeat between runs; only the machine's timing
    // varies.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> jitter(0.7, 1.3);
    double delay = static_cast<double>(first_delay.count());
    KillCounts counts;
    while (counts.during_rewrite < wanted && counts.kills < attempts) {
        // Each round starts from the same bytes with no staged copy, so a leftover found after the
        // kill belongs to this round.
        write_file(file, original);
        remove_staged_copies(file);
        run_and_kill(work, std::chrono::microseconds(static_cast<long>(delay * jitter(random))));
        ++counts.kills;
        const bool staged_left = remove_staged_copies(file) > 0;
        const bool finished = check(ids_of_every_line(file));
        // After a failed check the loop stops, so one broken state is not reported again for every
        // further kill.
        if (::testing::Test::HasFailure()) break;
        // A staged copy left behind proves the kill hit a rewrite. Otherwise the check decides
        // whether the work had already finished.
        const Landed landed = staged_left ? Landed::InRewrite : finished ? Landed::TooLate : Landed::TooEarly;
        if (landed == Landed::InRewrite) ++counts.during_rewrite;
        // Too late shortens the next delay by a fifth and too early lengthens it by a fifth. From
        // 300 µs, too late gives 240 µs and too early gives 360 µs.
        if (landed == Landed::TooLate) delay *= 0.8;
        if (landed == Landed::TooEarly) delay *= 1.2;
    }
    return counts;
}

template <class F>
std::chrono::microseconds time_of(F work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(TelemetryLogCrash, AKilledDeleteLeavesEitherTheOldOrTheNewLog) {
    testing::TempDir temp;
    const TelemetryLog log(temp.path());
    const auto file = temp.path() / "telemetry.jsonl";
    std::vector<TelemetryEvent> events;
    for (int i = 0; i < 4000; ++i) events.push_back(make_event("e" + std::to_string(i)));
    ASSERT_TRUE(log.write_all(events).ok());
    const std::string original = read_file(file);
    const auto all = ids_of(events);

    const auto deletes = [&] {
        for (const auto& event : events) (void)log.delete_event(event.id);
    };
    // Deleting an absent id still rewrites all 4000 lines, so it times one rewrite. Three of them
    // put the first kill near the third delete.
    const auto one_delete = time_of([&] { (void)log.delete_event("none"); });
    auto counts = kill_repeatedly(file, original, deletes, one_delete * 3, 10, 300, [&](const auto& ids) {
        // Deletes run oldest id first, so any whole state is the list without some first ids.
        if (ids.empty()) return true;
        // ids.front() must be one of the original ids, and from there the file must match the
        // original list to its end.
        const auto start = std::find(all.begin(), all.end(), ids.front());
        EXPECT_NE(start, all.end());
        EXPECT_TRUE(start != all.end() && std::equal(ids.begin(), ids.end(), start, all.end()))
            << "a mixed or partial log";
        return false;
    });
    EXPECT_GE(counts.during_rewrite, 10) << "only " << counts.during_rewrite << " of " << counts.kills
                                         << " kills landed inside a rewrite";
}

TEST(TelemetryLogCrash, AKilledTrimLeavesEitherTheUntrimmedOrTheTrimmedLog) {
    testing::TempDir temp;
    const TelemetryLog log(temp.path());
    const auto file = temp.path() / "telemetry.jsonl";
    std::vector<TelemetryEvent> events;
    // The log starts at exactly the keep count, so one more event exceeds it.
    for (std::size_t i = 0; i < kTelemetryKeepEvents; ++i) {
        auto event = make_event("e" + std::to_string(i));
        event.created_at += std::string(60, ' ');  // pushes the file over the byte limit
        events.push_back(event);
    }
    ASSERT_TRUE(log.write_all(events).ok());
    ASSERT_GT(std::filesystem::file_size(file), kTelemetryTrimBytes);
    const std::string original = read_file(file);
    const auto all = ids_of(events);

    // Appending to a log already over both limits makes the append trim it, rewriting the file
    // without e0.
    const auto append_and_trim = [&] { (void)log.append({make_event("newest")}); };
    const auto one_trim = time_of(append_and_trim);
    // The first delay is half the time of one full append and trim, since the kill must land
    // inside a single rewrite rather than among many.
    auto counts = kill_repeatedly(file, original, append_and_trim, one_trim / 2, 5, 40, [&](const auto& ids) {
        auto untrimmed = all;
        // Three whole states are allowed: the original, the original plus newest before the trim,
        // and the trimmed list without e0. Only the last counts as finished.
        const bool before_append = ids == untrimmed;
        untrimmed.push_back("newest");
        const bool appended = ids == untrimmed;
        const bool trimmed = ids == std::vector<std::string>(untrimmed.begin() + 1, untrimmed.end());
        EXPECT_TRUE(before_append || appended || trimmed) << ids.size() << " events, a mixed or partial log";
        return trimmed;
    });
    EXPECT_GE(counts.during_rewrite, 5) << "only " << counts.during_rewrite << " of " << counts.kills
                                        << " kills landed inside a rewrite";
}

}  // namespace
}  // namespace ombrix
