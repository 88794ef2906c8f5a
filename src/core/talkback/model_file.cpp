/*
 * Checks that a speech model file has the layout the transcription engine will load, without
 * loading it. It reads the magic number, eleven hyper-parameters, the mel filter table, the
 * vocabulary and then every tensor record in turn. Reader walks the file as little-endian 32-bit
 * fields and byte runs and tracks how much is left, so every length read from the file is compared
 * with the real size before it is used. check_hparams bounds the header. expected_tensors builds
 * the name, shape and type the engine would create for those numbers. check_tensors matches each
 * record against that map, skipping tensor data until the file ends.
 */
#include "core/talkback/model_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr std::int32_t kFftBins = 201;         // 1 + 400 / 2: the engine's window
constexpr std::int32_t kAudioContext = 1500;   // frames of a 30 s window after the convolutions
constexpr std::int32_t kMinVocab = 51864;      // the English-only vocabulary with its special tokens
// The longest tensor name accepted, in bytes; it bounds the name length read from the file before
// any bytes are taken.
constexpr std::int32_t kMaxTensorName = 256;

// The fields are declared in file order, and check_speech_model fills them in exactly this order.
struct Hparams {
    std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
    std::int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

// Tensor element types the engine's loader accepts, with their block sizes and bytes per block.
struct TypeSize {
    // The number of elements in one block, with `bytes` giving the size of that block. For
    // example, q4_0 packs 32 elements into 18 bytes, so a 384 x 384 tensor (147,456 elements)
    // takes 4,608 blocks, which is 82,944 bytes.
    std::int64_t block;
    std::int64_t bytes;
};
std::optional<TypeSize> type_size(std::int32_t type) {
    switch (type) {
        case 0: return TypeSize{1, 4};    // f32
        case 1: return TypeSize{1, 2};    // f16
        case 2: return TypeSize{32, 18};  // q4_0
        case 3: return TypeSize{32, 20};  // q4_1
        case 6: return TypeSize{32, 22};  // q5_0
        case 7: return TypeSize{32, 24};  // q5_1
        case 8: return TypeSize{32, 34};  // q8_0
        default: return std::nullopt;
    }
}

// The weight type a file type stands for.
std::optional<std::int32_t> weight_type(std::int32_t ftype) {
    // File-type codes differ from tensor-type codes, and only the value modulo 1000 counts. File
    // type 1002 maps like 2, to q4_0. File type 7 means tensor type 8, q8_0. Codes 4 to 6 and
    // above 9 are refused.
    switch (ftype % 1000) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 7: return 8;
        case 8: return 6;
        case 9: return 7;
        default: return std::nullopt;
    }
}

struct ExpectedTensor {
    std::array<std::int64_t, 3> shape;
    std::int32_t type;
    // Marks records already matched, so a repeated record and a record that never appears can be
    // told apart.
    bool seen = false;
};

// For example, ("encoder", 3, "mlp.0.weight") gives "encoder.blocks.3.mlp.0.weight".
std::string block_name(const char* system, int layer, const char* rest) {
    return std::string(system) + ".blocks." + std::to_string(layer) + "." + rest;
}

