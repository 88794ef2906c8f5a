// Figures for the history with 20 000 runs of six answers of about 1 KB each: history_search for two
// words (first 50 runs), history_save_run, and the file's size. Timed through the commands' own
// handlers, so the JSON in and out is counted as well.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/bus/command_table.h"
#include "core/history/commands.h"

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

// 20 000 runs are saved before anything is timed, each with one answer per channel, and each
// answer's text is grown to at least 1024 bytes.
constexpr int kRuns = 20'000;
constexpr int kAnswersPerRun = 6;
constexpr std::size_t kAnswerBytes = 1024;
// The number of distinct words. It is also the rank limit for the first search figure, so those
// query words come from the whole vocabulary.
constexpr std::size_t kVocabulary = 4000;

// Pseudo-words of two to four syllables; about one in eight carries a letter with a diacritic.
std::vector<std::string> vocabulary(std::mt19937& random) {
    const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ber", "dan", "fel", "gor",
                                     "hul", "jin", "kor", "lem", "mar", "nis", "pol", "quen", "ros", "sul", "tor",
                                     "ul", "vin", "wes", "yar", "zen", "ch", "st", "tr", "pl"};
    // Each marked letter is a multibyte UTF-8 sequence. Every syllable is ASCII, so inserting at
    // byte size/2 always lands between whole characters.
    const char* const marked[] = {"é", "ü", "ñ", "å", "ø", "ç", "à", "ö"};
    std::vector<std::string> words;
    while (words.size() < kVocabulary) {
        std::string word;
        // Two to four syllables, from random() % 3 in 0..2.
        const int count = 2 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) word += syllables[random() % std::size(syllables)];
        if (random() % 8 == 0) word.insert(word.size() / 2, marked[random() % std::size(marked)]);
        // Repeated words are dropped by a linear search, so the loop keeps drawing until 4000
        // distinct words exist.
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
}

// Words drawn with Zipf's law (the n-th word about 1/n as often as the first), as in real text.
class WordSource {
public:
    // cumulative_ holds normalised harmonic sums. For three words the sums 1, 1.5 and 1.833 become
    // about 0.545, 0.818 and 1.0, so rank 1 takes 54.5% of draws.
    WordSource(std::vector<std::string> words, std::uint32_t seed) : words_(std::move(words)), random_(seed) {
        double sum = 0;
        for (std::size_t rank = 1; rank <= words_.size(); ++rank) cumulative_.push_back(sum += 1.0 / static_cast<double>(rank));
        for (auto& value : cumulative_) value /= sum;
    }
    const std::string& next() {
        const double pick = std::uniform_real_distribution<double>(0, 1)(random_);
        // lower_bound gives the first rank whose cumulative share is at least pick; in the
        // three-word example a pick of 0.6 lands on index 1. The min clamps the index in case
        // rounding leaves the last share just under the pick.
        const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), pick) - cumulative_.begin();
        return words_[std::min<std::size_t>(static_cast<std::size_t>(at), words_.size() - 1)];
    }
    // Words are appended until the length reaches bytes, so the text overshoots by up to one word
    // and its separator. About one separator in twelve is a full stop.
    std::string text(std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            out += next();
            out += (random_() % 12 == 0) ? ". " : " ";
        }
        return out;
    }
    // Exposes the engine that word picks use, so generated_run's other draws share one seeded
    // sequence and the generated history is the same on every run.
    std::mt19937& random() { return random_; }

private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
    std::mt19937 random_;
};

// Each run has the six channels in fixed order. About one answer in twenty is a failure, with null
// text and an error string, which the byte count in main skips.
Json generated_run(WordSource& words) {
    const char* const channels[] = {"grok", "claude", "gpt", "ollama", "lmstudio", "vllm"};
    Json answers = Json::array();
    for (int i = 0; i < kAnswersPerRun; ++i) {
        const bool failed = words.random()() % 20 == 0;
        answers.push_back(Json{{"channel", channels[i]},
                               {"model", std::string(channels[i]) + "-large"},
                               {"text", failed ? Json(nullptr) : Json(words.text(kAnswerBytes))},
                               {"error", failed ? Json("[error] 503 upstream unavailable") : Json(nullptr)},
                               {"totalTokens", 200 + words.random()() % 800},
                               {"latencyMs", 300 + words.random()() % 9000}});
    }
    return Json{{"task", words.text(80)}, {"answers", std::move(answers)}};
}

// CPU time of the whole process, so work on any thread during a call is included.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
    double median, min, max, cpu_median;
};

// Each call runs once, in order. The median is element size/2 of the sorted times, e.g. index 25
// of 51.
Figures measure(const std::vector<std::function<void()>>& calls) {
    std::vector<double> times, cpu;
    for (const auto& once : calls) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        once();
        cpu.push_back(cpu_ms() - cpu_start);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], times.front(), times.back(), cpu[cpu.size() / 2]};
}

void print(const char* what, const Figures& f, const char* target = "") {
    std::printf("%-52s median %8.3f ms (min %8.3f, max %8.3f; cpu median %8.3f) %s\n", what, f.median, f.min, f.max,
                f.cpu_median, target);
}

