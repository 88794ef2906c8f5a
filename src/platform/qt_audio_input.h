#pragma once
// The audio capture layer on Qt Multimedia: CoreAudio on a Mac, PulseAudio on Linux.
#include "core/talkback/audio_input.h"

namespace ombrix {

class QtAudioInput : public AudioInput {
public:
    std::unique_ptr<InputDevice> default_input_device() override;
};

}  // namespace ombrix
