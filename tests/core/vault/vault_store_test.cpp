// The vault over the machine's real credential store (gnome-keyring under tests/env/with-services.sh).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/bus/bus.h"
#include "core/vault/vault.h"
#include "platform/keychain_store.h"
#include "support/qt_app.h"

namespace ombrix {
namespace {

const bool qt_installed = testing::install_qt_application();

// A provider name no other test (or earlier run) uses, so tests sharing one keyring stay apart.
std::string fresh_provider(const std::string& stem) {
    static std::mt19937_64 random{std::random_device{}()};
    return stem + "-" + std::to_string(random());
}

// How many items the Secret Service holds for (service "ombrix", account), asked of it directly.
int items_in_keyring(const std::string& account) {
    const std::string command = "secret-tool search --all server ombrix user '" + account + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int items = 0;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        if (std::string(line.data()).rfind("[/", 0) == 0) ++items;
    }
    ::pclose(pipe);
    return items;
}

// Passes every call to the real store and counts them, to see whether the vault asked the store at all.
class CountingStore : public CredentialStore {
public:
    explicit CountingStore(CredentialStore& inner) : inner_(inner) {}
    CredentialStatus set_password(const std::string& s, const std::string& a, const std::string& secret) override {
        ++calls;
        return inner_.set_password(s, a, secret);
    }
    CredentialResult<std::string> get_password(const std::string& s, const std::string& a) override {
        ++calls;
        return inner_.get_password(s, a);
    }
    CredentialStatus delete_password(const std::string& s, const std::string& a) override {
        ++calls;
        return inner_.delete_password(s, a);
    }
    std::atomic<int> calls{0};

private:
    CredentialStore& inner_;
};

class VaultOverKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { store_ = new KeychainCredentialStore(); }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }
    CredentialStore& store() { return *store_; }

private:
    inline static KeychainCredentialStore* store_ = nullptr;
};

TEST_F(VaultOverKeyring, StoresTheKeyTrimmedOfUnicodeWhiteSpace) {
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"  sk-ant-api03-abcdWXYZ  ", "sk-ant-api03-abcdWXYZ"},
        {"sk-ant-api03-abcdWXYZ\n", "sk-ant-api03-abcdWXYZ"},
        {"\t\r\nsk-ant-api03-abcdWXYZ\r\n", "sk-ant-api03-abcdWXYZ"},
        {"\u00A0\u3000sk-ant-api03-abcdWXYZ\u2028\u200A", "sk-ant-api03-abcdWXYZ"},
        {" inner  space stays ", "inner  space stays"},
        {" ключ-секрет-🔑 ", "ключ-секрет-🔑"},
    };
    for (const auto& c : cases) {
        const auto provider = fresh_provider("trim");
        ASSERT_TRUE(store_key(store(), provider, c.given).ok()) << "key: " << c.given;
        auto read = read_key(store(), provider);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), c.stored) << "key: " << c.given;
        EXPECT_EQ(key_hint(store(), provider), mask(c.stored)) << "key: " << c.given;
        EXPECT_TRUE(delete_key(store(), provider).ok());
    }
}

TEST_F(VaultOverKeyring, StoringAgainReplacesTheSecretOfTheOneItem) {
    const auto provider = fresh_provider("twice");
    ASSERT_TRUE(store_key(store(), provider, "first-key-111111").ok());
    ASSERT_TRUE(store_key(store(), provider, "second-key-222222").ok());
    EXPECT_EQ(read_key(store(), provider).value(), "second-key-222222");
    EXPECT_EQ(items_in_keyring(provider), 1);
    ASSERT_TRUE(delete_key(store(), provider).ok());
    EXPECT_EQ(items_in_keyring(provider), 0);
}

TEST_F(VaultOverKeyring, ProviderNamesDifferingInCaseAreDifferentItems) {
    const auto lower = fresh_provider("openai");
    std::string upper = lower;
    upper[0] = 'O';
    ASSERT_TRUE(store_key(store(), lower, "sk-lower-aaaaaaaa").ok());
    ASSERT_TRUE(store_key(store(), upper, "sk-upper-bbbbbbbb").ok());
    EXPECT_EQ(read_key(store(), lower).value(), "sk-lower-aaaaaaaa");
    EXPECT_EQ(read_key(store(), upper).value(), "sk-upper-bbbbbbbb");

    ASSERT_TRUE(delete_key(store(), upper).ok());
    EXPECT_FALSE(has_key(store(), upper));
    EXPECT_EQ(read_key(store(), lower).value(), "sk-lower-aaaaaaaa");
    ASSERT_TRUE(delete_key(store(), lower).ok());
}

TEST_F(VaultOverKeyring, AMissingKeyReadsAsAbsentAndDeletesAsSuccess) {
    const auto provider = fresh_provider("never-stored");
    auto read = read_key(store(), provider);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "No API key stored for " + provider);
    EXPECT_EQ(key_hint(store(), provider), std::nullopt);
    EXPECT_FALSE(has_key(store(), provider));
    EXPECT_TRUE(delete_key(store(), provider).ok());

    ASSERT_TRUE(store_key(store(), provider, "sk-now-stored-1234").ok());
    ASSERT_TRUE(delete_key(store(), provider).ok());
    EXPECT_TRUE(delete_key(store(), provider).ok()) << "deleting twice";
    EXPECT_FALSE(has_key(store(), provider));
}

