/*
 * Tests reading and writing the JSON settings file kept in a data folder, using a temporary folder
 * per test. read_settings, write_setting and peek_setting are driven against that folder, and the
 * raw file text is compared to show what gets written. A file that cannot be read as a settings
 * object is renamed to a "settings.json.damaged-" copy and reported in a notice. The clock used to
 * name that copy can be passed in. A failed rewrite is checked to leave the earlier file
 * unchanged.
 */
#include "core/settings/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

// Returns the whole file as text, so tests can compare exact bytes, including the trailing
// newline.
std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Collects every moved-aside copy by its filename prefix; the count tells how many times a damaged
// file was set aside.
std::vector<fs::path> damaged_copies(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.json.damaged-")) found.push_back(entry.path());
    }
    return found;
}

struct SettingsFixture : ::testing::Test {
    testing::TempDir temp;
    fs::path data_dir = temp.path() / "share" / "com.ombrix.toolbar";
    fs::path file = data_dir / "settings.json";

    // Reads through read_settings and flags a failure without stopping the test; on error it
    // returns no values, so a later equality check also fails.
    Values values() {
        auto read = read_settings(data_dir);
        EXPECT_TRUE(read.ok()) << read.error();
        return read.ok() ? read->values : Values{};
    }
    // Writes the text exactly as given, with no newline added, creating the folder first so a test
    // can plant a damaged or hand-made file.
    void write(const std::string& text) {
        fs::create_directories(data_dir);
        std::ofstream(file) << text;
    }
};

using SettingsFile = SettingsFixture;

TEST_F(SettingsFile, WritesAreReadBackInOrderAndNoValueRemovesTheKey) {
    EXPECT_EQ(values(), Values{});  // no folder, no file
    ASSERT_TRUE(write_setting(data_dir, "ombrix.custom-blocklist-ports", "[25,8080]").ok());
    ASSERT_TRUE(write_setting(data_dir, "ombrix.siem-webhook-url", "https://siem.example/hook").ok());
    ASSERT_TRUE(write_setting(data_dir, "ombrix.grid-connected", "false").ok());
    // Updating a key that already exists keeps its first position: the expected order still lists
    // custom-blocklist-ports before grid-connected.
    ASSERT_TRUE(write_setting(data_dir, "ombrix.custom-blocklist-ports", "[25,8080,11434]").ok());
    // Passing no value removes the key rather than storing an empty string.
    ASSERT_TRUE(write_setting(data_dir, "ombrix.siem-webhook-url", std::nullopt).ok());
    EXPECT_EQ(values(), (Values{{"ombrix.custom-blocklist-ports", "[25,8080,11434]"}, {"ombrix.grid-connected", "false"}}));

    // Only known keys can be written; an unknown one is rejected with its name in the message.
    auto unknown = write_setting(data_dir, "ombrix.theme", "dark");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Unknown setting ombrix.theme");
}

TEST_F(SettingsFile, KeysItDoesNotKnowAreKeptOnRewriteAndNeverRead) {
    // The file mixes an unknown key with a nested value, an "ombrix-auth" key whose value is a
    // JSON string, and a known key holding a boolean.
    write(R"({"ombrix.future-setting":{"nested":[1,2]},"ombrix-auth":"{\"user\":\"a\"}","ombrix.grid-connected":true})");
    // A known key with a value that is not text is not read, and not lost either.
    EXPECT_EQ(values(), (Values{{"ombrix-auth", R"({"user":"a"})"}}));
    ASSERT_TRUE(write_setting(data_dir, "ombrix.siem-webhook-url", "https://siem.example/").ok());
    // The rewrite keeps every earlier key and its raw value in place, appends the new key last,
    // writes compact JSON and ends with a newline.
    EXPECT_EQ(contents(file),
              R"({"ombrix.future-setting":{"nested":[1,2]},"ombrix-auth":"{\"user\":\"a\"}","ombrix.grid-connected":true,)"
              R"("ombrix.siem-webhook-url":"https://siem.example/"})"
              "\n");
}

