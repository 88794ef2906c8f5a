/*
 * Forwards one telemetry event as a JSON POST. The URL is first judged by the egress policy, then
 * a client with a fixed total timeout posts {"event", "source"}. An Authorization header is added
 * only when the vault yields a value that is not blank after trimming. A refused send returns its
 * error text unchanged; other send failures and non-success statuses get a SIEM-specific message.
 */
#include "core/telemetry/siem_webhook.h"

#include <optional>

#include "core/text/utf8.h"
#include "core/egress/policy.h"
#include "core/net/http_client.h"
#include "core/vault/vault.h"

namespace ombrix {

namespace {

// The stored "Authorization" value, when there is a usable one; any vault failure means none.
std::optional<std::string> receiver_authorization(CredentialStore& store) {
    auto value = read_key(store, kSiemKeyProvider);
    // Blankness is judged on a trimmed copy, but the value is returned untrimmed.
    if (!value || trim_unicode_space(*value).empty()) return std::nullopt;
    return *value;
}

}  // namespace

Json siem_body(const TelemetryEvent& event) {
    Json body = Json::object();
    body["event"] = to_alphabetical_json(event);
    body["source"] = "ombrix";
    return body;
}

Status post_siem_event(CredentialStore& store, const std::string& url, const TelemetryEvent& event) {
    const auto verdict = check_url(url, {});
    if (!verdict) return fail(verdict.blocked_text());

    HttpClientOptions options;
    options.total_timeout = kSiemRequestTimeout;
    auto client = make_http_client(options);
    if (!client) return Failure{client.error()};

    auto request = HttpRequest::post_json(url, to_json_text(siem_body(event)));
    if (auto authorization = receiver_authorization(store)) request.headers.push_back({"Authorization", *authorization});

    auto response = client->send(request);
    if (!response) {
        // A refused request keeps its own message, without the "SIEM POST failed" prefix.
        if (response.failure().kind == HttpErrorKind::Refused) return fail(response.error());
        return fail("SIEM POST failed: " + response.error());
    }
    if (!response->success()) return fail("SIEM endpoint returned " + std::to_string(response->status));
    return done();
}

}  // namespace ombrix