// Not recursive: it sums only the regular files directly in folder, such as the database and its
// -wal and -shm files.
std::uintmax_t folder_bytes(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // `--fill <folder>`: only fill that data folder's history and name two query words (the page
    // bench runs the real app on it).
    const bool fill_only = argc == 3 && std::string(argv[1]) == "--fill";
    // The line read keeps its newline, which is why the printf adds none.
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load)) std::printf("load average: %s", text);
        std::fclose(load);
    }
    // With --fill the given folder is neither cleared nor removed. Otherwise a fixed temporary
    // folder is wiped so the history starts empty.
    const auto folder = fill_only ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "ombrix-history-bench";
    if (!fill_only) std::filesystem::remove_all(folder);
    CommandTable table;
    register_history_commands(table, AppPaths{folder, {}});
    // The handlers are references into table, which must outlive every use below.
    const auto& save = table.find("history_save_run")->handler;
    const auto& search = table.find("history_search")->handler;

    std::mt19937 seed_random(5);
    const auto all_words = vocabulary(seed_random);  // in rank order: the first is the commonest
    WordSource words(all_words, 9);
    std::size_t text_bytes = 0;
    const auto fill_start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        Args args;
        Json run = generated_run(words);
        // Only task and answer text are counted, not the JSON around them, so the MB figure is
        // below the file size.
        text_bytes += run["task"].get<std::string>().size();
        for (const auto& answer : run["answers"]) text_bytes += answer["text"].is_string() ? answer["text"].get<std::string>().size() : 0;
        args.set("run", std::move(run));
        // A falsy result from the handler stops the bench at the first failed save.
        if (!save(args, {})) {
            std::printf("saving run %d failed\n", i);
            return 1;
        }
    }
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
    std::printf("history: %d runs x %d answers, %.1f MB of text, filled in %.1f s (%.2f ms a run)\n", kRuns,
                kAnswersPerRun, static_cast<double>(text_bytes) / 1e6, fill_s, fill_s * 1e3 / kRuns);
    if (fill_only) {
        // A middling and a rare-ish word without diacritics, typed in full by the page bench.
        auto plain_from = [&](std::size_t rank) {
            // Steps forward from rank to the first word with no byte of 0x80 or above, stopping at
            // the last word if none is found.
            while (rank + 1 < all_words.size() &&
                   std::any_of(all_words[rank].begin(), all_words[rank].end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                ++rank;
            return all_words[rank];
        };
        std::printf("query words: %s %s\n", plain_from(300).c_str(), plain_from(1500).c_str());
        return 0;
    }
    std::printf("file size: %.1f MB (history.sqlite3 with -wal and -shm: %.1f MB)\n",
                static_cast<double>(std::filesystem::file_size(folder / "history.sqlite3")) / 1e6,
                static_cast<double>(folder_bytes(folder)) / 1e6);

    // Two words of the vocabulary at random (most of them rare, as real queries are), the second one
    // typed in full; then two of the fifty commonest words, which match nearly every run.
    std::mt19937 pick(17);
    // The queries are drawn while the calls are built, so drawing is not timed. Each call captures
    // search and totals by reference, and records the total of matching runs, or 0 when the search
    // fails.
    auto search_calls = [&](std::size_t rank_limit, std::vector<std::uint64_t>& totals) {
        std::vector<std::function<void()>> calls;
        for (int i = 0; i < 51; ++i) {
            const std::string query = all_words[pick() % rank_limit] + " " + all_words[pick() % rank_limit];
            calls.push_back([&, query] {
                Args args;
                args.set("query", query);
                auto page = search(args, {});
                totals.push_back(page ? (*page)["total"].get<std::uint64_t>() : 0);
            });
        }
        return calls;
    };
    std::vector<std::uint64_t> totals;
    print("history_search, two words, first 50 runs", measure(search_calls(kVocabulary, totals)), "(target <= 15 ms)");
    // Sorted so that element size/2 is the median and back() is the maximum.
    std::sort(totals.begin(), totals.end());
    std::printf("  matching runs: median %ju, max %ju\n", static_cast<std::uintmax_t>(totals[totals.size() / 2]),
                static_cast<std::uintmax_t>(totals.back()));
    totals.clear();
    // A rank limit of 50 draws both words from the fifty commonest.
    print("history_search, two of the 50 commonest words", measure(search_calls(50, totals)));
    std::printf("  matching runs: median %ju\n", static_cast<std::uintmax_t>(totals[totals.size() / 2]));
    // A word typed letter by letter, as the page searches on every key press.
    std::vector<std::function<void()>> prefix_calls;
    for (int i = 0; i < 12; ++i) {
        const std::string& word = all_words[pick() % kVocabulary];
        // Prefixes stop before the first byte of a multibyte letter. "kalö" gives "k", "ka" and
        // "kal"; a word starting with a marked letter gives none.
        for (std::size_t length = 1; length <= word.size() && static_cast<unsigned char>(word[length - 1]) < 0x80; ++length) {
            prefix_calls.push_back([&, typed = word.substr(0, length)] {
                Args args;
                args.set("query", typed);
                (void)search(args, {});
            });
        }
    }
    print("history_search, a word typed letter by letter", measure(prefix_calls));
    // Twenty-one identical calls with an empty query.
    print("history_search, empty query (newest 50)", measure(std::vector<std::function<void()>>(21, [&] {
              Args args;
              args.set("query", "");
              (void)search(args, {});
          })));

    std::vector<std::function<void()>> save_calls;
    for (int i = 0; i < 101; ++i) {
        // Each run is generated when its call is built, so generation is not timed. Each timed
        // save adds a run, so the history grows from 20 000 to 20 101 runs across the figure.
        save_calls.push_back([&, run = generated_run(words)] {
            Args args;
            args.set("run", run);
            (void)save(args, {});
        });
    }
    print("history_save_run, 6 answers of ~1 KB", measure(save_calls), "(target <= 5 ms)");

    // Only reached without --fill, since that mode returned earlier and leaves its folder filled.
    std::filesystem::remove_all(folder);
    return 0;
}
