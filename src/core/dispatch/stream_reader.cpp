#include "core/dispatch/stream_reader.h"

#include "core/text/utf8.h"

namespace ombrix {

namespace {
Failure too_large() { return fail("stream event larger than 1 MiB"); }
}  // namespace

Status StreamReader::feed(std::string_view bytes) {
    if (failed_) return too_large();
    buffer_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\n', scanned_)) != std::string::npos; scanned_ = start) {
        std::string_view line(buffer_.data() + start, end - start);
        start = end + 1;
        if (auto taken = take_line(line); !taken) {
            failed_ = true;
            return taken;
        }
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > kMaxStreamEventBytes) {
        failed_ = true;
        return too_large();
    }
    return done();
}

Result<AnswerParts> StreamReader::finish() {
    if (failed_) return too_large();
    // A last line without its line end, and a last event without its blank line, still count.
    if (!buffer_.empty()) {
        std::string rest = std::move(buffer_);
        buffer_.clear();
        if (auto taken = take_line(rest); !taken) return Failure{taken.error()};
    }
    if (auto dispatched = dispatch_pending_data(); !dispatched) return Failure{dispatched.error()};
    if (!complete_) return fail(kStreamIncomplete);
    return parts_;
}

Status StreamReader::take_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxStreamEventBytes) return too_large();
    if (complete_) return done();  // whatever follows the last event is not part of the answer
    if (framing_ == Framing::JsonLines) {
        if (line.find_first_not_of(" \t") != std::string_view::npos) take(utf8_lossy(line));
        return done();
    }
    // Server-sent events: "field: value" lines, ":" comments, a blank line ends an event.
    if (line.empty()) return dispatch_pending_data();
    if (line.front() == ':') return done();
    const auto colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return done();  // "event:" repeats the JSON's own type; "id:" and "retry:" do not matter here
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
    if (data_.size() > kMaxStreamEventBytes) return too_large();
    return done();
}

Status StreamReader::dispatch_pending_data() {
    if (!has_data_) return done();
    std::string data = std::move(data_);
    data_.clear();
    has_data_ = false;
    if (!complete_) take(utf8_lossy(data));
    return done();
}

void StreamReader::add_text(const std::string& text) {
    if (text.empty()) return;
    parts_.text += text;
    events_(Json{{"type", "delta"}, {"text", text}});
}

void StreamReader::report_usage() {
    events_(Json{{"type", "usage"},
                 {"promptTokens", parts_.prompt_tokens},
                 {"completionTokens", parts_.completion_tokens},
                 {"totalTokens", parts_.total_tokens()}});
}

}  // namespace ombrix
