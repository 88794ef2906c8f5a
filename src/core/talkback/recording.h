#pragma once
// Push-to-talk recording: the shared TalkbackState, one live RecordingSession and talkback_start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/talkback/audio_input.h"
#include "core/talkback/guarded.h"

namespace ombrix {

struct StreamFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using SharedSamples = std::shared_ptr<Guarded<std::vector<float>>>;
using SharedFormat = std::shared_ptr<Guarded<std::optional<StreamFormat>>>;

// The capture thread's handle. It learns whether the thread ended abnormally, and never leaves a
// thread running behind it: dropping a live handle stops the capture and waits for it.
class CaptureThread {
public:
    CaptureThread() = default;
    CaptureThread(StopFlag stop_flag, std::function<void()> body);  // throws std::system_error
    CaptureThread(CaptureThread&&) noexcept = default;
    CaptureThread& operator=(CaptureThread&&) noexcept;
    ~CaptureThread();

    // Waits for the thread; false when it ended with an unhandled failure.
    bool join();

private:
    StopFlag stop_flag_;
    std::shared_ptr<std::atomic<bool>> failed_;
    std::thread thread_;
};

struct RecordingSession {
    StopFlag stop_flag;
    SharedSamples samples;
    SharedFormat stream_format;
    CaptureThread capture_thread;
};

struct TalkbackState {
    Guarded<std::optional<RecordingSession>> session;
};

inline constexpr const char* kNoMicrophone = "No microphone detected — plug one in and try again.";

Status talkback_start(TalkbackState& state, AudioInput& audio);

}  // namespace ombrix
