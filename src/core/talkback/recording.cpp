/*
 * Starts push-to-talk capture on its own thread and blocks the caller until that thread reports it
 * started, reports an error, or stays silent past three seconds. talkback_start holds the session
 * lock while it creates the stop flag, the sample buffer, the format slot and the hand-shake slot,
 * then runs run_capture inside a CaptureThread. run_capture opens the default input device,
 * records its rate and channel count, and feeds samples into the shared buffer through a callback
 * until the stop flag is set. The StartSender, kept alive by the thread's body, delivers one
 * outcome, or closes the slot when it is destroyed, so the waiter also wakes early when the thread
 * dies.
 */
#include "core/talkback/recording.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace ombrix {

namespace {

// How long talkback_start waits for the capture thread's first message before it sets the stop
// flag and fails with "did not respond".
constexpr auto kHandshakeLimit = std::chrono::seconds(3);
// The capture loop serves the stream in 20 ms slices, so a stop flag that has been set is noticed
// within about one slice.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);

// The start hand-shake: one message from the capture thread, a started signal or an error. A
// sender dropped without sending (the thread died) closes the channel.
struct Started {};
// Its message becomes talkback_start's failure text unchanged.
struct StartError {
    std::string message;
};
// What wait_for_start returns both when the time limit passes and when the slot is closed with no
// message in it.
struct NoAnswer {};
using StartOutcome = std::variant<Started, StartError, NoAnswer>;

// Shared by the capture thread and talkback_start. message holds only the first outcome sent;
// closed is set by the sender's destructor. Both fields are read and written only under mutex.
struct HandshakeSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<StartOutcome> message;
    bool closed = false;
};

// The capture thread's end of the slot. Any number of sends may happen, but the waiter sees only
// the first one.
class StartSender {
public:
    explicit StartSender(std::shared_ptr<HandshakeSlot> slot) : slot_(std::move(slot)) {}
    // The defaulted move leaves the source's slot_ null, and the destructor checks for that, so a
    // moved-from sender closes nothing.
    StartSender(StartSender&&) noexcept = default;
    // The destructor closes the slot even after a message was sent. wait_for_start checks message
    // before closed, so an outcome that was already sent still wins.
    ~StartSender() {
        if (!slot_) return;
        {
            std::lock_guard lock(slot_->mutex);
            slot_->closed = true;
        }
        slot_->changed.notify_all();
    }
    void send(StartOutcome outcome) {
        {
            std::lock_guard lock(slot_->mutex);
            // Later sends are dropped, so a started signal cannot be overwritten by an error, or
            // the reverse.
            if (!slot_->message) slot_->message = std::move(outcome);
        }
        slot_->changed.notify_all();
    }
    void started() { send(Started{}); }
    void error(std::string message) { send(StartError{std::move(message)}); }

private:
    std::shared_ptr<HandshakeSlot> slot_;
};

// The predicate guards against spurious wake-ups. When the slot is closed, or three seconds pass,
// with no message in it, the result is NoAnswer.
StartOutcome wait_for_start(HandshakeSlot& slot) {
    std::unique_lock lock(slot.mutex);
    slot.changed.wait_for(lock, kHandshakeLimit, [&] { return slot.message.has_value() || slot.closed; });
    if (slot.message) return *slot.message;
    return NoAnswer{};
}

// The lambda copies the shared pointer, so the buffer lives as long as the stream keeps the
// callback. Interleaved samples are appended exactly as they arrive.
FloatSamples float_callback(SharedSamples samples) {
    return [samples](const float* data, std::size_t count) {
        auto held = samples->lock();
        if (!held) return;  // poisoned: this buffer is lost
        (*held)->insert((*held)->end(), data, data + count);
    };
}

// 16-bit samples become floats by dividing by 32767, so full-scale positive is exactly 1.0.
IntSamples int_callback(SharedSamples samples) {
    // For example, 16384 becomes about 0.50002 and −32768 becomes about −1.00003, slightly below
    // −1.0.
    return [samples](const std::int16_t* data, std::size_t count) {
        auto held = samples->lock();
        if (!held) return;
        auto& out = **held;
        // Reserving first means one call causes at most one reallocation.
        out.reserve(out.size() + count);
        for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(data[i]) / 32767.0f);
    };
}

// Stream errors while capturing are not reported; the recording keeps whatever still arrives.
void ignore_stream_error(const std::string&) {}

