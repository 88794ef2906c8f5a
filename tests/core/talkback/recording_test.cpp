/*
 * Tests starting and stopping a talkback recording against a scripted audio layer. Each fake
 * device does what its Script says: fail discovery or configuration, fail to open or start,
 * deliver one buffer on start, or throw while capturing. talkback_start opens a stream and stores
 * a session in TalkbackState. The session holds a stop flag, a capture thread, guarded samples and
 * the stream format. talkback_stop takes the session out, finishes capture and transcribes on a
 * task pool. Observed counts live and destroyed streams, so each test can check that no stream
 * outlives a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/bus/task_pool.h"
#include "core/talkback/commands.h"
#include "core/talkback/recording.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// An audio layer whose device behaves as the test says: it is the seam where the platform's
// capture layer plugs in, so the recorder's own rules can be driven to every outcome.
struct Script {
    // Every field defaults to a working 48 kHz stereo float device that delivers nothing; each
    // case changes only what it needs.
    bool has_device = true;
    bool config_fails = false;
    InputConfig config{48000, 2, SampleFormat::F32, "F32"};
    std::string open_error;
    std::string start_error;
    // Time default_input_device sleeps before answering, used to hold a start inside device
    // discovery.
    std::chrono::milliseconds discovery_delay{0};
    bool discovery_throws = false;
    bool capture_throws = false;  // the capture thread fails after the stream started
    std::vector<float> float_buffer;       // delivered once, right after the stream starts
    std::vector<std::int16_t> int_buffer;  // likewise, for a 16-bit device
};

struct Observed {
    // Raised by each stream's constructor and lowered by its destructor, so zero means every
    // stream opened has been destroyed.
    std::atomic<int> live_streams{0};
    std::atomic<int> streams_released{0};
};

class ScriptedStream : public InputStream {
public:
    // Keeps references to the script and counters, so the ScriptedAudio that owns them must
    // outlive every stream.
    ScriptedStream(const Script& script, Observed& observed, FloatSamples on_float, IntSamples on_int)
        : script_(script), observed_(observed), on_float_(std::move(on_float)), on_int_(std::move(on_int)) {
        ++observed_.live_streams;
    }
    ~ScriptedStream() override {
        --observed_.live_streams;
        ++observed_.streams_released;
    }
    // Buffers are delivered synchronously inside start, before it returns, so samples exist as
    // soon as talkback_start succeeds.
    Status start() override {
        if (!script_.start_error.empty()) return fail(script_.start_error);
        if (on_float_ && !script_.float_buffer.empty()) on_float_(script_.float_buffer.data(), script_.float_buffer.size());
        if (on_int_ && !script_.int_buffer.empty()) on_int_(script_.int_buffer.data(), script_.int_buffer.size());
        return done();
    }
    // Throwing here stands in for a capture thread that fails after its stream started.
    void serve_for(std::chrono::milliseconds period) override {
        if (script_.capture_throws) throw std::runtime_error("capture failed");
        std::this_thread::sleep_for(period);
    }

private:
    const Script& script_;
    Observed& observed_;
    FloatSamples on_float_;
    IntSamples on_int_;
};

class ScriptedDevice : public InputDevice {
public:
    ScriptedDevice(const Script& script, Observed& observed) : script_(script), observed_(observed) {}
    Result<InputConfig> default_config() override {
        if (script_.config_fails) return fail("no configuration");
        return script_.config;
    }
    // Only the callback for the matching sample type is set; the other one is null, so start
    // delivers only the buffer of the opened kind.
    Result<std::unique_ptr<InputStream>> open_float_stream(const InputConfig&, FloatSamples on_samples, StreamError) override {
        if (!script_.open_error.empty()) return fail(script_.open_error);
        return std::unique_ptr<InputStream>(std::make_unique<ScriptedStream>(script_, observed_, std::move(on_samples), nullptr));
    }
    Result<std::unique_ptr<InputStream>> open_int_stream(const InputConfig&, IntSamples on_samples, StreamError) override {
        if (!script_.open_error.empty()) return fail(script_.open_error);
        return std::unique_ptr<InputStream>(std::make_unique<ScriptedStream>(script_, observed_, nullptr, std::move(on_samples)));
    }

private:
    const Script& script_;
    Observed& observed_;
};

class ScriptedAudio : public AudioInput {
public:
    Script script;
    Observed observed;
    // A missing device is reported as null, while a crashed driver throws.
    std::unique_ptr<InputDevice> default_input_device() override {
        std::this_thread::sleep_for(script.discovery_delay);
        if (script.discovery_throws) throw std::runtime_error("driver crashed");
        if (!script.has_device) return nullptr;
        return std::make_unique<ScriptedDevice>(script, observed);
    }
};

// What a recording left behind: the session's samples, read by taking it out of the state.
std::vector<float> take_samples(TalkbackState& state) {
    // The session is exchanged for nullopt while the state lock is held, so the state becomes
    // idle. The stop flag is then set and the capture thread joined before the samples are read,
    // so no more can be appended.
    auto held = state.session.lock();
    // Moves the session out of the guarded optional, which is what makes a later start see no
    // recording.
    auto session = std::exchange(**held, std::nullopt);
    session->stop_flag->store(true);
    session->capture_thread.join();
    auto samples = session->samples->lock();
    return **samples;
}

bool recording(TalkbackState& state) { return (*state.session.lock())->has_value(); }

TEST(TalkbackStart, FailsWithTheCaptureLayersOutcomeAndStaysIdle) {
    struct Case {
        std::string name;
        std::function<void(Script&)> arrange;
        std::string message;
    };
    // Both a missing device and a missing default configuration give the same user message. A
    // format reported as Other names its label in the error.
    const std::vector<Case> cases = {
        {"no input device", [](Script& s) { s.has_device = false; }, "No microphone detected — plug one in and try again."},
        {"no default configuration", [](Script& s) { s.config_fails = true; }, "No microphone detected — plug one in and try again."},
        {"unsigned 8-bit samples", [](Script& s) { s.config = {48000, 1, SampleFormat::Other, "U8"}; }, "Unsupported microphone format: U8"},
        {"32-bit integer samples", [](Script& s) { s.config = {44100, 2, SampleFormat::Other, "I32"}; }, "Unsupported microphone format: I32"},
        {"a sample rate of 0", [](Script& s) { s.config = {0, 1, SampleFormat::I16, "I16"}; }, "Microphone reports a sample rate of 0 Hz"},
        {"the stream cannot be built", [](Script& s) { s.open_error = "device busy"; }, "Could not open microphone: device busy"},
        {"the stream cannot be started", [](Script& s) { s.start_error = "access denied"; }, "Could not start microphone: access denied"},
        {"the capture thread dies", [](Script& s) { s.discovery_throws = true; }, "Microphone did not respond in time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAudio audio;
        c.arrange(audio.script);
        TalkbackState state;
        auto started = talkback_start(state, audio);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), c.message);
        EXPECT_FALSE(recording(state));
        // Checks that no failure path leaves a stream open.
        EXPECT_EQ(audio.observed.live_streams, 0) << "a failed start leaves no stream open";
    }
}

TEST(TalkbackStart, GivesUpAfterThreeSecondsAndLeavesNoSession) {
    ScriptedAudio audio;
    // Discovery takes 3.5 seconds, longer than the start's time limit.
    audio.script.discovery_delay = 3500ms;
    TalkbackState state;
    const auto began = std::chrono::steady_clock::now();
    auto started = talkback_start(state, audio);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Microphone did not respond in time.");
    // The start must wait at least 3 seconds before giving up; it is not checked to return before
    // discovery ends.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3000ms);
    EXPECT_FALSE(recording(state));
    // A stop after the timed-out start still finds no session to stop.
    TaskPool blocking(1);
    auto stopped = talkback_stop(state, AppPaths{}, blocking);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "Not recording");
}

TEST(TalkbackStart, SecondStartFailsAndTheFirstRecordingGoesOn) {
    ScriptedAudio audio;
    audio.script.float_buffer = {0.25f, -0.5f};
    TalkbackState state;
    ASSERT_TRUE(talkback_start(state, audio).ok());
    auto again = talkback_start(state, audio);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Already recording");
    // The refused second start opened no stream of its own.
    EXPECT_EQ(audio.observed.live_streams, 1);
    EXPECT_EQ(take_samples(state), (std::vector<float>{0.25f, -0.5f}));
    // Joining the capture thread also destroyed its stream.
    EXPECT_EQ(audio.observed.live_streams, 0);
    EXPECT_TRUE(talkback_start(state, audio).ok()) << "idle again after the session was taken";
}

TEST(TalkbackStart, RecordsFloatSamplesUnchangedAndScalesSixteenBitOnesBy32767) {
    ScriptedAudio audio;
    audio.script.config = {48000, 2, SampleFormat::I16, "I16"};
    // Four values on a stereo device are stored as four samples, with no downmixing or resampling
    // at capture time.
    audio.script.int_buffer = {32767, -32768, 0, 16384};
    TalkbackState state;
    ASSERT_TRUE(talkback_start(state, audio).ok());
    {
        // The state lock is released at the end of this block, before take_samples takes it again.
        auto held = state.session.lock();
        auto format = (**held)->stream_format->lock();
        ASSERT_TRUE(**format);
        EXPECT_EQ((**format)->sample_rate, 48000u);
        EXPECT_EQ((**format)->channels, 2);
    }
    const auto samples = take_samples(state);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_LT(samples[1], -1.0f);
    // Scaling divides by 32767, so -32768 becomes slightly below -1.0 and 16384 becomes about
    // 0.50002.
    EXPECT_EQ(samples[1], -32768.0f / 32767.0f);
    EXPECT_EQ(samples[2], 0.0f);
    EXPECT_EQ(samples[3], 16384.0f / 32767.0f);

    audio.script.config = {44100, 1, SampleFormat::F32, "F32"};
    audio.script.float_buffer = {1.5f, -0.125f};  // out of range values stay as the device gave them
    ASSERT_TRUE(talkback_start(state, audio).ok());
    EXPECT_EQ(take_samples(state), (std::vector<float>{1.5f, -0.125f}));
}

TEST(TalkbackStart, AWaitingSecondStartFindsTheFirstSession) {
    ScriptedAudio audio;
    // The first start stays in discovery for 300 ms; the second starts 50 ms in and must wait for
    // it, then find its session.
    audio.script.discovery_delay = 300ms;
    TalkbackState state;
    auto first = std::async(std::launch::async, [&] { return talkback_start(state, audio); });
    std::this_thread::sleep_for(50ms);
    auto second = talkback_start(state, audio);
    ASSERT_TRUE(first.get().ok());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Already recording");
    // Only the first start opened a stream.
    EXPECT_EQ(audio.observed.live_streams, 1);
}

class TalkbackStop : public ::testing::Test {
protected:
    ScriptedAudio audio;
    TalkbackState state;
    // Two worker threads for the blocking transcription work that talkback_stop hands off.
    TaskPool blocking{2};
    testing::TempDir resources;
    // The resource folder is the empty temporary root, so no speech model is there unless a test
    // puts one in.
    AppPaths paths{resources.path() / "data", resources.path()};

    // Every use here expects a failure; on success the sentinel text makes the following equality
    // check fail readably.
    std::string stop_error() {
        auto stopped = talkback_stop(state, paths, blocking);
        EXPECT_FALSE(stopped.ok());
        return stopped.ok() ? std::string("(succeeded)") : stopped.error();
    }
};

TEST_F(TalkbackStop, WithoutARecordingFailsAndChangesNothing) {
    EXPECT_EQ(stop_error(), "Not recording");
    EXPECT_EQ(stop_error(), "Not recording");
    EXPECT_FALSE(recording(state));
}

TEST_F(TalkbackStop, ReleasesTheMicrophoneAndLosesTheRecordingWhenTheModelIsMissing) {
    // 4800 samples of 0.1 is a tenth of a second at 48 kHz, enough to get past the empty-capture
    // check and reach model loading.
    audio.script.float_buffer = std::vector<float>(4800, 0.1f);
    ASSERT_TRUE(talkback_start(state, audio).ok());
    const std::string error = stop_error();
    EXPECT_EQ(error.rfind("Failed to load speech model: ", 0), 0u) << error;
    EXPECT_NE(error.find("ggml-tiny.en.bin"), std::string::npos) << error;
    EXPECT_EQ(audio.observed.live_streams, 0);
    // The stream was destroyed exactly once, and the final stop shows that the session and its
    // samples are gone after the failure.
    EXPECT_EQ(audio.observed.streams_released, 1);
    EXPECT_EQ(stop_error(), "Not recording");
}

TEST_F(TalkbackStop, NothingCapturedAsksForALongerPress) {
    ASSERT_TRUE(talkback_start(state, audio).ok());
    // No buffer was scripted, so the session holds no samples.
    EXPECT_EQ(stop_error(), "No audio captured — try holding the button a little longer.");
}

TEST_F(TalkbackStop, ACaptureThreadThatFailedIsReportedAndReleasedTheStream) {
    audio.script.float_buffer = {0.1f};
    audio.script.capture_throws = true;
    ASSERT_TRUE(talkback_start(state, audio).ok());
    // Waits so the capture thread has already thrown by the time stop joins it.
    std::this_thread::sleep_for(100ms);  // the failure comes while capturing, before the stop
    EXPECT_EQ(stop_error(), "Recording thread failed");
    EXPECT_EQ(audio.observed.live_streams, 0);
    EXPECT_FALSE(recording(state));
}

TEST_F(TalkbackStop, AnUnknownResourceFolderCannotLocateTheModel) {
    audio.script.float_buffer = {0.1f};
    ASSERT_TRUE(talkback_start(state, audio).ok());
    // An empty resource folder fails earlier than a missing file, while locating the model.
    paths.resource_dir.clear();
    EXPECT_EQ(stop_error().rfind("Could not locate speech model: ", 0), 0u);
}

// A lock whose holder failed stays marked; each read of it reports its own message.
TEST_F(TalkbackStop, ReportsEachPoisonedLockByName) {
    // Takes the lock and throws while the guard is held, which leaves the lock marked as poisoned;
    // the throw is swallowed here.
    auto poison = [](auto& guarded) {
        try {
            auto held = guarded.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    };
    audio.script.float_buffer = {0.1f};

    ASSERT_TRUE(talkback_start(state, audio).ok());
    poison(*(**state.session.lock())->samples);
    EXPECT_EQ(stop_error(), "Captured audio unavailable");

    // The failed stop above still removed the session, so this start succeeds.
    ASSERT_TRUE(talkback_start(state, audio).ok());
    poison(*(**state.session.lock())->stream_format);
    EXPECT_EQ(stop_error(), "Recording metadata unavailable");

    // Poisoning the state's own lock makes both stop and start fail with the same message.
    poison(state.session);
    EXPECT_EQ(stop_error(), "Talkback state unavailable");
    auto started = talkback_start(state, audio);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Talkback state unavailable");
}

}  // namespace
}  // namespace ombrix