// Every tensor the engine creates for these hyper-parameters, named as in the file.
std::map<std::string, ExpectedTensor> expected_tensors(const Hparams& h, std::int32_t wtype) {
    constexpr std::int32_t f32 = 0;
    // Convolution weights are f32 in an f32 model and f16 otherwise, even when the other weights
    // are quantized.
    const std::int32_t conv = wtype == f32 ? f32 : 1;
    // Each shape lists up to three extents padded with 1, matching how check_tensors pads a record
    // that has fewer dimensions.
    const std::int64_t a = h.n_audio_state, t = h.n_text_state;
    // With 4 encoder and 4 decoder layers, the map holds 7 + 4 x 15 + 4 + 4 x 24 = 167 names, and
    // the file must hold exactly these.
    std::map<std::string, ExpectedTensor> all;
    auto add = [&](const std::string& name, std::array<std::int64_t, 3> shape, std::int32_t type) {
        all[name] = ExpectedTensor{shape, type};
    };
    add("encoder.positional_embedding", {a, h.n_audio_ctx, 1}, f32);
    add("encoder.conv1.weight", {3, h.n_mels, a}, conv);
    add("encoder.conv1.bias", {1, a, 1}, f32);
    add("encoder.conv2.weight", {3, a, a}, conv);
    add("encoder.conv2.bias", {1, a, 1}, f32);
    add("encoder.ln_post.weight", {a, 1, 1}, f32);
    add("encoder.ln_post.bias", {a, 1, 1}, f32);
    for (int i = 0; i < h.n_audio_layer; ++i) {
        add(block_name("encoder", i, "mlp_ln.weight"), {a, 1, 1}, f32);
        add(block_name("encoder", i, "mlp_ln.bias"), {a, 1, 1}, f32);
        add(block_name("encoder", i, "mlp.0.weight"), {a, 4 * a, 1}, wtype);
        add(block_name("encoder", i, "mlp.0.bias"), {4 * a, 1, 1}, f32);
        add(block_name("encoder", i, "mlp.2.weight"), {4 * a, a, 1}, wtype);
        add(block_name("encoder", i, "mlp.2.bias"), {a, 1, 1}, f32);
        add(block_name("encoder", i, "attn_ln.weight"), {a, 1, 1}, f32);
        add(block_name("encoder", i, "attn_ln.bias"), {a, 1, 1}, f32);
        add(block_name("encoder", i, "attn.query.weight"), {a, a, 1}, wtype);
        add(block_name("encoder", i, "attn.query.bias"), {a, 1, 1}, f32);
        // Key projections have no bias entry, so a file carrying one fails as an unknown tensor.
        add(block_name("encoder", i, "attn.key.weight"), {a, a, 1}, wtype);
        add(block_name("encoder", i, "attn.value.weight"), {a, a, 1}, wtype);
        add(block_name("encoder", i, "attn.value.bias"), {a, 1, 1}, f32);
        add(block_name("encoder", i, "attn.out.weight"), {a, a, 1}, wtype);
        add(block_name("encoder", i, "attn.out.bias"), {a, 1, 1}, f32);
    }
    add("decoder.positional_embedding", {t, h.n_text_ctx, 1}, f32);
    // Its height is the header's n_vocab, so a larger vocabulary means a larger expected tensor.
    add("decoder.token_embedding.weight", {t, h.n_vocab, 1}, wtype);
    add("decoder.ln.weight", {t, 1, 1}, f32);
    add("decoder.ln.bias", {t, 1, 1}, f32);
    for (int i = 0; i < h.n_text_layer; ++i) {
        // Self-attention and cross-attention share one set of names under different prefixes, as
        // in "decoder.blocks.0.cross_attn.query.weight".
        for (const char* attn : {"attn", "cross_attn"}) {
            const std::string p = attn;
            add(block_name("decoder", i, (p + "_ln.weight").c_str()), {t, 1, 1}, f32);
            add(block_name("decoder", i, (p + "_ln.bias").c_str()), {t, 1, 1}, f32);
            add(block_name("decoder", i, (p + ".query.weight").c_str()), {t, t, 1}, wtype);
            add(block_name("decoder", i, (p + ".query.bias").c_str()), {t, 1, 1}, f32);
            add(block_name("decoder", i, (p + ".key.weight").c_str()), {t, t, 1}, wtype);
            add(block_name("decoder", i, (p + ".value.weight").c_str()), {t, t, 1}, wtype);
            add(block_name("decoder", i, (p + ".value.bias").c_str()), {t, 1, 1}, f32);
            add(block_name("decoder", i, (p + ".out.weight").c_str()), {t, t, 1}, wtype);
            add(block_name("decoder", i, (p + ".out.bias").c_str()), {t, 1, 1}, f32);
        }
        add(block_name("decoder", i, "mlp_ln.weight"), {t, 1, 1}, f32);
        add(block_name("decoder", i, "mlp_ln.bias"), {t, 1, 1}, f32);
        add(block_name("decoder", i, "mlp.0.weight"), {t, 4 * t, 1}, wtype);
        add(block_name("decoder", i, "mlp.0.bias"), {4 * t, 1, 1}, f32);
        add(block_name("decoder", i, "mlp.2.weight"), {4 * t, t, 1}, wtype);
        add(block_name("decoder", i, "mlp.2.bias"), {t, 1, 1}, f32);
    }
    return all;
}