// Each failure reports through the sender and returns. sender.error returns void, which is what
// makes the `return sender.error(...)` form compile.
void run_capture(AudioInput& audio, const StopFlag& stop_flag, const SharedSamples& samples,
                 const SharedFormat& stream_format, StartSender& sender) {
    auto device = audio.default_input_device();
    // A missing device and a missing default configuration are both reported as the same
    // no-microphone message.
    if (!device) return sender.error(kNoMicrophone);
    auto config = device->default_config();
    if (!config) return sender.error(kNoMicrophone);
    // A rate of 0 would make resampling divide by zero and size its output without bound.
    if (config->sample_rate == 0) return sender.error("Microphone reports a sample rate of 0 Hz");
    // The format is recorded before the stream opens, and only when the guard can be locked.
    if (auto format = stream_format->lock()) **format = StreamFormat{config->sample_rate, config->channels};

    // This starts as a failure that the switch overwrites. The Other case returns before the
    // stream is ever used.
    Result<std::unique_ptr<InputStream>> stream = fail("");
    switch (config->sample_format) {
        case SampleFormat::F32:
            stream = device->open_float_stream(*config, float_callback(samples), ignore_stream_error);
            break;
        case SampleFormat::I16:
            stream = device->open_int_stream(*config, int_callback(samples), ignore_stream_error);
            break;
        case SampleFormat::Other:
            return sender.error("Unsupported microphone format: " + config->format_name);
    }
    if (!stream) return sender.error("Could not open microphone: " + stream.error());
    // The stream is released before the error is sent, so the device is free again by the time the
    // caller sees the failure.
    if (auto started = (*stream)->start(); !started) {
        stream.value().reset();
        return sender.error("Could not start microphone: " + started.error());
    }
    // The started signal is sent only after start() succeeded. From here the thread keeps
    // capturing until the stop flag is set.
    sender.started();
    while (!stop_flag->load(std::memory_order_acquire)) (*stream)->serve_for(kStopPollInterval);
    // The stream is released on the thread itself, before the thread's body returns.
    stream.value().reset();  // releases the device
}

}  // namespace

// failed_ is shared with the thread. An exception escaping body sets the flag instead of ending
// the process, and join() reports it. The std::thread constructor may throw std::system_error.
CaptureThread::CaptureThread(StopFlag stop_flag, std::function<void()> body)
    : stop_flag_(std::move(stop_flag)), failed_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::thread([failed = failed_, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            failed->store(true);
        }
    });
}

// Joins any thread this handle already held without setting that thread's stop flag, so such a
// thread must be finishing on its own. A default handle joins nothing.
CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
    if (this != &other) {
        join();
        stop_flag_ = std::move(other.stop_flag_);
        failed_ = std::move(other.failed_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

// Default and moved-from handles are not joinable, so they neither touch stop_flag_ (possibly
// null) nor wait.
CaptureThread::~CaptureThread() {
    if (!thread_.joinable()) return;
    stop_flag_->store(true, std::memory_order_release);
    thread_.join();
}

// A default handle has no failed_ and so reports true.
bool CaptureThread::join() {
    if (thread_.joinable()) thread_.join();
    return !(failed_ && failed_->load());
}

// Fails without starting anything when a session already exists. The audio input is captured by
// reference and must outlive the recording.
Status talkback_start(TalkbackState& state, AudioInput& audio) {
    // Held through the whole hand-shake, so a second start waits and then finds the session.
    auto session = state.session.lock();
    if (!session) return fail("Talkback state unavailable");
    if ((*session)->has_value()) return fail("Already recording");

    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto samples = std::make_shared<Guarded<std::vector<float>>>();
    auto stream_format = std::make_shared<Guarded<std::optional<StreamFormat>>>();
    auto slot = std::make_shared<HandshakeSlot>();

    // Default-constructed, so if the thread constructor throws there is nothing here to join.
    CaptureThread thread;
    try {
        // The sender lives as long as the thread's body: its end closes the channel even if capture throws.
        auto sender = std::make_shared<StartSender>(slot);
        // The body copies every shared pointer, so the buffer, the format and the flag outlive
        // this function for the thread's sake.
        thread = CaptureThread(stop_flag, [&audio, stop_flag, samples, stream_format, sender] {
            run_capture(audio, stop_flag, samples, stream_format, *sender);
        });
    } catch (const std::system_error& error) {
        return fail(std::string("Could not start recording thread: ") + error.what());
    }

    // The session lock is still held here, so a concurrent start blocks for up to the three-second
    // limit.
    const StartOutcome outcome = wait_for_start(*slot);
    if (std::holds_alternative<Started>(outcome)) {
        **session = RecordingSession{stop_flag, samples, stream_format, std::move(thread)};
        return done();
    }
    if (const auto* error = std::get_if<StartError>(&outcome)) {
        // run_capture has already returned after sending the error, so this join finishes without
        // any stop signal.
        thread.join();
        return fail(error->message);
    }
    // Setting the flag makes a thread that answers late leave its capture loop. join still waits
    // for however long the thread takes to return.
    stop_flag->store(true, std::memory_order_release);
    thread.join();
    return fail("Microphone did not respond in time.");
}

}  // namespace ombrix
