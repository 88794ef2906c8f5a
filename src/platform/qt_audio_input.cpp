/*
 * Captures audio from the system's default input through Qt Multimedia, creating, using and
 * destroying every Qt audio object on one worker thread owned by QtAudioInput. on_audio_thread
 * runs a closure there and blocks until it returns, so closures may capture locals by reference.
 * QtInputDevice uses it to read the preferred format and check support, and QtInputStream uses it
 * to create, start, stop and delete its QAudioSource. A running source writes raw bytes into a
 * SampleSink, which cuts them into whole float or 16-bit samples for the caller's callback.
 */
#include "platform/qt_audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace ombrix {

namespace {

const char* short_name(QAudioFormat::SampleFormat format) {
    switch (format) {
        case QAudioFormat::UInt8: return "U8";
        case QAudioFormat::Int16: return "I16";
        case QAudioFormat::Int32: return "I32";
        case QAudioFormat::Float: return "F32";
        default: return "Unknown";
    }
}

std::string describe(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError: return "no error";
        case QAudio::OpenError: return "the audio device could not be opened";
        case QAudio::IOError: return "the audio device could not be read";
        case QAudio::UnderrunError: return "the audio device delivered no data in time";
        case QAudio::FatalError: return "the audio device is no longer usable";
    }
    return "unknown audio error";
}

// Receives the bytes the audio layer writes and hands whole samples to the recorder's callback. A
// sample split across two writes is kept until its last byte arrives.
template <class Sample, class Callback>
class SampleSink : public QIODevice {
public:
    explicit SampleSink(Callback on_samples) : on_samples_(std::move(on_samples)) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Appends the new bytes to any leftover, hands on as many whole samples as fit and keeps the
    // rest. With 16-bit samples, a 5-byte write passes 2 samples and keeps 1 byte; a following
    // 3-byte write makes 4 bytes, which is 2 more samples.
    qint64 writeData(const char* data, qint64 length) override {
        pending_.insert(pending_.end(), data, data + length);
        const std::size_t count = pending_.size() / sizeof(Sample);
        if (count > 0) {
            samples_.resize(count);
            std::memcpy(samples_.data(), pending_.data(), count * sizeof(Sample));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count * sizeof(Sample)));
            try {
                on_samples_(samples_.data(), count);
            } catch (...) {
                // The recorder's buffer is marked unusable; the audio layer must not see the failure.
            }
        }
        // Every byte is reported as taken, including a trailing partial sample kept in pending_
        // and bytes whose callback threw.
        return length;
    }

private:
    Callback on_samples_;
    std::vector<char> pending_;
    std::vector<Sample> samples_;
};

QAudioFormat to_qt(const InputConfig& config, QAudioFormat::SampleFormat sample_format) {
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(config.sample_rate));
    format.setChannelCount(config.channels);
    format.setSampleFormat(sample_format);
    return format;
}

class QtInputStream : public InputStream {
public:
    QtInputStream(QtAudioInput& audio, const QAudioDevice& device, const QAudioFormat& format,
                  std::unique_ptr<QIODevice> sink, StreamError on_error)
        : audio_(audio), sink_(std::move(sink)) {
        // The reference captures stay valid because on_audio_thread blocks until this lambda
        // returns. The state handler reports an error on any state change that leaves one set on
        // the source.
        audio_.on_audio_thread([&] {
            source_ = new QAudioSource(device, format);
            QObject::connect(source_, &QAudioSource::stateChanged, source_, [source = source_, on_error](QAudio::State) {
                if (source->error() != QAudio::NoError) on_error(describe(source->error()));
            });
        });
    }
    ~QtInputStream() override {
        // The source is stopped and freed on its own thread; sink_ is destroyed only after this
        // body, when the source no longer writes to it.
        audio_.on_audio_thread([&] {
            source_->stop();
            delete source_;
        });
    }

    Status start() override {
        Status started = done();
        // The sink is opened for writing before the source is given it. A start counts as failed
        // when the source reports an error or stays stopped.
        audio_.on_audio_thread([&] {
            sink_->open(QIODevice::WriteOnly);
            source_->start(sink_.get());
            if (source_->error() != QAudio::NoError) started = fail(describe(source_->error()));
            else if (source_->state() == QAudio::StoppedState) started = fail("the audio device did not start");
        });
        return started;
    }

