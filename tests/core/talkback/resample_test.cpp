/*
 * Drives downmix_and_resample through a table of capture formats and checks each result's length
 * and, where a check is given, its values. Each ResampleCase pairs samples, a channel count and a
 * rate with the expected output length. Its optional check recomputes chosen outputs from the
 * input by hand. In every case but the zero rate, the expected length is the mono frame count
 * times 16000 over the rate, rounded down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/talkback/resample.h"

namespace ombrix {
namespace {

// A slow sine rather than a straight ramp, so neighbouring samples differ and both averaging and
// interpolation show in the values.
std::vector<float> ramp(std::size_t count, float step = 0.001f) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = std::sin(static_cast<float>(i) * step);
    return values;
}

struct ResampleCase {
    std::string name;
    std::vector<float> samples;
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t expected_length;
    // Checks the output against the input; empty when the length says it all.
    std::function<void(const std::vector<float>& in, const std::vector<float>& out)> check;
};

TEST(DownmixAndResample, FollowsTheCaptureFormatExamples) {
    const std::vector<ResampleCase> cases = {
        {"48 kHz stereo: 96000 samples average to 48000, every third is kept", ramp(96000), 2, 48000, 16000,
         [](const std::vector<float>& in, const std::vector<float>& out) {
             // Stereo at 48 kHz makes output i the frame 3i, whose two samples sit at 6i and 6i+1.
             // A stride of 997 spot-checks the whole output cheaply.
             for (std::size_t i = 0; i < out.size(); i += 997) {
                 const float mono = (in[6 * i] + in[6 * i + 1]) / 2.0f;
                 // Exact equality holds the whole-number ratio to plain copies of the averaged
                 // frames, with no interpolation rounding.
                 ASSERT_EQ(out[i], mono) << "output " << i;
             }
         }},
        {"44.1 kHz mono: interpolates between neighbours", ramp(44100), 1, 44100, 16000,
         [](const std::vector<float>& in, const std::vector<float>& out) {
             for (std::size_t i : {1u, 2u, 7u, 12345u, 15999u}) {
                 // 44100 / 16000 = 2.75625 input samples per output. For i = 1 the position is
                 // 2.75625, so k = 2 and the fraction is 0.75625.
                 const double pos = 2.75625 * static_cast<double>(i);
                 const auto k = static_cast<std::size_t>(pos);
                 // Past the last input sample the neighbour is the sample itself, as the
                 // up-sampling case below also expects.
                 const float a = in[k], b = k + 1 < in.size() ? in[k + 1] : a;
                 const auto fraction = static_cast<float>(pos - static_cast<double>(k));
                 ASSERT_EQ(out[i], a + (b - a) * fraction) << "output " << i;
                 ASSERT_GE(out[i], std::min(a, b)) << "output " << i;
                 ASSERT_LE(out[i], std::max(a, b)) << "output " << i;
             }
         }},
        {"16 kHz mono reaches the engine unchanged", ramp(1234), 1, 16000, 1234,
         [](const std::vector<float>& in, const std::vector<float>& out) { ASSERT_EQ(out, in); }},
        {"16 kHz stereo is only downmixed", {0.5f, 0.25f, -1.0f, 1.0f}, 2, 16000, 2,
         [](const std::vector<float>&, const std::vector<float>& out) {
             ASSERT_EQ(out, (std::vector<float>{0.375f, 0.0f}));
         }},
        {"three channels, seven samples: the last group is the seventh sample alone",
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 3, 16000, 3,
         [](const std::vector<float>&, const std::vector<float>& out) {
             ASSERT_FLOAT_EQ(out[0], 0.2f);
             ASSERT_FLOAT_EQ(out[1], 0.5f);
             // The last group holds one sample, so it is divided by one and matches exactly. The
             // full groups use FLOAT_EQ because dividing by 3 rounds.
             ASSERT_EQ(out[2], 0.7f);
         }},
        {"zero channels count as one", {0.1f, -0.2f, 0.3f}, 0, 16000, 3,
         [](const std::vector<float>& in, const std::vector<float>& out) { ASSERT_EQ(out, in); }},
        {"sums in 32-bit float in order: 1e8 + 1 - 1e8 is 0, not 1", {1e8f, 1.0f, -1e8f}, 3, 16000, 1,
         [](const std::vector<float>&, const std::vector<float>& out) { ASSERT_EQ(out[0], 0.0f); }},
        {"nothing captured gives nothing", {}, 2, 48000, 0, {}},
        {"a capture shorter than one output step gives nothing", {0.5f, 0.5f}, 1, 48000, 0, {}},
        {"a rate of 0 gives nothing instead of an unbounded output", ramp(100), 1, 0, 0, {}},
        {"up-sampling 8 kHz doubles the length; the last output reuses the last sample", {0.0f, 1.0f, 0.5f}, 1, 8000, 6,
         [](const std::vector<float>&, const std::vector<float>& out) {
             // The step is 0.5, so the positions are 0, 0.5, 1, 1.5, 2 and 2.5. At 1.5 the value
             // is 1 + (0.5 - 1) * 0.5 = 0.75. At 2.5 there is no next sample, so 0.5 repeats.
             ASSERT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = downmix_and_resample(c.samples, c.channels, c.rate);
        // The length is asserted first, so a check can index the output without running past its
        // end.
        ASSERT_EQ(out.size(), c.expected_length);
        if (c.check) {
            // The mono input of the check: the samples themselves for one channel.
            c.check(c.samples, out);
        }
    }
}

}  // namespace
}  // namespace ombrix
