// Dispatch figures, printed:
//  1. six dispatches at once through `ombrix bus` (the console's fan-out) against a substitute
//     runtime that answers after 200 ms: wall time of the whole fan-out;
//  2. the core's own cost per dispatch: 1000 sequential dispatch_local_request calls through
//     `ombrix bus` beside 1000 of the same POST sent directly with libcurl to the same loopback
//     server, interleaved so that the load of the machine falls on both alike;
//  3. where that cost goes: the same dispatch through each layer in turn (the HTTP client, the
//     dispatch function, the bus in this process, the bus in its own process), interleaved, each
//     layer's cost being its median less the one below; the bare hops (an immediate and a task
//     command through `ombrix bus`); and each step of a call timed alone.
// Given programs (`dispatch_bench PROGRAM...`, e.g. two builds to compare), figure 2 runs through each
// of them in turns with the direct POST, and the rest is skipped.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/services.h"
#include "core/bus/bus.h"
#include "core/bus/envelope.h"
#include "core/bus/shape.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/local.h"
#include "core/dispatch/wire.h"
#include "core/egress/policy.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/url/url.h"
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
    explicit BusProcess(const char* program = OMBRIX_BINARY) {
        int to_child[2];
        int from_child[2];
        // Close-on-exec, so that another bus started later holds no end of this one's pipes (its input
        // would never end).
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execl(program, program, "bus", static_cast<char*>(nullptr));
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

// Medians of paths timed in turns, one call of each per round, so the load of the machine falls on
// all alike.
struct Interleaved {
    std::vector<std::string> names;
    std::vector<std::function<double()>> paths;  // each times one call, in ms
    std::vector<std::vector<double>> ms;

    void add(std::string name, std::function<double()> path) {
        names.push_back(std::move(name));
        paths.push_back(std::move(path));
    }
    void run(int warm_up, int rounds) {
        for (int i = 0; i < warm_up; ++i) {
            for (auto& path : paths) (void)path();
        }
        ms.assign(paths.size(), {});
        for (int i = 0; i < rounds; ++i) {
            for (std::size_t p = 0; p < paths.size(); ++p) ms[p].push_back(paths[p]());
        }
    }
    double median(std::size_t p) const { return percentile(ms[p], 0.5); }
    void print_line(std::size_t p, const char* indent = "  ") const {
        std::printf("%s%-52s median %.3f ms, p90 %.3f ms, p99 %.3f ms\n", indent, names[p].c_str(), median(p),
                    percentile(ms[p], 0.9), percentile(ms[p], 0.99));
    }
};

double timed(const std::function<void()>& step) {
    const auto start = Clock::now();
    step();
    return ms_since(start);
}

std::string loopback_url(const FakeModelServer& server) {
    return "http://localhost:" + std::to_string(server.port()) + "/v1/chat/completions";
}

// Figure 2, through `ombrix bus` of each program in turns with the direct POST.
void bus_cost_per_dispatch(const std::vector<const char*>& programs) {
    FakeModelServer fast(ModelApi::OpenAiRuntime);
    const std::string url = loopback_url(fast);
    const std::string body = ombrix::chat_body(200, "Say hi", "bench-model");
    std::vector<std::unique_ptr<BusProcess>> buses;
    for (const char* program : programs) buses.push_back(std::make_unique<BusProcess>(program));

    constexpr int kRequests = 1000;
    Interleaved runs;
    int id = 0;
    for (std::size_t b = 0; b < buses.size(); ++b) {
        std::string name = "through `ombrix bus` (dispatch_local_request)";
        if (programs.size() > 1 || programs[0] != std::string(OMBRIX_BINARY)) name = std::string("through ") + programs[b] + " bus";
        runs.add(name, [&, b] {
            return timed([&] {
                buses[b]->send(local_call(++id, fast.port()));
                expect_ok(buses[b]->receive());
            });
        });
    }
    runs.add("direct libcurl POST (fresh handle each)", [&] { return direct_post_ms(url, body); });
    runs.run(50, kRequests);

    const std::size_t direct = buses.size();
    std::printf("%d sequential requests to one loopback runtime, interleaved:\n", kRequests);
    for (std::size_t p = 0; p < runs.paths.size(); ++p) runs.print_line(p);
    for (std::size_t b = 0; b < buses.size(); ++b) {
        std::printf("  %s adds %.3f ms at the median (target <= 0.06 ms)\n", runs.names[b].c_str(),
                    runs.median(b) - runs.median(direct));
    }
}

// The bus of this process with the program's command table, driven as the terminal bus drives it:
// a request line in, the answer line out, the answer waited for on this thread.
class InProcessBus {
public:
    InProcessBus() : services_(ombrix::make_describing_services()), table_(ombrix::build_command_table(*services_)),
                     bus_(table_, services_->workers) {}

    std::string call(const std::string& line) {
        auto request = ombrix::read_request_line(line);
        if (!request) throw std::runtime_error(request.error());
        std::string answer_line;
        bool done = false;
        ombrix::CallContext context;
        context.call_id = ombrix::to_json_text(request->id);
        bus_.call(request->command, request->args, context, [&, id = request->id](const ombrix::Answer& answer) {
            auto text = ombrix::reply_line(id, answer);
            std::lock_guard lock(mutex_);
            answer_line = std::move(text);
            done = true;
            answered_.notify_one();
        });
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [&] { return done; });
        return answer_line;
    }
    const ombrix::CommandTable& table() const { return table_; }

private:
    std::unique_ptr<ombrix::Services> services_;
    ombrix::CommandTable table_;
    ombrix::Bus bus_;
    std::mutex mutex_;
    std::condition_variable answered_;
};