    // Samples arrive on the audio thread; the capture thread only waits.
    void serve_for(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }

private:
    QtAudioInput& audio_;
    std::unique_ptr<QIODevice> sink_;  // written on the audio thread only while the source runs
    QAudioSource* source_ = nullptr;   // lives on the audio thread
};

class QtInputDevice : public InputDevice {
public:
    QtInputDevice(QtAudioInput& audio, QAudioDevice device) : audio_(audio), device_(std::move(device)) {}

    // Reads the device's preferred format on the audio thread and maps it: float becomes F32,
    // 16-bit integer becomes I16 and anything else becomes Other. format_name keeps Qt's sample
    // format in short form, such as I32, and negative rates or channel counts become 0.
    Result<InputConfig> default_config() override {
        QAudioFormat format;
        audio_.on_audio_thread([&] { format = device_.preferredFormat(); });
        if (!format.isValid() && format.sampleRate() != 0) return fail("no default input configuration");
        InputConfig config;
        config.sample_rate = static_cast<std::uint32_t>(std::max(0, format.sampleRate()));
        config.channels = static_cast<std::uint16_t>(std::max(0, format.channelCount()));
        config.format_name = short_name(format.sampleFormat());
        config.sample_format = format.sampleFormat() == QAudioFormat::Float   ? SampleFormat::F32
                               : format.sampleFormat() == QAudioFormat::Int16 ? SampleFormat::I16
                                                                             : SampleFormat::Other;
        return config;
    }

    Result<std::unique_ptr<InputStream>> open_float_stream(const InputConfig& config, FloatSamples on_samples,
                                                            StreamError on_error) override {
        return open(to_qt(config, QAudioFormat::Float),
                    std::make_unique<SampleSink<float, FloatSamples>>(std::move(on_samples)), std::move(on_error));
    }

    Result<std::unique_ptr<InputStream>> open_int_stream(const InputConfig& config, IntSamples on_samples,
                                                          StreamError on_error) override {
        return open(to_qt(config, QAudioFormat::Int16),
                    std::make_unique<SampleSink<std::int16_t, IntSamples>>(std::move(on_samples)), std::move(on_error));
    }

private:
    // Both stream kinds end here. The format is checked against the device on the audio thread,
    // and only a supported format gets a QtInputStream, which takes the sink and the error
    // callback.
    Result<std::unique_ptr<InputStream>> open(const QAudioFormat& format, std::unique_ptr<QIODevice> sink,
                                               StreamError on_error) {
        bool supported = false;
        audio_.on_audio_thread([&] { supported = device_.isFormatSupported(format); });
        if (!supported) return fail("the device does not support its own format");
        return std::unique_ptr<InputStream>(
            std::make_unique<QtInputStream>(audio_, device_, format, std::move(sink), std::move(on_error)));
    }

    QtAudioInput& audio_;
    QAudioDevice device_;
};

}  // namespace

// The context object is moved to the new thread before the thread starts, and it is deleted on
// that thread through deleteLater once the event loop finishes.
QtAudioInput::QtAudioInput() : context_(new QObject) {
    thread_.setObjectName("ombrix-audio");
    context_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

QtAudioInput::~QtAudioInput() {
    // Stops the audio thread's event loop and waits for the thread to end, which also deletes
    // context_ through the finished connection.
    thread_.quit();
    thread_.wait();
}

void QtAudioInput::on_audio_thread(const std::function<void()>& work) {
    // This is a blocking queued call: the caller waits until work has run on the audio thread. It
    // must not be called from the audio thread itself, where it would wait on its own thread.
    QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
}

std::unique_ptr<InputDevice> QtAudioInput::default_input_device() {
    QAudioDevice device;
    on_audio_thread([&] { device = QMediaDevices::defaultAudioInput(); });
    // No device comes back when the system reports no default input.
    if (device.isNull()) return nullptr;
    return std::make_unique<QtInputDevice>(*this, std::move(device));
}

}  // namespace ombrix
