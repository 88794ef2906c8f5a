#pragma once
// Helpers shared by the C++ tests.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace ombrix::testing {

// While it lives, writes that would make any file of this process larger than `bytes` fail with
// EFBIG: a write failure that root (who ignores permissions) meets too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs `ombrix bus` with the given request lines and returns its answer lines, parsed, in output order.
// `binary` may name another build of the program (e.g. one whose service addresses are on loopback).
std::vector<Json> run_terminal_bus(const std::vector<Json>& requests, const std::vector<std::string>& env = {},
                                   const std::string& binary = OMBRIX_BINARY);

// The same with request lines given as raw text (which need not be valid JSON or UTF-8). Answer lines
// come back as text, unparsed. Throws when the program does not exit with status 0.
std::vector<std::string> run_terminal_bus_lines(const std::vector<std::string>& lines,
                                                const std::vector<std::string>& env = {},
                                                const std::string& binary = OMBRIX_BINARY);

// One request line's object: {"id": id, "cmd": command, "args": args}.
Json bus_request(int id, const std::string& command, Json args = Json::object());

// The environment lines of run_terminal_bus that put the program's home, and its data folder
// (<home>/share/com.ombrix.toolbar), under `home`.
std::vector<std::string> home_env(const std::filesystem::path& home);

// The answer to request `id` among the answers of run_terminal_bus.
Json answer_for(const std::vector<Json>& answers, int id);

// `ombrix bus` as a child process, driven one request at a time, so that a test controls what happens
// between requests (or kills the process among them). `env` holds plain NAME=value assignments.
class BusProcess {
public:
    explicit BusProcess(const std::filesystem::path& binary, const std::vector<std::string>& env = {});
    // Closes the program's input, and after 2 s its output too, as a caller that goes away does; waits
    // up to 30 s for it to end, then kills it.
    ~BusProcess();
    BusProcess(const BusProcess&) = delete;
    BusProcess& operator=(const BusProcess&) = delete;

    // Writes one request line without waiting for its answer.
    void send(const Json& request);
    // The next answer line, in output order; throws when none comes within `limit` or the program ended.
    Json next_answer(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Sends one request and waits for its answer line.
    Json call(int id, const std::string& command, Json args = Json::object(),
              std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Ends the program's input: no more requests. Answers can still be read.
    void close_input();
    // Stops reading the program's output, as a caller that has gone does.
    void close_output();
    // Waits up to `limit` for the program to end and answers its wait status; throws when it runs on.
    int wait_for_exit(std::chrono::milliseconds limit);

    bool running();
    // SIGKILL, then waits for the process to be gone.
    void kill();

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

}  // namespace ombrix::testing
