#pragma once
// The object the page's shim talks to over the web channel. Arguments and answers cross as JSON
// text, because the channel mangles structured values.
#include <QObject>
#include <QString>

#include "core/bus/bus.h"

namespace ombrix {

class ToolbarWindow;

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(const Bus& bus, ToolbarWindow& window, QObject* parent = nullptr);

    // Answers {"ok": value} or {"error": text} through `answered` with the same call id.
    Q_INVOKABLE void invoke(int call_id, const QString& command, const QString& args_json);
    // Moves the window with the pointer until the button is released (the page's drag region).
    Q_INVOKABLE void startWindowDrag();

signals:
    void answered(int call_id, const QString& answer_json);

private:
    void answer(int call_id, const Answer& answer);

    const Bus& bus_;
    ToolbarWindow& window_;
};

}  // namespace ombrix
