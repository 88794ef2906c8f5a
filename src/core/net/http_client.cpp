#include "core/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/egress/policy.h"
#include "core/text/size.h"
#include "core/url/url.h"

namespace ombrix {

namespace {

using Clock = std::chrono::steady_clock;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// ---- request checks ----

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A value may hold visible characters, spaces, tabs and non-ASCII bytes; a CR or LF would start a
// header of the sender's choosing, a NUL would cut the line.
bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// The message names the header but never its value: values carry keys and signatures.
std::optional<HttpError> invalid_part(const HttpRequest& request) {
    static constexpr std::array<std::string_view, 6> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
    if (std::find(kMethods.begin(), kMethods.end(), request.method) == kMethods.end()) {
        return HttpError{HttpErrorKind::InvalidRequest, "unsupported HTTP method " + request.method};
    }
    for (const auto& header : request.headers) {
        if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) {
            return HttpError{HttpErrorKind::InvalidRequest, "invalid HTTP header name"};
        }
        if (!is_valid_header_value(header.value)) {
            return HttpError{HttpErrorKind::InvalidRequest, "invalid HTTP header value for " + header.name};
        }
    }
    return std::nullopt;
}

// ---- URLs ----

std::string curl_url_text(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

// The Location resolved against the URL that answered; the Location as sent when libcurl cannot
// resolve it (the redirect hook then judges the raw text).
std::string resolve_location(const std::string& base, const std::string& location) {
    CurlUrl url;
    if (curl_url_set(url.handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return location;
    // Spaces are percent-encoded, as a browser does with a Location that carries them.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (curl_url_set(url.handle, CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) return location;
    const auto joined = curl_url_text(url.handle, CURLUPART_URL);
    return joined.empty() ? location : joined;
}

// How libcurl reads a URL: what it would connect to and what it would log in with.
struct CurlReading {
    std::string scheme;
    std::string host;  // lower-cased, international names in punycode
    std::string port;  // the scheme's default when none is written
    std::string username;
    std::string password;
};

std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<CurlReading> curl_reading(const std::string& url) {
    CurlUrl parsed;
    if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    CurlReading reading;
    reading.scheme = curl_url_text(parsed.handle, CURLUPART_SCHEME);
    reading.host = lower_ascii(curl_url_text(parsed.handle, CURLUPART_HOST, CURLU_PUNYCODE));
    reading.port = curl_url_text(parsed.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    reading.username = curl_url_text(parsed.handle, CURLUPART_USER, CURLU_URLDECODE);
    reading.password = curl_url_text(parsed.handle, CURLUPART_PASSWORD, CURLU_URLDECODE);
    return reading;
}

// The egress policy judges a URL as the URL Standard reads it; libcurl reads URLs by its own rules.
// A URL the two read differently (say a backslash before an '@', which moves the host for libcurl
// only) is not sent: the host and port that were judged must be the ones connected to, and
// credentials must go only where they were meant to.
bool read_alike(const std::string& url) {
    auto ours = parse_absolute_url(url);
    auto theirs = curl_reading(url);
    if (!ours || !theirs) return false;
    const auto our_port = ours->port ? ours->port : default_port(ours->scheme);
    return our_port && theirs->scheme == ours->scheme && theirs->host == ours->host &&
           theirs->port == std::to_string(*our_port) && theirs->username == ours->username &&
           theirs->password == ours->password;
}

constexpr const char* kReadDifferently = "URL is read differently by the HTTP library";

// The policy's verdict on one hop; nothing when it may be sent.
std::optional<std::string> refusal_of(const std::string& url, const std::vector<std::uint16_t>& custom_blocklist) {
    auto verdict = check_url(url, custom_blocklist);
    if (!verdict) return verdict.message();
    if (!read_alike(url)) return std::string(kReadDifferently);
    return std::nullopt;
}

// scheme://host:port of what libcurl will contact; empty when unreadable.
std::string origin_of(const std::string& url) {
    auto reading = curl_reading(url);
    if (!reading) return {};
    return reading->scheme + "://" + reading->host + ":" + reading->port;
}

// ---- redirects ----

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_headers(std::vector<HttpHeader>& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const HttpHeader& header) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return equals_ignoring_case(header.name, name); });
    });
}

