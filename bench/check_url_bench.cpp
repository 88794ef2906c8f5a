// check_url throughput over the URL Standard's conformance inputs (every case, with or without a
// base), judged as absolute URLs with a short user list. Reports URLs per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/egress/policy.h"
#include "core/json.h"

namespace {

const std::filesystem::path kWptData = OMBRIX_TEST_DATA_DIR "/wpt-url/urltestdata.json";

std::vector<std::string> load_inputs() {
    std::vector<std::string> inputs;
    std::ifstream file(kWptData);
    if (file) {
        for (const auto& entry : ombrix::Json::parse(file)) {
            if (entry.is_object()) inputs.push_back(entry["input"].get<std::string>());
        }
    }
    if (inputs.empty()) {
        // Without the shared data, a few representative URLs keep the figure meaningful.
        inputs = {"https://api.example.com/v1/messages", "http://127.0.0.1:11434/api/chat", "HTTP://EXAMPLE.COM:22/",
                  "http://[::1]:8888/", "ftp://example.com/", "relative/path", "http://0x7f.1:8080/"};
    }
    return inputs;
}

void BM_CheckUrl(benchmark::State& state) {
    static const std::vector<std::string> inputs = load_inputs();
    const std::vector<std::uint16_t> user_ports = {11434, 1234, 8000};
    std::size_t allowed = 0;
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto verdict = ombrix::check_url(input, user_ports);
            allowed += verdict.allowed() ? 1 : 0;
            benchmark::DoNotOptimize(verdict);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
    state.counters["inputs"] = static_cast<double>(inputs.size());
    benchmark::DoNotOptimize(allowed);
}
BENCHMARK(BM_CheckUrl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
