/*
 * Runs the real Qt capture layer against a PulseAudio virtual microphone and skips when no sound
 * server is set. The fixture creates one QCoreApplication per process; its helpers play spoken
 * words into the source with espeak-ng and paplay, stop a talkback session and take its samples,
 * poll until a recording delivers, count client recording streams through pactl, and compute the
 * energy of 100 ms windows. One test checks that speech played into the source shows up loudly
 * against initial silence; the other that recording can start twice and that stopping releases the
 * stream each time.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sys/wait.h>
#include <string>
#include <thread>

#include "core/talkback/recording.h"
#include "platform/qt_audio_input.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// The real capture layer against the test's PulseAudio virtual microphone (tests/env/with-services.sh).
class VirtualMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server: run under tests/env/with-services.sh";
        if (QCoreApplication::instance() == nullptr) {
            // The arguments are static because QCoreApplication keeps references to argc and argv
            // for its whole life; the instance is never deleted, so later tests reuse it.
            static int argc = 1;
            static char name[] = "test_platform";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    static void play_speech(const std::string& words) {
        testing::TempDir dir;
        const auto wav = dir.path() / "speech.wav";
        const std::string speak = "espeak-ng -w '" + wav.string() + "' '" + words + "'";
        ASSERT_EQ(std::system(speak.c_str()), 0);
        const std::string play = "paplay '" + wav.string() + "'";
        ASSERT_EQ(std::system(play.c_str()), 0);
    }

    static std::vector<float> take_samples(TalkbackState& state, StreamFormat& format) {
        auto held = state.session.lock();
        // The session is taken out of the state, leaving none, then the stop flag is set and the
        // capture thread joined before the format and samples are read, so nothing is appended
        // while they are copied.
        auto session = std::exchange(**held, std::nullopt);
        session->stop_flag->store(true);
        EXPECT_TRUE(session->capture_thread.join());
        format = **(*session->stream_format->lock());
        return **session->samples->lock();
    }

    // The server takes a moment to start a new recording stream; wait until it delivers.
    static bool wait_for_samples(TalkbackState& state, std::size_t count) {
        // The shared sample handle is copied once, so the polling does not hold the session lock;
        // the wait is at most 100 × 50 ms, five seconds.
        SharedSamples samples = (**state.session.lock())->samples;
        for (int i = 0; i < 100; ++i) {
            if ((*samples->lock())->size() >= count) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Recording streams of clients on the server (they come over the native protocol; the remap
    // source's own stream does not).
    static int recording_streams() {
        // The shell exits with the count as its status, which WEXITSTATUS then returns; this holds
        // for counts below 256.
        return WEXITSTATUS(std::system("exit $(pactl list short source-outputs | grep -c protocol-native)"));
    }

    // Root mean square of each 100 ms window.
    static std::vector<double> window_energy(const std::vector<float>& samples, const StreamFormat& format) {
        // At 16000 Hz mono a window is 1600 samples; interleaved channels are counted together,
        // and a trailing partial window is dropped.
        const std::size_t window = format.sample_rate / 10 * format.channels;
        std::vector<double> energy;
        for (std::size_t start = 0; start + window <= samples.size(); start += window) {
            double sum = 0;
            for (std::size_t i = start; i < start + window; ++i) sum += double(samples[i]) * samples[i];
            energy.push_back(std::sqrt(sum / window));
        }
        return energy;
    }
};

TEST_F(VirtualMicrophone, RecordsTheDefaultSourceAndHearsSpeechPlayedIntoIt) {
    QtAudioInput audio;
    TalkbackState state;
    auto started = talkback_start(state, audio);
    ASSERT_TRUE(started.ok()) << started.error();
    // 20000 samples must arrive before the speech plays, so the first window holds only silence.
    ASSERT_TRUE(wait_for_samples(state, 20000)) << "the source delivers";  // silence first
    play_speech("hello world");
    std::this_thread::sleep_for(300ms);
    StreamFormat format;
    const auto samples = take_samples(state, format);

    EXPECT_EQ(format.channels, 1) << "the virtual source is mono";
    EXPECT_GT(format.sample_rate, 0u);
    const auto energy = window_energy(samples, format);
    ASSERT_GE(energy.size(), 10u) << "at least a second was recorded";
    // The first window precedes the speech and serves as the quiet reference.
    const double quiet = energy[0];
    const double loudest = *std::max_element(energy.begin(), energy.end());
    EXPECT_LT(quiet, 0.001) << "nothing plays before the speech";
    EXPECT_GT(loudest, 0.02) << "the speech reached the recording";
}

TEST_F(VirtualMicrophone, StartsAgainAfterAStopAndReleasesTheSource) {
    QtAudioInput audio;
    TalkbackState state;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto started = talkback_start(state, audio);
        ASSERT_TRUE(started.ok()) << started.error();
        ASSERT_TRUE(wait_for_samples(state, 1000));
        // Exactly one client stream while recording, and none after both stops, shows that
        // stopping releases the source.
        EXPECT_EQ(recording_streams(), 1);
        StreamFormat format;
        EXPECT_FALSE(take_samples(state, format).empty());
    }
    EXPECT_EQ(recording_streams(), 0);
}

}  // namespace
}  // namespace ombrix