// The request that follows a redirect: 303 turns anything but HEAD into a GET without body,
// 301 and 302 turn a POST into one; 307 and 308 repeat the method and body. Credentials do not
// follow a redirect to another origin.
HttpRequest next_hop(const HttpRequest& current, long status, std::string target) {
    HttpRequest next = current;
    const bool becomes_get = (status == 303 && current.method != "HEAD") ||
                             ((status == 301 || status == 302) && current.method == "POST");
    if (becomes_get) {
        next.method = "GET";
        next.body.clear();
        remove_headers(next.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    if (origin_of(current.url) != origin_of(target)) {
        remove_headers(next.headers, {"authorization", "proxy-authorization", "cookie", "x-api-key"});
    }
    next.url = std::move(target);
    return next;
}

// ---- libcurl plumbing ----

// Where one hop's body goes: the caller's reader for a success response when it has one, otherwise
// the response (redirects and error statuses are read to their end and kept, as without a reader).
struct BodyTarget {
    CURL* easy = nullptr;
    std::string* body = nullptr;
    const std::function<bool(std::string_view)>* reader = nullptr;
    std::size_t limit = kMaxResponseBodyBytes;  // of what is kept in `body`
    std::optional<bool> to_reader;  // decided at the first byte, when the status is known
    bool success = false;           // a 2xx status, known at the first byte
    bool stopped = false;
    bool over_limit = false;
};

size_t take_body(char* data, size_t size, size_t count, void* user) {
    auto& target = *static_cast<BodyTarget*>(user);
    const size_t length = size * count;
    if (!target.to_reader) {
        long status = 0;
        curl_easy_getinfo(target.easy, CURLINFO_RESPONSE_CODE, &status);
        target.success = status >= 200 && status <= 299;
        target.to_reader = target.reader != nullptr && *target.reader && target.success;
    }
    if (!*target.to_reader) {
        if (length > target.limit - target.body->size()) {
            target.body->append(data, target.limit - target.body->size());
            target.over_limit = true;
            return 0;  // ends the transfer: a body that never ends must not be held until the time-out
        }
        target.body->append(data, length);
        return length;
    }
    if ((*target.reader)(std::string_view(data, length))) return length;
    target.stopped = true;
    return 0;  // anything but `length` makes libcurl end the transfer with a write error
}

size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto& headers = *static_cast<std::vector<HttpHeader>*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();  // a new status line: an interim (1xx) response's headers are not ours
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return size * count;
}

struct CurlHeaders {
    curl_slist* list = nullptr;
    ~CurlHeaders() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

void set_method_and_body(CURL* easy, const HttpRequest& request) {
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method != "DELETE" || !request.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
}

std::string transport_message(CURLcode code, const char* buffer) {
    if (buffer[0] != '\0') return std::string(trim(buffer));
    return curl_easy_strerror(code);
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A multi handle costs about ten times an easy one to make and end (its connection cache, its
// internal handle, its wake-up socket pair): some 50 us, a quarter of a loopback dispatch. Clients
// leave their handles here for the next client instead. Nothing of a request survives in them: the
// easy handle is reset before every transfer, and every transfer closes its connection (no reuse),
// so the multi handle's connection cache is empty when a client gives it back.
struct CurlHandles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

class HandleShelf {
public:
    static HandleShelf& instance() {
        static HandleShelf shelf;
        return shelf;
    }
    CurlHandles take() {
        {
            std::lock_guard lock(mutex_);
            if (!shelf_.empty()) {
                const CurlHandles handles = shelf_.back();
                shelf_.pop_back();
                return handles;
            }
        }
        return CurlHandles{curl_easy_init(), curl_multi_init()};
    }
    void give_back(CurlHandles handles) {
        if (handles.easy != nullptr && handles.multi != nullptr) {
            curl_easy_reset(handles.easy);
            std::lock_guard lock(mutex_);
            if (shelf_.size() < kKept) {
                shelf_.push_back(handles);
                return;
            }
        }
        end(handles);
    }

private:
    // As many as calls commonly run at once; more are made and ended as before.
    static constexpr std::size_t kKept = 16;
    static void end(CurlHandles handles) {
        if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
        if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
    }
    ~HandleShelf() {
        for (const auto& handles : shelf_) end(handles);
    }
    std::mutex mutex_;
    std::vector<CurlHandles> shelf_;
};

}  // namespace

// ---- requests ----

HttpRequest HttpRequest::get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest HttpRequest::post_json(std::string url, std::string json_text) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(json_text);
    return request;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

// ---- the client ----

struct HttpClient::Impl {
    HttpClientOptions options;
    CURL* easy = nullptr;
    // The easy handle runs inside a multi handle, whose wait can be woken from another thread: that
    // is how a cancel stops a transfer that is waiting for bytes.
    CURLM* multi = nullptr;

    ~Impl() { HandleShelf::instance().give_back({easy, multi}); }

    HttpResult perform_one(const HttpRequest& request, std::optional<Clock::time_point> deadline,
                           const SendControl& control);
    // Runs the prepared easy handle to its end; the cancel token may cut it short.
    HttpResult run_transfer(const char* error_buffer, const BodyTarget& body, const SendControl& control);
};

constexpr const char* kCancelled = "Cancelled";

HttpResult HttpClient::Impl::run_transfer(const char* error_buffer, const BodyTarget& body, const SendControl& control) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return HttpError{HttpErrorKind::Transport, curl_easy_strerror(CURLE_FAILED_INIT)};
    }
    CURLM* waiting = multi;
    const bool cancelable = control.cancel != nullptr;
    bool cancelled = cancelable && !control.cancel->set_waker([waiting] { curl_multi_wakeup(waiting); });
    std::optional<CURLcode> code;
    std::optional<CURLMcode> multi_failure;
    while (!cancelled) {
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK) {
            multi_failure = performed;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
        }
        if (code || running == 0) break;
        if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); polled != CURLM_OK) {
            multi_failure = polled;
            break;
        }
        cancelled = cancelable && control.cancel->cancelled();
    }
    if (cancelable) control.cancel->clear_waker();
    // Removing a transfer before its end closes its connection: the server sees the close at once.
    curl_multi_remove_handle(multi, easy);

    if (cancelled) return HttpError{HttpErrorKind::Cancelled, kCancelled};
    if (multi_failure) return HttpError{HttpErrorKind::Transport, curl_multi_strerror(*multi_failure)};
    if (body.stopped) return HttpError{HttpErrorKind::Stopped, "stopped by the reader"};
    if (body.over_limit) {
        if (body.success) return HttpError{HttpErrorKind::TooLarge, "response body larger than " + byte_size_text(body.limit)};
        return HttpResponse{};  // an error status's body, cut: the status is the answer
    }
    const CURLcode result = code.value_or(CURLE_OK);
    if (result != CURLE_OK) return HttpError{HttpErrorKind::Transport, transport_message(result, error_buffer)};
    return HttpResponse{};
}

