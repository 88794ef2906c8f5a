// The four vault commands through the real binary's terminal bus and the machine's Secret Service.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>

#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::answer_for;
using testing::run_terminal_bus;

std::string fresh_provider(const std::string& stem) {
    static std::mt19937_64 random{std::random_device{}()};
    return stem + "-" + std::to_string(random());
}

Json call(int id, const std::string& command, Json args) {
    return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

// A session bus address where nothing listens: no Secret Service at all.
const std::string kNoSecretService = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ombrix-no-bus";

bool error_starts_with(const Json& answer, const std::string& lead) {
    return answer.contains("error") && answer["error"].get<std::string>().rfind(lead, 0) == 0;
}

TEST(VaultBus, StoresHintsChecksAndDeletesAKey) {
    const auto provider = fresh_provider("anthropic");
    std::string other_case = provider;
    other_case[0] = 'A';
    const auto answers = run_terminal_bus({
        call(1, "vault_store_key", {{"provider", provider}, {"key", "  sk-ant-api03-secretWXYZ\n"}}),
        call(2, "vault_key_hint", {{"provider", provider}}),
        call(3, "vault_has_key", {{"provider", provider}}),
        call(4, "vault_has_key", {{"provider", other_case}}),
        call(5, "vault_key_hint", {{"provider", other_case}}),
        call(6, "vault_store_key", {{"provider", provider}, {"key", "short"}}),
        call(7, "vault_key_hint", {{"provider", provider}}),
        call(8, "vault_delete_key", {{"provider", provider}}),
        call(9, "vault_key_hint", {{"provider", provider}}),
        call(10, "vault_has_key", {{"provider", provider}}),
        call(11, "vault_delete_key", {{"provider", provider}}),
    });
    ASSERT_EQ(answers.size(), 11u);
    const std::pair<int, Json> expected[] = {
        {1, {{"id", 1}, {"ok", nullptr}}},
        {2, {{"id", 2}, {"ok", "sk-••••WXYZ"}}},
        {3, {{"id", 3}, {"ok", true}}},
        {4, {{"id", 4}, {"ok", false}}},
        {5, {{"id", 5}, {"ok", nullptr}}},
        {6, {{"id", 6}, {"ok", nullptr}}},
        {7, {{"id", 7}, {"ok", "••••"}}},
        {8, {{"id", 8}, {"ok", nullptr}}},
        {9, {{"id", 9}, {"ok", nullptr}}},
        {10, {{"id", 10}, {"ok", false}}},
        {11, {{"id", 11}, {"ok", nullptr}}},
    };
    for (const auto& [id, answer] : expected) EXPECT_EQ(answer_for(answers, id), answer) << "request " << id;
    // The vault's commands answer in the order they were asked, one at a time on the store's queue.
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i]["id"], Json(i + 1));
}

TEST(VaultBus, RefusesBlankKeysEmptyProvidersAndBadArguments) {
    const auto provider = fresh_provider("refusals");
    const std::string no_user = "keychain unavailable: Attribute user is invalid: cannot be empty";
    const auto answers = run_terminal_bus({
        call(1, "vault_store_key", {{"provider", provider}, {"key", "sk-kept-key-123456"}}),
        call(2, "vault_store_key", {{"provider", provider}, {"key", " \t\n"}}),
        call(3, "vault_store_key", {{"provider", ""}, {"key", "sk-some-key-123456"}}),
        call(4, "vault_delete_key", {{"provider", ""}}),
        call(5, "vault_key_hint", {{"provider", ""}}),
        call(6, "vault_has_key", {{"provider", ""}}),
        call(7, "vault_store_key", {{"provider", provider}}),
        call(8, "vault_key_hint", Json::object()),
        call(9, "vault_has_key", {{"provider", 42}}),
        call(10, "vault_store_key", {{"provider", provider}, {"key", nullptr}}),
        call(11, "vault_key_hint", {{"provider", provider}, {"extra", true}}),
        call(12, "Vault_Key_Hint", {{"provider", provider}}),
        call(13, "vault_delete_key", {{"provider", provider}}),
    });
    const std::pair<int, Json> expected[] = {
        {1, {{"id", 1}, {"ok", nullptr}}},
        {2, {{"id", 2}, {"error", "Key is empty"}}},
        {3, {{"id", 3}, {"error", no_user}}},
        {4, {{"id", 4}, {"error", no_user}}},
        {5, {{"id", 5}, {"ok", nullptr}}},
        {6, {{"id", 6}, {"ok", false}}},
        {7, {{"id", 7}, {"error", "command vault_store_key missing required key key"}}},
        {8, {{"id", 8}, {"error", "command vault_key_hint missing required key provider"}}},
        {9,
         {{"id", 9},
          {"error", "invalid args `provider` for command `vault_has_key`: invalid type: integer `42`, expected a string"}}},
        {10,
         {{"id", 10},
          {"error", "invalid args `key` for command `vault_store_key`: invalid type: null, expected a string"}}},
        {11, {{"id", 11}, {"ok", "sk-••••3456"}}},  // the blank store changed nothing
        {12, {{"id", 12}, {"error", "Command Vault_Key_Hint not found"}}},
        {13, {{"id", 13}, {"ok", nullptr}}},
    };
    for (const auto& [id, answer] : expected) EXPECT_EQ(answer_for(answers, id), answer) << "request " << id;
}

