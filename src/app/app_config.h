#pragma once
// The application's fixed configuration: identity, the toolbar window and the page's security policy.
#include <string>
#include <vector>

#include "core/result.h"

namespace ombrix {

struct AppIdentity {
    std::string product_name = "Ombrix";
    std::string version;  // the build's version, filled in by build_app_config
    std::string bundle_identifier = "com.ombrix.toolbar";
    std::string description = "Ombrix — borderless desktop toolbar for AI model management";
};

struct WindowConfig {
    std::string label = "main";
    std::string title = "Ombrix";
    std::string start_page = "index.html";
    double width = 1280;
    double height = 48;
    double x = 24;
    double y = 38;
    bool decorations = false;
    bool transparent = true;
    bool always_on_top = true;
    bool visible = true;
    bool focus = true;
    bool shadow = true;
};

// What the page may connect to besides its own origin. The providers are not among them: only the core
// calls them. The page's own connections are the hosted account service, whose client library runs in
// the page, and the local runtimes, which its sweep probes when it runs without the core.
struct CspSettings {
    std::string account_domain;  // its subdomains are reachable over https
    std::string account_url;     // the configured account service, if any: its origin is reachable
};

struct AppConfig {
    AppIdentity identity;
    WindowConfig window;
    std::string content_security_policy;
};

// The settings this build was made with.
CspSettings build_csp_settings();
// Fails with a one-line reason when a setting cannot make a valid policy.
Result<AppConfig> build_app_config(const CspSettings& csp);

}  // namespace ombrix