// Reads little-endian fields and knows how much of the file is left.
class Reader {
public:
    // `size` is fixed when the Reader is built, and the Reader counts offsets itself instead of
    // asking the stream.
    Reader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}
    std::uint64_t offset() const { return offset_; }
    std::uint64_t left() const { return size_ - offset_; }

    bool i32(std::int32_t& value) {
        std::uint8_t bytes[4];
        // left() is checked first, so no read runs past the recorded size. The offset moves only
        // after a successful read.
        if (left() < 4 || !in_.read(reinterpret_cast<char*>(bytes), 4)) return false;
        offset_ += 4;
        // Built byte by byte so the value is little-endian on any host; the bytes 01 00 00 00 give
        // 1.
        value = static_cast<std::int32_t>(std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                          std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24);
        return true;
    }
    bool text(std::uint64_t length, std::string& value) {
        if (left() < length) return false;
        value.resize(length);
        // A zero length skips the stream read and leaves `value` empty.
        if (length > 0 && !in_.read(value.data(), static_cast<std::streamsize>(length))) return false;
        offset_ += length;
        return true;
    }
    bool skip(std::uint64_t length) {
        if (left() < length) return false;
        offset_ += length;
        // Seeks to the absolute offset instead of reading, so tensor data is never loaded into
        // memory.
        return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(offset_)));
    }

private:
    std::ifstream& in_;
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
};

std::string truncated(const std::string& what, std::uint64_t offset) {
    return "the file is truncated: " + what + " is cut off at byte " + std::to_string(offset);
}

Status check_hparams(const Hparams& h) {
    // True only from 1 up to `limit`, so each field gets both a lower and an upper bound.
    auto positive = [](std::int32_t value, std::int32_t limit) { return value > 0 && value <= limit; };
    // 1 << 20 is 1,048,576. The vocabulary must also reach kMinVocab.
    if (!positive(h.n_vocab, 1 << 20) || h.n_vocab < kMinVocab)
        return fail("unexpected vocabulary size " + std::to_string(h.n_vocab));
    if (h.n_audio_ctx != kAudioContext) return fail("unexpected audio context " + std::to_string(h.n_audio_ctx));
    if (!positive(h.n_audio_state, 8192) || !positive(h.n_audio_head, 256) || h.n_audio_state % h.n_audio_head != 0)
        return fail("unexpected encoder width " + std::to_string(h.n_audio_state) + " with " +
                    std::to_string(h.n_audio_head) + " heads");
    if (!positive(h.n_text_state, 8192) || !positive(h.n_text_head, 256) || h.n_text_state % h.n_text_head != 0)
        return fail("unexpected decoder width " + std::to_string(h.n_text_state) + " with " +
                    std::to_string(h.n_text_head) + " heads");
    // The engine's decoder attends to encoder output, and these checks require both widths to be
    // equal.
    if (h.n_text_state != h.n_audio_state) return fail("encoder and decoder widths differ");
    if (!positive(h.n_audio_layer, 128) || !positive(h.n_text_layer, 128))
        return fail("unexpected layer count " + std::to_string(h.n_audio_layer) + "/" + std::to_string(h.n_text_layer));
    if (!positive(h.n_text_ctx, 4096)) return fail("unexpected text context " + std::to_string(h.n_text_ctx));
    if (!positive(h.n_mels, 512)) return fail("unexpected mel band count " + std::to_string(h.n_mels));
    // In C++, -1000 % 1000 is 0, which weight_type would accept as f32. Negative values are
    // therefore refused first.
    if (h.ftype < 0 || !weight_type(h.ftype)) return fail("unknown weight type " + std::to_string(h.ftype));
    return done();
}

