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
    CallContext context{&window_.handle()};
    // The bridge lives until the process ends, so task answers may always be queued to it.
    bus_.call(command.toStdString(), *args, context, [this, call_id](const Answer& result) {
        // Task answers arrive on worker threads; the channel must only be used on this object's thread.
        QMetaObject::invokeMethod(this, [this, call_id, result] { answer(call_id, result); }, Qt::QueuedConnection);
    });
}

void Bridge::startWindowDrag() { window_.start_move(); }

void Bridge::answer(int call_id, const Answer& answer) {
    emit answered(call_id, QString::fromStdString(to_json_text(reply_envelope(answer))));
}

}  // namespace ombrix
