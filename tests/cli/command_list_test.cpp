// The page's types are generated from `ombrix-commands`, a program of the core alone; what it prints
// must be what the product's own `ombrix commands` prints, byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace ombrix {
namespace {

struct Printed {
    std::string text;
    int status = -1;
};

Printed run(const std::string& command) {
    Printed printed;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return printed;
    char chunk[4096];
    while (const auto got = std::fread(chunk, 1, sizeof chunk, pipe)) printed.text.append(chunk, got);
    const int wait_status = ::pclose(pipe);
    printed.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return printed;
}

// Where two texts first differ, with a little of each from there, so a failure shows the change.
std::string first_difference(const std::string& a, const std::string& b) {
    const auto at = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
    return "first difference at byte " + std::to_string(at) + ": \"" + a.substr(at, 80) + "\" against \"" + b.substr(at, 80) + "\"";
}

TEST(CommandList, TheCoreAloneProgramPrintsWhatEveryBuildOfTheProductPrints) {
    const Printed core_alone = run(OMBRIX_COMMANDS_BINARY);
    ASSERT_EQ(core_alone.status, 0);
    ASSERT_NE(core_alone.text.find("\"history_search\""), std::string::npos) << core_alone.text.substr(0, 200);
    for (const std::string program : {OMBRIX_BINARY, OMBRIX_LOOPBACK_BINARY}) {
        const Printed product = run(program + " commands");
        EXPECT_EQ(product.status, 0) << program;
        EXPECT_TRUE(product.text == core_alone.text) << program << ": " << first_difference(product.text, core_alone.text);
    }
}

}  // namespace
}  // namespace ombrix
