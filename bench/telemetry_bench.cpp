// Figures for the telemetry log with a full log of 50 000 events (about 10 MB): reading a filtered
// page next to merely reading and line-counting the same file, appending one event, and one trim.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/telemetry/log.h"

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

const char* const kModels[] = {"grok", "claude", "dream", "ollama", "lmstudio", "vllm"};
const char* const kTypes[] = {"token_tick", "token_tick", "token_tick", "port_blocked", "injection_blocked",
                              "agent_signature"};

// A console-like event; with metadata its line is about 220 bytes, without about 195.
TelemetryEvent console_event(std::mt19937& random, std::size_t index, bool with_metadata) {
    char id[16];
    std::snprintf(id, sizeof id, "e%07zu", index);
    TelemetryEvent event;
    event.id = id;
    event.created_at = "2024-05-01T10:00:00Z";
    event.session_id = "s1";
    event.model = kModels[index % 6];
    event.event_type = kTypes[(index / 6) % 6];
    event.tokens_consumed = static_cast<double>(random() % 1000);
    event.cost_usd = static_cast<double>(random() % 1000) / 1e5;
    event.rft_level = 1 + index % 5;
    event.wandb_mode = "LOCAL";
    if (with_metadata) event.metadata = Json{{"port", 443}, {"note", "ok"}};
    return event;
}

std::vector<TelemetryEvent> full_log(bool with_metadata) {
    std::mt19937 random(7);
    std::vector<TelemetryEvent> events;
    for (std::size_t i = 0; i < kTelemetryKeepEvents; ++i) events.push_back(console_event(random, i, with_metadata));
    return events;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process: on a machine shared with other work, wall time also counts the waits
// for a core, so both are shown.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
    double median, min, max, cpu_median;
};

Figures measure(int runs, const std::function<void()>& once) {
    std::vector<double> times, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        once();
        cpu.push_back(cpu_ms() - cpu_start);
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], times.front(), times.back(), cpu[cpu.size() / 2]};
}

// One kind of measurement taken in turns with others.
struct Series {
    std::vector<double> wall, cpu;
    void time(const std::function<void()>& work) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        work();
        cpu.push_back(cpu_ms() - cpu_start);
        wall.push_back(ms_since(start));
    }
    Figures figures() const {
        auto w = wall, c = cpu;
        std::sort(w.begin(), w.end());
        std::sort(c.begin(), c.end());
        return {w[w.size() / 2], w.front(), w.back(), c[c.size() / 2]};
    }
};

void print(const char* what, const Figures& f, const char* target = "") {
    std::printf("%-48s median %8.3f ms (min %8.3f, max %8.3f; cpu median %8.3f) %s\n", what, f.median, f.min,
                f.max, f.cpu_median, target);
}

// The floor for any reader of the file: one read() of the whole file into a fresh buffer and a count
// of its line feeds.
std::size_t read_and_count_lines(const std::filesystem::path& file) {
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
    std::unique_ptr<char[]> buffer(new char[size]);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    const std::size_t got = std::fread(buffer.get(), 1, size, in);
    std::fclose(in);
    return static_cast<std::size_t>(std::count(buffer.get(), buffer.get() + got, '\n'));
}

}  // namespace