// Figure 3a: the same dispatch through each layer, each layer's cost the difference to the one below.
void cost_by_layer() {
    FakeModelServer fast(ModelApi::OpenAiRuntime);
    const std::string url = loopback_url(fast);
    const std::string body = ombrix::chat_body(200, "Say hi", "bench-model");
    const ombrix::LocalRequest local{"lmstudio", static_cast<std::uint16_t>(fast.port()), "bench-model", "Say hi", std::nullopt, {}};
    InProcessBus in_process;
    BusProcess bus;
    int id = 0;

    constexpr int kRequests = 1000;
    Interleaved runs;
    runs.add("direct libcurl POST (fresh handle each)", [&] { return direct_post_ms(url, body); });
    runs.add("the HTTP client (a client per call, as commands do)", [&] {
        return timed([&] {
            auto client = ombrix::client_with_egress_policy({});
            auto sent = client->send(ombrix::HttpRequest::post_json(url, body));
            if (!sent || sent->status != 200) throw std::runtime_error("client POST failed");
        });
    });
    runs.add("dispatch_local_request, called directly", [&] {
        return timed([&] {
            if (!ombrix::dispatch_local_request(local)) throw std::runtime_error("dispatch failed");
        });
    });
    runs.add("the bus in this process (line in, line out)", [&] {
        return timed([&] { (void)in_process.call(local_call(++id, fast.port())); });
    });
    runs.add("`ombrix bus`, its own process", [&] {
        return timed([&] {
            bus.send(local_call(++id, fast.port()));
            expect_ok(bus.receive());
        });
    });
    runs.run(50, kRequests);

    std::printf("where the bus's cost goes: one dispatch through each layer, %d rounds interleaved:\n", kRequests);
    for (std::size_t p = 0; p < runs.paths.size(); ++p) runs.print_line(p);
    static constexpr const char* kLayer[] = {"", "HTTP client over libcurl (handles, URL readings, headers)",
                                             "dispatch (request body, egress check, answer JSON)",
                                             "bus (request line, arguments, worker hop, answer line)",
                                             "process hop (pipes, input thread)"};
    for (std::size_t p = 1; p < runs.paths.size(); ++p) {
        std::printf("  + %-58s %.3f ms\n", kLayer[p], runs.median(p) - runs.median(p - 1));
    }
}

