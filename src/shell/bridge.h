#pragma once
// The object the page's shim talks to over the web channel. Arguments and answers cross as JSON
// text, because the channel mangles structured values.
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/page_frame.h"

namespace ombrix {

class ToolbarWindow;

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(const Bus& bus, ToolbarWindow& window, QObject* parent = nullptr);

    // Answers {"ok": value} or {"error": text} through `answered` with the same call id; the call's
    // progress events come before it through `events`, with the same id. The id is the page's name for
    // the call: cancel_call with {"id": call_id} stops it.
    Q_INVOKABLE void invoke(int call_id, const QString& command, const QString& args_json);
    // A new page has connected: the calls of the page before it are cancelled and their late answers
    // and events dropped, so that they cannot reach the new page's calls of the same ids.
    Q_INVOKABLE void pageStarted();
    // Moves the window with the pointer until the button is released (the page's drag region).
    Q_INVOKABLE void startWindowDrag();

    // The shortest time between two batches of events. The page draws at most once a frame, so
    // events that come closer together than a frame are handed over together: six streams then cost
    // the page one message a frame instead of one per event.
    static constexpr int kEventBatchGapMs = PAGE_FRAME_MS;

signals:
    void answered(int call_id, const QString& answer_json);
    // A JSON array of {"id": call_id, "event": {...}}, in the order the events came.
    void events(const QString& batch_json);
    // The window was summoned (global hotkey, another start, the tray): the page expands and puts the
    // focus in the task field.
    void summoned();

private:
    void answer(int call_id, const Answer& answer);
    void queue_event(int call_id, std::string line);
    void flush_events();

    const Bus& bus_;
    ToolbarWindow& window_;
    // Which page a call came from; only the current page hears answers and events.
    int page_ = 0;
    // Events not yet handed to the page, each framed by event_line.
    std::vector<std::string> batch_;
    // Calls whose first event has been handed over: a call's first event (its first token) goes at
    // once, so that neither the page's first-token time nor what the person sees waits for a batch.
    QSet<int> heard_;
    QTimer batch_timer_;
    QElapsedTimer since_flush_;
};

}  // namespace ombrix
