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

    // Answers {"ok": value} or {"error": text} through `answered` with the same call id; the call's
    // progress events come before it through `event`, with the same id. The id is the page's name for
    // the call: cancel_call with {"id": call_id} stops it.
    Q_INVOKABLE void invoke(int call_id, const QString& command, const QString& args_json);
    // A new page has connected: the calls of the page before it are cancelled and their late answers
    // and events dropped, so that they cannot reach the new page's calls of the same ids.
    Q_INVOKABLE void pageStarted();
    // Moves the window with the pointer until the button is released (the page's drag region).
    Q_INVOKABLE void startWindowDrag();

signals:
    void answered(int call_id, const QString& answer_json);
    void event(int call_id, const QString& event_json);

private:
    void answer(int call_id, const Answer& answer);

    const Bus& bus_;
    ToolbarWindow& window_;
    // Which page a call came from; only the current page hears answers and events.
    int page_ = 0;
};

}  // namespace ombrix
