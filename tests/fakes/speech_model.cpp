/*
 * Writes a small binary speech model file: a header of sizes, a mel filter bank, a token table,
 * then named tensors filled with seeded pseudo-random values, ones or zeros. Writer emits
 * little-endian 32-bit integers and raw bytes, Random gives the same sequence for the same seed,
 * and to_half packs the f16 tensors. TensorWriter writes each tensor's header and then its data.
 * With SpeechDecoder::ShortPhrase, the decoder's final norm and three embedding rows are shaped so
 * that every decoding step sees the same logits. write_truncated_copy copies a leading part of any
 * file.
 */
#include "fakes/speech_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix::testing {

namespace {

// Sizes written into the header and used as tensor shapes; kState is the width of every square
// weight.
constexpr std::int32_t kVocab = 51864, kAudioCtx = 1500, kState = 384, kHeads = 6, kLayers = 4, kTextCtx = 448;
// Only kWrittenTokens token strings are written, fewer than the kVocab rows of the token
// embedding.
constexpr std::int32_t kMels = 80, kFftBins = 201, kWrittenTokens = 50256;
// Per-tensor type codes: 0 for 32-bit floats, 1 for 16-bit halves.
constexpr std::int32_t kF32 = 0, kF16 = 1;
constexpr std::size_t kSyntheticWord = 1000;
constexpr std::size_t kFirstTimestamp = 50363;  // of the English-only vocabulary

class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }
    void i32(std::int32_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        // The lowest byte is written first, so the integer is little-endian on any host:
        // 0x01020304 goes out as 04 03 02 01.
        const char bytes[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
        out_.write(bytes, 4);
    }
    void bytes(const void* data, std::size_t size) { out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)); }

private:
    std::ofstream out_;
};

// xorshift32: fast, and the same file for the same seed.
class Random {
public:
    // A zero state would stay zero forever under xorshift, so seed 0 becomes 1.
    explicit Random(std::uint32_t seed) : state_(seed == 0 ? 1 : seed) {}
    float uniform(float scale) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Dividing by 2^32 maps the state into roughly [0, 1]; the "* 2 - 1" step moves that to
        // roughly [-1, 1] before scaling.
        return (static_cast<float>(state_) / 4294967296.0f * 2.0f - 1.0f) * scale;
    }

private:
    std::uint32_t state_;
};

// Round-to-nearest half precision for the small normal values written here.
std::uint16_t to_half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    // Rebiases the exponent from float's 127 to half's 15: 0.05f is 1.6 × 2^-5, so 122 becomes 10.
    // Values whose exponent would be zero or below flush to signed zero.
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // tiny values flush to zero
    const std::uint32_t mantissa = bits & 0x7fffff;
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    // Bit 12 is the highest of the 13 mantissa bits that are dropped; when it is set, the result
    // rounds up, and a carry out of the mantissa moves into the exponent field.
    if (mantissa & 0x1000) ++half;
    return static_cast<std::uint16_t>(half);
}

enum class Fill { Random, Ones, Zeros };

struct TensorWriter {
    Writer& out;
    Random& random;

    // Adapts a Fill to the per-index overload; the lambda draws from the shared Random, so each
    // random tensor depends on how many values all earlier tensors drew.
    void operator()(const std::string& name, std::vector<std::int32_t> shape, std::int32_t type, Fill fill,
                    float scale = 0.05f) {
        (*this)(name, std::move(shape), type, [&](std::size_t) {
            return fill == Fill::Random ? random.uniform(scale) : fill == Fill::Ones ? 1.0f : 0.0f;
        });
    }

    void operator()(const std::string& name, std::vector<std::int32_t> shape, std::int32_t type,
                    const std::function<float(std::size_t)>& value_at) {
        // Each tensor header holds the dimension count, the name length, the type and then each
        // extent, followed by the name bytes and count elements: {3, 80, 384} gives 92160 values.
        out.i32(static_cast<std::int32_t>(shape.size()));
        out.i32(static_cast<std::int32_t>(name.size()));
        out.i32(type);
        std::size_t count = 1;
        for (auto extent : shape) {
            out.i32(extent);
            count *= static_cast<std::size_t>(extent);
        }
        out.bytes(name.data(), name.size());
        // Values are produced in index order, so a value_at that draws random numbers stays
        // deterministic.
        if (type == kF16) {
            std::vector<std::uint16_t> data(count);
            for (std::size_t i = 0; i < count; ++i) data[i] = to_half(value_at(i));
            out.bytes(data.data(), data.size() * 2);
        } else {
            std::vector<float> data(count);
            for (std::size_t i = 0; i < count; ++i) data[i] = value_at(i);
            out.bytes(data.data(), data.size() * 4);
        }
    }
};

