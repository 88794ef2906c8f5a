#pragma once
// The audio capture layer on Qt Multimedia: CoreAudio on a Mac, PulseAudio on Linux. Qt's audio
// objects need a thread with an event loop, so every one of them lives on this adapter's own audio
// thread; that thread is also the one that delivers samples.
#include <QObject>
#include <QThread>
#include <functional>

#include "core/talkback/audio_input.h"

namespace ombrix {

class QtAudioInput : public AudioInput {
public:
    QtAudioInput();  // after the Qt application object exists
    ~QtAudioInput() override;
    std::unique_ptr<InputDevice> default_input_device() override;

    // Runs `work` on the audio thread and waits for it.
    void on_audio_thread(const std::function<void()>& work);

private:
    QThread thread_;
    QObject* context_;  // lives on the audio thread
};

}  // namespace ombrix
