/*
 * Collects fixed values of the core into one JSON object for the page: hosted channels with their
 * providers and models, the local runtimes, the settings keys, the egress port lists with refusal
 * templates, the failure lead-ins, and fixed sentences and limits. The refusal templates are
 * produced by running check_url on sample URLs rather than written out, so the page's text follows
 * the policy's wording.
 */
#include "app/page_facts.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus/page_frame.h"
#include "core/discovery/local_probe.h"
#include "core/dispatch/failures.h"
#include "core/dispatch/hosted.h"
#include "core/dispatch/stream_reader.h"
#include "core/dispatch/wire.h"
#include "core/egress/policy.h"
#include "core/settings/settings_file.h"

namespace ombrix {

namespace {

// Copies any iterable of ports into a JSON array, keeping their order.
template <class Ports>
Json port_list(const Ports& ports) {
    Json list = Json::array();
    for (const auto port : ports) list.push_back(port);
    return list;
}

// The egress policy's own refusal of `port`, with the number written as "{port}": the page's stand-in
// for the core fills it in, so the words come from check_url itself and are never copied.
std::string refusal_template(std::uint16_t port, std::vector<std::uint16_t> user_blocked = {}) {
    // A loopback URL on the port, checked against the policy together with the given user list.
    const auto verdict = check_url("http://127.0.0.1:" + std::to_string(port) + "/", user_blocked);
    std::string message = verdict.message();
    const std::string number = std::to_string(port);
    // Only the first run of the port's digits is replaced; a message that does not contain them is
    // returned unchanged.
    if (const auto at = message.find(number); at != std::string::npos) message.replace(at, number.size(), "{port}");
    return message;
}

// Each list is sampled by its first port, so both lists must be non-empty.
Json egress_facts() {
    // A port in neither list, blocked only by the user.
    constexpr std::uint16_t kUserPort = 1;
    // The user-blocked refusal passes the same port as the URL's port and as the only user-blocked
    // port.
    return {{"standardBlockedPorts", port_list(STANDARD_BLOCKED_PORTS)},
            {"highRiskPorts", port_list(HIGH_RISK_PORTS)},
            {"refusals",
             {{"standardBlocked", refusal_template(STANDARD_BLOCKED_PORTS.front())},
              {"highRisk", refusal_template(HIGH_RISK_PORTS.front())},
              {"userBlocked", refusal_template(kUserPort, {kUserPort})}}}};
}

// One object per lead-in, in table order, with the keys in the page's camelCase.
Json failure_lead_ins() {
    Json list = Json::array();
    for (const auto& entry : FAILURE_LEAD_INS) {
        list.push_back({{"kind", entry.kind}, {"leadIn", entry.lead_in}, {"whole", entry.whole}});
    }
    return list;
}

}  // namespace

// Keyed by channel: if a channel appeared twice in HOSTED_PROVIDERS, its last provider and model
// would win.
Json page_facts() {
    Json providers = Json::object();
    Json models = Json::object();
    for (const auto& hosted : HOSTED_PROVIDERS) {
        providers[std::string(hosted.channel)] = hosted.provider;
        models[std::string(hosted.channel)] = hosted.model;
    }
    Json runtimes = Json::array();
    for (const auto& runtime : KNOWN_LOCAL_RUNTIMES) {
        runtimes.push_back({{"id", runtime.id}, {"label", runtime.label}, {"port", runtime.port}, {"path", runtime.path}});
    }
    Json settings_keys = Json::array();
    // Each key is copied into a std::string before it goes into the array.
    for (const auto key : SETTINGS_KEYS) settings_keys.push_back(std::string(key));
    // These key names are what the page's generated file is written from, so renaming one changes
    // the page's side too.
    return Json{{"channelVaultProviders", providers},
                {"hostedModels", models},
                {"localRuntimes", runtimes},
                {"settingsKeys", settings_keys},
                {"egress", egress_facts()},
                {"failureLeadIns", failure_lead_ins()},
                {"blockedByPortDirector", BLOCKED_BY_PORT_DIRECTOR},
                {"noKeyStored", NO_KEY_STORED},
                {"localUnreachable", LOCAL_UNREACHABLE},
                {"cancelled", kCancelledText},
                {"maxTokensCap", MAX_TOKENS_CAP},
                {"defaultMaxTokens", DEFAULT_MAX_TOKENS},
                {"pageFrameMs", PAGE_FRAME_MS},
                {"streamEventMaxBytes", kMaxStreamEventBytes},
                {"answerTextMaxBytes", kMaxAnswerTextBytes}};
}

}  // namespace ombrix
