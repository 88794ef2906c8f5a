#include "support/test_support.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace ombrix::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process ending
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
    path_ = std::filesystem::temp_directory_path() / ("ombrix-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> run_terminal_bus_lines(const std::vector<std::string>& lines,
                                                const std::vector<std::string>& env, const std::string& binary) {
    TempDir dir;
    const auto input = dir.path() / "requests.jsonl";
    {
        std::ofstream out(input, std::ios::binary);
        for (const auto& line : lines) out << line << '\n';
    }
    std::string command;
    for (const auto& assignment : env) command += assignment + " ";
    command += binary + " bus < '" + input.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("could not start " + command);
    std::string output;
    std::array<char, 4096> chunk{};
    while (auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("ombrix bus exited with status " + std::to_string(status));
    std::vector<std::string> answers;
    std::istringstream out_lines(output);
    for (std::string line; std::getline(out_lines, line);) answers.push_back(line);
    return answers;
}

std::vector<Json> run_terminal_bus(const std::vector<Json>& requests, const std::vector<std::string>& env,
                                   const std::string& binary) {
    std::vector<std::string> lines;
    for (const auto& request : requests) lines.push_back(request.dump());
    std::vector<Json> answers;
    for (const auto& line : run_terminal_bus_lines(lines, env, binary)) answers.push_back(Json::parse(line));
    return answers;
}

Json answer_for(const std::vector<Json>& answers, int id) {
    for (const auto& answer : answers) {
        if (answer.value("id", Json()) == Json(id)) return answer;
    }
    throw std::runtime_error("no answer for request " + std::to_string(id));
}

Json bus_request(int id, const std::string& command, Json args) {
    return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

std::vector<std::string> home_env(const std::filesystem::path& home) {
    return {"HOME='" + home.string() + "'", "XDG_DATA_HOME='" + (home / "share").string() + "'"};
}

}  // namespace ombrix::testing