Status check_tensors(Reader& reader, const Hparams& h) {
    // check_hparams has already refused any ftype without a weight type, so this optional has a
    // value.
    auto expected = expected_tensors(h, *weight_type(h.ftype));
    // Records are read until the recorded size is used up. Leftover bytes too short for a header
    // fail as a truncated tensor header.
    while (reader.left() > 0) {
        const std::uint64_t at = reader.offset();
        std::int32_t n_dims = 0, name_length = 0, type = 0;
        if (!reader.i32(n_dims) || !reader.i32(name_length) || !reader.i32(type))
            return fail(truncated("a tensor header", at));
        // The dimension count is bounded before any extents are read, so the loop below writes at
        // most three of them.
        if (n_dims < 1 || n_dims > 3) return fail("a tensor at byte " + std::to_string(at) + " has " + std::to_string(n_dims) + " dimensions");
        if (name_length < 1 || name_length > kMaxTensorName)
            return fail("a tensor at byte " + std::to_string(at) + " has a name of " + std::to_string(name_length) + " bytes");
        // Missing dimensions stay 1, so a one-dimensional bias of 384 compares as {384, 1, 1}.
        std::array<std::int64_t, 3> shape{1, 1, 1};
        for (int d = 0; d < n_dims; ++d) {
            std::int32_t extent = 0;
            if (!reader.i32(extent)) return fail(truncated("a tensor header", at));
            shape[d] = extent;
        }
        std::string name;
        if (!reader.text(static_cast<std::uint64_t>(name_length), name)) return fail(truncated("a tensor name", at));
        auto found = expected.find(name);
        if (found == expected.end()) return fail("unknown tensor '" + name + "'");
        ExpectedTensor& tensor = found->second;
        if (tensor.seen) return fail("tensor '" + name + "' appears twice");
        if (shape != tensor.shape) return fail("tensor '" + name + "' has the wrong shape");
        const auto in_file = type_size(type);
        // The expected type is always one that type_size lists (f32, f16 or a weight type), so
        // this has a value.
        const auto wanted = *type_size(tensor.type);
        // Types are compared by cross-multiplying bytes per element. f16 (2 per 1) against q4_0
        // (18 per 32) gives 2 x 32 = 64 against 18 x 1 = 18, so it is refused. Since all seven
        // ratios differ, the file's type must in effect equal the expected one.
        if (!in_file || in_file->bytes * wanted.block != wanted.bytes * in_file->block)
            return fail("tensor '" + name + "' has the wrong type " + std::to_string(type));
        const std::int64_t elements = shape[0] * shape[1] * shape[2];
        // The size comes from the expected type. An f32 bias of 384 elements is 384 / 1 x 4 =
        // 1,536 bytes.
        const auto bytes = static_cast<std::uint64_t>(elements / wanted.block * wanted.bytes);
        if (!reader.skip(bytes))
            return fail("the file is truncated: tensor '" + name + "' needs " + std::to_string(bytes) +
                        " bytes from byte " + std::to_string(reader.offset()) + " but only " +
                        std::to_string(reader.left()) + " remain");
        tensor.seen = true;
    }
    // Lookup is by name, so the file's order does not matter. Any name never seen is reported as a
    // truncation.
    for (const auto& [name, tensor] : expected) {
        if (!tensor.seen) return fail("the file is truncated: tensor '" + name + "' is missing");
    }
    return done();
}

}  // namespace

Status check_speech_model(const std::filesystem::path& path) {
    std::error_code error;
    // The size is taken once before the file is opened, and the Reader limits every later read to
    // it.
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail("cannot read " + path.string() + ": " + error.message());
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    Reader reader(in, size);

    std::int32_t magic = 0;
    if (!reader.i32(magic)) return fail(truncated("the header", 0));
    // Compared as unsigned because the field was read as a signed value.
    if (static_cast<std::uint32_t>(magic) != kMagic) return fail("not a speech model file (bad magic)");
    Hparams h{};
    for (std::int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                                &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
        // reader.offset() only advances on success, so the reported byte is where the failing
        // field starts.
        if (!reader.i32(*field)) return fail(truncated("the hyper-parameters", reader.offset()));
    }
    if (auto valid = check_hparams(h); !valid) return valid;

    std::int32_t n_mel = 0, n_fft = 0;
    if (!reader.i32(n_mel) || !reader.i32(n_fft)) return fail(truncated("the mel filters", reader.offset()));
    if (n_mel != h.n_mels || n_fft != kFftBins)
        return fail("unexpected mel filters " + std::to_string(n_mel) + " x " + std::to_string(n_fft));
    // The table holds n_mel x n_fft four-byte values; 80 x 201 x 4 = 64,320 bytes are skipped. The
    // cast to 64 bits comes before the multiplication.
    if (!reader.skip(static_cast<std::uint64_t>(n_mel) * n_fft * 4)) return fail(truncated("the mel filters", reader.offset()));

    std::int32_t n_tokens = 0;
    if (!reader.i32(n_tokens)) return fail(truncated("the vocabulary", reader.offset()));
    // The vocabulary may list fewer tokens than n_vocab, but never more.
    if (n_tokens < 0 || n_tokens > h.n_vocab) return fail("unexpected vocabulary count " + std::to_string(n_tokens));
    std::string token;
    bool has_space = false;
    for (std::int32_t i = 0; i < n_tokens; ++i) {
        std::int32_t length = 0;
        // A negative length is refused before the cast. Each token is read into the same string,
        // since it is only compared and then dropped.
        if (!reader.i32(length) || length < 0 || !reader.text(static_cast<std::uint32_t>(length), token))
            return fail(truncated("the vocabulary", reader.offset()));
        has_space = has_space || token == " ";
    }
    // The engine looks this token up while decoding and throws mid-transcription without it.
    if (!has_space) return fail("the vocabulary has no single-space token");
    // After the vocabulary, everything left in the file must be tensor records.
    return check_tensors(reader, h);
}

}  // namespace ombrix
