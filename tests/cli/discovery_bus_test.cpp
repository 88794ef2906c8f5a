// The discovery commands through the real `ombrix bus`, with HOME pointed at generated folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::answer_for;
using testing::run_terminal_bus;

// The args default to an empty object, so `request(4, "read_env_file")` sends no `path` key at
// all, which is the missing-key case in the failure test.
Json request(int id, const char* cmd, Json args = Json::object()) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// Parent folders are made first, so a nested path like Projects/app/sub/.env takes one call.
// Binary mode keeps the `\r\n` line ends of the .env.local text byte for byte.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The node_modules file is left out of answer 1. Answer 2 shows that the `export` prefix, the
// single quotes and the `\r\n` ends are removed, and that `A=2` from that file is read.
TEST(DiscoveryBus, SweepsTheHomeFolderAndReadsWhatItFound) {
    testing::TempDir home;
    write(home.path() / ".env", "A=1\n");
    write(home.path() / "Projects/app/.env.local", "export OPENAI_API_KEY='sk-test'\r\nA=2\r\n");
    write(home.path() / "Projects/app/sub/.env", "B=3");
    write(home.path() / "Projects/app/node_modules/pkg/.env", "C=4\n");
    // The strings after the requests set the bus process's environment: here HOME points at the
    // generated folder, and in the failure test `env -u HOME` removes it.
    const auto answers = run_terminal_bus(
        {request(1, "find_env_files"),
         request(2, "read_env_file", {{"path", (home.path() / "Projects/app/.env.local").string()}})},
        {"HOME=" + home.path().string()});
    EXPECT_EQ(answer_for(answers, 1).at("ok"),
              (Json{(home.path() / ".env").string(), (home.path() / "Projects/app/.env.local").string(),
                    (home.path() / "Projects/app/sub/.env").string()}));
    EXPECT_EQ(answer_for(answers, 2).at("ok"), (Json{{"A", "2"}, {"OPENAI_API_KEY", "sk-test"}}));
}

TEST(DiscoveryBus, SweepFailuresAnswerTheirMessages) {
    testing::TempDir home;
    // `\xe9` on its own is not valid UTF-8, so reading this file fails with the UTF-8 reason and
    // not with a parse of its contents.
    write(home.path() / "latin/.env", "A=caf\xe9\n");
    const std::string latin = (home.path() / "latin/.env").string();
    const auto answers = run_terminal_bus(
        {request(1, "find_env_files"), request(2, "read_env_file", {{"path", latin}}),
         request(3, "read_env_file", {{"path", "/etc/passwd"}}), request(4, "read_env_file"),
         request(5, "read_env_file", {{"path", 5}})},
        {"env -u HOME"});
    // With HOME removed, the sweep fails before any folder is listed.
    EXPECT_EQ(answer_for(answers, 1).at("error"), "Could not resolve home directory");
    EXPECT_EQ(answer_for(answers, 2).at("error"), "Failed to read " + latin + ": stream did not contain valid UTF-8");
    // /etc/passwd is refused because its name is not a .env name, whatever it contains.
    EXPECT_EQ(answer_for(answers, 3).at("error"), "Failed to read /etc/passwd: not a .env file");
    EXPECT_EQ(answer_for(answers, 4).at("error"), "command read_env_file missing required key path");
    // A `path` of the wrong JSON type is reported with the same `invalid args` wording the bus
    // uses for every typed argument.
    EXPECT_EQ(answer_for(answers, 5).at("error"),
              "invalid args `path` for command `read_env_file`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace ombrix