// Figure 3b: round trips that do no work, through `ombrix bus` and the bus in this process.
void bare_hops() {
    InProcessBus in_process;
    BusProcess bus;
    int id = 0;
    auto line = [&](const char* command) { return Json{{"id", ++id}, {"cmd", command}, {"args", Json::object()}}.dump(); };
    Interleaved runs;
    runs.add("`ombrix bus`: an immediate command (event loop only)", [&] {
        return timed([&] {
            bus.send(line("default_blocked_ports"));
            expect_ok(bus.receive());
        });
    });
    runs.add("`ombrix bus`: a task command (worker thread)", [&] {
        return timed([&] {
            bus.send(line("telemetry_file_path"));
            (void)bus.receive();
        });
    });
    runs.add("bus in this process: an immediate command", [&] { return timed([&] { (void)in_process.call(line("default_blocked_ports")); }); });
    runs.add("bus in this process: a task command", [&] { return timed([&] { (void)in_process.call(line("telemetry_file_path")); }); });
    runs.run(50, 2000);
    std::printf("round trips that do no work, 2000 rounds interleaved:\n");
    for (std::size_t p = 0; p < runs.paths.size(); ++p) runs.print_line(p);
}

// Figure 3c: one step of a call, run alone many times; the median of batches, per step.
void time_step(const char* name, const std::function<void()>& step) {
    constexpr int kBatch = 200;
    std::vector<double> per_step;
    for (int batch = 0; batch < 25; ++batch) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) step();
        per_step.push_back(ms_since(start) * 1000.0 / kBatch);
    }
    std::printf("  %-62s %8.2f us\n", name, percentile(per_step, 0.5));
}

// A stand-in for the compiler's view of a result, so a timed step is not optimised away.
template <typename T>
void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

void steps_alone() {
    FakeModelServer fast(ModelApi::OpenAiRuntime);
    const std::string url = loopback_url(fast);
    const std::string request_line = local_call(7, fast.port());
    const std::string answer_body =
        ombrix::testing::success_body(ModelApi::OpenAiRuntime, "hello", ombrix::testing::Usage{"11", "7"});
    InProcessBus in_process;
    const ombrix::CommandSpec& command = *in_process.table().find("dispatch_local_request");
    const Json args = Json::parse(request_line)["args"];
    const Json answer_json = Json::parse(answer_body);
    const Json result = ombrix::to_json(ombrix::DispatchResult{"lmstudio", "bench-model", 11, 7, 18, "hello"});

    std::printf("each step of a call alone (median of 25 batches of 200):\n");
    time_step("request line: read_json (depth pre-scan + parse)", [&] { keep(ombrix::read_request_line(request_line)); });
    time_step("  of which the depth pre-scan", [&] { keep(ombrix::json_nesting_depth(request_line)); });
    time_step("arguments decoded against the command", [&] { keep(ombrix::decode_args(command, args)); });
    time_step("request body written (chat_body)", [&] { keep(ombrix::chat_body(200, "Say hi", "bench-model")); });
    time_step("egress check of the URL (check_url)", [&] { keep(ombrix::check_url(url, {})); });
    time_step("URL Standard reading (parse_absolute_url)", [&] { keep(ombrix::parse_absolute_url(url)); });
    time_step("libcurl's reading (curl_url and its five parts)", [&] {
        CURLU* handle = curl_url();
        curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT, CURLUPART_USER, CURLUPART_PASSWORD}) {
            char* text = nullptr;
            curl_url_get(handle, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0);
            curl_free(text);
        }
        curl_url_cleanup(handle);
    });
    time_step("client set-up and tear-down (easy + multi handle)", [&] { keep(ombrix::client_with_egress_policy({})); });
    time_step("easy handle alone: curl_easy_init + cleanup", [&] { curl_easy_cleanup(curl_easy_init()); });
    time_step("answer body: read_json (depth pre-scan + parse)", [&] { keep(ombrix::parse_answer(answer_body)); });
    time_step("answer parts read (read_chat_completions_answer)", [&] { keep(ombrix::read_chat_completions_answer(answer_json)); });
    time_step("answer line written with UTF-8 repair (reply_line)", [&] { keep(ombrix::reply_line(Json(7), result)); });
    time_step("  the same line written without repair (dump)", [&] { keep(Json{{"id", 7}, {"ok", result}}.dump()); });
    time_step("answer checked against its shape (test builds only)", [&] { keep(ombrix::shape_mismatch(command.result, result)); });
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 1) {
        bus_cost_per_dispatch(std::vector<const char*>(argv + 1, argv + argc));
        return 0;
    }
    fan_out_of_six();
    bus_cost_per_dispatch({OMBRIX_BINARY});
    cost_by_layer();
    bare_hops();
    steps_alone();
    return 0;
}
