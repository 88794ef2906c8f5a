#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "fakes/speech_model.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

using testing::BusProcess;

void play_speech(const std::string& words) {
    testing::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w '" + wav.string() + "' '" + words + "'").c_str()), 0);
    ASSERT_EQ(std::system(("paplay '" + wav.string() + "'").c_str()), 0);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A copy of the program with its own resource folder beside it, which is where it looks for the
// speech model; the test decides what that folder holds.
class TalkbackOverBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server: run under tests/env/with-services.sh";
        std::filesystem::copy_file(OMBRIX_BINARY, binary());
        std::filesystem::create_directories(resources());
    }
    std::filesystem::path binary() const { return folder_.path() / "ombrix"; }
    std::filesystem::path resources() const { return folder_.path() / "resources"; }
    std::filesystem::path model() const { return resources() / "ggml-tiny.en.bin"; }

    testing::TempDir folder_;
};

TEST_F(TalkbackOverBus, RecordsSpeechAndTranscribesItWithTheGeneratedModel) {
    testing::write_tiny_speech_model(model());
    BusProcess bus(binary());
    EXPECT_EQ(bus.call(1, "talkback_start"), (Json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(bus.call(2, "talkback_start"), (Json{{"id", 2}, {"error", "Already recording"}}));
    play_speech("hello world, this is the talkback test speaking");
    const Json answer = bus.call(3, "talkback_stop");
    // The generated model says its one word whatever it hears: the engine ran to the end.
    EXPECT_EQ(answer, (Json{{"id", 3}, {"ok", "synthetic"}}));
    EXPECT_EQ(bus.call(4, "talkback_stop"), (Json{{"id", 4}, {"error", "Not recording"}}));
}

TEST_F(TalkbackOverBus, StopWithoutARecordingAndAMissingModelFailWithTheirTexts) {
    BusProcess bus(binary());
    EXPECT_EQ(bus.call(1, "talkback_stop"), (Json{{"id", 1}, {"error", "Not recording"}}));
    ASSERT_EQ(bus.call(2, "talkback_start"), (Json{{"id", 2}, {"ok", nullptr}}));
    std::this_thread::sleep_for(300ms);
    const Json answer = bus.call(3, "talkback_stop");
    const std::string error = answer.value("error", "");
    EXPECT_EQ(error.rfind("Failed to load speech model: cannot read ", 0), 0u) << answer.dump();
    EXPECT_NE(error.find(model().string()), std::string::npos) << answer.dump();
    EXPECT_EQ(bus.call(4, "talkback_stop"), (Json{{"id", 4}, {"error", "Not recording"}})) << "the recording is gone";
}

// The engine would load some of these cuts silently and abort the process on others; each must
// come back as a message while the same bus process goes on answering.
TEST_F(TalkbackOverBus, ATruncatedModelFailsEachStopAndTheProcessLives) {
    testing::TempDir source;
    const auto whole = source.path() / "whole.bin";
    testing::write_tiny_speech_model(whole);
    const auto size = std::filesystem::file_size(whole);
    BusProcess bus(binary());
    int id = 0;
    for (std::uintmax_t length : {std::uintmax_t{40}, std::uintmax_t{300000}, size / 3, size - 1536 - 31, size - 7}) {
        SCOPED_TRACE(length);
        std::filesystem::remove(model());
        testing::write_truncated_copy(whole, model(), length);
        id += 2;
        ASSERT_EQ(bus.call(id - 1, "talkback_start"), (Json{{"id", id - 1}, {"ok", nullptr}}));
        std::this_thread::sleep_for(200ms);
        const Json answer = bus.call(id, "talkback_stop");
        EXPECT_EQ(answer.value("error", "").rfind("Failed to load speech model: the file is truncated", 0), 0u)
            << answer.dump();
        ASSERT_TRUE(bus.running());
    }
}

TEST_F(TalkbackOverBus, WithoutASoundServerThereIsNoMicrophone) {
    BusProcess bus(binary(), {"PULSE_SERVER=unix:/nonexistent/pulse-socket"});
    const std::string no_microphone = "No microphone detected — plug one in and try again.";
    EXPECT_EQ(bus.call(1, "talkback_start"), (Json{{"id", 1}, {"error", no_microphone}}));
    EXPECT_EQ(bus.call(2, "talkback_start"), (Json{{"id", 2}, {"error", no_microphone}})) << "may be tried again";
    EXPECT_EQ(bus.call(3, "talkback_stop"), (Json{{"id", 3}, {"error", "Not recording"}}));
}

// Only with the real tiny.en model in resources/ (set-up fetches it where a network allows).
TEST_F(TalkbackOverBus, TranscribesHelloWorldWithTheRealModel) {
    const std::filesystem::path real = std::filesystem::path(OMBRIX_SOURCE_DIR) / "resources" / "ggml-tiny.en.bin";
    if (!std::filesystem::exists(real)) GTEST_SKIP() << "the real tiny.en model is not in resources/: set-up could not download it here";
    std::filesystem::copy_file(real, model());
    BusProcess bus(binary());
    ASSERT_EQ(bus.call(1, "talkback_start"), (Json{{"id", 1}, {"ok", nullptr}}));
    play_speech("hello world");
    std::this_thread::sleep_for(300ms);
    const Json answer = bus.call(2, "talkback_stop");
    const std::string text = lower(answer.value("ok", ""));
    EXPECT_NE(text.find("hello"), std::string::npos) << answer.dump();
    EXPECT_NE(text.find("world"), std::string::npos) << answer.dump();
}

}  // namespace
}  // namespace ombrix
