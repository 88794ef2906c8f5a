// Talkback timings: from talkback_stop to the answer for a 5-second phrase with a model of the
// tiny.en shape, with the BLAS backend and without it in the same run, split into resampling,
// model load and engine run, with the engine's own account (encoder, decoder steps, fallbacks) and
// the worst case of a decoder that never settles; and how long stopping takes to release a real
// microphone.
#include <QCoreApplication>
#include <time.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/task_pool.h"
#include "core/talkback/commands.h"
#include "core/talkback/model_file.h"
#include "core/talkback/recording.h"
#include "core/talkback/resample.h"
#include "core/talkback/transcribe.h"
#include "fakes/speech_model.h"
#include "ggml-backend.h"
#include "platform/qt_audio_input.h"
#include "whisper.h"
#include "support/test_support.h"

using namespace ombrix;
using Clock = std::chrono::steady_clock;

namespace {

// Each call to measure runs three rounds and main runs two passes per mode, so each median rests
// on six samples.
constexpr int kRounds = 3;  // per pass; two passes
constexpr std::uint32_t kDeviceRate = 48000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy. With an even count it averages the two middle values: for six samples, (v[2] +
// v[3]) / 2.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Five seconds of speech as a 48 kHz stereo device delivers it: espeak-ng's voice (22 050 Hz) spread
// to the device rate, padded with silence; a swept tone when espeak-ng is not installed.
std::vector<float> five_second_phrase(const std::filesystem::path& folder) {
    // Stays empty when espeak-ng fails or is absent, which switches the phrase to the swept tone
    // below.
    std::vector<float> voice;
    const auto wav = folder / "phrase.wav";
    const std::string speak = "espeak-ng -w '" + wav.string() +
                              "' 'hello world, this is a five second phrase for the talkback benchmark' 2>/dev/null";
    // std::system returns 0 only when the command succeeded; the command's error output is
    // discarded.
    if (std::system(speak.c_str()) == 0) {
        std::ifstream in(wav, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Starting at byte 44, each pair of bytes is read low byte first as a signed 16-bit sample
        // and scaled by 32767 into about -1..1.
        for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) | bytes[i + 1] << 8);
            voice.push_back(static_cast<float>(sample) / 32767.0f);
        }
    }
    // 5 * 48000 = 240 000 frames, interleaved over two channels into 480 000 floats.
    const std::size_t frames = 5 * kDeviceRate;
    std::vector<float> stereo(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        // Nearest earlier source sample: frame 48 000 maps to voice sample 22 050. Frames past the
        // end of the voice become silence.
        const std::size_t source = f * 22050 / kDeviceRate;
        // In the tone the phase grows with the square of f, so the pitch rises over the five
        // seconds. At f = 48 000 the phase is 0.00002 * 48 000 * 1000 = 960. Both channels get the
        // same value.
        const float value = voice.empty() ? 0.3f * std::sin(0.00002f * f * f / kDeviceRate * 1000.0f)
                                          : (source < voice.size() ? voice[source] : 0.0f);
        stereo[2 * f] = stereo[2 * f + 1] = value;
    }
    return stereo;
}

