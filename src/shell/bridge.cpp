#include "shell/bridge.h"

#include <QMetaObject>

#include "shell/toolbar_window.h"

namespace ombrix {

Json answer_envelope(const Answer& answer) {
    if (answer.ok()) return Json{{"ok", answer.value()}};
    return Json{{"error", answer.error()}};
}

Bridge::Bridge(const Bus& bus, ToolbarWindow& window, QObject* parent) : QObject(parent), bus_(bus), window_(window) {}

void Bridge::invoke(int call_id, const QString& command, const QString& args_json) {
    Json args = Json::parse(args_json.toStdString(), nullptr, false);
    if (args.is_discarded()) args = Json::object();
    CallContext context{&window_.handle()};
    // The bridge lives until the process ends, so task answers may always be queued to it.
    bus_.call(command.toStdString(), args, context, [this, call_id](const Answer& result) {
        // Task answers arrive on worker threads; the channel must only be used on this object's thread.
        QMetaObject::invokeMethod(this, [this, call_id, result] { answer(call_id, result); }, Qt::QueuedConnection);
    });
}

void Bridge::startWindowDrag() { window_.start_move(); }

void Bridge::answer(int call_id, const Answer& answer) {
    emit answered(call_id, QString::fromStdString(answer_envelope(answer).dump()));
}

}  // namespace ombrix
