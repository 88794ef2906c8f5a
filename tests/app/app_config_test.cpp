/*
 * Checks that build_app_config builds a content security policy whose connect-src allows only the
 * app itself, a fixed set of localhost ports and a wildcard over the account domain. When an
 * account service URL is given, its origin is added as well. Settings that could widen the policy
 * are refused, and the build's own settings give the window label, size and bundle identifier the
 * app expects.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(AppConfig, PolicyAllowsOnlyTheAppTheLocalRuntimesAndTheAccountDomain) {
    auto config = build_app_config({"example.co"});
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->content_security_policy,
              "default-src 'self'; img-src 'self' data: https:; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' http://localhost:11434 http://localhost:1234 http://localhost:8000 "
              "http://localhost:7860 https://*.example.co");
}

TEST(AppConfig, AConfiguredAccountServiceAddsItsOrigin) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://abcd.example.co", "https://abcd.example.co"},
        {"https://accounts.example.org:8443/base/", "https://accounts.example.org:8443"},
        {"http://127.0.0.1:47620", "http://127.0.0.1:47620"},
    };
    for (const auto& [url, origin] : cases) {
        auto config = build_app_config({"example.co", url});
        ASSERT_TRUE(config.ok()) << config.error();
        EXPECT_TRUE(config->content_security_policy.ends_with(std::string("https://*.example.co ") + origin)) << url;
    }
}

TEST(AppConfig, TheBuildsOwnSettingsMakeAValidConfiguration) {
    auto config = build_app_config(build_csp_settings());
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.width, 1280);
    EXPECT_EQ(config->window.height, 48);
    EXPECT_EQ(config->identity.bundle_identifier, "com.ombrix.toolbar");
}

// Each setting would put more than one plain source into the policy: a bare wildcard, an extra
// quoted keyword after a space, nothing at all, plain http to a host other than the loopback
// address accepted above, two sources, or a semicolon that could start another directive.
TEST(AppConfig, SettingsThatWouldBendThePolicyAreRefused) {
    struct Case {
        const char* name;
        CspSettings settings;
    } cases[] = {
        {"account domain with a wildcard", {"*"}},
        {"account domain with a space", {"example.co 'unsafe-eval'"}},
        {"empty account domain", {""}},
        {"account service over plain http elsewhere", {"example.co", "http://accounts.example.org"}},
        {"account service with a second source", {"example.co", "https://a.example.co https://evil.example"}},
        {"account service with a query", {"example.co", "https://a.example.co/?x=;script-src"}},
    };
    for (const auto& c : cases) EXPECT_FALSE(build_app_config(c.settings).ok()) << c.name;
}

}  // namespace
}  // namespace ombrix
