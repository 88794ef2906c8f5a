/*
 * Checks the speech model loader and the transcriber against a small generated model of the
 * tiny.en layout, written once for the suite into a shared temporary folder. Copies of that file
 * are truncated, or have one 32-bit field overwritten. Each damaged copy must fail with a message
 * naming the damage rather than reaching the engine. Tests locate the first tensor by searching
 * the file for its name. They write scratch files next to the model, reusing one name per test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/talkback/model_file.h"
#include "core/talkback/transcribe.h"
#include "fakes/speech_model.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

// One generated model of the tiny.en shape for the whole suite: writing it takes a moment.
class SpeechModelFile : public ::testing::Test {
protected:
    // Builds the temporary folder and the model once for all tests in the suite; every test reads
    // the same file and must not change it.
    static void SetUpTestSuite() {
        folder_ = new testing::TempDir();
        testing::write_tiny_speech_model(model());
    }
    // Deleting the folder object removes the folder and every scratch file in it.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path model() { return folder_->path() / "ggml-tiny.en.bin"; }
    static std::filesystem::path scratch(const std::string& name) { return folder_->path() / name; }

    // Where the first tensor starts: the end of the vocabulary.
    static std::uintmax_t first_tensor_offset() {
        // Only the first 4 MiB is searched, so the first tensor's name must appear within that
        // span.
        std::ifstream in(model(), std::ios::binary);
        std::string head(4 << 20, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        const auto name = head.find("encoder.positional_embedding");
        // Five 4-byte fields come before the name, so the header starts 20 bytes earlier.
        return name - 5 * 4;  // n_dims, name length, type and two extents
    }

    // Produces 16000 samples per second of a sine with amplitude 0.3 that advances 0.05 radians
    // per sample; 3.0 seconds gives 48000 samples.
    static std::vector<float> tone(double seconds) {
        std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
        return samples;
    }

private:
    static testing::TempDir* folder_;
};
testing::TempDir* SpeechModelFile::folder_ = nullptr;

TEST_F(SpeechModelFile, AWholeModelPassesTheCheckAndTheEngineRunsIt) {
    ASSERT_TRUE(check_speech_model(model()).ok()) << check_speech_model(model()).error();
    auto text = transcribe(model(), tone(3.0));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "synthetic") << "the generated model's one word, with its leading space trimmed";
}

// Cut anywhere, the file fails with a message naming the damage; the engine never sees it (it
// would load some of these cuts silently as an empty model and abort the process on others).
TEST_F(SpeechModelFile, ATruncatedModelFailsToLoadWithTheDamageNamed) {
    // Cut lengths below are byte counts from the start of the file. Fixed ones such as 30 or
    // 100000 land inside a given section of this generated model; others are measured from the
    // file.
    const auto size = std::filesystem::file_size(model());
    const auto tensors = first_tensor_offset();
    struct Cut {
        std::string name;
        std::uintmax_t length;
        std::string names;  // a part of the expected message
    };
    // Each expected message is matched as a substring, so only the part naming the damage is
    // fixed.
    const std::vector<Cut> cuts = {
        {"empty file", 0, "truncated: the header"},
        {"inside the hyper-parameters", 30, "truncated: the hyper-parameters"},
        {"inside the mel filters", 20000, "truncated: the mel filters"},
        {"inside the vocabulary", 100000, "truncated: the vocabulary"},
        {"right after the vocabulary: no tensors at all", tensors, "tensor 'decoder.blocks.0.attn.key.weight' is missing"},
        {"inside the first tensor's header", tensors + 10, "truncated: a tensor header"},
        {"inside the first tensor's data", tensors + 1000, "tensor 'encoder.positional_embedding' needs"},
        {"half the file", size / 2, "the file is truncated: tensor '"},
        {"before the last tensor", size - 1536 - 31, "tensor 'decoder.ln.bias' is missing"},
        {"one byte short", size - 1, "tensor 'decoder.ln.bias' needs 1536 bytes"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const auto path = scratch("cut.bin");
        // Each cut overwrites the same scratch file with the first cut.length bytes of the model.
        testing::write_truncated_copy(model(), path, cut.length);
        auto text = transcribe(path, tone(1.0));
        ASSERT_FALSE(text.ok());
        // The load-failure prefix must begin the message, which rfind at position 0 checks.
        EXPECT_EQ(text.error().rfind("Failed to load speech model: ", 0), 0u) << text.error();
        EXPECT_NE(text.error().find(cut.names), std::string::npos) << text.error();
    }
}

TEST_F(SpeechModelFile, AFileThatIsNotAModelOrIsMissingFailsToLoad) {
    const auto missing = transcribe(scratch("nowhere.bin"), tone(1.0));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("Failed to load speech model: cannot read ", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("nowhere.bin"), std::string::npos);

    const auto text_file = scratch("notes.bin");
    std::ofstream(text_file) << "these are not weights";
    const auto wrong = transcribe(text_file, tone(1.0));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "Failed to load speech model: not a speech model file (bad magic)");
}

// Damage inside the structure, not only at the end: each edit is one field of the header or of a
// tensor header; the engine would read these as huge allocations or out-of-range writes.
TEST_F(SpeechModelFile, ACorruptedHeaderFailsToLoad) {
    // The whole model is kept in memory, and each edit works on a fresh copy of it.
    std::ifstream in(model(), std::ios::binary);
    const std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto tensors = first_tensor_offset();
    // Writes the value as four little-endian bytes, the byte order the model's fields are read in.
    auto put_i32 = [](std::vector<char>& bytes, std::size_t at, std::int32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
    };
    struct Edit {
        std::string name;
        std::size_t at;
        std::int32_t value;
        std::string names;
    };
    // Offsets count from the file start. Offset 4 is the first field after the 4-byte magic, and 4
    // + 10 * 4 is the eleventh. At 48 the mel filter count (80) begins, so 48 + 4 is the width.
    // Within a tensor header, +4 is the name length and +12 is the first extent.
    const std::vector<Edit> edits = {
        {"vocabulary size of zero", 4, 0, "unexpected vocabulary size 0"},
        {"encoder layers beyond reason", 4 + 4 * 4, 100000, "unexpected layer count"},
        {"unknown weight type", 4 + 10 * 4, 42, "unknown weight type 42"},
        {"mel filter width", 48 + 4, 7, "unexpected mel filters 80 x 7"},
        {"a tensor with five dimensions", tensors, 5, "has 5 dimensions"},
        {"a tensor name of two gigabytes", tensors + 4, 0x7fffffff, "has a name of 2147483647 bytes"},
        {"a tensor of the wrong shape", tensors + 12, 385, "tensor 'encoder.positional_embedding' has the wrong shape"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        auto bytes = original;
        put_i32(bytes, edit.at, edit.value);
        const auto path = scratch("edited.bin");
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // check_speech_model is called directly, so the damage is caught by the check before any
        // load is tried.
        auto checked = check_speech_model(path);
        ASSERT_FALSE(checked.ok());
        EXPECT_NE(checked.error().find(edit.names), std::string::npos) << checked.error();
    }
}

TEST_F(SpeechModelFile, SilenceAndTooShortInputAnswerAStringNotAnError) {
    auto model_loaded = load_speech_model(model());
    ASSERT_TRUE(model_loaded.ok()) << model_loaded.error();
    // Zero seconds gives no samples at all, and 0.2 seconds gives 3200.
    for (double seconds : {0.0, 0.2, 2.0}) {
        SCOPED_TRACE(seconds);
        auto text = run_transcription(*model_loaded, std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f));
        ASSERT_TRUE(text.ok()) << text.error();
        // All-zero input may still yield the generated model's single word, so either that word or
        // empty text is accepted.
        EXPECT_TRUE(text->empty() || *text == "synthetic") << *text;
    }
}

}  // namespace
}  // namespace ombrix