// A device that hands over the prepared phrase as soon as its stream starts.
class PreparedInput : public AudioInput, public InputDevice, public InputStream {
public:
    // Holds a reference to the samples, so the vector must outlive this object; in measure the
    // phrase does.
    explicit PreparedInput(const std::vector<float>& samples) : samples_(samples) {}
    // Hands out a forwarding wrapper instead of itself, so the caller's unique_ptr never deletes
    // this object, and device and stream share one callback and one buffer.
    std::unique_ptr<InputDevice> default_input_device() override { return std::unique_ptr<InputDevice>(new Borrowed(*this)); }
    Result<InputConfig> default_config() override { return InputConfig{kDeviceRate, 2, SampleFormat::F32, "F32"}; }
    // Only the sample callback is kept; the error callback is dropped.
    Result<std::unique_ptr<InputStream>> open_float_stream(const InputConfig&, FloatSamples on, StreamError) override {
        on_ = std::move(on);
        return std::unique_ptr<InputStream>(new BorrowedStream(*this));
    }
    // Refuses integer streams, so only the float path can be used.
    Result<std::unique_ptr<InputStream>> open_int_stream(const InputConfig&, IntSamples, StreamError) override {
        return fail("float only");
    }
    // Delivers the whole phrase in one callback call on the calling thread before returning.
    Status start() override {
        on_(samples_.data(), samples_.size());
        return done();
    }
    // No further samples arrive while being served; the call only waits out the period.
    void serve_for(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }

private:
    // Each wrapper holds a reference to its owner and must not outlive the PreparedInput.
    struct Borrowed : InputDevice {
        explicit Borrowed(PreparedInput& owner) : owner(owner) {}
        Result<InputConfig> default_config() override { return owner.default_config(); }
        Result<std::unique_ptr<InputStream>> open_float_stream(const InputConfig& c, FloatSamples on, StreamError e) override {
            return owner.open_float_stream(c, std::move(on), std::move(e));
        }
        Result<std::unique_ptr<InputStream>> open_int_stream(const InputConfig& c, IntSamples on, StreamError e) override {
            return owner.open_int_stream(c, std::move(on), std::move(e));
        }
        PreparedInput& owner;
    };
    struct BorrowedStream : InputStream {
        explicit BorrowedStream(PreparedInput& owner) : owner(owner) {}
        Status start() override { return owner.start(); }
        void serve_for(std::chrono::milliseconds period) override { owner.serve_for(period); }
        PreparedInput& owner;
    };
    const std::vector<float>& samples_;
    FloatSamples on_;
};

// One entry per round in each vector, in milliseconds.
struct Figures {
    std::vector<double> stop_to_answer, stop_cpu, resample, check, load, run;
};

// CPU time of the whole process: unlike wall time, it barely moves when other work shares the cores.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Each round first times the whole stop path, then repeats its stages one by one on the same
// phrase, so the parts can be set against the whole. Any failure exits the program.
Figures measure(const std::vector<float>& phrase, const AppPaths& paths, TaskPool& blocking) {
    Figures figures;
    PreparedInput input(phrase);
    TalkbackState state;
    const auto model_path = paths.resource_dir / kSpeechModelFile;
    for (int round = 0; round < kRounds; ++round) {
        if (auto started = talkback_start(state, input); !started) {
            std::fprintf(stderr, "talkback_start failed: %s\n", started.error().c_str());
            std::exit(1);
        }
        auto began = Clock::now();
        const double cpu_before = process_cpu_ms();
        // Wall time and CPU time are both taken around this single call, so the two figures
        // describe the same work.
        auto answer = talkback_stop(state, paths, blocking);
        figures.stop_to_answer.push_back(ms_since(began));
        figures.stop_cpu.push_back(process_cpu_ms() - cpu_before);
        if (!answer) {
            std::fprintf(stderr, "talkback_stop failed: %s\n", answer.error().c_str());
            std::exit(1);
        }

        began = Clock::now();
        // Repeated outside talkback_stop with the same channel count and rate as the device
        // config, so it measures the same conversion.
        const auto mono = downmix_and_resample(phrase, 2, kDeviceRate);
        figures.resample.push_back(ms_since(began));
        began = Clock::now();
        if (auto valid = check_speech_model(model_path); !valid) {
            std::fprintf(stderr, "model check failed: %s\n", valid.error().c_str());
            std::exit(1);
        }
        figures.check.push_back(ms_since(began));
        began = Clock::now();
        auto model = load_speech_model(model_path);
        figures.load.push_back(ms_since(began));
        began = Clock::now();
        // The text is discarded; only the duration is kept.
        auto text = run_transcription(*model, mono);
        figures.run.push_back(ms_since(began));
    }
    return figures;
}