int main() {
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load)) std::printf("load average: %s", text);
        std::fclose(load);
    }
    const auto folder = std::filesystem::temp_directory_path() / "ombrix-telemetry-bench";
    std::filesystem::remove_all(folder);
    const TelemetryLog log(folder);
    const auto file = folder / kTelemetryFileName;

    // Reading: a full log just over the byte limit, as it stands right after a trim.
    auto events = full_log(true);
    if (!log.write_all(events).ok()) return 1;
    std::printf("full log: %zu events, %ju bytes\n", events.size(), std::filesystem::file_size(file));

    std::size_t rows = 0, total = 0, lines = 0;
    const int runs = 31;
    const auto page = measure(runs, [&] {
        auto read = log.read_page({0, 50, std::string("CLAU"), {}});
        rows = read->rows.size();
        total = read->total;
    });
    // The first read after each kind of change, in turns with the floor of any reader (one read of the
    // whole file and a count of its lines), so that all of them meet the same machine:
    //  - a change that is not an append (here a new modification time): the file is indexed anew, as
    //    every change was before appends were told apart;
    //  - an append to this full log, over the byte limit: the append trims it (50 001 -> 50 000) and
    //    the rewrite hands the index it made on to the read;
    //  - an append of one event to a second full log under the byte limit: the file only grew, and
    //    only the new line is indexed.
    const auto grown_folder = folder / "under-the-limit";
    const TelemetryLog grown_log(grown_folder);
    if (!grown_log.write_all(full_log(false)).ok()) return 1;
    std::printf("full log under the byte limit: %zu events, %ju bytes\n", kTelemetryKeepEvents,
                std::filesystem::file_size(grown_folder / kTelemetryFileName));
    (void)grown_log.read_page({0, 50, std::string("CLAU"), {}});

    const auto first_query = TelemetryQuery{0, 50, std::string("CLAU"), {}};
    Series anew, trimmed, grown, floor;
    std::mt19937 appended(5);
    for (int run = 0; run < runs; ++run) {
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(run + 1));
        anew.time([&] { (void)log.read_page(first_query); });
        (void)log.append({console_event(appended, 900'000 + static_cast<std::size_t>(run), true)});
        trimmed.time([&] {
            auto read = log.read_page(first_query);
            rows = read->rows.size();
            total = read->total;
        });
        (void)grown_log.append({console_event(appended, 800'000 + static_cast<std::size_t>(run), false)});
        grown.time([&] { (void)grown_log.read_page(first_query); });
        floor.time([&] { lines = read_and_count_lines(file); });
    }
    const auto first_read = anew.figures();
    const auto after_trim = trimmed.figures();
    const auto after_growth = grown.figures();
    const auto baseline = floor.figures();
    const std::string wc = "wc -l < '" + file.string() + "' > /dev/null";
    const auto wc_l = measure(runs, [&] { (void)std::system(wc.c_str()); });
    print("read_telemetry, modelFilter \"CLAU\", limit 50", page, "(target <= 30 ms)");
    print("  first read after an append (the file grew)", after_growth, "(target <= 15 ms)");
    print("  first read after an append that trimmed", after_trim, "(target <= 15 ms)");
    print("  first read after another change (indexed anew)", first_read, "(target <= 30 ms)");
    print("read whole file + count lines (same process)", baseline);
    print("wc -l (process start included)", wc_l);
    std::printf("  %zu rows of %zu matches, %zu lines; / read+count: grew %.2f, trimmed %.2f, indexed anew %.1f\n", rows,
                total, lines, after_growth.median / baseline.median, after_trim.median / baseline.median,
                first_read.median / baseline.median);
    print("read_telemetry, category \"threats\", no filter",
          measure(runs, [&] { (void)log.read_page({0, 50, {}, std::string("threats")}); }));

    // Appending: a full log just under the byte limit, so no trim is due.
    auto under = full_log(false);
    if (!log.write_all(under).ok()) return 1;
    std::printf("full log for appends: %zu events, %ju bytes\n", under.size(), std::filesystem::file_size(file));
    std::mt19937 random(11);
    const auto append = measure(201, [&] { (void)log.append({console_event(random, 1, false)}); });
    print("append_telemetry, one event, no trim due", append, "(target <= 1 ms)");

    // Trimming: 50 000 events over the byte limit; each append brings 50 001 and cuts back to 50 000.
    if (!log.write_all(events).ok()) return 1;
    const auto trim = measure(9, [&] { (void)log.append({console_event(random, 2, true)}); });
    print("append_telemetry with a trim (50 001 -> 50 000)", trim, "(target <= 300 ms)");
    std::printf("  after the trims: %zu events, %ju bytes\n", log.read_all()->size(), std::filesystem::file_size(file));
    print("delete_telemetry_event (full rewrite)", measure(9, [&] { (void)log.delete_event("absent"); }));

    std::filesystem::remove_all(folder);
    return 0;
}
