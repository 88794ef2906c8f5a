// The QtKeychain adapter against the machine's Secret Service (gnome-keyring under tests/env/with-services.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/keychain_store.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

// Set up at load time, before any test here constructs a store, since the store goes through Qt.
const bool qt_installed = testing::install_qt_application();

// A random suffix gives each test its own item, so leftovers in a shared keyring from earlier runs
// cannot change the result; the engine is seeded once per process.
std::string fresh_account(const std::string& stem) {
    static std::mt19937_64 random{std::random_device{}()};
    return stem + "-" + std::to_string(random());
}

TEST(KeychainStore, EmptyServiceOrAccountIsAnInvalidAttribute) {
    KeychainCredentialStore store;
    struct Case {
        std::string service, account, text;
    };
    // With both attributes empty the service is reported, so the service is checked before the
    // account.
    const Case cases[] = {
        {"", "anthropic", "Attribute service is invalid: cannot be empty"},
        {"ombrix", "", "Attribute user is invalid: cannot be empty"},
        {"", "", "Attribute service is invalid: cannot be empty"},
    };
    for (const auto& c : cases) {
        const auto label = "(" + c.service + ", " + c.account + ")";
        // All three operations must reject the same attributes with the same kind and text.
        for (const auto& error : {store.set_password(c.service, c.account, "secret").failure(),
                                  store.get_password(c.service, c.account).failure(),
                                  store.delete_password(c.service, c.account).failure()}) {
            EXPECT_EQ(error.kind, CredentialErrorKind::InvalidAttribute) << label;
            EXPECT_EQ(error.message, c.text) << label;
        }
    }
}

TEST(KeychainStore, AMissingItemIsReportedAsNotFound) {
    KeychainCredentialStore store;
    const auto account = fresh_account("missing");
    auto read = store.get_password("ombrix", account);
    EXPECT_TRUE(is_not_found(read)) << (read.ok() ? read.value() : read.error());
    auto deleted = store.delete_password("ombrix", account);
    // Deleting a missing item may either succeed or report not found; both are accepted.
    EXPECT_TRUE(deleted.ok() || is_not_found(deleted)) << deleted.error();
}

TEST(KeychainStore, KeepsTheSecretAsUtf8TextPerServiceAndAccount) {
    KeychainCredentialStore store;
    const auto account = fresh_account("text");
    // Cyrillic, an emoji, a quote, a backslash and a tab must come back byte for byte.
    const std::string secret = "ключ 🔑 \"quoted\" \\ back\tslash";
    ASSERT_TRUE(store.set_password("ombrix", account, secret).ok());
    EXPECT_EQ(store.get_password("ombrix", account).value(), secret);
    EXPECT_TRUE(is_not_found(store.get_password("ombrix-other", account))) << "the service is part of the item's name";
    ASSERT_TRUE(store.delete_password("ombrix", account).ok());
    EXPECT_TRUE(is_not_found(store.get_password("ombrix", account)));
}

// A "session bus" that accepts connections and never says a word: every call to the store hangs.
std::string silent_bus_address(const std::filesystem::path& folder) {
    const auto path = (folder / "silent-bus").string();
    // A listening Unix socket completes a client's connect without any accept, so the client waits
    // forever for a reply.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        // An empty address tells the death test to exit with code 2, distinct from the success and
        // mismatch codes.
        return {};
    }
    return "unix:path=" + path;  // the socket stays open until the process ends
}

TEST(KeychainStoreDeathTest, AStoreThatNeverAnswersFailsAfterTheTimeOut) {
    // This style starts the child as a fresh run of the test binary rather than a plain fork, so
    // the setenv below is seen by a process that has not yet read the bus address.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir folder;
    // Run in a fresh process: the session bus address is read once per process.
    EXPECT_EXIT(
        {
            const auto address = silent_bus_address(folder.path());
            if (address.empty()) std::_Exit(2);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            KeychainCredentialStore store(std::chrono::seconds(1));
            const std::string expected = "Platform secure storage failure: no answer within 1 s";
            int wrong = 0;
            auto expect_time_out = [&](const auto& result) {
                // Mismatches are counted and printed to stderr instead of asserted, because only
                // the child's exit code reaches the parent.
                if (result.ok()) {
                    std::fprintf(stderr, "unexpected success\n");
                    ++wrong;
                } else if (result.failure().kind != CredentialErrorKind::Failure || result.error() != expected) {
                    std::fprintf(stderr, "unexpected: %s\n", result.error().c_str());
                    ++wrong;
                }
            };
            expect_time_out(store.set_password("ombrix", "hung", "secret"));
            expect_time_out(store.get_password("ombrix", "hung"));
            expect_time_out(store.delete_password("ombrix", "hung"));
            std::fflush(stderr);
            std::_Exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ombrix