// Concatenates each per-stage vector, so the medians are taken over both passes.
void append(Figures& into, const Figures& from) {
    auto add = [](std::vector<double>& to, const std::vector<double>& values) { to.insert(to.end(), values.begin(), values.end()); };
    add(into.stop_to_answer, from.stop_to_answer);
    add(into.stop_cpu, from.stop_cpu);
    add(into.resample, from.resample);
    add(into.check, from.check);
    add(into.load, from.load);
    add(into.run, from.run);
}

// One table row of medians, in the same column order as the header printed in main.
void print(const char* mode, const Figures& f) {
    std::printf("%-13s %10.1f %10.1f %10.2f %10.1f %10.1f %10.1f\n", mode, median(f.stop_to_answer), median(f.stop_cpu),
                median(f.resample), median(f.check), median(f.load), median(f.run));
}

// Appends only INFO-level text, into the string passed as user data.
void keep_log(ggml_log_level level, const char* text, void* into) {
    if (level == GGML_LOG_LEVEL_INFO && text != nullptr) *static_cast<std::string*>(into) += text;
}

void drop_log(ggml_log_level, const char*, void*) {}

// The engine's own account of one run with the fixed settings: mel, encoder and decoder time, the
// decoder steps and temperature fallbacks, and the tokens of the answer.
void print_engine_timings(const char* mode, const std::filesystem::path& model_path, const std::vector<float>& mono) {
    // The log string is local, so the handler is swapped back to drop_log before returning;
    // otherwise later engine messages would write into a destroyed string.
    std::string log;
    whisper_log_set(keep_log, &log);
    whisper_context* context = whisper_init_from_file_with_params(model_path.string().c_str(), speech_context_settings());
    if (context == nullptr || whisper_full(context, speech_decoding_settings(), mono.data(), static_cast<int>(mono.size())) != 0) {
        std::fprintf(stderr, "engine run failed\n");
        std::exit(1);
    }
    int tokens = 0;
    std::string text;
    for (int i = 0; i < whisper_full_n_segments(context); ++i) {
        tokens += whisper_full_n_tokens(context, i);
        text += whisper_full_get_segment_text(context, i);
    }
    // Throws away everything logged during init and the run, keeping only what
    // whisper_print_timings writes.
    log.clear();
    whisper_print_timings(context);
    whisper_free(context);
    whisper_log_set(drop_log, nullptr);
    // Long answers are cut to 40 characters plus "...".
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    std::printf("%s, the engine's timings (%d tokens in the answer: \"%s\")\n", mode, tokens, text.c_str());
    std::size_t start = 0;
    // Splits the log on line feeds and prints what follows the first ": " of each line, skipping
    // the "total time" line. Lines without ": " are dropped, and a last line without a trailing
    // line feed is not printed.
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto line = log.substr(start, end - start);
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line.find("total time") == std::string::npos) std::printf("  %s\n", line.substr(colon + 2).c_str());
    }
}