TEST(VaultBus, WithoutASecretServiceWritesFailAndReadsAreAbsent) {
    const auto answers = run_terminal_bus(
        {
            call(1, "vault_store_key", {{"provider", "anthropic"}, {"key", "sk-ant-api03-abcdef"}}),
            call(2, "vault_key_hint", {{"provider", "anthropic"}}),
            call(3, "vault_has_key", {{"provider", "anthropic"}}),
            call(4, "vault_delete_key", {{"provider", "anthropic"}}),
            call(5, "vault_store_key", {{"provider", "anthropic"}, {"key", "   "}}),
            call(6, "vault_store_key", {{"provider", ""}, {"key", "sk-ant-api03-abcdef"}}),
            call(7, "vault_has_key", {{"provider", "openai"}}),
        },
        {kNoSecretService});
    ASSERT_EQ(answers.size(), 7u) << "every call is answered; the process stays up";
    const std::string store_lead = "Failed to store key: Platform secure storage failure: ";
    const auto store_failure = answer_for(answers, 1);
    ASSERT_TRUE(error_starts_with(store_failure, store_lead)) << store_failure;
    EXPECT_GT(store_failure["error"].get<std::string>().size(), store_lead.size()) << "the store's own words follow";
    EXPECT_EQ(answer_for(answers, 2), (Json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(answer_for(answers, 3), (Json{{"id", 3}, {"ok", false}}));
    const auto delete_failure = answer_for(answers, 4);
    EXPECT_TRUE(error_starts_with(delete_failure, "Failed to delete key: Platform secure storage failure: "))
        << delete_failure;
    EXPECT_EQ(answer_for(answers, 5), (Json{{"id", 5}, {"error", "Key is empty"}}));
    EXPECT_EQ(answer_for(answers, 6),
              (Json{{"id", 6}, {"error", "keychain unavailable: Attribute user is invalid: cannot be empty"}}));
    EXPECT_EQ(answer_for(answers, 7), (Json{{"id", 7}, {"ok", false}}));
}

// --- Keys never come back out ---------------------------------------------------------------------------------

// Everything `ombrix bus` writes, standard output and standard error together, for raw request lines.
std::string run_bus_raw(const std::vector<std::string>& lines, const std::string& env = "") {
    testing::TempDir dir;
    const auto input = dir.path() / "requests.jsonl";
    {
        std::ofstream out(input);
        for (const auto& line : lines) out << line << '\n';
    }
    const std::string command = env + " " + OMBRIX_BINARY + " bus < '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "could not start the bus";
    std::string output;
    std::array<char, 4096> chunk{};
    while (auto got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    ::pclose(pipe);
    return output;
}

// A hint may show seven characters of a key; any run of eight is a leak.
bool reveals(const std::string& output, const std::string& key) {
    constexpr std::size_t kWindow = 8;
    for (std::size_t start = 0; start + kWindow <= key.size(); ++start) {
        if (output.find(key.substr(start, kWindow)) != std::string::npos) return true;
    }
    return false;
}

TEST(VaultBus, NoAnswerOrErrorRevealsAStoredKey) {
    const std::string key = "sk-leak-" + std::to_string(std::random_device{}()) + "QzX9vB";
    const auto provider = fresh_provider("leak");

    // The detector fires on a key inside an answer line and on a piece of one, but not on its hint.
    ASSERT_TRUE(reveals(Json{{"id", 1}, {"error", "Failed to store key: " + key}}.dump(), key));
    ASSERT_TRUE(reveals("..." + key.substr(5, 9) + "...", key));
    ASSERT_FALSE(reveals(Json{{"id", 2}, {"ok", "sk-••••X9vB"}}.dump(), key));

    const auto line = [](int id, const std::string& command, Json args) {
        return call(id, command, std::move(args)).dump();
    };
    const std::vector<std::string> session = {
        line(1, "vault_store_key", {{"provider", provider}, {"key", " " + key + "\n"}}),
        line(2, "vault_key_hint", {{"provider", provider}}),
        line(3, "vault_has_key", {{"provider", provider}}),
        line(4, "vault_store_key", {{"provider", ""}, {"key", key}}),
        line(5, "vault_store_key", {{"provider", 7}, {"key", key}}),
        line(6, "vault_store_key", {{"provider", provider}, {"key", Json::array({key})}}),
        line(7, "vault_store_key", {{"key", key}}),
        line(8, "vault_store_keys", {{"provider", provider}, {"key", key}}),
        // Lines that are not JSON at all, with the key inside them.
        R"({"id":9,"cmd":"vault_store_key","args":{"provider":"p","key":")" + key + R"(" x}})",
        R"({"id":10,"cmd":"vault_store_key","args":{"provider":"p","key":")" + key + R"(\q"}})",
        R"({"id":11,"cmd":"vault_store_key","args":{"provider":"p","key":)" + key + "}}",
        line(12, "vault_key_hint", {{"provider", provider}}),
        line(13, "vault_delete_key", {{"provider", provider}}),
    };
    const auto output = run_bus_raw(session);
    ASSERT_NE(output.find(R"({"id":2,"ok":"sk-)"), std::string::npos) << output;  // the session really ran
    ASSERT_NE(output.find(R"({"id":13,"ok":null})"), std::string::npos) << output;
    EXPECT_FALSE(reveals(output, key)) << output;

    // Failures of the store itself carry its words, not the key.
    const auto failing = run_bus_raw({line(1, "vault_store_key", {{"provider", provider}, {"key", key}}),
                                      line(2, "vault_key_hint", {{"provider", provider}})},
                                     kNoSecretService);
    ASSERT_NE(failing.find("Failed to store key: "), std::string::npos) << failing;
    EXPECT_FALSE(reveals(failing, key)) << failing;
}

}  // namespace
}  // namespace ombrix