HttpResult HttpClient::Impl::perform_one(const HttpRequest& request, std::optional<Clock::time_point> deadline,
                                         const SendControl& control) {
    curl_easy_reset(easy);
    char error_buffer[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    CurlHeaders headers;
    for (const auto& header : request.headers) {
        // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
        header.value.empty() ? headers.add(header.name + ";") : headers.add(header.name + ": " + header.value);
    }
    headers.add("Expect:");  // no 100-continue round trip for larger bodies

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty proxy turns off the environment's proxy variables, which would route around the
    // policy (and carry the prompt in clear to whatever port they name).
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Each transfer has a connection of its own, closed at its end: nothing of one command reaches
    // the next through the handles they share (HandleShelf).
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    BodyTarget body;
    body.easy = easy;
    body.body = &response.body;
    body.reader = control.on_body ? &control.on_body : nullptr;
    body.limit = options.max_body_bytes;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response.headers);
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    if (options.connect_timeout) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    set_method_and_body(easy, request);

    if (auto ended = run_transfer(error_buffer, body, control); !ended) return ended;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = request.url;
    return response;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

HttpResult HttpClient::send(const HttpRequest& request) { return send(request, SendControl{}); }

HttpResult HttpClient::send(const HttpRequest& request, const SendControl& control) {
    if (auto invalid = invalid_part(request)) return *invalid;
    std::optional<Clock::time_point> deadline;
    if (impl_->options.total_timeout.count() > 0) deadline = Clock::now() + impl_->options.total_timeout;

    const auto& blocklist = impl_->options.custom_blocklist;
    if (auto refusal = refusal_of(request.url, blocklist)) {
        return HttpError{HttpErrorKind::Refused, blocked_by_port_director(*refusal)};
    }
    HttpRequest current = request;
    for (int followed = 0;; ++followed) {
        auto result = impl_->perform_one(current, deadline, control);
        if (!result) return result;
        const auto location = result->header("location");
        if (!is_redirect_status(result->status) || !location) return result;
        if (followed >= impl_->options.max_redirects) return result;  // the limit's redirect is the answer

        std::string target = resolve_location(current.url, *location);
        if (auto refusal = refusal_of(target, blocklist)) {
            return HttpError{HttpErrorKind::Refused, blocked_on_redirect(*refusal)};
        }
        current = next_hop(current, result->status, std::move(target));
    }
}

Result<HttpClient> make_http_client(HttpClientOptions options) {
    init_curl_once();
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->options = std::move(options);
    const CurlHandles handles = HandleShelf::instance().take();
    impl->easy = handles.easy;
    impl->multi = handles.multi;
    if (impl->easy == nullptr || impl->multi == nullptr) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    return HttpClient(std::move(impl));
}

Result<HttpClient> client_with_egress_policy(std::vector<std::uint16_t> custom_blocklist) {
    HttpClientOptions options;
    options.total_timeout = kEgressClientTimeout;
    options.max_redirects = kEgressMaxRedirects;
    options.custom_blocklist = std::move(custom_blocklist);
    return make_http_client(std::move(options));
}

}  // namespace ombrix
