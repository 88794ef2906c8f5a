/*
 * Converts interleaved capture samples to mono by averaging each frame, then to the engine's 16
 * kHz rate by linear interpolation.
 */
#include "core/talkback/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ombrix {

namespace {

// A trailing partial group is averaged by its own size. For example, 5 samples on 2 channels give
// groups (0,1), (2,3) and (4), and so 3 mono values.
std::vector<float> downmix(const std::vector<float>& samples, std::size_t channels) {
    std::vector<float> mono;
    mono.reserve((samples.size() + channels - 1) / channels);
    for (std::size_t start = 0; start < samples.size(); start += channels) {
        const std::size_t end = std::min(start + channels, samples.size());
        float sum = 0.0f;  // added in order, in 32-bit float
        for (std::size_t i = start; i < end; ++i) sum += samples[i];
        mono.push_back(sum / static_cast<float>(end - start));
    }
    return mono;
}

}  // namespace

std::vector<float> downmix_and_resample(const std::vector<float>& samples, std::uint16_t channels,
                                        std::uint32_t sample_rate) {
    // Raising 0 channels to 1 keeps downmix from dividing by zero.
    std::vector<float> mono = downmix(samples, std::max<std::size_t>(channels, 1));
    // Input already at 16 kHz is returned mono but otherwise untouched, even when it is empty.
    if (sample_rate == kEngineSampleRate) return mono;
    if (mono.empty() || sample_rate == 0) return {};

    const double ratio = static_cast<double>(sample_rate) / static_cast<double>(kEngineSampleRate);
    // For example, at 48 000 Hz the ratio is 3, so 1000 mono samples give floor(333.33) = 333
    // outputs.
    const auto length = static_cast<std::size_t>(std::floor(static_cast<double>(mono.size()) / ratio));
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double pos = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(std::floor(pos));
        const float a = k < mono.size() ? mono[k] : 0.0f;
        // At the last sample b falls back to a, so interpolation never reads past the end.
        const float b = k + 1 < mono.size() ? mono[k + 1] : a;
        const auto fraction = static_cast<float>(pos - static_cast<double>(k));
        out[i] = a + (b - a) * fraction;
    }
    return out;
}

}  // namespace ombrix