TEST_F(SettingsFile, ADamagedFileIsMovedAsideWithANoticeAndTheNextWriteStartsAfresh) {
    // Covers a cut-off object, an array at the top level, an empty file and brackets nested 300
    // deep; each one counts as damaged.
    const std::vector<std::string> damaged = {"{\"ombrix.grid-connected\":\"fal", "[1,2]", "",
                                              std::string(300, '[') + std::string(300, ']')};
    for (const auto& text : damaged) {
        SCOPED_TRACE(text.substr(0, 40));
        // Each case starts from an empty folder so that exactly one copy is expected.
        fs::remove_all(data_dir);
        write(text);
        auto read = read_settings(data_dir);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(read->values.empty());
        EXPECT_FALSE(read->stored) << "the page falls back to its own storage";
        ASSERT_TRUE(read->notice.has_value());
        const auto aside = damaged_copies(data_dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(contents(aside.front()), text) << "the damaged file is kept as it was";
        EXPECT_TRUE(read->notice->starts_with("Settings file " + file.string() + " was damaged (")) << *read->notice;
        EXPECT_TRUE(read->notice->ends_with(" and moved aside to " + aside.front().string())) << *read->notice;
        EXPECT_FALSE(fs::exists(file));
    }
    // The last loop case left one copy behind. A write over this new damage moves the file aside
    // as well, giving two copies, and the new file holds only the written key.
    write("not json");
    ASSERT_TRUE(write_setting(data_dir, "ombrix.grid-connected", "true").ok());
    EXPECT_EQ(values(), (Values{{"ombrix.grid-connected", "true"}}));
    EXPECT_EQ(damaged_copies(data_dir).size(), 2u);
}

TEST_F(SettingsFile, PeekReadsOneTextValueAndLeavesADamagedFileForThePageToReport) {
    EXPECT_EQ(peek_setting(data_dir, "ombrix.global-hotkey"), std::nullopt);  // no folder, no file
    ASSERT_TRUE(write_setting(data_dir, "ombrix.global-hotkey", "Ctrl+Alt+K").ok());
    EXPECT_EQ(peek_setting(data_dir, "ombrix.global-hotkey"), "Ctrl+Alt+K");
    EXPECT_EQ(peek_setting(data_dir, "ombrix.grid-connected"), std::nullopt);

    write(R"({"ombrix.global-hotkey":true})");
    EXPECT_EQ(peek_setting(data_dir, "ombrix.global-hotkey"), std::nullopt) << "a value that is not text";

    write(R"({"ombrix.global-hotkey":"Ctrl+Alt+K")");
    EXPECT_EQ(peek_setting(data_dir, "ombrix.global-hotkey"), std::nullopt);
    EXPECT_TRUE(damaged_copies(data_dir).empty());
    auto read = read_settings(data_dir);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->notice.has_value()) << "the page still hears of the damage";
}

TEST_F(SettingsFile, DamagedCopiesAreNamedByTheClocksSecondAndStayApartWithinOne) {
    // 2024-01-02 00:00:00 UTC, held still for both moves.
    const auto held = std::chrono::system_clock::time_point(std::chrono::seconds(1704153600));
    const SystemClock clock = [held] { return held; };
    const std::string lead = "settings.json.damaged-1704153600-" + std::to_string(::getpid()) + "-";
    write("not json");
    ASSERT_TRUE(read_settings(data_dir, clock).ok());
    write("[]");
    ASSERT_TRUE(write_setting(data_dir, "ombrix.grid-connected", "true", clock).ok());
    const auto aside = damaged_copies(data_dir);
    ASSERT_EQ(aside.size(), 2u);
    for (const auto& copy : aside) EXPECT_TRUE(copy.filename().string().starts_with(lead)) << copy;
    EXPECT_NE(aside[0], aside[1]);
}

TEST_F(SettingsFile, AFailedRewriteLeavesTheOldFile) {
    ASSERT_TRUE(write_setting(data_dir, "ombrix.custom-blocklist-ports", "[25]").ok());
    const std::string before = contents(file);
    {
        testing::FileSizeLimit limit(1);
        auto written = write_setting(data_dir, "ombrix.custom-blocklist-ports", "[25,8080]");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), "Could not write settings: File too large");
    }
    EXPECT_EQ(contents(file), before);
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace ombrix