std::string token_text(std::int32_t id) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "de", "vu", "an", "el", "or", "is", "um", "ba"};
    // Id 1000 is the word the shaped decoder emits.
    if (id == static_cast<std::int32_t>(kSyntheticWord)) return " synthetic";
    if (id == 220) return " ";  // the engine looks the single space up by its text, as in the real vocabulary
    // Ids below 256 other than 220 become single letters, cycling through a to z.
    if (id < 256) return std::string(1, static_cast<char>('a' + id % 26));
    std::string word = " ";
    // Higher ids spell out their base-16 digits as syllables, lowest digit first: 300 = 0x12C
    // gives " or" + "mi" + "lo" = " ormilo".
    for (std::int32_t rest = id; rest > 0; rest /= 16) word += syllables[rest % 16];
    return word;
}

}  // namespace

// The order of writes defines the format: the magic number and eleven header integers, the filter
// bank, the token table, then the tensors. The same seed and decoder always give the same file.
void write_tiny_speech_model(const std::filesystem::path& path, std::uint32_t seed, SpeechDecoder decoder) {
    Writer out(path);
    Random random(seed);
    out.i32(0x67676d6c);
    for (std::int32_t value : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, kF16})
        out.i32(value);

    // Triangular filters spread over the bins, as mel filters are.
    out.i32(kMels);
    out.i32(kFftBins);
    std::vector<float> filters(static_cast<std::size_t>(kMels) * kFftBins, 0.0f);
    for (int m = 0; m < kMels; ++m) {
        // Centres run from bin 1 to about bin 197.5: m = 40 gives 1 + 40 × 199 / 80 = 100.5. Each
        // filter falls linearly to zero two bins from its centre.
        const float centre = 1.0f + static_cast<float>(m) * (kFftBins - 2) / kMels;
        for (int k = 0; k < kFftBins; ++k) filters[m * kFftBins + k] = std::max(0.0f, 1.0f - std::fabs(k - centre) / 2.0f);
    }
    out.bytes(filters.data(), filters.size() * 4);

    // Each token is written as its byte length followed by its bytes, with no terminator.
    out.i32(kWrittenTokens);
    for (std::int32_t id = 0; id < kWrittenTokens; ++id) {
        const std::string text = token_text(id);
        out.i32(static_cast<std::int32_t>(text.size()));
        out.bytes(text.data(), text.size());
    }

    // Tensors are written in this fixed order, and the Fill::Random ones draw from one shared
    // Random, so inserting a tensor shifts every later random value.
    TensorWriter tensor{out, random};
    const std::int32_t s = kState;
    tensor("encoder.positional_embedding", {s, kAudioCtx}, kF32, Fill::Random, 0.1f);
    tensor("encoder.conv1.weight", {3, kMels, s}, kF16, Fill::Random);
    tensor("encoder.conv1.bias", {1, s}, kF32, Fill::Zeros);
    tensor("encoder.conv2.weight", {3, s, s}, kF16, Fill::Random);
    tensor("encoder.conv2.bias", {1, s}, kF32, Fill::Zeros);
    auto block = [](const char* system, int layer, const char* rest) {
        return std::string(system) + ".blocks." + std::to_string(layer) + "." + rest;
    };
    for (int i = 0; i < kLayers; ++i) {
        tensor(block("encoder", i, "attn.query.weight"), {s, s}, kF16, Fill::Random);
        tensor(block("encoder", i, "attn.query.bias"), {s}, kF32, Fill::Zeros);
        tensor(block("encoder", i, "attn.key.weight"), {s, s}, kF16, Fill::Random);
        tensor(block("encoder", i, "attn.value.weight"), {s, s}, kF16, Fill::Random);
        tensor(block("encoder", i, "attn.value.bias"), {s}, kF32, Fill::Zeros);
        tensor(block("encoder", i, "attn.out.weight"), {s, s}, kF16, Fill::Random);
        tensor(block("encoder", i, "attn.out.bias"), {s}, kF32, Fill::Zeros);
        tensor(block("encoder", i, "attn_ln.weight"), {s}, kF32, Fill::Ones);
        tensor(block("encoder", i, "attn_ln.bias"), {s}, kF32, Fill::Zeros);
        tensor(block("encoder", i, "mlp.0.weight"), {s, 4 * s}, kF16, Fill::Random);
        tensor(block("encoder", i, "mlp.0.bias"), {4 * s}, kF32, Fill::Zeros);
        tensor(block("encoder", i, "mlp.2.weight"), {4 * s, s}, kF16, Fill::Random);
        tensor(block("encoder", i, "mlp.2.bias"), {s}, kF32, Fill::Zeros);
        tensor(block("encoder", i, "mlp_ln.weight"), {s}, kF32, Fill::Ones);
        tensor(block("encoder", i, "mlp_ln.bias"), {s}, kF32, Fill::Zeros);
    }
    tensor("encoder.ln_post.weight", {s}, kF32, Fill::Ones);
    tensor("encoder.ln_post.bias", {s}, kF32, Fill::Zeros);
    tensor("decoder.positional_embedding", {s, kTextCtx}, kF32, Fill::Random, 0.1f);
    // The decoder's final norm puts out one fixed direction, and three embedding rows point along
    // it, so every step sees the same logits: the first timestamp allowed is 1.00 s, then the word
    // " synthetic", then the 30.00 s timestamp, which ends the window. The engine so decodes one
    // short segment at its first temperature and says "synthetic" for any input. Left wholly
    // random, the decoder rambles and the engine retries every temperature on every window, which
    // no real model does on a short phrase.
    std::vector<float> direction(kState);
    // A separate generator seeded with seed + 1 keeps direction independent of how many values the
    // tensors above consumed.
    Random direction_random(seed + 1);
    for (auto& v : direction) v = direction_random.uniform(1.0f);
    // norm is the squared length. Each shaped row is direction × logit / norm, so its dot product
    // with direction is exactly logit: 30, 28 or 25.
    float norm = 0.0f;
    for (float v : direction) norm += v * v;
    const bool shaped = decoder == SpeechDecoder::ShortPhrase;
    auto logit_of_row = [shaped](std::size_t row) -> float {
        if (!shaped) return 0.0f;
        if (row == kSyntheticWord) return 25.0f;
        if (row == kFirstTimestamp + 50) return 28.0f;
        if (row == kFirstTimestamp + 1500) return 30.0f;
        return 0.0f;
    };
    tensor("decoder.token_embedding.weight", {s, kVocab}, kF16, [&](std::size_t i) {
        // Flat index i belongs to vocabulary row i / kState, so each row is kState values long.
        const float logit = logit_of_row(i / kState);
        return logit != 0.0f ? direction[i % kState] * logit / norm : random.uniform(0.05f);
    });
    for (int i = 0; i < kLayers; ++i) {
        // Self-attention and cross-attention get the same set of tensors under each prefix;
        // neither has a key bias, the same as the encoder blocks.
        for (const std::string attn : {"attn", "cross_attn"}) {
            tensor(block("decoder", i, (attn + ".query.weight").c_str()), {s, s}, kF16, Fill::Random);
            tensor(block("decoder", i, (attn + ".query.bias").c_str()), {s}, kF32, Fill::Zeros);
            tensor(block("decoder", i, (attn + ".key.weight").c_str()), {s, s}, kF16, Fill::Random);
            tensor(block("decoder", i, (attn + ".value.weight").c_str()), {s, s}, kF16, Fill::Random);
            tensor(block("decoder", i, (attn + ".value.bias").c_str()), {s}, kF32, Fill::Zeros);
            tensor(block("decoder", i, (attn + ".out.weight").c_str()), {s, s}, kF16, Fill::Random);
            tensor(block("decoder", i, (attn + ".out.bias").c_str()), {s}, kF32, Fill::Zeros);
            tensor(block("decoder", i, (attn + "_ln.weight").c_str()), {s}, kF32, Fill::Ones);
            tensor(block("decoder", i, (attn + "_ln.bias").c_str()), {s}, kF32, Fill::Zeros);
        }
        tensor(block("decoder", i, "mlp.0.weight"), {s, 4 * s}, kF16, Fill::Random);
        tensor(block("decoder", i, "mlp.0.bias"), {4 * s}, kF32, Fill::Zeros);
        tensor(block("decoder", i, "mlp.2.weight"), {4 * s, s}, kF16, Fill::Random);
        tensor(block("decoder", i, "mlp.2.bias"), {s}, kF32, Fill::Zeros);
        tensor(block("decoder", i, "mlp_ln.weight"), {s}, kF32, Fill::Ones);
        tensor(block("decoder", i, "mlp_ln.bias"), {s}, kF32, Fill::Zeros);
    }
    // When shaped, the zero weight leaves only the bias as the norm's output, and that bias is
    // direction; when not shaped, ordinary ones and zeros are written.
    tensor("decoder.ln.weight", {s}, kF32, shaped ? Fill::Zeros : Fill::Ones);
    tensor("decoder.ln.bias", {s}, kF32, [&](std::size_t i) { return shaped ? direction[i] : 0.0f; });
}

// Copies exactly length bytes from the start of from into to; throws when from cannot be read that
// far.
void write_truncated_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t length) {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> data(length);
    if (!in.read(data.data(), static_cast<std::streamsize>(length))) throw std::runtime_error("cannot read " + from.string());
    std::ofstream out(to, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(length));
}

}  // namespace ombrix::testing