// Stopping a live recording on the real capture layer: from setting the stop flag until the capture
// thread has released the stream.
void measure_microphone_release() {
    // Without PULSE_SERVER set, the section is skipped rather than opening a device.
    if (std::getenv("PULSE_SERVER") == nullptr) {
        std::printf("microphone release: skipped (no sound server; run under tests/env/with-services.sh)\n");
        return;
    }
    QtAudioInput audio;
    TalkbackState state;
    std::vector<double> release;
    for (int round = 0; round < 10; ++round) {
        if (auto started = talkback_start(state, audio); !started) {
            std::printf("microphone release: skipped (%s)\n", started.error().c_str());
            return;
        }
        // The recording time varies from 200 ms to 317 ms over the ten rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 13 * round));
        // Moves the session out of the locked state and leaves it empty, so this code stops the
        // capture itself instead of going through talkback_stop.
        auto session = std::exchange(**state.session.lock(), std::nullopt);
        const auto began = Clock::now();
        // The timing spans the capture thread noticing the flag, releasing the stream and exiting,
        // up to the moment join returns.
        session->stop_flag->store(true, std::memory_order_release);
        session->capture_thread.join();
        release.push_back(ms_since(began));
    }
    std::printf("microphone release after stop (ms, %zu rounds): median %.1f, max %.1f\n", release.size(), median(release),
                *std::max_element(release.begin(), release.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // QtAudioInput and the keychain-free talkback code are created while this Qt application
    // object exists.
    QCoreApplication app(argc, argv);
    testing::TempDir folder;
    // The data and resource folders both live inside the temporary folder, which is removed with
    // it.
    AppPaths paths{folder.path() / "data", folder.path()};
    testing::write_tiny_speech_model(paths.resource_dir / kSpeechModelFile);
    const auto phrase = five_second_phrase(folder.path());
    // Four worker threads, handed to talkback_stop through measure.
    TaskPool blocking(4);

    // Null when no BLAS backend is registered; then both rows run on the same backends, and the
    // first is labelled "CPU (no BLAS)".
    ggml_backend_reg_t blas = ggml_backend_reg_by_name("BLAS");
    std::printf("talkback: 5 s phrase at %u Hz stereo, tiny.en-shaped model, %d rounds each, medians in ms\n", kDeviceRate,
                kRounds);
    std::printf("%-13s %10s %10s %10s %10s %10s %10s\n", "engine", "stop->text", "(cpu)", "resample", "check", "load", "run");
    std::fflush(stdout);
    // Interleave the two modes so drift on a shared machine hits both alike.
    Figures with_blas, without_blas;
    // Each pass measures with BLAS, unloads it, measures without it and registers it again, so the
    // two modes alternate.
    for (int pass = 0; pass < 2; ++pass) {
        auto a = measure(phrase, paths, blocking);
        if (blas != nullptr) ggml_backend_unload(blas);
        auto b = measure(phrase, paths, blocking);
        if (blas != nullptr) ggml_backend_register(blas);
        append(with_blas, a);
        append(without_blas, b);
    }
    print(blas != nullptr ? "CPU + BLAS" : "CPU (no BLAS)", with_blas);
    print("CPU only", without_blas);
    std::printf("(load includes check: the structural check of the file before the engine reads it)\n");
    const auto mono = downmix_and_resample(phrase, 2, kDeviceRate);
    const auto model_path = paths.resource_dir / kSpeechModelFile;
    // The worst case: a decoder that never settles, so decoding runs to the engine's limits at every
    // temperature. One run; the figures above are what a short phrase costs.
    const auto rambling_path = folder.path() / "rambling.bin";
    testing::write_tiny_speech_model(rambling_path, 1, testing::SpeechDecoder::Rambling);
    const auto began = Clock::now();
    // Timed once, with BLAS registered if it exists.
    if (auto text = transcribe(rambling_path, mono); !text) {
        std::fprintf(stderr, "rambling transcription failed: %s\n", text.error().c_str());
        return 1;
    }
    std::printf("worst case, rambling decoder (1 run, %s): transcribe %.1f ms\n", blas != nullptr ? "CPU + BLAS" : "CPU only",
                ms_since(began));

    // Three engine accounts: with BLAS, without it after unloading, then the rambling model with
    // BLAS registered again.
    print_engine_timings(blas != nullptr ? "CPU + BLAS" : "CPU (no BLAS)", model_path, mono);
    if (blas != nullptr) ggml_backend_unload(blas);
    print_engine_timings("CPU only", model_path, mono);
    if (blas != nullptr) ggml_backend_register(blas);
    print_engine_timings(blas != nullptr ? "CPU + BLAS, rambling decoder" : "CPU (no BLAS), rambling decoder", rambling_path, mono);
    measure_microphone_release();
    return 0;
}
