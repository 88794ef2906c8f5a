#include "shell/bridge.h"

#include <QMetaObject>

#include "core/bus/envelope.h"
#include "shell/toolbar_window.h"

namespace ombrix {

Bridge::Bridge(const Bus& bus, ToolbarWindow& window, QObject* parent) : QObject(parent), bus_(bus), window_(window) {
    batch_timer_.setSingleShot(true);
    batch_timer_.setTimerType(Qt::PreciseTimer);
    connect(&batch_timer_, &QTimer::timeout, this, &Bridge::flush_events);
    connect(&window, &ToolbarWindow::summoned, this, &Bridge::summoned);
}

void Bridge::invoke(int call_id, const QString& command, const QString& args_json) {
    auto args = read_args_text(args_json.toStdString());
    if (!args) {
        answer(call_id, Failure{args.error()});
        return;
    }
    CallContext context;
    context.window = &window_.handle();
    context.call_id = std::to_string(call_id);
    const int page = page_;
    // Events and task answers arrive on worker threads; the channel must only be used on this
    // object's thread. Both are queued from the call's one worker thread, so they keep their order.
    // The bridge lives until the process ends, so they may always be queued to it.
    context.on_event = [this, call_id, page](const Json& event) {
        QMetaObject::invokeMethod(
            this,
            [this, call_id, page, line = event_line(call_id, event)]() mutable {
                if (page == page_) queue_event(call_id, std::move(line));
            },
            Qt::QueuedConnection);
    };
    bus_.call(command.toStdString(), *args, context, [this, call_id, page](const Answer& result) {
        QMetaObject::invokeMethod(
            this, [this, call_id, page, result] { if (page == page_) answer(call_id, result); }, Qt::QueuedConnection);
    });
}

void Bridge::pageStarted() {
    ++page_;
    batch_.clear();
    heard_.clear();
    batch_timer_.stop();
    bus_.cancel_all();
}

void Bridge::startWindowDrag() { window_.start_move(); }

void Bridge::queue_event(int call_id, std::string line) {
    batch_.push_back(std::move(line));
    const bool first_of_call = !heard_.contains(call_id);
    heard_.insert(call_id);
    const qint64 waited = since_flush_.isValid() ? since_flush_.elapsed() : kEventBatchGapMs;
    if (first_of_call || waited >= kEventBatchGapMs) {
        flush_events();
    } else if (!batch_timer_.isActive()) {
        batch_timer_.start(static_cast<int>(kEventBatchGapMs - waited));
    }
}

void Bridge::flush_events() {
    batch_timer_.stop();
    if (batch_.empty()) return;
    const QString batch = QString::fromStdString(event_batch(batch_));
    batch_.clear();
    since_flush_.start();
    emit events(batch);
}

void Bridge::answer(int call_id, const Answer& answer) {
    // A call's events all come before its answer.
    flush_events();
    heard_.remove(call_id);
    emit answered(call_id, QString::fromStdString(to_json_text(reply_envelope(answer))));
}

}  // namespace ombrix
