#pragma once
// The audio capture layer as the recorder needs it: the default input device, its default
// configuration, and a stream that delivers interleaved samples to a callback until released.
// The platform layer implements it (Qt Multimedia); tests hold it with scripted devices.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace ombrix {

enum class SampleFormat { F32, I16, Other };

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat sample_format = SampleFormat::Other;
    std::string format_name;  // the layer's short name of the sample format, such as U8 or I32
};

using FloatSamples = std::function<void(const float* samples, std::size_t count)>;
using IntSamples = std::function<void(const std::int16_t* samples, std::size_t count)>;
using StreamError = std::function<void(const std::string& description)>;

// A built input stream. Destroying it releases the device; callbacks stop before the destructor returns.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Status start() = 0;
    // Lets the stream deliver on the calling thread (the thread that built it) for about `period`.
    virtual void serve_for(std::chrono::milliseconds period) = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual Result<InputConfig> default_config() = 0;
    // Failures carry the layer's description of what went wrong.
    virtual Result<std::unique_ptr<InputStream>> open_float_stream(const InputConfig& config, FloatSamples on_samples,
                                                                    StreamError on_error) = 0;
    virtual Result<std::unique_ptr<InputStream>> open_int_stream(const InputConfig& config, IntSamples on_samples,
                                                                  StreamError on_error) = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Nothing when the default host has no input device.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace ombrix
