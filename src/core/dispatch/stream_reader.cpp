/*
 * Holds the part shared by every stream dialect: feed collects body bytes in buffer_, drops a
 * leading byte order mark and cuts lines, which take_line either passes straight to the subclass's
 * take as JSON lines or gathers as server-sent "data" lines until a blank line dispatches them.
 * The subclass writes parts_ through add_text and report_usage and sets complete_ on its last
 * event, after which nothing more is read. The first failure is kept in failure_ and returned by
 * every later feed or finish.
 */
#include "core/dispatch/stream_reader.h"

#include <algorithm>

#include "core/text/size.h"
#include "core/text/utf8.h"

namespace ombrix {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string larger_than(const char* what, std::size_t limit) { return std::string(what) + " larger than " + byte_size_text(limit); }

}  // namespace

Status StreamReader::fail_with(std::string message) {
    // Only the first message is kept, so a later breach repeats the earlier reason instead of
    // replacing it.
    if (!failure_) failure_ = std::move(message);
    return fail(*failure_);
}

// Returns false while the buffer is still a proper prefix of the mark, so feed waits for more
// bytes before cutting lines; a full match is erased, and any mismatch starts reading with nothing
// removed.
bool StreamReader::past_byte_order_mark() {
    if (started_) return true;
    const std::size_t seen = std::min(buffer_.size(), kByteOrderMark.size());
    if (std::string_view(buffer_).substr(0, seen) != kByteOrderMark.substr(0, seen)) {
        started_ = true;
    } else if (seen == kByteOrderMark.size()) {
        buffer_.erase(0, seen);
        started_ = true;
    }
    return started_;
}

Status StreamReader::feed(std::string_view bytes) {
    if (failure_) return fail(*failure_);
    if (complete_) return done();  // whatever follows the last event is not part of the answer
    // Raw bytes are counted before the CRLF adjustment, so comments and keep-alives count toward
    // the limit too.
    received_ += bytes.size();
    if (received_ > kMaxStreamBytes) return fail_with(larger_than("stream", kMaxStreamBytes));
    // A CR that ended the previous piece was already taken as a line end; a LF opening this piece
    // is its second half and is dropped so it does not make an empty line, which in server-sent
    // events would end the event early.
    if (after_cr_ && !bytes.empty()) {
        after_cr_ = false;
        if (bytes.front() == '\n') bytes.remove_prefix(1);
    }
    buffer_.append(bytes);
    if (!past_byte_order_mark()) return done();
    std::size_t start = 0;
    // scanned_ skips bytes already searched in earlier feeds; the loop stops as soon as a take
    // sets complete_, leaving any later lines unread.
    for (std::size_t end; !complete_ && (end = buffer_.find_first_of("\r\n", scanned_)) != std::string::npos; scanned_ = start) {
        std::string_view line(buffer_.data() + start, end - start);
        start = end + 1;
        if (buffer_[end] == '\r') {
            // A CR as the very last byte leaves open whether a LF follows, so the choice is
            // deferred: "a\r" then "\nb" takes "a" now and skips that "\n" on the next feed.
            if (start == buffer_.size()) after_cr_ = true;
            else if (buffer_[start] == '\n') ++start;
        }
        if (auto taken = take_line(line); !taken) return fail_with(taken.error());
    }
    if (complete_) {
        buffer_.clear();
        return done();
    }
    // Only the unfinished tail stays, and scanned_ moves past it because it is known to hold no
    // line end.
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    // Without this bound, a line that never ends could grow until the whole-stream limit.
    if (buffer_.size() > kMaxStreamEventBytes) return fail_with(larger_than("stream event", kMaxStreamEventBytes));
    return done();
}

Result<AnswerParts> StreamReader::finish() {
    if (failure_) return fail(*failure_);
    // A last line without its line end, and a last event without its blank line, still count.
    if (!buffer_.empty()) {
        std::string rest = std::move(buffer_);
        buffer_.clear();
        // Going through fail_with keeps the reader failed for any later call; the Status error is
        // rewrapped as a Result failure.
        if (auto taken = take_line(rest); !taken) return Failure{fail_with(taken.error()).error()};
    }
    if (auto dispatched = dispatch_pending_data(); !dispatched) return Failure{fail_with(dispatched.error()).error()};
    if (!complete_) return fail(kStreamIncomplete);
    return parts_;
}

Status StreamReader::take_line(std::string_view line) {
    if (line.size() > kMaxStreamEventBytes) return fail(larger_than("stream event", kMaxStreamEventBytes));
    if (complete_) return done();
    if (framing_ == Framing::JsonLines) {
        // Lines of only spaces and tabs are skipped; a failure raised inside take, such as the
        // answer limit, comes back through failure_.
        if (line.find_first_not_of(" \t") != std::string_view::npos) take(utf8_lossy(line));
        return failure_ ? fail(*failure_) : done();
    }
    // Server-sent events: "field: value" lines, ":" comments, a blank line ends an event.
    if (line.empty()) return dispatch_pending_data();
    if (line.front() == ':') return done();
    const auto colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    // A line with no colon is a field name with an empty value, so a bare "data" adds an empty
    // data line.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return done();  // "event:" repeats the JSON's own type; "id:" and "retry:" do not matter here
    // The data lines of one event join with LF: "data: {" then "data: }" give "{\n}".
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
    if (data_.size() > kMaxStreamEventBytes) return fail(larger_than("stream event", kMaxStreamEventBytes));
    return done();
}

Status StreamReader::dispatch_pending_data() {
    if (!has_data_) return done();
    // The pending state is reset before take runs, so a second dispatch, as finish makes, finds
    // nothing and takes no event twice.
    std::string data = std::move(data_);
    data_.clear();
    has_data_ = false;
    if (!complete_) take(utf8_lossy(data));
    return failure_ ? fail(*failure_) : done();
}

void StreamReader::add_text(const std::string& text) {
    if (text.empty() || failure_) return;
    // Written as a subtraction because the held text never exceeds the limit, so nothing can
    // overflow; with 10 bytes of room left, an 11-byte piece fails and is neither added nor
    // emitted.
    if (text.size() > kMaxAnswerTextBytes - parts_.text.size()) {
        failure_ = larger_than("answer", kMaxAnswerTextBytes);
        return;
    }
    parts_.text += text;
    events_(Json{{"type", "delta"}, {"text", text}});
}

void StreamReader::report_usage() {
    if (failure_) return;
    events_(Json{{"type", "usage"},
                 {"promptTokens", parts_.prompt_tokens},
                 {"completionTokens", parts_.completion_tokens},
                 {"totalTokens", parts_.total_tokens()}});
}

}  // namespace ombrix
