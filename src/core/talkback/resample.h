#pragma once
// Turns a capture into what the speech engine takes: mono 32-bit floats at 16 000 Hz.
#include <cstdint>
#include <vector>

namespace ombrix {

inline constexpr std::uint32_t kEngineSampleRate = 16000;

// Averages each group of `channels` interleaved samples (a shorter last group by its own size; 0
// channels count as 1), then resamples by linear interpolation without a low-pass filter. A rate of
// 0 has no meaningful ratio and yields nothing.
std::vector<float> downmix_and_resample(const std::vector<float>& samples, std::uint16_t channels,
                                        std::uint32_t sample_rate);

}  // namespace ombrix
