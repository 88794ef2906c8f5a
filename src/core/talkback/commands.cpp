/*
 * Runs the talkback commands. talkback_stop takes the session out of shared state, raises its stop
 * flag and joins the capture thread. It then copies out the stream format and the samples, hands
 * downmixing, resampling and transcription to the blocking pool, and waits for the text. The
 * registered handlers wrap talkback_start and talkback_stop and turn their failures into command
 * failures.
 */
#include "core/talkback/commands.h"

#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "core/talkback/resample.h"
#include "core/talkback/transcribe.h"

namespace ombrix {

namespace {

Result<std::filesystem::path> speech_model_path(const AppPaths& paths) {
    if (paths.resource_dir.empty()) return fail("Could not locate speech model: the resource folder is unknown");
    return paths.resource_dir / kSpeechModelFile;
}

// Runs the work on the blocking pool and waits for it; a failure that escapes it is the task's.
Result<std::string> run_blocking(TaskPool& blocking, std::function<Result<std::string>()> work) {
    // Held by a shared pointer so the job given to the pool owns the task. outcome.get() rethrows
    // anything the work threw, and the handlers below turn that into a message.
    auto task = std::make_shared<std::packaged_task<Result<std::string>()>>(std::move(work));
    auto outcome = task->get_future();
    blocking.submit([task] { (*task)(); });
    try {
        return outcome.get();
    } catch (const std::exception& error) {
        return fail(std::string("Transcription task failed: ") + error.what());
    } catch (...) {
        return fail("Transcription task failed: unknown failure");
    }
}

}  // namespace

Result<std::string> talkback_stop(TalkbackState& state, const AppPaths& paths, TaskPool& blocking) {
    std::optional<RecordingSession> session;
    {
        auto held = state.session.lock();
        if (!held) return fail("Talkback state unavailable");
        // The session leaves shared state while the lock is held. A second stop therefore finds
        // nothing and fails with "Not recording" instead of joining the thread again.
        session = std::exchange(**held, std::nullopt);
    }
    if (!session) return fail("Not recording");

    session->stop_flag->store(true, std::memory_order_release);
    // The samples and format are read only after the join, once the capture thread has ended.
    if (!session->capture_thread.join()) return fail("Recording thread failed");

    StreamFormat format;
    {
        auto held = session->stream_format->lock();
        if (!held) return fail("Recording metadata unavailable");
        // The format stays empty until capture has begun, so a session that never started fails
        // here.
        if (!**held) return fail("Recording never started");
        format = ***held;
    }
    std::vector<float> samples;
    {
        auto held = session->samples->lock();
        if (!held) return fail("Captured audio unavailable");
        samples = **held;
    }
    // Drops the session before the transcription starts, since transcription can take a long time.
    session.reset();
    if (samples.empty()) return fail("No audio captured — try holding the button a little longer.");

    auto model_path = speech_model_path(paths);
    if (!model_path) return Failure{model_path.error()};

    // The samples are moved into the job and the model path is copied, because the work runs on
    // another thread after this frame has waited.
    return run_blocking(blocking, [samples = std::move(samples), format, path = *model_path] {
        return transcribe(path, downmix_and_resample(samples, format.channels, format.sample_rate));
    });
}

void register_talkback_commands(CommandTable& table, TalkbackState& state, AudioInput& audio, const AppPaths& paths,
                                TaskPool& blocking) {
    table.add({"talkback_start", {}, RunMode::Task, shape::null(), [&state, &audio](const Args&, const CallContext&) -> Answer {
                   auto started = talkback_start(state, audio);
                   if (!started) return Failure{started.error()};
                   return Json(nullptr);
               }});
    table.add({"talkback_stop", {}, RunMode::Task, shape::string(), [&state, &paths, &blocking](const Args&, const CallContext&) -> Answer {
                   auto transcript = talkback_stop(state, paths, blocking);
                   if (!transcript) return Failure{transcript.error()};
                   return Json(*transcript);
               }});
}

}  // namespace ombrix