TEST_F(VaultOverKeyring, ABlankKeyIsRefusedAndTheStoredKeyStays) {
    const auto provider = fresh_provider("blank");
    ASSERT_TRUE(store_key(store(), provider, "sk-keep-me-123456").ok());
    CountingStore counting(store());
    for (const char* blank : {"", " ", "\n", " \t\r\n ", "\u00A0\u3000"}) {
        auto stored = store_key(counting, provider, blank);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error(), "Key is empty");
    }
    EXPECT_EQ(counting.calls, 0) << "the store must not be touched for a blank key";
    EXPECT_EQ(read_key(store(), provider).value(), "sk-keep-me-123456");
    ASSERT_TRUE(delete_key(store(), provider).ok());
}

TEST_F(VaultOverKeyring, AnEmptyProviderNameFailsWithoutAskingTheStore) {
    CountingStore counting(store());
    const std::string unavailable = "keychain unavailable: Attribute user is invalid: cannot be empty";

    auto stored = store_key(counting, "", "sk-some-key-12345");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), unavailable);
    auto deleted = delete_key(counting, "");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), unavailable);
    auto read = read_key(counting, "");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), unavailable);
    EXPECT_EQ(key_hint(counting, ""), std::nullopt);
    EXPECT_FALSE(has_key(counting, ""));
    EXPECT_EQ(counting.calls, 0);
}

TEST_F(VaultOverKeyring, ReadersOnManyThreadsSeeWholeKeysWhileOneIsStored) {
    const auto provider = fresh_provider("race");
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) keys.push_back("sk-race-key-" + std::to_string(1000000 + i));
    const std::set<std::string> valid(keys.begin(), keys.end());

    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            while (writing) {
                auto read = read_key(store(), provider);
                ++reads;
                const bool fine = read.ok() ? valid.count(read.value()) == 1
                                            : read.error() == "No API key stored for " + provider;
                if (!fine) ++bad;
            }
        });
    }
    for (const auto& key : keys) ASSERT_TRUE(store_key(store(), provider, key).ok());
    writing = false;
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    // A key stored while reads were running is what the next read sees.
    EXPECT_EQ(read_key(store(), provider).value(), keys.back());
    EXPECT_EQ(items_in_keyring(provider), 1);
    ASSERT_TRUE(delete_key(store(), provider).ok());
}

// The real store whose writes are held until the test opens it: a keyring that has not answered yet.
// Reads pass at once, so a read that does not wait for an earlier write is seen to miss it.
class GatedStore : public CredentialStore {
public:
    GatedStore(CredentialStore& inner, std::shared_future<void> open) : inner_(inner), open_(std::move(open)) {}
    CredentialStatus set_password(const std::string& s, const std::string& a, const std::string& secret) override {
        open_.wait();
        return inner_.set_password(s, a, secret);
    }
    CredentialResult<std::string> get_password(const std::string& s, const std::string& a) override {
        return inner_.get_password(s, a);
    }
    CredentialStatus delete_password(const std::string& s, const std::string& a) override {
        return inner_.delete_password(s, a);
    }

private:
    CredentialStore& inner_;
    std::shared_future<void> open_;
};

TEST_F(VaultOverKeyring, CommandsWaitingOnTheStoreHoldNoCallerAndAReadAfterThemSeesTheirKey) {
    const auto provider = fresh_provider("queued");
    std::promise<void> open;
    OrderedCredentialStore ordered(std::make_unique<GatedStore>(store(), open.get_future().share()));
    CommandTable table;
    register_vault_commands(table, ordered);
    TaskPool workers;
    Bus bus(table, workers);

    std::mutex mutex;
    std::vector<Json> answers;
    std::promise<void> all;
    const auto call = [&](const std::string& name, Json args) {
        bus.call(name, args, {}, [&](const Answer& answer) {
            std::lock_guard lock(mutex);
            answers.push_back(answer.ok() ? answer.value() : Json(answer.error()));
            if (answers.size() == 4) all.set_value();
        });
    };
    // Every call returns while the store has not answered.
    call("vault_store_key", {{"provider", provider}, {"key", " sk-first-key-1111"}});
    call("vault_store_key", {{"provider", provider}, {"key", "sk-second-key-2222"}});
    call("vault_key_hint", {{"provider", provider}});
    call("vault_has_key", {{"provider", provider}});
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(answers.empty());
    }
    // A dispatch reads the key on a thread of its own, after the calls: it waits for them.
    auto dispatch_read = std::async(std::launch::async, [&] { return read_key(ordered, provider); });
    EXPECT_EQ(dispatch_read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    open.set_value();
    all.get_future().wait();
    EXPECT_EQ(answers, (std::vector<Json>{nullptr, nullptr, "sk-••••2222", true})) << "answers in the order of the calls";
    EXPECT_EQ(dispatch_read.get().value(), "sk-second-key-2222");
    ASSERT_TRUE(delete_key(store(), provider).ok());
}

}  // namespace
}  // namespace ombrix
