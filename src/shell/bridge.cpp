#include "shell/bridge.h"

#include <QMetaObject>

#include "core/bus/envelope.h"
#include "shell/toolbar_window.h"

namespace ombrix {

Bridge::Bridge(const Bus& bus, ToolbarWindow& window, QObject* parent) : QObject(parent), bus_(bus), window_(window) {}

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
            [this, call_id, page, text = QString::fromStdString(to_json_text(event))] {
                if (page == page_) emit this->event(call_id, text);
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
    bus_.cancel_all();
}

void Bridge::startWindowDrag() { window_.start_move(); }

void Bridge::answer(int call_id, const Answer& answer) {
    emit answered(call_id, QString::fromStdString(to_json_text(reply_envelope(answer))));
}

}  // namespace ombrix
