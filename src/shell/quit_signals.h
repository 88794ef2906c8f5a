#pragma once
class QObject;

namespace ombrix {
// SIGTERM and SIGINT end the event loop normally instead of killing the process, so the web
// profile writes its local storage to disk before exit.
void quit_on_termination_signals(QObject* parent);
}
