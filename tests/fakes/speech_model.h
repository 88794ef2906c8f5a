#pragma once
// A speech model of the tiny.en shape for tests and benchmarks: the real hyper-parameters and tensor
// layout the engine's loader reads, with a synthetic vocabulary, synthetic mel filters and random
// f16 weights. It loads and runs like the real model and answers "synthetic" whatever it hears.
#include <cstdint>
#include <filesystem>

namespace ombrix::testing {

// How the decoder behaves. ShortPhrase ends after one word, as a real model does on a short phrase;
// Rambling leaves the decoder wholly random, so the engine decodes garbage and retries every
// temperature: the worst case of the decoding cost.
enum class SpeechDecoder { ShortPhrase, Rambling };

void write_tiny_speech_model(const std::filesystem::path& path, std::uint32_t seed = 1,
                             SpeechDecoder decoder = SpeechDecoder::ShortPhrase);

// A copy of the first `length` bytes of `from`.
void write_truncated_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t length);

}  // namespace ombrix::testing
