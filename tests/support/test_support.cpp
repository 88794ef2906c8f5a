/*
 * Implements the shared test helpers: a scoped file-size limit, a self-removing temporary folder,
 * one-shot runs of `ombrix bus` through a shell pipeline, and BusProcess, which keeps the program
 * alive as a forked child with one pipe each way. The one-shot path writes every request line to a
 * file, feeds that file as standard input, collects all standard output, then splits it into
 * lines; run_terminal_bus adds JSON on both ends and answer_for picks a line by id. BusProcess
 * keeps unread partial output in buffer_ between next_answer calls, and sets pid_ to -1 once
 * wait_for_exit or kill has reaped the child, so later waits throw and later kills do nothing.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ombrix::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The old handler is kept so the destructor can put it back.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process ending
    // Only the soft limit is lowered; the hard limit stays as saved, and the destructor restores
    // both.
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
}

TempDir::TempDir() {
    std::random_device random;
    // The folder name carries a random number so that concurrent test programs do not share a
    // folder.
    path_ = std::filesystem::temp_directory_path() / ("ombrix-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> run_terminal_bus_lines(const std::vector<std::string>& lines,
                                                const std::vector<std::string>& env, const std::string& binary) {
    TempDir dir;
    const auto input = dir.path() / "requests.jsonl";
    {
        // The inner scope closes the file, flushing every line, before the shell reads it.
        std::ofstream out(input, std::ios::binary);
        for (const auto& line : lines) out << line << '\n';
    }
    std::string command;
    // Each assignment becomes a shell prefix, so it applies only to this one command; a prefix
    // such as "env -u HOME" works too, because the shell then runs env with the binary as its
    // argument.
    for (const auto& assignment : env) command += assignment + " ";
    command += binary + " bus < '" + input.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Only standard output is read through the pipe; standard error goes wherever the test's own
    // goes.
    if (pipe == nullptr) throw std::runtime_error("could not start " + command);
    std::string output;
    std::array<char, 4096> chunk{};
    while (auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    // pclose gives the raw wait status, so death by a signal is also nonzero and throws.
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("ombrix bus exited with status " + std::to_string(status));
    std::vector<std::string> answers;
    std::istringstream out_lines(output);
    // A final line without a newline is still returned, and empty lines come back as empty
    // strings.
    for (std::string line; std::getline(out_lines, line);) answers.push_back(line);
    return answers;
}

std::vector<Json> run_terminal_bus(const std::vector<Json>& requests, const std::vector<std::string>& env,
                                   const std::string& binary) {
    std::vector<std::string> lines;
    for (const auto& request : requests) lines.push_back(request.dump());
    std::vector<Json> answers;
    // A line that is not JSON makes the parse throw instead of being skipped.
    for (const auto& line : run_terminal_bus_lines(lines, env, binary)) answers.push_back(Json::parse(line));
    return answers;
}

Json answer_for(const std::vector<Json>& answers, int id) {
    for (const auto& answer : answers) {
        // Lines without an "id" compare as null and never match; the first line carrying the id
        // wins, in output order.
        if (answer.value("id", Json()) == Json(id)) return answer;
    }
    throw std::runtime_error("no answer for request " + std::to_string(id));
}

Json bus_request(int id, const std::string& command, Json args) {
    return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

std::vector<std::string> home_env(const std::filesystem::path& home) {
    // The single quotes are for the shell command of run_terminal_bus_lines; given to BusProcess
    // they would become part of the values.
    return {"HOME='" + home.string() + "'", "XDG_DATA_HOME='" + (home / "share").string() + "'"};
}

BusProcess::BusProcess(const std::filesystem::path& binary, const std::vector<std::string>& env) {
    // Close-on-exec, so that other programs a test starts do not keep the bus's pipes open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The child reads requests from in[0] and writes answers to out[1]; the parent keeps the
    // opposite ends.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // dup2 leaves standard input and output without close-on-exec, so only the original
    // descriptors close at exec.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        // putenv keeps a pointer to each string, which stays valid because the child's copy of env
        // lives until exec replaces the image.
        for (const auto& assignment : env) ::putenv(const_cast<char*>(assignment.c_str()));
        ::execl(binary.c_str(), binary.c_str(), "bus", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed here, a read from from_child_ reaches end of file once the
    // child exits.
    to_child_ = in[1];
    from_child_ = out[0];
}

BusProcess::~BusProcess() {
    // No more requests: a bus with nothing running ends at once. One with calls still running is
    // then left by its reader as well, which cancels them.
    close_input();
    // At 100 ms per try, i == 20 is about 2 s and 300 tries about 30 s.
    if (pid_ > 0) {
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            if (i == 20) close_output();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // This check returns 0 only for a child still running; a child already reaped in the loop
        // makes waitpid fail instead, so it is not killed.
        if (::waitpid(pid_, &status, WNOHANG) == 0) kill();
    }
    close_output();
}

void BusProcess::send(const Json& request) {
    const std::string line = request.dump() + "\n";
    // A short write counts as a failure; the line is never resent in parts.
    if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("write failed");
    }
}

Json BusProcess::next_answer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Bytes after the first newline stay in buffer_ for the next call, so one read that brings
        // several answers serves several calls.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            Json answer = Json::parse(buffer_.substr(0, newline));
            buffer_.erase(0, newline + 1);
            return answer;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no answer in time");
        pollfd wait{from_child_, POLLIN, 0};
        // A timeout or a failed poll goes back round the loop, where the deadline check throws.
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const auto got = ::read(from_child_, chunk, sizeof chunk);
        // A read of 0 means every write end is closed, so the program has ended or shut its
        // output.
        if (got <= 0) throw std::runtime_error("the bus ended before answering");
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

Json BusProcess::call(int id, const std::string& command, Json args, std::chrono::milliseconds limit) {
    send(bus_request(id, command, std::move(args)));
    try {
        return next_answer(limit);
    } catch (const std::runtime_error& error) {
        // The command name is added so that a failing test names the request that went unanswered.
        throw std::runtime_error(std::string(error.what()) + " (" + command + ")");
    }
}

void BusProcess::close_input() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
}

void BusProcess::close_output() {
    if (from_child_ >= 0) ::close(from_child_);
    from_child_ = -1;
}

int BusProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (pid_ <= 0) throw std::runtime_error("the bus was already waited for");
        // The status is returned raw, for the caller to inspect with the WIFEXITED family of
        // macros.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the bus did not end in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool BusProcess::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

void BusProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace ombrix::testing
