// Dispatch figures, printed:
//  1. six dispatches at once through `ombrix bus` (the console's fan-out) against a substitute
//     runtime that answers after 200 ms: wall time of the whole fan-out;
//  2. the core's own cost per dispatch: 1000 sequential dispatch_local_request calls through
//     `ombrix bus` beside 1000 of the same POST sent directly with libcurl to the same loopback
//     server, interleaved so that the load of the machine falls on both alike.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch/wire.h"
#include "core/json.h"
#include "fakes/model_servers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ombrix::Json;
using ombrix::testing::FakeModelServer;
using ombrix::testing::FakeResponse;
using ombrix::testing::ModelApi;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// `ombrix bus` as a child process: request lines in, answer lines out.
class BusProcess {
public:
    BusProcess() {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execl(OMBRIX_BINARY, OMBRIX_BINARY, "bus", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
    }
    ~BusProcess() {
        std::fclose(in_);  // end of input: the bus finishes and exits
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::fclose(out_);
    }
    void send(const std::string& line) {
        std::fputs(line.c_str(), in_);
        std::fputc('\n', in_);
        std::fflush(in_);
    }
    Json receive() {
        std::string line;
        for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
        if (line.empty()) throw std::runtime_error("the bus ended early");
        return Json::parse(line);
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

std::string local_call(int id, int port) {
    return Json{{"id", id},
                {"cmd", "dispatch_local_request"},
                {"args", {{"channel", "lmstudio"}, {"port", port}, {"model", "bench-model"}, {"prompt", "Say hi"}}}}
        .dump();
}

void expect_ok(const Json& answer) {
    if (!answer.contains("ok")) throw std::runtime_error("dispatch failed: " + answer.dump());
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same POST the core sends, from a fresh handle as the core makes one per command.
double direct_post_ms(const std::string& url, const std::string& body) {
    const auto start = Clock::now();
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (status != 200) throw std::runtime_error("direct POST failed");
    return ms_since(start);
}

void fan_out_of_six() {
    FakeModelServer slow(ModelApi::OpenAiRuntime);
    slow.answer(FakeResponse::json(200, ombrix::testing::success_body(ModelApi::OpenAiRuntime, "late", std::nullopt)).after(200ms));
    BusProcess bus;
    bus.send(local_call(0, slow.port()));  // start-up and first connection out of the way
    expect_ok(bus.receive());

    std::vector<double> rounds;
    for (int round = 0; round < 15; ++round) {
        const auto start = Clock::now();
        for (int i = 1; i <= 6; ++i) bus.send(local_call(i, slow.port()));
        for (int i = 1; i <= 6; ++i) expect_ok(bus.receive());
        rounds.push_back(ms_since(start));
    }
    std::printf("six dispatches at once through `ombrix bus`, server answering after 200 ms (%zu rounds):\n", rounds.size());
    std::printf("  wall time median %.1f ms, worst %.1f ms; median / 200 ms = %.3f (target <= 1.15)\n",
                percentile(rounds, 0.5), percentile(rounds, 1.0), percentile(rounds, 0.5) / 200.0);
}

void bus_cost_per_dispatch() {
    FakeModelServer fast(ModelApi::OpenAiRuntime);
    const std::string url = "http://localhost:" + std::to_string(fast.port()) + "/v1/chat/completions";
    const std::string body = ombrix::chat_body(200, "Say hi", "bench-model");
    BusProcess bus;

    auto through_bus = [&](int id) {
        const auto start = Clock::now();
        bus.send(local_call(id, fast.port()));
        expect_ok(bus.receive());
        return ms_since(start);
    };
    for (int i = 0; i < 50; ++i) {  // warm-up of both paths
        (void)through_bus(i);
        (void)direct_post_ms(url, body);
    }
    constexpr int kRequests = 1000;
    std::vector<double> bus_ms;
    std::vector<double> direct_ms;
    for (int i = 0; i < kRequests; ++i) {
        bus_ms.push_back(through_bus(1000 + i));
        direct_ms.push_back(direct_post_ms(url, body));
    }
    const double bus_median = percentile(bus_ms, 0.5);
    const double direct_median = percentile(direct_ms, 0.5);
    std::printf("%d sequential requests to one loopback runtime, interleaved:\n", kRequests);
    std::printf("  through `ombrix bus` (dispatch_local_request): median %.3f ms, p90 %.3f ms, p99 %.3f ms\n", bus_median,
                percentile(bus_ms, 0.9), percentile(bus_ms, 0.99));
    std::printf("  direct libcurl POST (fresh handle each):       median %.3f ms, p90 %.3f ms, p99 %.3f ms\n",
                direct_median, percentile(direct_ms, 0.9), percentile(direct_ms, 0.99));
    std::printf("  bus adds %.3f ms at the median (target <= 0.5 ms)\n", bus_median - direct_median);
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::signal(SIGPIPE, SIG_IGN);
    fan_out_of_six();
    bus_cost_per_dispatch();
    return 0;
}
